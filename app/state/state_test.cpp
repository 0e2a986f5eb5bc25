/*
 * Pins down how the application state is read from, written to and kept in a TOML file, with
 * results compared as whole AppState values. Helpers supply a shared registry and a German
 * environment, so an absent or unoffered language always resolves to "de". From there the tests
 * follow the state's life: loading and its fallback to defaults, parsing, writing checked by an
 * independent reader, edits to the recent list, and choices left to the settings. The last test
 * forks two writers onto one path while the parent reads it.
 */
#include "app/state/state.hpp"

#include "registry/registry.hpp"
#include "sys/test_support.hpp"
#include "sys/whole_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app::AppState;
using app::PendingUpdate;
using sys::testing::TempDir;

// Built on the first call and shared by the tests of this process, so references to it stay valid
// throughout a test.
const registry::Registry& fixed_registry() {
  static const auto registry = registry::Registry::fixed();
  return registry;
}

// An environment whose preferred language is German.
std::optional<std::string> german(std::string_view name) {
  // Only LANG is answered; every other variable counts as unset, so LANG alone decides the
  // language.
  if (name == "LANG") return std::string("de_DE.UTF-8");
  return std::nullopt;
}

AppState parsed(std::string_view text) { return AppState::parse(text, fixed_registry(), german); }

AppState defaults() { return AppState::defaults(fixed_registry(), german); }

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// It does not descend: a subfolder shows up as one name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every field set, with texts a TOML writer must escape.
AppState full_state() {
  AppState state;
  state.onboarded = true;
  state.language = "uk";
  state.view = "advanced";
  // The quote, backslash, tab, newline and U+007F cannot stand raw in a basic TOML string. The
  // Cyrillic letters, the check mark and U+2028 can, and must come back unchanged.
  state.recent = {"/x/\"quoted\" \\ back.kstx", "/y/tab\there\nnewline.kstx", "/z/Звіт ✓ \x7F\u2028.kstx"};
  // Given out of order on purpose: the saved list is expected sorted, "ui.a" first.
  state.dismissed = {"ui.b", "ui.a", "ui.advanced.suggest_password"};
  state.update_auto = false;
  // The smallest 64-bit value, written as a subtraction because 9223372036854775808 does not fit
  // the signed type before the minus is applied.
  state.update_checked = -9223372036854775807 - 1;
  state.update_skip = "1.2.3";
  state.menus = true;
  state.last_seen_version = "0.3.3";
  state.update_pending = PendingUpdate{"0.4.0", "0.3.3", 9223372036854775807};
  return state;
}

TEST(AppStateLoad, WithoutAFileTheDefaultsApply) {
  TempDir dir;
  // The byte 0xFF occurs nowhere in valid UTF-8, so this file fails on its encoding although its
  // TOML structure is fine.
  sys::testing::write_text(dir / "not-utf8.toml", "language = \"\xFF\"\n");
  const AppState expected = defaults();
  EXPECT_EQ(expected.language, "de");
  EXPECT_EQ(expected.view, "simple");
  EXPECT_FALSE(expected.onboarded);
  EXPECT_EQ(expected.update_auto, std::nullopt);
  EXPECT_EQ(expected.menus, std::nullopt);
  EXPECT_EQ(expected.update_pending, std::nullopt);
  // Places that never end or never answer, and a file far larger than any state: the program
  // would fill its memory or wait for ever at its start.
  ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
  {
    // The content is valid TOML that sets onboarded, so reading only a first part of it would give
    // true and differ from the defaults. Only refusing the file for its size passes.
    std::string huge = "onboarded = true\n";
    // One comment line is 1 + 1022 + 1 = 1024 bytes, so the loop passes the limit by at most one
    // such line.
    const std::string comment = "#" + std::string(1022, 'x') + "\n";
    while (huge.size() <= sys::kWholeFileMax) huge += comment;
    sys::testing::write_text(dir / "huge.toml", huge);
  }
  for (const std::optional<fs::path>& path :
       {std::optional<fs::path>{}, std::optional<fs::path>{dir / "missing.toml"},
        std::optional<fs::path>{dir.path()}, std::optional<fs::path>{dir / "not-utf8.toml"},
        std::optional<fs::path>{"/dev/zero"}, std::optional<fs::path>{dir / "fifo.toml"},
        std::optional<fs::path>{dir / "huge.toml"}}) {
    SCOPED_TRACE(path ? path->string() : "no path");
    EXPECT_EQ(AppState::load(path, fixed_registry(), german), expected);
  }
  // No preferred language the settings offer: the first of [app].languages.
  const auto nothing = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // With no environment answer the expected value comes from the registry itself, so the test
  // holds whichever language is listed first.
  EXPECT_EQ(AppState::defaults(fixed_registry(), nothing).language, fixed_registry().defaults().app.languages.at(0));
  EXPECT_EQ(AppState::path(fixed_registry()), fixed_registry().dir(registry::DirKind::Config, "app.toml"));
}

