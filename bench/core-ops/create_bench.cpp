// bench-core-ops-create [Google Benchmark flags]
// Creating an archive of the folder named by KX_CREATE_CORPUS (write it with
// bench-core-format-writer --write-corpus=DIR) through planning and the run, as the front ends
// do, in the modes "normal" and "fast": MB/s of source bytes and the ratio source / archive.
// bench/core-ops/create-vs-tar runs it beside tar | zstd and 7zz on the same corpus.

#include <benchmark/benchmark.h>

#include "core-ops/env.hpp"
#include "core-ops/plan.hpp"
#include "registry/registry.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace core_ops;

class NullSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

void BM_Create(benchmark::State& state, const char* mode) {
  const char* corpus = std::getenv("KX_CREATE_CORPUS");
  if (corpus == nullptr) {
    state.SkipWithError("set KX_CREATE_CORPUS to a folder written by bench-core-format-writer --write-corpus");
    return;
  }
  auto registry = registry::Registry::load(std::nullopt);
  if (!registry) {
    state.SkipWithError("the settings do not load");
    return;
  }
  auto env = Env::create(std::move(*registry), "bench");
  env.log_root.reset();
  env.undo_dir.reset();
  std::string pattern = (fs::temp_directory_path() / "kx-create-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path out = pattern;
  const std::uint64_t source = folder_bytes(corpus);
  std::uint64_t archive = 0;
  NullSink sink;
  for (auto _ : state) {
    OpSpec spec;
    spec.op = Op::Create;
    spec.what.sources = {fs::path(corpus)};
    spec.how.mode = mode;
    spec.how.format = env.registry.format().product.extension;
    spec.deliver.volume = VolumeChoice::size(0);
    spec.deliver.target = out / "corpus";
    spec.deliver.overwrite = core_fs::OnCollision::Skip;
    auto planned = plan::plan(std::move(spec), env);
    if (!planned) {
      state.SkipWithError("planning failed");
      break;
    }
    planned->confirm();
    const auto report = plan::run(std::move(*planned), sink, CancelToken());
    if (!report.ok()) {
      state.SkipWithError("the run failed");
      break;
    }
    state.PauseTiming();
    archive = fs::file_size(out / "corpus.kstx");
    fs::remove(out / "corpus.kstx");
    state.ResumeTiming();
  }
  fs::remove_all(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source));
  state.counters["ratio"] = archive == 0 ? 0.0 : static_cast<double>(source) / static_cast<double>(archive);
}

BENCHMARK_CAPTURE(BM_Create, normal, "normal")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, fast, "fast")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
