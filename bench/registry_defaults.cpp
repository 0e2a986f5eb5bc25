// What every start of the programs pays for the settings: parsing the embedded defaults table
// and reading it into the typed record, each alone and the two together (the programs do it
// twice per start, once more with the user's file laid over the defaults).

#include "embedded/defaults.hpp"
#include "registry/defaults.hpp"

#include <benchmark/benchmark.h>

#include <toml++/toml.h>

namespace {

void ParseDefaultsTable(benchmark::State& state) {
  for (auto _ : state) {
    toml::table table = toml::parse(registry::embedded::defaults());
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(ParseDefaultsTable)->Unit(benchmark::kMicrosecond);

void ReadTypedDefaults(benchmark::State& state) {
  const toml::table table = toml::parse(registry::embedded::defaults());
  for (auto _ : state) {
    auto defaults = registry::defaults::Defaults::deserialize(table);
    if (!defaults) state.SkipWithError(defaults.error().display().c_str());
    benchmark::DoNotOptimize(defaults);
  }
}
BENCHMARK(ReadTypedDefaults)->Unit(benchmark::kMicrosecond);

void ParseAndReadDefaults(benchmark::State& state) {
  for (auto _ : state) {
    const toml::table table = toml::parse(registry::embedded::defaults());
    auto defaults = registry::defaults::Defaults::deserialize(table);
    if (!defaults) state.SkipWithError(defaults.error().display().c_str());
    benchmark::DoNotOptimize(defaults);
  }
}
BENCHMARK(ParseAndReadDefaults)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
