#include "registry/registry.hpp"

#include <benchmark/benchmark.h>

namespace {

// The first of the two loads at start: no settings file, the machine measured for real.
void BM_RegistryLoadEmbedded(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = registry::Registry::load(std::nullopt);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_RegistryLoadEmbedded)->Unit(benchmark::kMillisecond);

// The machine-independent registry that the tests of every component build.
void BM_RegistryLoadFixed(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = registry::Registry::fixed();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_RegistryLoadFixed)->Unit(benchmark::kMillisecond);

}  // namespace
