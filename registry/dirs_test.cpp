/*
 * Checks the search for the portable marker and the choice of base folders, first on the functions
 * of registry::dirs alone and then through a loaded Registry. The BundleWalk tests build real
 * folder trees in a temporary folder, because the marker check asks the file system. Where a test
 * needs environment variables, it passes a lambda instead of changing the process environment. The
 * RegistryDirs tests place the program by setting machine->exe before they call load().
 */
#include "registry/dirs.hpp"

#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace registry {
namespace {

namespace fs = std::filesystem;

// The walk uses the first four values: marker extension, data folder, bundle extension and the
// executable's folder inside a bundle. With the name "kestrix" the marker is therefore
// "kestrix.portable".
defaults::Portable portable_settings() {
  return defaults::Portable{"portable", "data", "app", "Contents/MacOS", {"associations"}, false, "passwords"};
}

class BundleWalk : public ::testing::Test {
 protected:
  sys::testing::TempDir tmp;
  fs::path apps = tmp / "Apps";

  // The file stays empty: detection looks at the path's folders and never opens the program.
  fs::path make_exe(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "x") << "";
    return folder / "x";
  }
  void mark(const fs::path& folder) { std::ofstream(folder / "kestrix.portable") << ""; }
  dirs::Layout detect(const fs::path& exe) { return dirs::Layout::detect_at(exe, portable_settings(), "kestrix"); }
};

TEST_F(BundleWalk, MarkerBesideOrInsideTheBundleMakesTheBundlesFolderTheRoot) {
  const fs::path inside = apps / "X.app" / "Contents" / "MacOS";
  const dirs::Layout expected{dirs::Portable{apps, apps / "data"}};
  for (const int places : {1, 2, 3}) {  // bit 0: beside the bundle; bit 1: inside it
    SCOPED_TRACE(places);
    const fs::path exe = make_exe(inside);
    if (places & 1) mark(apps);
    if (places & 2) mark(inside);
    EXPECT_EQ(detect(exe), expected);
    // Removing a file that is not there is no error for fs::remove, so both calls fit every round,
    // whichever markers it wrote.
    fs::remove(apps / "kestrix.portable");
    fs::remove(inside / "kestrix.portable");
  }
  // With both markers gone the same executable gets the system layout, so the results above came
  // from the markers and not from the bundle's shape.
  EXPECT_FALSE(detect(make_exe(inside)).is_portable());
  EXPECT_EQ(dirs::bundle(inside / "x", portable_settings()), apps / "X.app");
}

TEST_F(BundleWalk, PlainFolderIsItsOwnRoot) {
  const fs::path tools = tmp / "Tools";
  const fs::path exe = make_exe(tools);
  mark(tools);
  EXPECT_EQ(detect(exe), (dirs::Layout{dirs::Portable{tools, tools / "data"}}));
  EXPECT_EQ(dirs::bundle(exe, portable_settings()), std::nullopt);
}

// The name matches, but the marker must be a regular file; a test for mere existence would accept
// this folder.
TEST_F(BundleWalk, MarkerThatIsAFolderDoesNotCount) {
  const fs::path exe = make_exe(tmp / "Tools");
  fs::create_directory(tmp / "Tools" / "kestrix.portable");
  EXPECT_FALSE(detect(exe).is_portable());
}

// Each path breaks one condition of bundle_of: the extension's case, a missing extension, a bare
// ".app", a wrong last folder, a wrong middle folder. The marker lies in `apps`, where only a walk
// that wrongly accepted the path would look.
TEST_F(BundleWalk, NotABundleSearchesOnlyTheExecutablesFolder) {
  for (const fs::path& inside : {apps / "X.APP" / "Contents" / "MacOS", apps / "X" / "Contents" / "MacOS",
                                 apps / ".app" / "Contents" / "MacOS", apps / "X.app" / "Contents" / "Bin",
                                 apps / "X.app" / "Other" / "MacOS"}) {
    SCOPED_TRACE(inside);
    const fs::path exe = make_exe(inside);
    mark(apps);
    EXPECT_EQ(dirs::marker_places(exe, portable_settings()),
              (std::vector<std::pair<fs::path, fs::path>>{{inside, inside}}));
    EXPECT_FALSE(detect(exe).is_portable());
    fs::remove(apps / "kestrix.portable");
  }
  // A bare file name has no parent folder, so there is no place to search.
  EXPECT_TRUE(dirs::marker_places("x", portable_settings()).empty());
}

TEST(DirBaseResolve, SkipsUnsetEmptyAndRelativeValues) {
  // The first base has no sub path, so its value is used as it stands; the second has leading,
  // doubled and trailing slashes, which must leave no empty pieces in the result.
  const std::vector<defaults::DirBase> bases = {{"XDG_STATE_HOME", ""}, {"HOME", "/.local//state/"}};
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/home/u", fs::path("/home/u/.local/state")},
      {"", "/home/u", fs::path("/home/u/.local/state")},
      {"relative/state", "/home/u", fs::path("/home/u/.local/state")},
      {"/xdg/state", "/home/u", fs::path("/xdg/state")},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home/u", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    // Any name other than HOME is answered with the XDG value, which is enough for the two bases
    // above.
    const EnvLookup env = [&](std::string_view name) { return name == "HOME" ? c.home : c.xdg; };
    EXPECT_EQ(dirs::resolve(bases, env), c.expected);
  }
}

