/*
 * Checks what the planner of joins and splits decides for real small archives on disk, with a fake
 * machine supplying free space and filesystem types. A fixture writes a three-volume set, a single
 * file, a set with parity files and a hidden archive, each in its own folder. Table rows then
 * build a request, run it through plan_with and compare the finding ids, some message arguments
 * and, where it matters, the plan itself. A second table moves free space and volume size around
 * the limits, and a last test covers the lookup of an existing target.
 */
#include "core-ops/resplit/plan.hpp"

#include "core-format/writer_test_support.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/inspect/test_archives.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace core_ops::resplit {
namespace {

namespace fs = std::filesystem;
using core_fs::OnCollision;
using core_ops::testing::write_file;
using create::testing::env_on;
using create::testing::FakeMachine;
using create::testing::roomy_machine;
using inspect::testing::file;
using inspect::testing::noise;
using inspect::testing::Shape;

// What one planning run left behind: the plan, if there is one, plus the issues and the log
// records it raised. A finding does not rule out a plan; a confirmation, for instance, comes with
// one.
struct Planned {
  std::optional<ResplitPlan> plan;
  std::vector<plan::SpecIssue> issues;
  std::vector<plan::IssueRecord> records;

  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& issue : issues) out.push_back(issue.notice.msg_id);
    return out;
  }
  // The arguments of the first issue, by name.
  [[nodiscard]] std::map<std::string, std::string> args() const {
    std::map<std::string, std::string> out;
    if (records.empty()) return out;
    // Only the first record counts, so a row that checks arguments relies on its finding being
    // raised first.
    for (const auto& arg : records.front().args) out[std::string(arg.name)] = arg.text;
    return out;
  }
};

// The plan call here is the function, while plan::PlanCtx names the namespace: a name before :: is
// looked up among namespaces and types only, so the two do not clash.
Planned plan_with(const OpSpec& spec, const Env& env) {
  plan::PlanCtx ctx(core_log::Catalog(env.registry.messages()));
  auto planned = plan(spec, env, ctx);
  auto records = ctx.logs();
  return {std::move(planned), ctx.take_issues(), std::move(records)};
}

// A request with the defaults the rows start from. No target is set, so the planner derives one
// from the source; the 6000-byte volume is set for joins too, where the plan must come out as no
// split regardless.
OpSpec request(Op op, const fs::path& source) {
  OpSpec spec;
  spec.op = op;
  spec.what.sources = {source};
  spec.deliver.volume = VolumeChoice::size(6000);
  spec.deliver.overwrite = OnCollision::Ask;
  return spec;
}

class ResplitPlanning : public ::testing::Test {
 protected:
  // The set, the single file and the parity set share the stem photos, so each needs a folder of
  // its own to keep them from meeting on disk.
  void SetUp() override {
    for (const auto* sub : {"set", "one", "par", "hid"}) fs::create_directories(dir / sub);
    // 18,000 stored bytes in volumes of 8 KiB: three volumes.
    Shape split = inspect::testing::shape({file("a.bin", noise(18000, 1))}, 8192);
    set = inspect::testing::write_archive(dir / "set", split, env.registry);
    // Tests index the set up to its third volume; a fatal failure here makes GoogleTest skip the
    // test body instead of reading past the end.
    ASSERT_EQ(set.size(), 3U);
    one = inspect::testing::write_archive(dir / "one", inspect::testing::shape({file("a.bin", noise(3000, 2))}),
                                          env.registry)
              .front();
    par = inspect::testing::write_archive(dir / "par", split, env.registry);
    // Two parity files beside the three volumes, which is where the count of 5 in the in-place
    // split comes from.
    par_files = inspect::testing::build_parity(par, "photos", 2, env);
    Shape hidden = inspect::testing::shape({file("a.bin", noise(500, 3))}, std::nullopt, 0, "secret");
    hidden.password = "tiny kettle";
    hidden.hidden = true;
    hid = inspect::testing::write_archive(dir / "hid", hidden, core_format::testing_support::cheap_registry()).front();
  }

  core_ops::testing::TempDir dir;
  // Must stay above env, whose initializer uses it. Both share the one machine, so a test can
  // change its free space later.
  std::shared_ptr<FakeMachine> machine = roomy_machine();
  Env env = env_on(machine);
  std::vector<fs::path> set;
  fs::path one;
  std::vector<fs::path> par;
  std::vector<fs::path> par_files;
  fs::path hid;
};

