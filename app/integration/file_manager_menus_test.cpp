/*
 * Runs the menu switch against a sandboxed share folder and checks the files it leaves there. A
 * stub stands in for the application and records its arguments, so the scripts are really executed
 * and not just compared as text. The tests cover a full cycle of on, change of language and off,
 * files of the user under the same names, the installed check, and refused or awkward executable
 * paths. The expected script names come from the base catalogue unless a registry is localized to
 * "en".
 */
#include "app/integration/file_manager_menus.hpp"

#include <gtest/gtest.h>

#include "app/integration/owned_file.hpp"
#include "app/integration/test_support.hpp"

namespace app::integration {
namespace {

using testing::fixed_registry;
using testing::Sandbox;

// The "[Desktop Action …]" groups of a desktop file, to the end.
std::string action_part(const std::string& text) {
  // The search starts with the line break so that only a group header at the start of a line
  // matches. What stands before it differs between the service menu and the desktop entry and is
  // left out of the comparison.
  const std::size_t at = text.find("\n[Desktop Action ");
  return at == std::string::npos ? "" : text.substr(at);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

bool runnable(const std::filesystem::path& path) {
  // `perms::all` is 0777, so set-id and sticky bits do not take part in the comparison.
  return (std::filesystem::status(path).permissions() & std::filesystem::perms::all) == std::filesystem::perms(0755);
}

TEST(FileManagerMenus, OnWritesTheServiceMenuAndTwoScriptsThatStartTheApplicationOffRemovesThem) {
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  const auto on = menus(true, desktop);
  ASSERT_TRUE(on.has_value()) << on.error().display();

  const auto menu = service_menu_path(desktop);
  EXPECT_EQ(menu, sandbox.share() / "kio/servicemenus/kestrix-app.desktop");
  ASSERT_TRUE(runnable(menu));
  const std::string menu_text = sys::testing::read_text(menu);
  EXPECT_NE(menu_text.find("\nType=Service\n"), std::string::npos);
  const std::string entry_text = sys::testing::read_text(desktop_entry_path(sandbox.share()));
  // Without this check, two files that both lack action groups would compare equal as "" below.
  EXPECT_FALSE(action_part(menu_text).empty());
  EXPECT_EQ(action_part(menu_text), action_part(entry_text));  // "Open with" lists us too

  // Named in the interface language of the registry (the base catalogue here).
  const auto scripts = scripts_folder(desktop);
  EXPECT_EQ(names_in(scripts), (std::vector<std::string>{"Розпакувати сюди (Kestrix)", "Стиснути (Kestrix)"}));
  const auto compress = scripts / "Стиснути (Kestrix)";
  ASSERT_TRUE(runnable(compress));
  // One name holds a single space and the other two in a row: a script that passed its arguments
  // unquoted would split both, and the recorded list would differ.
  const std::vector<std::string> picked{(sandbox.root() / "first file.txt").string(), "second  folder"};
  std::vector<std::string> run{compress.string()};
  run.insert(run.end(), picked.begin(), picked.end());
  ASSERT_TRUE(sandbox.run(run).succeeded());
  EXPECT_EQ(sandbox.recorded_args(), (std::vector<std::string>{"--compress", picked[0], picked[1]}));
  ASSERT_TRUE(sandbox.run({(scripts / "Розпакувати сюди (Kestrix)").string(), "a b.zip"}).succeeded());
  EXPECT_EQ(sandbox.recorded_args(), (std::vector<std::string>{"--extract", "a b.zip"}));

  // Switched on again in another language: the scripts follow it.
  registry::Registry english = fixed_registry();
  english.localize("en");
  ASSERT_TRUE(menus(true, Desktop{english, sandbox.share(), sandbox.stub(), sandbox.env()}).has_value());
  // The whole listing is compared, so this also proves that the scripts of the first language are
  // gone.
  EXPECT_EQ(names_in(scripts), (std::vector<std::string>{"Compress (Kestrix)", "Extract here (Kestrix)"}));

  // `desktop` still has the base language while the scripts on disk carry English names. They go
  // all the same, because switching off keeps no names and decides by the marker.
  ASSERT_TRUE(menus(false, desktop).has_value());
  EXPECT_FALSE(std::filesystem::exists(menu));
  // The listing would throw if the folder were missing, so the folder itself outlives its scripts.
  EXPECT_TRUE(names_in(scripts).empty());
  EXPECT_TRUE(std::filesystem::exists(desktop_entry_path(sandbox.share())));
  EXPECT_TRUE(menus(false, desktop).has_value());  // nothing left to remove
}

// Two of the three targets are occupied by files of the user. Switching on has to write the third
// and still report a failure; switching off has to remove only that third one.
TEST(FileManagerMenus, SameNamedFilesWithoutTheMarkerSurviveOnAndOff) {
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  const auto menu = service_menu_path(desktop);
  const auto user_script = scripts_folder(desktop) / "Стиснути (Kestrix)";
  std::filesystem::create_directories(menu.parent_path());
  std::filesystem::create_directories(user_script.parent_path());
  sys::testing::write_text(menu, "[Desktop Entry]\nType=Service\n");
  sys::testing::write_text(user_script, "#!/bin/sh\necho mine\n");

  const auto on = menus(true, desktop);
  ASSERT_FALSE(on.has_value());
  EXPECT_EQ(on.error().kind, Error::Kind::NotOurs);
  // The compress script is refused as well, but the service menu is placed first, so its path is
  // the one reported.
  EXPECT_EQ(on.error().detail, menu.string());
  EXPECT_EQ(sys::testing::read_text(menu), "[Desktop Entry]\nType=Service\n");
  EXPECT_EQ(sys::testing::read_text(user_script), "#!/bin/sh\necho mine\n");
  // The command that had no rival is there.
  EXPECT_TRUE(carries_marker(sys::testing::read_text(scripts_folder(desktop) / "Розпакувати сюди (Kestrix)")));

  // Switching off passes over foreign files without an error, whereas switching on reports them.
  ASSERT_TRUE(menus(false, desktop).has_value());
  EXPECT_EQ(sys::testing::read_text(menu), "[Desktop Entry]\nType=Service\n");
  EXPECT_EQ(sys::testing::read_text(user_script), "#!/bin/sh\necho mine\n");
  EXPECT_FALSE(std::filesystem::exists(scripts_folder(desktop) / "Розпакувати сюди (Kestrix)"));
}

// Follows `menus_installed` through each way of being incomplete: nothing written, only the
// registration, names of another language, one script missing, and a foreign service menu.
TEST(FileManagerMenus, OffStillRegistersForOpenWithAndWhatIsInstalledIsReadFromTheFiles) {
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  EXPECT_FALSE(menus_installed(desktop));
  // "Not now" on the first run: no menus, but the application is in "Open with".
  ASSERT_TRUE(menus(false, desktop).has_value());
  EXPECT_TRUE(std::filesystem::exists(desktop_entry_path(sandbox.share())));
  EXPECT_TRUE(std::filesystem::exists(mime_package_path(sandbox.share())));
  EXPECT_FALSE(menus_installed(desktop));

  ASSERT_TRUE(menus(true, desktop).has_value());
  EXPECT_TRUE(menus_installed(desktop));
  // In another language the scripts have other names: they are not there until switched again.
  registry::Registry english = fixed_registry();
  english.localize("en");
  // The service menu's path does not depend on the language and the file is there, so the answer
  // comes from the script names alone.
  EXPECT_FALSE(menus_installed(Desktop{english, sandbox.share(), sandbox.stub(), sandbox.env()}));

  std::filesystem::remove(scripts_folder(desktop) / "Стиснути (Kestrix)");
  EXPECT_FALSE(menus_installed(desktop));
  // Puts the removed script back, so that the next false can come only from the replaced service
  // menu.
  ASSERT_TRUE(menus(true, desktop).has_value());
  // A user's file in place of the service menu is not our command.
  sys::testing::write_text(service_menu_path(desktop), "[Desktop Entry]\nType=Service\n");
  EXPECT_FALSE(menus_installed(desktop));
}

TEST(FileManagerMenus, UnsafeExecutableWritesNothingAndScriptsQuoteTheirProgram) {
  const Sandbox sandbox;
  // The line break in the path would end the entry's line early. Registration refuses such a path,
  // and as it runs before the menus are written, the share folder stays empty.
  const Desktop unsafe{fixed_registry(), sandbox.share(), "/opt/a\nb/kestrix-app", sandbox.env()};
  const auto refused = menus(true, unsafe);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "шлях програми не можна записати в запис робочого столу: містить розрив рядка");
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.share()));

  // In the expected text the apostrophe of "it's" becomes '\'' and "$here" stays literal, since
  // the shell expands nothing between single quotes.
  EXPECT_EQ(nautilus_script("/opt/it's $here/kestrix-app", "--compress"),
            "#!/bin/sh\n# " + std::string(kMarker) + "\nexec '/opt/it'\\''s $here/kestrix-app' '--compress' \"$@\"\n");
  EXPECT_EQ(script_name("a/b"), "a-b");
  EXPECT_EQ(script_name(".hidden"), std::nullopt);
  EXPECT_EQ(script_name(""), std::nullopt);
}

}  // namespace
}  // namespace app::integration
