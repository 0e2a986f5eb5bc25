#pragma once

// Planning a join or a split of an archive in the own format. Both copy the archive stream
// unchanged into a new set of files — one file for a join, numbered volumes of a chosen size
// for a split — so planning only needs the source set, the volume size, the parity count and
// the target; it reads the disk and never writes to it.

#include "core-ops/env.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/spec.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace core_ops::resplit {

struct ResplitPlan {
  bool split = false;        // a split with a known volume size; false for a join
  std::uint64_t volume = 0;  // the volume size of a split
  std::filesystem::path source;                // the request's first source, as given
  std::vector<std::filesystem::path> volumes;  // the source set, in volume order
  std::filesystem::path target;                // absolute; a split's stem and folder
  std::vector<std::filesystem::path> replaced;  // existing files the new set takes the place of
  std::uint64_t stream_len = 0;
  std::uint32_t parity = 0;         // parity volumes to build for the new set
  std::uint32_t source_parity = 0;  // parity volumes of the source's own set

  friend bool operator==(const ResplitPlan&, const ResplitPlan&) = default;
};

// The planner of join and split; none once a finding makes the rest meaningless.
[[nodiscard]] std::optional<ResplitPlan> plan(const OpSpec& spec, const Env& env, plan::PlanCtx& ctx);

// The path alone when its metadata can be read (links followed), else nothing.
[[nodiscard]] std::vector<std::filesystem::path> existing_target(const std::optional<std::filesystem::path>& path);

}  // namespace core_ops::resplit