// Folders as the registry hands them out, on the embedded tables.
class RegistryDirs : public ::testing::Test {
 protected:
  sys::testing::TempDir tmp;
  std::string defaults = testing::defaults_text();
  std::shared_ptr<testing::FakeMachine> machine = std::make_shared<testing::FakeMachine>();

  Registry load() {
    auto loaded = Registry::load_texts(
        LoadInput{embedded::format(), defaults, embedded::messages_uk(), std::nullopt, false, machine});
    // The text after << is evaluated only when the check fails, so error() is not asked of a
    // registry that loaded.
    EXPECT_TRUE(loaded) << loaded.error().display();
    return std::move(*loaded);
  }
};

TEST_F(RegistryDirs, SystemLayoutFollowsTheXdgBases) {
  const Registry reg = load();
  // XDG_CONFIG_HOME alone is set, so Config comes from it, while Log and Data fall through to the
  // folder under HOME.
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    if (name == "XDG_CONFIG_HOME") return "/cfg";
    return std::nullopt;
  };
  EXPECT_EQ(reg.dir_with(DirKind::Config, "settings.toml", env), fs::path("/cfg/Kestrix/settings.toml"));
  // An empty name gives the folder itself; a trailing slash would make the two paths unequal.
  EXPECT_EQ(reg.dir_with(DirKind::Log, "", env), fs::path("/home/u/.local/state/Kestrix"));
  EXPECT_EQ(reg.dir_with(DirKind::Data, "work", env), fs::path("/home/u/.local/state/Kestrix/work"));
  EXPECT_EQ(reg.passwords_store(), std::nullopt);
  EXPECT_FALSE(reg.feature_off("associations"));
}

TEST_F(RegistryDirs, WithoutAUsableHomeThereIsNoFolder) {
  const Registry reg = load();
  for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                std::optional<std::string>{"home/u"}}) {
    const EnvLookup env = [&](std::string_view name) { return name == "HOME" ? home : std::nullopt; };
    for (const DirKind kind : {DirKind::Log, DirKind::Data, DirKind::Config})
      EXPECT_EQ(reg.dir_with(kind, "x", env), std::nullopt);
  }
}

TEST_F(RegistryDirs, PortableLayoutKeepsEverythingInTheStateFolder) {
  fs::create_directories(tmp / "Tools");
  std::ofstream(tmp / "Tools" / "kestrix.portable") << "";
  machine->exe = tmp / "Tools" / "kestrix";
  const Registry reg = load();
  // Every variable is answered with a usable path, so a lookup that still consulted the
  // environment would end up under /home/u and fail the test.
  const EnvLookup env = [](std::string_view) -> std::optional<std::string> { return "/home/u"; };
  const fs::path state = tmp / "Tools" / "data";
  for (const DirKind kind : {DirKind::Log, DirKind::Data, DirKind::Config})
    EXPECT_EQ(reg.dir_with(kind, "", env), state);
  EXPECT_EQ(reg.passwords_store(), state / "passwords");
  EXPECT_TRUE(reg.feature_off("associations"));
  EXPECT_FALSE(reg.feature_off("update"));
  // Feature names are compared with their case.
  EXPECT_FALSE(reg.feature_off("Associations"));
}

// The package marker beside the programs makes a system install; the portable marker wins.
TEST_F(RegistryDirs, PackageMarkerBesideTheProgramSwitchesOffUpdatesAndAssociations) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // written beside the program
    bool packaged;
    bool update_off;
    bool associations_off;
  };
  // The last row shows the precedence: with both markers the install is not packaged, so updates
  // stay on, while the portable settings still switch associations off.
  const Case cases[] = {
      {"no marker", {}, false, false, false},
      {"the package marker", {"kestrix.packaged"}, true, true, true},
      {"another program's marker", {"other.packaged"}, false, false, false},
      {"both markers", {"kestrix.packaged", "kestrix.portable"}, false, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own folder, 0/bin, 1/bin and so on, so the markers of one round cannot
    // reach the next.
    const fs::path bin = tmp / std::to_string(round++) / "bin";
    fs::create_directories(bin);
    for (const char* file : c.files) std::ofstream(bin / file) << "";
    // The program is called kestrix-app while the markers start with "kestrix": their name does
    // not come from the executable's file name.
    machine->exe = bin / "kestrix-app";
    const Registry reg = load();
    EXPECT_EQ(reg.live().packaged, c.packaged);
    EXPECT_EQ(reg.feature_off("update"), c.update_off);
    EXPECT_EQ(reg.feature_off("associations"), c.associations_off);
  }
  // A folder of that name is no marker.
  const fs::path bin = tmp / "folder" / "bin";
  fs::create_directories(bin / "kestrix.packaged");
  machine->exe = bin / "kestrix-app";
  EXPECT_FALSE(load().live().packaged);
}

TEST_F(RegistryDirs, UnknownExecutableMeansTheSystemLayout) {
  machine->exe = std::nullopt;
  EXPECT_FALSE(load().live().layout.is_portable());
}

}  // namespace
}  // namespace registry
