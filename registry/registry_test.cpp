/*
 * Checks what a loaded registry holds, in which order the loading stages fail, and which file and
 * line an error blames. The fixture keeps editable copies of the embedded defaults and messages
 * together with a fake machine; a test changes these first and loads afterwards. Tests about the
 * user's settings write a file into a temporary folder and go through load_from, while tests about
 * the tables themselves hand their texts straight to load_texts, in fixed mode, so that nothing is
 * measured. Several tests compare the full error text, so a change of wording or of the order of
 * findings shows up here too.
 */
#include "registry/registry.hpp"

#include "registry/registry_fixture.hpp"
#include "registry/user_settings.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace registry {
namespace {

using testing::FakeMachine;

class RegistryLoad : public ::testing::Test {
 protected:
  // An owned string, since a test may edit it in place; an edit must come before input() is
  // called, because the LoadInput holds views and a later replace could leave them dangling.
  std::string defaults = testing::defaults_text();
  std::string messages{embedded::messages_uk()};
  // Kept as a pointer to the concrete type so a test can still change its answers; the LoadInput
  // shares the same object as a const Machine, so a change made before the load is what the load
  // measures.
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  sys::testing::TempDir dir;

  // The result views the fixture's strings and must not outlive them. The user source stays empty
  // here: load_from fills it from the path, and load_texts called directly then runs on the
  // defaults alone.
  LoadInput input(bool fixed = false) const {
    return LoadInput{embedded::format(), defaults, messages, std::nullopt, fixed, machine};
  }
  sys::Result<Registry, RegistryError> load(const std::optional<std::filesystem::path>& path) const {
    return Registry::load_from(path, input());
  }
  // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
  // the file closed before load reads it. Each call truncates and rewrites the same settings.toml,
  // which lets a loop of cases share one path.
  sys::Result<Registry, RegistryError> load_settings(const std::string& text) const {
    const auto path = dir / "settings.toml";
    std::ofstream(path, std::ios::binary) << text;
    return load(path);
  }
  // Compares the parts that both loads must agree on; the expectations do not stop at the first
  // difference, so one run shows each part that differs.
  static void expect_same(const Registry& a, const Registry& b) {
    EXPECT_EQ(a.defaults(), b.defaults());
    EXPECT_EQ(a.messages(), b.messages());
    EXPECT_EQ(a.live().cores, b.live().cores);
    EXPECT_EQ(a.live().layout, b.live().layout);
  }
};

TEST_F(RegistryLoad, NoPathMissingFileAndEmptyFileGiveTheSameRegistry) {
  const auto none = load(std::nullopt);
  ASSERT_TRUE(none) << none.error().display();
  // The second text has table headers without any values: it parses and goes through the merge,
  // yet must override nothing.
  for (const char* settings : {"", "[threads]\n[meta]\n"}) {
    SCOPED_TRACE(settings);
    const auto with_file = load_settings(settings);
    ASSERT_TRUE(with_file) << with_file.error().display();
    expect_same(*none, *with_file);
  }
  // The parent folder is absent as well, which must count as a missing file and not as a read
  // error.
  const auto missing = load(dir / "absent" / "settings.toml");
  ASSERT_TRUE(missing) << missing.error().display();
  expect_same(*none, *missing);
}

TEST_F(RegistryLoad, UnreadableSettingsGiveIoNamingThePathFirst) {
  std::filesystem::create_directory(dir / "folder.toml");
  // The byte E9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue
  // one. It sits in a TOML comment, so the expected Io error shows that the whole text is checked
  // while reading, before any parsing.
  std::ofstream(dir / "latin1.toml", std::ios::binary) << "[threads]\nmax = 4 # caf\xE9\n";
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  std::vector<Case> cases = {{dir / "folder.toml", sys::testing::system_text(EISDIR)},
                             {dir / "latin1.toml", "stream did not contain valid UTF-8"}};
  if (::geteuid() != 0) {  // root reads whatever the mode says
    // An empty file would load without complaint, so the failure can come from the permissions
    // alone; the temporary stream closes it before the mode changes.
    std::ofstream(dir / "locked.toml") << "";
    ::chmod((dir / "locked.toml").c_str(), 0);
    cases.push_back({dir / "locked.toml", sys::testing::system_text(EACCES)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto loaded = load(c.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, RegistryError::Kind::Io);
    EXPECT_EQ(loaded.error().display(), c.path.string() + ": не вдалося прочитати: " + c.reason);
  }
}

TEST_F(RegistryLoad, PathThatIsNotUtf8IsNamedWithReplacementCharacters) {
  // A folder is created under this name because reading it fails, and the failure is what carries
  // the displayed path.
  const std::filesystem::path path = dir / "caf\xE9";
  std::filesystem::create_directory(path);
  const auto loaded = load(path);
  ASSERT_FALSE(loaded);
  // EF BF BD is the replacement character U+FFFD in UTF-8: the single bad byte becomes one such
  // character and the rest of the path stays as it was.
  EXPECT_EQ(loaded.error().file, (dir / "caf\xEF\xBF\xBD").string());
}

TEST_F(RegistryLoad, UserValuesReachTheSettings) {
  const auto loaded = load_settings("[threads]\nmax = 3\n[mode]\ndefault = \"fast\"\n");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->defaults().threads.max, 3U);
  EXPECT_EQ(loaded->defaults().mode.default_, "fast");
}

// The program's second load: with a settings file, the same outcome as a load of its own (a
// changed value, a file that fails); without one, nothing, so the first load stands.
TEST_F(RegistryLoad, LoadIfSettingsReadsOnlyAnExistingFile) {
  std::filesystem::create_directory(dir / "folder.toml");
  std::ofstream(dir / "changed.toml", std::ios::binary) << "[threads]\nmax = 3\n";
  std::ofstream(dir / "broken.toml", std::ios::binary) << "[threads\n";
  // One path for each outcome: a file that loads, one that cannot be read, and one that reads but
  // does not parse.
  for (const auto& path : {dir / "changed.toml", dir / "folder.toml", dir / "broken.toml"}) {
    SCOPED_TRACE(path.string());
    const auto fresh = load(path);
    const auto over = load_if_settings(path, input());
    // Must stop the test on a mismatch: the code below takes the error, or the value, of both
    // results on the strength of this one comparison.
    ASSERT_EQ(bool(over), bool(fresh));
    if (!fresh) {
      EXPECT_EQ(over.error().display(), fresh.error().display());
      continue;
    }
    // Two layers: the result says whether the load worked, the optional inside says whether there
    // was a file to load. Hence the double dereference below.
    ASSERT_TRUE(over->has_value());
    expect_same(**over, *fresh);
  }
  // No path at all and a path to nothing are both a success with an empty optional, not an error.
  for (const auto& path : {std::optional<std::filesystem::path>{}, std::optional(dir / "absent.toml")}) {
    const auto over = load_if_settings(path, input());
    ASSERT_TRUE(over) << over.error().display();
    EXPECT_FALSE(over->has_value());
  }
}

TEST_F(RegistryLoad, EveryEditableKeyReachesTheSettings) {
  const auto plain = load(std::nullopt);
  ASSERT_TRUE(plain) << plain.error().display();
  // Each key the user may set, changed once, to a value that still passes validation.
  const auto loaded = load_settings(R"(
[mode]
default = "fast"
[kdf]
default_profile = "strong"
[hidden]
default_profile = "H2"
[recovery]
default_pct = 10
[volumes]
default_preset = "dvd"
[threads]
max = 3
mem_budget_pct = 25
[meta]
btime = true
atime = true
unix_mode = false
win_attrs = false
xattr = false
acl = true
[links]
symlinks = "skip"
hardlinks = "skip"
[ads]
keep = true
[motw]
mode = "risky"
min_zone = 4
[quarantine]
propagate = false
[names]
restore_nfd = true
[extract]
on_collision = "rename"
smart = false
open_folder = true
trash_archive = true
[log]
retention_days = 0
copy_next_to_archive = true
[undo]
dir_name = "journals"
journal_name = "current"
stash_name = "kept"
depth = 3
stash_max = "1 GiB"
retention_days = 0
[profile]
default = "backup"
[junk]
enabled = false
[portable]
saved_passwords = true
[update]
auto = false
)");
  ASSERT_TRUE(loaded) << loaded.error().display();

  // Starts from the plain load and repeats each change by hand, so the comparison of the whole
  // struct also catches a user value that lands in the wrong field or disturbs a key nobody set.
  defaults::Defaults expected = plain->defaults();
  expected.mode.default_ = "fast";
  expected.kdf.default_profile = "strong";
  expected.hidden.default_profile = "H2";
  expected.recovery.default_pct = 10;
  expected.volumes.default_preset = "dvd";
  expected.threads = {3, 25};
  // Filled by position, in the same order as the [meta] keys in the text above: btime, atime,
  // unix_mode, win_attrs, xattr, acl. Reordering the struct's members would silently shift these
  // values.
  expected.meta = {true, true, false, false, false, true};
  expected.links = {defaults::SymlinkPolicy::skip, defaults::HardlinkPolicy::skip};
  expected.ads.keep = true;
  expected.motw = {defaults::MotwMode::risky, 4};
  expected.quarantine.propagate = false;
  expected.names.restore_nfd = true;
  expected.extract.on_collision = defaults::CollisionPolicy::rename;
  expected.extract.smart = false;
  expected.extract.open_folder = true;
  expected.extract.trash_archive = true;
  expected.log.retention_days = 0;
  expected.log.copy_next_to_archive = true;
  // Also by position; the inner braces build the size type, and "1 GiB" must read as 1 << 30 =
  // 1073741824 bytes.
  expected.undo = {"journals", "current", "kept", 3, {1ULL << 30}, 0};
  expected.profile.default_ = "backup";
  expected.junk.enabled = false;
  expected.portable.saved_passwords = true;
  expected.update.auto_ = false;
  EXPECT_EQ(loaded->defaults(), expected);
}

// Goes past the fixture's texts and fake machine to the public load, which measures the real
// system; the core count is therefore checked only against its lower bound.
TEST_F(RegistryLoad, EmbeddedTablesAloneLoadOnThisMachine) {
  const auto loaded = Registry::load(std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_GE(loaded->live().cores, 1U);
}

TEST_F(RegistryLoad, InconsistentSettingsNameTheSettingsFileAndLine) {
  const std::string path = (dir / "settings.toml").string();
  struct Case {
    std::string settings;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"[mode]\ndefault = \"max\"\n", path + ":2: mode.default вимкнено"},
      {"[undo]\ndir_name = \"..\"\n", path + ":2: undo.dir_name «..»: не може бути «.» чи «..»"},
      // The line of the first finding's value.
      {"[undo]\ndir_name = \"logs\"\n[mode]\ndefault = \"max\"\n",
       path + ":4: mode.default вимкнено; undo.dir_name «logs» збігається з log.dir_name"},
      {"[kdf]\ndefault_profile = \"huge\"\n[recovery]\ndefault_pct = 101\n",
       path + ":2: kdf.default_profile «huge» не існує; recovery: відсоток понад 100"},
      // A finding about a whole table: the line of its first value.
      {"[threads]\nmax = 2\n\n[recovery]\ndefault_pct = 101\n", path + ":5: recovery: відсоток понад 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto loaded = load_settings(c.settings);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, RegistryError::Kind::Invalid);
    EXPECT_EQ(loaded.error().display(), c.display);
  }

  // Defaults that fail on their own are named whatever the settings file holds.
  const std::size_t cores = defaults.find("\ncores = 2\n");
  ASSERT_NE(cores, std::string::npos);
  // The searched text is 11 characters long with both newlines. Zero cores make the defaults fail
  // without any user values, so the blame goes to defaults.toml even though the settings file
  // below is wrong too.
  defaults.replace(cores, 11, "\ncores = 0\n");
  const auto loaded = load_settings("[mode]\ndefault = \"max\"\n");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().display().starts_with("defaults.toml: ")) << loaded.error().display();
}

// Both tables are broken at once and only the defaults' error may come back, which pins the order:
// settings are validated before the catalogue is read and its captions checked.
TEST_F(RegistryLoad, EmbeddedDefaultsAreValidatedBeforeTheCaptions) {
  const std::size_t cores = defaults.find("\ncores = 2\n");
  ASSERT_NE(cores, std::string::npos);
  defaults.replace(cores, 11, "\ncores = 0\n");
  // The inner search moves the start to the [volume] section, so a "cd" key in an earlier section
  // is not the one renamed. If the section is absent, the outer search also finds nothing and the
  // assertion below stops the test.
  const std::size_t cd = messages.find("\ncd = ", messages.find("[volume]"));
  ASSERT_NE(cd, std::string::npos);
  messages.replace(cd, 6, "\nnot_cd = ");
  const auto loaded = Registry::load_texts(input(true));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "defaults.toml: testing.cores = 0");
}

TEST_F(RegistryLoad, EachFailureNamesItsFile) {
  const std::string path = (dir / "settings.toml").string();
  struct Case {
    std::string settings;
    RegistryError::Kind kind;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"[threads\n", RegistryError::Kind::Toml, path},
      {"[formats]\norder = []\n", RegistryError::Kind::NotEditable, path},
      {"[threads]\nmaxx = 1\n", RegistryError::Kind::UnknownKey, path},
      {"[meta]\nbtime = 1\n", RegistryError::Kind::WrongType, path},
      // Passes the merge, fails the typed reading: the settings file and the value's line.
      {"[threads]\nmax = \"four\"\n", RegistryError::Kind::Toml, path + ":2"},
      {"# mine\n[extract]\non_collision = \"overwrite\"\n", RegistryError::Kind::Toml, path + ":3"},
      {"\n\n[threads]\nmax = 1\nmem_budget_pct = 300\n", RegistryError::Kind::Toml, path + ":5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto loaded = load_settings(c.settings);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, c.kind) << loaded.error().display();
    EXPECT_EQ(loaded.error().file, c.file);
    EXPECT_TRUE(loaded.error().display().starts_with(c.file + ": ")) << loaded.error().display();
  }
}

TEST_F(RegistryLoad, DefaultsWithoutUserSectionOrWithABadEditableList) {
  const std::size_t at = defaults.find("\n[user]\n") + 1;
  ASSERT_NE(at, std::string::npos);
  {
    std::string text = defaults;
    // Six characters are the length of "[user]". The section keeps its contents under another
    // name, so the lookup of "user" finds nothing.
    text.replace(at, 6, "[nouser]");
    const auto loaded = Registry::load_texts(LoadInput{embedded::format(), text, messages, {}, true, {}});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "defaults.toml: немає розділу [user]");
  }
  {
    std::string text = defaults;
    // An extra key inside [user] must not disturb the early reading of that section: the expected
    // error speaks of the editable list alone, since that check returns before the full typed
    // reading.
    text.insert(at + 6, "\nunused = 1");
    const std::size_t list = text.find("editable = [", at);
    // Twelve characters are the length of "editable = [", so both entries become the first of the
    // list, and the trailing comma joins them to the existing ones. One names a key that exists
    // but may not be opened to the user, the other a key that does not exist; both are reported,
    // in list order.
    text.insert(list + 12, "\"user.editable\", \"nowhere.key\",");
    const auto loaded = Registry::load_texts(LoadInput{embedded::format(), text, messages, {}, true, {}});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(),
              "defaults.toml: user.editable: ключа «user.editable» немає або його не можна дозволити; "
              "user.editable: ключа «nowhere.key» немає або його не можна дозволити");
  }
  {
    std::string text = defaults;
    // A number in a list of strings fails the typed reading of [user], so the error is of kind
    // Toml and the check of the listed keys is not reached.
    text.replace(text.find("editable = [", at), 12, "editable = [1, ");
    const auto loaded = Registry::load_texts(LoadInput{embedded::format(), text, messages, {}, true, {}});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, RegistryError::Kind::Toml);
    EXPECT_EQ(loaded.error().file, "defaults.toml");
  }
}

