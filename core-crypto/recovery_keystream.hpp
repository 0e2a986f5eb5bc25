#pragma once

// The cipher suite's keystream behind the recovery code's narrow keystream interface, so the
// recovery code never holds a key or picks an algorithm.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-recovery/crypto_seam.hpp"

namespace core_crypto::suite {

// The keystream of one keyed recovery area: the suite, the stream key (PK) and the nonce are
// bound here. Borrows the suite and the key; safe to call from several threads at once.
class SuiteKeystream final : public core_recovery::Keystream {
 public:
  SuiteKeystream(const Suite& suite, const Guarded& key, const aead::Nonce& nonce)
      : suite_(&suite), key_(&key), nonce_(nonce) {}
  core_recovery::CryptoResult xor_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) const override;

 private:
  const Suite* suite_;
  const Guarded* key_;
  aead::Nonce nonce_;
};

// One probe per implemented suite, in the suite list's order, each under a fixed, non-secret
// test key and nonce, for the recovery layer's check that every keystream can be split at
// block boundaries.
std::vector<sys::Result<core_recovery::SuiteProbe, CryptoError>> keystream_probes(const Suite& suite);

}  // namespace core_crypto::suite
