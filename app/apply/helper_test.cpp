/*
 * Tests the helper mode at three levels: the choice of a mode by arguments, the retried rename
 * with a fake call, and whole plans run in a portable folder of stub programs. The fixture writes
 * staged programs and a plan, and each test then spoils one thing about them. Results are judged
 * by the exit status, the ids in the operation log, the files left in the folders and, where a
 * program is started again, the version it writes to a fifo.
 */
#include "app/apply/helper.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using app::apply::Plan;
using app::apply::Swap;

// No status means that the arguments name no mode and the window may start. A mode's argument
// counts only in first place, so `--compress --update-helper p` gives no status either.
TEST(ApplyDispatch, ArgumentCases) {
  const auto registry = registry::Registry::fixed();
  const std::string usage = "--apply-update <file> --expect <version>\n";
  struct Row {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string err;
  };
  const std::vector<Row> rows{
      {{}, std::nullopt, ""},
      {{"a.kstx"}, std::nullopt, ""},
      {{"--compress", "--update-helper", "p"}, std::nullopt, ""},
      {{"--update-helper"}, 1, ""},
      {{"--update-helper", "p", "q"}, 1, ""},
      {{"--update-helper", "/nonexistent/plan-1.json"}, 1,
       "/nonexistent/plan-1.json: " + std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n"},
      {{"--apply-update", "k.zip", "--expect"}, 1, usage},
      {{"--apply-update", "k.zip", "--version", "0.3.4"}, 1, usage},
      {{"--apply-update", "k.zip", "--expect", "0.3.4", "x"}, 1, usage},
      {{"--apply-update", "k.zip", "--expect", "\xff"}, 1, usage},
  };
  for (const Row& row : rows) {
    std::ostringstream err;
    // Input -1 and the null log process are enough, since these rows end before the helper waits
    // or opens a log.
    app::apply::HelperProcess process{"/nonexistent/kestrix-app", -1, &err, registry::process_env(), nullptr, {}};
    EXPECT_EQ(app::apply::dispatch(registry, row.args, process, app::apply::CliInstall{}), row.status);
    EXPECT_EQ(err.str(), row.err);
  }
}

// `FsCalls` takes a plain function pointer, so the counter has to be global and each use sets it
// first.
int busy_calls = 0;
int busy_three_times(const char* from, const char* to) {
  if (++busy_calls <= 3) {
    errno = EBUSY;
    return -1;
  }
  return std::rename(from, to);
}

TEST(ApplyRenameRetry, BusyIsRetriedAMissingSourceIsNot) {
  sys::testing::TempDir dir;
  write_text(dir / "a", "a");
  busy_calls = 0;
  const app::apply::FsCalls busy{.rename = &busy_three_times, .mkdir = nullptr};
  EXPECT_FALSE(app::apply::rename_retry(dir / "a", dir / "b", 30, 1, busy));
  // Three busy answers and the fourth call, which does the real rename.
  EXPECT_EQ(busy_calls, 4);
  EXPECT_EQ(read_text(dir / "b"), "a");

  // A missing source fails at once, whatever the deadline; a busy file fails at the deadline.
  EXPECT_EQ(app::apply::rename_retry(dir / "a", dir / "c", 30, 1000), std::errc::no_such_file_or_directory);
  // So far below zero the counter stays under the limit of 3, and every call is busy. With 0
  // seconds to wait, the first error is returned.
  busy_calls = -1'000'000;
  EXPECT_EQ(app::apply::rename_retry(dir / "b", dir / "c", 0, 1, busy), std::errc::device_or_resource_busy);
  EXPECT_TRUE(fs::exists(dir / "b"));
}

// The built application as the helper, run from a portable folder of stub programs, on plans
// the test writes.
class ApplyHelper : public ::testing::Test {
 protected:
  // The helper takes its installation from the place of its own executable, so the built
  // application must lie in the portable folder.
  void SetUp() override { folder.install_built_app(); }

  fs::path staged(const std::string& name, std::string_view version) {
    const fs::path path = folder.update_dir() / "stage-1" / name;
    fs::create_directories(path.parent_path());
    write_program(path, stub(version));
    return path;
  }
  Swap swap_of(const std::string& name, std::optional<fs::path> new_item = std::nullopt) {
    // The backup name has to be exactly the one `plan_refusal` works out for the target, or the
    // plan is refused before any swap.
    return Swap{new_item.value_or(folder.update_dir() / "stage-1" / name), folder.root() / name,
                folder.root() / ("." + name + ".backup")};
  }
  fs::path write_plan(const Plan& plan) {
    const fs::path path = folder.update_dir() / "plan-1.json";
    write_text(path, app::apply::plan_json(plan).value());
    return path;
  }
  Plan plan_of(std::vector<Swap> swaps, std::uint64_t wait_secs = 30) {
    // The log must lie under the portable folder's log folder, which is made here. A plan polls
    // every 10 ms and waits 30 seconds unless told otherwise.
    fs::create_directories(folder.root() / "data" / "logs");
    return Plan{"0.3.4", folder.root() / "data" / "logs" / "helper.jsonl", wait_secs, 10, std::move(swaps),
                {folder.update_dir() / "stage-1", folder.update_dir() / "k.zip"},
                {(folder.root() / "kestrix").string()}};
  }

  PortableFolder folder;
};

TEST_F(ApplyHelper, AFailedSwapRollsBackAndStartsTheOldVersion) {
  staged("kestrix", "0.3.4");
  write_text(folder.update_dir() / "k.zip", "zip");
  // The installed `kestrix-foreign` is moved to its backup first, then the move of its new item
  // fails at once because a missing file is not retried.
  const Plan plan = plan_of({swap_of("kestrix"), swap_of("kestrix-foreign")});  // the second new item is missing
  const Fifo marker(folder.root() / "marker");
  const auto run = run_helper(folder.app(), write_plan(plan));
  EXPECT_EQ(run.status, 1) << run.err;
  // The relaunch happens after the rollback, so it is the old stub that reports.
  EXPECT_EQ(marker.read_all(), "0.3.3\n");
  for (const char* name : {"kestrix", "kestrix-foreign"}) EXPECT_EQ(read_text(folder.root() / name), stub("0.3.3"));
  // One swap succeeds, the second fails on its new item, and both targets are rolled back before
  // the old version starts. There is no `update.applied`.
  EXPECT_EQ(update_ids(*plan.log),
            (std::vector<std::string>{"update.wait", "update.swapped", "update.fs_failed", "update.rolled_back",
                                      "update.rolled_back", "update.relaunch"}));
  const auto rolled_back = update_messages(*plan.log, "update.rolled_back");
  ASSERT_EQ(rolled_back.size(), 2U);
  // The failed swap is restored first, then the finished ones in reverse order.
  EXPECT_TRUE(rolled_back[0].ends_with((folder.root() / "kestrix-foreign").string())) << rolled_back[0];
  EXPECT_TRUE(rolled_back[1].ends_with((folder.root() / "kestrix").string())) << rolled_back[1];
  for (const char* left : {"plan-1.json", "stage-1", "k.zip"}) EXPECT_FALSE(fs::exists(folder.update_dir() / left)) << left;
  EXPECT_FALSE(fs::exists(folder.root() / ".kestrix.backup"));
}

TEST_F(ApplyHelper, AnApplicationThatStaysMakesItGiveUp) {
  staged("kestrix", "0.3.4");
  write_text(folder.update_dir() / "k.zip", "zip");
  const Plan plan = plan_of({swap_of("kestrix")}, 2);
  // The input is held open for longer than the plan's 2 seconds, as by an application that does
  // not end.
  const auto run = run_helper(folder.app(), write_plan(plan), /*hold=*/true);
  EXPECT_EQ(run.status, 1) << run.err;
  // No relaunch is logged, since the old application is still running.
  EXPECT_EQ(update_ids(*plan.log), (std::vector<std::string>{"update.wait", "update.wait_timeout"}));
  EXPECT_EQ(read_text(folder.root() / "kestrix"), stub("0.3.3"));
  for (const char* left : {"plan-1.json", "stage-1", "k.zip"}) EXPECT_FALSE(fs::exists(folder.update_dir() / left)) << left;
}

TEST_F(ApplyHelper, PlansReachingOutsideTheirFoldersAreRefused) {
  // The folder's name begins with the whole name of the portable folder. A check by string prefix
  // would take it for the inside; comparing paths part by part does not.
  const fs::path outside = folder.root().parent_path() / (folder.root().filename().string() + "-outside");
  fs::create_directories(outside);
  write_program(outside / "kestrix", stub("6.6.6"));
  // A home of the user's beside the installation, and the user's own data in the portable folder.
  const fs::path bashrc = outside / ".bashrc";
  const std::string shell_setup = "export EDITOR=vi\n";
  write_text(bashrc, shell_setup);
  const fs::path settings = folder.root() / "data" / "settings.toml";
  write_text(settings, "[extract]\nsmart = false\n");
  // Stages a folder beside its target, as an update could, so that the row is refused for touching
  // user data and not for an odd staging place.
  const auto staged_data = [&] {
    fs::create_directories(folder.root() / ".data.update");
    write_text(folder.root() / ".data.update" / "settings.toml", "");
    return folder.root() / ".data.update";
  };
  struct Row {
    const char* name;
    std::function<void(Plan&)> edit;
    const char* reason;
    bool plan_elsewhere = false;
    bool built = false;  // run through the built program
  };
  const std::vector<Row> rows{
      {"a plan outside the update folder", [](Plan&) {}, "план не в теці оновлень", true},
      {"a target outside the portable folder",
       [&](Plan& p) { p.swaps[0] = Swap{p.swaps[0].new_item, outside / "kestrix", outside / ".kestrix.backup"}; }, "ціль поза текою встановлення"},
      {"a target climbing out", [&](Plan& p) {
         // Only the target changes and the backup no longer fits it, but the target's place is
         // checked first and gives the reason.
         p.swaps[0].target = folder.root() / ".." / outside.filename() / "kestrix";
       }, "ціль поза текою встановлення"},
      {"another backup", [&](Plan& p) { p.swaps[0].backup = folder.root() / "data" / "kestrix.old"; }, "не та резервна копія"},
      {"a new item outside the update folder", [&](Plan& p) { p.swaps[0].new_item = outside / "kestrix"; }, "нове поза текою оновлень"},
      {"a cleanup path outside the update folder", [&](Plan& p) { p.cleanup.push_back(outside); }, "прибирання поза текою оновлень"},
      {"the update folder itself", [&](Plan& p) { p.cleanup.push_back(folder.update_dir()); }, "прибирання поза текою оновлень"},
      {"another relaunch", [&](Plan& p) { p.relaunch = {"/bin/sh", "-c", "touch " + (outside / "ran").string()}; }, "чужа команда перезапуску", false, true},
      {"the data folder swapped",
       [&](Plan& p) { p.swaps.push_back(Swap{staged_data(), folder.root() / "data", folder.root() / ".data.backup"}); },
       "ціль не оновлюється", false, true},
      {"the portable marker swapped",
       [&](Plan& p) {
         // The new marker is properly staged and its target lies directly in the root, so only the
         // rule about what may be replaced can refuse it.
         write_text(folder.update_dir() / "stage-1" / "kestrix.portable", "");
         p.swaps.push_back(swap_of("kestrix.portable"));
       },
       "ціль не оновлюється"},
      {"a log outside the log folder, its version a command",
       [&](Plan& p) {
         // The version holds a shell command that would create `ran`. The file must not appear, so
         // the plan's text was not run by a shell.
         p.log = bashrc;
         p.version = "$(touch " + (outside / "ran").string() + ")";
       },
       "журнал поза текою журналів", false, true},
      {"a log in the data folder", [&](Plan& p) { p.log = folder.root() / "data" / "update" / "k.jsonl"; }, "журнал поза текою журналів"},
      {"a log of another kind", [&](Plan& p) { p.log = folder.root() / "data" / "logs" / "helper.toml"; }, "журнал поза текою журналів"},
      {"a log that is a link out",
       [&](Plan& p) {
         // The link has a permitted name in the log folder, but writing through it would change
         // `.bashrc`. Its folder and extension pass, and the check of the file type refuses it.
         fs::create_symlink(bashrc, folder.root() / "data" / "logs" / "link.jsonl");
         p.log = folder.root() / "data" / "logs" / "link.jsonl";
       },
       "журнал поза текою журналів"},
  };
  const auto registry = folder.registry();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Staged and planned afresh for each row, so that a row differs from a good plan only by its
    // own edit.
    const fs::path new_item = staged("kestrix", "0.3.4");
    Plan plan = plan_of({swap_of("kestrix")});
    // Drops `k.zip` from the cleanup, as this test does not create it.
    plan.cleanup.pop_back();
    row.edit(plan);
    fs::path path = write_plan(plan);
    // The plan is moved after writing, so its content stays valid and only its place is wrong.
    if (row.plan_elsewhere) {
      fs::rename(path, outside / "plan-1.json");
      path = outside / "plan-1.json";
    }
    // The helper's own code on each row; the built program on a few.
    HelperRun run;
    if (row.built) {
      run = run_helper(folder.app(), path);
    } else {
      std::ostringstream err;
      // Refusal comes before the wait, so no readable input is needed.
      const app::apply::HelperProcess process{folder.app(), -1, &err, registry::process_env(),
                                              core_log::LogProcess::current(), {}};
      run = HelperRun{app::apply::helper(registry, path, process), err.str()};
    }
    EXPECT_EQ(run.status, 1);
    // The reason is a prefix, because most messages go on with the offending path.
    EXPECT_TRUE(run.err.starts_with(path.string() + ": " + row.reason)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // A refused plan is left alone with its staged item; the helper cleans up only after a plan it
    // accepted.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(new_item));
    EXPECT_EQ(read_text(folder.root() / "kestrix"), stub("0.3.3"));
    EXPECT_EQ(read_text(outside / "kestrix"), stub("6.6.6"));
    // Either the named log was not created, or it is `.bashrc`, directly or through the link, and
    // then holds its old text.
    EXPECT_TRUE(!fs::exists(*plan.log) || read_text(*plan.log) == shell_setup) << *plan.log;
    EXPECT_EQ(read_text(bashrc), shell_setup);
    EXPECT_EQ(read_text(settings), "[extract]\nsmart = false\n");
    EXPECT_FALSE(fs::exists(folder.root() / ".data.backup"));
    EXPECT_FALSE(fs::exists(outside / "ran"));
    fs::remove(path);
  }
  // This folder lies beside the portable folder and not in it, so the test removes it itself.
  fs::remove_all(outside);
}

}  // namespace