TEST(AppStateParse, MissingKeysTakeDefaultsAndUnofferedChoicesAreReplaced) {
  const AppState only_onboarded = parsed("onboarded = true\n");
  // Starts from a plain AppState, not from defaults(), so the fields not set below are checked
  // against their member defaults.
  AppState expected;
  expected.onboarded = true;
  expected.language = "de";  // empty is not offered: the system language
  expected.view = "simple";
  EXPECT_EQ(only_onboarded, expected);

  // Only language and view are checked against offered choices. The skipped version is kept as
  // written, and the repeated "b" collapses because dismissed is a set.
  const AppState odd = parsed(R"(language = "xx"
view = "Advanced"
update_skip = "2.0"
dismissed = ["b", "a", "b"]
)");
  EXPECT_EQ(odd.language, "de");
  EXPECT_EQ(odd.view, "simple");  // compared exactly
  EXPECT_EQ(odd.update_skip, "2.0");
  EXPECT_EQ(odd.dismissed, (app::TextSet{"a", "b"}));

  // An update_pending table that lacks keys takes their defaults; unknown keys pass.
  const AppState pending = parsed("[update_pending]\nversion = \"0.4.0\"\ncolour = 5\n");
  EXPECT_EQ(pending.update_pending, (PendingUpdate{"0.4.0", "", 0}));
  // An empty table still counts as present: the result is a PendingUpdate with default fields, not
  // an unset optional.
  EXPECT_EQ(parsed("update_pending = {}").update_pending, PendingUpdate{});

  // Twelve paths, 0 to 11, are cut to the first eight, 0 to 7, since the front of the list is the
  // newest. The trailing comma is legal in a TOML array.
  std::string twelve = "recent = [";
  for (int i = 0; i < 12; ++i) twelve += "\"/a/" + std::to_string(i) + ".kstx\", ";
  const AppState cut = parsed(twelve + "]\n");
  ASSERT_EQ(cut.recent.size(), 8u);
  EXPECT_EQ(cut.recent.front(), "/a/0.kstx");
  EXPECT_EQ(cut.recent.back(), "/a/7.kstx");
}

TEST(AppStateParse, AnyFaultMakesTheWholeTextUnusable) {
  // Each value here differs from the defaults, so a parser that kept the good lines and dropped
  // only the bad one would be caught.
  const std::string good = "onboarded = true\nlanguage = \"uk\"\nrecent = [\"/a.kstx\"]\n";
  ASSERT_TRUE(parsed(good).onboarded);
  const struct {
    const char* name;
    const char* text;
  } faults[] = {
      {"duplicate key", "onboarded = false\n"},
      {"duplicate table key", "[update_pending]\nat = 1\nat = 2\n"},
      {"number among paths", "dismissed = [\"x\", 5]\n"},
      {"recent not a list", "view = \"simple\"\nrecent2 = 1\nupdate_skip = [\"1.0\"]\n"},
      {"string time", "update_checked = \"5\"\n"},
      {"fractional time", "update_checked = 1.5\n"},
      {"date as text", "update_skip = 1979-05-27\n"},
      {"number as bool", "menus = 1\n"},
      {"pending not a table", "update_pending = \"0.4.0\"\n"},
      {"pending as a list", "update_pending = [\"0.4.0\", \"0.3.3\", 1]\n"},
      {"pending time a string", "[update_pending]\nat = \"now\"\n"},
      {"syntax", "last_seen_version = \n"},
      {"integer too large", "update_checked = 9223372036854775808\n"},
  };
  // Each fault is appended to the good text. That is why a single onboarded line is enough to make
  // a duplicate key.
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_EQ(parsed(good + fault.text), defaults());
  }
  // Tested apart from the table because the good text already has a recent key; appended there,
  // this line would fail as a duplicate instead of for its number.
  EXPECT_EQ(parsed("recent = [\"a\", 5]\n"), defaults());
}

