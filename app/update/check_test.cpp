/*
 * Runs the update check against manifests served by a fake fetch and compares the outcome, the
 * release and the log records. Most cases pose as version 0.3.3 on linux-x86_64 and vary a single
 * thing: the manifest, the signing key, the place the program runs from or the feature switches.
 * Whether an install is offered depends on the registry handed in, so the helpers build registries
 * around a made-up program path, without any program there.
 */
#include "app/update/check.hpp"

#include <gtest/gtest.h>

#include "app/update/test_support.hpp"

namespace {

using app::update::CheckContext;
using app::update::CheckOutcome;
using app::update::Release;
using namespace app::update::testing;

constexpr std::string_view kHome = "https://k.example";
constexpr std::string_view kManifestUrl = "https://k.example/release.json";

// Builds one manifest entry whose address contains the version, so 0.3.4 gives "/dl/k-0.3.4.zip"
// and a wrongly chosen entry shows in the release. `extra` is pasted in after the version and must
// begin with a comma; passing it replaces both the hash and the signature, which is how a case
// leaves one out.
std::string entry_json(std::string_view version, std::string_view extra = R"(, "sha256": "ab", "sig": "c2ln")") {
  return R"({"url": "/dl/k-)" + std::string(version) + R"(.zip", "size": 1234, "file": "k.zip", "version": ")" +
         std::string(version) + "\"" + std::string(extra) + "}";
}

// A registry measured on a program at `exe`.
registry::Registry registry_at(const std::filesystem::path& exe) {
  auto machine = std::make_shared<registry::testing::FakeMachine>();
  machine->exe = exe;
  return registry_from(registry::testing::defaults_text(), machine);
}

// An application bundle's program: a run that can put a release in place of itself.
registry::Registry bundle_registry() { return registry_at("/Applications/Kestrix.app/Contents/MacOS/kestrix-app"); }

class UpdateCheck : public ::testing::Test {
 protected:
  // `CheckContext` keeps a reference to the registry, so a temporary passed as `with` is fine
  // here: it lives until the call has returned.
  CheckOutcome run(const registry::Registry& with, std::optional<std::string> os = "linux-x86_64") {
    return app::update::check(fetch, CheckContext{with, std::string(kHome), "0.3.3", std::move(os)}, capture.log());
  }

  FakeFetch fetch;
  LogCapture capture;
  registry::Registry registry = default_registry();
};

TEST_F(UpdateCheck, FindsASignedNewerBuildInTheLogsOrder) {
  // The entry for "mac" has a far higher version, so a choice made by version instead of by system
  // would be noticed.
  fetch.serve(std::string(kManifestUrl),
              R"({"files": {"mac": )" + entry_json("9.0.0") + R"(, "linux-x86_64": )" + entry_json("0.3.4") + "}}");
  fetch.set_proxy("proxy.example:3128");
  const auto outcome = run(bundle_registry());
  ASSERT_EQ(outcome.kind, CheckOutcome::Kind::Found);
  // The relative address is resolved against the home page. `install` is true because the entry is
  // signed, the key is present, the edition matches and the program runs from a bundle.
  EXPECT_EQ(*outcome.release, (Release{"0.3.4", "https://k.example/dl/k-0.3.4.zip", "k.zip", "https://k.example/",
                                       "ab", "c2ln", 1234, true}));
  const auto records = capture.records();
  ASSERT_EQ(capture.ids(), (std::vector<std::string>{"update.check", "update.proxy", "update.found"}));
  EXPECT_EQ(records[0].msg, "Checking for a new version: https://k.example/release.json");
  EXPECT_EQ(records[1].msg, "Via proxy proxy.example:3128");
  EXPECT_EQ(records[2].msg, "Website has 0.3.4, installed 0.3.3");
  // One request only, with the manifest's limit of 65536 bytes passed along.
  EXPECT_EQ(fetch.requests(), (std::vector<std::pair<std::string, std::uint64_t>>{{std::string(kManifestUrl), 65536}}));
}

