// Writing whole archives of a mixed corpus (documents, binaries, already compressed files,
// random bytes, many small files) into volume files that only count their bytes: the writer's
// own cost of reading, chunking, compressing, sealing, hashing and indexing, on 1, 2 and 8
// threads unencrypted and on all cores with each cipher suite.
//   bench-core-format-writer [--write-corpus=DIR] [--corpus-dir=DIR] [Google Benchmark flags]
// The corpus is KX_BENCH_CORPUS_MB MiB (default 64; 1024 for the 1 GiB figure), generated the
// same way every time (bench/corpus.hpp) and held in memory. --write-corpus stores it as files
// under DIR and exits; --corpus-dir reads the files under DIR instead, from the file system
// as tar does, so that bench/core-format/writer-vs-zstd measures both sides alike and the
// peak memory is the writer's own. Key slots use the settings' cheap "test" key-derivation
// profile: the figure is about the data path, not about Argon2id.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/corpus.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"
#include "sys/unique_fd.hpp"

namespace {

using core_format::IoError;
using core_format::IoResult;
using kx_bench::ByteVec;

// The files to pack: in memory, or paths under a folder.
struct Corpus {
  std::vector<kx_bench::CorpusFile> files;  // in memory
  std::filesystem::path dir;                // else: every regular file under it
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
};

Corpus& corpus() {
  static Corpus held;
  return held;
}

class CountingFile final : public core_format::volume::VolumeFile {
 public:
  IoResult<void> read_at(std::uint64_t, std::span<std::uint8_t>) const override {
    return sys::fail(IoError::other("the benchmark keeps no bytes"));
  }
  std::uint64_t len() const override { return len_; }
  IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    len_ += bytes.size();
    return {};
  }
  IoResult<void> write_at(std::uint64_t, std::span<const std::uint8_t>) override { return {}; }
  IoResult<void> flush() override { return {}; }

 private:
  std::uint64_t len_ = 0;
};

class CountingFactory final : public core_format::volume::VolumeFactory {
 public:
  IoResult<std::unique_ptr<core_format::volume::VolumeFile>> create(std::uint32_t) override {
    return std::make_unique<CountingFile>();
  }
  IoResult<std::unique_ptr<core_format::volume::VolumeFile>> reopen(std::uint32_t) override {
    return sys::fail(IoError::other("the benchmark keeps no bytes"));
  }
};

class SpanSource final : public core_format::ByteSource {
 public:
  explicit SpanSource(const ByteVec& bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const ByteVec& bytes_;
  std::size_t pos_ = 0;
};

class FileSource final : public core_format::ByteSource {
 public:
  explicit FileSource(sys::UniqueFd fd) : fd_(std::move(fd)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n < 0) return sys::fail(IoError::os(std::error_code(errno, std::generic_category())));
    return static_cast<std::size_t>(n);
  }

 private:
  sys::UniqueFd fd_;
};

// Adds every corpus file below its folder (made once, top level).
bool add_corpus(core_format::ArchiveWriter& writer, benchmark::State& state) {
  std::map<std::string, core_format::writer::EntryId> dirs;
  auto parent_of = [&](const std::string& path) -> std::optional<core_format::writer::EntryId> {
    const auto slash = path.find('/');
    if (slash == std::string::npos) return core_format::writer::EntryId{0};
    const std::string dir = path.substr(0, slash);
    if (const auto found = dirs.find(dir); found != dirs.end()) return found->second;
    core_format::EntryMeta meta;
    meta.name = dir;
    auto added = writer.add_dir(0, meta);
    if (!added) return std::nullopt;
    dirs[dir] = *added;
    return *added;
  };
  const Corpus& c = corpus();
  const std::size_t count = c.dir.empty() ? c.files.size() : c.paths.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = c.dir.empty() ? c.files[i].path : c.paths[i];
    const auto parent = parent_of(path);
    if (!parent) {
      state.SkipWithError("adding a folder failed");
      return false;
    }
    core_format::EntryMeta meta;
    meta.name = path.substr(path.find('/') + 1);
    sys::Result<core_format::writer::EntryId, core_format::EntryError> added = core_format::writer::EntryId{0};
    if (c.dir.empty()) {
      SpanSource source(c.files[i].bytes);
      added = writer.add_file(*parent, meta, source);
    } else {
      sys::UniqueFd fd(::open((c.dir / path).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) {
        state.SkipWithError(("cannot open " + path).c_str());
        return false;
      }
      FileSource source(std::move(fd));
      added = writer.add_file(*parent, meta, source);
    }
    if (!added) {
      state.SkipWithError(added.error().display().c_str());
      return false;
    }
  }
  return true;
}

