// Entry reading and verification throughput of one opened archive, with the entries shared out
// to 1, 2 or 8 threads through one counter as the test operation does. The archive is written
// in memory first (mode "normal": zstd level 6, 1 MiB chunks), plain and encrypted.
// bench/core-format/reader-vs-zstd runs this beside `zstd -d -T1` on the same corpus.
//   bench-reader [--corpus=FILE] [Google Benchmark flags]
// Without --corpus a 64 MiB mix of text-like and random bytes is generated.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.hpp"
#include "core-crypto/suite_registry.hpp"
#include "bench/memory_volume.hpp"
#include "core-format/reader.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"

namespace {

using kx_bench::MemoryFile;

using ByteVec = std::vector<std::uint8_t>;
using core_format::IoError;
using core_format::IoResult;

// With the default 64 MiB corpus this cuts 16 entries, so 8 threads get about two each. Fewer
// entries than threads would leave workers idle and flatten the scaling.
constexpr std::size_t kFileSize = std::size_t{4} << 20;
constexpr std::string_view kPassword = "bench";

// Must be filled by main before a benchmark runs: the archives are built from it on first use and
// not rebuilt, and the reported throughput uses its size.
ByteVec& corpus() {
  static ByteVec bytes;
  return bytes;
}

// --- Memory volumes for the writer -----------------------------------------------------------

class MemoryFactory final : public core_format::volume::VolumeFactory {
 public:
  // The list is shared with open_archive, which still needs the written bytes after the writer and
  // its sink are gone.
  explicit MemoryFactory(std::shared_ptr<std::vector<std::shared_ptr<ByteVec>>> files) : files_(std::move(files)) {}
  IoResult<std::unique_ptr<core_format::volume::VolumeFile>> create(std::uint32_t) override {
    // The requested index is ignored and the volume takes the next position, so reopen finds the
    // right bytes only while volumes are created in order from 0.
    files_->push_back(std::make_shared<ByteVec>());
    return std::make_unique<MemoryFile>(files_->back());
  }
  IoResult<std::unique_ptr<core_format::volume::VolumeFile>> reopen(std::uint32_t index) override {
    return std::make_unique<MemoryFile>(files_->at(index));
  }

 private:
  std::shared_ptr<std::vector<std::shared_ptr<ByteVec>>> files_;
};

class SpanSource final : public core_format::ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // pos_ stays at or below the size, so the subtraction cannot wrap. Once all is read, n is 0,
    // which marks the end of the entry.
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  // A view into the corpus, not a copy, so the corpus must not be resized while the source is in
  // use.
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The password through the suite the shipped tables describe.
core_crypto::PasswordUnlocker password_unlocker(const registry::Registry& registry) {
  // Takes the same kPassword that open_archive gives the writer; the two must stay equal or the
  // encrypted archive will not open.
  return core_crypto::PasswordUnlocker(
      *core_crypto::Suite::create(core_crypto::suite::suite_table(
          registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults()))),
      *core_crypto::Password::create(kPassword));
}

// --- The archive under test ------------------------------------------------------------------

struct Opened {
  // Set only when every step of open_archive succeeded. Otherwise it is empty and error holds the
  // message that run reports.
  std::optional<core_format::ArchiveReader> reader;
  std::vector<core_format::index::EntryId> ids;
  // Archive size as the writer's summary gives it, the divisor of the "ratio" counter.
  std::uint64_t stored = 0;
  std::string error;
};

