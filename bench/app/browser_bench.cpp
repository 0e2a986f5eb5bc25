// bench-app-browser [Google Benchmark flags]
// Browsing an archive listing of 1,000,000 entries (1,000 folders of 1,000 files, the rows of
// bench-app-tree): the search of the browser (`set_query`, which finds the hits anywhere in the
// tree and keeps or moves the selection) and 1,000 steps of `move_selection` through the
// 1,000,000 rows of a search that every file matches. In every round `grep -ciF` (a child
// process) also counts the same word in the same 1,000,000 paths, so both are measured in the
// same run, interleaved, under the same load; the counters give grep's mean time and the ratio.

#include <benchmark/benchmark.h>

#include "app/tree/browser.hpp"
#include "app/tree/tree.hpp"
#include "core-ops/report.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kEntries = 1'000'000;
constexpr const char* kQuery = "  FILE12345 ";
constexpr const char* kWord = "file12345";
constexpr const char* kEveryFile = "file";
constexpr int kSteps = 1000;

std::string entry_path(std::uint64_t i) {
  return "folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
}

app::tree::Browser& browser() {
  static app::tree::Browser instance = [] {
    std::vector<core_ops::ListEntry> rows;
    rows.reserve(kEntries);
    for (std::uint64_t i = 0; i < kEntries; ++i) rows.push_back({entry_path(i), "file", i % 5000, i % 3000, {}, true});
    return app::tree::Browser(app::Tree::build(rows));
  }();
  return instance;
}

// The 1,000,000 paths, one a line, in a temporary folder removed at exit.
class NamesFile {
 public:
  NamesFile() {
    std::string pattern = (fs::temp_directory_path() / "kx-browser-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream out(path());
    for (std::uint64_t i = 0; i < kEntries; ++i) out << entry_path(i) << '\n';
    if (!out) throw std::runtime_error("the names file could not be written");
  }
  NamesFile(const NamesFile&) = delete;
  NamesFile& operator=(const NamesFile&) = delete;
  ~NamesFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  [[nodiscard]] fs::path path() const { return dir_ / "names.txt"; }

 private:
  fs::path dir_;
};

const NamesFile& names_file() {
  static const NamesFile file;
  return file;
}

// The wall time of `grep -ciF word names` with its output thrown away. Spawned without copying
// this process's pages, so the million-row tree held here does not slow grep's start.
double grep_seconds() {
  const std::string file = names_file().path().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"grep", "-ciF", kWord, file.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("grep could not be started");
  int status = 0;
  // grep answers 0 when the word was found (it is in 11 of the paths).
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("grep -ciF failed");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double own_total, double grep_total) {
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["grep_ciF_ms"] = rounds > 0 ? grep_total / rounds * 1000.0 : 0.0;
  state.counters["ratio_to_grep"] = grep_total > 0 ? own_total / grep_total : 0.0;
}

void set_query_beside_grep(benchmark::State& state) {
  auto& b = browser();
  (void)grep_seconds();  // the names file is written and cached before the rounds
  double own_total = 0;
  double grep_total = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    b.set_query("");
    const auto start = std::chrono::steady_clock::now();
    b.set_query(kQuery);
    const double seconds = since(start);
    hits = b.rows().size();
    state.SetIterationTime(seconds);
    own_total += seconds;
    grep_total += grep_seconds();
  }
  state.counters["hits"] = static_cast<double>(hits);
  report(state, own_total, grep_total);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEntries));
}

void move_1000_beside_grep(benchmark::State& state) {
  auto& b = browser();
  b.set_query(kEveryFile);
  (void)grep_seconds();
  double own_total = 0;
  double grep_total = 0;
  for (auto _ : state) {
    b.select_first();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) b.move_selection(1);
    const double seconds = since(start);
    benchmark::DoNotOptimize(b.selection());
    state.SetIterationTime(seconds);
    own_total += seconds;
    grep_total += grep_seconds();
  }
  state.counters["rows"] = static_cast<double>(b.rows().size());
  report(state, own_total, grep_total);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

}  // namespace

BENCHMARK(set_query_beside_grep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(move_1000_beside_grep)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
