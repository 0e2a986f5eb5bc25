/*
 * Checks the application, platform, portable, package, menu and update values of a complete
 * settings record and appends one text per broken rule to a list the caller owns. `check_app_side`
 * runs four groups in a fixed order, and each group hands its parts to smaller checks that share
 * the same list. No check stops at a finding, so a single run can report faults from several
 * groups, and the order of the calls is the order of the texts. The settings are only read.
 * `bad_replacement` also serves the Windows tables here, with a set built from the keys of one of
 * them.
 */
#include "registry/defaults/validate.hpp"

#include "registry/text.hpp"
#include "sys/checked.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace registry::defaults {
namespace {

using Named = std::pair<std::string_view, const std::string&>;

// Counts decoded characters, not bytes: "щ" takes two bytes in UTF-8 and passes, while "oo" counts
// 2 and an empty text 0, so both fail.
bool one_character(std::string_view value) { return text::characters(value).size() == 1; }

// Covers U+0000 to U+001F, U+007F and U+0080 to U+009F. It needs the decoded code point, because
// U+0085 is stored as the two bytes C2 85. U+00A0 is the first value past the range and is no
// control character.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A path of "/"-separated names that stays below the folder it is joined to: not empty, and no
// piece empty, "." or "..", or holding a backslash or NUL.
bool is_relative_inside(std::string_view path) {
  // Takes one piece per round. "kio/../x.desktop" passes "kio" and fails at "..";
  // "/nautilus/scripts" fails at once, because the piece before its first slash is empty. That is
  // also how absolute paths and the empty text are refused.
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    // "." and ".." hold no separator, so `is_plain_name` lets them through and they have to be
    // named here.
    if (!is_plain_name(piece) || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    // Skips the slash as well. After a trailing slash the rest is empty, and the next round
    // refuses it as an empty piece.
    path.remove_prefix(slash + 1);
  }
}

void check_theme(const AppTheme& theme, Findings& errors) {
  // The order of this table is the order of the findings, whichever value was changed first. A
  // colour is checked only if it has a row here, so a new theme field needs one too. The pairs
  // hold references into `theme` and copy no text.
  const Named colours[] = {
      {"ground", theme.ground},
      {"surface", theme.surface},
      {"ink", theme.ink},
      {"muted", theme.muted},
      {"faint", theme.faint},
      {"line", theme.line},
      {"line_soft", theme.line_soft},
      {"border", theme.border},
      {"field", theme.field},
      {"field_border", theme.field_border},
      {"accent", theme.accent},
      {"accent_hover", theme.accent_hover},
      {"accent_soft", theme.accent_soft},
      {"on_accent", theme.on_accent},
      {"selection", theme.selection},
      {"success", theme.success},
      {"success_soft", theme.success_soft},
      {"warn_soft", theme.warn_soft},
      {"warn_border", theme.warn_border},
      {"warn_ink", theme.warn_ink},
      {"warn_text", theme.warn_text},
      {"warn_icon", theme.warn_icon},
      {"danger", theme.danger},
      {"skeleton", theme.skeleton},
      {"skeleton_strong", theme.skeleton_strong},
      {"scrim", theme.scrim},
  };
  for (const auto& [key, value] : colours) {
    if (!parse_hex_color(value)) errors.push_back(fmt::format("app.theme.{} «{}»: очікується #RRGGBB", key, value));
  }
}

void check_keys(const AppKeys& keys, Findings& errors) {
  const Named shortcuts[] = {{"palette", keys.palette},
                             {"open", keys.open},
                             {"compress", keys.compress},
                             {"search", keys.search},
                             {"settings", keys.settings}};
  for (const auto& [key, value] : shortcuts) {
    if (!one_character(value)) errors.push_back(fmt::format("app.keys.{} «{}»: один символ", key, value));
  }
}

void check_layout(const AppLayout& layout, Findings& errors) {
  // Written as a negated range so that NaN is reported: each comparison with NaN is false, and the
  // negation turns that into a finding. Testing `< 0 || > 1` instead would let NaN pass. Both
  // ends, 0 and 1, are allowed.
  if (!(layout.scrim_alpha >= 0 && layout.scrim_alpha <= 1)) errors.emplace_back("app.layout.scrim_alpha поза 0..=1");
  // A row may be exactly as high as the target. With both at 0 the second half holds, but `target
  // > 0` fails, so the same finding appears.
  if (!(layout.target > 0 && layout.row >= layout.target)) errors.emplace_back("app.layout: row менше target");
}

void check_brand(const AppBrand& brand, Findings& errors) {
  if (brand.png.find("{size}") == std::string::npos) errors.emplace_back("app.brand.png: потрібен {size}");
  // `brand.sizes` is the reference list: the sizes of both icon formats and of the window must
  // occur in it.
  const auto known = [&](std::uint32_t size) { return contains(brand.sizes, size); };
  // One finding covers the whole list, however many sizes are unknown: [16, 20, 40] with 20 and 40
  // missing from `brand.sizes` gives a single text. An empty list passes.
  if (!std::all_of(brand.ico_sizes.begin(), brand.ico_sizes.end(), known))
    errors.emplace_back("app.brand.ico_sizes: розмір не з app.brand.sizes");
  if (!std::all_of(brand.icns_types.begin(), brand.icns_types.end(),
                   [&](const auto& entry) { return known(entry.second); }))
    errors.emplace_back("app.brand.icns_types: розмір не з app.brand.sizes");
  if (!known(brand.window)) errors.emplace_back("app.brand.window: розмір не з app.brand.sizes");
  // `size()` counts bytes, so "ïcp5" already fails with 5. The ASCII test is still needed, since
  // two characters of two bytes each also make 4. The cast matters where `char` is signed: bytes
  // from 0x80 up would be negative there and pass the comparison.
  const auto ascii_type = [](const auto& entry) {
    const std::string& type = entry.first;
    return type.size() == 4 &&
           std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (!std::all_of(brand.icns_types.begin(), brand.icns_types.end(), ascii_type))
    errors.emplace_back("app.brand.icns_types: тип — чотири знаки ASCII");
  const bool mark_ok = brand.mark >= 0 && brand.mark <= 1;
  const bool corner_ok = brand.corner >= 0 && brand.corner <= 0.5F;
  if (!mark_ok || !corner_ok) errors.emplace_back("app.brand: mark поза 0..=1 або corner поза 0..=0.5");
}

void check_demo(const AppDemo& demo, Findings& errors) {
  // The list must not be empty and each archive in it must have files; one archive without files
  // is enough for the finding, even beside others that have some.
  const bool has_files = !demo.archives.empty() &&
                         std::none_of(demo.archives.begin(), demo.archives.end(),
                                      [](const DemoArchive& archive) { return archive.files.empty(); });
  if (!has_files) errors.emplace_back("app.demo.archives: потрібен хоча б один архів з файлами");
  // Looks through the files of all archives but reports once. A squeeze of exactly 100 is allowed.
  const bool squeezed = std::any_of(demo.archives.begin(), demo.archives.end(), [](const DemoArchive& archive) {
    return std::any_of(archive.files.begin(), archive.files.end(),
                       [](const DemoFile& file) { return file.squeeze > 100; });
  });
  if (squeezed) errors.emplace_back("app.demo: squeeze понад 100");
}

// Step 12.
void check_app(const Defaults& s, Findings& errors) {
  const App& app = s.app;
  check_theme(app.theme, errors);
  // The default view has to be one of those listed in `order`; the finding quotes the value that
  // is not.
  if (!contains(app.view.order, app.view.default_))
    errors.push_back(fmt::format("app.view.default «{}» не в app.view.order", app.view.default_));
  if (app.languages.empty()) errors.emplace_back("app.languages порожній");
  check_keys(app.keys, errors);
  check_ext_list("app.preview.image", app.preview.image, errors);
  check_ext_list("app.preview.text", app.preview.text, errors);
  check_layout(app.layout, errors);
  // The opener of the system the program runs on.
  const auto system = s.platform.system();
  // Only the running system's opener counts, so the same settings can pass on one system and fail
  // on another: an empty macOS list gives no finding on Linux. The test of `system` comes first
  // because the right side dereferences it.
  if (!system || system->open_with.empty()) errors.emplace_back("platform.*.open_with порожній");
  check_brand(app.brand, errors);
  check_demo(app.demo, errors);
}

// Serves both replacement tables. The map is walked in key order, which fixes the order of the
// findings, and one entry can yield two: one for its key and one for its value.
void check_replacements(const std::map<std::string, std::string>& table,
                        const std::set<std::string, std::less<>>& forbidden, Findings& errors) {
  for (const auto& [key, value] : table) {
    if (!one_character(key)) errors.push_back(fmt::format("platform.windows: ключ «{}» — один символ", key));
    if (bad_replacement(forbidden, value))
      errors.push_back(fmt::format("platform.windows: заміна «{}» для «{}» недопустима", value, key));
  }
}

void check_bases(std::string_view system, const std::vector<DirBase>& log, const std::vector<DirBase>& data,
                 const std::vector<DirBase>& config, Findings& errors) {
  // One finding per faulty list, not per entry. The text names only the system, so two faulty
  // lists of one system give the same text twice. Pointers are used to walk the three lists
  // without copying them.
  for (const std::vector<DirBase>* list : {&log, &data, &config}) {
    const bool usable = !list->empty() && std::none_of(list->begin(), list->end(),
                                                       [](const DirBase& base) { return base.env.empty(); });
    if (!usable) errors.push_back(fmt::format("platform.{}: база теки порожня або без env", system));
  }
}

// Step 13.
void check_platforms(const Platforms& p, Findings& errors) {
  const WindowsPlatform& w = p.windows;
  if (w.reserved_names.empty()) errors.emplace_back("platform.windows.reserved_names порожній");
  for (const std::string& name : w.reserved_names) {
    // An empty name equals its own upper-case form, so it needs the separate test. Signs without a
    // case, such as the "¹" in "COM¹", do not count against a name.
    if (name.empty() || text::upper(name) != name)
      errors.push_back(fmt::format("platform.windows.reserved_names: «{}» — великими літерами", name));
  }
  // Must hold the keys of the whole table before the first check: a replacement may not be a
  // character that another entry, perhaps a later one, replaces. Otherwise the replaced name would
  // again contain a forbidden character.
  std::set<std::string, std::less<>> forbidden;
  for (const auto& entry : w.forbidden_replace) forbidden.insert(entry.first);
  check_replacements(w.forbidden_replace, forbidden, errors);
  check_replacements(w.trailing_replace, forbidden, errors);
  // The suffix and the control replacement end up in file names too, so they obey the same rule as
  // the table values, and an empty one is refused.
  if (bad_replacement(forbidden, w.reserved_suffix)) errors.emplace_back("platform.windows.reserved_suffix недопустимий");
  if (bad_replacement(forbidden, w.control_replace)) errors.emplace_back("platform.windows.control_replace недопустимий");
  const Named required[] = {{"verbatim_prefix", w.verbatim_prefix}, {"verbatim_unc_prefix", w.verbatim_unc_prefix},
                            {"unc_prefix", w.unc_prefix},           {"zone_stream", w.zone_stream},
                            {"zone_section", w.zone_section},       {"zone_key", w.zone_key},
                            {"referrer_key", w.referrer_key},       {"host_key", w.host_key}};
  for (const auto& [key, value] : required) {
    if (value.empty()) errors.push_back(fmt::format("platform.windows.{} порожній", key));
  }
  // Every text starts with an empty one, so an empty `verbatim_prefix` passes here and is reported
  // only by the loop above.
  if (!w.verbatim_unc_prefix.starts_with(w.verbatim_prefix))
    errors.emplace_back("platform.windows.verbatim_unc_prefix не починається з verbatim_prefix");
  if (p.macos.quarantine_xattr.empty()) errors.emplace_back("platform.macos.quarantine_xattr порожній");
  check_bases("windows", w.log_base, w.data_base, w.config_base, errors);
  check_bases("macos", p.macos.log_base, p.macos.data_base, p.macos.config_base, errors);
  check_bases("linux", p.linux.log_base, p.linux.data_base, p.linux.config_base, errors);
  // Unlike `check_bases`, this names the faulty list in its finding.
  const auto check_linux_base = [&errors](std::string_view key, const std::vector<DirBase>& bases) {
    if (bases.empty() || std::any_of(bases.begin(), bases.end(), [](const DirBase& base) { return base.env.empty(); }))
      errors.push_back(fmt::format("platform.linux.{}: база теки порожня або без env", key));
  };
  check_linux_base("share_base", p.linux.share_base);
  check_linux_base("runtime_base", p.linux.runtime_base);
  // Octal 7777 is the nine permission bits plus set-user-ID, set-group-ID and sticky. It is the
  // highest mask allowed; octal 10000 is the first one refused.
  if (p.unix.mode_mask > 07777) errors.emplace_back("platform.unix.mode_mask понад 0o7777");
}

void check_menu(const Defaults& s, Findings& errors) {
  const Menu& m = s.menu;
  // Brings seconds to the unit of the other two times. The product saturates because a wrapped one
  // could be tiny: 18446744073709552 s times 1000 would wrap to 384 and make a huge limit look
  // shorter than the gathering time.
  const std::uint64_t stale_ms = sys::checked::saturating_mul<std::uint64_t>(m.gather_stale_s, 1000);
  // Poll and gather may be equal, but gather must stay below stale: with 60 s, that is 60000 ms, a
  // gather of 59999 passes and 60000 is refused. A stale time of 0 can never pass.
  if (!(m.gather_poll_ms > 0 && m.gather_poll_ms <= m.gather_ms && m.gather_ms < stale_ms))
    errors.emplace_back("menu.gather_*: 0 < poll ≤ gather < stale");
  const auto switch_like = [](const std::string& arg) { return arg.starts_with('-'); };
  if (!switch_like(m.compress_arg) || !switch_like(m.extract_arg) || m.compress_arg == m.extract_arg)
    errors.emplace_back("menu.*_arg: різні, з «-»");
  if (m.gather_dir.empty() || m.gather_dir.find_first_of("/\\") != std::string::npos)
    errors.emplace_back("menu.gather_dir: лише одна тека");
  const Named named[] = {{"menu.gather_lock", m.gather_lock},
                         {"menu.windows_compress", m.windows_compress},
                         {"menu.windows_extract", m.windows_extract},
                         {"open_with.windows_capabilities", s.open_with.windows_capabilities},
                         {"open_with.windows_default_page", s.open_with.windows_default_page}};
  for (const auto& [key, value] : named) {
    // The doubled braces are the `fmt` escape and print as {name}. Texts given to `emplace_back`
    // directly are not formatted and keep single braces.
    if (value.find("{name}") == std::string::npos) errors.push_back(fmt::format("{}: потрібен {{name}}", key));
  }
  if (m.windows_extract.find("{ext}") == std::string::npos) errors.emplace_back("menu.windows_extract: потрібен {ext}");
  const Named required[] = {{"menu.macos_compress", m.macos_compress},
                            {"menu.macos_extract", m.macos_extract},
                            {"menu.macos_settings", m.macos_settings},
                            {"menu.windows_multi", m.windows_multi},
                            {"open_with.windows_registered", s.open_with.windows_registered}};
  for (const auto& [key, value] : required) {
    if (value.empty()) errors.push_back(fmt::format("{} порожній", key));
  }
  // Two empty messages are equal as well, so they give this finding on top of the two from the
  // loop above.
  if (m.macos_compress == m.macos_extract || m.macos_compress_types.empty())
    errors.emplace_back("menu.macos_*: різні повідомлення, типи не порожні");
  // Both lie below the user's share folder and must stay there.
  for (const auto& [key, value] : {Named{"menu.linux_service_menu", m.linux_service_menu},
                                   Named{"menu.linux_scripts", m.linux_scripts}}) {
    if (!is_relative_inside(value))
      errors.push_back(fmt::format("{} «{}»: відносний шлях без «.», «..» і порожніх частин", key, value));
  }
  // Separate from the path rule: "kio/servicemenus/x" fails only here, and an empty value fails
  // both.
  if (!m.linux_service_menu.ends_with(".desktop")) errors.emplace_back("menu.linux_service_menu: файл .desktop");
}

// Step 14.
void check_portable_package_menu(const Defaults& s, Findings& errors) {
  const Portable& portable = s.portable;
  // The loop below picks `data_dir` and `passwords_name` by their positions 1 and 4, so inserting
  // or moving a row means changing those indexes too.
  const Named required[] = {{"portable.marker_ext", portable.marker_ext},
                            {"portable.data_dir", portable.data_dir},
                            {"portable.bundle_ext", portable.bundle_ext},
                            {"portable.bundle_exe_dir", portable.bundle_exe_dir},
                            {"portable.passwords_name", portable.passwords_name}};
  for (const auto& [key, value] : required) {
    if (value.empty()) errors.push_back(fmt::format("{} порожній", key));
  }
  for (const auto& [key, value] : {required[1], required[4]}) {
    // `is_file_name` accepts an empty text, so an empty name is reported once, by the loop above,
    // and not a second time here.
    if (!is_file_name(value)) errors.push_back(fmt::format("{}: лише одна тека без «/»", key));
  }
  if (contains(portable.disabled, std::string())) errors.emplace_back("portable.disabled: порожній ключ");
  if (contains(s.package.disabled, std::string())) errors.emplace_back("package.disabled: порожній ключ");
  check_menu(s, errors);
}

// A path below the site's address: not empty, not absolute, no scheme and host of its own.
bool site_relative(const std::string& path) {
  return !path.empty() && !path.starts_with('/') && path.find("://") == std::string::npos;
}

// Step 15.
void check_update(const Update& u, Findings& errors) {
  if (u.interval_hours == 0) errors.emplace_back("update.interval_hours = 0");
  if (!site_relative(u.manifest)) errors.emplace_back("update.manifest: шлях від адреси сайту без «/» на початку");
  if (!site_relative(u.changelog)) errors.emplace_back("update.changelog: шлях від адреси сайту без «/» на початку");
  // Refusing a leading dot rules out "." and ".." along with hidden names such as ".changelog".
  if (u.changelog_cache.empty() || u.changelog_cache.find_first_of("/\\") != std::string::npos ||
      u.changelog_cache.starts_with('.'))
    errors.emplace_back("update.changelog_cache: лише імʼя файлу");
  // The opposite of the manifest rule: here the leading slash is required. An empty page has none
  // and is refused by the same test.
  if (!u.page.starts_with('/')) errors.emplace_back("update.page: шлях від адреси сайту з «/» на початку");
  if (u.dir.empty() || !is_file_name(u.dir)) errors.emplace_back("update.dir: лише одна тека без «/»");
  // The extension is written without its dot: "sig" passes, ".sig" does not, and neither does a
  // dot further inside.
  if (u.sig_ext.empty() || u.sig_ext.find_first_of("./\\") != std::string::npos)
    errors.emplace_back("update.sig_ext: порожнє або з роздільником");
  if (u.key_env.empty()) errors.emplace_back("update.key_env порожній");
  // Five values share one finding, so two zeros among them still give one text.
  if (u.manifest_max.bytes == 0 || u.changelog_max.bytes == 0 || u.size_max.bytes == 0 || u.connect_secs == 0 ||
      u.stall_secs == 0)
    errors.emplace_back("update: межі й час очікування — більше 0");
  if (std::any_of(u.os.begin(), u.os.end(), [](const auto& entry) { return entry.second.empty(); }))
    errors.emplace_back("update.os: порожній ключ");
  // The placeholder may be part of a longer argument. An empty `fetch` is refused too, as
  // `none_of` is true for an empty range; the `any_of` tests on `os` and `launch` let an empty
  // table pass.
  if (std::none_of(u.fetch.begin(), u.fetch.end(),
                   [](const std::string& arg) { return arg.find("{url}") != std::string::npos; }))
    errors.emplace_back("update.fetch: потрібен {url}");
  if (std::any_of(u.launch.begin(), u.launch.end(), [](const auto& entry) { return entry.second.empty(); }))
    errors.emplace_back("update.launch: порожня команда");
}

}  // namespace

bool bad_replacement(const std::set<std::string, std::less<>>& forbidden, std::string_view text) {
  // Has to come first: `any_of` over no characters is false and would accept the empty text.
  if (text.empty()) return true;
  const auto characters = text::characters(text);
  return std::any_of(characters.begin(), characters.end(), [&](const text::Character& c) {
    // Control characters and "/" are refused whatever the set holds, by code point; the others are
    // looked up by their bytes. A backslash is therefore refused only if the set contains it.
    return is_control(c.code) || c.code == U'/' || forbidden.contains(c.bytes);
  });
}

// Appends to `errors` without clearing it, so findings of groups that ran earlier stay in front.
void check_app_side(const Defaults& settings, Findings& errors) {
  check_app(settings, errors);
  check_platforms(settings.platform, errors);
  check_portable_package_menu(settings, errors);
  check_update(settings.update, errors);
}

}  // namespace registry::defaults
