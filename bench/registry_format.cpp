#include "embedded/format.hpp"
#include "registry/format/consts.hpp"

#include <benchmark/benchmark.h>

namespace {

// Every registry load reads and checks the whole format table, twice at each start.
void ParseFormatTable(benchmark::State& state) {
  for (auto _ : state) {
    auto consts = registry::format::FormatConsts::parse(registry::embedded::format());
    benchmark::DoNotOptimize(consts);
  }
}
BENCHMARK(ParseFormatTable)->Unit(benchmark::kMicrosecond);

}  // namespace
