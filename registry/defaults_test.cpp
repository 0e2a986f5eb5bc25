// The root settings record: its 42 sections, the table and array forms of the root, and the
// key lists that unknown keys are answered with.

#include "registry/defaults.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace registry::defaults::testing {
namespace {

// The baseline for the suite: the embedded table must read without a fault before a fault made by
// altering settings means anything.
TEST(Defaults, ReadsTheEmbeddedTable) {
  auto read = Defaults::deserialize(embedded_settings());
  // The streamed text is evaluated only when the assertion fails, so error() is never called here
  // on a result that holds a value.
  ASSERT_TRUE(read.has_value()) << read.error().display();
}

// With nothing given, the report is the first section in declaration order, `user`, not the
// alphabetically smallest one, `ads`. A fault at the root has no key path, so the message ends
// without an "in" line.
TEST(Defaults, EmptyRootMissesTheFirstSection) {
  auto read = Defaults::deserialize(toml::table{});
  // ASSERT rather than EXPECT, because the next line calls error(), which needs a failed result;
  // the test has to stop here if the read succeeded.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "missing field `user`\n");
}

TEST(Defaults, RootOfAnotherKindIsRefused) {
  // A bare integer stands where the root table belongs, so the type check on the root itself
  // answers, before any section is looked at.
  auto read = Defaults::deserialize(toml::value<std::int64_t>(1));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "invalid type: integer `1`, expected struct Defaults\n");
}

// The root written as an array of its sections in declaration order.
record::Result<Defaults> read_root_array(const toml::table& settings, std::size_t count, int extra = 0) {
  // The empty path selects the root itself, and count limits the key list to the first sections in
  // declaration order. A count of 41 therefore leaves out only the last one, `testing`.
  toml::array root = array_form(settings, "", keys_of<Defaults>(count));
  // Extra elements go after the real sections, so those keep their positions and only the length
  // is wrong: count 42 with extra 1 gives 43 elements.
  for (int i = 0; i < extra; ++i) root.push_back(toml::table{});
  return Defaults::deserialize(root);
}

// An array carries no keys, so each section is matched by position alone. Comparing the whole
// records catches a section that landed in the wrong slot yet still read without error.
TEST(Defaults, RootArrayFormReadsLikeTheTable) {
  const toml::table settings = embedded_settings();
  auto from_table = Defaults::deserialize(settings);
  // 42 is the full number of sections. Adding or removing one means changing it here, in the
  // lengths expected by the next test and in the root's key list further down.
  auto from_array = read_root_array(settings, 42);
  ASSERT_TRUE(from_table.has_value());
  ASSERT_TRUE(from_array.has_value()) << from_array.error().display();
  EXPECT_EQ(*from_array, *from_table);
}

// The two directions are worded differently: a short array is told the record name and the 42
// elements it needs, while a long one is told its full length, 43, and that fewer were expected.
TEST(Defaults, RootArrayFormCountsItsSections) {
  const toml::table settings = embedded_settings();
  auto short_root = read_root_array(settings, 41);
  ASSERT_FALSE(short_root.has_value());
  EXPECT_EQ(short_root.error().display(), "invalid length 41, expected struct Defaults with 42 elements\n");
  auto long_root = read_root_array(settings, 42, 1);
  ASSERT_FALSE(long_root.has_value());
  EXPECT_EQ(long_root.error().display(), "invalid length 43, expected fewer elements in array\n");
}

TEST(Defaults, RootArrayFormPathStartsBelowTheSection) {
  // The change is made in the table before it is turned into an array. The root element then has
  // no key to report, so the path reads `theme.ground`, where the table form would begin with
  // `app`.
  auto read = read_root_array(with_changes({{"app/theme/ground", "1"}}), 42);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "invalid type: integer `1`, expected a string\nin `theme.ground`\n");
}

