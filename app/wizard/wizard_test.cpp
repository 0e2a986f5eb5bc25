/*
 * Exercises the wizard's state from its creation to the finished request, with a fake probe
 * answering for the file system and the embedded tables as settings. Tests change a wizard both
 * through its operations and by writing its public fields, since the window model does both. Where
 * a rule depends on the settings, a registry built from edited defaults text stands in for the
 * shared one. The last tests compare whole create requests and check that the typed password is
 * wiped on success and kept on failure.
 */
#include "app/wizard/wizard.hpp"

#include "app/probe/fake.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app::Wizard;
using app::wizard::Keys;
using app::wizard::Kind;
using app::wizard::Scan;
using app::wizard::Step;
using app::wizard::Suggestion;

// Loaded on the first call and then shared by the tests as a const object; a test that needs other
// settings builds or copies its own registry.
const registry::Registry& reg() {
  static const registry::Registry loaded = registry::Registry::fixed();
  return loaded;
}

// The embedded tables with one change to the defaults text.
registry::Registry registry_with(std::string_view from, std::string_view to) {
  // A copy, because the embedded text itself must stay as it is for the shared registry.
  std::string defaults(registry::embedded::defaults());
  const auto at = defaults.find(from);
  // Without this check a reworded defaults table would leave the text unchanged, and the test
  // would run against the wrong settings.
  if (at == std::string::npos) throw std::runtime_error("not in the defaults table: " + std::string(from));
  // Only the first match is replaced, so `from` has to be long enough to pick out the intended
  // entry.
  defaults.replace(at, from.size(), to);
  auto made = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), defaults, registry::embedded::messages_uk(), std::nullopt, true, nullptr});
  // An edit that makes the tables unloadable ends the test here with the loader's own message.
  if (!made) throw std::runtime_error(made.error().display());
  return std::move(*made);
}

// GoogleTest builds a new fixture for each test, so paths added to the probe or profiles stored in
// one test never reach another.
class AppWizard : public ::testing::Test {
 protected:
  AppWizard() {
    probe.add_folder("/home/u/photos");
    probe.add_file("/home/u/notes.txt", 120);
    probe.add_file("/home/u/big.iso", 0);
  }

  // Called without arguments it holds one folder and therefore starts on How; tests about leaving
  // What must set the step back. `wizard({})` passes an empty list, not the default one.
  [[nodiscard]] Wizard wizard(std::vector<fs::path> paths = {"/home/u/photos"}, Kind kind = Kind::Compress) const {
    return Wizard::create(reg(), probe, paths, kind);
  }

  app::probe::Fake probe;
  core_ops::UserProfiles no_profiles;
};

// Turns the paths into strings so that a comparison checks the exact spelling and order; comparing
// `fs::path` values would accept a doubled slash as equal.
std::vector<std::string> source_paths(const Wizard& w) {
  std::vector<std::string> out;
  for (const auto& source : w.sources) out.push_back(source.path.string());
  return out;
}

// ---- start, sources, steps

TEST_F(AppWizard, StartsWithTheProfileOfItsKind) {
  // Without sources the wizard waits on What, whichever kind it is; the last check of this block
  // adds one file and starts on How.
  const Wizard send = wizard({}, Kind::Send);
  EXPECT_EQ(send.profile, "mail");
  EXPECT_EQ(send.volume, "email");
  EXPECT_EQ(send.step, Step::What);
  EXPECT_EQ(send.format, "kstx");
  EXPECT_EQ(send.write_format, std::nullopt);
  EXPECT_EQ(send.mode, "normal");
  EXPECT_EQ(send.recovery_pct, 3);
  EXPECT_EQ(wizard({"/home/u/notes.txt"}, Kind::Send).step, Step::How);

  const Wizard compress = wizard({}, Kind::Compress);
  EXPECT_EQ(compress.profile, "normal");
  EXPECT_EQ(compress.volume, "none");
  EXPECT_EQ(compress.step, Step::What);

  // Without a profile naming the mail preset, sending starts like compressing.
  const auto no_mail = registry_with("[profiles.mail]\nvolume = \"email\"", "[profiles.mail]\nvolume = \"cd\"");
  // The profile called "mail" still exists in this registry, only its volume is now "cd". Falling
  // back to "normal" shows that the choice goes by the volume preset and not by the profile's id.
  EXPECT_EQ(Wizard::create(no_mail, probe, {}, Kind::Send).profile, "normal");
}

