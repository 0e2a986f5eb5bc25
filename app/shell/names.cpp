/*
 * Gives each control the text by which its widget is found, and turns paths and file names into
 * text fit to be shown.
 */
#include "app/shell/names.hpp"

#include "sys/visible.hpp"

#include <array>

namespace app::ui {

namespace {

// Indexed by the number of model::Field, so the order must follow that enum; a swap would compile
// and misname inputs.
constexpr std::array<std::string_view, 10> kWidgetIds = {
    "search", "archive_password", "palette", "wizard_password", "wizard_repeat",
    "wizard_profile_name", "master", "master_repeat", "master_current", "profile_name"};


QString qstring(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::string_view widget_id(model::Field field) {
  const auto i = static_cast<std::size_t>(field);
  // A field beyond the table gets an empty id instead of a read past the end.
  return i < kWidgetIds.size() ? kWidgetIds[i] : std::string_view{};
}

QString object_name(const model::Ctl& control) {
  if (control.kind() == model::CtlKind::Input) {
    // An input's payload is its field's number.
    return qstring(widget_id(static_cast<model::Field>(control.payload())));
  }
  QString name = qstring(kind_name(control.kind()));
  if (model::carries_payload(control.kind())) name += QLatin1Char('.') + QString::number(control.payload());
  return name;
}

std::string shown_path(const std::filesystem::path& path) { return sys::visible(path.native()); }

std::string shown_name(std::string_view name) { return sys::visible(name); }

}  // namespace app::ui
