/*
 * Holds the choices made while an archive is being set up and turns them into a request. A profile
 * fills in the settings, the setters change them one at a time and ignore ids that are not on
 * offer, and problems() decides whether the wizard may go forward. take_spec() starts again from
 * the profile and lays the wizard's choices over it. A foreign format switches off what it cannot
 * carry, which is why several methods ask foreign() and can_hold_password() before they use a
 * setting.
 */
#include "app/wizard/wizard.hpp"

#include "app/paths/paths.hpp"
#include "core-ops/error.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace app::wizard {
namespace {

constexpr std::string_view kNoSources = "ui.wizard.no_sources";
constexpr std::string_view kPasswordMismatch = "ui.wizard.password_mismatch";
constexpr std::string_view kHiddenNeedsPassword = "ops.hidden_needs_password";
constexpr std::string_view kPasswordRequired = "ops.password_required";
constexpr std::string_view kSuggestPassword = "ui.wizard.suggest_password";

// Does no range check: next() stops at kLastStep and go_to() at its target. Relies on the steps
// being numbered consecutively in their order.
Step step_after(Step step) { return static_cast<Step>(static_cast<std::uint8_t>(step) + 1); }

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The id of the profile a wizard of that kind starts with.
std::string start_profile(const registry::Registry& registry, Kind kind) {
  const auto& settings = registry.defaults();
  // The first profile in the configured order whose volume is the mail preset wins; without one,
  // the default profile is used as for other kinds.
  if (kind == Kind::Send) {
    for (const std::string& id : settings.profile.order) {
      const auto* profile = settings.find_profile(id);
      if (profile != nullptr && profile->volume == settings.suggest.mail_preset) return id;
    }
  }
  return settings.profile.default_;
}

}  // namespace

std::string_view step_label(Step step) {
  switch (step) {
    case Step::What: return "step.what";
    case Step::How: return "step.how";
    case Step::Protect: return "step.protect";
    case Step::Deliver: return "step.deliver";
    case Step::Run: return "step.run";
  }
  return "step.what";
}

Wizard Wizard::create(const registry::Registry& registry, const probe::Probe& probe,
                      const std::vector<std::filesystem::path>& paths, Kind kind) {
  Wizard wizard;
  wizard.kind = kind;
  wizard.format = registry.format().product.extension;
  wizard.apply_profile(start_profile(registry, kind), registry, core_ops::UserProfiles{});
  wizard.add_sources(paths, probe);
  // Sources given at the start already answer the first step, so the wizard opens on the second.
  if (!wizard.sources.empty()) wizard.step = Step::How;
  return wizard;
}

// The product's own format comes first. Planned formats are listed but marked unavailable, and
// set_format() refuses them by that mark.
std::vector<FormatChoice> Wizard::formats(const registry::Registry& registry) {
  const auto& formats = registry.defaults().formats;
  std::vector<FormatChoice> out;
  out.push_back({registry.format().product.extension, true});
  for (const std::string& id : formats.order) out.push_back({id, true});
  for (const std::string& id : formats.planned) out.push_back({id, false});
  return out;
}

// No write_format counts as able to hold a password; otherwise the format's table must name an
// encryption.
bool Wizard::can_hold_password() const { return !write_format || write_format->encryption.has_value(); }

void Wizard::apply_profile(std::string_view id, const registry::Registry& registry,
                           const core_ops::UserProfiles& user) {
  const auto request = core_ops::OpSpec::from_any_profile(core_ops::Op::Create, registry, user, id);
  // An id that gives no request leaves the settings as they were.
  if (!request) return;
  profile = request->profile;
  mode = request->how.mode;
  password_required = request->protect.password_required;
  hidden = request->protect.hidden;
  index_copy = request->protect.index_copy;
  recovery_pct = request->protect.recovery_pct;
  parity = request->deliver.parity;
  // The wizard keeps a volume by preset name only, so a profile with another kind of volume falls
  // back to the default preset.
  const auto* preset = std::get_if<core_ops::VolumeChoice::Preset>(&request->deliver.volume.choice);
  volume = preset != nullptr ? preset->name : registry.defaults().volumes.default_preset;
  // Without this, problems() would demand a password that the chosen format has no place for.
  if (foreign()) {
    hidden = false;
    if (!can_hold_password()) password_required = false;
  }
}

