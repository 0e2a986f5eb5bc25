/*
 * Checks how requests are filled from profiles, how operations are named, how a request is
 * rendered for the log and how volume choices are parsed and resolved. Most tests walk a table of
 * cases, with SCOPED_TRACE naming the row that failed. The rendering cases share one pinned line
 * and state only the piece that differs from it. Expected modes, percentages and preset sizes
 * depend on the settings behind the test registry, so a change to those settings can require a
 * change to the tables.
 */
#include "core-ops/spec.hpp"

#include "core-ops/profiles.hpp"
#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace core_ops::spec {
namespace {

using testing::registry_in;

// The rows are chosen to differ from "normal" in few places: "secure" only in password_required,
// "mail" only in the volume preset, "fast" in mode and in having no recovery record.
TEST(OpSpec, BuiltInProfilesFillTheRequest) {
  const auto registry = registry_in();
  const struct {
    const char* profile;
    const char* mode;
    std::uint8_t recovery_pct;
    bool password_required;
    bool hidden;
    bool index_copy;
    const char* volume;
  } cases[] = {
      {"normal", "normal", 3, false, false, false, "none"},
      {"fast", "fast", 0, false, false, false, "none"},
      {"secure", "normal", 3, true, false, false, "none"},
      {"backup", "normal", 5, false, false, true, "none"},
      {"mail", "normal", 3, false, false, false, "email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const auto spec = OpSpec::from_profile(Op::Create, registry, c.profile);
    // Must be an ASSERT, since the following lines dereference the optional.
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->profile, c.profile);
    EXPECT_EQ(spec->how.mode, c.mode);
    EXPECT_EQ(spec->protect.recovery_pct, c.recovery_pct);
    EXPECT_EQ(spec->protect.password_required, c.password_required);
    EXPECT_EQ(spec->protect.hidden, c.hidden);
    EXPECT_EQ(spec->protect.index_copy, c.index_copy);
    EXPECT_EQ(spec->deliver.volume, VolumeChoice::preset(c.volume));
    // Holds for "secure" too: a profile can demand a password, but it does not supply one.
    EXPECT_EQ(spec->protect.password, nullptr);
  }
}

// Only hidden is set on the record, so the requirement has to come from the implication in
// with_profile: false || true gives true.
TEST(OpSpec, HiddenProfileRequiresAPassword) {
  const auto registry = registry_in();
  registry::defaults::Profile hidden_only;
  hidden_only.hidden = true;
  // The record is passed in directly, so "stealth" need not exist in the registry; the name is
  // merely stored in the request.
  const auto spec = OpSpec::with_profile(Op::Create, registry, "stealth", hidden_only);
  EXPECT_TRUE(spec.protect.password_required);
  EXPECT_TRUE(spec.protect.hidden);
}

TEST(OpSpec, ProfileLookup) {
  const auto registry = registry_in();
  // The stored name has blanks on both sides on purpose. They must be ignored while matching, yet
  // come back unchanged in the request.
  auto user = profiles::UserProfiles::parse(R"(
[[profile]]
name = "  Work Files "
mode = "fast"
recovery_pct = 10
volume = "cd"
password = true
index_copy = true
)",
                                            registry);
  ASSERT_EQ(user.list().size(), 1u);

