// Throughput in MB/s (10^6 bytes per second) of the primitives that touch every archive byte:
// BLAKE3 (plain hash), SHA-256, AES-256-GCM on both paths (the primitive alone, and with a
// fresh key and context per chunk as archives are sealed) and XChaCha20-Poly1305 (libsodium).
//
//   bench-crypto [--file=PATH] [benchmark flags]
//
// With --file the BLAKE3 hash of that file's contents is measured too and its digest shown as
// the label, so the figure can be set beside `b3sum` on the same bytes (bench/crypto-vs-b3sum).

#include <benchmark/benchmark.h>

#include <sodium/crypto_aead_xchacha20poly1305.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/sodium.hpp"

namespace {

namespace sodium = core_crypto::sodium;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

std::vector<std::uint8_t> data_of(std::int64_t length) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  (void)sodium::random_fill(data);
  return data;
}

// Times the benchmark loop itself so the rate can be shown as plain MB/s (the library's own
// rate counters print in binary or SI multiples with a "/s" suffix).
class Throughput {
 public:
  explicit Throughput(benchmark::State& state) : state_(state), start_(Clock::now()) {}
  Throughput(const Throughput&) = delete;
  Throughput& operator=(const Throughput&) = delete;
  void bytes_per_iteration(std::size_t bytes) { bytes_ = bytes; }
  ~Throughput() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double total = static_cast<double>(bytes_) * static_cast<double>(state_.iterations());
    state_.SetBytesProcessed(static_cast<std::int64_t>(total));
    if (seconds > 0) state_.counters["MB/s"] = benchmark::Counter(total / 1e6 / seconds);
  }

 private:
  using Clock = std::chrono::steady_clock;
  benchmark::State& state_;
  Clock::time_point start_;
  std::size_t bytes_ = 0;
};

void Blake3(benchmark::State& state) {
  const auto data = data_of(state.range(0));
  Throughput rate(state);
  rate.bytes_per_iteration(data.size());
  for (auto _ : state) benchmark::DoNotOptimize(core_crypto::hash::hash(data));
}
BENCHMARK(Blake3)->Arg(4 * kKiB)->Arg(64 * kKiB)->Arg(kMiB)->Arg(16 * kMiB);

void Sha256(benchmark::State& state) {
  const auto data = data_of(state.range(0));
  Throughput rate(state);
  rate.bytes_per_iteration(data.size());
  for (auto _ : state) {
    auto sha = sodium::Sha256::create().value();
    benchmark::DoNotOptimize(sha.update(data).finalize());
  }
}
BENCHMARK(Sha256)->Arg(kMiB);

bool aes_path_runs(benchmark::State& state, bool portable) {
  if (portable || sodium::aes_gcm_hardware_available()) return true;
  state.SkipWithError("no AES instructions on this processor");
  return false;
}

// The primitive alone: one context sealing buffer after buffer.
void AesGcm(benchmark::State& state, bool portable) {
  if (!aes_path_runs(state, portable)) return;
  auto buffer = data_of(state.range(0));
  const auto key = data_of(32);
  const std::vector<std::uint8_t> nonce(12, 7), ad(32, 1);
  auto ctx = sodium::GcmContext::create(portable, core_crypto::Guarded::copy_of(key).value()).value();
  Throughput rate(state);
  rate.bytes_per_iteration(buffer.size());
  for (auto _ : state) benchmark::DoNotOptimize(ctx.seal_detached(nonce, ad, buffer));
}
BENCHMARK_CAPTURE(AesGcm, hardware, false)->Arg(64 * kKiB)->Arg(kMiB);
BENCHMARK_CAPTURE(AesGcm, portable, true)->Arg(64 * kKiB)->Arg(kMiB);

// As the archive seals chunks: a fresh key and context (guarded memory) for every chunk.
void AesGcmPerChunk(benchmark::State& state, bool portable) {
  if (!aes_path_runs(state, portable)) return;
  auto buffer = data_of(state.range(0));
  const auto key = data_of(32);
  const std::vector<std::uint8_t> nonce(12, 7), ad(32, 1);
  Throughput rate(state);
  rate.bytes_per_iteration(buffer.size());
  for (auto _ : state) {
    auto ctx = sodium::GcmContext::create(portable, core_crypto::Guarded::copy_of(key).value()).value();
    benchmark::DoNotOptimize(ctx.seal_detached(nonce, ad, buffer));
  }
}
BENCHMARK_CAPTURE(AesGcmPerChunk, hardware, false)->Arg(64 * kKiB)->Arg(kMiB);
BENCHMARK_CAPTURE(AesGcmPerChunk, portable, true)->Arg(64 * kKiB)->Arg(kMiB);

void XChaCha20Poly1305(benchmark::State& state) {
  auto buffer = data_of(state.range(0));
  const auto key = data_of(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  const std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 7), ad(32, 1);
  std::uint8_t tag[crypto_aead_xchacha20poly1305_ietf_ABYTES];
  Throughput rate(state);
  rate.bytes_per_iteration(buffer.size());
  for (auto _ : state) {
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(buffer.data(), tag, nullptr, buffer.data(),
                                                        buffer.size(), ad.data(), ad.size(), nullptr,
                                                        nonce.data(), key.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(XChaCha20Poly1305)->Arg(64 * kKiB)->Arg(kMiB);

std::string hex(const core_crypto::hash::Digest& digest) {
  std::string out;
  char pair[3];
  for (const auto byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

void register_file_benchmark(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  auto data = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                          std::istreambuf_iterator<char>());
  benchmark::RegisterBenchmark("Blake3File", [data](benchmark::State& state) {
    core_crypto::hash::Digest digest{};
    {
      Throughput rate(state);
      rate.bytes_per_iteration(data->size());
      for (auto _ : state) {
        digest = core_crypto::hash::hash(*data);
        benchmark::DoNotOptimize(digest);
      }
    }
    state.SetLabel(hex(digest));
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  constexpr std::string_view kFileFlag = "--file=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFileFlag)) {
      register_file_benchmark(std::string(arg.substr(kFileFlag.size())));
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
