// The consistency rules of the application, platform, portable, menu and update settings:
// each row changes the shipped settings once and names every finding, in order.

#include "registry/defaults/validate.hpp"

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Calls `bad_replacement` directly with a small set made for the test, so the outcome does not
// depend on the replacement table in the shipped settings. That keeps the two kinds of refusal
// apart: what is refused through the set, and what is refused whatever the set holds. The table
// rows further down test the same function again through the whole record, where the set comes
// from the keys of `forbidden_replace` and a refusal shows up as a finding.
TEST(BadReplacement, RefusesEmptyControlSlashAndForbiddenCharacters) {
  // "/" is left out on purpose of the set's content: the row "a/b" must be refused by the fixed
  // rule alone. The backslash has no fixed rule in the function, so its row is refused only
  // because it stands here. Each entry is one character as text, the same form as the keys that
  // `check_platforms` collects.
  const std::set<std::string, std::less<>> forbidden = {"<", "*", "\\"};
  // `bad` is the expected return value: true means the text may not be used as a replacement, so
  // the accepted rows are those with false.
  struct Case {
    std::string_view text;
    bool bad;
  };
  const Case cases[] = {
      {"_", false},        {"\uFF3F", false},     {"\uFF1C", false}, {"", true},
      {"<", true},         {"a<", true},          {"a/b", true},     {"\x01", true},
      {"\x7F", true},      {"\u0085", true},      {"\u00A0", false}, {"\\", true},
  };
  // `EXPECT_EQ` does not end the test, so one wrong row does not hide the results of the rows
  // after it.
  for (const Case& c : cases) {
    // Adds the row's text to a failure message; without it a failure would show only two truth
    // values and not which row they belong to. The trace lasts for one round of the loop. For the
    // empty row it is blank, and for the control rows it holds characters that may not be visible
    // in the output.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(bad_replacement(forbidden, c.text), c.bad);
  }
  // The counterpart of the "<" row: with an empty set the same text is accepted. "<" is thus
  // refused only because the set contains it, and the function carries no list of Windows
  // characters of its own. A built-in list would pass all rows of the table and fail here.
  EXPECT_FALSE(bad_replacement({}, "<"));
}

