#pragma once
// The commands a user can give the window from the command palette, the toolbar and the
// keyboard shortcuts: the closed list of actions, their texts in the interface language, whether
// each can run in the window's present state, and the palette's rows for a typed query.
// Running an action is the window model's work; it runs one only when it is available here.

#include "registry/registry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::actions {

// The value is the action id that messages carry; the order is the order of every list.
enum class Action : std::uint8_t {
  Compress,          // 0
  Send,              // 1
  Extract,           // 2
  Test,              // 3
  OpenArchive,       // 4
  PickFiles,         // 5
  ExtractSelected,   // 6
  OpenSelected,      // 7
  Search,            // 8
  CloseArchive,      // 9
  Repair,            // 10
  Undo,              // 11
  Password,          // 12
  Volumes,           // 13
  JoinVolumes,       // 14
  ResplitVolumes,    // 15
  RedundantVolumes,  // 16
  Recovery,          // 17
  Jobs,              // 18
  ViewSimple,        // 19
  ViewAdvanced,      // 20
  Settings,          // 21
  CheckUpdate,       // 22
  WhatsNew,          // 23
  Keys,              // 24
  History,           // 25
  Associations,      // 26
};
inline constexpr std::size_t kActionCount = 27;

// Every action, in declaration order.
inline constexpr std::array<Action, kActionCount> kAll = [] {
  std::array<Action, kActionCount> all{};
  for (std::size_t i = 0; i < kActionCount; ++i) all[i] = static_cast<Action>(i);
  return all;
}();

// The action of an id; none past the last.
[[nodiscard]] std::optional<Action> from_id(std::uint8_t id);
// The id text ("extract_selected"): the last part of the action's message keys and, for the
// actions bound to a feature switch, the feature's name.
[[nodiscard]] std::string_view id_text(Action action);
// The id of the action's palette section: operation, archive, protect, deliver or view.
[[nodiscard]] std::string_view section_id(Action action);

// The text of "ui.act.<id>".
[[nodiscard]] std::string label(Action action, const registry::Registry& registry);
// The text of "ui.act_desc.<id>" when the catalogue holds that key.
[[nodiscard]] std::optional<std::string> desc(Action action, const registry::Registry& registry);
// The text of "ui.section.<section id>".
[[nodiscard]] std::string section_title(Action action, const registry::Registry& registry);

enum class Availability : std::uint8_t {
  Available = 0,
  Off = 1,    // switched off, or the window's state does not allow it
  Later = 2,  // announced, not offered yet
};

// What the window shows now, as far as availability asks.
struct Context {
  bool archive = false;       // an archive is open and listed
  bool own_format = false;    // ... in the own container format
  bool selected = false;      // ... with an entry row selected
  bool advanced = false;      // the view is not the first of [app.view].order
  bool integration = false;   // the system offers some integration choice
  bool multi_volume = false;  // the open archive has two volumes or more
  bool damaged = false;       // opening an own-format archive failed as damaged
  bool hidden = false;        // the open archive was written in hidden mode

  friend bool operator==(const Context&, const Context&) = default;
};

// Whether the action can run: a feature switched off wins over [app].later, which wins over
// the window's state.
[[nodiscard]] Availability availability(Action action, const Context& context, const registry::Registry& registry);

// One row of the palette.
struct Item {
  std::string label;
  std::string section;
  std::optional<std::string> desc;
  Availability availability = Availability::Available;
  Action action = Action::Compress;

  friend bool operator==(const Item&, const Item&) = default;
};

// The palette's rows for the query: trimmed of white space and lower-cased, it must occur in the
// lower-cased label, else the description, else the section title; an empty query keeps every
// action. The available rows come first, each group in declaration order.
[[nodiscard]] std::vector<Item> filter(std::string_view query, const Context& context,
                                       const registry::Registry& registry);

}  // namespace app::actions
