/*
 * Raises a length to a configured size by scanning the ascending buckets for the first that fits,
 * then by counting whole steps of the last one.
 */
#include "registry/defaults/writing.hpp"

#include "sys/checked.hpp"

#include <limits>

namespace registry::defaults {

std::uint64_t Padding::padded_len(std::uint64_t length) const {
  for (const auto& bucket : buckets)
    if (bucket.bytes >= length) return bucket.bytes;
  // Keeps the division below from meeting an empty list or a zero step; the length then stays as
  // it is.
  if (buckets.empty() || buckets.back().bytes == 0) return length;
  const std::uint64_t step = buckets.back().bytes;
  // Rounds up through the remainder, since adding step - 1 first could wrap near the 64-bit limit.
  const std::uint64_t steps = length / step + (length % step != 0 ? 1 : 0);
  return sys::checked::saturating_mul(steps, step);
}

}  // namespace registry::defaults
