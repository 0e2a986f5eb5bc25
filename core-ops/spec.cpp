/*
 * Builds operation requests from creation profiles and registry settings, turns volume choices
 * into byte counts, and renders a request as one line of text. Both profile lookups end in
 * with_profile, which takes a value from the profile record where it has one and from the settings
 * otherwise. A volume preset travels as a bare name until VolumeChoice::bytes resolves it against
 * the registry passed at that moment. The debug text is composed from the inside out: small
 * renderers return strings, record joins them under a name, and debug_text joins the sections.
 */
#include "core-ops/spec.hpp"

#include "core-ops/profiles.hpp"
#include "registry/text.hpp"
#include "registry/units.hpp"

#include <array>
#include <initializer_list>
#include <utility>

namespace core_ops::spec {
namespace {

// Position must equal the numeric value of the Op enumerator: Op::Repair is 4 and selects
// "Repair". An operation inserted in the middle of Op needs its entry at the same place in both
// arrays, or the later names shift by one.
constexpr std::array<std::string_view, 9> kOpDebugNames = {
    "Create", "Extract", "List", "Test", "Repair", "Info", "Undo", "Join", "Split"};
constexpr std::array<std::string_view, 9> kOpLowerNames = {
    "create", "extract", "list", "test", "repair", "info", "undo", "join", "split"};
constexpr std::array<std::string_view, 4> kCollisionNames = {"Ask", "Skip", "Rename", "Newer"};

// Maps by enumerator rather than by a numeric cast, so the settings enum and OnCollision may be
// ordered differently.
OnCollision on_collision_of(registry::defaults::CollisionPolicy policy) {
  using P = registry::defaults::CollisionPolicy;
  switch (policy) {
    case P::ask: return OnCollision::Ask;
    case P::skip: return OnCollision::Skip;
    case P::rename: return OnCollision::Rename;
    case P::newer: return OnCollision::Newer;
  }
  // Reached only by a value outside the four enumerators; the fallback is to ask.
  return OnCollision::Ask;
}

MetaChoice meta_of(const registry::defaults::Meta& meta) {
  // The braces fill MetaChoice by position. All six members are bool, so swapping two here or in
  // the struct still compiles and exchanges their meaning.
  return {meta.btime, meta.atime, meta.unix_mode, meta.win_attrs, meta.xattr, meta.acl};
}

// ---- the debug text: each function renders one value -------------------------------------

std::string text(std::string_view value) { return registry::record::quoted(value); }
// Takes the native bytes without conversion, so a file name that is not valid UTF-8 still renders:
// byte FF comes out as \xFF.
std::string path(const std::filesystem::path& value) { return registry::text::quoted_bytes(value.native()); }
std::string boolean(bool value) { return value ? "true" : "false"; }
template <class N>
std::string number(N value) {
  // A std::uint8_t is promoted to int here, so a recovery_pct of 3 prints as the digit "3", not as
  // a character.
  return std::to_string(value);
}

template <class T, class Render>
std::string list(const std::vector<T>& values, Render render) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(values[i]);
  }
  return out + "]";
}

// The renderer runs only when a value is present, so it never has to handle an empty one.
template <class T, class Render>
std::string optional(const std::optional<T>& value, Render render) {
  return value ? "Some(" + render(*value) + ")" : "None";
}

// Fields appear in the order given and their values must already be rendered: a = "1" and b = "2"
// under the name N give `N { a: 1, b: 2 }`.
std::string record(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    out += value;
  }
  return out + " }";
}

std::string volume(const VolumeChoice& choice) {
  if (const auto* preset = std::get_if<VolumeChoice::Preset>(&choice.choice))
    return "Preset(" + text(preset->name) + ")";
  return "Size(" + number(std::get<VolumeChoice::Size>(choice.choice).bytes) + ")";
}

// Looks only at whether the pointer is set and prints a class constant. The secret is not read, so
// not even its length can show.
std::string password(const std::shared_ptr<const core_crypto::Password>& value) {
  return value ? "Some(" + std::string(core_crypto::Password::kDebugText) + ")" : "None";
}

std::string what(const What& value) {
  return record("What", {{"sources", list(value.sources, path)},
                         {"exclude", list(value.exclude, text)},
                         {"skip_junk", boolean(value.skip_junk)},
                         {"select", list(value.select, text)}});
}

std::string meta(const MetaChoice& value) {
  return record("MetaChoice", {{"btime", boolean(value.btime)},
                               {"atime", boolean(value.atime)},
                               {"unix_mode", boolean(value.unix_mode)},
                               {"win_attrs", boolean(value.win_attrs)},
                               {"xattr", boolean(value.xattr)},
                               {"acl", boolean(value.acl)}});
}

std::string how(const How& value) {
  return record("How", {{"mode", text(value.mode)},
                        {"meta", meta(value.meta)},
                        {"format", text(value.format)},
                        {"method", optional(value.method, text)}});
}

// Labels are written by hand beside the members. A field added to the struct stays out of the log
// until it gets an entry here.
std::string protect(const Protect& value) {
  return record("Protect", {{"password", password(value.password)},
                            {"password_required", boolean(value.password_required)},
                            {"kdf_profile", optional(value.kdf_profile, text)},
                            {"hidden", boolean(value.hidden)},
                            {"recovery_pct", number(value.recovery_pct)},
                            {"recovery_explicit", boolean(value.recovery_explicit)},
                            {"repair_first", boolean(value.repair_first)},
                            {"index_copy", boolean(value.index_copy)}});
}

