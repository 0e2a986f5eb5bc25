// The values of the embedded defaults table, read through the settings records, against the
// values the program is specified with.

#include "registry/defaults.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace registry::defaults::testing {
namespace {

using Strings = std::vector<std::string>;

// Reads the table once and shares the result among all tests of the suite. GoogleTest makes a new
// fixture object for each test, so the settings are held in a static member instead of an ordinary
// one.
class Embedded : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. It returns void, which the fatal assertion
  // needs in order to leave early, and that assertion has to come before the result is
  // dereferenced.
  static void SetUpTestSuite() {
    auto read = Defaults::deserialize(embedded_settings());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    // The settings are moved to the heap because they must outlive this function and every single
    // fixture object; TearDownTestSuite releases them.
    defaults_ = new Defaults(std::move(*read));
  }
  static void TearDownTestSuite() {
    delete defaults_;
    // Leaves no dangling pointer behind, and a repeated run of the suite starts again from null.
    defaults_ = nullptr;
  }
  // Hands out a const reference, so no test can change what a later one sees. It may be called
  // only between the suite's set-up and tear-down.
  static const Defaults& d() { return *defaults_; }

 private:
  // `inline` lets the static member be defined inside the class, without a separate definition
  // outside it.
  static inline Defaults* defaults_ = nullptr;
};

TEST_F(Embedded, Modes) {
  // The list is compared in order, unlike the map of modes below, whose order comes from its keys.
  EXPECT_EQ(d().mode, (ModeSection{"normal", {"fast", "normal", "max"}}));
  // The braces fill ModeProfile in member order. The first two numbers are equal for `fast` and
  // `normal`, so only the `max` row, with 19 and 9, would reveal those two members being swapped.
  const std::map<std::string, ModeProfile> modes = {
      {"fast", {1, 1, 20, true}}, {"normal", {6, 6, 20, true}}, {"max", {19, 9, 22, false}}};
  EXPECT_EQ(d().modes, modes);
}

// Each expected profile starts from a default-constructed Profile and sets only what differs. A
// key added to a profile in the table therefore fails the comparison until it is set here as well.
TEST_F(Embedded, Profiles) {
  EXPECT_EQ(d().profile,
            (ProfileSection{"normal", {"normal", "fast", "mail", "backup", "secure"}, "profiles.toml", 50, 64}));
  Profile fast, mail, backup, secure;
  fast.mode = "fast";
  fast.recovery_pct = 0;
  mail.volume = "email";
  backup.recovery_pct = 5;
  backup.index_copy = true;
  secure.password = true;
  // `normal` is an untouched Profile, which pins that this profile changes nothing from the member
  // defaults.
  const std::map<std::string, Profile> profiles = {
      {"normal", Profile{}}, {"fast", fast}, {"mail", mail}, {"backup", backup}, {"secure", secure}};
  // Comparing whole maps also catches a profile that was added or dropped, not just a changed one.
  EXPECT_EQ(d().profiles, profiles);
}

TEST_F(Embedded, Formats) {
  EXPECT_TRUE(d().formats.planned.empty());
  // The order is pinned here, because the map of write formats below is sorted by name and cannot
  // show it.
  EXPECT_EQ(d().formats.order, (Strings{"zip", "7z", "tar", "tar.gz", "tar.zst"}));
  // Shared by the zip and 7z rows, so a difference between their method lists would need two
  // separate lists here.
  const Strings methods = {"deflate", "zstd", "store"};
  // The inner maps lead from a method or filter to the name of the level it takes. The rows differ
  // in one easily missed place: under zip both deflate and zstd use `deflate_level`, while under
  // 7z zstd uses `zstd_level`. Plain tar has neither, so its inner members are empty.
  const std::map<std::string, WriteFormat> write = {
      {"zip", {"zip", {}, methods, {{"deflate", "deflate_level"}, {"zstd", "deflate_level"}}, "aes256"}},
      {"7z", {"7zip", {}, methods, {{"deflate", "deflate_level"}, {"zstd", "zstd_level"}}, {}}},
      {"tar", {"paxr", {}, {}, {}, {}}},
      {"tar.gz", {"paxr", "gzip", {}, {{"gzip", "deflate_level"}}, {}}},
      {"tar.zst", {"paxr", "zstd", {}, {{"zstd", "zstd_level"}}, {}}}};
  EXPECT_EQ(d().formats.write, write);
}