TEST_F(UpdateCheck, OutcomesAndTheirRecords) {
  struct Case {
    const char* name;
    std::string manifest;
    CheckOutcome::Kind kind;
    std::vector<std::string> ids;
    std::optional<std::string> raw;  // of the last record
  };
  const std::string newer = entry_json("0.3.4");
  // An equal version and one that cannot be read, "latest", both end as nothing new, after
  // `update.found` has been logged. A manifest without "files" fails even though "portable" is
  // there. A missing signature still gives a release. The foreign host row writes its entry as an
  // array of address, size, file and version, and is refused only after the version has proved
  // newer, hence the three records.
  const Case cases[] = {
      {"not newer", R"({"files": {"linux-x86_64": )" + entry_json("0.3.3") + "}}", CheckOutcome::Kind::NothingNew,
       {"update.check", "update.found"}, std::nullopt},
      {"unparsable version", R"({"files": {"linux-x86_64": )" + entry_json("latest") + "}}",
       CheckOutcome::Kind::NothingNew, {"update.check", "update.found"}, std::nullopt},
      {"no build", R"({"files": {"mac": )" + newer + "}}", CheckOutcome::Kind::NothingNew,
       {"update.check", "update.no_build"}, std::nullopt},
      {"no files", R"({"portable": {}})", CheckOutcome::Kind::Failed, {"update.check", "update.bad_manifest"},
       "запис Manifest: немає поля \"files\""},
      {"unsigned", R"({"files": {"linux-x86_64": )" + entry_json("0.3.4", R"(, "sha256": "ab")") + "}}",
       CheckOutcome::Kind::Found, {"update.check", "update.found", "update.unsigned"}, std::nullopt},
      {"foreign host", R"({"files": {"linux-x86_64": ["https://evil.example/k.zip", 1, "k.zip", "0.3.4"]}})",
       CheckOutcome::Kind::Failed, {"update.check", "update.found", "update.bad_manifest"},
       "https://evil.example/k.zip k.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetch one;
    one.serve(std::string(kManifestUrl), c.manifest);
    LogCapture log;
    const auto outcome =
        app::update::check(one, CheckContext{registry, std::string(kHome), "0.3.3", "linux-x86_64"}, log.log());
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.release.has_value(), c.kind == CheckOutcome::Kind::Found);
    EXPECT_EQ(log.ids(), c.ids);
    // Failures carry their detail in `raw`; the last record of the other outcomes is an ordinary
    // step and has none.
    EXPECT_EQ(log.records().back().raw, c.raw);
  }
}

TEST_F(UpdateCheck, AClosingWindowStopsTheFetchAndTheCheckFails) {
  fetch.serve(std::string(kManifestUrl), R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}");
  // The manifest would have given a release, so the failure comes from the cancel test alone,
  // which answers true at once.
  const auto outcome = app::update::check(fetch, CheckContext{registry, std::string(kHome), "0.3.3", "linux-x86_64"},
                                          capture.log(), [] { return true; });
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Failed);
  EXPECT_EQ(capture.ids(), (std::vector<std::string>{"update.check", "update.fetch_failed"}));
  EXPECT_EQ(capture.records().back().raw, "зупинено");
}

TEST_F(UpdateCheck, RefusesUnsafeFileNames) {
  // Each name passes through two layers of escapes: "a\\\\k.zip" is a\\k.zip in the JSON and
  // a\k.zip once parsed. The control characters have to stay JSON escapes, because a raw tab would
  // break the parsing, which is logged under the same id, and the file name would never be
  // examined.
  for (const char* file : {"", ".k.zip", "a/k.zip", "k:zip", "a\\\\k.zip", "k\\tzip", "k\\u0085.zip", "k\\u007f"}) {
    SCOPED_TRACE(file);
    FakeFetch one;
    one.serve(std::string(kManifestUrl),
              std::string(R"({"files": {"linux-x86_64": ["/dl/k.zip", 1, ")") + file + R"(", "0.3.4"]}})");
    LogCapture log;
    const auto outcome =
        app::update::check(one, CheckContext{registry, std::string(kHome), "0.3.3", "linux-x86_64"}, log.log());
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Failed);
    EXPECT_EQ(log.ids().back(), "update.bad_manifest");
  }
}

