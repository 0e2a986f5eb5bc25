#pragma once
// Names of the window's widgets: the id of each text input (what `Effect::Focus` names) and the
// object name a screen gives the widget of each focusable control, so tests and the focus logic
// find it ("Recent.2", "PickFiles"; a text input by its id, "search").

#include "app/model/vocabulary.hpp"

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace app::ui {

// "search", "archive_password", "palette", "wizard_password", "wizard_repeat",
// "wizard_profile_name", "master", "master_repeat", "master_current", "profile_name".
[[nodiscard]] std::string_view widget_id(model::Field field);
using model::kind_name;
// The kind's name, with ".<payload>" for the kinds that carry one; an input's widget id.
[[nodiscard]] QString object_name(const model::Ctl& control);
// A path as the window shows it: its bytes as UTF-8, anything invalid replaced, and its
// control and bidirectional characters made visible (`sys::visible`), as the terminal shows it.
[[nodiscard]] std::string shown_path(const std::filesystem::path& path);
// An entry's or a file's name (UTF-8) as the window shows it, by the same rule.
[[nodiscard]] std::string shown_name(std::string_view name);

}  // namespace app::ui
