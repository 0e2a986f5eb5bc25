/*
 * Runs staging, the helper's start, a plan's run and the opening of a download against real
 * folders, zips and shell scripts in temporary places. The staging tests share a path: build a
 * release, call start with fixed process values, then either expect a failure that leaves the
 * installation as it was, or read the written plan back and compare its swaps, cleanup and
 * relaunch. Outcomes are judged by the returned alternative, the logged ids and what lies on disk.
 * A script that really is started reports through a FIFO, so the test waits for the event and not
 * for a guessed time.
 */
#include "app/apply/install.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/apply/helper.hpp"
#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using app::update::testing::LogCapture;

// The first two numbers come back in the expectations: 812 names "stage-812", "plan-812.json" and
// "mount-812", and 5 is the last member of the PendingUpdate. Change them here and there together.
app::apply::Process process_of() { return {812, 5, registry::process_env(), {}}; }

// A release zip made from files of `release` written as they should lie in it, and symbolic
// links (name, where it points) stored as links.
fs::path release_zip(const sys::testing::TempDir& scratch, const std::map<std::string, std::string>& files,
                     const std::map<std::string, fs::path>& links = {}) {
  const fs::path content = scratch / "content";
  for (const auto& [name, text] : files) {
    fs::create_directories((content / name).parent_path());
    write_program(content / name, text);
  }
  // Links come after the files, so a link can be put into a folder that a file has already made. A
  // name must not be in both maps: create_symlink fails on an existing path.
  for (const auto& [name, target] : links) {
    fs::create_directories((content / name).parent_path());
    fs::create_symlink(target, content / name);
  }
  // With no files and no links nothing above has made the folder, and make_zip needs it to change
  // into.
  fs::create_directories(content);
  // The zip lies beside the content folder, not in it, so it cannot pack itself.
  const fs::path zip = scratch / "k.zip";
  make_zip(content, zip);
  return zip;
}

// Adds entries named `names` to `zip` as they stand: zip itself refuses to store such names.
void add_crafted(const fs::path& zip, const std::vector<std::string>& names) {
  // The script stands in single quotes for the shell, so it must use double quotes alone. Mode "a"
  // keeps the entries that are already there, and "ok" is printed after the archive is closed, so
  // seeing it means the new entries were written.
  std::string cmd = "/usr/bin/python3 -c 'import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], \"a\") as z:\n"
                    "    for name in sys.argv[2:]: z.writestr(name, \"x\")\nprint(\"ok\")' " +
                    sys::testing::shell_quote(zip.string());
  for (const std::string& name : names) cmd += " " + sys::testing::shell_quote(name);
  const auto made = sys::testing::command_output(cmd);
  if (!made || made->find("ok") == std::string::npos) throw std::runtime_error("python3 could not add to the zip");
}

// The prefix is joined to the names as it is, so a folder needs its slash: "kestrix-0.3.4/" gives
// "kestrix-0.3.4/kestrix", while an empty prefix puts the programs at the top of the zip.
std::map<std::string, std::string> programs(const std::string& prefix, std::string_view version) {
  std::map<std::string, std::string> files;
  for (const std::string& name : program_names()) files[prefix + name] = stub(version);
  return files;
}