// One row per finding, with the request that raises it and what the plan then holds.
TEST_F(ResplitPlanning, FindingsAndPlans) {
  // The requests are lambdas, not ready-made specs, so each is built only when its row runs. Ids
  // must match exactly and in order, whereas args lists just the arguments worth checking.
  const struct {
    const char* name;
    std::function<OpSpec()> request;
    std::vector<std::string> ids;
    std::map<std::string, std::string> args = {};
    std::function<void(const Planned&)> check = nullptr;
  } cases[] = {
      {"join of one file",
       [&] {
         auto spec = request(Op::Join, one);
         // A fresh target path keeps the question about overwriting out of this row, leaving the
         // single-file finding alone.
         spec.deliver.target = dir / "joined.kstx";
         return spec;
       },
       {"ops.join_single"}},
      {"join of three volumes",
       [&] { return request(Op::Join, set[1]); },
       {},
       {},
       [&](const Planned& p) {
         // The request named the middle volume, yet the plan holds the whole set in order. The
         // target drops the volume number: photos.002.kstx leads to photos.kstx. ASSERT_TRUE
         // leaves only this lambda, so later rows still run.
         ASSERT_TRUE(p.plan);
         EXPECT_FALSE(p.plan->split);
         EXPECT_EQ(p.plan->target, dir / "set" / "photos.kstx");
         EXPECT_EQ(p.plan->volumes, set);
         EXPECT_TRUE(p.plan->replaced.empty());
         EXPECT_EQ(p.plan->parity, 0U);
       }},
      {"split with the preset none",
       [&] {
         auto spec = request(Op::Split, one);
         spec.deliver.volume = VolumeChoice::preset("none");
         return spec;
       },
       {"ops.volume_unknown"},
       {{"volume", "Preset(\"none\")"}}},
      {"split into 1000-byte volumes",
       [&] {
         auto spec = request(Op::Split, one);
         // The message carries the limit, 4.0 KB, and not the 1000 bytes asked for.
         spec.deliver.volume = VolumeChoice::size(1000);
         return spec;
       },
       {"ops.volume_too_small"},
       {{"size", "4.0 KB"}}},
      {"a hidden archive", [&] { return request(Op::Split, hid); }, {"ops.resplit_hidden"}, {},
       [](const Planned& p) { EXPECT_FALSE(p.plan); }},
      {"split in place replaces the source's own volumes",
       [&] { return request(Op::Split, set[1]); },
       {"ops.resplit_replaces"},
       {{"count", "3"}, {"files", "photos.001.kstx, photos.002.kstx, photos.003.kstx"}},
       [&](const Planned& p) {
         // The split's target photos.kstx is only a stem. What gets replaced are the three
         // numbered files, while the notice still names the target as its entry.
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->replaced, set);
         EXPECT_EQ(p.issues.front().level, plan::IssueLevel::Confirm);
         EXPECT_EQ(p.issues.front().kind, FailKind::Declined);
         EXPECT_EQ(p.issues.front().notice.entry, (dir / "set" / "photos.kstx").string());
       }},
      {"split in place with parity files counts them too and keeps their number",
       [&] { return request(Op::Split, par[0]); },
       {"ops.resplit_replaces"},
       {{"count", "5"}},
       [&](const Planned& p) {
         // Without an explicit count the split takes over the source's two parity volumes, and 3
         // volumes plus 2 parity files make the 5 replaced.
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->source_parity, 2U);
         EXPECT_EQ(p.plan->parity, 2U);
         EXPECT_EQ(p.plan->replaced.size(), 5U);
       }},
      {"an explicit parity count wins over the source's",
       [&] {
         auto spec = request(Op::Split, par[0]);
         spec.deliver.target = dir / "elsewhere.kstx";
         // Only the flag is set and the count is left at its default, which plans as 0. The flag
         // alone therefore stops the source's 2 from being taken over.
         spec.deliver.parity_explicit = true;
         return spec;
       },
       {},
       {},
       [](const Planned& p) {
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->source_parity, 2U);
         EXPECT_EQ(p.plan->parity, 0U);
       }},
      {"a join does not carry parity over",
       [&] { return request(Op::Join, par[0]); },
       {},
       {},
       [](const Planned& p) {
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->source_parity, 2U);
         EXPECT_EQ(p.plan->parity, 0U);
       }},
      {"split of a single file beside itself",
       [&] { return request(Op::Split, one); },
       {},
       {},
       [&](const Planned& p) {
         // Target and source are the same path, but a split writes numbered names, so the source
         // file is not in the way and nothing is replaced.
         ASSERT_TRUE(p.plan);
         EXPECT_TRUE(p.plan->split);
         EXPECT_EQ(p.plan->volume, 6000U);
         EXPECT_EQ(p.plan->target, one);
         EXPECT_TRUE(p.plan->replaced.empty());
       }},
      {"a target without the extension gets it",
       [&] {
         auto spec = request(Op::Join, set[0]);
         // A foreign extension is kept and the own one appended, giving backup.zip.kstx; the row
         // below shows that the own extension is recognised in capitals.
         spec.deliver.target = dir / "backup.zip";
         return spec;
       },
       {},
       {},
       [&](const Planned& p) {
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->target, dir / "backup.zip.kstx");
       }},
      {"a target with the extension in capitals stays as it is",
       [&] {
         auto spec = request(Op::Join, set[0]);
         spec.deliver.target = dir / "BACKUP.KSTX";
         return spec;
       },
       {},
       {},
       [&](const Planned& p) {
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->target, dir / "BACKUP.KSTX");
       }},
      {"a target folder takes the source's stem",
       [&] {
         auto spec = request(Op::Join, set[0]);
         // An existing folder as target: the source's stem photos is placed inside it, which lands
         // exactly on the single archive there and so asks about overwriting.
         spec.deliver.target = dir / "one";
         return spec;
       },
       {"confirm.overwrite"},
       {{"count", "1"}},
       [&](const Planned& p) {
         ASSERT_TRUE(p.plan);
         EXPECT_EQ(p.plan->target, one);
         EXPECT_EQ(p.plan->replaced, std::vector<fs::path>{one});
       }},
      {"an existing target with the policy skip",
       [&] {
         auto spec = request(Op::Join, set[0]);
         spec.deliver.target = one;
         spec.deliver.overwrite = OnCollision::Skip;
         return spec;
       },
       {"warn.exists_skipped"},
       {{"name", one.string()}}},
      {"a target folder that does not exist",
       [&] {
         auto spec = request(Op::Join, set[0]);
         // The finding names the missing folder, not the file wanted inside it.
         spec.deliver.target = dir / "missing" / "x.kstx";
         return spec;
       },
       {"error.target_unavailable"},
       {{"path", (dir / "missing").string()}},
       [](const Planned& p) { EXPECT_FALSE(p.plan); }},
      {"no source",
       [] {
         OpSpec spec;
         spec.op = Op::Split;
         return spec;
       },
       {"ops.nothing_to_do"}},
      {"a source that is not there",
       [&] { return request(Op::Split, dir / "nothing.kstx"); },
       {"error.target_unavailable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto planned = plan_with(c.request(), env);
    EXPECT_EQ(planned.ids(), c.ids);
    // args() returns a fresh map, so indexing an argument that was not recorded gives an empty
    // string and a plain mismatch, not a crash.
    for (const auto& [name, value] : c.args) EXPECT_EQ(planned.args()[name], value) << name;
    if (c.check) c.check(planned);
  }
}

