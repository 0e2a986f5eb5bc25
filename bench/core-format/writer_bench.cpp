// Writing whole archives of a mixed corpus (text, binaries, already compressed media) into
// volume files that only count their bytes: the writer's own cost of chunking, compressing,
// sealing, hashing and indexing, unencrypted and with each cipher suite, on one thread.
//   bench-core-format-writer [--write-corpus=DIR] [Google Benchmark flags]
// The corpus is KX_BENCH_CORPUS_MB MiB (default 64; 1024 for the 1 GiB figure), generated
// the same way every time. --write-corpus also stores it as files under DIR, so that
// bench/core-format/writer-vs-zstd can give the same bytes to the zstd program and to tar.
// Key slots use the settings' cheap "test" key-derivation profile: the figure is about the
// data path, not about Argon2id.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core-crypto/suite_registry.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"

namespace {

using core_format::IoError;
using core_format::IoResult;
using ByteVec = std::vector<std::uint8_t>;

struct CorpusFile {
  std::string name;
  ByteVec bytes;
};

std::vector<CorpusFile>& corpus() {
  static std::vector<CorpusFile> files;
  return files;
}

std::uint64_t corpus_bytes() {
  std::uint64_t total = 0;
  for (const auto& file : corpus()) total += file.bytes.size();
  return total;
}

// Prose-like text over a small vocabulary, as source code and documents compress.
ByteVec text_file(std::mt19937_64& rng, std::size_t size) {
  static const std::vector<std::string> words = {
      "archive ", "chunk ", "index ", "entry ", "volume ", "recovery ", "стиснення ", "return ", "0x7F, ",
      "{\"key\": 1}, ", "\n    ", "std::uint64_t ", "if (!result) ", "// ", "the ", "of ", "and "};
  ByteVec out;
  out.reserve(size);
  while (out.size() < size) {
    const auto& word = words[rng() % words.size()];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

// Machine-code-like bytes: a few instruction shapes with random operands.
ByteVec binary_file(std::mt19937_64& rng, std::size_t size) {
  static const std::vector<ByteVec> shapes = {
      {0x48, 0x8B, 0x45}, {0xE8}, {0x48, 0x89, 0xC7}, {0x0F, 0x1F, 0x44, 0x00, 0x00}, {0xC3}, {0x55, 0x48, 0x89, 0xE5}};
  ByteVec out;
  out.reserve(size);
  while (out.size() < size) {
    const auto& shape = shapes[rng() % shapes.size()];
    out.insert(out.end(), shape.begin(), shape.end());
    for (std::uint64_t k = rng() % 5; k > 0; --k) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  out.resize(size);
  return out;
}

// Media that is already compressed: random bytes behind a JPEG signature.
ByteVec media_file(std::mt19937_64& rng, std::size_t size) {
  ByteVec out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(rng());
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::copy(std::begin(jpeg), std::end(jpeg), out.begin());
  return out;
}

void generate_corpus(std::uint64_t total) {
  std::mt19937_64 rng(20261214);
  std::uint64_t made = 0;
  for (std::size_t n = 0; made < total; ++n) {
    const std::size_t size = std::min<std::uint64_t>(4096 + rng() % (4U << 20), total - made);
    switch (n % 10) {
      case 0: case 1: case 2: case 3:
        corpus().push_back({"doc" + std::to_string(n) + ".txt", text_file(rng, size)});
        break;
      case 4: case 5: case 6:
        corpus().push_back({"prog" + std::to_string(n) + ".bin", binary_file(rng, size)});
        break;
      default:
        corpus().push_back({"photo" + std::to_string(n) + ".jpg", media_file(rng, size)});
        break;
    }
    made += size;
  }
}

bool write_corpus(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& file : corpus()) {
    std::ofstream out(dir / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) return false;
  }
  return true;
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

void write_archive(benchmark::State& state, std::optional<std::uint16_t> suite) {
  const auto& registry = registry::Registry::fixed();
  std::uint64_t out = 0;
  for (auto _ : state) {
    core_format::WriterOptions options;
    options.kdf_profile = "test";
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
    for (const auto& file : corpus()) {
      core_format::EntryMeta meta;
      meta.name = file.name;
      SpanSource source(file.bytes);
      if (auto added = writer->add_file(0, meta, source); !added) {
        state.SkipWithError(added.error().display().c_str());
        return;
      }
    }
    auto summary = std::move(*writer).finish();
    if (!summary) {
      state.SkipWithError(summary.error().display().c_str());
      return;
    }
    out = summary->bytes_out;
  }
  const auto bytes = corpus_bytes();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_dir;
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (std::strncmp(argv[k], "--write-corpus=", 15) == 0) {
      corpus_dir = argv[k] + 15;
    } else {
      rest.push_back(argv[k]);
    }
  }
  const char* mib = std::getenv("KX_BENCH_CORPUS_MB");
  const std::uint64_t size_mib = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 64;
  generate_corpus(std::max<std::uint64_t>(size_mib, 1) << 20);
  if (!corpus_dir.empty() && !write_corpus(corpus_dir)) {
    std::fprintf(stderr, "cannot write the corpus to %s\n", corpus_dir.c_str());
    return 1;
  }

  benchmark::RegisterBenchmark("WriteArchive/unencrypted", write_archive, std::nullopt)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  const auto& registry = registry::Registry::fixed();
  auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) {
    std::fprintf(stderr, "%s\n", suite.error().display().c_str());
    return 1;
  }
  for (const auto& info : suite->suites()) {
    benchmark::RegisterBenchmark(("WriteArchive/" + info.name).c_str(), write_archive, std::optional(info.id))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