TEST_F(Embedded, JunkAndEstimate) {
  EXPECT_TRUE(d().junk.enabled);
  // The masks are compared as a list, so moving one in the table fails the test just as changing
  // one does.
  EXPECT_EQ(d().junk.masks, (Strings{".DS_Store", "._*", ".Spotlight-V100", ".Trashes", ".fseventsd",
                                     ".TemporaryItems", ".AppleDouble", "Thumbs.db", "ehthumbs.db",
                                     "desktop.ini", "$RECYCLE.BIN", "System Volume Information", "~$*"}));
  // Sizes are compared in bytes after their unit was applied: 8388608 is 8 MiB, and 524288 below
  // is 512 KiB.
  EXPECT_EQ(d().estimate.sample.bytes, 8388608u);
  EXPECT_EQ(d().estimate.per_file.bytes, 524288u);
}

TEST_F(Embedded, Application) {
  const App& app = d().app;
  EXPECT_EQ(app.state_name, "app.toml");
  EXPECT_EQ(app.preview_dir, "preview");
  EXPECT_EQ(app.recent_max, 8u);
  EXPECT_EQ(app.progress_ms, 100u);
  EXPECT_EQ(app.preview_max.bytes, 8388608u);
  EXPECT_EQ(app.preview_text_chars, 4000u);
  // 512 MiB, that is 512 × 1048576 bytes.
  EXPECT_EQ(app.auto_check_max.bytes, 536870912u);
  // The sequence counts as well as the set, so a new language has to be put at the same place in
  // both lists.
  EXPECT_EQ(app.languages, (Strings{"en", "uk", "es", "pt", "fr", "de", "it", "pl", "tr", "ar", "hi",
                                    "zh", "ja", "ko", "id"}));
  EXPECT_EQ(app.choice_columns, 3u);
  EXPECT_TRUE(app.later.empty());
  EXPECT_EQ(app.preview.image, (Strings{"png", "jpg", "jpeg", "gif", "webp", "bmp"}));
  EXPECT_EQ(app.preview.text,
            (Strings{"txt", "md", "csv", "tsv", "log", "json", "toml", "yaml", "yml", "xml",
                     "html", "htm", "css", "ini", "cfg", "conf", "rs", "py", "js", "ts",
                     "c", "h", "cpp", "hpp", "java", "go", "sh", "ps1", "bat", "sql"}));
  // The values follow the member order of AppKeys, and swapping two of them would still compile.
  EXPECT_EQ(app.keys, (AppKeys{"k", "o", "n", "f", ","}));
}

