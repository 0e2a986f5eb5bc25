#pragma once

// What RecConfig reads, taken from a loaded registry: the format table's [recovery], [crypto]
// and [format] values, the recovery, limits and threads settings, the live measurements, and
// the cipher suite the operation built from the same registry.

#include "core-crypto/error.hpp"
#include "core-crypto/suite.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace core_recovery {

using SuiteResult = sys::Result<core_crypto::suite::Suite, core_crypto::CryptoError>;

// `suite` is the outcome of building the operation's cipher suite; a failure is carried into
// the sources and reported by RecConfig::create. The sources borrow nothing.
RecSources rec_sources(const registry::Registry& registry, const SuiteResult& suite);

// RecConfig::create over rec_sources.
sys::Result<RecConfig, RecError> rec_config(const registry::Registry& registry, const SuiteResult& suite);

}  // namespace core_recovery
