/*
 * Runs the archive planner on real files in a temporary folder and compares the ids, levels and
 * texts of its findings, in order, with tables of expected results. The fixture supplies one
 * 1000-byte source and a fake machine whose free space, memory and file system types a test can
 * set, so limits are met without filling a disk. A test builds a request with create_spec, edits
 * it and passes it with an Env to plan_with, which returns the plan and the findings together. The
 * last test runs this same program again under strace to show that planning leaves the request's
 * folder untouched.
 */
#include "core-ops/create/plan.hpp"

#include "core-ops/create/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::names_in;
using core_ops::testing::replaced;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;
using testing::create_spec;
using testing::env_on;
using testing::FakeMachine;
using testing::roomy_machine;
using core_fs::OnCollision;

// Result of one planning run. The plan and the issues are kept side by side because a plan may
// come with warnings or questions, and a refused request has issues but no plan.
struct Planned {
  std::optional<CreatePlan> plan;
  std::vector<plan::SpecIssue> issues;

  // Keeps the order in which the planner reported, so comparing with an expected list also fixes
  // the order and the number of findings: a finding reported twice fails the test.
  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& issue : issues) out.push_back(issue.notice.msg_id);
    return out;
  }
};

// Gives each run a fresh collector, so findings of an earlier case cannot leak into the next. The
// catalog comes from the Env's own registry, which means the notice texts a test searches are the
// rendered messages.
Planned plan_with(const OpSpec& spec, const Env& env) {
  plan::PlanCtx ctx(core_log::Catalog(env.registry.messages()));
  // The planner must have finished before take_issues is called in the next line, as the collector
  // fills up while it runs. The qualified create::plan is the function; in plan::PlanCtx the same
  // word names the namespace.
  auto planned = create::plan(spec, env, ctx);
  return {std::move(planned), ctx.take_issues()};
}

// Makes a file of the given length without writing its content. It is created empty first because
// resize_file works only on a file that exists; where the file system supports holes, the added
// length takes up almost no disk space.
void sparse_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// GoogleTest builds a new fixture object for each test, so the folder and the changes made to the
// fake machine last for one test only. Within a test they carry over from case to case, and a loop
// that alters the machine has to set its value again in each round.
class CreatePlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src);
    write_file(src / "a.txt", std::string(1000, 'a'));
  }

  // Has to be declared before src, which is initialized from it: members are set up in the order
  // of their declaration.
  TempDir dir;
  fs::path src = dir / "src";
  // Held by shared_ptr so that a test can still change the values after handing the machine to
  // env_on.
  std::shared_ptr<FakeMachine> machine = roomy_machine();
};

