// Intent and done pairs per second, each line flushed as in a real run or not flushed at all;
// bench/core-ops/cp_sync.sh times copying as many small files with one sync for comparison.

#include "core-ops/undo/journal.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace undo = core_ops::undo;

void journal_pairs(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx-journal-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  {
    undo::Seams seams;
    seams.flush = state.range(0) != 0;
    const undo::Settings settings{"journal.jsonl", "stash", 1, 0, 0};
    auto journal = undo::Journal::begin(dir / "undo", settings, "op", 0, std::move(seams));
    if (!journal) throw std::runtime_error(journal.error().message());
    const undo::Action action = undo::CreatedFile{dir / "some/extracted/file.txt", 4096, 1'700'000'000'000'000'000,
                                                  std::string(64, 'a'), 2049, 123456};
    for (auto _ : state) {
      auto seq = journal->intent(action);
      if (!seq || !journal->write_line({*seq, undo::LineState::Done, action})) {
        state.SkipWithError("journal line failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(seams.flush ? "fdatasync per line" : "no flush");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(journal_pairs)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