std::string deliver(const Deliver& value) {
  return record("Deliver", {{"target", optional(value.target, path)},
                            {"volume", volume(value.volume)},
                            {"parity", number(value.parity)},
                            {"parity_explicit", boolean(value.parity_explicit)},
                            {"overwrite", std::string(debug_name(value.overwrite))},
                            {"smart", boolean(value.smart)},
                            {"fresh", boolean(value.fresh)},
                            {"flatten", boolean(value.flatten)},
                            {"open_folder", boolean(value.open_folder)},
                            {"trash_archive", boolean(value.trash_archive)}});
}

}  // namespace

// at() throws std::out_of_range for a value past the table. The returned view refers to a string
// literal and stays valid for the whole run.
std::string_view debug_name(Op op) { return kOpDebugNames.at(static_cast<std::size_t>(op)); }
std::string_view lower_name(Op op) { return kOpLowerNames.at(static_cast<std::size_t>(op)); }
std::string_view debug_name(OnCollision policy) {
  return kCollisionNames.at(static_cast<std::size_t>(policy));
}

sys::Result<std::optional<std::uint64_t>, VolumeChoice::UnknownPreset> VolumeChoice::bytes(
    const registry::Registry& registry) const {
  std::uint64_t size = 0;
  if (const auto* preset = std::get_if<Preset>(&choice)) {
    const auto& presets = registry.defaults().volumes.presets;
    const auto found = presets.find(preset->name);
    if (found == presets.end()) return sys::fail(UnknownPreset{preset->name});
    size = found->second.bytes;
  } else {
    size = std::get<Size>(choice).bytes;
  }
  // Both branches meet here, so a preset stored as 0 and an explicit size of 0 give the same
  // successful but empty answer. Callers must tell that apart from the UnknownPreset failure.
  if (size == 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(size);
}

std::optional<VolumeChoice> VolumeChoice::parse(std::string_view text, const registry::Registry& registry) {
  const auto& presets = registry.defaults().volumes.presets;
  // Presets are tried first, so a key that could also be read as a size means the preset.
  if (presets.find(std::string(text)) != presets.end()) return preset(std::string(text));
  // Tests whether parsing succeeded, not whether the size is nonzero: "0" gives Size 0, which
  // bytes() later reports as no volumes.
  if (auto bytes = registry::units::parse_size(text)) return size(*bytes);
  return std::nullopt;
}

// Fields not assigned here keep their struct defaults: no password, target or method, empty source
// and mask lists, and both explicit flags false.
OpSpec OpSpec::with_profile(Op op, const registry::Registry& registry, std::string name,
                            const registry::defaults::Profile& profile) {
  const auto& settings = registry.defaults();
  OpSpec out;
  out.op = op;
  out.profile = std::move(name);
  out.quiet = false;
  out.what.skip_junk = settings.junk.enabled;
  out.how.mode = profile.mode.value_or(settings.mode.default_);
  out.how.meta = meta_of(settings.meta);
  out.how.format = registry.format().product.extension;
  const bool hidden = profile.hidden.value_or(false);
  // Hidden implies a password, even when the record leaves password unset or says false.
  out.protect.password_required = profile.password.value_or(false) || hidden;
  out.protect.hidden = hidden;
  // value_or replaces only an absent value, so a record holding 0 keeps 0 and does not fall back
  // to default_pct.
  out.protect.recovery_pct = profile.recovery_pct.value_or(settings.recovery.default_pct);
  out.protect.index_copy = profile.index_copy.value_or(false);
  out.deliver.volume = VolumeChoice::preset(profile.volume.value_or(settings.volumes.default_preset));
  out.deliver.parity = settings.volumes.parity_default;
  out.deliver.overwrite = on_collision_of(settings.extract.on_collision);
  out.deliver.smart = settings.extract.smart;
  out.deliver.open_folder = settings.extract.open_folder;
  out.deliver.trash_archive = settings.extract.trash_archive;
  return out;
}

std::optional<OpSpec> OpSpec::from_profile(Op op, const registry::Registry& registry,
                                           std::optional<std::string_view> name) {
  const std::string_view id = name.value_or(registry.defaults().profile.default_);
  const auto* profile = registry.defaults().find_profile(id);
  if (profile == nullptr) return std::nullopt;
  return with_profile(op, registry, std::string(id), *profile);
}

std::optional<OpSpec> OpSpec::from_any_profile(Op op, const registry::Registry& registry,
                                               const profiles::UserProfiles& user,
                                               std::optional<std::string_view> name) {
  if (auto built_in = from_profile(op, registry, name)) return built_in;
  // Without a name the default has already been tried above, and there is nothing to look up among
  // the user profiles.
  if (!name) return std::nullopt;
  const auto* found = user.get(*name);
  if (found == nullptr) return std::nullopt;
  return with_profile(op, registry, found->name, found->to_profile());
}

std::string OpSpec::debug_text() const {
  // Inside this member function what, how, protect and deliver mean the data members, so the
  // renderers of the same names need the spec:: prefix.
  return record("OpSpec", {{"op", std::string(debug_name(op))},
                           {"profile", spec::text(profile)},
                           {"quiet", boolean(quiet)},
                           {"what", spec::what(what)},
                           {"how", spec::how(how)},
                           {"protect", spec::protect(protect)},
                           {"deliver", spec::deliver(deliver)}});
}

}  // namespace core_ops::spec