// Each row is one release: rows with `what` must fail and leave nothing behind, rows without it
// must give a complete plan. The tools are checked first because both packing and staging run
// them.
TEST(ApplyStart, PortableReleasesAreCheckedAndStaged) {
  if (!sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "zip or unzip is not installed";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    // For a failing row, the end of the last logged message.
    std::optional<std::string> what;  // none: staged
    // The end of the record's raw text; left unchecked when empty.
    std::string raw_suffix;
    std::map<std::string, fs::path> links = {};
    std::vector<std::string> crafted = {};  // entries added with names zip would not store
    // The id of the last record of a failing row. The default fits a release that was refused by a
    // check; a row in which a command fails names its own id.
    std::string id = "update.mismatch";
  };
  // The good release, all under one top folder. It also carries a marker and a data folder, which
  // must not turn up among the swaps.
  auto in_folder = programs("kestrix-0.3.4/", "0.3.4");
  in_folder["kestrix-0.3.4/kestrix.portable"] = "";
  in_folder["kestrix-0.3.4/data/app.toml"] = "";
  in_folder["kestrix-0.3.4/README"] = "read me";
  // Releases holding symbolic links: each would install a place outside the release.
  sys::testing::TempDir outside;
  // The folder outside holds complete programs of the right version. Were a link to it followed,
  // the release would look valid, so these rows fail because of the link and not because a program
  // is missing.
  for (const auto& [name, text] : programs("", "0.3.4")) write_program(outside / name, text);
  auto linked_app = programs("", "0.3.4");
  // The name has to be free, as the row puts a symbolic link there.
  linked_app.erase("kestrix-app");
  auto linked_inside = programs("", "0.3.4");
  // An ordinary file makes "docs" a real folder, so the link lies one level down. The expected
  // message still names the top item "docs", while the raw text tells where the link points.
  linked_inside["docs/index.html"] = "";
  // Values follow the order of Row's members, and those left out at the end keep their defaults. A
  // row with crafted names but no links therefore needs an empty {} in between.
  const std::vector<Row> rows{
      {"a beta's programs", programs("", "0.3.4-beta"), "kestrix --version", "kestrix 0.3.4-beta ≠ 0.3.4"},
      {"the application a link to a system program", linked_app, "kestrix-app", " → /usr/bin/env",
       {{"kestrix-app", "/usr/bin/env"}}},
      {"a folder that is a link out", programs("", "0.3.4"), "docs", " → " + outside.path().string(),
       {{"docs", outside.path()}}},
      {"a link inside a folder", linked_inside, "docs", " → /etc/passwd", {{"docs/passwd", "/etc/passwd"}}},
      {"the one top folder a link out", {}, "kestrix-0.3.4", " → " + outside.path().string(),
       {{"kestrix-0.3.4", outside.path()}}},
      {"only the data folder and the marker", {{"data/app.toml", ""}, {"kestrix.portable", ""}}, "items", ""},
      {"a program missing", {{"kestrix-app", stub("0.3.4")}, {"kestrix", stub("0.3.4")}}, "kestrix-foreign", ""},
      // Names that reach out of the folder: unzip would drop the parts and stage the rest.
      {"a name up out of the folder", programs("", "0.3.4"), "../escaped", "k.zip", {}, {"../escaped"}},
      {"a name up out of a folder", programs("", "0.3.4"), "docs/../../escaped", "k.zip", {}, {"docs/../../escaped"}},
      {"an absolute name", programs("", "0.3.4"), "/tmp/escaped", "k.zip", {}, {"/tmp/escaped"}},
      {"a name up with backslashes", programs("", "0.3.4"), "..\\escaped", "k.zip", {}, {"..\\escaped"}},
      {"a drive's name", programs("", "0.3.4"), "C:/escaped", "k.zip", {}, {"C:/escaped"}},
      // An entry through a link out: unzip does not write through the link it made.
      {"an entry through a link out", programs("", "0.3.4"), "stage-812", "", {{"docs", outside.path()}},
       {"docs/escaped"}, "update.command_failed"},
      {"one top folder", in_folder, std::nullopt, ""},
      {"names with dots that stay inside", in_folder, std::nullopt, "", {},
       {"kestrix-0.3.4/..a", "kestrix-0.3.4/b..", "kestrix-0.3.4/c/.../d"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder and scratch for each row, so nothing staged by one row can satisfy the next.
    // Only `outside` is shared.
    PortableFolder folder;
    sys::testing::TempDir scratch;
    const fs::path zip = release_zip(scratch, row.files, row.links);
    if (!row.crafted.empty()) add_crafted(zip, row.crafted);
    // Staging gets a copy in the update folder, because the plan is expected to list that file for
    // removal.
    fs::copy_file(zip, folder.update_dir() / "k.zip");
    const app::apply::Staging staging{folder.update_dir() / "k.zip", "0.3.4", "0.3.3", folder.app(),
                                      folder.update_dir(), std::nullopt};
    LogCapture log;
    const auto started = app::apply::start(folder.registry(), staging, process_of(), log.log());
    const fs::path stage = folder.update_dir() / "stage-812";
    const auto ids = log.ids();
    // Must end the test when nothing was logged: the calls of back() below need at least one
    // record.
    ASSERT_FALSE(ids.empty());
    if (row.what) {
      ASSERT_TRUE(std::holds_alternative<app::apply::started::Failed>(started));
      EXPECT_EQ(std::get<app::apply::started::Failed>(started).fail, app::apply::Fail::Apply);
      // A failed staging removes what it had unpacked.
      EXPECT_FALSE(fs::exists(stage));
      const auto last = log.records().back();
      EXPECT_EQ(last.msg_id, row.id);
      EXPECT_TRUE(last.msg.ends_with(*row.what)) << last.msg;
      if (!row.raw_suffix.empty()) {
        EXPECT_TRUE(last.raw && last.raw->ends_with(row.raw_suffix)) << last.raw.value_or("");
      }
      // These are the places a bad name could reach. From "stage-812", "../escaped" leads to the
      // update folder, and so does "docs/../../escaped"; "docs/escaped" through the link leads to
      // `outside`.
      for (const fs::path& beside : {folder.root(), folder.root().parent_path(), folder.update_dir(), outside.path()})
        EXPECT_FALSE(fs::exists(beside / "escaped")) << beside;
      // The installed program still has its old text, so a refused release has replaced nothing.
      EXPECT_EQ(read_text(folder.app()), stub("0.3.3"));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<app::apply::started::Staged>(started));
    const auto& staged = std::get<app::apply::started::Staged>(started);
    // The new version, the running version and the 5 from process_of.
    EXPECT_EQ(staged.pending, (app::PendingUpdate{"0.3.4", "0.3.3", 5}));
    EXPECT_EQ(staged.plan, folder.update_dir() / "plan-812.json");
    // Compared whole, so order counts and a further record would fail the row. The ids were taken
    // before the helper's start adds its own.
    EXPECT_EQ(ids, (std::vector<std::string>{"update.extracted", "update.checked"}));
    const auto plan = app::apply::read_plan(read_text(staged.plan));
    ASSERT_TRUE(plan);
    // The swaps start inside the one top folder, not at the stage itself.
    const fs::path top = stage / "kestrix-0.3.4";
    std::vector<app::apply::Swap> swaps;
    // The release's "data" and "kestrix.portable" are left out on purpose: they get no swap, so
    // the installed data and marker stay in place.
    std::vector<std::string> items{"README", "kestrix", "kestrix-app", "kestrix-foreign"};
    for (const std::string& name : row.crafted) {
      // Swaps are made for top items, not for single files. "kestrix-0.3.4/c/.../d" becomes
      // "c/.../d" and then "c"; "kestrix-0.3.4/..a" becomes "..a", which has no further slash and
      // is kept whole.
      const std::string inside = name.substr(name.find('/') + 1);  // below the one top folder
      items.push_back(inside.substr(0, inside.find('/')));
    }
    // The plan lists its items sorted by name and the vectors are compared in order. The
    // comparison goes by bytes, so "..a" comes before "README", and "README" before "b..".
    std::ranges::sort(items);
    // For "kestrix" this gives the staged file, the installed "kestrix" and the backup
    // ".kestrix.backup" in the same folder as the target.
    for (const std::string& name : items)
      swaps.push_back({top / name, folder.root() / name, folder.root() / ("." + std::string(name) + ".backup")});
    EXPECT_EQ(plan->swaps, swaps);
    // The stage folder outlives its swaps, since the folder itself and unswapped items remain in
    // it, so it is listed for removal along with the zip.
    EXPECT_EQ(plan->cleanup, (std::vector<fs::path>{stage, folder.update_dir() / "k.zip"}));
    EXPECT_EQ(plan->relaunch, std::vector<std::string>{folder.app().string()});
    EXPECT_EQ(plan->wait_secs, 30U);
    // Staging starts no helper: the installed programs and the folder are as they were.
    EXPECT_EQ(read_text(folder.app()), stub("0.3.3"));
    EXPECT_FALSE(fs::exists(folder.root() / ".kestrix-app.update"));

    // The helper starts only when asked: the program with the switch and the plan, its input
    // held by the pipes' owner.
    const fs::path helper = scratch / "helper";
    // The script writes its first two arguments to "marker" beside itself, which shows the exact
    // command line of the helper.
    write_program(helper, "#!/bin/sh\necho \"$1 $2\" > \"$(dirname \"$0\")/marker\"\n");
    // The FIFO must exist before the helper starts. Otherwise the script would create an ordinary
    // file of that name, and mkfifo would fail on it.
    const Fifo marker(scratch / "marker");
    // Filled by start_helper. It has to outlive the read below, as it keeps the helper's input
    // open.
    app::apply::HelperPipes pipes;
    EXPECT_TRUE(app::apply::start_helper(folder.registry(), helper, staged.plan, pipes, log.log()));
    // Waits until the script has written and closed its end, so no sleep is needed.
    EXPECT_EQ(marker.read_all(), "--update-helper " + staged.plan.string() + "\n");
    EXPECT_EQ(pipes.size(), 1U);
    EXPECT_EQ(log.ids().back(), "update.helper");
  }
}

// A running bundle Kestrix.app in a folder of its own, its update folder beside it, and a zip
// standing in for the disk image with the given bundles.
class BundleSetup {
 public:
  BundleSetup() : exe_(make_bundle(dir_ / "Applications" / "Kestrix.app", "org.kx", "0.3.3")) {
    fs::create_directories(update_dir());
  }
  [[nodiscard]] fs::path bundle() const { return dir_ / "Applications" / "Kestrix.app"; }
  [[nodiscard]] fs::path update_dir() const { return dir_ / "update"; }
  [[nodiscard]] registry::Registry registry() const {
    return app::update::testing::registry_from(bundle_defaults(), std::make_shared<MachineAt>(exe_));
  }
  [[nodiscard]] app::apply::Staging staging(const fs::path& image) const {
    return {image, "0.3.4", "0.3.3", exe_, update_dir(), std::nullopt};
  }
  // The image with `bundles` (folder name, identifier, version) at its top.
  [[nodiscard]] fs::path image(const std::vector<std::array<std::string, 3>>& bundles) const {
    const fs::path content = dir_ / "image";
    // Starts from an empty folder, so bundles of an earlier call do not get into this image.
    fs::remove_all(content);
    fs::create_directories(content);
    for (const auto& [name, id, version] : bundles) (void)make_bundle(content / name, id, version);
    const fs::path zip = update_dir() / "Kestrix-0.3.4.zip";
    // zip adds to an archive that already exists, so an old image has to go first or its entries
    // would stay.
    fs::remove(zip);
    make_zip(content, zip);
    return zip;
  }

 private:
  // Must be declared before exe_: members are initialised in this order, and the bundle is made
  // inside this folder.
  sys::testing::TempDir dir_;
  fs::path exe_;
};

// The opener's command lines, recorded instead of started.
struct OpenerStub {
  std::vector<std::vector<std::string>> calls;
  // The launcher keeps a pointer to this stub, so the stub must outlive it. The default error_code
  // means success, so the caller goes on as if the opener had started.
  app::apply::Launcher launcher() {
    return [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      return std::error_code();
    };
  }
};

// A bundle is staged when both its identifier and its version match; otherwise start fails with no
// staged copy left. For a good row the test then runs the plan itself and checks the replaced
// bundle.
TEST(ApplyStart, BundleImagesAreCheckedAndStagedBesideTheBundle) {
  if (!sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "zip or unzip is not installed";
  struct Row {
    const char* name;
    std::vector<std::array<std::string, 3>> bundles;
    std::string staged_from;  // empty: fails with Fail::Apply
  };
  // The running bundle is "org.kx" at 0.3.3 and the update is 0.3.4. The two failing rows each
  // change one of these, so each check is tested on its own.
  const std::vector<Row> rows{
      {"one matching bundle", {{"Kestrix.app", "org.kx", "0.3.4"}}, "Kestrix.app"},
      {"two matching bundles give the first", {{"B.app", "org.kx", "0.3.4"}, {"A.app", "org.kx", "0.3.4"}}, "A.app"},
      {"another identifier", {{"Kestrix.app", "org.other", "0.3.4"}}, ""},
      {"another version", {{"Kestrix.app", "org.kx", "0.3.5"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BundleSetup setup;
    const fs::path image = setup.image(row.bundles);
    LogCapture log;
    OpenerStub opener;
    const auto started =
        app::apply::start(setup.registry(), setup.staging(image), process_of(), log.log(), opener.launcher());
    // The new bundle is staged as a hidden neighbour of the installed one, not in the update
    // folder as a portable release is.
    const fs::path staged = setup.bundle().parent_path() / ".Kestrix.app.update";
    // Stands before the branch because it holds for both outcomes: the mount folder is gone again,
    // and the opener is not used as a way out of a mismatch.
    EXPECT_FALSE(fs::exists(setup.update_dir() / "mount-812"));
    EXPECT_TRUE(opener.calls.empty());
    if (row.staged_from.empty()) {
      ASSERT_TRUE(std::holds_alternative<app::apply::started::Failed>(started));
      EXPECT_EQ(std::get<app::apply::started::Failed>(started).fail, app::apply::Fail::Apply);
      EXPECT_FALSE(fs::exists(staged));
      EXPECT_EQ(log.records().back().msg_id, "update.mismatch");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<app::apply::started::Staged>(started));
    EXPECT_EQ(read_text(staged / "Contents" / "Info.plist"), info_plist("org.kx", "0.3.4"));
    EXPECT_EQ(log.ids(), (std::vector<std::string>{"update.attached", "update.checked", "update.checked"}));
    const auto plan = app::apply::read_plan(read_text(std::get<app::apply::started::Staged>(started).plan));
    ASSERT_TRUE(plan);
    const fs::path backup = setup.bundle().parent_path() / ".Kestrix.app.backup";
    EXPECT_EQ(plan->swaps, (std::vector<app::apply::Swap>{{staged, setup.bundle(), backup}}));
    // The staged bundle is missing here because its swap uses it up; the image is what remains to
    // be removed.
    EXPECT_EQ(plan->cleanup, std::vector<fs::path>{image});
    // No relaunch entry for this system: the bundle's own path.
    EXPECT_EQ(plan->relaunch, std::vector<std::string>{setup.bundle().string()});
    // Up to here the plan is only written: the installed bundle is still the old one.
    EXPECT_EQ(read_text(setup.bundle() / "Contents" / "Info.plist"), info_plist("org.kx", "0.3.3"));

    // The helper's run of the plan puts the new bundle in place and keeps no backup.
    app::apply::Plan run = *plan;
    run.relaunch.clear();
    EXPECT_TRUE(app::apply::run_plan(run, log.log()));
    EXPECT_EQ(read_text(setup.bundle() / "Contents" / "Info.plist"), info_plist("org.kx", "0.3.4"));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(image));
  }
}

// Where the program cannot be replaced in place, start hands the download to the opener and
// returns Opened, which is not a failure.
TEST(ApplyStart, WhatCannotReplaceItselfOpensTheDownload) {
  struct Row {
    const char* name;
    bool in_bundle;
    bool writable;
    std::vector<std::string> ids;
  };
  // Both rows end the same way, but a bundle that cannot be written is reported first, so its log
  // has one more id.
  const std::vector<Row> rows{
      {"a bundle folder that cannot be written", true, false, {"update.not_writable", "update.launch"}},
      {"a program outside a bundle", false, true, {"update.launch"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BundleSetup setup;
    sys::testing::TempDir plain;
    // The path outside a bundle is not created: its place alone decides the case.
    const fs::path exe = row.in_bundle ? setup.bundle() / "Contents" / "MacOS" / "kestrix-app" : plain / "kestrix-app";
    // Built here and not by setup.registry(), which reports the program inside the bundle. The
    // machine and staging.exe must name the same path.
    const auto registry = app::update::testing::registry_from(bundle_defaults(), std::make_shared<MachineAt>(exe));
    const fs::path image = setup.update_dir() / "Kestrix-0.3.4.zip";
    // Plain text is enough, as the image is handed on and not unpacked.
    write_text(image, "image");
    app::apply::Staging staging = setup.staging(image);
    staging.exe = exe;
    LogCapture log;
    OpenerStub opener;
    app::apply::Process process = process_of();
    // The refusal is put into the process's own calls, so the folder on disk stays as it is.
    if (!row.writable) process.calls.mkdir = refuse_mkdir;
    const auto started = app::apply::start(registry, staging, process, log.log(), opener.launcher());
    EXPECT_TRUE(std::holds_alternative<app::apply::started::Opened>(started));
    // One call, with the Linux command from the defaults and the image as its last argument.
    EXPECT_EQ(opener.calls, (std::vector<std::vector<std::string>>{{"xdg-open", image.string()}}));
    EXPECT_EQ(log.ids(), row.ids);
    // Nothing was written: the update folder holds the download alone, the bundle's folder the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(setup.update_dir()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(setup.bundle().parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(ApplyStart, ADownloadIsOpenedNeverRun) {
  sys::testing::TempDir dir;
  const fs::path download = dir / "Kestrix-0.3.4.zip";
  // The download is an executable script that leaves "ran" beside itself, so running it by mistake
  // would show.
  write_program(download, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  // Takes the opener away. The text to replace must match the defaults letter for letter.
  const std::string defaults = app::update::testing::replaced(
      registry::testing::defaults_text(), "launch = { linux = [\"xdg-open\"], macos = [\"open\"] }", "launch = {}");
  LogCapture log;
  const auto refused = app::apply::open_file(app::update::testing::registry_from(defaults), download, log.log());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app::apply::Fail::Launch);
  // The attempt is logged before its failure.
  EXPECT_EQ(log.ids(), (std::vector<std::string>{"update.launch", "update.launch_failed"}));
  EXPECT_FALSE(fs::exists(dir / "ran"));

  // With an opener, the system's start hands it the file and does not wait for it.
  const Fifo opened(dir / "opened");
  // The path of the download is added after the command. With "sh -c", the first argument after
  // the script becomes $0, so the script can echo the path and find "opened" in the same folder.
  const std::string with_opener = app::update::testing::replaced(
      registry::testing::defaults_text(), "launch = { linux = [\"xdg-open\"], macos = [\"open\"] }",
      "launch = { linux = [\"/bin/sh\", \"-c\", 'echo \"$0\" > \"$(dirname \"$0\")/opened\"'] }");
  EXPECT_TRUE(app::apply::open_file(app::update::testing::registry_from(with_opener), download, log.log()));
  // The read is what waits for the opener; it ends once the shell has closed the FIFO.
  EXPECT_EQ(opened.read_all(), download.string() + "\n");
}

}  // namespace
