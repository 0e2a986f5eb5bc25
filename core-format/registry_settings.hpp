#pragma once

// The settings the container, codec and cipher code take as plain values, filled from the
// typed settings record of a loaded registry.

#include "core-codec/codec.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/constants.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace core_format::settings {

[[nodiscard]] spec::SpecSettings spec_settings(const registry::defaults::Defaults& defaults);
[[nodiscard]] core_codec::CodecSettings codec_settings(const registry::defaults::Defaults& defaults);
[[nodiscard]] core_crypto::suite::SuiteSettings suite_settings(const registry::defaults::Defaults& defaults);

// The container constants of this registry.
sys::Result<Spec, SpecError> spec_of(const registry::Registry& registry);

}  // namespace core_format::settings