// One row per finding of the issue table, with what the request needs to raise it.
TEST_F(CreatePlanning, EachFindingOfTheIssueTable) {
  // The defaults text is edited to list rar as planned, so that "rar" is answered with ops.not_yet
  // while "arj", which is not listed there, is ops.format_unknown.
  const auto planned_defaults = replaced(registry::testing::defaults_text(), "planned = []", "planned = [\"rar\"]");
  // Shared by the cases that need a password; their lambdas capture it by reference, so it has to
  // outlive the loop below.
  const auto password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create("pw"));
  const struct {
    const char* name;
    std::function<void(OpSpec&)> edit;
    std::vector<std::string> ids;
    bool writer = true;  // a foreign-format client that can write
  } cases[] = {
      {"own format with a method", [](OpSpec& s) { s.how.method = "lzma"; }, {"ops.method_unknown"}},
      {"planned format", [](OpSpec& s) { s.how.format = "rar"; }, {"ops.not_yet"}},
      {"unknown format", [](OpSpec& s) { s.how.format = "arj"; }, {"ops.format_unknown"}},
      {"foreign without client", [](OpSpec& s) { s.how.format = "zip"; }, {"ops.foreign_unavailable"}, false},
      {"foreign method unknown", [](OpSpec& s) { s.how.format = "zip"; s.how.method = "lzma"; },
       {"ops.method_unknown"}},
      // A method some other format writes is refused by this format's name.
      {"own format with a foreign method", [](OpSpec& s) { s.how.method = "deflate"; }, {"ops.method_unavailable"}},
      {"foreign method of another format", [](OpSpec& s) { s.how.format = "zip"; s.how.method = "zstd"; },
       {"ops.method_unavailable"}},
      {"foreign hidden with password",
       [&](OpSpec& s) { s.how.format = "tar"; s.protect.hidden = true; s.protect.password = password; },
       {"ops.foreign_no_hidden"}},
      {"foreign without encryption", [](OpSpec& s) { s.how.format = "tar"; s.protect.password_required = true; },
       {"ops.foreign_no_password", "ops.password_required"}},
      {"mode max is disabled", [](OpSpec& s) { s.how.mode = "max"; }, {"ops.mode_unknown"}},
      {"recovery share not a preset", [](OpSpec& s) { s.protect.recovery_pct = 7; }, {"error.recovery_percent"}},
      {"hidden without password", [](OpSpec& s) { s.protect.hidden = true; s.protect.password_required = true; },
       {"ops.hidden_needs_password"}},
      {"password required", [](OpSpec& s) { s.protect.password_required = true; }, {"ops.password_required"}},
      {"key profile unknown", [&](OpSpec& s) { s.protect.kdf_profile = "huge"; s.protect.password = password; },
       {"ops.kdf_unknown"}},
      {"volume preset unknown", [](OpSpec& s) { s.deliver.volume = VolumeChoice::preset("floppy"); },
       {"ops.volume_unknown"}},
      {"parity without volumes", [](OpSpec& s) { s.deliver.parity = 2; }, {"ops.parity_needs_volumes"}},
      {"parity hidden", [&](OpSpec& s) { s.deliver.parity = 2; s.protect.hidden = true; s.protect.password = password; },
       {"ops.parity_hidden"}},
      {"parity above the stripe",
       [](OpSpec& s) { s.deliver.parity = 40000; s.deliver.volume = VolumeChoice::preset("cd"); },
       {"ops.parity_unknown"}},
      {"split parity passes", [](OpSpec& s) { s.deliver.parity = 2; s.deliver.volume = VolumeChoice::preset("cd"); },
       {}},
      {"foreign volumes", [](OpSpec& s) { s.how.format = "zip"; s.deliver.volume = VolumeChoice::preset("cd"); },
       {"ops.foreign_no_volumes"}},
      {"volume too small", [](OpSpec& s) { s.deliver.volume = VolumeChoice::size(1000); }, {"ops.volume_too_small"}},
      {"no sources", [](OpSpec& s) { s.what.sources.clear(); }, {"ops.nothing_to_do"}},
      // Refused as a source once; the scan does not report it again.
      {"missing source", [](OpSpec& s) { s.what.sources.push_back(s.what.sources[0].parent_path() / "gone"); },
       {"error.target_unavailable"}},
      // Nor is there "nothing to do" on top of it.
      {"only a missing source", [](OpSpec& s) { s.what.sources = {s.what.sources[0].parent_path() / "gone"}; },
       {"error.target_unavailable"}},
      {"target folder missing", [](OpSpec& s) { s.deliver.target = s.what.sources[0].parent_path() / "no/x.kstx"; },
       {"error.target_unavailable"}},
  };
  // The environment and the request are built anew for each row, since the edit changes the
  // request and the foreign client is present only in rows that keep writer set. Without this, one
  // row's settings would show up in the findings of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env_on(machine, planned_defaults);
    if (c.writer) env = Env::with_foreign(std::move(env), std::make_shared<testing::WritingForeign>());
    auto spec = create_spec({src / "a.txt"});
    c.edit(spec);
    const auto planned = plan_with(spec, env);
    // Compares the whole list, so a row also proves that no second finding comes along. Hidden
    // without a password, for example, gives only ops.hidden_needs_password, although
    // password_required is set as well.
    EXPECT_EQ(planned.ids(), c.ids);
    const bool blocked = std::any_of(planned.issues.begin(), planned.issues.end(),
                                     [](const plan::SpecIssue& i) { return i.level == plan::IssueLevel::Block; });
    // Rows with findings must contain a blocking one, and the row without findings must not be
    // blocked.
    EXPECT_EQ(blocked, !c.ids.empty());
    if (!c.ids.empty()) {
      // Where a row expects two findings, as tar with a required password does, the first one must
      // already block.
      EXPECT_EQ(planned.issues.front().level, plan::IssueLevel::Block);
    }
    if (c.ids.empty()) {
      EXPECT_TRUE(planned.plan.has_value());
    }
  }
}