// Writes the corpus as an archive and opens it again, returning early with an empty reader at the
// first failure.
Opened open_archive(bool encrypted) {
  Opened out;
  const auto registry = registry::Registry::fixed();
  auto files = std::make_shared<std::vector<std::shared_ptr<ByteVec>>>();
  core_format::WriterOptions options;
  options.mode = "normal";
  if (encrypted) {
    options.password = *core_crypto::Password::create(kPassword);
    // Key derivation happens while the archive is set up, outside the timed loop, so the cheap
    // profile just shortens the start.
    options.kdf_profile = "test";
  }
  auto writer = core_format::ArchiveWriter::create(
      core_format::volume::VolumeSink(std::make_unique<MemoryFactory>(files), std::nullopt), std::move(options), registry);
  if (!writer) {
    out.error = writer.error().display();
    return out;
  }
  const ByteVec& bytes = corpus();
  // A 10 MiB corpus gives file0 and file1 of 4 MiB and file2 of 2 MiB: the min below shortens the
  // last piece.
  for (std::size_t at = 0, n = 0; at < bytes.size(); at += kFileSize, ++n) {
    SpanSource source{std::span<const std::uint8_t>(bytes).subspan(at, std::min(kFileSize, bytes.size() - at))};
    core_format::EntryMeta meta;
    meta.name = "file" + std::to_string(n);
    auto id = writer->add_file(0, meta, source);
    if (!id) {
      out.error = id.error().display();
      return out;
    }
    out.ids.push_back(*id);
  }
  auto summary = std::move(*writer).finish();
  if (!summary) {
    out.error = summary.error().display();
    return out;
  }
  out.stored = summary->bytes_out;
  const core_crypto::PasswordUnlocker unlocker = password_unlocker(registry);
  // Volume 0 alone is passed, which matches the sink above being created without a volume size.
  auto reader = core_format::ArchiveReader::open({std::make_shared<core_format::MemoryAt>(files->at(0))}, unlocker, registry);
  if (!reader) {
    out.error = reader.error().display();
    return out;
  }
  out.reader.emplace(std::move(*reader));
  return out;
}

// Both statics are initialised in the first call, whichever archive is asked for. Google Benchmark
// may call run many times while it settles on an iteration count; the archives are still built
// once, before the timed loop.
const Opened& archive(bool encrypted) {
  static const Opened plain = open_archive(false);
  static const Opened sealed = open_archive(true);
  return encrypted ? sealed : plain;
}

// Copies every chunk into a buffer of its own thread, as writing to a file would touch it.
class CopyOut final : public core_format::reader::ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // assign keeps the capacity it has, so after the largest chunk so far there is no further
    // allocation, only the copy.
    buffer_.assign(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(buffer_.data());
    return {};
  }

 private:
  ByteVec buffer_;
};

void run(benchmark::State& state, bool encrypted, bool verify) {
  const Opened& opened = archive(encrypted);
  if (!opened.reader) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  const auto threads = static_cast<std::size_t>(state.range(0));
  // Atomic because several workers may set it. It is never cleared, so one bad entry in any
  // iteration marks the whole run.
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    // Declared after next on purpose: the jthreads are destroyed first and join there, so no
    // worker outlives the counter and each iteration's time includes the slowest thread.
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        CopyOut out;
        // Each next++ hands an index to exactly one thread, and a value past the end stops that
        // worker. With 16 entries and 8 threads the counter ends at 24: 16 entries plus one final
        // miss per worker.
        for (std::size_t i = next++; i < opened.ids.size(); i = next++) {
          const bool ok = verify ? opened.reader->verify_entry(opened.ids[i]).has_value()
                                 : opened.reader->read_entry(opened.ids[i], out).has_value();
          if (!ok) failed = true;
        }
      });
    }
  }
  if (failed) state.SkipWithError("an entry failed to read");
  // Counts source bytes, not stored ones, so plain and encrypted figures compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
  state.counters["ratio"] = static_cast<double>(corpus().size()) / static_cast<double>(opened.stored);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  std::string corpus_path;
  for (int i = 0; i < argc; ++i) {
    // The 9 is the length of "--corpus=", so "--corpus=a.bin" leaves "a.bin". Everything else,
    // argv[0] included, is kept for Google Benchmark.
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      corpus_path = argv[i] + 9;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (corpus_path.empty()) {
    corpus() = kx_bench::mixed_stream(std::size_t{64} << 20);
  } else {
    std::ifstream in(corpus_path, std::ios::binary);
    corpus().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const bool encrypted : {false, true}) {
    for (const bool verify : {false, true}) {
      const std::string name = std::string(verify ? "Verify" : "Read") + (encrypted ? "/aes" : "/plain");
      // The flags are captured by value because the lambda runs after these loops have ended. Real
      // time is used since the work happens in worker threads, which the main thread's CPU time
      // would miss.
      benchmark::RegisterBenchmark(name.c_str(), [encrypted, verify](benchmark::State& s) { run(s, encrypted, verify); })
          ->ArgName("threads")
          ->Arg(1)
          ->Arg(2)
          ->Arg(8)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Initialize takes the flags it knows out of args and lowers count to match.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
