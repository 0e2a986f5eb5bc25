#pragma once

// Codec sets over the shipped format table, for the tests of the codec and of the index.

#include <gtest/gtest.h>

#include "core-codec/codec.hpp"
#include "embedded/format.hpp"
#include "registry/registry.hpp"

namespace core_codec::testing_support {

inline const registry::format::FormatConsts& shipped_format() {
  static const registry::format::SharedFormatConsts consts = [] {
    auto parsed = registry::format::FormatConsts::parse(registry::embedded::format());
    if (!parsed) ADD_FAILURE() << parsed.error().display();
    return parsed ? *parsed : nullptr;
  }();
  return *consts;
}

// The codec's settings as the shipped defaults table gives them.
inline CodecSettings shipped_settings() {
  static const CodecSettings settings = CodecSettings::from_defaults(registry::Registry::fixed().defaults());
  return settings;
}

inline std::shared_ptr<const CodecSet> codec_set(std::uint8_t log2 = 20,
                                                 const CodecSettings& settings = shipped_settings()) {
  auto set = CodecSet::create(shipped_format(), settings, log2);
  if (!set) ADD_FAILURE() << set.error().display();
  return set ? std::make_shared<const CodecSet>(std::move(*set)) : nullptr;
}

}  // namespace core_codec::testing_support
