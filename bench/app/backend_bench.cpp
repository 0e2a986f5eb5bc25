// bench-app-backend [Google Benchmark flags]
// The backend's two readers of the file system beside the system tools that do the same work,
// each tool run in every round, interleaved with ours under the same load:
//   - sha256_file of a 1 GiB file beside `sha256sum` of the same file;
//   - scan of a tree of 200,000 files in 400 folders beside `du -sb` and `find | wc -l`.
// The benchmark's time is ours; the counters give the tools' mean times and our ratio to them.

#include <benchmark/benchmark.h>

#include "app/backend/scan.hpp"
#include "bench/child.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBigFile = std::uint64_t{1} << 30;
constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 500;

// The data lives for the whole run and is removed at exit.
class Data {
 public:
  Data() {
    std::string pattern = (fs::temp_directory_path() / "kx-backend-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Random bytes, one block repeated: the hash reads every byte the same way.
    std::vector<char> block(std::size_t{1} << 20);
    std::mt19937_64 random(11);
    for (auto& byte : block) byte = static_cast<char>(random());
    std::ofstream big(file(), std::ios::binary);
    for (std::uint64_t written = 0; written < kBigFile; written += block.size())
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    for (int f = 0; f < kFolders; ++f) {
      const auto folder = tree() / ("folder-" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i)
        std::ofstream(folder / ("file-" + std::to_string(i) + ".txt")) << std::string(static_cast<std::size_t>(i % 64), 'x');
    }
  }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  ~Data() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] fs::path file() const { return root_ / "big.bin"; }
  [[nodiscard]] fs::path tree() const { return root_ / "tree"; }

 private:
  fs::path root_;
};

const Data& data() {
  static const Data instance;
  return instance;
}

template <class Ours>
double timed(Ours ours) {
  const auto start = std::chrono::steady_clock::now();
  ours();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void sha256_file_beside_sha256sum(benchmark::State& state) {
  const auto file = data().file();
  const std::vector<std::string> tool = {"sha256sum", file.string()};
  // Warm the file cache for both.
  (void)app::backend::sha256_file(file);
  double ours_total = 0;
  double tool_total = 0;
  for (auto _ : state) {
    const double seconds = timed([&] { benchmark::DoNotOptimize(app::backend::sha256_file(file)); });
    state.SetIterationTime(seconds);
    ours_total += seconds;
    tool_total += kx_bench::tool_seconds(tool);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["sha256sum_ms"] = tool_total / rounds * 1000.0;
  state.counters["ratio_to_sha256sum"] = ours_total / tool_total;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigFile));
}

void scan_beside_du_and_find(benchmark::State& state) {
  const auto tree = data().tree();
  const std::vector<std::string> du = {"du", "-sb", tree.string()};
  const std::vector<std::string> find = {"sh", "-c", "find \"$1\" | wc -l", "sh", tree.string()};
  (void)app::backend::scan(tree);
  double ours_total = 0;
  double du_total = 0;
  double find_total = 0;
  app::backend::Scan counted;
  for (auto _ : state) {
    const double seconds = timed([&] { counted = app::backend::scan(tree); });
    state.SetIterationTime(seconds);
    ours_total += seconds;
    du_total += kx_bench::tool_seconds(du);
    find_total += kx_bench::tool_seconds(find);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(counted.files);
  state.counters["du_sb_ms"] = du_total / rounds * 1000.0;
  state.counters["find_wc_ms"] = find_total / rounds * 1000.0;
  state.counters["ratio_to_du"] = ours_total / du_total;
  state.counters["ratio_to_find"] = ours_total / find_total;
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

}  // namespace

BENCHMARK(sha256_file_beside_sha256sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(scan_beside_du_and_find)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
