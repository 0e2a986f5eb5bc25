// Per-chunk cost of sealing and opening entry data under each suite kind, with the chunk key
// prepared once per entry (as the archive writer and reader do) beside the one-call form that
// derives and expands the AES one-time key for every chunk. One iteration is one chunk.
//
//   bench-seal [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core-crypto/sodium.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"

namespace {

using core_crypto::Guarded;
using core_crypto::SuiteKind;
using core_crypto::suite::AesPath;
using core_crypto::suite::Suite;
using Bytes = std::vector<std::uint8_t>;

Suite suite_of(std::int64_t kind) {
  const auto path = kind == static_cast<std::int64_t>(SuiteKind::AesPortable) ? AesPath::Portable : AesPath::Detect;
  auto base = Suite::create(kx_test::shipped_suite_table(), path);
  return *base->for_id(kind == static_cast<std::int64_t>(SuiteKind::XChaCha) ? 1 : 2);
}

const char* kind_label(std::int64_t kind) {
  switch (static_cast<SuiteKind>(kind)) {
    case SuiteKind::AesSodium: return "aes-libsodium";
    case SuiteKind::AesPortable: return "aes-portable";
    case SuiteKind::XChaCha: return "xchacha20";
  }
  return "?";
}

struct Setup {
  explicit Setup(benchmark::State& state)
      : suite(suite_of(state.range(0))),
        key(*Guarded::copy_of(Bytes(32, 7))),
        archive_id(16, 1),
        entry_nonce(16, 2),
        plain(static_cast<std::size_t>(state.range(1)), 0x5A) {
    state.SetLabel(kind_label(state.range(0)));
    if (suite.active().kind != static_cast<SuiteKind>(state.range(0))) state.SkipWithError("no AES instructions here");
  }
  Suite suite;
  Guarded key;
  Bytes archive_id;
  Bytes entry_nonce;
  Bytes plain;
};

void finish(benchmark::State& state, std::size_t chunk) {
  state.SetBytesProcessed(static_cast<std::int64_t>(chunk) * static_cast<std::int64_t>(state.iterations()));
}

// The writer's way: one prepared key for all chunks of an entry.
void BM_SealChunkPerEntryKey(benchmark::State& state) {
  Setup s(state);
  auto entry = s.suite.entry_key(s.key, s.entry_nonce);
  Bytes data;
  data.reserve(s.plain.size() + 16);
  std::uint64_t index = 0;
  for (auto _ : state) {
    data.assign(s.plain.begin(), s.plain.end());
    auto sealed = s.suite.seal_chunk(*entry, {s.archive_id, 1, index++, 0, 0}, data);
    benchmark::DoNotOptimize(sealed);
  }
  finish(state, s.plain.size());
}

// A key derived and prepared for every chunk: the cost the per-entry key saves.
void BM_SealChunkOneCall(benchmark::State& state) {
  Setup s(state);
  Bytes data;
  data.reserve(s.plain.size() + 16);
  std::uint64_t index = 0;
  for (auto _ : state) {
    data.assign(s.plain.begin(), s.plain.end());
    auto sealed = s.suite.seal_chunk(s.key, s.entry_nonce, {s.archive_id, 1, index++, 0, 0}, data);
    benchmark::DoNotOptimize(sealed);
  }
  finish(state, s.plain.size());
}

void BM_OpenChunkPerEntryKey(benchmark::State& state) {
  Setup s(state);
  auto entry = s.suite.entry_key(s.key, s.entry_nonce);
  Bytes sealed = s.plain;
  (void)s.suite.seal_chunk(*entry, {s.archive_id, 1, 0, 0, 0}, sealed);
  Bytes data;
  data.reserve(sealed.size());
  for (auto _ : state) {
    data.assign(sealed.begin(), sealed.end());
    auto opened = s.suite.open_chunk(*entry, {s.archive_id, 1, 0, 0, 0}, data);
    benchmark::DoNotOptimize(opened);
  }
  finish(state, s.plain.size());
}

void kinds_and_sizes(benchmark::internal::Benchmark* bench) {
  for (const auto kind : {SuiteKind::AesSodium, SuiteKind::AesPortable, SuiteKind::XChaCha}) {
    for (const std::int64_t size : {std::int64_t{4} << 10, std::int64_t{64} << 10, std::int64_t{1} << 20}) {
      bench->Args({static_cast<std::int64_t>(kind), size});
    }
  }
  bench->ArgNames({"kind", "chunk"});
}

BENCHMARK(BM_SealChunkPerEntryKey)->Apply(kinds_and_sizes);
BENCHMARK(BM_SealChunkOneCall)->Apply(kinds_and_sizes);
BENCHMARK(BM_OpenChunkPerEntryKey)->Apply(kinds_and_sizes);

}  // namespace

BENCHMARK_MAIN();