TEST_F(UpdateCheck, ManifestUpToTheCap) {
  const std::string body = R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}";
  // Blanks after the JSON value are legal, so the body grows to exactly 65536 bytes without
  // changing its meaning. That size is still accepted, and the single blank added further down
  // makes it fail.
  const std::string padded = body + std::string(65536 - body.size(), ' ');
  fetch.serve(std::string(kManifestUrl), padded);
  EXPECT_EQ(run(registry).kind, CheckOutcome::Kind::Found);

  FakeFetch over;
  over.serve(std::string(kManifestUrl), padded + " ");
  LogCapture log;
  const auto outcome =
      app::update::check(over, CheckContext{registry, std::string(kHome), "0.3.3", "linux-x86_64"}, log.log());
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Failed);
  ASSERT_EQ(log.ids(), (std::vector<std::string>{"update.check", "update.fetch_failed"}));
  EXPECT_EQ(log.records()[1].msg, "Could not fetch https://k.example/release.json");
  // Too large a body is reported with the same text as a cancelled fetch.
  EXPECT_EQ(log.records()[1].raw, "зупинено");
}

TEST_F(UpdateCheck, ThisSystemsKeyOrNone) {
  fetch.serve(std::string(kManifestUrl), R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}");
  // The embedded table names this system's build.
  EXPECT_EQ(registry.defaults().update.os_key(), "linux-x86_64");
  // Without a key no entry can be chosen, although the manifest does hold a newer build for Linux.
  // That counts as nothing new, not as a failure.
  EXPECT_EQ(run(registry, std::nullopt).kind, CheckOutcome::Kind::NothingNew);
  ASSERT_EQ(capture.ids().back(), "update.no_build");
  // The text says "linux", not "linux-x86_64": it comes from the platform's name, which is known
  // even when the manifest key is not.
  EXPECT_EQ(capture.records().back().msg, "No build for this OS: linux");
}

TEST_F(UpdateCheck, WithoutAKeyOnlyThePageIsOffered) {
  const auto keyless = registry_from(replaced(registry::testing::defaults_text(),
                                              "public_key = \"ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=\"",
                                              "public_key = \"\""));
  EXPECT_FALSE(app::update::public_key(keyless).has_value());
  // The entry has both its hash and its signature, so `update.unsigned` can only come from the
  // missing key.
  fetch.serve(std::string(kManifestUrl), R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}");
  const auto outcome = run(keyless);
  ASSERT_EQ(outcome.kind, CheckOutcome::Kind::Found);
  EXPECT_FALSE(outcome.release->install);
  EXPECT_EQ(capture.ids().back(), "update.unsigned");
  EXPECT_EQ(capture.records().back().msg, "No signature or key — download page only");
}

TEST_F(UpdateCheck, PublicKeyNeedsThirtyTwoBytesOfBase64) {
  const std::string key_line = "public_key = \"ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=\"";
  EXPECT_TRUE(app::update::public_key(registry).has_value());
  // Blanks around the key are trimmed before decoding, and one in the middle of the text does no
  // harm either.
  for (const char* key : {"  ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=  ", "ar8vXVOa 4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM="}) {
    EXPECT_TRUE(app::update::public_key(registry_from(replaced(registry::testing::defaults_text(), key_line,
                                                               "public_key = \"" + std::string(key) + "\"")))
                    .has_value())
        << key;
  }
  // The first lacks its closing "=", the second is valid Base64 but holds 3 bytes instead of 32,
  // and the third has characters outside the alphabet.
  for (const char* key : {"ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM", "AAAA", "not base64!"}) {
    const auto text = replaced(registry::testing::defaults_text(), key_line, "public_key = \"" + std::string(key) + "\"");
    EXPECT_FALSE(app::update::public_key(registry_from(text)).has_value()) << key;
  }
}