TEST_F(Embedded, BrandAndFont) {
  const AppBrand& brand = d().app.brand;
  EXPECT_EQ(brand.logo, "app/assets/brand/logo.svg");
  EXPECT_EQ(brand.dir, "app/assets/brand");
  EXPECT_EQ(brand.png, "icon-{size}.png");
  EXPECT_EQ(brand.sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256, 512, 1024}));
  EXPECT_EQ(brand.ico, "app.ico");
  // These sizes end at 256, the largest an ICO directory entry can state, while the list of sizes
  // above goes on to 1024.
  EXPECT_EQ(brand.ico_sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
  EXPECT_EQ(brand.icns, "app.icns");
  // Held in byte order of the types, whatever order the table writes them in.
  const std::vector<std::pair<std::string, std::uint32_t>> icns(brand.icns_types.begin(), brand.icns_types.end());
  // Digits sort below letters, so `ic07` to `ic10` come before `icp4`, although the latter stand
  // for the smaller sizes.
  EXPECT_EQ(icns, (std::vector<std::pair<std::string, std::uint32_t>>{
                      {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
                      {"icp4", 16}, {"icp5", 32}, {"icp6", 64}}));
  EXPECT_EQ(brand.window, 256u);
  // The suffix matters here and in the next line: 0.72 has no exact binary form, and the float
  // nearest to it is not equal to the double nearest to it.
  EXPECT_EQ(brand.mark, 0.72f);
  EXPECT_EQ(brand.corner, 0.22f);

  EXPECT_EQ(d().app.font, (AppFont{"IBM Plex Sans", "IBM Plex Mono", "app/assets/fonts",
                                   {"IBMPlexSans-Regular.ttf", "IBMPlexSans-Medium.ttf",
                                    "IBMPlexSans-SemiBold.ttf", "IBMPlexMono-Regular.ttf"},
                                   "OFL.txt"}));
}

// Pairs each colour with a pointer to its member, so one loop can compare them all. The key text
// serves only to name the colour in a failure.
TEST_F(Embedded, ThemeColours) {
  const struct {
    const char* key;
    std::string AppTheme::*member;
    const char* colour;
  } colours[] = {
      {"ground", &AppTheme::ground, "#F2F0EB"}, {"surface", &AppTheme::surface, "#FFFFFF"},
      {"ink", &AppTheme::ink, "#1B1E21"}, {"muted", &AppTheme::muted, "#5A5D63"},
      {"faint", &AppTheme::faint, "#A3A59E"}, {"line", &AppTheme::line, "#DEDAD2"},
      {"line_soft", &AppTheme::line_soft, "#ECE9E2"}, {"border", &AppTheme::border, "#C9CAC2"},
      {"field", &AppTheme::field, "#F8F8F6"}, {"field_border", &AppTheme::field_border, "#DCDCD5"},
      {"accent", &AppTheme::accent, "#A34A25"}, {"accent_hover", &AppTheme::accent_hover, "#7E3518"},
      {"accent_soft", &AppTheme::accent_soft, "#FBF1EB"}, {"on_accent", &AppTheme::on_accent, "#FFFFFF"},
      {"selection", &AppTheme::selection, "#F6E7DF"}, {"success", &AppTheme::success, "#1E6B3A"},
      {"success_soft", &AppTheme::success_soft, "#E5F2EA"}, {"warn_soft", &AppTheme::warn_soft, "#FDF3E6"},
      {"warn_border", &AppTheme::warn_border, "#F0D3AE"}, {"warn_ink", &AppTheme::warn_ink, "#7A3A00"},
      {"warn_text", &AppTheme::warn_text, "#4A3420"}, {"warn_icon", &AppTheme::warn_icon, "#9A4A00"},
      {"danger", &AppTheme::danger, "#A3262A"}, {"skeleton", &AppTheme::skeleton, "#E6E6E0"},
      {"skeleton_strong", &AppTheme::skeleton_strong, "#D9DAD3"}, {"scrim", &AppTheme::scrim, "#8E8F89"},
  };
  // Ties the table to the record: a colour added to AppTheme changes the number of keys and fails
  // here until it gets a row. It is fatal, so a table of the wrong length is reported before any
  // colour is compared.
  ASSERT_EQ(std::size(colours), keys_of<AppTheme>().size());
  for (const auto& c : colours) {
    SCOPED_TRACE(c.key);
    // `.*` binds more tightly than the comma but less tightly than the dots before it, so the
    // member is taken from `theme` without parentheses.
    EXPECT_EQ(d().app.theme.*c.member, c.colour);
  }
}

// Works like the colour test, with pointers to float members. Metrics of another type cannot stand
// in that table and are compared after the loop, and they are the 4 added in the size check. A new
// float needs a row, while a new metric of another type needs its own expectation and a larger
// number there.
TEST_F(Embedded, LayoutMetrics) {
  const AppLayout& layout = d().app.layout;
  const struct {
    const char* key;
    float AppLayout::*member;
    float value;
  } metrics[] = {
    {"target", &AppLayout::target, 44.0f}, {"control", &AppLayout::control, 40.0f},
    {"row", &AppLayout::row, 44.0f}, {"palette_row", &AppLayout::palette_row, 52.0f},
    {"radius", &AppLayout::radius, 8.0f}, {"radius_soft", &AppLayout::radius_soft, 10.0f},
    {"radius_card", &AppLayout::radius_card, 12.0f},
    {"radius_palette", &AppLayout::radius_palette, 14.0f},
    {"radius_dialog", &AppLayout::radius_dialog, 16.0f},
    {"radius_small", &AppLayout::radius_small, 6.0f},
    {"radius_pill", &AppLayout::radius_pill, 16.0f},
    {"radius_sketch", &AppLayout::radius_sketch, 3.0f},
    {"radius_sketch_block", &AppLayout::radius_sketch_block, 4.0f},
    {"hairline", &AppLayout::hairline, 1.0f}, {"drop_border", &AppLayout::drop_border, 2.0f},
    {"dash", &AppLayout::dash, 6.0f}, {"xs", &AppLayout::xs, 2.0f},
    {"gap_tiny", &AppLayout::gap_tiny, 4.0f}, {"gap_small", &AppLayout::gap_small, 6.0f},
    {"gap_compact", &AppLayout::gap_compact, 8.0f}, {"gap_row", &AppLayout::gap_row, 10.0f},
    {"gap", &AppLayout::gap, 12.0f}, {"gap_mid", &AppLayout::gap_mid, 16.0f},
    {"pad", &AppLayout::pad, 20.0f}, {"pad_dialog", &AppLayout::pad_dialog, 24.0f},
    {"pad_large", &AppLayout::pad_large, 32.0f}, {"gap_section", &AppLayout::gap_section, 40.0f},
    {"pad_page", &AppLayout::pad_page, 48.0f}, {"pad_huge", &AppLayout::pad_huge, 56.0f},
    {"pad_nav", &AppLayout::pad_nav, 14.0f}, {"pad_button", &AppLayout::pad_button, 18.0f},
    {"pad_cta", &AppLayout::pad_cta, 22.0f}, {"pill_x", &AppLayout::pill_x, 12.0f},
    {"pill_y", &AppLayout::pill_y, 6.0f}, {"kbd_x", &AppLayout::kbd_x, 8.0f},
    {"kbd_y", &AppLayout::kbd_y, 2.0f}, {"text", &AppLayout::text, 14.0f},
    {"text_small", &AppLayout::text_small, 13.0f}, {"text_tiny", &AppLayout::text_tiny, 12.0f},
    {"text_large", &AppLayout::text_large, 15.0f}, {"text_lead", &AppLayout::text_lead, 16.0f},
    {"text_input", &AppLayout::text_input, 17.0f}, {"heading", &AppLayout::heading, 20.0f},
    {"title", &AppLayout::title, 24.0f}, {"icon_small", &AppLayout::icon_small, 16.0f},
    {"icon", &AppLayout::icon, 18.0f}, {"icon_large", &AppLayout::icon_large, 20.0f},
    {"radio", &AppLayout::radio, 13.0f}, {"count", &AppLayout::count, 22.0f},
    {"badge", &AppLayout::badge, 36.0f}, {"logo", &AppLayout::logo, 22.0f},
    {"drop_icon", &AppLayout::drop_icon, 48.0f}, {"sidebar", &AppLayout::sidebar, 200.0f},
    {"inspector", &AppLayout::inspector, 300.0f}, {"preview", &AppLayout::preview, 280.0f},
    {"content", &AppLayout::content, 640.0f}, {"narrow", &AppLayout::narrow, 420.0f},
    {"progress", &AppLayout::progress, 240.0f}, {"history_date", &AppLayout::history_date, 150.0f},
    {"history_op", &AppLayout::history_op, 180.0f}, {"dialog", &AppLayout::dialog, 720.0f},
    {"palette", &AppLayout::palette, 640.0f}, {"palette_top", &AppLayout::palette_top, 96.0f},
    {"list_rows", &AppLayout::list_rows, 8.0f}, {"notice_rows", &AppLayout::notice_rows, 4.0f},
    {"search", &AppLayout::search, 220.0f}, {"archive_search", &AppLayout::archive_search, 240.0f},
    {"focus_width", &AppLayout::focus_width, 2.0f}, {"scrim_alpha", &AppLayout::scrim_alpha, 0.6f},
    {"sketch_title", &AppLayout::sketch_title, 0.6f},
    {"sketch_block", &AppLayout::sketch_block, 80.0f},
    {"sketch_ratio", &AppLayout::sketch_ratio, 0.75f},
  };
  // Every metric: the floats above, then the count and the three lists.
  ASSERT_EQ(std::size(metrics) + 4, keys_of<AppLayout>().size());
  for (const auto& m : metrics) {
    SCOPED_TRACE(m.key);
    // The comparison is exact. Values such as 44 or 0.75 have an exact float form, but 0.6 matches
    // only because the table also stores it as a float.
    EXPECT_EQ(layout.*m.member, m.value);
  }
  EXPECT_EQ(layout.hash_chars, 4u);
  // The lengths are part of the array types, so a list with one element more or less would not
  // compile against the member.
  EXPECT_EQ(layout.sketch_lines, (std::array<float, 3>{0.9f, 0.85f, 0.7f}));
  EXPECT_EQ(layout.columns, (std::array<std::uint16_t, 4>{353, 183, 187, 219}));
  EXPECT_EQ(layout.columns_advanced, (std::array<std::uint16_t, 3>{327, 203, 207}));
}

TEST_F(Embedded, DemonstrationScreens) {
  const AppDemo& demo = d().app.demo;
  EXPECT_EQ(demo.flag, "--demo-screen");
  EXPECT_EQ(demo.lang_flag, "--demo-lang");
  EXPECT_EQ(demo.screens, (Strings{"Main", "Archive", "Advanced", "Wizard", "FirstRun", "Palette"}));
  // The folder and the selected file fit the first archive below, which contains `Звіти/q1.pdf`.
  // Renaming that entry would call for changing these values together.
  EXPECT_EQ(demo.dir, "Звіти");
  EXPECT_EQ(demo.select, "q1.pdf");
  EXPECT_EQ(demo.palette_query, "том");
  EXPECT_EQ(demo.first_step, 1u);
  EXPECT_EQ(demo.wizard_step, 1u);
  EXPECT_EQ(demo.ready, "ready");
  EXPECT_EQ(demo.shots, "tools/screens/shots");
  EXPECT_EQ(demo.shot, "{screen}.png");
  EXPECT_EQ(demo.shot_lang, "{screen}.{lang}.png");
  EXPECT_EQ(demo.shot_mockup, "{screen}.mockup.png");
  EXPECT_EQ(demo.mockups, "tools/screens/mockups");
  EXPECT_EQ(demo.mockup_suffix, ".dc.html");
  EXPECT_EQ(demo.mockup_script, "tools/screens/render_mockups.py");
  EXPECT_EQ(demo.settle_ms, 1500u);
  EXPECT_EQ(demo.wait_s, 300u);

  // The sizes below are written in KiB for reading, but ByteSize holds bytes, so each is
  // multiplied: 12 × 1024 gives 12288.
  constexpr std::uint64_t KiB = 1024;
  // Archives and their files are lists and are compared in order. Each file gives its path, its
  // size in inner braces because ByteSize is a type of its own, and two further numbers.
  const std::vector<DemoArchive> archives = {
      {"Проєкт осінь",
       {{"Звіти/Чернетки/вступ.docx", {96 * KiB}, 70, 7},
        {"Звіти/Чернетки/план.docx", {64 * KiB}, 70, 7},
        {"Звіти/Чернетки/кошторис.xlsx", {120 * KiB}, 75, 7},
        {"Звіти/Чернетки/нотатки.txt", {12 * KiB}, 80, 7},
        {"Звіти/Чернетки/схема.png", {180 * KiB}, 5, 7},
        {"Звіти/Чернетки/лист.docx", {48 * KiB}, 70, 7},
        {"Звіти/q1.pdf", {4300 * KiB}, 38, 3},
        {"Звіти/q2.xlsx", {1126 * KiB}, 71, 3},
        {"Звіти/презентація.pptx", {18842 * KiB}, 12, 5},
        {"Звіти/фото об\u02BCєкта.jpg", {6963 * KiB}, 22, 6},  // modifier letter apostrophe
        {"Звіти/старі звіти.zip", {3072 * KiB}, 0, 570},
        {"Звіти/звіт.pdf.exe", {922 * KiB}, 4, 1}}},
      {"Фото 2026",
       {{"Фото 2026/січень.jpg", {1400 * KiB}, 3, 40}, {"Фото 2026/лютий.jpg", {1100 * KiB}, 3, 12}}},
      {"Документи",
       {{"Документи/договір.pdf", {2400 * KiB}, 30, 20},
        {"Документи/рахунок.pdf", {900 * KiB}, 30, 18},
        {"Документи/опис.txt", {60 * KiB}, 75, 18}}}};
  EXPECT_EQ(demo.archives, archives);

  // Adds up the file sizes of each archive as a second check on the long table above. For the
  // second archive, 1400 + 1100 = 2500 KiB, which is 2560000 bytes.
  std::vector<std::uint64_t> totals;
  // The sum starts from a 64-bit zero because std::accumulate keeps its running total in the type
  // of the start value; a plain 0 would make that an int.
  for (const auto& archive : demo.archives)
    totals.push_back(std::accumulate(archive.files.begin(), archive.files.end(), std::uint64_t{0},
                                     [](std::uint64_t sum, const DemoFile& f) { return sum + f.size.bytes; }));
  // The other two totals follow in the same way: 35745 KiB for the first archive and 2400 + 900 +
  // 60 = 3360 KiB for the third.
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{36'602'880, 2'560'000, 3'440'640}));
}

