#pragma once

// Tests only: the shipped format table and the shipped settings values as container constants,
// and small helpers for byte-level damage.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core-format/constants.hpp"
#include "embedded/format.hpp"

namespace core_format::testing_support {

using ByteVec = std::vector<std::uint8_t>;

// The settings as shipped: [limits], [padding] and [volumes].name_width.
inline spec::SpecSettings shipped_settings() {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  spec::SpecSettings s;
  s.padding_buckets = {64 * kKiB, 256 * kKiB, kMiB, 4 * kMiB, 16 * kMiB, 64 * kMiB, 256 * kMiB, kGiB};
  auto& l = s.limits;
  l.header_max = kMiB;
  l.index_plain_max = kGiB;
  l.entries_max = 10'000'000;
  l.name_max_bytes = 1024;
  l.depth_max = 512;
  l.xattr_max = kMiB;
  l.slots_max = 64;
  l.kdf_mem_max_kib = 4'194'304;
  l.kdf_t_max = 32;
  l.volumes_max = 65535;
  l.rec_block_size = {4 * kKiB, 16 * kMiB, 64 * kKiB};
  l.extract_ratio_warn = 1000;
  l.chunk_size_log2 = {16, 26, 20};
  s.name_width = 3;
  return s;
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

inline ByteVec flipped(ByteVec bytes, std::size_t at, std::uint8_t mask) {
  bytes.at(at) ^= mask;
  return bytes;
}

}  // namespace core_format::testing_support