TEST_F(RegistryLoad, MissingCaptionIsReportedAgainstTheBaseCatalogue) {
  // The untouched texts must load first; otherwise the failure below could have another cause than
  // the renamed caption.
  const auto shipped = Registry::load_texts(input(true));
  ASSERT_TRUE(shipped) << shipped.error().display();

  const std::size_t cd = messages.find("\ncd = ", messages.find("[volume]"));
  ASSERT_NE(cd, std::string::npos);
  messages.replace(cd, 6, "\nnot_cd = ");
  const auto loaded = Registry::load_texts(input(true));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "messages.uk.toml: немає напису volume.cd");
}

// The fake machine would answer 8 cores, 16 GiB in total and an offset of 3600, so the 2 cores, 8
// GiB and zero offset expected here prove that it was not asked. Free memory is 4 GiB in both and
// tells nothing apart.
TEST_F(RegistryLoad, FixedRegistryTakesTheTestingValues) {
  const auto loaded = Registry::load_texts(input(true));
  ASSERT_TRUE(loaded) << loaded.error().display();
  const Live& live = loaded->live();
  EXPECT_EQ(live.cores, 2U);
  EXPECT_EQ(live.ram_total, 8ULL << 30);
  EXPECT_EQ(live.ram_free, 4ULL << 30);
  EXPECT_FALSE(live.layout.is_portable());
  // The epoch, a later moment and one a day before the epoch: the offset must be 0 for negative
  // times as well.
  for (const std::int64_t t : {std::int64_t{0}, std::int64_t{1'700'000'000}, std::int64_t{-86400}})
    EXPECT_EQ(live.utc_offset(t), 0);
  EXPECT_EQ(live.os, "linux");
}

TEST_F(RegistryLoad, MeasuredRegistryTakesTheMachinesValues) {
  // A machine that cannot tell its cores or memory must not fail the load. The count falls back to
  // 1 and memory to 0, which worker_threads takes as unknown and then applies no memory limit.
  machine->core_count = std::nullopt;
  machine->mem = std::nullopt;
  const auto loaded = load(std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->live().cores, 1U);
  EXPECT_EQ(loaded->live().ram_total, 0U);
  EXPECT_EQ(loaded->live().ram_free, 0U);
  EXPECT_EQ(loaded->live().utc_offset(0), 3600);
}

TEST_F(RegistryLoad, CopiesShareEverythingButTheMessages) {
  const auto loaded = Registry::load_texts(input(true));
  ASSERT_TRUE(loaded);
  Registry copy = *loaded;
  // Compares addresses, not values: a copy must point to the same shared parts instead of
  // duplicating the settings.
  EXPECT_EQ(&copy.defaults(), &loaded->defaults());
  copy.localize("en");
  EXPECT_NE(copy.messages(), loaded->messages());
  EXPECT_EQ(loaded->messages().text("lang.name"), Messages(loaded->messages()).text("lang.name"));
  const Messages before = copy.messages();
  // No catalogue answers to this code, so localize gets nothing back and must keep the English
  // messages set above, not fall back to the base language.
  copy.localize("xx");
  EXPECT_EQ(copy.messages(), before);
}

TEST_F(RegistryLoad, SystemLanguageComesFromTheEnvironment) {
  const auto loaded = Registry::load_texts(input(true));
  ASSERT_TRUE(loaded);
  // Answers for LANG alone, so the variables of the process running the tests cannot affect the
  // result; the territory and encoding of "de_DE.UTF-8" must be dropped to give "de".
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANG") return "de_DE.UTF-8";
    return std::nullopt;
  };
  EXPECT_EQ(loaded->system_language(env), "de");
}

}  // namespace
}  // namespace registry
