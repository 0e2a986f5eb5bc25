// Recovery headers come from disk: decoding any bytes must end in a geometry or an error.
// A decoded geometry must encode back to bytes that decode to the same geometry.

#include <cstdint>
#include <cstdlib>

#include "core-recovery/header.hpp"
#include "core-recovery/test_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const core_recovery::RecConfig config = [] {
    auto sources = core_recovery::testing_support::shipped_sources();
    sources.suite_probes.clear();
    // Keep the check cheap and stateless so the fuzzer can reach the fields behind it.
    sources.hash_prefix = [](std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
      std::uint8_t sum = 0;
      for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
      for (auto& o : out) o = sum;
    };
    return *core_recovery::RecConfig::create(sources);
  }();
  const auto decoded = core_recovery::RecHeader::decode(config, {data, size});
  if (decoded) {
    const auto encoded = core_recovery::RecHeader::encode(config, *decoded);
    if (!encoded) std::abort();
    const auto again = core_recovery::RecHeader::decode(config, *encoded);
    if (!again || !(*again == *decoded)) std::abort();
  }
  return 0;
}
