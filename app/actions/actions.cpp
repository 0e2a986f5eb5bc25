/*
 * Keeps the fixed texts and the run rules of the window's actions. A table indexed by the action's
 * value gives an id and a section, and the id is then used to build message keys and, for some
 * actions, to ask the registry whether a feature is off. Availability is settled in order: the
 * feature switch, the announced list, then the window's state. The palette filter joins these
 * parts into rows, keeps those that match the query and moves the runnable ones to the front.
 * Nothing here stores state between calls.
 */
#include "app/actions/actions.hpp"

#include "registry/text.hpp"
#include "registry/units.hpp"

#include <algorithm>
#include <utility>

namespace app::actions {
namespace {

struct Row {
  std::string_view id;
  std::string_view section;
};

// By action id.
constexpr std::array<Row, kActionCount> kRows = {{
    {"compress", "operation"},       {"send", "operation"},
    {"extract", "operation"},        {"test", "operation"},
    {"open_archive", "archive"},     {"pick_files", "operation"},
    {"extract_selected", "archive"}, {"open_selected", "archive"},
    {"search", "archive"},           {"close_archive", "archive"},
    {"repair", "archive"},           {"undo", "operation"},
    {"password", "protect"},         {"volumes", "deliver"},
    {"join_volumes", "operation"},   {"resplit_volumes", "operation"},
    {"redundant_volumes", "deliver"}, {"recovery", "protect"},
    {"jobs", "view"},                {"view_simple", "view"},
    {"view_advanced", "view"},       {"settings", "view"},
    {"check_update", "view"},        {"whats_new", "view"},
    {"keys", "protect"},             {"history", "archive"},
    {"associations", "view"},
}};

// The value is used as an index without a check, so it must be below kActionCount, and the table
// must keep the enum's order: Repair is 10 and has to find the eleventh row.
const Row& row_of(Action action) { return kRows[static_cast<std::size_t>(action)]; }

// The actions whose feature switch has the action's id as its name.
bool switch_bound(Action action) {
  // CheckUpdate is left out because its feature is named "update", not "check_update";
  // availability asks for it separately.
  switch (action) {
    case Action::JoinVolumes:
    case Action::ResplitVolumes:
    case Action::RedundantVolumes:
    case Action::Keys:
    case Action::History:
    case Action::Associations:
      return true;
    default:
      return false;
  }
}

// Whether the window's state lets the action run.
bool allowed(Action action, const Context& c) {
  // An action without a case is allowed in any state, so a new one that needs an open archive must
  // be added here.
  switch (action) {
    case Action::ExtractSelected:
    case Action::OpenSelected:
      return c.archive && c.selected;
    case Action::Search:
    case Action::CloseArchive:
      return c.archive;
    case Action::Test:
      // Only the own format is tested; a listed foreign archive has nothing to run it.
      return !c.archive || c.own_format;
    case Action::Repair:
      // Damaged counts without an open archive, since opening one has failed in that state.
      return (c.archive && c.own_format) || c.damaged;
    case Action::JoinVolumes:
      return c.archive && c.own_format && c.multi_volume;
    case Action::ResplitVolumes:
      return c.archive && c.own_format && !c.hidden;
    case Action::ViewSimple:
      return c.advanced;
    case Action::ViewAdvanced:
      return !c.advanced;
    case Action::Associations:
      return c.integration;
    default:
      return true;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<Action> from_id(std::uint8_t id) {
  // 26 gives Associations and 27 gives none; the test must come before the cast because the table
  // lookup does not check.
  if (id >= kActionCount) return std::nullopt;
  return static_cast<Action>(id);
}

std::string_view id_text(Action action) { return row_of(action).id; }

std::string_view section_id(Action action) { return row_of(action).section; }

std::string label(Action action, const registry::Registry& registry) {
  return registry.messages().text("ui.act." + std::string(id_text(action)));
}

std::optional<std::string> desc(Action action, const registry::Registry& registry) {
  const std::string key = "ui.act_desc." + std::string(id_text(action));
  if (!registry.messages().contains(key)) return std::nullopt;
  return registry.messages().text(key);
}

std::string section_title(Action action, const registry::Registry& registry) {
  return registry.messages().text("ui.section." + std::string(section_id(action)));
}

Availability availability(Action action, const Context& context, const registry::Registry& registry) {
  if (switch_bound(action)) {
    // Asked before the later list, so an action that is in both is Off.
    if (registry.feature_off(id_text(action))) return Availability::Off;
    const auto& later = registry.defaults().app.later;
    if (std::find(later.begin(), later.end(), id_text(action)) != later.end()) return Availability::Later;
  }
  // Checking is offered whether or not an update could be installed in place.
  if (action == Action::CheckUpdate) {
    return registry.feature_off("update") ? Availability::Off : Availability::Available;
  }
  return allowed(action, context) ? Availability::Available : Availability::Off;
}

std::vector<Item> filter(std::string_view query, const Context& context, const registry::Registry& registry) {
  // Query and texts are lower-cased by the same function, so the match ignores case.
  const std::string wanted = registry::text::lower(registry::units::trim(query));
  std::vector<Item> rows;
  for (const Action action : kAll) {
    Item item{label(action, registry), section_title(action, registry), desc(action, registry),
              availability(action, context, registry), action};
    const bool kept = wanted.empty() || contains(registry::text::lower(item.label), wanted) ||
                      (item.desc && contains(registry::text::lower(*item.desc), wanted)) ||
                      contains(registry::text::lower(item.section), wanted);
    if (kept) rows.push_back(std::move(item));
  }
  // The stable form keeps declaration order inside both groups; Off and Later rows stay mixed in
  // the second.
  std::stable_partition(rows.begin(), rows.end(),
                        [](const Item& item) { return item.availability == Availability::Available; });
  return rows;
}

}  // namespace app::actions
