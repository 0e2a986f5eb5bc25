#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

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

// The same load on the table the tests use: the embedded one, completed while it still lacks
// sections.
void BM_RegistryLoadTestTables(benchmark::State& state) {
  const std::string defaults = registry::testing::defaults_text();
  const registry::LoadInput input{registry::embedded::format(), defaults, registry::embedded::messages_uk(),
                                  std::nullopt, false, nullptr};
  for (auto _ : state) {
    auto loaded = registry::Registry::load_texts(input);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_RegistryLoadTestTables)->Unit(benchmark::kMillisecond);

}  // namespace
