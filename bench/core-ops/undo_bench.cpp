// bench-core-ops-undo [Google Benchmark flags]
// Undo: a journal of 1,000 created files of 1 MiB each, with their hashes, taken back by the
// undo operation (every file hashed, then removed), beside `b3sum` reading the same files on
// one thread and on all of them. Both read from the page cache: the files are written just
// before each iteration. Needs about 1 GiB of free space in the temporary folder.

#include <benchmark/benchmark.h>

#include "core-crypto/hash.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/undo/journal.hpp"
#include "core-ops/util.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace undo = core_ops::undo;

// Together 1,000 MiB, or 1,048,576,000 bytes, per pass over the files.
constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 1 << 20;

// A scratch folder removed at the end.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable string rather than a
    // temporary path.
    std::string pattern = (fs::temp_directory_path() / "kx-undo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The index seeds the generator, so a file has the same bytes in every iteration and run, while
// files differ from one another.
std::string content(int index) {
  std::string bytes(kFileSize, '\0');
  std::mt19937_64 random(static_cast<std::uint64_t>(index));
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = random();
    // Stores the word lowest byte first. The file size is a multiple of 8, so bytes[i + b] stays
    // in range up to the last word.
    for (std::size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(word >> (8 * b));
  }
  return bytes;
}

// Writes the files and journals each as extraction does: intent, then done with state and hash.
void write_journalled(const fs::path& files, const fs::path& undo_dir) {
  fs::create_directories(files);
  undo::Seams seams;
  seams.flush = false;  // the journal's cost is measured elsewhere
  const undo::Settings settings{"journal.jsonl", "stash", 1, 0, 0};
  auto journal = undo::Journal::begin(undo_dir, settings, "20260101T000000Z-1", 0, std::move(seams));
  if (!journal) throw std::runtime_error(journal.error().message());
  for (int i = 0; i < kFiles; ++i) {
    const fs::path path = files / ("f" + std::to_string(i));
    const auto bytes = content(i);
    // The intent is journalled before the file exists, hence size 0 and empty state. The sequence
    // number it returns ties the done line below to it.
    auto seq = journal->intent(undo::CreatedFile{path, 0, {}, {}, {}, {}});
    if (!seq) throw std::runtime_error("intent failed");
    // The temporary stream is closed at the end of this statement, so the size and modification
    // time read next are those of the finished file.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto state = undo::file_state(path);
    // Hashed from memory, which avoids reading the file back.
    const auto digest = core_crypto::hash::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const undo::CreatedFile done{path, state->size, state->mtime, core_ops::util::hex(digest), state->dev, state->ino};
    if (!journal->write_line({*seq, undo::LineState::Done, done})) throw std::runtime_error("done line failed");
  }
}

class NoEvents final : public core_ops::EventSink {
 public:
  void event(const core_ops::Event&) override {}
};

// Only the run of the planned undo is meant to be measured; writing the files, planning and
// checking the result happen with the timer paused.
void BM_UndoCreatedFiles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder for each iteration, because the undo removes the files that the previous one
    // wrote.
    Scratch scratch;
    write_journalled(scratch.root() / "files", scratch.root() / "undo");
    auto env = core_ops::Env::create(registry::Registry::fixed(), "bench");
    // Must be the folder write_journalled was given, since that is where the journal to undo lies.
    env.undo_dir = scratch.root() / "undo";
    auto spec = *core_ops::OpSpec::from_profile(core_ops::Op::Create, env.registry, std::nullopt);
    spec.op = core_ops::Op::Undo;
    auto planned = core_ops::plan::plan(std::move(spec), env);
    if (!planned) throw std::runtime_error("undo did not plan");
    NoEvents sink;
    state.ResumeTiming();

    const auto report = core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken());

    state.PauseTiming();
    // get_if gives null when the report holds another kind of output. A count other than 1,000
    // also fails the benchmark, as the rate below assumes that every file was handled.
    const auto* counts = std::get_if<core_ops::output::Undone>(&report.output);
    if (counts == nullptr || counts->removed != kFiles) state.SkipWithError("not every file was removed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}
// The count is fixed at three because each iteration first writes 1,000 MiB anew.
BENCHMARK(BM_UndoCreatedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `threads` is pasted into the command as options and may be empty. A missing b3sum skips the
// benchmark before any files are written.
void run_b3sum(benchmark::State& state, const std::string& threads) {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) {
    state.SkipWithError("b3sum is not installed (tools/setup installs it)");
    return;
  }
  Scratch scratch;
  // Written once, before the loop: b3sum only reads the files, so all iterations can share them.
  write_journalled(scratch.root() / "files", scratch.root() / "undo");
  const std::string line = "b3sum --no-names " + threads + " '" + (scratch.root() / "files").string() + "'/* >/dev/null";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("b3sum failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}

void BM_B3sumOneThread(benchmark::State& state) { run_b3sum(state, "--num-threads 1"); }
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Without --num-threads b3sum picks its own thread count, by default one per logical core.
void BM_B3sumAllThreads(benchmark::State& state) { run_b3sum(state, ""); }
BENCHMARK(BM_B3sumAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