// A foreign format stores no recovery record: asked for, it is refused as volumes are; brought
// only by the profile, it is left out with a notice before anything is written.
TEST_F(CreatePlanning, ARecoveryRecordAForeignFormatCannotHoldIsNeverDroppedSilently) {
  // One environment serves all rows here, because the rows differ only in the request and planning
  // does not alter the Env, which it takes by const reference.
  auto env = Env::with_foreign(env_on(machine), std::make_shared<testing::WritingForeign>());
  const struct {
    const char* name;
    std::string format;
    std::uint8_t pct;
    bool explicit_pct;
    std::vector<std::string> ids;
    plan::IssueLevel level;
  } cases[] = {
      {"asked for, zip", "zip", 5, true, {"ops.foreign_no_recovery"}, plan::IssueLevel::Block},
      {"asked for, tar", "tar", 3, true, {"ops.foreign_no_recovery"}, plan::IssueLevel::Block},
      {"from the profile", "zip", 3, false, {"ops.foreign_recovery_dropped"}, plan::IssueLevel::Warn},
      {"none asked", "zip", 0, true, {}, plan::IssueLevel::Warn},
      {"own format", "kstx", 5, true, {}, plan::IssueLevel::Warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = create_spec({src / "a.txt"});
    spec.how.format = c.format;
    spec.protect.recovery_pct = c.pct;
    // The same 3 percent for zip is a refusal or a mere warning depending on this flag: set, the
    // user asked for the record; cleared, it came from the profile.
    spec.protect.recovery_explicit = c.explicit_pct;
    const auto planned = plan_with(spec, env);
    EXPECT_EQ(planned.ids(), c.ids);
    // Rows without findings end here, so the level written in them is only a filler and is not
    // compared.
    if (c.ids.empty()) continue;
    EXPECT_EQ(planned.issues.front().level, c.level);
    // A warning must not cost the user the archive: the plan still has to be there.
    if (c.level == plan::IssueLevel::Warn) {
      EXPECT_TRUE(planned.plan.has_value());
    }
  }
  // A refused request makes nothing: no word of what it would have left out.
  auto refused = create_spec({src / "a.txt"});
  // zip cannot be written with zstd, so the request is blocked by its method. The 3 percent
  // recovery share must then add no finding of its own.
  refused.how.format = "zip";
  refused.how.method = "zstd";
  refused.protect.recovery_pct = 3;
  EXPECT_EQ(plan_with(refused, env).ids(), std::vector<std::string>{"ops.method_unavailable"});
}

TEST_F(CreatePlanning, AMethodFewProgramsReadIsPointedOutBeforeWriting) {
  auto env = Env::with_foreign(env_on(machine), std::make_shared<testing::WritingForeign>());
  auto spec = create_spec({src / "a.txt"});
  spec.how.format = "7z";
  // Both methods are accepted for 7z and give a plan; only zstd brings the warning. The deflate
  // row guards against warning about a method merely because it was named explicitly.
  for (const auto& [method, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"zstd", {"ops.method_few_readers"}}, {"deflate", {}}}) {
    SCOPED_TRACE(method);
    spec.how.method = method;
    const auto planned = plan_with(spec, env);
    ASSERT_TRUE(planned.plan);
    EXPECT_EQ(planned.ids(), ids);
    if (!ids.empty()) {
      EXPECT_EQ(planned.issues.front().level, plan::IssueLevel::Warn);
      // The text must name both the method and the format, so that the warning can be understood
      // without the request beside it.
      EXPECT_NE(planned.issues.front().notice.text.find("zstd"), std::string::npos);
      EXPECT_NE(planned.issues.front().notice.text.find("7z"), std::string::npos);
    }
  }
}

