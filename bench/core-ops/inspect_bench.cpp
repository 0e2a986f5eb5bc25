// bench-core-ops-inspect [--corpus=FILE] [--write-corpus=FILE] [Google Benchmark flags]
// The test operation (planning, opening, the workers and the closing check) on one archive of
// the corpus, with 1, 2 and 8 workers forced through [threads].max, beside the reader's own
// verification of the same entries on as many threads (the figure of bench-reader): the
// difference is what the operation adds. The archive is written once to a scratch folder in
// mode "normal" (zstd level 6, 1 MiB chunks) as files of 4 MiB; without --corpus the corpus is
// KX_BENCH_CORPUS_MB MiB (default 1024) of the mixed stream. --write-corpus writes that stream
// to FILE and ends: bench/core-ops/inspect-vs-zstd gives the same bytes to zstd and b3sum.

#include <benchmark/benchmark.h>

#include "bench/corpus.hpp"
#include "core-ops/env.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/unlock.hpp"
#include "core-format/reader.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Without the explicit size_t, the operand would be an int; 4 << 20 gives 4,194,304 bytes.
constexpr std::size_t kFileSize = std::size_t{4} << 20;

// main fills this buffer before any benchmark runs. It must not change after that: the archive is
// cut from it once, and the throughput figures read its size again.
ByteVec& corpus() {
  static ByteVec bytes;
  return bytes;
}

// Reads from memory it does not own, so the bytes must outlive the source and must not be
// reallocated while it is in use. Once everything has been handed out, a read returns 0.
class SpanSource final : public core_format::ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  core_format::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A volume file on disk, appended to and patched in place.
class DiskFile final : public core_format::volume::VolumeFile {
 public:
  // Opening with trunc creates the file or empties an existing one, which agrees with size_
  // starting at 0. The in flag is needed for read_at.
  explicit DiskFile(const fs::path& path) : out_(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) {}
  core_format::IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> bytes) const override {
    // Pending writes go out first, so the read sees what was appended or patched before it.
    out_.flush();
    out_.seekg(static_cast<std::streamoff>(position));
    out_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read that runs past the end sets the stream's fail state, so a short read is reported as
    // out of range and not as success.
    if (!out_) return sys::fail(core_format::IoError::out_of_range());
    return {};
  }
  [[nodiscard]] std::uint64_t len() const override { return size_; }
  core_format::IoResult<void> append(core_format::volume::Bytes bytes) override {
    // The seek is needed every time, because read_at and write_at move the position that the file
    // stream shares between reading and writing.
    out_.seekp(static_cast<std::streamoff>(size_));
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    size_ += bytes.size();
    return {};
  }
  core_format::IoResult<void> write_at(std::uint64_t offset, core_format::volume::Bytes bytes) override {
    // Patches bytes that were appended earlier. size_ is not touched, so a patch has to stay
    // within the current length.
    out_.seekp(static_cast<std::streamoff>(offset));
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return {};
  }
  core_format::IoResult<void> flush() override {
    out_.flush();
    return {};
  }

 private:
  // Mutable because read_at is const, yet has to flush and move the stream.
  mutable std::fstream out_;
  std::uint64_t size_ = 0;
};

// Serves an archive of a single volume: the volume number is ignored, so a second create would
// open the same path and empty it. Reopening is answered with an error.
class DiskFactory final : public core_format::volume::VolumeFactory {
 public:
  explicit DiskFactory(fs::path path) : path_(std::move(path)) {}
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> create(std::uint32_t) override {
    return std::make_unique<DiskFile>(path_);
  }
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> reopen(std::uint32_t) override {
    return sys::fail(core_format::IoError::out_of_range());
  }

 private:
  fs::path path_;
};