// The need is the length of the source volumes plus the reserve, with no parity to add. The first
// two rows pin the border: exactly that much passes, one byte less is a finding.
TEST_F(ResplitPlanning, FreeSpaceAndFileSizeLimit) {
  const std::uint64_t sources = fs::file_size(set[0]) + fs::file_size(set[1]) + fs::file_size(set[2]);
  const std::uint64_t need = sources + env.registry.defaults().extract.reserve.bytes;
  const struct {
    const char* name;
    std::uint64_t free;
    // The dvd row warns although the stream is only some 18,000 bytes, so the planner judges the
    // chosen volume size and not the files that would really result.
    std::optional<std::string> fs_type;
    VolumeChoice volume;
    std::vector<std::string> ids;
  } cases[] = {
      {"just enough", need, std::nullopt, VolumeChoice::size(6000), {}},
      {"one byte short", need - 1, std::nullopt, VolumeChoice::size(6000), {"error.no_space_reserve"}},
      {"dvd volumes on vfat", need, "vfat", VolumeChoice::preset("dvd"), {"warn.fs_file_too_big"}},
      {"cd volumes on vfat", need, "vfat", VolumeChoice::preset("cd"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine->free = c.free;
    // The machine is shared by the rows, so the type set by one must be cleared before the next.
    machine->fs_types.clear();
    if (c.fs_type) machine->fs_types[(dir / "elsewhere").string()] = *c.fs_type;
    // The folder has to exist before planning, or the missing target would be reported instead of
    // the limits.
    fs::create_directories(dir / "elsewhere");
    auto spec = request(Op::Split, set[0]);
    spec.deliver.volume = c.volume;
    spec.deliver.target = dir / "elsewhere" / "photos.kstx";
    const auto planned = plan_with(spec, env_on(machine));
    EXPECT_EQ(planned.ids(), c.ids);
    for (const auto& issue : planned.issues) {
      // Both kinds of finding can be confirmed by the user, and the file size limit is filed under
      // NoSpace as well.
      EXPECT_EQ(issue.level, plan::IssueLevel::Confirm);
      EXPECT_EQ(issue.kind, FailKind::NoSpace);
    }
  }
}

// Three inputs: a file that exists, one that does not, and no path at all. The last two both give
// an empty list, not an error.
TEST(ResplitExistingTarget, ListsOnlyWhatIsThere) {
  core_ops::testing::TempDir dir;
  write_file(dir / "a.kstx", "x");
  EXPECT_EQ(existing_target(dir / "a.kstx"), std::vector<fs::path>{dir / "a.kstx"});
  EXPECT_TRUE(existing_target(dir / "b.kstx").empty());
  EXPECT_TRUE(existing_target(std::nullopt).empty());
}

}  // namespace
}  // namespace core_ops::resplit
