// bench-core-ops-resplit [Google Benchmark flags]
// Splitting an archive anew: the whole operation (planning, the copy into 700 MiB volumes with
// fresh 3 % recovery records, the re-read and its hash, the check of the new records, the entry
// test and the commit) on an archive of KX_BENCH_CORPUS_MB MiB (default 1024) of the mixed
// stream, written once in mode "fast" as 256 MiB volumes with 3 % records. Beside it, in the
// same run, `cp` of the same volume files followed by `b3sum` of the copies: the bytes a
// re-split must at least move and hash. Both give MB/s of the source volume files. Needs about
// three times the corpus in free space in the temporary folder.

#include <benchmark/benchmark.h>

#include "bench/corpus.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-ops/env.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "registry/registry.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

constexpr std::size_t kFileSize = std::size_t{64} << 20;
constexpr std::uint64_t kSourceVolume = std::uint64_t{256} << 20;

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

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The scratch folder with the source set, removed at exit.
struct Source {
  fs::path folder;
  std::vector<fs::path> volumes;
  std::uint64_t stream_len = 0;
  std::uint64_t file_bytes = 0;
  std::string error;
  ~Source() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

core_ops::Env bench_env() {
  auto env = core_ops::Env::create(registry::Registry::fixed(), "bench");
  env.log_root.reset();
  env.undo_dir.reset();
  return env;
}

const Source& source() {
  static Source made = [] {
    Source out;
    std::string pattern = (fs::temp_directory_path() / "kx-resplit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    out.folder = pattern;
    fs::create_directories(out.folder / "src");
    fs::create_directories(out.folder / "out");
    const auto env = bench_env();
    const auto& registry = env.registry;
    const ByteVec bytes = kx_bench::mixed_stream(static_cast<std::size_t>(kx_bench::corpus_bytes_from_env(1024)));

    auto log = core_log::OpLog::open_at(*env.log_process, env.log_config, std::nullopt, "create", "bench",
                                        env.log_process->clock()->now());
    auto created = core_ops::files::Created::make(*log);
    auto naming = core_ops::files::VolumeNaming::with_ext(out.folder / "src" / "corpus.kstx", "kstx", "bench");
    naming.numbered = true;
    core_format::volume::VolumeSink sink(std::make_unique<core_ops::files::FileVolumes>(naming, registry, created),
                                         kSourceVolume);
    auto rec = core_ops::recovery::RsRecovery::create(registry, 3, false, naming.dir, "bench",
                                                      core_ops::recovery::RecProgress(core_ops::CancelToken{}));
    if (!rec) {
      out.error = rec.error().display();
      return out;
    }
    sink.set_recovery(std::move(*rec));
    core_format::WriterOptions options;
    options.mode = "fast";
    auto writer = core_format::ArchiveWriter::create(std::move(sink), std::move(options), registry);
    if (!writer) {
      out.error = writer.error().display();
      return out;
    }
    for (std::size_t at = 0, n = 0; at < bytes.size(); at += kFileSize, ++n) {
      SpanSource data{std::span<const std::uint8_t>(bytes).subspan(at, std::min(kFileSize, bytes.size() - at))};
      core_format::EntryMeta meta;
      meta.name = "file" + std::to_string(n);
      if (auto id = writer->add_file(0, meta, data); !id) {
        out.error = id.error().display();
        return out;
      }
    }
    auto summary = std::move(*writer).finish();
    if (!summary) {
      out.error = summary.error().display();
      return out;
    }
    auto finals = core_ops::files::commit_volumes(*created, naming, *log);
    if (!finals) {
      out.error = finals.error().display();
      return out;
    }
    created->committed();
    out.volumes = *finals;
    out.file_bytes = core_ops::files::total_len(out.volumes);
    return out;
  }();
  return made;
}

void clear_out(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

class QuietSink final : public core_ops::EventSink {
 public:
  void event(const core_ops::Event&) override {}
};

// The whole operation, as a front end runs it.
void split_operation(benchmark::State& state) {
  const auto& made = source();
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  const auto env = bench_env();
  QuietSink sink;
  std::uint64_t moved = 0;
  for (auto _ : state) {
    core_ops::OpSpec spec;
    spec.op = core_ops::Op::Split;
    spec.what.sources = {made.volumes.front()};
    spec.deliver.target = made.folder / "out" / "corpus.kstx";
    spec.deliver.volume = core_ops::VolumeChoice::preset("cd");
    auto planned = core_ops::plan::plan(spec, env);
    if (!planned) {
      state.SkipWithError("planning failed");
      return;
    }
    if (planned->needs_confirmation()) planned->confirm();
    const auto report = core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken{});
    if (!report.ok()) {
      state.SkipWithError("the split did not end ok");
      return;
    }
    state.PauseTiming();
    moved += made.file_bytes;
    clear_out(made.folder / "out");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}

// cp of the volume files, then b3sum of the copies.
void cp_and_b3sum(benchmark::State& state) {
  const auto& made = source();
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  std::string files;
  std::string copies;
  for (const auto& volume : made.volumes) {
    files += " " + quoted(volume);
    copies += " " + quoted(made.folder / "out" / volume.filename());
  }
  const std::string command =
      "cp" + files + " " + quoted(made.folder / "out") + " && b3sum --no-names" + copies + " >/dev/null";
  std::uint64_t moved = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp or b3sum failed (is b3sum installed?)");
      return;
    }
    state.PauseTiming();
    moved += made.file_bytes;
    clear_out(made.folder / "out");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}

BENCHMARK(split_operation)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cp_and_b3sum)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
