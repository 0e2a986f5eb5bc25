#pragma once

// The plain settings structs the container, codec and cipher code take, filled from the typed
// settings of a loaded registry, so an operation builds its checked contexts from one place.

#include "core-codec/codec.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/constants.hpp"
#include "core-format/index.hpp"
#include "registry/registry.hpp"

namespace core_format::from_registry {

[[nodiscard]] spec::SpecSettings spec_settings(const registry::Registry& registry);
[[nodiscard]] core_codec::CodecSettings codec_settings(const registry::Registry& registry);
[[nodiscard]] core_crypto::suite::SuiteSettings suite_settings(const registry::Registry& registry);
[[nodiscard]] index::IndexLimits index_limits(const Spec& spec);

}  // namespace core_format::from_registry