void Wizard::set_format(std::string_view id, const registry::Registry& registry) {
  const auto choices = formats(registry);
  const bool offered = std::any_of(choices.begin(), choices.end(),
                                   [&](const FormatChoice& choice) { return choice.available && choice.id == id; });
  if (!offered) return;
  format = std::string(id);
  const auto* table = registry.defaults().formats.write_format(id);
  write_format = table != nullptr ? std::optional(*table) : std::nullopt;
  // A method belongs to the format it was chosen for, so a change of format drops it.
  method.reset();
  // These settings are not restored on a return to the product's format; they stay off until set
  // again.
  if (foreign()) {
    hidden = false;
    if (!can_hold_password()) {
      password_required = false;
      clear_password();
    }
  }
}

void Wizard::set_method(std::string_view id) {
  // foreign() is asked first, since write_format may hold nothing.
  if (foreign() && contains(write_format->methods, id)) method = std::string(id);
}

void Wizard::set_mode(std::string_view id, const registry::Registry& registry) {
  const auto& settings = registry.defaults();
  const auto* table = settings.find_mode(id);
  if (contains(settings.mode.order, id) && table != nullptr && table->enabled) mode = std::string(id);
}

void Wizard::add_sources(const std::vector<std::filesystem::path>& paths, const probe::Probe& probe) {
  for (const auto& path : paths) {
    // The search also sees paths added earlier in this call, so a path given twice is listed once.
    const bool present = std::any_of(sources.begin(), sources.end(), [&](const Source& source) {
      return paths::same_path(source.path.native(), path.native());
    });
    if (present) continue;
    const auto status = probe.stat(path);
    // A path that cannot be examined is still listed, as not a folder. Its scan and estimates stay
    // empty until they are set.
    sources.push_back(Source{path, status && status->folder, std::nullopt, std::nullopt});
  }
}

void Wizard::remove_source(std::size_t index) {
  if (index < sources.size()) sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
}

// Finds the source by path, not by index, so a result for a source removed in the meantime changes
// nothing.
void Wizard::set_scan(const std::filesystem::path& path, const Scan& scan) {
  for (Source& source : sources) {
    if (paths::same_path(source.path.native(), path.native())) source.scan = scan;
  }
}

void Wizard::set_estimate(const std::filesystem::path& path, const std::vector<Estimate>& estimates) {
  for (Source& source : sources) {
    if (paths::same_path(source.path.native(), path.native())) source.estimates = estimates;
  }
}

Keys Wizard::problems() const {
  Keys keys;
  if (sources.empty()) keys.push_back(kNoSources);
  // Passwords are judged only from the Protect step on; before it, a missing one does not hold the
  // user back.
  if (step >= Step::Protect) {
    if (!show_password && password != repeat) keys.push_back(kPasswordMismatch);
    // One key at most for an empty password: when it is both hidden and required, only the hidden
    // one is reported.
    if (hidden && password.empty()) {
      keys.push_back(kHiddenNeedsPassword);
    } else if (password_required && password.empty()) {
      keys.push_back(kPasswordRequired);
    }
  }
  return keys;
}

void Wizard::next() {
  if (step < kLastStep && problems().empty()) step = step_after(step);
}

// Goes forward one step at a time and stops at the first with problems: from How towards Run with
// a required password missing, it ends at Protect. Going back is not checked.
void Wizard::go_to(Step to) {
  while (step < to && problems().empty()) step = step_after(step);
  if (to < step) step = to;
}

std::optional<std::uint64_t> Wizard::volume_bytes(const registry::Registry& registry) const {
  const auto bytes = core_ops::VolumeChoice::preset(volume).bytes(registry);
  // A failed lookup and a preset without a byte count both give none.
  return bytes ? *bytes : std::nullopt;
}

// take_spec() applies the same conditions when it sends the parity or 0, so the two must change
// together.
bool Wizard::parity_shown(const registry::Registry& registry) const {
  return !foreign() && volume_bytes(registry).has_value() && !hidden;
}

