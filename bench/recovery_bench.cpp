// Reed–Solomon encode and decode speed, scalar and vectorised, for a 700 MiB volume at 3 %
// (K = 11200, M = 336 with 64 KiB blocks) and for a small 1 MiB volume (K = 34, M = 2).
// Throughput counts the data shards' bytes. The large shape runs with 4 KiB shards by
// default (KX_BENCH_SHARD overrides) so the decoder's 16384-shard work buffer stays small;
// the code works element by element, so the rate per byte is what a full block gets.
// bench/recovery_par2.sh runs par2 on the same shape for reference.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core-recovery/rs.hpp"

namespace {

using core_recovery::RecError;
using core_recovery::gf::Simd;
namespace rs = core_recovery::rs;

struct Case {
  std::uint32_t k;
  std::uint32_t m;
  std::size_t shard_len;
};

std::size_t large_shard_len() {
  const char* text = std::getenv("KX_BENCH_SHARD");
  const std::size_t len = text != nullptr ? std::strtoull(text, nullptr, 10) : 4096;
  return len >= 64 ? len / 64 * 64 : 64;
}

Case case_for(int index) {
  return index == 0 ? Case{11200, 336, large_shard_len()} : Case{34, 2, 31488};
}

std::vector<std::uint8_t> random_data(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

rs::ShardSource source(const std::vector<std::uint8_t>& bytes, std::size_t shard_len) {
  return [&bytes, shard_len](std::uint32_t i, std::span<std::uint8_t> out) -> sys::Result<void, RecError> {
    std::memcpy(out.data(), bytes.data() + std::size_t{i} * shard_len, shard_len);
    return {};
  };
}

bool skip_unavailable(benchmark::State& state, Simd simd) {
  if (core_recovery::gf::simd_available(simd)) return false;
  state.SkipWithError("processor lacks AVX2");
  return true;
}

void label(benchmark::State& state, const Case& c, Simd simd) {
  state.SetLabel("K=" + std::to_string(c.k) + " M=" + std::to_string(c.m) + " shard=" + std::to_string(c.shard_len) +
                 (simd == Simd::Avx2 ? " avx2" : " scalar"));
}

void BM_Encode(benchmark::State& state) {
  const Case c = case_for(static_cast<int>(state.range(0)));
  const auto simd = static_cast<Simd>(state.range(1));
  if (skip_unavailable(state, simd)) return;
  const auto data = random_data(std::size_t{c.k} * c.shard_len);
  const std::size_t span = rs::parity_span(c.m);
  std::vector<std::uint8_t> work(span * c.shard_len);
  std::vector<std::uint8_t> scratch(span * c.shard_len);
  const auto src = source(data, c.shard_len);
  for (auto _ : state) {
    if (!rs::encode({c.k, c.m}, c.shard_len, work, scratch, src, simd)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  label(state, c, simd);
}

// Argument `lost`: 0 for the worst case (M data shards lost, every parity shard used), else
// that many lost data shards (one is the usual case of a stripe with a damaged block).
void BM_Decode(benchmark::State& state) {
  const Case c = case_for(static_cast<int>(state.range(0)));
  const auto simd = static_cast<Simd>(state.range(1));
  if (skip_unavailable(state, simd)) return;
  const auto data = random_data(std::size_t{c.k} * c.shard_len);
  const std::size_t span = rs::parity_span(c.m);
  std::vector<std::uint8_t> parity(span * c.shard_len);
  std::vector<std::uint8_t> scratch(span * c.shard_len);
  if (!rs::encode({c.k, c.m}, c.shard_len, parity, scratch, source(data, c.shard_len), simd)) {
    state.SkipWithError("encode failed");
    return;
  }
  const auto lost = state.range(2) == 0 ? c.m : static_cast<std::uint32_t>(state.range(2));
  std::vector<bool> data_present(c.k, true);
  for (std::uint32_t i = 0; i < lost; ++i) data_present[std::size_t{i} * (c.k / lost)] = false;
  const auto decoder = rs::Decoder::make(data_present, std::vector<bool>(c.m, true));
  std::vector<std::uint8_t> work(decoder->work_shards() * c.shard_len);
  const auto data_src = source(data, c.shard_len);
  const auto parity_src = source(parity, c.shard_len);
  for (auto _ : state) {
    if (!decoder->decode(c.shard_len, work, parity_src, data_src, simd)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  label(state, c, simd);
}

// Building the erasure locator, once per stripe.
void BM_DecoderMake(benchmark::State& state) {
  const Case c = case_for(static_cast<int>(state.range(0)));
  std::vector<bool> data_present(c.k, true);
  for (std::uint32_t i = 0; i < c.m; ++i) data_present[std::size_t{i} * (c.k / c.m)] = false;
  for (auto _ : state) benchmark::DoNotOptimize(rs::Decoder::make(data_present, std::vector<bool>(c.m, true)));
}

void shapes_and_kernels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "simd"});
  for (int shape : {0, 1}) {
    for (Simd simd : {Simd::Scalar, Simd::Avx2}) b->Args({shape, static_cast<int>(simd)});
  }
  b->Unit(benchmark::kMillisecond);
}

void shapes_kernels_and_losses(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "simd", "lost"});
  for (int shape : {0, 1}) {
    for (Simd simd : {Simd::Scalar, Simd::Avx2}) {
      for (int lost : {0, 1}) b->Args({shape, static_cast<int>(simd), lost});
    }
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Encode)->Apply(shapes_and_kernels);
BENCHMARK(BM_Decode)->Apply(shapes_kernels_and_losses);
BENCHMARK(BM_DecoderMake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
