/*
 * Gives recovery tests a complete set of sources that needs no registry. shipped_sources fills the
 * values by hand and plugs in two callbacks: FakeHash for hashing and xchacha20_xor as the only
 * suite probe. shipped_config turns those sources into a RecConfig. XChaChaKeystream wraps the
 * same function, so a test that takes a Keystream sees the same bytes as the probe.
 */
#pragma once

// Fixtures shared by the recovery tests: the shipped format table and settings as sources,
// a stand-in hash, and XChaCha20 keystreams straight from libsodium.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core-recovery/config.hpp"

namespace core_recovery::testing_support {

// Deterministic and sensitive to every input byte; records what it was asked to hash.
struct FakeHash {
  // Held by shared pointer so that copies of one FakeHash write to one log: a test can keep a copy
  // and read what the copy inside the sources was given. It also lets the const call operator
  // append.
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> inputs = std::make_shared<std::vector<std::vector<std::uint8_t>>>();

  void operator()(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const {
    inputs->emplace_back(data.begin(), data.end());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The output index enters the start value, so each output byte comes from its own pass over
      // the whole input.
      std::uint64_t h = 0xcbf29ce484222325ull ^ i;
      for (std::uint8_t byte : data) h = (h ^ byte) * 0x100000001b3ull;
      // Multiplication carries changes only towards higher bits, so the shift folds upper bits
      // back into the byte that is kept.
      out[i] = static_cast<std::uint8_t>(h ^ (h >> 29));
    }
  }
};

inline const std::array<std::uint8_t, 32> kTestKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
inline const std::array<std::uint8_t, 24> kTestNonce = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
                                                        0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};

// Works in place, so a second call with the same first block restores the input. Blocks are 64
// bytes long: data at stream offset 128 starts at block 2.
inline CryptoResult xchacha20_xor(std::uint64_t first_block, std::span<std::uint8_t> bytes) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure and repeated calls pass.
  if (sodium_init() < 0) return sys::fail(core_crypto::CryptoError{core_crypto::error::SodiumInit{}});
  crypto_stream_xchacha20_xor_ic(bytes.data(), bytes.data(), bytes.size(), kTestNonce.data(), first_block,
                                 kTestKey.data());
  return {};
}

class XChaChaKeystream final : public Keystream {
 public:
  CryptoResult xor_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) const override {
    return xchacha20_xor(first_block, bytes);
  }
};

// The shipped format table, default settings, an 8-core machine with 16 GiB free.
inline RecSources shipped_sources() {
  using K = TagType::Kind;
  RecSources s;
  s.tags = {{0x01, "block_size", {K::U32, 0}},    {0x03, "data_blocks", {K::U64, 0}},
            {0x05, "stripe_data", {K::U32, 0}},   {0x07, "stripe_parity", {K::U32, 0}},
            {0x09, "rs_variant", {K::U16, 0}},    {0x0B, "covered_len", {K::U64, 0}},
            {0x7F, "rec_check", {K::Fixed, 16}}};
  s.rs_variants = {{"leopard_gf16", 1}};
  s.block_align = 64;
  s.stripe_data_max = 32768;
  s.stripe_total_max = 65536;
  s.block_hash_len = 16;
  s.varint_max_len = 10;
  s.nonce_len = 24;
  s.tag_len = 16;
  s.stream_block_len = 64;
  s.stripe_data = 32768;
  s.presets_pct = {0, 1, 3, 5, 10, 20};
  s.default_pct = 3;
  s.rec_block_min = 4 * 1024;
  s.rec_block_max = 16 * 1024 * 1024;
  s.rec_block_write = 64 * 1024;
  s.header_max = 1024 * 1024;
  s.threads_max = 0;
  s.mem_budget_pct = 50;
  s.cores = 8;
  // The ull suffix matters: 32 << 30 does not fit a 32-bit int.
  s.ram_total = 32ull << 30;
  s.ram_free = 16ull << 30;
  s.suite_probes.emplace_back(SuiteProbe{"xchacha20poly1305_blake3_argon2id", xchacha20_xor});
  s.hash_prefix = FakeHash{};
  return s;
}

inline RecConfig shipped_config() { return RecConfig::create(shipped_sources()).value(); }

}  // namespace core_recovery::testing_support