TEST_F(UpdateCheck, PortableLayoutPrefersPortableBuilds) {
  TempDir root;
  // The empty file beside the program is what makes the layout portable; its content plays no
  // part.
  sys::testing::write_text(root / "kestrix.portable", "");
  auto machine = std::make_shared<registry::testing::FakeMachine>();
  machine->exe = root / "kestrix-app";
  const auto portable = registry_from(registry::testing::defaults_text(), machine);
  // Checked first because the rows below would otherwise test the ordinary edition under a
  // portable name.
  ASSERT_TRUE(portable.live().layout.is_portable());

  const auto bundle = bundle_registry();
  const std::string only_files = R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}";
  const std::string both = R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") +
                           R"(}, "portable": {"linux-x86_64": )" + entry_json("0.3.5") + "}}";
  struct Case {
    // The rows refer to registries and manifests by reference, so these must be named variables
    // that outlive the table.
    const registry::Registry& registry;
    const std::string& manifest;
    std::string version;
    bool install;
  };
  // In `both` the ordinary build is 0.3.4 and the portable one 0.3.5, so the version reveals which
  // table was used. The bundle stays with 0.3.4: a run that is not portable does not look at the
  // portable builds, even when they are newer.
  const Case cases[] = {
      {portable, only_files, "0.3.4", false},  // found, but of the other edition
      {portable, both, "0.3.5", true},
      {bundle, both, "0.3.4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + (c.install ? " install" : " page"));
    FakeFetch one;
    one.serve(std::string(kManifestUrl), c.manifest);
    LogCapture log;
    const auto outcome = app::update::check(one, CheckContext{c.registry, std::string(kHome), "0.3.3", "linux-x86_64"},
                                            log.log());
    ASSERT_EQ(outcome.kind, CheckOutcome::Kind::Found);
    EXPECT_EQ(outcome.release->version, c.version);
    EXPECT_EQ(outcome.release->install, c.install);
  }
}

// Programs that neither a portable folder nor a bundle holds (a build tree, a system folder)
// are replaced by whoever put them there: the window offers the download page.
TEST_F(UpdateCheck, InstallInPlaceOnlyWhereTheRunCanReplaceItself) {
  TempDir folder;
  // The entry is newer, signed and of the right edition in every row, which leaves the program's
  // place as the only thing that can decide `install`.
  const std::string files = R"({"files": {"linux-x86_64": )" + entry_json("0.3.4") + "}}";
  struct Case {
    const char* name;
    registry::Registry registry;
    bool install;
  };
  // Only the paths count: nothing is created under `folder`, and the empty path stands for a
  // program whose place is not known.
  const Case cases[] = {
      {"a build tree", registry_at(folder / "build" / "bin" / "kestrix-app"), false},
      {"a system folder", registry_at("/usr/local/bin/kestrix-app"), false},
      {"an unknown path", registry_at(""), false},
      {"an application bundle", bundle_registry(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetch one;
    one.serve(std::string(kManifestUrl), files);
    LogCapture log;
    const auto outcome =
        app::update::check(one, CheckContext{c.registry, std::string(kHome), "0.3.3", "linux-x86_64"}, log.log());
    ASSERT_EQ(outcome.kind, CheckOutcome::Kind::Found);
    EXPECT_EQ(outcome.release->install, c.install);
    // The download page is filled in whether or not an install is offered, so the window has it in
    // both cases.
    EXPECT_EQ(outcome.release->page, "https://k.example/");
  }
}

TEST_F(UpdateCheck, HowFollowsTheFeatureSwitches) {
  // The default settings do switch a feature off, "associations", but it has no bearing on
  // updating.
  EXPECT_EQ(app::update::how(registry), app::update::How::Install);
  TempDir root;
  sys::testing::write_text(root / "kestrix.portable", "");
  auto machine = std::make_shared<registry::testing::FakeMachine>();
  machine->exe = root / "kestrix-app";
  const std::string disabled = R"(disabled = ["associations"])";
  for (const auto& [list, how] : {std::pair{R"(disabled = ["update"])", app::update::How::Off},
                                  std::pair{R"(disabled = ["update_install"])", app::update::How::Page}}) {
    SCOPED_TRACE(list);
    // The whole list is replaced, so exactly one feature is off in each round and the result can
    // be put down to it.
    const auto text = replaced(registry::testing::defaults_text(), disabled, list);
    EXPECT_EQ(app::update::how(registry_from(text, machine)), how);
  }
}

}  // namespace
