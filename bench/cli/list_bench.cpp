// bench-cli-list [Google Benchmark flags]
// The result of listing 1,000,000 entries printed by the command line to /dev/null, once as
// text lines and once as the one JSON line of --json, beside `bsdtar -tvf` listing a gzip'd tar
// archive of as many entries (written once into the temporary folder, removed at exit). Each
// measurement runs in a child process: its wall time is the benchmark's time and its peak
// resident memory the counter "peak_MiB" (the listing itself is built inside the child).

#include <benchmark/benchmark.h>

#include "bench/child.hpp"

#include "cli/json_out.hpp"
#include "cli/result.hpp"
#include "cli/ui.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kEntries = 1'000'000;

std::string entry_path(std::uint64_t i) {
  return "folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
}

core_ops::Report listing() {
  core_ops::Report report;
  report.op = core_ops::Op::List;
  core_ops::output::List list;
  list.entries.reserve(kEntries);
  for (std::uint64_t i = 0; i < kEntries; ++i) {
    list.entries.push_back({entry_path(i), "file", i * 37 % 5'000'000, i * 11 % 3'000'000,
                            1'700'000'000'000'000'000 + static_cast<std::int64_t>(i), i % 1000 != 0});
  }
  report.output = std::move(list);
  return report;
}

void measure(benchmark::State& state, const std::function<int()>& work) {
  kx_bench::measure_in_child(state, work, static_cast<std::int64_t>(kEntries));
}

int print_to_null(bool json) {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) return 1;
  auto registry = registry::Registry::fixed();
  registry.localize("en");
  cli::FileStream out(null);
  cli::StringStream err;
  const cli::Ui ui(registry, json, out, err);
  const core_ops::Report report = listing();
  if (json) {
    (void)out.write(cli::json_out::line(cli::json_out::run_finished(0, report)));
  } else {
    cli::print_result(ui, report);
  }
  return std::fclose(null) == 0 ? 0 : 1;
}

void list_as_text(benchmark::State& state) { measure(state, [] { return print_to_null(false); }); }
void list_as_json(benchmark::State& state) { measure(state, [] { return print_to_null(true); }); }

// ---- the reference: a ustar archive of empty files, gzip'd, listed by bsdtar -tvf

void octal(char* field, std::size_t width, std::uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

class TarArchive {
 public:
  TarArchive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-cli-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ / "entries.tar.gz";
    std::FILE* gzip = ::popen(("gzip -1 > '" + path_.string() + "'").c_str(), "w");
    if (gzip == nullptr) throw std::runtime_error("gzip could not be started");
    char header[512];
    for (std::uint64_t i = 0; i < kEntries; ++i) {
      std::memset(header, 0, sizeof header);
      const std::string name = entry_path(i);
      std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 99));
      octal(header + 100, 8, 0644);
      octal(header + 108, 8, 1000);
      octal(header + 116, 8, 1000);
      octal(header + 124, 12, 0);
      octal(header + 136, 12, 1'700'000'000 + i);
      header[156] = '0';
      std::memcpy(header + 257, "ustar", 6);
      std::memcpy(header + 263, "00", 2);
      std::memset(header + 148, ' ', 8);
      unsigned sum = 0;
      for (const char c : header) sum += static_cast<unsigned char>(c);
      std::snprintf(header + 148, 8, "%06o", sum);
      std::fwrite(header, 1, sizeof header, gzip);
    }
    std::memset(header, 0, sizeof header);
    std::fwrite(header, 1, sizeof header, gzip);
    std::fwrite(header, 1, sizeof header, gzip);
    if (::pclose(gzip) != 0) throw std::runtime_error("gzip failed");
  }
  ~TarArchive() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

void bsdtar_tvf(benchmark::State& state) {
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) {
    state.SkipWithError("bsdtar not found (tools/setup installs libarchive-tools)");
    for (auto _ : state) {
    }
    return;
  }
  static const TarArchive archive;
  const std::string file = archive.path().string();
  measure(state, [&file] {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 126;
    execlp("bsdtar", "bsdtar", "-tvf", file.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

}  // namespace

BENCHMARK(list_as_text)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(list_as_json)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(bsdtar_tvf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
