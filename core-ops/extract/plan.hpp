#pragma once

// Extraction planning: opens the archive (own, or foreign through the environment's reader),
// decides which entries are wanted and where they go, and checks what can be known before a
// byte is written — free space, a suspicious expansion, risky names, the room of the undo
// stash. Findings go to the plan context; the first fatal one ends planning. Planning only
// reads: it creates, changes and removes nothing.

#include "core-format/index.hpp"
#include "core-fs/origin.hpp"
#include "core-ops/env.hpp"
#include "core-ops/extract/brief.hpp"
#include "core-ops/extract/foreign_index.hpp"
#include "core-ops/foreign.hpp"
#include "core-ops/open.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/spec.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace core_ops::extract {

// An archive of the own format, opened.
struct OwnSource {
  OpenedArchive archive;
};

// A foreign archive: its format, its listing and the index built from it.
struct ForeignSource {
  std::string format;
  std::vector<foreign::ForeignItem> listing;
  ForeignIndex index;
};

using Source = std::variant<OwnSource, ForeignSource>;

// What the run is handed; it owns the opened archive.
struct ExtractPlan {
  std::filesystem::path archive;  // as the request names it
  std::filesystem::path target;   // absolute unless empty
  Source source;
  std::optional<core_fs::Origin> origin;
  std::uint64_t total = 0;  // bytes of the wanted, readable files (saturating)
  std::optional<std::unordered_set<EntryId>> named_ids;  // none without a selection
  std::unordered_set<EntryId> wanted_ids;                // empty without a selection: all wanted

  // Without a selection every entry is wanted.
  [[nodiscard]] bool wants(EntryId id) const { return !named_ids || wanted_ids.contains(id); }
};

// The archive as opening left it: its records and the size its files take.
struct Opened {
  Source source;
  std::uint64_t archive_size = 0;
  std::vector<EntryBrief> records;
};

struct SmartTarget {
  struct InPlace {
    friend bool operator==(const InPlace&, const InPlace&) = default;
  };
  struct Folder {
    std::string name;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct NoFreeName {
    friend bool operator==(const NoFreeName&, const NoFreeName&) = default;
  };
  std::variant<InPlace, Folder, NoFreeName> choice;

  friend bool operator==(const SmartTarget&, const SmartTarget&) = default;
};

// Answers whether `name` exists in the base folder (its status read without following a final
// symbolic link).
using NameExists = std::function<bool(std::string_view name)>;

// A single item that clashes with nothing goes straight into the base folder; anything else
// into a folder named after the archive, numbered when the name is taken.
[[nodiscard]] SmartTarget smart_target(std::uint64_t count, bool no_clash, std::string_view stem,
                                       const NameExists& exists, const registry::Registry& registry);

// One record per index entry, in index order.
[[nodiscard]] std::vector<EntryBrief> briefs_of(const core_format::index::Index& index);

// Gives the plan, or none once the fatal issue has been recorded.
[[nodiscard]] std::optional<ExtractPlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx);

// The checks after opening, for an archive already opened: what `plan` does once it has the
// records. Tests reach records that no writer makes (damaged, too new) through it.
[[nodiscard]] std::optional<ExtractPlan> plan_opened(const OpSpec& spec, const Env& env, PlanCtx& ctx,
                                                     Opened opened);

}  // namespace core_ops::extract
