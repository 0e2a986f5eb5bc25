#pragma once

// One filter of a raw chain in decoded form, from its numeric id and encoded properties (the
// .xz and 7z encodings): LZMA1, LZMA2, delta or one of the branch converters.

#include <cstdint>
#include <vector>

#include "clean-codecs/bcj/bcj.hpp"
#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/step.hpp"

namespace clean_codecs::chain {

inline constexpr std::uint64_t kFilterDelta = 0x03;
inline constexpr std::uint64_t kFilterLzma2 = 0x21;
inline constexpr std::uint64_t kFilterLzma1 = 0x4000000000000001;

struct FilterSpec {
  enum class Kind : std::uint8_t { Lzma1 = 0, Lzma2 = 1, Delta = 2, Branch = 3 };

  Kind kind = Kind::Lzma2;
  bcj::Kind arch = bcj::Kind::X86;  // branch converters only
  lzma::Properties props;           // LZMA1 only
  std::uint32_t dict_size = 0;      // LZMA1 and LZMA2
  std::uint32_t distance = 0;       // delta: 1 to 256
  std::uint32_t start_offset = 0;   // branch converters: `ip` of the first byte

  // Unknown ids, property sizes other than the id's, and values out of range are Options.
  static Result<FilterSpec> from_props(std::uint64_t id, InBytes props);

  bool operator==(const FilterSpec&) const = default;
};

using FilterList = std::vector<FilterSpec>;

}  // namespace clean_codecs::chain
