#include "core-recovery/protect.hpp"

#include <algorithm>
#include <vector>

namespace core_recovery::protect {

sys::Result<void, RecError> apply(const ProtectState& state, const RecConfig& c, std::uint64_t position,
                                  std::span<std::uint8_t> bytes) {
  if (!state.stream || bytes.empty()) return {};
  const std::uint64_t b = c.stream_block_len;
  std::uint64_t block = position / b;
  const std::uint64_t r = position % b;

  // A start inside a block costs that one block once more; everything after starts on a
  // block boundary and is XORed in place.
  if (r != 0) {
    std::vector<std::uint8_t> keystream(b, 0);
    if (auto x = state.stream->xor_stream(block, keystream); !x) return sys::fail(RecError::crypto_failure(x.error()));
    const std::size_t n = std::min<std::size_t>(b - r, bytes.size());
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ keystream[r + i]);
    bytes = bytes.subspan(n);
    ++block;
  }
  if (!bytes.empty()) {
    if (auto x = state.stream->xor_stream(block, bytes); !x) return sys::fail(RecError::crypto_failure(x.error()));
  }
  return {};
}

}  // namespace core_recovery::protect
