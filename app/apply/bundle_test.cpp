/*
 * Checks the property list reader, the search for a bundle, the checks on a new one and the need
 * for an own identifier. The tests on files build small bundles in temporary folders, change them
 * in one point and compare the result and, where records are written, the log as well. Tables of
 * rows drive the first three tests, with a scoped trace that names the failing row.
 */
#include "app/apply/bundle.hpp"

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using app::update::testing::LogCapture;

TEST(ApplyBundle, PlistValuesAreTheFirstStringOfTheirKey) {
  struct Row {
    const char* name;
    std::string plist;
    std::string key;
    std::optional<std::string> value;
  };
  // In the row with entities the last part, "&amp;lt;", was escaped twice and must be undone only
  // once, to "&lt;". The row with a true element has a proper string under a second K, which must
  // not be taken.
  const std::vector<Row> rows{
      {"a string after white space", "<key>K</key>\n\t <string>v 1</string>", "K", "v 1"},
      {"a true element", "<key>K</key><true/><key>K</key><string>later</string>", "K", std::nullopt},
      {"an escaped key", "<key>R&amp;D &lt;x&gt;</key><string>found</string>", "R&D <x>", "found"},
      {"entities in the value", "<key>K</key><string>R&amp;D &lt;&quot;&apos;&gt; &amp;lt;</string>", "K",
       "R&D <\"'> &lt;"},
      {"only the first occurrence", "<key>K</key><string>first</string><key>K</key><string>second</string>", "K",
       "first"},
      {"Unicode white space", "<key>K</key>\xC2\xA0\xE3\x80\x80<string>v</string>", "K", "v"},
      {"an unclosed string", "<key>K</key><string>open", "K", std::nullopt},
      {"a missing key", "<key>Other</key><string>v</string>", "K", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app::apply::plist_value(row.plist, row.key), row.value);
  }
}

TEST(ApplyBundle, FindBundleTakesTheFirstFolderOfTheIdentifier) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> bundles;  // folder name, identifier
    std::vector<std::string> files;                            // plain files named like bundles
    std::optional<std::string> found;
  };
  // B.app is created before A.app, yet A.app is expected: path order decides, not creation.
  const std::vector<Row> rows{
      {"path order", {{"B.app", "org.kx"}, {"A.app", "org.kx"}}, {}, "A.app"},
      {"a file is skipped", {{"D.app", "org.kx"}}, {"C.app"}, "D.app"},
      {"another identifier", {{"A.app", "org.other"}, {"B.app", "org.kx"}}, {}, "B.app"},
      {"no other extension", {{"A.bundle", "org.kx"}}, {}, std::nullopt},
  };
  const registry::Registry registry = app::update::testing::default_registry();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sys::testing::TempDir dir;
    for (const auto& [name, id] : row.bundles) (void)make_bundle(dir / name, id, "1.0");
    // These files carry the wanted identifier in their text, and C.app sorts before D.app, but a
    // plain file is no bundle.
    for (const std::string& name : row.files) write_text(dir / name, info_plist("org.kx", "1.0"));
    const auto found = app::apply::find_bundle(registry, dir.path(), "org.kx");
    EXPECT_EQ(found, row.found ? std::optional<fs::path>(dir / *row.found) : std::nullopt);
  }
  // A folder that cannot be listed gives none, not an exception.
  EXPECT_EQ(app::apply::find_bundle(registry, "/nonexistent/folder", "org.kx"), std::nullopt);
}

TEST(ApplyBundle, CheckBundleNamesWhatDiffers) {
  struct Row {
    const char* name;
    std::string plist;
    std::string version;
    bool remove_foreign = false;
    std::string what;  // empty: the bundle passes
    // The end of the record's raw text; the programs' folder is compared by its end only, as it
    // starts with the temporary path.
    std::string raw;
    bool link_app = false;  // the application a link to a system program
  };
  const std::vector<Row> rows{
      {"passes", info_plist("org.kx", "1.2.3"), "1.2.3", false, "", ""},
      {"no identifier", "<plist/>", "1.2.3", false, "CFBundleIdentifier", "None ≠ org.kx"},
      {"another identifier", info_plist("org.other", "1.2.3"), "1.2.3", false, "CFBundleIdentifier",
       "Some(\"org.other\") ≠ org.kx"},
      {"a version with a space", info_plist("org.kx", "1.2.3"), "1.2.3 ", false, "CFBundleShortVersionString",
       "Some(\"1.2.3\") ≠ 1.2.3 "},
      {"a missing program", info_plist("org.kx", "1.2.3"), "1.2.3", true, "kestrix-foreign", "/Contents/MacOS"},
      {"a program that is a link", info_plist("org.kx", "1.2.3"), "1.2.3", false, "kestrix-app", "/Contents/MacOS", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sys::testing::TempDir dir;
    const fs::path bundle = dir / "Kestrix.app";
    (void)make_bundle(bundle, "org.kx", "1.2.3");
    // The bundle is first made complete with this identifier and version, then gets the row's
    // list, so a row fails for its own reason alone.
    write_text(bundle / "Contents" / "Info.plist", row.plist);
    if (row.remove_foreign) fs::remove(bundle / "Contents" / "MacOS" / "kestrix-foreign");
    if (row.link_app) {
      // Creating a link fails where the name is taken, so the real program goes first.
      fs::remove(bundle / "Contents" / "MacOS" / "kestrix-app");
      fs::create_symlink("/usr/bin/env", bundle / "Contents" / "MacOS" / "kestrix-app");
    }
    LogCapture log;
    const auto checked = app::apply::check_bundle(app::update::testing::default_registry(), bundle, "org.kx", row.version,
                                                  registry::process_env(), log.log());
    const auto records = log.records();
    // The calls of back() below need at least one record.
    ASSERT_FALSE(records.empty());
    if (row.what.empty()) {
      EXPECT_TRUE(checked);
      // The success record is written after the verify command, so finding it last shows that the
      // whole check was run.
      EXPECT_EQ(records.back().msg_id, "update.checked");
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), app::apply::Fail::Apply);
    EXPECT_EQ(records.back().msg_id, "update.mismatch");
    // The message is expected to end with the property list key or the program name that differs.
    EXPECT_TRUE(records.back().msg.ends_with(row.what)) << records.back().msg;
    EXPECT_TRUE(records.back().raw && records.back().raw->ends_with(row.raw)) << records.back().raw.value_or("");
  }
}

TEST(ApplyBundle, OwnIdIsRequired) {
  sys::testing::TempDir dir;
  (void)make_bundle(dir / "Kestrix.app", "org.kx", "1.0");
  LogCapture log;
  const registry::Registry registry = app::update::testing::default_registry();
  EXPECT_EQ(app::apply::own_id(registry, dir / "Kestrix.app", log.log()), "org.kx");
  write_text(dir / "Kestrix.app" / "Contents" / "Info.plist", "<plist/>");
  const auto missing = app::apply::own_id(registry, dir / "Kestrix.app", log.log());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), app::apply::Fail::Apply);
  // One record for two calls: the successful one logged nothing.
  EXPECT_EQ(log.ids(), std::vector<std::string>{"update.mismatch"});
}

}  // namespace
