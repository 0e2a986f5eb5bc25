#pragma once

// What the recovery code needs of the cryptography module, kept to three narrow calls so the
// recovery code neither holds keys nor picks algorithms: a hash prefix for header checks, the
// keystream of a keyed area, and a probe of each cipher suite's keystream for the start-up
// self-test. The cryptography module supplies the real ones; tests supply fakes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core-recovery/error.hpp"
#include "sys/result.hpp"

namespace core_recovery {

using CryptoResult = sys::Result<void, core_crypto::CryptoError>;

// Writes the first out.size() (at most 32) bytes of the plain BLAKE3 hash of `data` into `out`.
using HashPrefix = std::function<void(std::span<const std::uint8_t> data, std::span<std::uint8_t> out)>;

// The keystream of one keyed area (its suite, stream key and nonce are bound inside, so the
// key never passes through recovery code). XORs the stream, starting at keystream block
// `first_block`, over `bytes` in place. Called concurrently from worker threads.
class Keystream {
 public:
  virtual ~Keystream() = default;
  virtual CryptoResult xor_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) const = 0;
};

// One cipher suite's keystream under a fixed, non-secret test key and nonce.
struct SuiteProbe {
  std::string name;
  std::function<CryptoResult(std::uint64_t first_block, std::span<std::uint8_t> bytes)> xor_stream;
};

}  // namespace core_recovery
