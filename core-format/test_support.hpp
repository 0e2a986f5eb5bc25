#pragma once

// Tests only: the shipped format table and the shipped settings values as container constants,
// and small helpers for byte-level damage.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core-format/constants.hpp"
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

inline ByteVec flipped(ByteVec bytes, std::size_t at, std::uint8_t mask) {
  bytes.at(at) ^= mask;
  return bytes;
}

}  // namespace core_format::testing_support
