// bench-app-tree [Google Benchmark flags]
// The folder tree of a listing of 1,000,000 entries (the rows bench-cli-list prints), beside the
// system's own tools on the same names: building the tree (one lower-casing per name, one
// stable sort per folder) beside `sort -f` of the 1,000,000 paths, and a search over every
// name beside `grep -Fic` of the same word in those paths. Builds and the tools run in a child
// process each: the wall time is the benchmark's time and the peak resident memory the counter
// "peak_MiB". `rows_only` makes the rows and nothing else, the share of `tree_build` that is not
// the tree. The search runs in this process over a tree built once.

#include <benchmark/benchmark.h>

#include "bench/child.hpp"

#include "app/tree/tree.hpp"
#include "core-ops/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kEntries = 1'000'000;
constexpr const char* kQuery = "  FILE12345 ";
constexpr const char* kWord = "file12345";

std::string entry_path(std::uint64_t i) {
  return "folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
}

std::vector<core_ops::ListEntry> rows() {
  std::vector<core_ops::ListEntry> out;
  out.reserve(kEntries);
  for (std::uint64_t i = 0; i < kEntries; ++i) {
    out.push_back({entry_path(i), "file", i * 37 % 5'000'000, i * 11 % 3'000'000,
                   1'700'000'000'000'000'000 + static_cast<std::int64_t>(i), i % 1000 != 0});
  }
  return out;
}

void measure(benchmark::State& state, const std::function<int()>& work) {
  kx_bench::measure_in_child(state, work, static_cast<std::int64_t>(kEntries));
}

// The 1,000,000 paths, one a line, written once into a temporary folder removed at exit.
class NamesFile {
 public:
  NamesFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-app-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream out(path());
    for (std::uint64_t i = 0; i < kEntries; ++i) out << entry_path(i) << '\n';
    if (!out) throw std::runtime_error("the names file could not be written");
  }
  ~NamesFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::filesystem::path path() const { return dir_ / "names.txt"; }

 private:
  std::filesystem::path dir_;
};

const NamesFile& names_file() {
  static const NamesFile file;
  return file;
}

// Runs a tool with its standard output on /dev/null.
int exec_quiet(const char* tool, std::vector<const char*> args) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 126;
  args.insert(args.begin(), tool);
  args.push_back(nullptr);
  execvp(tool, const_cast<char* const*>(args.data()));
  return 127;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

void rows_only(benchmark::State& state) {
  measure(state, [] { return rows().size() == kEntries ? 0 : 1; });
}

void tree_build(benchmark::State& state) {
  measure(state, [] {
    const auto listing = rows();
    const auto tree = app::Tree::build(listing);
    return tree.node(0).files == kEntries ? 0 : 1;
  });
}

void sort_f(benchmark::State& state) {
  if (!have("sort")) {
    state.SkipWithError("sort not found");
    return;
  }
  const std::string file = names_file().path().string();
  measure(state, [&file] { return exec_quiet("sort", {"-f", file.c_str()}); });
}

void tree_search(benchmark::State& state) {
  static const app::Tree tree = [] {
    const auto listing = rows();
    return app::Tree::build(listing);
  }();
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto found = tree.search(kQuery);
    hits = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEntries));
}

void grep_fic(benchmark::State& state) {
  if (!have("grep")) {
    state.SkipWithError("grep not found");
    return;
  }
  const std::string file = names_file().path().string();
  measure(state, [&file] {
    // grep answers 1 when nothing matched; the word is in 11 of the paths.
    return exec_quiet("grep", {"-Fic", kWord, file.c_str()});
  });
}

}  // namespace

BENCHMARK(rows_only)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(tree_build)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(sort_f)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The tools run before the search: a child forked after the search's tree is built would count
// that tree in its peak memory.
BENCHMARK(grep_fic)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(tree_search)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