// Each change pairs a path with TOML text, and empty text removes the key. Removing `testing` and
// `menu` reports `menu`, the earlier in declaration order, whatever order the changes are listed
// in. A bad value in a given key wins over an absent section, even `user`, the first one. Given
// keys are met in sorted order, not in the order of the changes: `app` comes before `update`, and
// `Mode` before `junk`, since upper-case letters sort before lower-case ones.
INSTANTIATE_TEST_SUITE_P(
    Root, SettingsFault,
    ::testing::Values(
        Fault{"first absent section in declaration order", {{"testing", ""}, {"menu", ""}},
              "missing field `menu`\n"},
        Fault{"absent section reported after every given key",
              {{"user", ""}, {"app/recent_max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `app.recent_max`\n"},
        Fault{"app given an integer", {{"app", "5"}},
              "invalid type: integer `5`, expected struct App\nin `app`\n"},
        Fault{"modes given an array", {{"modes", "[]"}},
              "invalid type: sequence, expected a map\nin `modes`\n"},
        Fault{"profiles given a date-time", {{"profiles", "1979-05-27T07:32:00Z"}},
              "invalid type: string \"1979-05-27T07:32:00Z\", expected a map\nin `profiles`\n"},
        Fault{"the smaller section key is reported first",
              {{"update/auto", "1"}, {"app/recent_max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `app.recent_max`\n"},
        Fault{"an upper-case key sorts first",
              {{"junk/enabled", "1"}, {"Mode", "{}"}},
              unknown_field_text("Mode", keys_of<Defaults>()) + "\n"}),
    fault_name);

// The keys that an unknown key is answered with, as the settings define each record.
struct KeyList {
  std::string path;  // "/"-separated; empty for the root
  // Must not be empty, since the test takes front(), and must follow declaration order, since the
  // message lists the keys in that order. The views point at string literals, which outlive the
  // tests.
  std::vector<std::string_view> keys;
};

// Instantiated tests run under the suite name Records/UnknownField, so they stay apart from the
// plain TEST of the same name at the end, and a filter on UnknownField.* selects only that one.
class UnknownField : public ::testing::TestWithParam<KeyList> {};

TEST_P(UnknownField, ListsEveryKeyInDeclarationOrder) {
  const KeyList& list = GetParam();
  // A stray key that differs from the first key only in case.
  std::string stray(list.keys.front());
  // The cast to unsigned char is needed because toupper is undefined for negative char values. The
  // first key has to begin with a lower-case letter, as `user` becomes `User`; otherwise the stray
  // would equal a real key and nothing would be unknown.
  stray.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(stray.front())));
  // The root gets no leading slash: its stray path is `User`, while that of `app` is
  // `app/State_name`.
  const std::string prefix = list.path.empty() ? "" : list.path + "/";
  auto read = Defaults::deserialize(with_changes({{prefix + stray, "0"}}));
  ASSERT_FALSE(read.has_value());
  // The error path is dotted and names the record that holds the stray key, not the key itself:
  // `formats/write/zip` is expected as `formats.write.zip`.
  std::string where = list.path;
  std::replace(where.begin(), where.end(), '/', '.');
  // The whole message is compared, so a missing, added or reordered key fails the test. For the
  // root the "in" line is left out.
  EXPECT_EQ(read.error().display(),
            unknown_field_text(stray, list.keys) + "\n" + (where.empty() ? "" : "in `" + where + "`\n"));
}

// The keys are written out by hand instead of taken from keys_of, so a change to a record's fields
// shows up here and its list must be edited to match. `modes` and `profiles` are maps with free
// keys, so one entry of each, `fast` and `mail`, stands for the record type of its values.
INSTANTIATE_TEST_SUITE_P(
    Records, UnknownField,
    ::testing::Values(
        KeyList{"", {"user", "mode", "modes", "profile", "profiles", "formats", "junk", "compress",
                     "kdf", "hidden", "crypto", "padding", "recovery", "volumes", "limits",
                     "extract", "threads", "types", "meta", "links", "ads", "motw", "quarantine",
                     "names", "salvage", "log", "history", "keys", "undo", "foreign", "fs",
                     "suggest", "cli", "estimate", "app", "update", "platform", "portable",
                     "package", "open_with", "menu", "testing"}},
        KeyList{"app", {"state_name", "preview_dir", "recent_max", "progress_ms", "preview_max",
                        "preview_text_chars", "auto_check_max", "languages", "choice_columns",
                        "later", "os_open", "view", "window", "preview", "keys", "brand", "demo",
                        "font", "theme", "layout"}},
        KeyList{"update", {"auto", "interval_hours", "manifest", "page", "os", "dir",
                           "manifest_max", "changelog", "changelog_max", "changelog_cache",
                           "size_max", "connect_secs", "stall_secs", "public_key", "key_env",
                           "sig_ext", "launch", "apply", "fetch", "cancel_poll_ms", "proxy",
                           "proxy_args"}},
        KeyList{"app/layout",
                {"target", "control", "row", "palette_row", "radius", "radius_soft", "radius_card",
                 "radius_palette", "radius_dialog", "radius_small", "radius_pill", "radius_sketch",
                 "radius_sketch_block", "hairline", "drop_border", "dash", "xs", "gap_tiny",
                 "gap_small", "gap_compact", "gap_row", "gap", "gap_mid", "pad", "pad_dialog",
                 "pad_large", "gap_section", "pad_page", "pad_huge", "pad_nav", "pad_button",
                 "pad_cta", "pill_x", "pill_y", "kbd_x", "kbd_y", "text", "text_small",
                 "text_tiny", "text_large", "text_lead", "text_input", "heading", "title",
                 "icon_small", "icon", "icon_large", "radio", "count", "badge", "logo",
                 "drop_icon", "sidebar", "inspector", "preview", "content", "narrow", "progress",
                 "history_date", "history_op", "dialog", "palette", "palette_top", "list_rows",
                 "notice_rows", "hash_chars", "search", "archive_search", "focus_width",
                 "scrim_alpha", "sketch_title", "sketch_lines", "sketch_block", "sketch_ratio",
                 "columns", "columns_advanced"}},
        KeyList{"app/theme",
                {"ground", "surface", "ink", "muted", "faint", "line", "line_soft", "border",
                 "field", "field_border", "accent", "accent_hover", "accent_soft", "on_accent",
                 "selection", "success", "success_soft", "warn_soft", "warn_border", "warn_ink",
                 "warn_text", "warn_icon", "danger", "skeleton", "skeleton_strong", "scrim"}},
        KeyList{"app/demo",
                {"flag", "lang_flag", "screens", "dir", "select", "palette_query", "first_step",
                 "wizard_step", "ready", "shots", "shot", "shot_lang", "shot_mockup", "mockups",
                 "mockup_suffix", "mockup_script", "settle_ms", "wait_s", "archives"}},
        KeyList{"platform/windows",
                {"reserved_names", "reserved_suffix", "forbidden_replace", "control_replace",
                 "trailing_replace", "verbatim_prefix", "verbatim_unc_prefix", "unc_prefix",
                 "attrs_mask", "zone_stream", "zone_section", "zone_key", "referrer_key",
                 "host_key", "log_base", "data_base", "config_base", "open_with", "version_lang"}},
        KeyList{"menu",
                {"enabled", "compress_arg", "extract_arg", "gather_ms", "gather_poll_ms",
                 "gather_stale_s", "gather_dir", "gather_lock", "windows_compress",
                 "windows_extract", "windows_multi", "windows_choice_key", "windows_choice_name",
                 "windows_choice_on", "windows_choice_off", "macos_compress", "macos_extract",
                 "macos_compress_types", "macos_settings", "linux_service_menu", "linux_scripts"}},
        KeyList{"app/brand", {"logo", "dir", "png", "sizes", "ico", "ico_sizes", "icns",
                              "icns_types", "window", "mark", "corner"}},
        KeyList{"app/font", {"sans", "mono", "dir", "files", "license"}},
        KeyList{"app/keys", {"palette", "open", "compress", "search", "settings"}},
        KeyList{"app/preview", {"image", "text"}},
        KeyList{"mode", {"default", "order"}},
        KeyList{"modes/fast", {"zstd_level", "deflate_level", "chunk_size_log2", "enabled"}},
        KeyList{"profile", {"default", "order", "user_file", "user_max", "name_max"}},
        KeyList{"profiles/mail", {"mode", "recovery_pct", "volume", "password", "hidden", "index_copy"}},
        KeyList{"formats", {"planned", "order", "write"}},
        KeyList{"formats/write/zip", {"writer", "filter", "methods", "levels", "encryption", "few_readers"}},
        KeyList{"junk", {"enabled", "masks"}},
        KeyList{"estimate", {"sample", "per_file"}},
        KeyList{"platform", {"windows", "macos", "linux", "unix"}}),
    [](const ::testing::TestParamInfo<KeyList>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, and it must
      // be neither empty nor repeated. Hence the empty path becomes `root` and `app/theme` becomes
      // `app_theme`.
      std::string name = param_info.param.path.empty() ? "root" : param_info.param.path;
      std::replace(name.begin(), name.end(), '/', '_');
      return name;
    });

// Spells the message out in full, whereas the parameterized test builds its expectation with
// unknown_field_text and would not notice a wording error shared with that helper. With just two
// keys the list is joined by "or".
TEST(UnknownField, MessageNamesTheKeysInBackquotes) {
  auto read = Defaults::deserialize(with_changes({{"app/preview/Image", "[]"}}));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "unknown field `Image`, expected `image` or `text`\nin `app.preview`\n");
}

}  // namespace
}  // namespace registry::defaults::testing