std::vector<Suggestion> Wizard::suggestions(const registry::Registry& registry,
                                            const std::set<std::string>& dismissed) const {
  std::vector<Suggestion> out;
  // A required password is left out here because problems() already asks for it.
  if (password.empty() && !password_required && can_hold_password()) out.push_back(Suggestion{{}, kSuggestPassword});
  if (!foreign()) {
    std::uint64_t total = 0;
    for (const Source& source : sources) {
      // Sources not scanned yet add nothing, so the total can grow between calls; it stays at the
      // maximum instead of wrapping round.
      if (source.scan) total = sys::checked::saturating_add(total, source.scan->bytes);
    }
    auto core = core_ops::suggest::suggestions({volume_bytes(registry), total, !password.empty()}, registry);
    out.insert(out.end(), std::make_move_iterator(core.begin()), std::make_move_iterator(core.end()));
  }
  std::erase_if(out, [&](const Suggestion& suggestion) { return dismissed.contains(std::string(suggestion.msg_id)); });
  return out;
}

// The suggestion carries the volume's displayed text, not its id, so each preset's text is
// compared with it. This works only with messages in the language the suggestion was made in.
std::optional<std::string> Wizard::suggested_volume(const Suggestion& suggestion, const registry::Registry& registry,
                                                    const registry::Messages& messages) {
  const auto arg = std::find_if(suggestion.args.begin(), suggestion.args.end(),
                                [](const auto& pair) { return pair.first == "volume"; });
  if (arg == suggestion.args.end()) return std::nullopt;
  for (const std::string& id : registry.defaults().volumes.order) {
    if (messages.text("volume." + id) == arg->second) return id;
  }
  return std::nullopt;
}

core_ops::UserProfile Wizard::to_user_profile(std::string name) const {
  core_ops::UserProfile out;
  out.name = std::move(name);
  out.mode = mode;
  out.recovery_pct = recovery_pct;
  out.volume = volume;
  // Only whether a password is wanted goes into the profile, not the password itself.
  out.password = password_required || !password.empty();
  out.hidden = hidden;
  out.index_copy = index_copy;
  return out;
}

sys::Result<core_ops::OpSpec, Keys> Wizard::take_spec(const registry::Registry& registry,
                                                       const core_ops::UserProfiles& user) {
  if (auto found = problems(); !found.empty()) return sys::fail(std::move(found));
  // The profile is looked up again to supply what the wizard does not hold; this fails if the
  // profile can no longer be found.
  auto request = core_ops::OpSpec::from_any_profile(core_ops::Op::Create, registry, user, profile);
  if (!request) return sys::fail(Keys{core_ops::profiles::kInternal});

  request->what.sources.clear();
  for (const Source& source : sources) request->what.sources.push_back(source.path);
  request->how.format = format;
  request->how.method = method;
  request->how.mode = mode;
  request->protect.password_required = password_required;
  request->protect.hidden = !foreign() && hidden;
  request->protect.index_copy = index_copy;
  request->protect.recovery_pct = recovery_pct;
  request->deliver.target = target;
  // Volumes and parity are for the product's own format, so a foreign one gets zero for both,
  // whatever the wizard holds.
  if (foreign()) {
    request->deliver.volume = core_ops::VolumeChoice::size(0);
    request->deliver.parity = 0;
  } else {
    request->deliver.volume = core_ops::VolumeChoice::preset(volume);
    request->deliver.parity = volume_bytes(registry) && !hidden ? parity : 0;
  }

  // A typed password for a format that cannot hold one is ignored.
  if (!password.empty() && can_hold_password()) {
    auto made = core_crypto::Password::create(password.view());
    if (!made) return sys::fail(Keys{core_ops::crypto_msg_id(made.error())});
    request->protect.password = std::make_shared<const core_crypto::Password>(std::move(*made));
  }
  // Reached only on success: after a failure the typed text stays for correction, while a second
  // request needs it typed again.
  clear_password();
  return std::move(*request);
}

// Both go together, since clearing one alone would count as a mismatch.
void Wizard::clear_password() {
  password.clear();
  repeat.clear();
}

}  // namespace app::wizard
