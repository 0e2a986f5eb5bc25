#pragma once

// How large the compressed data of some sources will be in each compression mode: samples from
// the heads of the files are compressed with each mode's settings and the rest extrapolated.

#include "registry/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::estimate {

struct Estimate {
  std::string mode;         // the mode's identifier
  std::uint64_t bytes = 0;  // compressed data only: no container overhead, recovery or parity
  friend bool operator==(const Estimate&, const Estimate&) = default;
};

// Asked before each place the walk visits; once it answers true the walk ends.
using Stop = std::function<bool()>;

// One estimate per enabled mode, in the settings' mode order. Never fails: unreadable places
// count uncompressed or not at all. Runs on the caller's thread, and keeps no list of what it
// walks: a source as large as a whole file system costs no more memory than a small one.
// With `total` (the bytes below the sources, as a scan just counted them) the walk ends once the
// sample budget is spent, and the bytes not walked count with the samples' ratio; without it
// the walk goes to the end. Stopped, it gives no estimate at all.
[[nodiscard]] std::vector<Estimate> estimate(const std::vector<std::filesystem::path>& sources,
                                             const registry::Registry& registry, const Stop& stop = {},
                                             std::optional<std::uint64_t> total = std::nullopt);

// A byte count to the nearest integer, halves away from zero, saturating at both ends.
[[nodiscard]] std::uint64_t round_bytes(double value);

}  // namespace core_ops::estimate
