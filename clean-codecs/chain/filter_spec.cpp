/*
 * Turns a filter's numeric id and property bytes into a FilterSpec, with bad sizes or values
 * refused as an options failure. LZMA2 and LZMA1 have helpers of their own, delta is decoded in
 * place, and other ids are looked up as branch converters.
 */
#include "clean-codecs/chain/filter_spec.hpp"

namespace clean_codecs::chain {

namespace {

constexpr std::uint8_t kLzma2LargestDict = 40;

std::uint32_t le32(InBytes b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

Result<FilterSpec> lzma2(InBytes props) {
  if (props.size() != 1 || props[0] > kLzma2LargestDict) return sys::fail(CodecFailure::options());
  FilterSpec spec;
  spec.kind = FilterSpec::Kind::Lzma2;
  const std::uint32_t b = props[0];
  // The low bit picks 2 or 3 and the other bits the shift: 0 gives 2 << 11 (4 KiB), 39 gives 3 <<
  // 30 (3 GiB). For 40 the shift would overflow 32 bits, so the largest value is used.
  spec.dict_size = b == kLzma2LargestDict ? 0xFFFFFFFF : (2 + (b % 2)) << (b / 2 + 11);
  return spec;
}

Result<FilterSpec> lzma1(InBytes props) {
  if (props.size() != 5) return sys::fail(CodecFailure::options());
  const auto p = lzma::Properties::from_byte(props[0]);
  if (!p) return sys::fail(CodecFailure::options());
  FilterSpec spec;
  spec.kind = FilterSpec::Kind::Lzma1;
  spec.props = *p;
  spec.dict_size = le32(props.subspan(1));
  return spec;
}

}  // namespace

Result<FilterSpec> FilterSpec::from_props(std::uint64_t id, InBytes props) {
  if (id == kFilterLzma2) return lzma2(props);
  if (id == kFilterLzma1) return lzma1(props);
  FilterSpec spec;
  if (id == kFilterDelta) {
    if (props.size() != 1) return sys::fail(CodecFailure::options());
    spec.kind = Kind::Delta;
    // The byte holds the distance less one: 0 means 1, 255 means 256.
    spec.distance = std::uint32_t{props[0]} + 1;
    return spec;
  }
  const auto arch = bcj::kind_from_filter(id);
  if (!arch || (!props.empty() && props.size() != 4)) return sys::fail(CodecFailure::options());
  spec.kind = Kind::Branch;
  spec.arch = *arch;
  spec.start_offset = props.empty() ? 0 : le32(props);
  return spec;
}

}  // namespace clean_codecs::chain
