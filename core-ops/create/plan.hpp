#pragma once

// Planning a new archive: the request checked against the settings, the format tables and the
// disk; where the archive goes and what it replaces; the scanned sources; and whether the disk,
// the file system and the memory are up to it. Every finding goes to the planning collector,
// and planning reads the disk but never writes to it.

#include "core-ops/create/scan.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/spec.hpp"
#include "registry/defaults/creation.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core_ops::create {

// A foreign format as planned: the level the mode gives it, its settings and the method chosen.
struct ForeignPlan {
  std::optional<std::int32_t> level;
  std::string format;
  registry::defaults::WriteFormat writer;
  std::optional<std::string> method;

  friend bool operator==(const ForeignPlan&, const ForeignPlan&) = default;
};

struct CreatePlan {
  std::optional<std::uint64_t> volume;  // none: one file
  std::optional<ForeignPlan> foreign;   // none: the own format
  std::filesystem::path target;         // absolute
  std::vector<Item> items;
  std::uint64_t total = 0;
  std::vector<Notice> suggestions;      // empty for a foreign format
  bool replaces = false;                // an existing archive goes once the user confirms
};

// The planner of the create operation; none only after a blocking issue.
[[nodiscard]] std::optional<CreatePlan> plan(const OpSpec& spec, const Env& env, plan::PlanCtx& ctx);

// At most one issue about the number of parity volumes.
void check_parity(std::uint32_t count, bool split, bool hidden, const Env& env, plan::PlanCtx& ctx);

// The folder of the first source joined with a name taken from the sources and "." + `ext`.
[[nodiscard]] std::optional<std::filesystem::path> default_target(const std::vector<std::filesystem::path>& sources,
                                                                  std::string_view ext);

// The first free alternative of `target` ("backup (1).kstx", …) up to [names].rename_max.
[[nodiscard]] std::optional<std::filesystem::path> free_name(const std::filesystem::path& target, bool split,
                                                             const Env& env);
// The n-th alternative when neither it, its first numbered volume nor its parity files exist.
[[nodiscard]] std::optional<std::filesystem::path> candidate_is_free(const std::filesystem::path& target,
                                                                     std::uint32_t n, bool split, const Env& env);
// Whether parity files of the archive `path` lie beside it.
[[nodiscard]] bool parity_files_exist(const std::filesystem::path& path, const Env& env);

}  // namespace core_ops::create