  const struct {
    const char* requested;  // nullptr: no name
    bool any;               // from_any_profile rather than from_profile
    std::optional<std::string> profile;
    const char* mode;
  } cases[] = {
      {nullptr, false, "normal", "normal"},
      {"normal", false, "normal", "normal"},
      // Built-in names are exact keys.
      {"Normal", false, std::nullopt, ""},
      {"NORMAL", true, std::nullopt, ""},
      {"work files", false, std::nullopt, ""},
      // User names ignore case and surrounding blanks; the stored name is kept.
      {"WORK FILES", true, "  Work Files ", "fast"},
      {"\t work files\u3000", true, "  Work Files ", "fast"},
      {"work  files", true, std::nullopt, ""},
      {nullptr, true, "normal", "normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested ? c.requested : "(no name)");
    // The null pointer is turned into an empty optional first, because building a string_view from
    // a null pointer is undefined.
    const auto name = c.requested ? std::optional<std::string_view>(c.requested) : std::nullopt;
    const auto spec = c.any ? OpSpec::from_any_profile(Op::Create, registry, user, name)
                            : OpSpec::from_profile(Op::Create, registry, name);
    // Compares presence before the skip below, so a request missing where one was expected fails
    // here and is not passed over.
    ASSERT_EQ(spec.has_value(), c.profile.has_value());
    if (!spec) continue;
    EXPECT_EQ(spec->profile, *c.profile);
    EXPECT_EQ(spec->how.mode, c.mode);
  }

  // The table checks only name and mode; this lookup covers the remaining values carried over from
  // the user record. Hidden stays false although a password is required, since the implication
  // runs only from hidden to password.
  const auto from_user = OpSpec::from_any_profile(Op::Create, registry, user, "work files");
  ASSERT_TRUE(from_user);
  EXPECT_EQ(from_user->protect.recovery_pct, 10);
  EXPECT_EQ(from_user->deliver.volume, VolumeChoice::preset("cd"));
  EXPECT_TRUE(from_user->protect.password_required);
  EXPECT_TRUE(from_user->protect.index_copy);
  EXPECT_FALSE(from_user->protect.hidden);
}

TEST(OpSpec, BuiltInProfileWinsOverAUserProfileOfTheSameName) {
  // A user profile saved before the settings gained a built-in profile of the same name.
  const auto before = registry_in();
  // Parsed against the earlier registry, in which "team" is not yet a built-in name.
  auto user = profiles::UserProfiles::parse(
      "[[profile]]\nname = \"Team\"\nmode = \"fast\"\nrecovery_pct = 20\nvolume = \"dvd\"\n", before);
  ASSERT_EQ(user.list().size(), 1u);
  // Adds the profile to the embedded settings in two places, the order list and a table of its
  // own, and gives it a label in the Ukrainian messages. The order line is matched as text, so
  // this call has to follow changes to that line in the defaults.
  const auto after = testing::registry_with(
      testing::replaced(std::string(registry::embedded::defaults()),
                        R"(order = ["normal", "fast", "mail", "backup", "secure"])",
                        R"(order = ["normal", "fast", "mail", "backup", "secure", "team"])") +
          "\n[profiles.team]\nrecovery_pct = 1\n",
      testing::replaced(std::string(registry::embedded::messages_uk()), "[profile]\n", "[profile]\nteam = \"Команда\"\n"));
  // The two candidates differ in each value checked below. The built-in one gives "team", 1 and,
  // as its record sets no mode, the settings' "normal"; the user one would give "Team", 20 and
  // "fast".
  const auto spec = OpSpec::from_any_profile(Op::Create, after, user, "team");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->profile, "team");
  EXPECT_EQ(spec->protect.recovery_pct, 1);
  EXPECT_EQ(spec->how.mode, "normal");
}