TEST(AppStateSave, TextLoadsInTomllibWithKeysInOrder) {
  if (!sys::testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  TempDir dir;
  sys::testing::write_text(dir / "read.py", R"(import json, sys, tomllib
with open(sys.argv[1], "rb") as f:
    doc = tomllib.load(f)
print(json.dumps(doc, ensure_ascii=True))
)");
  const auto read = [&](const fs::path& path) {
    return sys::testing::command_output("/usr/bin/python3 " + sys::testing::shell_quote((dir / "read.py").string()) +
                                        " " + sys::testing::shell_quote(path.string()));
  };

  const AppState full = full_state();
  // The folder "full" does not exist yet, so this also requires save to create the parent folder.
  ASSERT_TRUE(full.save(dir / "full/app.toml"));
  const auto full_json = read(dir / "full/app.toml");
  ASSERT_TRUE(full_json) << sys::testing::read_text(dir / "full/app.toml");
  EXPECT_EQ(*full_json,
            R"({"onboarded": true, "language": "uk", "view": "advanced", "recent": ["/x/\"quoted\" \\ back.kstx", )"
            R"("/y/tab\there\nnewline.kstx", "/z/\u0417\u0432\u0456\u0442 \u2713 \u007f\u2028.kstx"], )"
            R"("dismissed": ["ui.a", "ui.advanced.suggest_password", "ui.b"], "update_auto": false, )"
            R"("update_checked": -9223372036854775808, "update_skip": "1.2.3", "menus": true, )"
            R"("last_seen_version": "0.3.3", "update_pending": {"version": "0.4.0", "previous": "0.3.3", )"
            R"("at": 9223372036854775807}})"
            "\n");
  EXPECT_EQ(AppState::load(dir / "full/app.toml", fixed_registry(), german), full);

  // Optional keys that are not set are not written; empty texts and lists and 0 are.
  const AppState plain = defaults();
  ASSERT_TRUE(plain.save(dir / "app.toml"));
  EXPECT_EQ(read(dir / "app.toml"),
            R"({"onboarded": false, "language": "de", "view": "simple", "recent": [], "dismissed": [], )"
            R"("update_checked": 0, "update_skip": "", "last_seen_version": ""})"
            "\n");
  // Exactly these names may remain; a temporary file left by either save would show up here.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app.toml", "full", "read.py"}));
}

TEST(AppStateSave, UnknownKeysAreGoneAfterTheNextSave) {
  TempDir dir;
  sys::testing::write_text(dir / "app.toml", "theme = \"dark\"\nonboarded = true\n[window]\nwidth = 5\n");
  const AppState state = AppState::load(dir / "app.toml", fixed_registry(), german);
  // Shows that the unknown keys did not turn the whole file into defaults: the known key beside
  // them was still read.
  EXPECT_TRUE(state.onboarded);
  ASSERT_TRUE(state.save(dir / "app.toml"));
  const std::string text = sys::testing::read_text(dir / "app.toml");
  EXPECT_EQ(text.find("theme"), std::string::npos) << text;
  EXPECT_EQ(text.find("window"), std::string::npos) << text;
  EXPECT_EQ(AppState::load(dir / "app.toml", fixed_registry(), german), state);
}

TEST(AppStateRemember, MovesToTheFrontAsAPathAndKeepsTheNewest) {
  const auto& registry = fixed_registry();
  AppState state;
  state.recent = {"/x//a.kstx", "/y/b.kstx"};
  // "/x//a.kstx" and "/x/a.kstx" are equal as paths, so the old entry is replaced by the new
  // spelling instead of being listed twice.
  state.remember("/x/a.kstx", registry);
  EXPECT_EQ(state.recent, (std::vector<std::string>{"/x/a.kstx", "/y/b.kstx"}));

  // A "." component and a trailing slash do not make a different file either, but the text is
  // stored as it was passed.
  state.remember("/y/./b.kstx/", registry);
  EXPECT_EQ(state.recent, (std::vector<std::string>{"/y/./b.kstx/", "/x/a.kstx"}));
  state.remember("/X/A.kstx", registry);  // letter case counts
  EXPECT_EQ(state.recent.size(), 3u);

  // Eight new paths push out the three older ones; the last one added, 7, is in front and 0 at the
  // end.
  for (int i = 0; i < 8; ++i) state.remember("/n/" + std::to_string(i) + ".kstx", registry);
  ASSERT_EQ(state.recent.size(), 8u);
  EXPECT_EQ(state.recent.front(), "/n/7.kstx");
  EXPECT_EQ(state.recent.back(), "/n/0.kstx");
}

