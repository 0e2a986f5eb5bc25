// bench-core-ops-extract [--write-corpus=DIR] [Google Benchmark flags]
// Extraction through planning and the run, as the front ends do it, followed by sync: the mixed
// corpus (KX_BENCH_CORPUS_MB MiB, default 1024) and 10,000 files of 4 KiB, each packed once in
// mode "normal" into a scratch folder. Reports files per second, MB/s of extracted bytes and
// the flushes paid per file (the file's own flush plus its journal lines).
// bench/core-ops/extract-vs-tar runs it beside `tar -I zstd -xf` and `bsdtar -xf`, each also
// followed by sync.
// BM_ExtractNames: 10,000 files of 1 to 4 KB on the scratch folder's file system, each run
// written under temporary names and renamed (as always) and, in turn within the same iteration,
// written under their final names (a seam for this benchmark alone): what the temporary-name
// step costs, in per cent of the extraction's time.

#include <benchmark/benchmark.h>

#include "bench/corpus.hpp"
#include "core-ops/env.hpp"
#include "core-ops/extract/run.hpp"
#include "core-ops/plan.hpp"
#include "registry/registry.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace core_ops;

class NullSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

struct Packed {
  fs::path archive;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The scratch folder, removed at exit.
struct Scratch {
  fs::path folder;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kx-extract-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::optional<Env> make_env() {
  auto registry = registry::Registry::load(std::nullopt);
  if (!registry) return std::nullopt;
  auto env = Env::create(std::move(*registry), "bench");
  env.log_root.reset();
  env.undo_dir = scratch().folder / "undo";
  return env;
}

// Writes the files and packs them; the source folder is removed again.
std::optional<Packed> pack(Env& env, const std::string& name, const std::vector<kx_bench::CorpusFile>& files) {
  const fs::path source = scratch().folder / name;
  if (!kx_bench::write_files(source, files)) return std::nullopt;
  OpSpec spec;
  spec.op = Op::Create;
  spec.what.sources = {source};
  spec.how.mode = "normal";
  spec.how.format = env.registry.format().product.extension;
  spec.deliver.volume = VolumeChoice::size(0);
  spec.deliver.target = scratch().folder / (name + "-archive");
  spec.deliver.overwrite = core_fs::OnCollision::Skip;
  auto planned = plan::plan(std::move(spec), env);
  if (!planned) return std::nullopt;
  planned->confirm();
  NullSink sink;
  if (!plan::run(std::move(*planned), sink, CancelToken()).ok()) return std::nullopt;
  fs::remove_all(source);
  Packed packed;
  packed.archive = scratch().folder / (name + "-archive." + env.registry.format().product.extension);
  packed.files = files.size();
  packed.bytes = kx_bench::total_bytes(files);
  return packed;
}

std::vector<kx_bench::CorpusFile> small_files() {
  std::mt19937_64 rng(4096);
  std::vector<kx_bench::CorpusFile> files;
  for (int n = 0; n < 10000; ++n) {
    files.push_back({"small/f" + std::to_string(n) + ".txt", kx_bench::text_bytes(rng, 4096)});
  }
  return files;
}

// Lines of every journal under the undo folder.
std::uint64_t journal_lines(const fs::path& undo) {
  std::uint64_t lines = 0;
  std::error_code error;
  for (const auto& item : fs::recursive_directory_iterator(undo, error)) {
    if (item.path().extension() != ".jsonl") continue;
    std::ifstream in(item.path());
    for (std::string line; std::getline(in, line);) ++lines;
  }
  return lines;
}

void BM_Extract(benchmark::State& state, const char* corpus) {
  auto env = make_env();
  if (!env) {
    state.SkipWithError("the settings do not load");
    return;
  }
  const bool small = std::string_view(corpus) == "small";
  const auto packed =
      pack(*env, corpus, small ? small_files() : kx_bench::mixed_files(kx_bench::corpus_bytes_from_env(1024)));
  if (!packed) {
    state.SkipWithError("packing the corpus failed");
    return;
  }
  const fs::path target = scratch().folder / (std::string(corpus) + "-out");
  double flushes_per_file = 0;
  NullSink sink;
  for (auto _ : state) {
    OpSpec spec;
    spec.op = Op::Extract;
    spec.what.sources = {packed->archive};
    spec.deliver.target = target;
    spec.deliver.overwrite = core_fs::OnCollision::Skip;
    spec.how.meta.unix_mode = true;
    auto planned = plan::plan(std::move(spec), *env);
    if (!planned) {
      state.SkipWithError("planning failed");
      break;
    }
    planned->confirm();
    const auto report = plan::run(std::move(*planned), sink, CancelToken());
    ::sync();
    if (!report.ok()) {
      state.SkipWithError("the run failed");
      break;
    }
    state.PauseTiming();
    // One flush per file plus one per journal line.
    flushes_per_file = static_cast<double>(packed->files + journal_lines(env->undo_dir.value())) /
                       static_cast<double>(packed->files);
    fs::remove_all(target);
    fs::remove_all(*env->undo_dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packed->bytes));
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(packed->files) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["flushes_per_file"] = flushes_per_file;
  fs::remove(packed->archive);
}

// Files of 1 to 4 KB, as a source tree holds them.
std::vector<kx_bench::CorpusFile> tree_files() {
  std::mt19937_64 rng(65);
  std::uniform_int_distribution<std::size_t> size(1024, 4096);
  std::vector<kx_bench::CorpusFile> files;
  for (int n = 0; n < 10000; ++n) {
    files.push_back({"tree/d" + std::to_string(n / 1000) + "/f" + std::to_string(n) + ".txt",
                     kx_bench::text_bytes(rng, size(rng))});
  }
  return files;
}

// One extraction of `archive` into `target`, then sync; seconds, or none when it failed.
std::optional<double> extract_once(const Env& env, const fs::path& archive, const fs::path& target, bool final_names) {
  OpSpec spec;
  spec.op = Op::Extract;
  spec.what.sources = {archive};
  spec.deliver.target = target;
  spec.deliver.overwrite = core_fs::OnCollision::Skip;
  plan::Dispatch dispatch = plan::Dispatch::built_in();
  dispatch.runner = [final_names](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
    extract::RunOptions options;
    options.seams.final_names = final_names;
    return extract::run(s, std::move(*std::get<plan::kind::Extract>(kind).plan), e, ctx, options);
  };
  const auto start = std::chrono::steady_clock::now();
  auto planned = plan::plan(std::move(spec), env, std::move(dispatch));
  if (!planned) return std::nullopt;
  planned->confirm();
  NullSink sink;
  const auto report = plan::run(std::move(*planned), sink, CancelToken());
  ::sync();
  if (!report.ok()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExtractNames(benchmark::State& state) {
  auto env = make_env();
  if (!env) {
    state.SkipWithError("the settings do not load");
    return;
  }
  const auto packed = pack(*env, "tree", tree_files());
  if (!packed) {
    state.SkipWithError("packing the files failed");
    return;
  }
  const fs::path target = scratch().folder / "tree-out";
  std::vector<double> temporary;
  std::vector<double> final;
  bool first_final = false;
  for (auto _ : state) {
    // The two take turns, each going first in every other iteration.
    for (const bool final_names : {first_final, !first_final}) {
      const auto took = extract_once(*env, packed->archive, target, final_names);
      if (!took) {
        state.SkipWithError("the run failed");
        return;
      }
      (final_names ? final : temporary).push_back(*took);
      state.PauseTiming();
      fs::remove_all(target);
      fs::remove_all(*env->undo_dir);
      ::sync();
      state.ResumeTiming();
    }
    first_final = !first_final;
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  state.counters["temporary_s"] = median(temporary);
  state.counters["final_s"] = median(final);
  state.counters["cost_pct"] = 100.0 * (median(temporary) - median(final)) / median(final);
  fs::remove(packed->archive);
}

BENCHMARK_CAPTURE(BM_Extract, mixed, "mixed")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Extract, small, "small")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractNames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // --write-corpus=DIR: the same files as DIR/mixed and DIR/small, for the comparison script.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--write-corpus=")) continue;
    const fs::path dir(std::string(arg.substr(15)));
    const bool ok = kx_bench::write_files(dir / "mixed", kx_bench::mixed_files(kx_bench::corpus_bytes_from_env(1024))) &&
                    kx_bench::write_files(dir, small_files());
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