TEST_F(Embedded, Update) {
  const Update& u = d().update;
  // The member ends in an underscore because `auto` is a C++ keyword and cannot be a name.
  EXPECT_TRUE(u.auto_);
  EXPECT_EQ(u.interval_hours, 24u);
  EXPECT_EQ(u.manifest, "release.json");
  EXPECT_EQ(u.page, "/");
  // Only two systems have a short name here; there is no entry for linux, although the launch
  // commands below include one.
  EXPECT_EQ(u.os, (std::map<std::string, std::string>{{"macos", "mac"}, {"windows", "win"}}));
  EXPECT_EQ(u.dir, "update");
  EXPECT_EQ(u.manifest_max.bytes, 65536u);
  EXPECT_EQ(u.changelog, "changelog.json");
  EXPECT_EQ(u.changelog_max.bytes, 262144u);
  EXPECT_EQ(u.changelog_cache, "changelog.json");
  EXPECT_EQ(u.size_max.bytes, 1073741824u);
  EXPECT_EQ(u.connect_secs, 15u);
  EXPECT_EQ(u.stall_secs, 30u);
  EXPECT_EQ(u.public_key, "ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=");
  EXPECT_EQ(u.key_env, "KESTRIX_SIGN_KEY");
  EXPECT_EQ(u.sig_ext, "sig");
  // Held in byte order of the system names: linux before macos.
  const std::vector<std::pair<std::string, Strings>> launch(u.launch.begin(), u.launch.end());
  EXPECT_EQ(launch, (std::vector<std::pair<std::string, Strings>>{{"linux", {"xdg-open"}}, {"macos", {"open"}}}));
  // The names in braces are expected as they stand, which shows that reading does not fill them
  // in. The order matters to curl as well: `--disable` skips its configuration file only as the
  // first argument, and each value has to follow its option. `=https` permits that protocol alone,
  // for the first request and for redirects, and `Accept:` with nothing after the colon drops that
  // header.
  const Strings fetch = {"/usr/bin/curl", "--disable", "--fail", "--silent", "--show-error",
                         "--location", "--proto", "=https", "--proto-redir", "=https",
                         "--connect-timeout", "{connect}", "--speed-limit", "1", "--speed-time",
                         "{stall}", "--max-filesize", "{max}", "--user-agent", "{agent}",
                         "--header", "Accept:", "--url", "{url}"};
  // Fatal, because the loop below indexes both lists by the expected length and would run past the
  // end of a shorter one.
  ASSERT_EQ(u.fetch.size(), fetch.size());
  // Comparing element by element names the position that differs, which is easier to find than a
  // mismatch between two long lists.
  for (std::size_t i = 0; i < fetch.size(); ++i) EXPECT_EQ(u.fetch[i], fetch[i]) << "element " << i;
  EXPECT_EQ(u.cancel_poll_ms, 200u);
  // macOS is the only system with a command for looking up the proxy, so the map has a single
  // entry.
  EXPECT_EQ(u.proxy, (SystemCommands{{"macos", {"/usr/sbin/scutil", "--proxy"}}}));
  EXPECT_EQ(u.proxy_args, (Strings{"--proxy", "http://{proxy}"}));
}