// A row holds a name, the edits as path and new value, and the expected findings; an empty last
// list means the edited settings must pass. Findings follow the order of the checks, not of the
// edits: the row that changes scrim before ground expects ground first. Rows with several faults
// and one text pin down the rules that report once, such as two stray icon sizes. Values on a
// limit, such as a corner of 0.5, guard against a changed comparison. Rewording or reordering a
// finding in the checks means changing its rows here.
INSTANTIATE_TEST_SUITE_P(
    AppSide, SettingsFindings,
    ::testing::Values(
        // Application.
        Mutation{"ink of five digits", {{"app/theme/ink", R"("#1B1E2")"}}, {"app.theme.ink «#1B1E2»: очікується #RRGGBB"}},
        Mutation{"colour without the hash", {{"app/theme/ink", R"("1B1E21A")"}}, {"app.theme.ink «1B1E21A»: очікується #RRGGBB"}},
        Mutation{"colours in declaration order",
                 {{"app/theme/scrim", R"("black")"}, {"app/theme/ground", R"("#GGGGGG")"}, {"app/theme/accent", R"("#a34a25")"}},
                 {"app.theme.ground «#GGGGGG»: очікується #RRGGBB", "app.theme.scrim «black»: очікується #RRGGBB"}},
        Mutation{"view not offered", {{"app/view/default", R"("expert")"}}, {"app.view.default «expert» не в app.view.order"}},
        Mutation{"no languages", {{"app/languages", "[]"}}, {"app.languages порожній"}},
        Mutation{"shortcut of two letters", {{"app/keys/open", R"("oo")"}}, {"app.keys.open «oo»: один символ"}},
        Mutation{"empty shortcut", {{"app/keys/settings", R"("")"}}, {"app.keys.settings «»: один символ"}},
        Mutation{"one Cyrillic letter", {{"app/keys/open", R"("щ")"}}, {}},
        Mutation{"preview lists",
                 {{"app/preview/image", R"(["png", "PNG", "txt"])"}, {"app/preview/text", R"(["txt", "txt"])"}},
                 {"app.preview.image: «PNG» — малими літерами, без крапки", "app.preview.text: «txt» повторюється"}},
        Mutation{"scrim above 1", {{"app/layout/scrim_alpha", "1.5"}}, {"app.layout.scrim_alpha поза 0..=1"}},
        Mutation{"scrim nan", {{"app/layout/scrim_alpha", "nan"}}, {"app.layout.scrim_alpha поза 0..=1"}},
        Mutation{"scrim at both ends", {{"app/layout/scrim_alpha", "0"}}, {}},
        Mutation{"target 0", {{"app/layout/target", "0"}, {"app/layout/row", "0"}}, {"app.layout: row менше target"}},
        Mutation{"row below target", {{"app/layout/row", "43.5"}}, {"app.layout: row менше target"}},
        Mutation{"no opener on this system", {{"platform/linux/open_with", "[]"}}, {"platform.*.open_with порожній"}},
        Mutation{"no opener on another system", {{"platform/macos/open_with", "[]"}}, {}},
        Mutation{"icon name without size", {{"app/brand/png", R"("icon.png")"}}, {"app.brand.png: потрібен {size}"}},
        Mutation{"two stray icon sizes once", {{"app/brand/ico_sizes", "[16, 20, 40]"}},
                 {"app.brand.ico_sizes: розмір не з app.brand.sizes"}},
        Mutation{"window size not made", {{"app/brand/window", "100"}}, {"app.brand.window: розмір не з app.brand.sizes"}},
        Mutation{"icon types wrong in size and name, each once",
                 {{"app/brand/icns_types", R"({ icp4 = 16, abc = 17, "ïcp5" = 32, ic0 = 33 })"}},
                 {"app.brand.icns_types: розмір не з app.brand.sizes", "app.brand.icns_types: тип — чотири знаки ASCII"}},
        Mutation{"mark above 1", {{"app/brand/mark", "1.5"}}, {"app.brand: mark поза 0..=1 або corner поза 0..=0.5"}},
        Mutation{"corner above half", {{"app/brand/corner", "0.6"}}, {"app.brand: mark поза 0..=1 або corner поза 0..=0.5"}},
        Mutation{"corner of half", {{"app/brand/corner", "0.5"}, {"app/brand/mark", "1"}}, {}},
        Mutation{"no sample archives", {{"app/demo/archives", "[]"}}, {"app.demo.archives: потрібен хоча б один архів з файлами"}},
        Mutation{"a sample archive without files and squeezes above 100",
                 {{"app/demo/archives",
                   R"([{ name = "a", files = [] }, { name = "b", files = [{ path = "x", size = 1, squeeze = 101, age = 0 },
                       { path = "y", size = 1, squeeze = 200, age = 0 }] }])"}},
                 {"app.demo.archives: потрібен хоча б один архів з файлами", "app.demo: squeeze понад 100"}},
        // Platform tables.
        Mutation{"no reserved names", {{"platform/windows/reserved_names", "[]"}}, {"platform.windows.reserved_names порожній"}},
        Mutation{"reserved names not in capitals",
                 {{"platform/windows/reserved_names", R"(["CON", "Com1", "", "COM\u00B9"])"}},
                 {"platform.windows.reserved_names: «Com1» — великими літерами",
                  "platform.windows.reserved_names: «» — великими літерами"}},
        Mutation{"character replaced by itself", {{"platform/windows/forbidden_replace/<", R"("<")"}},
                 {"platform.windows: заміна «<» для «<» недопустима"}},
        Mutation{"key of two characters", {{"platform/windows/forbidden_replace/ab", R"("x")"}},
                 {"platform.windows: ключ «ab» — один символ"}},
        Mutation{"trailing replacements after the forbidden ones",
                 {{"platform/windows/trailing_replace/.", R"("a/b")"}, {"platform/windows/forbidden_replace/?", R"("\u0001")"}},
                 {"platform.windows: заміна «\x01» для «?» недопустима", "platform.windows: заміна «a/b» для «.» недопустима"}},
        Mutation{"forbidden reserved suffix", {{"platform/windows/reserved_suffix", R"("*")"}},
                 {"platform.windows.reserved_suffix недопустимий"}},
        Mutation{"empty control replacement", {{"platform/windows/control_replace", R"("")"}},
                 {"platform.windows.control_replace недопустимий"}},
        Mutation{"empty Windows keys", {{"platform/windows/host_key", R"("")"}, {"platform/windows/zone_stream", R"("")"}},
                 {"platform.windows.zone_stream порожній", "platform.windows.host_key порожній"}},
        Mutation{"unc verbatim prefix shorter", {{"platform/windows/verbatim_unc_prefix", R"('\\')"}},
                 {"platform.windows.verbatim_unc_prefix не починається з verbatim_prefix"}},
        Mutation{"no quarantine attribute", {{"platform/macos/quarantine_xattr", R"("")"}},
                 {"platform.macos.quarantine_xattr порожній"}},
        Mutation{"folder bases once per list",
                 {{"platform/linux/log_base", "[]"},
                  {"platform/macos/data_base", "[]"},
                  {"platform/macos/config_base", R"([{ env = "HOME", sub = "" }, { env = "", sub = "x" }])"},
                  {"platform/windows/config_base", R"([{ env = "", sub = "" }, { env = "", sub = "" }])"}},
                 {"platform.windows: база теки порожня або без env", "platform.macos: база теки порожня або без env",
                  "platform.macos: база теки порожня або без env", "platform.linux: база теки порожня або без env"}},
        Mutation{"no share or runtime folder base",
                 {{"platform/linux/share_base", R"([{ env = "", sub = ".local/share" }])"},
                  {"platform/linux/runtime_base", "[]"}},
                 {"platform.linux.share_base: база теки порожня або без env",
                  "platform.linux.runtime_base: база теки порожня або без env"}},
        Mutation{"mode mask beyond permission bits", {{"platform/unix/mode_mask", "0o10000"}},
                 {"platform.unix.mode_mask понад 0o7777"}},
        // Portable edition, package, menu.
        Mutation{"empty portable names in order",
                 {{"portable/passwords_name", R"("")"}, {"portable/marker_ext", R"("")"}},
                 {"portable.marker_ext порожній", "portable.passwords_name порожній"}},
        Mutation{"portable folder is the parent", {{"portable/data_dir", R"("..")"}}, {"portable.data_dir: лише одна тека без «/»"}},
        Mutation{"portable folder path", {{"portable/data_dir", R"("a/b")"}}, {"portable.data_dir: лише одна тека без «/»"}},
        Mutation{"passwords file is the folder", {{"portable/passwords_name", R"(".")"}},
                 {"portable.passwords_name: лише одна тека без «/»"}},
        Mutation{"empty disabled features", {{"package/disabled", R"([""])"}, {"portable/disabled", R"(["x", ""])"}},
                 {"portable.disabled: порожній ключ", "package.disabled: порожній ключ"}},
        Mutation{"menu poll of 0", {{"menu/gather_poll_ms", "0"}}, {"menu.gather_*: 0 < poll ≤ gather < stale"}},
        Mutation{"menu gather equal to poll", {{"menu/gather_ms", "50"}}, {}},
        Mutation{"menu gather as long as stale", {{"menu/gather_ms", "60000"}}, {"menu.gather_*: 0 < poll ≤ gather < stale"}},
        Mutation{"menu stale of 0", {{"menu/gather_stale_s", "0"}}, {"menu.gather_*: 0 < poll ≤ gather < stale"}},
        Mutation{"menu stale beyond 64 bits", {{"menu/gather_stale_s", "18446744073709551"}}, {}},
        Mutation{"menu arguments equal", {{"menu/compress_arg", R"("--extract")"}}, {"menu.*_arg: різні, з «-»"}},
        Mutation{"menu argument without dash", {{"menu/extract_arg", R"("extract")"}}, {"menu.*_arg: різні, з «-»"}},
        Mutation{"menu folder path", {{"menu/gather_dir", R"("a/b")"}}, {"menu.gather_dir: лише одна тека"}},
        Mutation{"menu folder of two dots", {{"menu/gather_dir", R"("..")"}}, {}},
        Mutation{"texts without the product name",
                 {{"open_with/windows_default_page", R"("x")"}, {"menu/gather_lock", R"("lock")"}},
                 {"menu.gather_lock: потрібен {name}", "open_with.windows_default_page: потрібен {name}"}},
        Mutation{"extract entry without extension", {{"menu/windows_extract", R"('x\{name}')"}},
                 {"menu.windows_extract: потрібен {ext}"}},
        Mutation{"empty menu texts", {{"open_with/windows_registered", R"("")"}, {"menu/windows_multi", R"("")"}},
                 {"menu.windows_multi порожній", "open_with.windows_registered порожній"}},
        Mutation{"one service message for both", {{"menu/macos_extract", R"("compressFiles")"}},
                 {"menu.macos_*: різні повідомлення, типи не порожні"}},
        Mutation{"no service types", {{"menu/macos_compress_types", "[]"}}, {"menu.macos_*: різні повідомлення, типи не порожні"}},
        Mutation{"file-manager menus leaving the share folder",
                 {{"menu/linux_service_menu", R"("kio/../x.desktop")"}, {"menu/linux_scripts", R"("/nautilus/scripts")"}},
                 {"menu.linux_service_menu «kio/../x.desktop»: відносний шлях без «.», «..» і порожніх частин",
                  "menu.linux_scripts «/nautilus/scripts»: відносний шлях без «.», «..» і порожніх частин"}},
        Mutation{"file-manager menus with empty or backslashed pieces",
                 {{"menu/linux_service_menu", R"("kio//x.desktop")"}, {"menu/linux_scripts", R"('nautilus\scripts')"}},
                 {"menu.linux_service_menu «kio//x.desktop»: відносний шлях без «.», «..» і порожніх частин",
                  "menu.linux_scripts «nautilus\\scripts»: відносний шлях без «.», «..» і порожніх частин"}},
        Mutation{"service menu not a desktop file", {{"menu/linux_service_menu", R"("kio/servicemenus/x")"}},
                 {"menu.linux_service_menu: файл .desktop"}},
        Mutation{"empty scripts folder", {{"menu/linux_scripts", R"("")"}},
                 {"menu.linux_scripts «»: відносний шлях без «.», «..» і порожніх частин"}},
        // Self-update.
        Mutation{"update interval 0", {{"update/interval_hours", "0"}}, {"update.interval_hours = 0"}},
        Mutation{"absolute manifest", {{"update/manifest", R"("/release.json")"}},
                 {"update.manifest: шлях від адреси сайту без «/» на початку"}},
        Mutation{"manifest with its own host", {{"update/manifest", R"("https://x/release.json")"}},
                 {"update.manifest: шлях від адреси сайту без «/» на початку"}},
        Mutation{"manifest of two segments", {{"update/manifest", R"("v1/release.json")"}}, {}},
        Mutation{"empty changelog", {{"update/changelog", R"("")"}}, {"update.changelog: шлях від адреси сайту без «/» на початку"}},
        Mutation{"hidden changelog cache", {{"update/changelog_cache", R"(".changelog")"}}, {"update.changelog_cache: лише імʼя файлу"}},
        Mutation{"changelog cache in a folder", {{"update/changelog_cache", R"("a\\b")"}}, {"update.changelog_cache: лише імʼя файлу"}},
        Mutation{"empty page", {{"update/page", R"("")"}}, {"update.page: шлях від адреси сайту з «/» на початку"}},
        Mutation{"relative page", {{"update/page", R"("download")"}}, {"update.page: шлях від адреси сайту з «/» на початку"}},
        Mutation{"update folder of two dots", {{"update/dir", R"("..")"}}, {"update.dir: лише одна тека без «/»"}},
        Mutation{"empty update folder", {{"update/dir", R"("")"}}, {"update.dir: лише одна тека без «/»"}},
        Mutation{"signature extension with a dot", {{"update/sig_ext", R"(".sig")"}}, {"update.sig_ext: порожнє або з роздільником"}},
        Mutation{"no signing key variable", {{"update/key_env", R"("")"}}, {"update.key_env порожній"}},
        Mutation{"limits and waits once", {{"update/size_max", "0"}, {"update/stall_secs", "0"}},
                 {"update: межі й час очікування — більше 0"}},
        Mutation{"empty manifest entry", {{"update/os/macos", R"("")"}}, {"update.os: порожній ключ"}},
        Mutation{"download without address", {{"update/fetch", R"(["curl", "{max}"])"}}, {"update.fetch: потрібен {url}"}},
        Mutation{"empty launch command", {{"update/launch/linux", "[]"}}, {"update.launch: порожня команда"}}),
    mutation_name);

}  // namespace
}  // namespace registry::defaults::testing
