// bench-core-ops-scan [Google Benchmark flags]
// Scan: a generated tree of 100,000 entries (1,000 folders of 99 small files) walked by
// create::scan on one thread and with four (sharing the status reads of long listings and
// walking the subfolders of a folder at once), by `find -printf '%s\n'` and by `du -sb`, each
// in entries per second.
// Estimate: estimate::estimate over the folder named by KX_ESTIMATE_CORPUS (write it with
// bench-core-format-writer --write-corpus=DIR); reports the bytes the process read while
// estimating, which stay at most the sample budget.

#include <benchmark/benchmark.h>

#include "core-ops/create/scan.hpp"
#include "core-ops/estimate.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;
constexpr double kEntries = kFolders * (kFilesPerFolder + 1);

// The tree lives for the whole run and is removed at exit.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "kx-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = root_ / ("d" + std::to_string(d));
      fs::create_directory(folder);
      for (int f = 0; f < kFilesPerFolder; ++f)
        std::ofstream(folder / ("f" + std::to_string(f))) << std::string(static_cast<std::size_t>(f), 'x');
    }
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

const registry::Registry& settings() {
  static const registry::Registry instance = registry::Registry::fixed();
  return instance;
}

// The argument: threads that share the status reads of a folder's listing and its subfolders.
void BM_Scan(benchmark::State& state) {
  const auto& root = tree().root();
  for (auto _ : state) {
    core_ops::plan::PlanCtx ctx(core_log::Catalog(settings().messages()));
    core_ops::create::Scanner scanner(core_ops::Masks(), {}, ctx);
    scanner.threads = static_cast<std::size_t>(state.range(0));
    core_ops::create::scan(scanner, root, "root", std::nullopt);
    benchmark::DoNotOptimize(scanner.items.data());
  }
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_tool(benchmark::State& state, const std::string& command) {
  const std::string line = command + " '" + tree().root().string() + "' " + (command.starts_with("find") ? "-printf '%s\\n'" : "") + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("the tool failed");
      return;
    }
  }
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Find(benchmark::State& state) { run_tool(state, "find"); }
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Du(benchmark::State& state) { run_tool(state, "du -sb"); }
BENCHMARK(BM_Du)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes this process has read so far through read calls.
double read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

void BM_Estimate(benchmark::State& state) {
  const char* corpus = std::getenv("KX_ESTIMATE_CORPUS");
  if (corpus == nullptr) {
    state.SkipWithError("set KX_ESTIMATE_CORPUS to a folder written by bench-core-format-writer --write-corpus");
    return;
  }
  // Reading /proc/self/io counts towards rchar itself; take that out of each figure.
  const double probe = read_bytes();
  const double own_read = read_bytes() - probe;
  double read = 0;
  for (auto _ : state) {
    const double before = read_bytes();
    auto estimates = core_ops::estimate::estimate({fs::path(corpus)}, settings());
    read += read_bytes() - before - own_read;
    benchmark::DoNotOptimize(estimates.data());
  }
  state.counters["bytes read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
  state.counters["sample budget"] = static_cast<double>(settings().defaults().estimate.sample.bytes);
}
BENCHMARK(BM_Estimate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
