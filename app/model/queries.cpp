// The window model's read-only questions and the failure record the window shows.

#include "app/model/model.hpp"
#include "app/model/vocabulary.hpp"

#include "app/paths/paths.hpp"
#include "app/services/first_run.hpp"
#include "app/text/text.hpp"
#include "core-format/fixed.hpp"
#include "registry/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace app::model {
namespace {

// The bytes read from a file's start to tell an own archive by its prologue.
constexpr std::size_t kHeadBytes = core_format::fixed::kPrologueLen;

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form compares the lengths too, so a text that is only the start of the other
  // is not equal. Bytes outside A to Z are compared as they are.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// Gives a record only for a report whose status is Failed; any other status yields nullopt, so a
// caller can pass every report without testing it first.
std::optional<Failure> Failure::from_report(const core_ops::Report& report) {
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  if (failed == nullptr) return std::nullopt;
  return Failure{failed->notice.text, report.log_path(), failed->kind};
}

std::string ArchiveView::name() const {
  const auto components = paths::components(path.native());
  // The root alone names no file.
  if (components.empty() || components.back() == "/") return {};
  return ::registry::display_path(std::filesystem::path(std::string(components.back())));
}

// Offer is always present and comes first. Default and Off join only where the current integration
// state allows them, so the list has one to three entries.
std::vector<Integrate> Model::integration_choices() const {
  std::vector<Integrate> choices = {Integrate::Offer};
  if (integration.default_app_mode != DefaultAppMode::Unavailable) choices.push_back(Integrate::Default);
  if (integration.menus_own) choices.push_back(Integrate::Off);
  return choices;
}

// A step that is neither Language nor View falls through to the integration choices, whatever its
// number.
std::vector<Choice> Model::first_options(std::uint8_t step) const {
  if (step == static_cast<std::uint8_t>(FirstStep::Language)) return language_choices(registry);
  if (step == static_cast<std::uint8_t>(FirstStep::View)) {
    const auto& messages = registry.messages();
    std::vector<Choice> choices;
    for (const std::string& id : registry.defaults().app.view.order) {
      // Both message ids are built from the view id: a view "x" in the order needs the texts
      // "ui.first.view_x" and "ui.first.view_x_hint".
      choices.push_back({messages.text("ui.first.view_" + id), messages.text("ui.first.view_" + id + "_hint"), true});
    }
    return choices;
  }
  const auto choices = integration_choices();
  return integration_options(registry, integration, choices);
}

std::string Model::menus_hint() const {
  const auto& messages = registry.messages();
  return text::Tr(registry).r("ui.dialog.menus_hint", {{"compress", messages.text("app.menu_compress")},
                                                        {"extract", messages.text("app.menu_extract")}});
}

// A value in menus_installed wins, even when it is false; the saved state together with the
// registry's defaults decides only while it is empty.
bool Model::menus_shown_on() const { return menus_installed.value_or(state.effective_menus(registry)); }

// Built-in profiles come first, in the registry's order, then the user's own, whose names serve as
// their ids. profile_label relies on this: an id that is not built in is shown as it stands.
std::vector<std::string> Model::profile_ids() const {
  std::vector<std::string> ids = registry.defaults().profile.order;
  for (const auto& profile : profiles.list()) ids.push_back(profile.name);
  return ids;
}

std::string Model::profile_label(std::string_view id) const {
  const auto& built_in = registry.defaults().profiles;
  if (built_in.find(std::string(id)) != built_in.end()) return registry.messages().text("profile." + std::string(id));
  return std::string(id);
}

// The summary holds a job's id, not the job, so the job is looked up each time and may be gone.
// Only a finished job whose output is an extraction or a creation has a folder.
std::optional<std::filesystem::path> Model::summary_folder() const {
  if (!summary) return std::nullopt;
  const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.id == *summary; });
  if (job == jobs.end()) return std::nullopt;
  const auto* done = std::get_if<app::jobs::job_state::Done>(&job->state);
  if (done == nullptr) return std::nullopt;
  if (const auto* extracted = std::get_if<core_ops::output::Extracted>(&done->report.output)) return extracted->root;
  if (const auto* created = std::get_if<core_ops::output::Created>(&done->report.output)) {
    // front() on an empty list would be undefined, so a creation that lists no paths ends here.
    if (created->paths.empty()) return std::nullopt;
    if (auto folder = paths::parent(created->paths.front().native())) return std::filesystem::path(std::move(*folder));
  }
  return std::nullopt;
}

// Only the first suggestion that remains after the dismissed ones are taken into account is
// offered, and none on the step What.
std::optional<wizard::Suggestion> Model::wizard_suggestion() const {
  if (!wizard || wizard->step == wizard::Step::What) return std::nullopt;
  auto found = wizard->suggestions(registry, state.dismissed);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<std::string> Model::wizard_suggestion_volume() const {
  const auto suggestion = wizard_suggestion();
  if (!suggestion) return std::nullopt;
  return Wizard::suggested_volume(*suggestion, registry, registry.messages());
}

// The password suggestion can be accepted without a volume size; any other needs one that
// suggested_volume can work out.
bool Model::wizard_suggestion_acceptable() const {
  const auto suggestion = wizard_suggestion();
  if (!suggestion) return false;
  return suggestion->msg_id == "ui.wizard.suggest_password" ||
         Wizard::suggested_volume(*suggestion, registry, registry.messages()).has_value();
}

// The order of the tests matters: the archive is checked before its status is read, and its info
// before the encryption flag.
bool Model::archive_suggestion() const {
  if (!advanced_view() || state.dismissed.contains(std::string(kSuggestPasswordId)) || !archive) return false;
  return std::holds_alternative<archive_status::Listed>(archive->status) && !archive->format && archive->info &&
         !archive->info->encrypted;
}

bool Model::looks_like_archive(const std::filesystem::path& path) const {
  // The own extension is enough: nothing is read.
  if (path.has_extension()) {
    const std::string extension = ::registry::display_path(path.extension());
    // The registry keeps the extension without its dot, so the dot is cut off: "a.KSTX" compares
    // "KSTX". has_extension above ensures there is a character to cut.
    if (equal_ignoring_ascii_case(std::string_view(extension).substr(1), registry.format().product.extension)) {
      return true;
    }
  }
  if (probe().foreign_format(path)) return true;
  const auto head = probe().head(path, kHeadBytes);
  // A file shorter than a whole prologue cannot be an own archive, and has_magic is given only a
  // full head.
  if (!head || head->size() < kHeadBytes) return false;
  return core_format::fixed::Prologue::has_magic(*head);
}

bool Model::looks_like_archive_name(std::string_view name) const {
  const auto dot = name.rfind('.');
  // Without this return, npos + 1 would wrap to 0 and the whole name would count as an extension,
  // so a file named just "tar" would match.
  if (dot == std::string_view::npos) return false;
  // Only the last extension counts, and the list holds format names: ".tar" is one, ".gz" not.
  const std::string extension = ::registry::text::lower(name.substr(dot + 1));
  const auto& formats = registry.defaults().foreign.formats;
  // Only the name was lowered, so the registry's entries must be in lower case to match.
  return extension == registry.format().product.extension ||
         std::find(formats.begin(), formats.end(), extension) != formats.end();
}

}  // namespace app::model