TEST(AppStateRemember, PathThatIsNotUtf8IsLeftOutSoLaterSavesWork) {
  TempDir dir;
  const auto& registry = fixed_registry();
  AppState state = defaults();
  state.remember("/y/b.kstx", registry);
  state.remember("/x/caf\xFF.kstx", registry);
  EXPECT_EQ(state.recent, std::vector<std::string>{"/y/b.kstx"});
  state.onboarded = true;
  ASSERT_TRUE(state.save(dir / "app.toml"));
  EXPECT_EQ(AppState::load(dir / "app.toml", registry, german), state);

  // Such a path set by other means makes the text unwritable and leaves the file as it was.
  const std::string before = sys::testing::read_text(dir / "app.toml");
  AppState broken = state;
  // Appending directly bypasses the check in remember, which is the only way here to get such a
  // path into the list.
  broken.recent.push_back("/x/caf\xFF.kstx");
  EXPECT_EQ(broken.to_toml(), std::nullopt);
  const auto failed = broken.save(dir / "app.toml");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(sys::testing::read_text(dir / "app.toml"), before);
}

TEST(AppStateEffective, UnsetChoicesFollowTheSettings) {
  const auto& registry = fixed_registry();
  AppState state;
  EXPECT_EQ(state.effective_update_auto(registry), registry.defaults().update.auto_);
  EXPECT_EQ(state.effective_menus(registry), registry.defaults().menu.enabled);
  // Both choices are set to the opposite of the settings, so a result that ignored the state would
  // fail.
  state.update_auto = !registry.defaults().update.auto_;
  state.menus = !registry.defaults().menu.enabled;
  EXPECT_EQ(state.effective_update_auto(registry), *state.update_auto);
  EXPECT_EQ(state.effective_menus(registry), *state.menus);
}

// The window and a headless update install save the same file. Two processes each save their
// own state 500 times while this one reads: every read finds one of the two whole texts, and no
// temporary is left behind.
TEST(AppStateSaveTwoProcesses, EveryReadIsOneWritersWholeFile) {
  TempDir dir;
  const fs::path path = dir / "config/app.toml";
  AppState first = defaults();
  first.onboarded = true;
  first.recent = {"/first/a.kstx"};
  AppState second = full_state();
  // Taken before the fork, so the parent can compare each read byte for byte with what either
  // writer produces.
  const std::string texts[2] = {*first.to_toml(), *second.to_toml()};
  // The file must exist before the reading starts, because a failed read is counted as foreign.
  ASSERT_TRUE(first.save(path));

  pid_t writers[2] = {};
  for (int i = 0; i < 2; ++i) {
    const AppState& mine = i == 0 ? first : second;
    writers[i] = ::fork();
    ASSERT_GE(writers[i], 0);
    // The child leaves through _exit, so it neither returns into the test runner nor runs
    // destructors on its copies of the parent's objects.
    if (writers[i] == 0) {
      int failed = 0;
      for (int n = 0; n < 500; ++n) failed += mine.save(path) ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }

  int reads = 0;
  int foreign = 0;
  int unparsed = 0;
  int running = 2;
  // -1 marks a writer that has not been reaped yet.
  int statuses[2] = {-1, -1};
  while (running > 0) {
    const auto text = sys::read_whole_file(path);
    ++reads;
    if (!text || (*text != texts[0] && *text != texts[1])) ++foreign;
    if (text) {
      const AppState state = AppState::parse(*text, fixed_registry(), german);
      // A text with a fault parses to the defaults, where onboarded is false. Both writers have it
      // true, so a torn file cannot pass for either state.
      if (state != first && state != second) ++unparsed;
    }
    for (int i = 0; i < 2; ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      // WNOHANG returns at once with 0 while the child runs, so reading goes on until both writers
      // have ended.
      if (::waitpid(writers[i], &status, WNOHANG) == writers[i]) {
        statuses[i] = status;
        --running;
      }
    }
  }
  for (const int status : statuses) {
    // A writer killed by a signal fails here too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's save failed";
  }
  EXPECT_EQ(foreign, 0) << "of " << reads << " reads";
  EXPECT_EQ(unparsed, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir / "config"), std::vector<std::string>{"app.toml"});
}

}  // namespace