TEST_F(AppWizard, KeepsOneSourcePerPathAsPaths) {
  // The list given at creation already repeats a path, so creation has to drop duplicates just as
  // `add_sources` does.
  Wizard w = wizard({"/home/u/photos", "/home/u/notes.txt", "/home/u/photos"});
  // The spellings differ by a doubled slash, a trailing slash and a "." part.
  // `std::filesystem::path` equality ignores only the first of these, so the wizard's own
  // comparison must be looser than `==`. The new path comes twice in one call, which means entries
  // are also checked against those just added.
  w.add_sources({"/home/u//photos", "/home/u/photos/", "/home/u/./notes.txt", "/home/u/new.txt", "/home/u/new.txt"},
                probe);
  EXPECT_EQ(source_paths(w), (std::vector<std::string>{"/home/u/photos", "/home/u/notes.txt", "/home/u/new.txt"}));
  EXPECT_TRUE(w.sources[0].is_dir);
  EXPECT_FALSE(w.sources[1].is_dir);
  EXPECT_FALSE(w.sources[2].is_dir);  // not there: a file

  // Results are matched with the same loose comparison: the trailing slash still finds the first
  // source. The path "gone" belongs to no source and must neither fail nor add one.
  w.set_scan("/home/u/photos/", Scan{3, 1, 900});
  w.set_scan("/home/u/gone", Scan{1, 0, 1});
  w.set_estimate("/home/u//notes.txt", {{"fast", 80}, {"normal", 60}});
  EXPECT_EQ(w.sources[0].scan, (Scan{3, 1, 900}));
  // Scan and estimate arrive independently, so this source can have estimates while its scan is
  // still empty.
  EXPECT_EQ(w.sources[1].scan, std::nullopt);
  EXPECT_EQ(w.sources[1].estimates, (std::vector<app::wizard::Estimate>{{"fast", 80}, {"normal", 60}}));

  // An index past the end is ignored: with three sources, 7 removes nothing, and 0 then removes
  // the folder while the others keep their order.
  w.remove_source(7);
  w.remove_source(0);
  EXPECT_EQ(source_paths(w), (std::vector<std::string>{"/home/u/notes.txt", "/home/u/new.txt"}));
}

