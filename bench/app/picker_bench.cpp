// bench-app-picker [Google Benchmark flags]
// One folder of 100,000 entries (99,000 small files with mixed-case names, 1,000 folders),
// listed in display order by picker::read_dir through the real probe, and in every round also
// by `ls -lU` (a child process, output to /dev/null) on the same folder. The benchmark's time
// is read_dir's; the counters give the mean time of `ls -lU` and the ratio of the two, so both
// are measured in the same run, interleaved, under the same load.

#include <benchmark/benchmark.h>

#include "app/picker/picker.hpp"
#include "app/probe/system.hpp"
#include "bench/child.hpp"
#include "registry/registry.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 100'000;
constexpr int kFolderEvery = 100;  // one entry in a hundred is a folder

// The folder lives for the whole run and is removed at exit.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kx-picker-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (int i = 0; i < kEntries; ++i) {
      // Mixed case, so that lower-casing matters for the order.
      const std::string name = (i % 3 == 0 ? "Photo-" : i % 3 == 1 ? "notes-" : "ARCHIVE-") + std::to_string(i);
      if (i % kFolderEvery == 0) {
        fs::create_directory(root_ / name);
      } else {
        std::ofstream(root_ / (name + ".txt")) << name;
      }
    }
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Folder& folder() {
  static const Folder instance;
  return instance;
}

double ls_seconds(const fs::path& path) { return kx_bench::tool_seconds({"ls", "-lU", path.string()}); }

void read_dir_beside_ls(benchmark::State& state) {
  const fs::path& root = folder().root();
  const app::probe::System probe(registry::Registry::fixed());
  // Warm the caches for both before anything is measured.
  (void)app::picker::read_dir(probe, root);
  (void)ls_seconds(root);
  double picker_total = 0;
  double ls_total = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto listed = app::picker::read_dir(probe, root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!listed) {
      state.SkipWithError(listed.error().c_str());
      break;
    }
    rows = listed->size();
    benchmark::DoNotOptimize(listed->data());
    state.SetIterationTime(seconds);
    picker_total += seconds;
    ls_total += ls_seconds(root);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ls_lU_ms"] = rounds > 0 ? ls_total / rounds * 1000.0 : 0.0;
  state.counters["ratio_to_ls"] = ls_total > 0 ? picker_total / ls_total : 0.0;
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(read_dir_beside_ls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