// The scratch folder with the archive, removed at exit.
struct Archive {
  fs::path folder;
  fs::path path;
  std::string error;
  // An empty folder path means that no scratch folder was made, and then there is nothing to
  // remove.
  ~Archive() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

// Loads the built-in texts with a small user configuration on top. A value of 8 yields the two
// lines "[threads]" and "max = 8". A configuration that does not load throws, as no benchmark
// could run with it.
registry::Registry registry_with_max(std::uint64_t threads) {
  registry::LoadInput input{registry::embedded::format(), registry::embedded::defaults(),
                            registry::embedded::messages_uk(),
                            registry::UserSource{"[threads]\nmax = " + std::to_string(threads) + "\n", "bench"},
                            false, nullptr};
  auto loaded = registry::Registry::load_texts(input);
  if (!loaded) throw std::runtime_error(loaded.error().display());
  return std::move(*loaded);
}

// Writes the archive on the first call and keeps it for later ones. The library may enter a
// benchmark function several times while it looks for an iteration count, and the static spares it
// the rewriting. Writer errors are stored in the error field, which both benchmarks check before
// they use the path; a failed mkdtemp throws instead.
const Archive& archive() {
  static Archive made = [] {
    Archive out;
    std::string pattern = (fs::temp_directory_path() / "kx-inspect-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    out.folder = pattern;
    out.path = out.folder / "corpus.kstx";
    const auto registry = registry_with_max(0);
    core_format::WriterOptions options;
    options.mode = "normal";
    auto writer = core_format::ArchiveWriter::create(
        core_format::volume::VolumeSink(std::make_unique<DiskFactory>(out.path), std::nullopt), std::move(options),
        registry);
    if (!writer) {
      out.error = writer.error().display();
      return out;
    }
    const ByteVec& bytes = corpus();
    // Cuts the corpus into consecutive pieces, the last one possibly shorter. A corpus of 10 MiB
    // gives file0 and file1 of 4 MiB and file2 of 2 MiB; the default of 1024 MiB gives 256 files.
    for (std::size_t at = 0, n = 0; at < bytes.size(); at += kFileSize, ++n) {
      SpanSource source{std::span<const std::uint8_t>(bytes).subspan(at, std::min(kFileSize, bytes.size() - at))};
      core_format::EntryMeta meta;
      meta.name = "file" + std::to_string(n);
      if (auto id = writer->add_file(0, meta, source); !id) {
        out.error = id.error().display();
        return out;
      }
    }
    // finish() completes the archive, so its error counts as much as one from adding a file.
    if (auto summary = std::move(*writer).finish(); !summary) out.error = summary.error().display();
    return out;
  }();
  return made;
}

class QuietSink final : public core_ops::EventSink {
 public:
  void event(const core_ops::Event&) override {}
};

// The whole operation, as a front end runs it.
void test_operation(benchmark::State& state) {
  const auto& made = archive();
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  // Only this registry carries the worker count under test; the archive was written with a
  // separate one, so the same file serves all three counts.
  auto env = core_ops::Env::create(registry_with_max(static_cast<std::uint64_t>(state.range(0))), "bench");
  // Both paths are cleared, so the environment names no folder for logs or undo data.
  env.log_root.reset();
  env.undo_dir.reset();
  QuietSink sink;
  for (auto _ : state) {
    // run() consumes the plan, so each iteration has to plan again, and the planning is therefore
    // part of the time.
    core_ops::OpSpec spec;
    spec.op = core_ops::Op::Test;
    spec.what.sources = {made.path};
    auto planned = core_ops::plan::plan(spec, env);
    if (!planned) {
      state.SkipWithError("planning failed");
      return;
    }
    const auto report = core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken{});
    if (!report.ok()) {
      state.SkipWithError("the test did not end ok");
      return;
    }
  }
  // Counts the uncompressed corpus bytes, the same base as in reader_verify, so the two rates can
  // be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}

// The reader's own verification of the same entries, opened once, as bench-reader measures it.
void reader_verify(benchmark::State& state) {
  const auto& made = archive();
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  const auto registry = registry_with_max(0);
  auto set = core_ops::files::open_set({made.path});
  if (!set) {
    state.SkipWithError("opening failed");
    return;
  }
  const core_ops::NoPassword unlocker;
  auto reader = core_format::ArchiveReader::open(std::move(*set), unlocker, registry);
  if (!reader) {
    state.SkipWithError("opening failed");
    return;
  }
  // Collected before timing, so the loop measures verification and the starting of threads, but no
  // walk through the index.
  std::vector<core_format::index::EntryId> ids;
  for (const auto& entry : reader->index().entries) ids.push_back(entry.entry_id);
  const auto threads = static_cast<std::size_t>(state.range(0));
  // Shared by all workers and only ever set to true. A failure does not stop the others; it is
  // reported once after the loop.
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    // Declared before the workers, so it is destroyed after them. The jthread destructors join at
    // the end of the iteration, which keeps the counter alive for every thread and puts the whole
    // wait inside the measured time.
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // Each fetch hands an index to exactly one thread, so nothing is verified twice in an
        // iteration and a slow entry holds up only its own worker. With two threads and three
        // entries, 0, 1 and 2 are used, and the values 3 and 4 end the two loops.
        for (std::size_t i = next++; i < ids.size(); i = next++) {
          if (!reader->verify_entry(ids[i])) failed = true;
        }
      });
    }
  }
  if (failed) state.SkipWithError("an entry failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}

}  // namespace

// Takes out its own two flags, fills the corpus, and only then registers and runs the benchmarks.
// The order matters because the benchmark bodies read the corpus.
int main(int argc, char** argv) {
  std::vector<char*> args;
  std::string corpus_path;
  std::string write_corpus;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      corpus_path = argv[i] + 9;
    } else if (std::strncmp(argv[i], "--write-corpus=", 15) == 0) {
      write_corpus = argv[i] + 15;
    } else {
      // Everything else goes on to the library, including argv[0], which it expects as the program
      // name in first place.
      args.push_back(argv[i]);
    }
  }
  // A bare "--corpus=" leaves the path empty and so counts as not given.
  if (corpus_path.empty()) {
    corpus() = kx_bench::mixed_stream(static_cast<std::size_t>(kx_bench::corpus_bytes_from_env(1024)));
  } else {
    std::ifstream in(corpus_path, std::ios::binary);
    corpus().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Returns before anything is registered, so this mode writes no archive and measures nothing.
  if (!write_corpus.empty()) {
    std::ofstream out(write_corpus, std::ios::binary);
    out.write(reinterpret_cast<const char*>(corpus().data()), static_cast<std::streamsize>(corpus().size()));
    return out ? 0 : 1;
  }
  // The map sorts by name, so the operation is registered before the reader. Two bodies with three
  // thread counts each make six runs.
  for (const auto& [name, body] : std::map<std::string, void (*)(benchmark::State&)>{
           {"Test/operation", &test_operation}, {"Verify/reader", &reader_verify}}) {
    benchmark::RegisterBenchmark(name.c_str(), body)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(8)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Initialize takes the count by pointer, because it removes the flags it has recognised from the
  // list.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
