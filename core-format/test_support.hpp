#pragma once

// Tests only: the shipped format table and the shipped settings values as container constants,
// and small helpers for byte-level damage.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/tlv.hpp"
#include "registry/registry.hpp"
#include "embedded/format.hpp"

namespace core_format::testing_support {

using ByteVec = std::vector<std::uint8_t>;

// The settings as the shipped defaults table gives them: [limits], [padding] and
// [volumes].name_width.
inline spec::SpecSettings shipped_settings() {
  static const spec::SpecSettings settings = spec::SpecSettings::from_defaults(registry::Registry::fixed().defaults());
  return settings;
}

inline registry::format::SharedFormatConsts consts_of(std::string_view text) {
  auto parsed = registry::format::FormatConsts::parse(text);
  EXPECT_TRUE(parsed) << parsed.error().display();
  return parsed ? *parsed : nullptr;
}

inline const Spec& shipped_spec() {
  static const Spec spec = [] {
    auto consts = consts_of(registry::embedded::format());
    auto built = Spec::create(*consts, shipped_settings());
    EXPECT_TRUE(built) << built.error().display();
    return *built;
  }();
  return spec;
}

// A TLV group written record by record as given, without the writer's order checks.
inline ByteVec raw_group(const std::vector<std::pair<std::uint64_t, ByteVec>>& records) {
  ByteVec out;
  for (const auto& [tag, value] : records) {
    tlv::put_varint(tag, out);
    tlv::put_varint(value.size(), out);
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

inline ByteVec flipped(ByteVec bytes, std::size_t at, std::uint8_t mask) {
  bytes.at(at) ^= mask;
  return bytes;
}

// Calls `check(damaged, at)` for each copy of `bytes` with one bit of its first `count` bytes
// flipped, under a trace naming the byte and the bit; stops at the first fatal failure.
template <class Check>
void for_each_flipped_bit(const ByteVec& bytes, std::size_t count, Check check) {
  for (std::size_t at = 0; at < count; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      check(flipped(bytes, at, static_cast<std::uint8_t>(1U << bit)), at);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Which bytes of an encoded TLV group lie inside a record's value (not in a tag or a length).
inline std::vector<bool> value_bytes(const ByteVec& group) {
  std::vector<bool> in_value(group.size(), false);
  auto parsed = tlv::parse_group(group, {});
  EXPECT_TRUE(parsed) << parsed.error().display();
  if (!parsed) return in_value;
  for (const auto& record : parsed->records()) {
    const auto first = static_cast<std::size_t>(record.value.data() - group.data());
    for (std::size_t i = 0; i < record.value.size(); ++i) in_value[first + i] = true;
  }
  return in_value;
}

// Every copy of an encoded group with one bit flipped must fail to decode in `region`; a flip
// inside a record's value must be caught by the group's check record.
template <class Decode>
void expect_every_flipped_bit_fails(const ByteVec& group, Region region, Decode decode) {
  const std::vector<bool> in_value = value_bytes(group);
  for_each_flipped_bit(group, group.size(), [&](const ByteVec& damaged, std::size_t at) {
    auto decoded = decode(damaged);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().region(), region);
    if (in_value[at]) { EXPECT_EQ(decoded.error().kind(), FormatError::Kind::Check); }
  });
}

// `plain` as the one zstd frame an index is stored in, with the smallest window, which every
// chunk size admits.
inline ByteVec zstd_frame(const ByteVec& plain) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, 10);  // zstd's smallest
  ByteVec frame(ZSTD_compressBound(plain.size()));
  const std::size_t len = ZSTD_compress2(ctx, frame.data(), frame.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(ctx);
  EXPECT_EQ(ZSTD_isError(len), 0u);
  frame.resize(ZSTD_isError(len) != 0 ? 0 : len);
  return frame;
}

}  // namespace core_format::testing_support