// Has a row for each of the nine operations, so an entry out of place in either name array fails.
TEST(OpSpec, OperationNames) {
  const struct {
    Op op;
    const char* debug;
    const char* lower;
  } cases[] = {{Op::Create, "Create", "create"}, {Op::Extract, "Extract", "extract"},
               {Op::List, "List", "list"},       {Op::Test, "Test", "test"},
               {Op::Repair, "Repair", "repair"}, {Op::Info, "Info", "info"},
               {Op::Undo, "Undo", "undo"},       {Op::Join, "Join", "join"},
               {Op::Split, "Split", "split"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(debug_name(c.op), c.debug);
    EXPECT_EQ(lower_name(c.op), c.lower);
  }
}

// ---- the debug text --------------------------------------------------------------------------

constexpr std::string_view kNormalCreate =
    R"(OpSpec { op: Create, profile: "normal", quiet: false, )"
    R"(what: What { sources: [], exclude: [], skip_junk: true, select: [] }, )"
    R"(how: How { mode: "normal", meta: MetaChoice { btime: false, atime: false, unix_mode: true, )"
    R"(win_attrs: true, xattr: true, acl: false }, format: "kstx", method: None }, )"
    R"(protect: Protect { password: None, password_required: false, kdf_profile: None, hidden: false, )"
    R"(recovery_pct: 3, recovery_explicit: false, repair_first: false, index_copy: false }, )"
    R"(deliver: Deliver { target: None, volume: Preset("none"), parity: 0, parity_explicit: false, )"
    R"(overwrite: Ask, smart: true, fresh: false, flatten: false, open_folder: false, trash_archive: false } })";

// One variation of the pinned line: change edits a copy of the base request, and replacing from
// with to in kNormalCreate gives the text expected for it. The from text should include the field
// label, since a bare `None` or `false` occurs in several places.
struct RenderCase {
  std::string name;
  std::function<void(OpSpec&)> change;
  std::string from;  // the piece of kNormalCreate that changes
  std::string to;
};

// Pins the full line once for the default profile, then varies one field at a time. A field added,
// renamed or moved in the output therefore needs the same change in kNormalCreate.
TEST(OpSpec, DebugTextIsPinned) {
  const auto registry = registry_in();
  const auto base = OpSpec::from_profile(Op::Create, registry, std::nullopt);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->debug_text(), kNormalCreate);

  // Two literals need care. The string with a NUL is built with an explicit length of 3, as a
  // plain C string would end after "x". The literal after \xFF is split because "b" is also a hex
  // digit and would be read as part of the escape.
  const std::vector<RenderCase> cases = {
      {"quote", [](OpSpec& s) { s.profile = "say \"hi\""; }, R"(profile: "normal")", R"(profile: "say \"hi\"")"},
      {"backslash", [](OpSpec& s) { s.profile = "a\\b"; }, R"(profile: "normal")", R"(profile: "a\\b")"},
      {"tab_cr_lf", [](OpSpec& s) { s.what.exclude = {"a\tb\r\n", "*.tmp"}; }, "exclude: []",
       R"(exclude: ["a\tb\r\n", "*.tmp"])"},
      {"nul", [](OpSpec& s) { s.what.select = {std::string("x\0y", 3)}; }, "select: []", R"(select: ["x\0y"])"},
      {"zero_width_space", [](OpSpec& s) { s.profile = "zero\u200Bwidth"; }, R"(profile: "normal")",
       R"(profile: "zero\u{200b}width")"},
      {"non_ascii_kept", [](OpSpec& s) { s.profile = "Архів ☃"; }, R"(profile: "normal")",
       R"(profile: "Архів ☃")"},
      {"path_byte_ff", [](OpSpec& s) { s.what.sources = {"/tmp/a\xFF" "b.txt", "/tmp/c"}; }, "sources: []",
       R"(sources: ["/tmp/a\xFFb.txt", "/tmp/c"])"},
      {"target_some", [](OpSpec& s) { s.deliver.target = "/out/x.kstx"; }, "target: None",
       R"(target: Some("/out/x.kstx"))"},
      {"method_some", [](OpSpec& s) { s.how.method = "zstd"; }, "method: None", R"(method: Some("zstd"))"},
      {"kdf_some", [](OpSpec& s) { s.protect.kdf_profile = "strong"; }, "kdf_profile: None",
       R"(kdf_profile: Some("strong"))"},
      {"preset_email", [](OpSpec& s) { s.deliver.volume = VolumeChoice::preset("email"); },
       R"(volume: Preset("none"))", R"(volume: Preset("email"))"},
      {"size", [](OpSpec& s) { s.deliver.volume = VolumeChoice::size(734003200); }, R"(volume: Preset("none"))",
       "volume: Size(734003200)"},
      {"overwrite", [](OpSpec& s) { s.deliver.overwrite = OnCollision::Newer; }, "overwrite: Ask",
       "overwrite: Newer"},
      {"op", [](OpSpec& s) { s.op = Op::Split; }, "op: Create", "op: Split"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one change from leaking into the next.
    auto spec = *base;
    c.change(spec);
    EXPECT_EQ(spec.debug_text(), testing::replaced(std::string(kNormalCreate), c.from, c.to));
  }
}

TEST(OpSpec, PasswordNeverReachesTheDebugText) {
  const auto registry = registry_in();
  // Mixes an ASCII and a Cyrillic half, so that each can be searched for separately and a leak of
  // only one part is noticed.
  auto password = core_crypto::Password::create("hunter2-секрет");
  ASSERT_TRUE(password);
  auto spec = *OpSpec::from_profile(Op::Create, registry, "secure");
  spec.protect.password = std::make_shared<const core_crypto::Password>(std::move(*password));

  const auto text = spec.debug_text();
  // The placeholder is required first. Without this check a request that had lost its password
  // would print None and pass the two searches below for the wrong reason.
  EXPECT_NE(text.find("password: Some(Password(приховано))"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("секрет"), std::string::npos);

  // Skips only the repeat on a file; the checks on the string above have already run and still
  // count.
  if (!sys::testing::have_tool("grep")) GTEST_SKIP() << "grep is not installed";
  testing::TempDir dir;
  testing::write_file(dir / "spec.txt", text);
  // The path goes into a shell command line, so it is quoted against blanks and special
  // characters.
  const auto file = sys::testing::shell_quote((dir / "spec.txt").string());
  // This match must succeed for the misses below to mean anything: it shows that the file was
  // written and that grep can read it.
  EXPECT_TRUE(sys::testing::command_output("grep -F 'Password(приховано)' " + file));
  for (const char* half : {"hunter2", "секрет"}) {
    SCOPED_TRACE(half);
    // grep answers 1 when nothing matches, which command_output reports as no output.
    EXPECT_FALSE(sys::testing::command_output("grep -F '" + std::string(half) + "' " + file));
  }
}

// ---- volume choices --------------------------------------------------------------------------

TEST(VolumeChoice, ResolvesToBytesNoVolumesOrAnUnknownPreset) {
  const auto registry = registry_in();
  using Bytes = sys::Result<std::optional<std::uint64_t>, VolumeChoice::UnknownPreset>;
  // Covers the three outcomes: a byte count, a success without volumes, and a failure that returns
  // the requested name. "none" and an explicit 0 must agree. The email preset is 18 << 20, or
  // 18874368 bytes. "Email" fails because preset keys are case-sensitive.
  const struct {
    const char* name;
    VolumeChoice choice;
    Bytes expected;
  } cases[] = {
      {"preset_none", VolumeChoice::preset("none"), std::optional<std::uint64_t>()},
      {"size_zero", VolumeChoice::size(0), std::optional<std::uint64_t>()},
      {"preset_email", VolumeChoice::preset("email"), std::optional<std::uint64_t>(18ULL << 20)},
      {"preset_dvd", VolumeChoice::preset("dvd"), std::optional<std::uint64_t>(4700372992ULL)},
      {"size", VolumeChoice::size(65536), std::optional<std::uint64_t>(65536)},
      {"preset_unknown", VolumeChoice::preset("tape"), sys::fail(VolumeChoice::UnknownPreset{"tape"})},
      {"preset_case", VolumeChoice::preset("Email"), sys::fail(VolumeChoice::UnknownPreset{"Email"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole results, so an empty success and an unknown preset cannot be mistaken for
    // each other.
    EXPECT_EQ(c.choice.bytes(registry), c.expected);
  }
}

TEST(VolumeChoice, ParsesPresetsAndSizes) {
  const auto registry = registry_in();
  // A bare number counts bytes, and "700 MiB" is 700 * 1048576 = 734003200. "0" is a valid choice
  // and differs from nullopt, which stands for text that is neither a preset nor a size.
  const struct {
    const char* text;
    std::optional<VolumeChoice> expected;
  } cases[] = {
      {"email", VolumeChoice::preset("email")},
      {"none", VolumeChoice::preset("none")},
      {"700 MiB", VolumeChoice::size(734003200)},
      {"4096", VolumeChoice::size(4096)},
      {"0", VolumeChoice::size(0)},
      // Only the exact key is a preset.
      {"email ", std::nullopt},
      {"Email", std::nullopt},
      {"tape", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
  };
  for (const auto& c : cases) {
    // The added quotes make the empty text and the trailing blank of "email " visible in a failure
    // message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(VolumeChoice::parse(c.text, registry), c.expected);
  }
}

}  // namespace
}  // namespace core_ops::spec
