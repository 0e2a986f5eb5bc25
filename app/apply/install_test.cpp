#include "app/apply/install.hpp"

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using app::update::testing::LogCapture;

app::apply::Process process_of() { return {812, 5, registry::process_env(), {}}; }

// A release zip made from files of `release` written as they should lie in it.
fs::path release_zip(const sys::testing::TempDir& scratch, const std::map<std::string, std::string>& files) {
  const fs::path content = scratch / "content";
  for (const auto& [name, text] : files) {
    fs::create_directories((content / name).parent_path());
    write_program(content / name, text);
  }
  fs::create_directories(content);
  const fs::path zip = scratch / "k.zip";
  make_zip(content, zip);
  return zip;
}

std::map<std::string, std::string> programs(const std::string& prefix, std::string_view version) {
  std::map<std::string, std::string> files;
  for (const std::string& name : program_names()) files[prefix + name] = stub(version);
  return files;
}

TEST(ApplyStart, PortableReleasesAreCheckedAndStaged) {
  if (!sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "zip or unzip is not installed";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> what;  // none: staged
    std::string raw_suffix;
  };
  auto in_folder = programs("kestrix-0.3.4/", "0.3.4");
  in_folder["kestrix-0.3.4/kestrix.portable"] = "";
  in_folder["kestrix-0.3.4/data/app.toml"] = "";
  in_folder["kestrix-0.3.4/README"] = "read me";
  const std::vector<Row> rows{
      {"a beta's programs", programs("", "0.3.4-beta"), "kestrix --version", "kestrix 0.3.4-beta ≠ 0.3.4"},
      {"only the data folder and the marker", {{"data/app.toml", ""}, {"kestrix.portable", ""}}, "items", ""},
      {"a program missing", {{"kestrix-app", stub("0.3.4")}, {"kestrix", stub("0.3.4")}}, "kestrix-foreign", ""},
      {"one top folder", in_folder, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PortableFolder folder;
    sys::testing::TempDir scratch;
    const fs::path zip = release_zip(scratch, row.files);
    fs::copy_file(zip, folder.update_dir() / "k.zip");
    const app::apply::Staging staging{folder.update_dir() / "k.zip", "0.3.4", "0.3.3", folder.app(),
                                      folder.update_dir(), std::nullopt};
    LogCapture log;
    const auto started = app::apply::start(folder.registry(), staging, process_of(), log.log());
    const fs::path stage = folder.update_dir() / "stage-812";
    const auto ids = log.ids();
    ASSERT_FALSE(ids.empty());
    if (row.what) {
      ASSERT_TRUE(std::holds_alternative<app::apply::started::Failed>(started));
      EXPECT_EQ(std::get<app::apply::started::Failed>(started).fail, app::apply::Fail::Apply);
      EXPECT_FALSE(fs::exists(stage));
      const auto last = log.records().back();
      EXPECT_EQ(last.msg_id, "update.mismatch");
      EXPECT_TRUE(last.msg.ends_with(*row.what)) << last.msg;
      if (!row.raw_suffix.empty()) {
        EXPECT_TRUE(last.raw && last.raw->ends_with(row.raw_suffix)) << last.raw.value_or("");
      }
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<app::apply::started::Staged>(started));
    const auto& staged = std::get<app::apply::started::Staged>(started);
    EXPECT_EQ(staged.pending, (app::PendingUpdate{"0.3.4", "0.3.3", 5}));
    EXPECT_EQ(staged.plan, folder.update_dir() / "plan-812.json");
    EXPECT_EQ(ids, (std::vector<std::string>{"update.extracted", "update.checked"}));
    const auto plan = app::apply::read_plan(read_text(staged.plan));
    ASSERT_TRUE(plan);
    const fs::path top = stage / "kestrix-0.3.4";
    std::vector<app::apply::Swap> swaps;
    for (const char* name : {"README", "kestrix", "kestrix-app", "kestrix-foreign"})
      swaps.push_back({top / name, folder.root() / name, folder.root() / ("." + std::string(name) + ".backup")});
    EXPECT_EQ(plan->swaps, swaps);
    EXPECT_EQ(plan->cleanup, (std::vector<fs::path>{stage, folder.update_dir() / "k.zip"}));
    EXPECT_EQ(plan->relaunch, std::vector<std::string>{folder.app().string()});
    EXPECT_EQ(plan->wait_secs, 30U);
    // Staging starts no helper: the installed programs and the folder are as they were.
    EXPECT_EQ(read_text(folder.app()), stub("0.3.3"));
    EXPECT_FALSE(fs::exists(folder.root() / ".kestrix-app.update"));

    // The helper starts only when asked: the program with the switch and the plan, its input
    // held by the pipes' owner.
    const fs::path helper = scratch / "helper";
    write_program(helper, "#!/bin/sh\necho \"$1 $2\" > \"$(dirname \"$0\")/marker\"\n");
    const Fifo marker(scratch / "marker");
    app::apply::HelperPipes pipes;
    EXPECT_TRUE(app::apply::start_helper(folder.registry(), helper, staged.plan, pipes, log.log()));
    EXPECT_EQ(marker.read_all(), "--update-helper " + staged.plan.string() + "\n");
    EXPECT_EQ(pipes.size(), 1U);
    EXPECT_EQ(log.ids().back(), "update.helper");
  }
}

}  // namespace