// Matching ids alone would not notice a message whose placeholders stay unfilled or receive the
// wrong value. These requests therefore look for the rendered argument in the text itself.
TEST_F(CreatePlanning, ArgumentsOfFindingsAreRendered) {
  const auto env = env_on(machine);
  auto spec = create_spec({src / "a.txt"});
  spec.deliver.volume = VolumeChoice::size(1000);
  auto planned = plan_with(spec, env);
  ASSERT_EQ(planned.ids(), std::vector<std::string>{"ops.volume_too_small"});
  // The message states the smallest size allowed, 4.0 KB, and not the 1000 bytes that were asked
  // for.
  EXPECT_NE(planned.issues[0].notice.text.find("4.0 KB"), std::string::npos) << planned.issues[0].notice.text;

  spec = create_spec({src / "a.txt"});
  spec.deliver.volume = VolumeChoice::preset("floppy");
  planned = plan_with(spec, env);
  ASSERT_EQ(planned.ids(), std::vector<std::string>{"ops.volume_unknown"});
  // An unknown preset is shown in its Preset("…") form, with the name as the user gave it.
  EXPECT_NE(planned.issues[0].notice.text.find("Preset(\"floppy\")"), std::string::npos)
      << planned.issues[0].notice.text;

  spec = create_spec({src / "a.txt"});
  spec.deliver.volume = VolumeChoice::preset("cd");
  spec.deliver.parity = 40000;
  planned = plan_with(spec, env);
  // The count itself is looked for, because 40000 is refused for its size even though volumes are
  // chosen. The at() call throws if nothing was reported, so the test fails instead of reading
  // past the end.
  EXPECT_NE(planned.issues.at(0).notice.text.find("40000"), std::string::npos) << planned.issues[0].notice.text;
}

