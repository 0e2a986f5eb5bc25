/*
 * Times reading a message catalogue and producing texts from one. The two text benchmarks build
 * their catalogue through english() before the timed loop, so only the calls on it are measured,
 * while the parsing benchmark reads the embedded text anew in each iteration.
 */
#include "embedded/messages_en.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/messages.hpp"

#include <benchmark/benchmark.h>

namespace {

registry::Messages english() {
  const auto base =
      registry::Messages::parse(registry::embedded::messages_uk(), "Kestrix", "messages.uk.toml");
  const auto en =
      registry::Messages::parse(registry::embedded::messages_en(), "Kestrix", "messages.en.toml");
  return base.value().over(en.value());
}

// A message with three arguments, as the archive panel shows it for every listing.
void RenderThreeArguments(benchmark::State& state) {
  const registry::Messages messages = english();
  for (auto _ : state) {
    std::string text = messages.render(
        "ui.archive.totals", {{"files", "1204 files"}, {"size", "3.4 GB"}, {"stored", "1.1 GB"}});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(RenderThreeArguments);

void CountPluralVariant(benchmark::State& state) {
  const registry::Messages messages = english();
  // The count starts at 0 and rises by one per iteration, so the result averages over changing
  // numbers, and so over the plural choices they lead to, instead of timing one fixed count.
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::string text = messages.count("ui.files", n++);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(CountPluralVariant);

void ParseBaseCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    auto messages =
        registry::Messages::parse(registry::embedded::messages_uk(), "Kestrix", "messages.uk.toml");
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(ParseBaseCatalogue);

}  // namespace
