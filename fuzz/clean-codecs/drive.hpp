#pragma once

// Shared by the decoder fuzz targets: runs a decoder step over the input in pieces whose sizes
// come from a seed, with output space in pieces too, until it ends, fails or stops moving.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "clean-codecs/step.hpp"

namespace clean_codecs::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<std::uint8_t> output;
  bool ended = false;
  bool failed = false;
};

// A bound on the output so that a stream of long matches cannot take the fuzzer's memory.
inline constexpr std::size_t kOutMax = std::size_t{256} << 10;

// `seed` 0 hands everything over at once; otherwise piece sizes cycle through small values.
template <class StepFn>
Outcome drive(StepFn&& step, std::span<const std::uint8_t> input, std::uint8_t seed) {
  Outcome o;
  std::vector<std::uint8_t> space(seed == 0 ? std::size_t{1} << 16 : 1 + (seed >> 4) * 17);
  std::size_t in_pos = 0;
  int idle = 0;
  for (unsigned call = 0; o.output.size() <= kOutMax; ++call) {
    const std::size_t piece = seed == 0 ? input.size() : 1 + ((seed & 0xF) * (call + 1)) % 53;
    const std::size_t given = std::min(piece, input.size() - in_pos);
    const bool last = in_pos + given == input.size();
    auto r = step(input.subspan(in_pos, given), std::span<std::uint8_t>(space), last);
    if (!r) {
      o.failed = true;
      return o;
    }
    require(r->consumed <= given && r->produced <= space.size());
    in_pos += r->consumed;
    o.output.insert(o.output.end(), space.begin(), space.begin() + static_cast<std::ptrdiff_t>(r->produced));
    if (r->ended) {
      o.ended = true;
      return o;
    }
    idle = r->consumed == 0 && r->produced == 0 && last ? idle + 1 : 0;
    if (idle >= 2) return o;
  }
  return o;
}

// The same stream decoded whole and in pieces must agree wherever both end successfully.
inline void require_same_when_both_end(const Outcome& whole, const Outcome& pieces) {
  if (whole.ended && pieces.ended) require(whole.output == pieces.output);
}

}  // namespace clean_codecs::fuzz