TEST_F(Embedded, WindowsPlatform) {
  const WindowsPlatform& w = d().platform.windows;
  // Windows treats the superscript digits ¹, ² and ³ after COM and LPT like ordinary ones, so
  // these names are listed too. They are written as escapes to keep them distinct from plain
  // digits in the source.
  EXPECT_EQ(w.reserved_names,
            (Strings{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3",
                     "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM\u00B9", "COM\u00B2",
                     "COM\u00B3", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
                     "LPT8", "LPT9", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3"}));
  // Six names without a number, then ten digits and three superscripts for each of COM and LPT: 6
  // + 2 × 13 = 32.
  EXPECT_EQ(w.reserved_names.size(), 32u);
  EXPECT_EQ(w.reserved_suffix, "_");
  // Byte order of the forbidden characters: " * : < > ? \ |
  const std::vector<std::pair<std::string, std::string>> forbidden(w.forbidden_replace.begin(),
                                                                   w.forbidden_replace.end());
  // Each replacement is the fullwidth form of its character, which lies 0xFEE0 above it: the
  // colon, 0x3A, becomes U+FF1A. A wrong entry can be found with that sum.
  EXPECT_EQ(forbidden, (std::vector<std::pair<std::string, std::string>>{
                           {"\"", "\uFF02"}, {"*", "\uFF0A"}, {":", "\uFF1A"}, {"<", "\uFF1C"},
                           {">", "\uFF1E"}, {"?", "\uFF1F"}, {"\\", "\uFF3C"}, {"|", "\uFF5C"}}));
  EXPECT_EQ(w.control_replace, "_");
  // The full stop follows the fullwidth pattern as well, but the space does not: it becomes the
  // visible open-box sign U+2423.
  EXPECT_EQ(w.trailing_replace, (std::map<std::string, std::string>{{" ", "\u2423"}, {".", "\uFF0E"}}));
  // Backslashes are doubled by C++, so this text has four characters: two backslashes, a question
  // mark and a backslash.
  EXPECT_EQ(w.verbatim_prefix, "\\\\?\\");
  EXPECT_EQ(w.verbatim_unc_prefix, "\\\\?\\UNC\\");
  EXPECT_EQ(w.unc_prefix, "\\\\");
  EXPECT_EQ(w.attrs_mask, 39u);
  EXPECT_EQ(w.zone_stream, "Zone.Identifier");
  EXPECT_EQ(w.zone_section, "ZoneTransfer");
  EXPECT_EQ(w.zone_key, "ZoneId");
  EXPECT_EQ(w.referrer_key, "ReferrerUrl");
  EXPECT_EQ(w.host_key, "HostUrl");
  // This and the next two lists are compared by their number of entries alone.
  EXPECT_EQ(w.log_base.size(), 1u);
  EXPECT_EQ(w.data_base.size(), 1u);
  EXPECT_EQ(w.config_base.size(), 1u);
  EXPECT_EQ(w.open_with, (Strings{"explorer"}));
  EXPECT_EQ(w.version_lang, 1058);
}

// The texts with {name}, {ask} and {ext} are compared with their placeholders still in place,
// since reading leaves them unfilled. Whoever renames a placeholder in the table has to change it
// here and where it is filled in.
TEST_F(Embedded, Menu) {
  const Menu& m = d().menu;
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.compress_arg, "--compress");
  EXPECT_EQ(m.extract_arg, "--extract");
  EXPECT_EQ(m.gather_ms, 400u);
  EXPECT_EQ(m.gather_poll_ms, 50u);
  EXPECT_EQ(m.gather_stale_s, 60u);
  EXPECT_EQ(m.gather_dir, "menu");
  EXPECT_EQ(m.gather_lock, "Local\\{name}.Menu.{ask}");
  EXPECT_EQ(m.windows_compress, "AllFilesystemObjects\\shell\\{name}.Compress");
  // The doubled backslash before the full stop is a single one in the value, so the extension
  // forms a key of its own that begins with a dot.
  EXPECT_EQ(m.windows_extract, "SystemFileAssociations\\.{ext}\\shell\\{name}.Extract");
  EXPECT_EQ(m.windows_multi, "Player");
  EXPECT_EQ(m.windows_choice_key, "Software\\{name}");
  EXPECT_EQ(m.windows_choice_name, "ContextMenu");
  // Both states are texts, not numbers or switches, so an unquoted 1 in the table would be
  // refused, as an integer is for other text fields.
  EXPECT_EQ(m.windows_choice_on, "1");
  EXPECT_EQ(m.windows_choice_off, "0");
  EXPECT_EQ(m.macos_compress, "compressFiles");
  EXPECT_EQ(m.macos_extract, "extractFiles");
  EXPECT_EQ(m.macos_compress_types, (Strings{"public.item"}));
  EXPECT_EQ(m.macos_settings, "x-apple.systempreferences:com.apple.Keyboard-Settings.extension");
}

}  // namespace
}  // namespace registry::defaults::testing