// Threads 0: as many as the settings allow.
void write_archive(benchmark::State& state, std::optional<std::uint16_t> suite, std::uint32_t threads) {
  const auto& registry = registry::Registry::fixed();
  std::uint64_t out = 0;
  for (auto _ : state) {
    core_format::WriterOptions options;
    options.kdf_profile = "test";
    if (threads != 0) options.threads = threads;
    if (suite) {
      options.password = *core_crypto::Password::create("benchmark password");
      options.suite = suite;
    }
    core_format::volume::VolumeSink sink(std::make_unique<CountingFactory>(), std::nullopt);
    auto writer = core_format::ArchiveWriter::create(std::move(sink), std::move(options), registry);
    if (!writer) {
      state.SkipWithError(writer.error().display().c_str());
      return;
    }
    if (!add_corpus(*writer, state)) return;
    auto summary = std::move(*writer).finish();
    if (!summary) {
      state.SkipWithError(summary.error().display().c_str());
      return;
    }
    out = summary->bytes_out;
  }
  const auto bytes = corpus().bytes;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(out);
}

bool load_dir(const std::filesystem::path& dir) {
  Corpus& c = corpus();
  c.dir = dir;
  std::error_code error;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir, error)) {
    if (!item.is_regular_file()) continue;
    c.paths.push_back(std::filesystem::relative(item.path(), dir).generic_string());
    c.bytes += item.file_size();
  }
  std::sort(c.paths.begin(), c.paths.end());
  return !error && !c.paths.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_dir;
  std::string read_dir;
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (std::strncmp(argv[k], "--write-corpus=", 15) == 0) {
      write_dir = argv[k] + 15;
    } else if (std::strncmp(argv[k], "--corpus-dir=", 13) == 0) {
      read_dir = argv[k] + 13;
    } else {
      rest.push_back(argv[k]);
    }
  }
  if (!read_dir.empty()) {
    if (!load_dir(read_dir)) {
      std::fprintf(stderr, "no corpus files under %s\n", read_dir.c_str());
      return 1;
    }
  } else {
    corpus().files = kx_bench::mixed_files(kx_bench::corpus_bytes_from_env(64));
    corpus().bytes = kx_bench::total_bytes(corpus().files);
    if (!write_dir.empty()) {
      if (!kx_bench::write_files(write_dir, corpus().files)) {
        std::fprintf(stderr, "cannot write the corpus to %s\n", write_dir.c_str());
        return 1;
      }
      return 0;
    }
  }

  for (const std::uint32_t threads : {1U, 2U, 8U}) {
    benchmark::RegisterBenchmark(("WriteArchive/unencrypted/threads:" + std::to_string(threads)).c_str(),
                                 write_archive, std::nullopt, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  const auto& registry = registry::Registry::fixed();
  auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) {
    std::fprintf(stderr, "%s\n", suite.error().display().c_str());
    return 1;
  }
  for (const auto& info : suite->suites()) {
    benchmark::RegisterBenchmark(("WriteArchive/" + info.name + "/threads:8").c_str(), write_archive,
                                 std::optional(info.id), 8U)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