// Several sources take the name of their common folder, /a giving /a/a.kstx. A single file is cut
// at its first dot, so report.final.pdf becomes report, but a leading dot does not count as that
// cut and .bashrc stays whole. Without a usable name, as for the root or an empty list, there is
// no target.
TEST(CreateDefaultTarget, NamesTheArchiveAfterTheSources) {
  TempDir dir;
  // This folder has to exist on disk: the path alone does not tell whether photos.2024 is a
  // folder, whose dots are kept, or a file, which would be cut to photos.
  fs::create_directories(dir / "photos.2024");
  const struct {
    const char* name;
    std::vector<fs::path> sources;
    std::optional<fs::path> target;
  } cases[] = {
      {"file with dots", {"/a/report.final.pdf"}, fs::path("/a/report.kstx")},
      {"several sources", {"/a/x", "/a/y"}, fs::path("/a/a.kstx")},
      {"folder keeps its dots", {dir / "photos.2024"}, dir / "photos.2024.kstx"},
      {"leading dot", {"/a/.bashrc"}, fs::path("/a/.bashrc.kstx")},
      {"trailing separator", {"/a/notes.txt/"}, fs::path("/a/notes.kstx")},
      {"the root", {"/"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_target(c.sources, "kstx"), c.target);
  }
}

// The extension is added unless the name already ends in it, compared without regard to case. A
// foreign ending counts as part of the name, so backup.zip becomes backup.zip.kstx. With no target
// at all, the archive goes beside the source and is named after it.
TEST_F(CreatePlanning, TargetNames) {
  // Must exist before planning, since an existing folder is taken as the place for a default name
  // while a name not found on disk is taken as the archive itself.
  fs::create_directories(dir / "out");
  const auto env = env_on(machine);
  const struct {
    const char* name;
    std::optional<fs::path> target;
    fs::path expected;
  } cases[] = {
      {"extension added", dir / "backup", dir / "backup.kstx"},
      {"extension in capitals kept", dir / "backup.KSTX", dir / "backup.KSTX"},
      {"other extension kept too", dir / "backup.zip", dir / "backup.zip.kstx"},
      {"existing folder", dir / "out", dir / "out/a.kstx"},
      {"none", std::nullopt, src / "a.kstx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = create_spec({src / "a.txt"});
    spec.deliver.target = c.target;
    const auto planned = plan_with(spec, env);
    ASSERT_TRUE(planned.plan);
    EXPECT_EQ(planned.plan->target, c.expected);
  }
}

// An existing archive can be a plain file, the first numbered volume of a split set, or parity
// files beside the target. The rows cover these together with the collision policies; a numbered
// volume counts only when the new archive is split too.
TEST_F(CreatePlanning, ExistingArchive) {
  const auto env = env_on(machine);
  write_file(dir / "backup.kstx", "old");
  // Occupies the first alternative, so the rename row has to go on to "backup (2).kstx".
  write_file(dir / "backup (1).kstx", "old");
  write_file(dir / "split.001.kstx", "old");
  write_file(dir / "parity.001.kstr", "old");
  const struct {
    const char* name;
    const char* target;
    OnCollision policy;
    bool split;
    std::vector<std::string> ids;
    const char* planned_name;
    bool replaces;
  } cases[] = {
      {"rename takes the next free name", "backup", OnCollision::Rename, false, {}, "backup (2).kstx", false},
      {"skip blocks", "backup", OnCollision::Skip, false, {"warn.exists_skipped"}, nullptr, false},
      {"ask confirms", "backup", OnCollision::Ask, false, {"confirm.overwrite"}, "backup.kstx", true},
      {"newer confirms too", "backup", OnCollision::Newer, false, {"confirm.overwrite"}, "backup.kstx", true},
      {"first volume of a split set", "split", OnCollision::Ask, true, {"confirm.overwrite"}, "split.kstx", true},
      {"a volume is no archive when not split", "split", OnCollision::Ask, false, {}, "split.kstx", false},
      {"parity files", "parity", OnCollision::Ask, false, {"confirm.overwrite"}, "parity.kstx", true},
      {"nothing there", "fresh", OnCollision::Ask, false, {}, "fresh.kstx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = create_spec({src / "a.txt"});
    spec.deliver.target = dir / c.target;
    spec.deliver.overwrite = c.policy;
    // Any valid volume size would do here; it only makes the request a split one, so that
    // split.001.kstx counts as the old archive.
    if (c.split) spec.deliver.volume = VolumeChoice::preset("cd");
    const auto planned = plan_with(spec, env);
    EXPECT_EQ(planned.ids(), c.ids);
    // The skip row blocks and has no plan to look at, so the checks below would fail on it.
    if (c.planned_name == nullptr) continue;
    ASSERT_TRUE(planned.plan);
    EXPECT_EQ(planned.plan->target, dir / c.planned_name);
    EXPECT_EQ(planned.plan->replaces, c.replaces);
    if (c.replaces) {
      // The entry is the path of the new archive, while the text names the old files. For the
      // target "split" the entry ends in split.kstx, which does not exist, and the text says
      // split.001.kstx.
      EXPECT_EQ(planned.issues.at(0).notice.entry, registry::display_path(dir / c.planned_name));
      // The question names what a yes replaces: the old set's files, not the name of the new one.
      const std::string& text = planned.issues.at(0).notice.text;
      for (const char* name : {"backup.kstx", "split.001.kstx", "parity.001.kstr"}) {
        // Exactly one of the three names begins with the row's target. For "parity" the text must
        // contain parity.001.kstr and neither of the other two, so a question listing unrelated
        // files fails as well.
        const bool named = text.find(name) != std::string::npos;
        EXPECT_EQ(named, std::string_view(name).starts_with(c.target)) << text;
      }
    }
  }
}

// The target lies inside the folder being packed. If the old archive or its set were scanned in,
// the new archive would contain files it is about to replace.
TEST_F(CreatePlanning, TheArchiveAndTheSetItReplacesAreNotPacked) {
  const auto env = env_on(machine);
  write_file(src / "photos.kstx", "old archive");
  write_file(src / "photos.001.kstx", "old volume");
  write_file(src / "photos.002.kstx", "old volume");
  write_file(src / "photos.001.kstr", "old parity");
  // A second name for the first volume, with a name that gives no hint of the set. It can be left
  // out only if files are compared by identity and not by path.
  fs::create_hard_link(src / "photos.001.kstx", src / "same-file-other-name");
  auto spec = create_spec({src});
  spec.deliver.target = src / "photos.kstx";
  const auto planned = plan_with(spec, env);
  ASSERT_TRUE(planned.plan);
  std::vector<std::string> names;
  for (const auto& item : planned.plan->items) names.push_back(item.name);
  // The exact list also fixes the order, a folder before its content, and shows that the second
  // volume and the parity file are gone too.
  EXPECT_EQ(names, (std::vector<std::string>{"src", "src/a.txt"}));

  // The archive as the only source leaves nothing to do.
  write_file(dir / "only.kstx", "old");
  spec = create_spec({dir / "only.kstx"});
  spec.deliver.target = dir / "only.kstx";
  // Both findings are expected: the target exists and would be replaced, and once it is taken out
  // of the sources nothing remains to pack.
  EXPECT_EQ(plan_with(spec, env).ids(), (std::vector<std::string>{"confirm.overwrite", "ops.nothing_to_do"}));
}

// The space needed is the size of the sources, the recovery share and the reserve. The expected
// share counts whole hundreds of bytes: 1000 bytes at 3 percent give 10 × 3 = 30, while 99 bytes
// hold no full hundred and give 0.
TEST_F(CreatePlanning, FreeSpaceCountsTheRecoveryShare) {
  // Read from the defaults instead of being written out here, so a changed reserve does not break
  // the test.
  const auto reserve = env_on(machine).registry.defaults().extract.reserve.bytes;
  write_file(src / "small.txt", std::string(99, 's'));
  const struct {
    const char* name;
    const char* file;
    std::uint64_t need;
  } cases[] = {
      {"1000 B with 3 %", "a.txt", 1000 + 30 + reserve},
      {"99 B adds no share", "small.txt", 99 + reserve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tries one byte too few and then the exact need. For a.txt that is reserve + 1029, which must
    // be reported, and reserve + 1030, which must pass, so the limit itself is still enough.
    for (const std::uint64_t free : {c.need - 1, c.need}) {
      machine->free = free;
      auto spec = create_spec({src / c.file});
      spec.protect.recovery_pct = 3;
      const auto planned = plan_with(spec, env_on(machine));
      const std::vector<std::string> expected =
          free < c.need ? std::vector<std::string>{"error.no_space_reserve"} : std::vector<std::string>{};
      EXPECT_EQ(planned.ids(), expected) << free;
      if (!planned.issues.empty()) {
        // Lack of space is put to the user as a question and does not block, since the need is an
        // estimate made before compressing.
        EXPECT_EQ(planned.issues[0].level, plan::IssueLevel::Confirm);
        EXPECT_EQ(planned.issues[0].kind, FailKind::NoSpace);
      }
    }
  }
}

TEST_F(CreatePlanning, FileSizeLimitOfTheTargetFileSystem) {
  // Larger than the 4 GiB minus 1 byte (4,294,967,295) that a file on vfat can have. Being sparse,
  // it gives the planner a real size to scan at little cost.
  sparse_file(src / "big.bin", 5'000'000'000ULL);
  // The type is registered for the folder that holds the target, so the planner finds vfat
  // whatever file system the tests really run on.
  machine->fs_types[dir.path().string()] = "vfat";
  const auto env = env_on(machine);
  const struct {
    const char* name;
    VolumeChoice volume;
    std::vector<std::string> ids;
  } cases[] = {
      {"unsplit", VolumeChoice::size(0), {"warn.fs_file_too_big"}},
      {"700 MiB volumes", VolumeChoice::preset("cd"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = create_spec({src / "big.bin"});
    // A size of 0 stands for one undivided file. The cd preset cuts the archive into pieces of 700
    // MiB, 734,003,200 bytes, each far below the limit although the total is above it.
    spec.deliver.volume = c.volume;
    spec.deliver.target = dir / "big.kstx";
    EXPECT_EQ(plan_with(spec, env).ids(), c.ids);
  }
}

// Only the amount of free memory differs between the first two rows: 512 MiB is too little for the
// strong profile and 2 GiB is enough, on a machine with 16 GiB in both. Where memory could not be
// measured, nothing is reported, as there is no figure to warn about.
TEST_F(CreatePlanning, KeyDerivationMemory) {
  const auto password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create("pw"));
  const struct {
    const char* name;
    std::optional<registry::Memory> memory;
    std::vector<std::string> ids;
  } cases[] = {
      {"too little free", registry::Memory{16ULL << 30, 512ULL << 20}, {"warn.kdf_memory"}},
      {"enough free", registry::Memory{16ULL << 30, 2ULL << 30}, {}},
      {"memory not measured", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine->mem = c.memory;
    auto spec = create_spec({src / "a.txt"});
    spec.protect.password = password;
    spec.protect.kdf_profile = "strong";
    const auto planned = plan_with(spec, env_on(machine));
    EXPECT_EQ(planned.ids(), c.ids);
    if (!planned.issues.empty()) {
      // Only a warning, so low memory alone does not keep the user from creating the archive.
      EXPECT_EQ(planned.issues[0].level, plan::IssueLevel::Warn);
    }
  }
}

// No method is named in the request, so what the plan holds comes from the format and the mode.
// For 7z that is deflate; tar.zst has no method to choose and takes its zstd level from the mode.
TEST_F(CreatePlanning, ForeignPlanTakesMethodAndLevel) {
  const auto env = Env::with_foreign(env_on(machine), std::make_shared<testing::WritingForeign>());
  auto spec = create_spec({src / "a.txt"});
  spec.how.format = "7z";
  spec.how.mode = "fast";
  auto planned = plan_with(spec, env);
  ASSERT_TRUE(planned.plan);
  ASSERT_TRUE(planned.plan->foreign);
  EXPECT_EQ(planned.plan->foreign->method, "deflate");
  EXPECT_EQ(planned.plan->foreign->format, "7z");
  EXPECT_EQ(planned.plan->target, src / "a.7z");
  // Suggestions belong to the own format and must stay empty here.
  EXPECT_TRUE(planned.plan->suggestions.empty());

  spec.how.format = "tar.zst";
  planned = plan_with(spec, env);
  ASSERT_TRUE(planned.plan && planned.plan->foreign);
  EXPECT_EQ(planned.plan->foreign->method, std::nullopt);
  // Compared with the level in the registry, so the test follows the defaults when the fast mode
  // is tuned.
  EXPECT_EQ(planned.plan->foreign->level, env.registry.defaults().find_mode("fast")->zstd_level);
}

// Planning looks at the disk and changes nothing on it: under strace, no call that creates,
// removes or renames anything touches the folder of the request.
TEST_F(CreatePlanning, CreatesNothing) {
  // With this file present, the rename policy below has to look for a free name, so the search for
  // alternatives is part of what is traced.
  write_file(dir / "photos.kstx", "old");
  // Set only in the traced run started further down. That process plans for the folder handed over
  // by the outer test, not for its own fixture folder, and returns before it could start another
  // trace.
  if (const char* traced = std::getenv("KX_CREATE_PLAN_TRACED")) {
    auto spec = create_spec({fs::path(traced) / "src"});
    spec.deliver.target = fs::path(traced) / "photos";
    spec.deliver.overwrite = OnCollision::Rename;
    spec.protect.recovery_pct = 3;
    const auto planned = plan_with(spec, env_on(roomy_machine()));
    EXPECT_TRUE(planned.plan);
    return;
  }
  if (!sys::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  const auto before = names_in(dir.path());
  const auto log = dir / "trace.txt";
  // Runs this one test again under strace, following child threads. The path of the program is
  // resolved here because /proc/self/exe, read inside strace, would point to strace itself. Leak
  // detection is turned off since it does not work in a traced process. "ok" is printed only if
  // the inner test succeeded.
  const auto ran = sys::testing::command_output(
      "ASAN_OPTIONS=detect_leaks=0 KX_CREATE_PLAN_TRACED=" + sys::testing::shell_quote(dir.path().string()) +
      " strace -f -e trace=%file -o " + sys::testing::shell_quote(log.string()) + " " +
      sys::testing::shell_quote(fs::read_symlink("/proc/self/exe").string()) +
      " --gtest_filter=CreatePlanning.CreatesNothing >/dev/null 2>&1 && echo ok");
  if (!ran || ran->find("ok") == std::string::npos) GTEST_SKIP() << "strace cannot trace here";
  std::size_t seen = 0;
  for (const auto& line : core_ops::testing::lines_of(log)) {
    // The traced process also sets up and removes its own temporary folder, which does create and
    // delete files. Only lines that name the outer folder say something about planning.
    if (line.find(dir.path().string()) == std::string::npos) continue;
    ++seen;
    for (const char* change : {"O_CREAT", "mkdir", "unlink", "rename", "link(", "rmdir", "truncate", "O_TRUNC"})
      EXPECT_EQ(line.find(change), std::string::npos) << line;
  }
  // Without this, a trace that never mentions the folder would pass with nothing checked.
  EXPECT_GT(seen, 0u) << "the trace shows no look at the folder";
  // The trace was written into the folder being compared, after its names were listed, so it has
  // to go before the second listing.
  fs::remove(log);
  EXPECT_EQ(names_in(dir.path()), before);
}

}  // namespace
}  // namespace core_ops::create
