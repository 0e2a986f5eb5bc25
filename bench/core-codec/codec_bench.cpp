// Chunk encoding throughput at each compression mode's zstd level, on one thread, chunk by
// chunk as the archive writer does it. bench/core-codec/codec-vs-zstd runs this beside the zstd
// program on the same corpus.
//   bench-core-codec [--corpus=FILE] [Google Benchmark flags]
// Without --corpus a 64 MiB mix of text-like and random bytes is generated.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "bench/corpus.hpp"
#include "core-codec/codec.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "registry/defaults/creation.hpp"

namespace {

using core_codec::Buffer;

Buffer& corpus() {
  static Buffer bytes;
  return bytes;
}

void encode_chunks(benchmark::State& state, std::string mode_name, registry::defaults::ModeProfile mode) {
  static const auto format = *registry::format::FormatConsts::parse(registry::embedded::format());
  core_codec::CodecSettings settings;
  auto set = core_codec::CodecSet::create(*format, settings, mode.chunk_size_log2);
  if (!set) {
    state.SkipWithError(set.error().display().c_str());
    return;
  }
  const core_codec::CodecChoice choice{std::nullopt, mode.zstd_level, set->zstd_id(), mode.chunk_size_log2};
  auto encoder = core_codec::ChunkEncoder::create(*set, choice);
  const std::size_t chunk = std::size_t{1} << mode.chunk_size_log2;
  const Buffer& input = corpus();
  std::uint64_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      const std::size_t n = std::min(chunk, input.size() - at);
      auto encoded = encoder->encode(core_codec::Bytes(input.data() + at, n));
      stored += encoded->bytes.size();
      benchmark::DoNotOptimize(encoded->bytes.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(stored);
  state.SetLabel(mode_name + " level " + std::to_string(mode.zstd_level));
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_path;
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (std::strncmp(argv[k], "--corpus=", 9) == 0) {
      corpus_path = argv[k] + 9;
    } else {
      rest.push_back(argv[k]);
    }
  }
  if (corpus_path.empty()) {
    corpus() = kx_bench::mixed_stream(64U << 20);
  } else {
    std::ifstream in(corpus_path, std::ios::binary);
    corpus().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every mode of the shipped settings, disabled ones included, at its own level and chunk size.
  const toml::table settings = toml::parse(registry::embedded::defaults());
  const toml::table* modes = settings["modes"].as_table();
  if (modes == nullptr) {
    std::fprintf(stderr, "defaults table: no [modes]\n");
    return 1;
  }
  for (const auto& [key, value] : *modes) {
    registry::defaults::ModeProfile mode;
    mode.zstd_level = static_cast<std::int32_t>(value.as_table()->get("zstd_level")->value_or<std::int64_t>(0));
    mode.chunk_size_log2 = static_cast<std::uint8_t>(value.as_table()->get("chunk_size_log2")->value_or<std::int64_t>(0));
    const std::string name(key.str());
    benchmark::RegisterBenchmark(("EncodeChunks/" + name).c_str(), encode_chunks, name, mode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
