// The 5 % recovery record of one volume (256 MiB, or KX_BENCH_MIB), built in memory and
// through the scratch file beside the archive. bench/core-ops/rs_recovery_par2.sh runs it
// beside `par2 create -r5` of the same amount of data.

#include "core-crypto/suite_registry.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "core-recovery/sources.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using core_ops::recovery::RecProgress;
using core_ops::recovery::RsRecovery;

// KX_BENCH_MIB is a whole number of MiB, and std::stoul throws on text that does not start with a
// number. The shift turns it into bytes: 256 becomes 268,435,456.
std::size_t volume_bytes() {
  const char* mib = std::getenv("KX_BENCH_MIB");
  return static_cast<std::size_t>(mib != nullptr ? std::stoul(mib) : 256) << 20;
}

// Built on the first call and kept for the whole run, so both benchmarks read the same bytes. The
// fixed seed repeats them from run to run.
const core_format::MemoryAt& volume() {
  static const core_format::MemoryAt data = [] {
    std::vector<std::uint8_t> bytes(volume_bytes());
    std::mt19937_64 rng(1);
    // Whole 8-byte words fill the buffer to its end, since a size in whole MiB is a multiple of 8.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto word = rng();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    return core_format::MemoryAt(std::move(bytes));
  }();
  return data;
}

// Counts the record's bytes and drops them, so that storing the output adds nothing to the figure.
class Discard final : public core_format::recovery::ByteWriter {
 public:
  core_format::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return {};
  }
  core_format::IoResult<void> flush() override { return {}; }
  std::uint64_t written = 0;
};

void build_record(benchmark::State& state, bool scratch) {
  const auto registry = registry::Registry::fixed();
  const auto suite = core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  auto config = core_recovery::rec_config(registry, suite);
  if (!config) {
    state.SkipWithError(config.error().display().c_str());
    return;
  }
  // Through the file: a budget of 16 MiB; in memory: room for the whole area.
  config->mem_budget = scratch ? std::uint64_t{16} << 20 : std::uint64_t{1} << 40;
  const auto dir = std::filesystem::temp_directory_path();
  // Created once before the loop, so the set-up is not timed. The configuration is moved from here
  // and must not be read afterwards.
  auto writer = RsRecovery::create(std::make_shared<const core_recovery::RecConfig>(std::move(*config)), 5, false, dir,
                                   "bench", RecProgress(core_ops::CancelToken()), static_cast<int>(::getpid()));
  if (!writer) {
    state.SkipWithError(writer.error().display().c_str());
    return;
  }
  // The first call generates the data, which has to happen before timing starts.
  const auto& data = volume();
  for (auto _ : state) {
    Discard out;
    if (!(*writer)->write(data, nullptr, out)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.written);
  }
  // The rate is in bytes of the protected volume, not of the record written.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.len()));
}

void BM_RecordInMemory(benchmark::State& state) { build_record(state, false); }
void BM_RecordThroughScratchFile(benchmark::State& state) { build_record(state, true); }

// Wall-clock time also covers waiting and work done on other threads.
BENCHMARK(BM_RecordInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordThroughScratchFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