TEST_F(AppWizard, ListsItsProblemsByStep) {
  struct Case {
    const char* what;
    bool source;
    Step step;
    bool hidden;
    bool required;
    const char* password;
    const char* repeat;
    bool shown;
    // Compared as a list, so order counts: missing sources first, then differing passwords, then
    // the missing password.
    Keys problems;
  };
  // A missing password gives one key at most, and the hidden-mode key takes precedence over the
  // required one. A mismatch is a separate problem: an empty password with "abc" repeated and a
  // password required yields both keys.
  const Case cases[] = {
      {"no sources on What", false, Step::What, false, false, "", "", false, {"ui.wizard.no_sources"}},
      {"passwords are not looked at before Protect", true, Step::How, true, true, "abc", "abd", false, {}},
      {"no sources, hidden without password", false, Step::Protect, true, false, "", "", false,
       {"ui.wizard.no_sources", "ops.hidden_needs_password"}},
      {"hidden wins over required", true, Step::Deliver, true, true, "", "", false, {"ops.hidden_needs_password"}},
      {"required without password", true, Step::Run, false, true, "", "", false, {"ops.password_required"}},
      {"mismatch", true, Step::Protect, false, false, "abc", "abd", false, {"ui.wizard.password_mismatch"}},
      {"mismatch while shown", true, Step::Protect, false, false, "abc", "abd", true, {}},
      {"repeat typed, password not", true, Step::Protect, false, true, "", "abc", false,
       {"ui.wizard.password_mismatch", "ops.password_required"}},
      {"matching", true, Step::Protect, true, true, "abc", "abc", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wizard w = wizard(c.source ? std::vector<fs::path>{"/home/u/notes.txt"} : std::vector<fs::path>{});
    // Written directly, because `next` and `go_to` would refuse to pass a step with problems and
    // several cases start beyond one.
    w.step = c.step;
    w.hidden = c.hidden;
    w.password_required = c.required;
    w.password = c.password;
    w.repeat = c.repeat;
    w.show_password = c.shown;
    EXPECT_EQ(w.problems(), c.problems);
  }
}

TEST_F(AppWizard, WalksForwardOnlyPastStepsWithoutProblems) {
  Wizard open = wizard();
  // `wizard()` starts on How, so the step is put back to make the walk cover the whole sequence.
  open.step = Step::What;
  open.go_to(Step::Run);
  EXPECT_EQ(open.step, Step::Run);
  // On the last step there is nothing to advance to, and the step must not run past the end of the
  // enum.
  open.next();
  EXPECT_EQ(open.step, Step::Run);
  open.go_to(Step::How);
  EXPECT_EQ(open.step, Step::How);  // back at once, no checks

  Wizard secure = wizard();
  secure.apply_profile("secure", reg(), no_profiles);
  secure.step = Step::What;
  // The profile requires a password and none is typed. What and How do not look at passwords, so
  // the walk passes both and halts on Protect instead of refusing to move at all.
  secure.go_to(Step::Run);
  EXPECT_EQ(secure.step, Step::Protect);
  secure.next();
  EXPECT_EQ(secure.step, Step::Protect);
  secure.password = "abc";
  secure.repeat = "abc";
  // One call moves one step, to Deliver and not on to Run, even though nothing stands in the way
  // any more.
  secure.next();
  EXPECT_EQ(secure.step, Step::Deliver);

  Wizard mismatch = wizard();
  mismatch.password = "abc";
  mismatch.repeat = "abd";
  // The passwords already differ while the wizard is on How, but that counts only from Protect on,
  // so the walk still reaches Protect.
  mismatch.go_to(Step::Run);
  EXPECT_EQ(mismatch.step, Step::Protect);

  Wizard empty = wizard({});
  // Neither way forward leaves What without a source.
  empty.next();
  empty.go_to(Step::Deliver);
  EXPECT_EQ(empty.step, Step::What);
}

// ---- choices

TEST_F(AppWizard, FormatsDecideWhetherThePasswordStays) {
  struct Case {
    const char* format;
    const char* expect_format;
    bool foreign;
    bool keeps_password;
    bool required;
    bool hidden;
  };
  // Each case starts from the own format with a required password, hidden mode on and a typed
  // password. Any foreign format turns hidden mode off; one that cannot encrypt also drops the
  // password and the requirement.
  const Case cases[] = {
      {"zip", "zip", true, true, true, false},      // zip encrypts
      {"7z", "7z", true, false, false, false},      // 7z cannot: the password is wiped
      {"tar.zst", "tar.zst", true, false, false, false},
      {"rar", "kstx", false, true, true, true},     // not writable: nothing changes
      {"kstx", "kstx", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Wizard w = wizard();
    w.apply_profile("secure", reg(), no_profiles);
    w.hidden = true;
    w.password = "secret";
    w.repeat = "secret";
    w.method = "x";  // a leftover the change of format drops
    w.set_format(c.format, reg());
    EXPECT_EQ(w.format, c.expect_format);
    EXPECT_EQ(w.foreign(), c.foreign);
    EXPECT_EQ(w.password.view(), c.keeps_password ? "secret" : "");
    EXPECT_EQ(w.repeat.view(), c.keeps_password ? "secret" : "");
    EXPECT_EQ(w.password_required, c.required);
    EXPECT_EQ(w.hidden, c.hidden);
    // Only the refused "rar" keeps the leftover method. Choosing "kstx" again, although it is
    // already chosen, clears it like a real change.
    EXPECT_EQ(w.method == std::nullopt, std::string_view(c.format) != "rar");
  }

  // Back to the own format: hidden mode stays off.
  Wizard w = wizard();
  // Choosing zip turns hidden mode off and nothing remembers the earlier value, so returning to
  // the own format does not restore it.
  w.hidden = true;
  w.set_format("zip", reg());
  w.set_format("kstx", reg());
  EXPECT_FALSE(w.hidden);
  EXPECT_FALSE(w.foreign());
  // The order is part of the check: own format, then the writable foreign ones. The embedded
  // settings plan no others, so every entry here is available.
  EXPECT_EQ(Wizard::formats(reg()),
            (std::vector<app::wizard::FormatChoice>{
                {"kstx", true}, {"zip", true}, {"7z", true}, {"tar", true}, {"tar.gz", true}, {"tar.zst", true}}));
  const auto planned = registry_with("planned = []", "planned = [\"rar\"]");
  EXPECT_EQ(Wizard::formats(planned).back(), (app::wizard::FormatChoice{"rar", false}));
  // Being listed is not enough: a planned format is shown but cannot be chosen, so the wizard
  // stays on its own format.
  w.set_format("rar", planned);
  EXPECT_EQ(w.format, "kstx");
}

TEST_F(AppWizard, TakesOnlyListedMethodsAndEnabledModes) {
  Wizard w = wizard();
  w.set_method("store");
  EXPECT_EQ(w.method, std::nullopt);  // the own format has no methods
  w.set_format("7z", reg());
  w.set_method("store");
  EXPECT_EQ(w.method, "store");
  // 7z does not list this method, so the earlier choice survives; a refused value never resets the
  // field.
  w.set_method("bzip2");
  EXPECT_EQ(w.method, "store");

  w.set_mode("fast", reg());
  EXPECT_EQ(w.mode, "fast");
  w.set_mode("max", reg());  // disabled by default
  EXPECT_EQ(w.mode, "fast");
  w.set_mode("turbo", reg());
  EXPECT_EQ(w.mode, "fast");
  // The searched text includes the chunk size line, which ties the edit to one entry, and must
  // match byte for byte, spacing and trailing comment included. Only the `enabled` value differs
  // in effect.
  const auto max_on = registry_with("chunk_size_log2 = 22                  # 4 MiB chunks\nenabled = false",
                                    "chunk_size_log2 = 22\nenabled = true");
  // The registry is passed with each call, so the same wizard accepts the mode as soon as the
  // settings enable it.
  w.set_mode("max", max_on);
  EXPECT_EQ(w.mode, "max");
}

// What a profile sets: profile, mode, recovery, volume, password required, hidden, index copy.
using Applied = std::tuple<std::string, std::string, int, std::string, bool, bool, bool>;
// The last three values are all bool, so a swapped pair would still compile; their order here must
// follow `Applied`.
Applied applied(const Wizard& w) {
  return {w.profile, w.mode, w.recovery_pct, w.volume, w.password_required, w.hidden, w.index_copy};
}

TEST_F(AppWizard, AppliesBuiltInAndUserProfiles) {
  core_ops::UserProfiles user;
  ASSERT_TRUE(user.put(std::nullopt, {"Photos", "fast", 10, "cd", true, true, true}, reg()));

  Wizard w = wizard();
  w.target = "/out";
  w.password = "kept";
  // The name is found despite the surrounding spaces and the lower-case letter, and the wizard
  // then holds the stored spelling "Photos", not the typed one.
  w.apply_profile(" photos ", reg(), user);
  EXPECT_EQ(applied(w), (Applied{"Photos", "fast", 10, "cd", true, true, true}));
  // Destination and typed password are not part of a profile, so applying one leaves them alone.
  EXPECT_EQ(w.target, fs::path("/out"));
  EXPECT_EQ(w.password.view(), "kept");

  w.apply_profile("nobody", reg(), user);
  EXPECT_EQ(w.profile, "Photos");

  // A built-in profile overwrites every compared value, so the password requirement and hidden
  // mode from "Photos" do not linger.
  w.apply_profile("backup", reg(), user);
  EXPECT_EQ(applied(w), (Applied{"backup", "normal", 5, "none", false, false, true}));

  // With a foreign format chosen, hidden mode stays off and a format without encryption asks
  // for no password.
  w.set_format("tar", reg());
  w.apply_profile("Photos", reg(), user);
  EXPECT_EQ(applied(w), (Applied{"Photos", "fast", 10, "cd", false, false, true}));
  // Moving from tar to zip does not bring the requirement back by itself; the profile is applied
  // again, and this time it sets the requirement but still not hidden mode.
  w.set_format("zip", reg());
  w.apply_profile("Photos", reg(), user);
  EXPECT_EQ(applied(w), (Applied{"Photos", "fast", 10, "cd", true, false, true}));

  EXPECT_EQ(w.to_user_profile("Again"), (core_ops::UserProfile{"Again", "fast", 10, "cd", true, false, true}));
  w.apply_profile("normal", reg(), user);
  // No password is left at this point: the one typed earlier was wiped when tar was chosen. The
  // saved password flag is therefore false.
  EXPECT_EQ(w.to_user_profile("Plain"), (core_ops::UserProfile{"Plain", "normal", 3, "none", false, false, false}));
  // The flag a user profile keeps is true when a password is required or when one is typed; here
  // only the second holds, since "normal" requires none.
  w.password = "typed";
  EXPECT_TRUE(w.to_user_profile("Typed").password);
}

// Starts from a state where no volumes are made, reaches the one where parity is offered, then
// breaks the other two conditions one at a time.
TEST_F(AppWizard, ShowsParityOnlyForSplitOwnArchives) {
  Wizard w = wizard();
  EXPECT_FALSE(w.parity_shown(reg()));  // "none"
  w.volume = "cd";
  EXPECT_TRUE(w.parity_shown(reg()));
  w.hidden = true;
  EXPECT_FALSE(w.parity_shown(reg()));
  w.hidden = false;
  w.set_format("zip", reg());
  EXPECT_FALSE(w.parity_shown(reg()));
}

// ---- suggestions

TEST_F(AppWizard, SuggestsAPasswordAndVolumes) {
  const std::set<std::string> none;
  Wizard w = wizard({"/home/u/photos", "/home/u/notes.txt"});
  // Captures the wizard by reference, so each call sees the changes made to it since the last one.
  auto keys = [&](const std::set<std::string>& dismissed) {
    std::vector<std::string_view> out;
    for (const auto& s : w.suggestions(reg(), dismissed)) out.push_back(s.msg_id);
    return out;
  };
  EXPECT_EQ(keys(none), (std::vector<std::string_view>{"ui.wizard.suggest_password"}));

  // 5 GB scanned in all: over the FAT32 limit and the mail size.
  w.set_scan("/home/u/photos", Scan{10, 2, 3'000'000'000});
  // The two sources add up to 5,000,000,000 bytes, past the FAT32 limit of 4,294,967,295, while
  // neither passes it alone. The hint therefore rests on the sum of the scans.
  w.set_scan("/home/u/notes.txt", Scan{1, 0, 2'000'000'000});
  EXPECT_EQ(keys(none), (std::vector<std::string_view>{"ui.wizard.suggest_password", "suggest.volumes_fs",
                                                       "suggest.volumes_mail"}));
  w.volume = "cd";  // volumes of 700 MiB fit both
  EXPECT_EQ(keys(none), (std::vector<std::string_view>{"ui.wizard.suggest_password", "suggest.volumes_mail"}));
  // A typed password removes the advice to set one and brings the "needs_app" hint instead.
  w.password = "abc";
  EXPECT_EQ(keys(none), (std::vector<std::string_view>{"suggest.needs_app", "suggest.volumes_mail"}));
  EXPECT_EQ(keys({"suggest.needs_app"}), (std::vector<std::string_view>{"suggest.volumes_mail"}));

  w.password = "";
  // A required password also silences the advice, though none is typed yet; the "needs_app" hint
  // stays away until there is one.
  w.password_required = true;
  w.volume = "none";
  EXPECT_EQ(keys({"suggest.volumes_mail"}), (std::vector<std::string_view>{"suggest.volumes_fs"}));

  // The large scans are still there, yet the volume hints vanish with a foreign format. The
  // password advice remains because zip can encrypt; 7z cannot, so it ends up with no hints.
  w.set_format("zip", reg());
  w.password_required = false;
  EXPECT_EQ(keys(none), (std::vector<std::string_view>{"ui.wizard.suggest_password"}));  // no core hints
  w.set_format("7z", reg());
  EXPECT_TRUE(keys(none).empty());
}

TEST_F(AppWizard, MapsASuggestedVolumeBackToItsPreset) {
  const auto& messages = reg().messages();
  struct Case {
    std::vector<std::pair<std::string_view, std::string>> args;
    std::optional<std::string> preset;
  };
  // The lookup goes from display name back to preset id and reads the "volume" argument alone: a
  // valid preset name under "size" finds nothing, and neither does an unknown or empty name.
  const Case cases[] = {
      {{{"size", "18 MiB"}, {"volume", messages.text("volume.email")}}, "email"},
      {{{"volume", messages.text("volume.dvd")}}, "dvd"},
      {{{"volume", "Floppy"}}, std::nullopt},
      {{{"volume", ""}}, std::nullopt},
      {{{"size", messages.text("volume.cd")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wizard::suggested_volume(Suggestion{c.args, "suggest.volumes_mail"}, reg(), messages), c.preset);
  }
  // The name of the interface language, not the base catalogue's.
  auto english = reg();
  // Changes the language of a copy, so the shared registry keeps its own for the other tests. The
  // message id "x" below shows that the lookup does not depend on it.
  english.localize("en");
  EXPECT_EQ(Wizard::suggested_volume(Suggestion{{{"volume", english.messages().text("volume.email")}}, "x"}, english,
                                     english.messages()),
            "email");
}

// ---- the request

std::string text_of(const core_crypto::Password& password) {
  return {password.bytes().begin(), password.bytes().end()};
}

TEST_F(AppWizard, TakesTheRequestOfItsChoices) {
  // Expected requests start from the same built-in profile the wizard applies, so each case spells
  // out only what the wizard adds. The result is dereferenced unchecked, so the id must name a
  // built-in profile.
  auto built = [](std::string_view profile) { return *core_ops::OpSpec::from_profile(core_ops::Op::Create, reg(), profile); };

  struct Case {
    const char* what;
    const char* format;
    const char* volume;
    std::uint32_t parity;
    bool hidden;
    const char* password;
    core_ops::OpSpec expected;
    std::optional<std::string> password_bytes;
  };
  std::vector<Case> cases;
  {
    auto own = built("normal");
    own.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    own.deliver.volume = core_ops::VolumeChoice::preset("cd");
    own.deliver.parity = 2;
    own.deliver.target = "/out";
    cases.push_back({"own format split, with parity", "kstx", "cd", 2, false, "", own, std::nullopt});
  }
  {
    // The case types parity 2, but the expected request keeps the profile's value: without volumes
    // the wizard's parity is left out.
    auto own = built("normal");
    own.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    own.deliver.volume = core_ops::VolumeChoice::preset("none");
    own.deliver.target = "/out";
    cases.push_back({"own format, no splitting: no parity", "kstx", "none", 2, false, "", own, std::nullopt});
  }
  {
    // In the typed password the first accented letter is "e" plus a combining accent (CC 81) and
    // the last is already composed (C3 A9). The expected bytes have both composed, since the
    // password is normalised before it becomes a key.
    auto own = built("normal");
    own.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    own.deliver.volume = core_ops::VolumeChoice::preset("cd");
    own.deliver.target = "/out";
    own.protect.hidden = true;
    cases.push_back({"own format, hidden, split: no parity", "kstx", "cd", 2, true, "e\xCC\x81t\xC3\xA9", own,
                     "\xC3\xA9t\xC3\xA9"});
  }
  {
    auto zip = built("normal");
    zip.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    zip.how.format = "zip";
    // The wizard holds "cd", but a foreign format is not split, so the request carries a size of 0
    // in place of the preset.
    zip.deliver.volume = core_ops::VolumeChoice::size(0);
    zip.deliver.target = "/out";
    cases.push_back({"zip with a password", "zip", "cd", 2, false, "e\xCC\x81t\xC3\xA9", zip, "\xC3\xA9t\xC3\xA9"});
  }
  {
    auto sevenz = built("normal");
    sevenz.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    sevenz.how.format = "7z";
    sevenz.how.method = "store";
    sevenz.deliver.volume = core_ops::VolumeChoice::size(0);
    sevenz.deliver.target = "/out";
    cases.push_back({"7z: the password is gone with the format", "7z", "none", 0, false, "", sevenz, std::nullopt});
  }
  {
    auto tar = built("normal");
    tar.what.sources = {"/home/u/photos", "/home/u/notes.txt"};
    tar.how.format = "tar";
    tar.deliver.volume = core_ops::VolumeChoice::size(0);
    tar.deliver.target = "/out";
    cases.push_back({"tar with parity 3 and volume cd", "tar", "cd", 3, true, "", tar, std::nullopt});
  }

  // Not const, because the expected request receives the password pointer further down.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wizard w = wizard({"/home/u/photos", "/home/u//notes.txt/"});
    // A source keeps the spelling it was added with and the request passes it on, so the path is
    // replaced by the one the expected request lists.
    w.sources[1].path = "/home/u/notes.txt";
    w.target = "/out";
    // Has to come before the method, hidden mode and password are set, since changing the format
    // can clear all three.
    w.set_format(c.format, reg());
    if (w.format == "7z") w.set_method("store");
    w.volume = c.volume;
    w.parity = c.parity;
    // Writing the field directly bypasses the rule `set_format` applies, so the test itself keeps
    // hidden mode off for foreign formats, as in the tar case.
    w.hidden = c.hidden && !w.foreign();
    w.password = c.password;
    w.repeat = c.password;
    w.step = Step::Run;
    auto request = w.take_spec(reg(), no_profiles);
    ASSERT_TRUE(request) << request.error().front();
    if (c.password_bytes) {
      ASSERT_NE(request->protect.password, nullptr);
      EXPECT_EQ(text_of(*request->protect.password), *c.password_bytes);  // in NFC form
      // The key was made inside `take_spec`, so no expected object can exist beforehand. Its bytes
      // are checked above; sharing the pointer lets the comparison below cover everything else.
      c.expected.protect.password = request->protect.password;
    } else {
      EXPECT_EQ(request->protect.password, nullptr);
    }
    EXPECT_EQ(*request, c.expected) << request->debug_text() << "\n" << c.expected.debug_text();
    EXPECT_TRUE(w.password.empty());
    EXPECT_TRUE(w.repeat.empty());
  }
}

TEST_F(AppWizard, KeepsTheTypedPasswordWhenNoRequestIsMade) {
  core_ops::UserProfiles user;
  ASSERT_TRUE(user.put(std::nullopt, {"Mine", "normal", 0, "none", false, false, false}, reg()));
  struct Case {
    const char* what;
    const char* password;
    const char* repeat;
    bool drop_profile;
    Keys keys;
  };
  // The cases fail at three different points: the wizard's own problems, the profile lookup, and
  // making the key from text that is not valid UTF-8 (the byte FF never occurs in it).
  const Case cases[] = {
      {"passwords differ", "abc", "abd", false, {"ui.wizard.password_mismatch"}},
      {"the profile was deleted", "abc", "abc", true, {"ops.internal"}},
      {"a password that is not text", "ab\xFF", "ab\xFF", false, {"error.settings_invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wizard w = wizard();
    w.apply_profile("Mine", reg(), user);
    w.password = c.password;
    w.repeat = c.repeat;
    w.step = Step::Run;
    // The wizard keeps only the profile's name, so an empty profile list acts like a deletion
    // between applying the profile and making the request.
    auto request = w.take_spec(reg(), c.drop_profile ? core_ops::UserProfiles{} : user);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), c.keys);
    // Both texts must survive a failure, so the user can correct the input instead of typing it
    // all again.
    EXPECT_EQ(w.password.view(), c.password);
    EXPECT_EQ(w.repeat.view(), c.repeat);
    EXPECT_EQ(w.step, Step::Run);
  }
  // The counterpart without a fault: the same user profile yields a request as long as it still
  // exists, with its name and its recovery value of 0 rather than the 3 of "normal".
  Wizard user_made = wizard();
  user_made.apply_profile("Mine", reg(), user);
  user_made.step = Step::Run;
  const auto request = user_made.take_spec(reg(), user);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->profile, "Mine");
  EXPECT_EQ(request->protect.recovery_pct, 0);
}

}  // namespace
