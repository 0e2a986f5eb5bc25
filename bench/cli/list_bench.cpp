// bench-cli-list [Google Benchmark flags]
// `kestrix list` of an archive of 100,000 and of 1,000,000 entries (folders of 999 empty files),
// printed as text lines and as the one JSON object of --json to /dev/null, beside GNU `tar -tvf`
// listing a gzip'd tar of the same entries. Each run is its own process: its wall time is the
// benchmark's time and its peak resident memory the counter "peak_MiB" (which includes the few
// MiB of this program that the child starts as). The archives are written once into a
// temporary folder (removed at exit); kestrix runs in a scratch home there.

#include <benchmark/benchmark.h>

#include "bench/child.hpp"

#include "bench/memory_volume.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kx_bench::MemoryFactory;

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;
using core_format::IoError;
using core_format::IoResult;

constexpr std::uint64_t kPerFolder = 1000;  // the folder and 999 files

std::string folder_name(std::uint64_t i) { return "folder" + std::to_string(i / kPerFolder); }
std::string file_name(std::uint64_t i) { return "file" + std::to_string(i) + ".txt"; }

class EmptySource final : public core_format::ByteSource {
 public:
  IoResult<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
};

void octal(char* field, std::size_t width, std::uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

// One ustar header block (names below 100 bytes), checksum filled in.
void tar_header(std::FILE* out, const std::string& name, bool is_dir, std::uint64_t time) {
  char header[512];
  std::memset(header, 0, sizeof header);
  std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 99));
  octal(header + 100, 8, is_dir ? 0755 : 0644);
  octal(header + 108, 8, 1000);
  octal(header + 116, 8, 1000);
  octal(header + 124, 12, 0);
  octal(header + 136, 12, time);
  header[156] = is_dir ? '5' : '0';
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header + 148, 8, "%06o", sum);
  std::fwrite(header, 1, sizeof header, out);
}

// The same entries as an own archive and as a gzip'd tar, in a folder removed at exit.
class Corpus {
 public:
  explicit Corpus(std::uint64_t entries) {
    std::string pattern = (fs::temp_directory_path() / "kx-cli-list-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::create_directories(dir_ / "home");
    // Written by a child: a child measured later starts as a copy of this process, and its peak
    // would count what writing the archive made this process hold.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      try {
        write_own(entries);
        write_tar(entries);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("the archives were not written");
  }
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  [[nodiscard]] const fs::path& dir() const { return dir_; }
  [[nodiscard]] fs::path own() const { return dir_ / "entries.kstx"; }
  [[nodiscard]] fs::path tar() const { return dir_ / "entries.tar.gz"; }

 private:
  void write_own(std::uint64_t entries) const {
    const auto registry = registry::Registry::fixed();
    auto bytes = std::make_shared<ByteVec>();
    auto writer = core_format::ArchiveWriter::create(
        core_format::volume::VolumeSink(std::make_unique<MemoryFactory>(bytes), std::nullopt), {}, registry);
    if (!writer) throw std::runtime_error("no archive writer");
    core_format::index::EntryId folder = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
      core_format::EntryMeta meta;
      if (i % kPerFolder == 0) {
        meta.name = folder_name(i);
        const auto id = writer->add_dir(0, meta);
        if (!id) throw std::runtime_error("folder not added");
        folder = *id;
        continue;
      }
      meta.name = file_name(i);
      EmptySource empty;
      if (!writer->add_file(folder, meta, empty)) throw std::runtime_error("file not added");
    }
    if (!std::move(*writer).finish()) throw std::runtime_error("archive not finished");
    std::ofstream(own(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }

  void write_tar(std::uint64_t entries) const {
    std::FILE* gzip = ::popen(("gzip -1 > '" + tar().string() + "'").c_str(), "w");
    if (gzip == nullptr) throw std::runtime_error("gzip could not be started");
    for (std::uint64_t i = 0; i < entries; ++i) {
      const bool is_dir = i % kPerFolder == 0;
      tar_header(gzip, is_dir ? folder_name(i) + "/" : folder_name(i) + "/" + file_name(i), is_dir,
                 1'700'000'000 + i);
    }
    const char end[1024] = {};
    std::fwrite(end, 1, sizeof end, gzip);
    if (::pclose(gzip) != 0) throw std::runtime_error("gzip failed");
  }

  fs::path dir_;
};

const Corpus& corpus(std::uint64_t entries) {
  static std::map<std::uint64_t, std::unique_ptr<Corpus>> made;
  auto& slot = made[entries];
  if (!slot) slot = std::make_unique<Corpus>(entries);
  return *slot;
}

// Runs `argv` with its output to /dev/null and the scratch home, in place of the child.
int run_program(const std::vector<std::string>& argv, const fs::path& home) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) return 126;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  return 127;
}

void measure(benchmark::State& state, const std::function<std::vector<std::string>(const Corpus&)>& command) {
  const auto entries = static_cast<std::uint64_t>(state.range(0));
  const Corpus& files = corpus(entries);
  const auto argv = command(files);
  kx_bench::measure_in_child(state, [&] { return run_program(argv, files.dir() / "home"); },
                             static_cast<std::int64_t>(entries));
}

const std::string kKestrix = std::string(KX_BIN_DIR) + "/kestrix";

void kestrix_list_json(benchmark::State& state) {
  measure(state, [](const Corpus& c) { return std::vector<std::string>{kKestrix, "list", "--json", c.own().string()}; });
}
void kestrix_list_text(benchmark::State& state) {
  measure(state, [](const Corpus& c) { return std::vector<std::string>{kKestrix, "list", c.own().string()}; });
}
void tar_tvf(benchmark::State& state) {
  if (std::system("command -v tar >/dev/null 2>&1") != 0) {
    state.SkipWithError("tar not found");
    for (auto _ : state) {
    }
    return;
  }
  measure(state, [](const Corpus& c) { return std::vector<std::string>{"tar", "-tvf", c.tar().string()}; });
}

}  // namespace

// Interleaved by size, so peers meet the same load.
BENCHMARK(kestrix_list_json)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(kestrix_list_text)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(tar_tvf)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
