/*
 * Finds how far a signature list reaches in one pass, independent of entry order.
 */
#include "registry/defaults/extract.hpp"

#include "sys/checked.hpp"

#include <algorithm>

namespace registry::defaults {

std::uint64_t sniff_len_of(const std::vector<units::Magic>& signatures) {
  std::uint64_t longest = 0;
  // Offset 257 with size 5 raises a running 4 to 262; a later, shorter reach leaves it unchanged.
  for (const auto& signature : signatures)
    longest = std::max(longest, sys::checked::saturating_add<std::uint64_t>(signature.offset,
                                                                            signature.hex.size()));
  return longest;
}

}  // namespace registry::defaults
