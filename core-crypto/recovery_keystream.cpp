/*
 * Adapts a suite's xor_stream to the keystream interface of the recovery code. SuiteKeystream
 * forwards with its bound key and nonce, while keystream_probes wraps each known suite in a
 * callable with a fixed key; both pass their outcome through carried.
 */
#include "core-crypto/recovery_keystream.hpp"

namespace core_crypto::suite {

namespace {

core_recovery::CryptoResult carried(const Result<void>& outcome) {
  if (outcome) return {};
  return sys::fail(outcome.error());
}

}  // namespace

core_recovery::CryptoResult SuiteKeystream::xor_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) const {
  return carried(suite_->xor_stream(*key_, nonce_, first_block, bytes));
}

std::vector<sys::Result<core_recovery::SuiteProbe, CryptoError>> keystream_probes(const Suite& suite) {
  // Not secret: the probe only shows that the stream behaves, never protects anything.
  std::vector<std::uint8_t> probe_key(aead::kKeyLength);
  // Fixed bytes 1, 2, 3 and so on, so a probe gives the same stream on each run.
  for (std::size_t i = 0; i < probe_key.size(); ++i) probe_key[i] = static_cast<std::uint8_t>(i + 1);
  aead::Nonce probe_nonce{};
  for (std::size_t i = 0; i < probe_nonce.size(); ++i) probe_nonce[i] = static_cast<std::uint8_t>(0xA0 + i);

  std::vector<sys::Result<core_recovery::SuiteProbe, CryptoError>> probes;
  for (const auto id : suite.known_ids()) {
    auto bound = suite.for_id(id);
    auto key = Guarded::copy_of(probe_key);
    if (!bound || !key) {
      // A suite that cannot be set up still takes its place in the list as an error, so the order
      // matches known_ids and the failure reaches the caller.
      probes.push_back(sys::fail(!bound ? bound.error() : key.error()));
      continue;
    }
    // std::function needs a copyable callable: the suite and key are shared by its copies.
    auto shared_suite = std::make_shared<const Suite>(std::move(*bound));
    auto shared_key = std::make_shared<const Guarded>(std::move(*key));
    const std::string name = shared_suite->active().name;
    probes.push_back(core_recovery::SuiteProbe{
        name, [shared_suite, shared_key, probe_nonce](std::uint64_t first_block, std::span<std::uint8_t> bytes) {
          return carried(shared_suite->xor_stream(*shared_key, probe_nonce, first_block, bytes));
        }});
  }
  return probes;
}

}  // namespace core_crypto::suite
