/*
 * Plans extractions against files in temporary folders and compares the plan and the issues
 * recorded on the way. Archives of the own format come from the real archive writer; a foreign one
 * is little more than a zip signature, and its contents come from a fake reader, so a listing can
 * claim sizes and flags that no bytes back. A fake machine supplies the free space, and edits to
 * the embedded defaults move the limits. The fixture joins these into an environment, runs the
 * planner and returns an outcome. The last test plans under strace and looks for calls that would
 * change files.
 */
#include "core-ops/extract/plan.hpp"

#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/test_support.hpp"
#include "core-ops/util.hpp"
#include "registry/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::extract {
namespace {

namespace fs = std::filesystem;
namespace cf = core_format;
using core_ops::testing::TempDir;
using core_ops::testing::replaced;
using foreign::ForeignItem;
using plan::IssueLevel;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A foreign reader whose listing is set by the test; it never delivers data.
class FakeReader final : public foreign::ForeignReader {
 public:
  // Set before planning. `list` hands back a copy, so one listing can serve several plans, as the
  // table tests need.
  foreign::Result<std::vector<ForeignItem>> listing = std::vector<ForeignItem>{};
  // Mutable because `list` is const. The count lets a test show how often planning consulted the
  // foreign reader, or that it did not at all.
  mutable int lists = 0;

  // The planner calls `list_for_extraction`, which this class does not override; the count checked
  // in the foreign archive test shows that the call ends up here.
  foreign::Result<std::vector<ForeignItem>> list(const fs::path&, std::string_view,
                                                 const core_crypto::Password*) const override {
    ++lists;
    return listing;
  }
  foreign::Result<std::uint64_t> read(const fs::path&, std::string_view, const core_crypto::Password*, std::size_t,
                                      foreign::ByteSink&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const fs::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t>, std::uint64_t, const foreign::Consumer&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  bool can_create() const override { return false; }
  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate&, std::span<const foreign::ForeignNewEntry>,
                                                 const foreign::CreateSources&, foreign::Output&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
};

// A machine whose free space cannot be read.
class NoFreeSpace final : public registry::Machine {
 public:
  std::optional<fs::path> executable() const override { return std::nullopt; }
  std::optional<std::uint64_t> cores() const override { return 1; }
  std::optional<registry::Memory> memory() const override { return std::nullopt; }
  // Without a measurement the registry gives no room for the target, and the planner ends with
  // error.target_unavailable instead of assuming there is enough.
  sys::Result<std::uint64_t, std::error_code> free_bytes(const fs::path&) const override {
    return sys::fail(std::make_error_code(std::errc::io_error));
  }
  sys::Result<std::string, std::error_code> fs_type_name(const fs::path&) const override {
    return sys::fail(std::make_error_code(std::errc::io_error));
  }
  std::optional<std::int64_t> utc_offset(std::int64_t) const override { return 0; }
};

// The `skip` mark is not set here; a test that needs it sets it on the returned item.
ForeignItem listed_file(std::string path, std::uint64_t size, bool encrypted = false) {
  return ForeignItem{std::nullopt, std::move(path), size, std::nullopt, false, encrypted};
}
ForeignItem folder(std::string path) { return ForeignItem{std::nullopt, std::move(path), 0, std::nullopt, true, false}; }

// An archive written by the archive writer: "x/" is a folder, anything else a file of
// `file_size` bytes; parents come before their children.
fs::path write_own(const fs::path& file, const std::vector<std::string>& entries, std::size_t file_size = 100) {
  cf::testing_support::MemorySink memory;
  cf::writer::WriterOptions options;
  options.chunk_size_log2 = 16;
  auto writer = cf::writer::ArchiveWriter::create(memory.sink(), std::move(options),
                                                  cf::testing_support::cheap_registry());
  EXPECT_TRUE(writer) << writer.error().display();
  std::map<std::string, cf::index::EntryId> folders;
  std::uint64_t seed = 1;
  for (const auto& text : entries) {
    // An entry text must not be empty, since `back` needs a character to look at.
    const bool is_dir = text.back() == '/';
    const std::string path = is_dir ? text.substr(0, text.size() - 1) : text;
    const auto slash = path.rfind('/');
    // A child listed before its folder makes `at` throw, which is why parents have to come first.
    // For "docs/sub/y.txt" the last slash is at 8, so the parent is the id kept for "docs/sub" and
    // the name is "y.txt".
    const cf::index::EntryId parent = slash == std::string::npos ? 0 : folders.at(path.substr(0, slash));
    cf::writer::EntryMeta meta;
    meta.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (is_dir) {
      auto id = writer->add_dir(parent, meta);
      EXPECT_TRUE(id);
      folders[path] = *id;
    } else {
      // The seed moves on with each file, so files of the same size are not all made from the same
      // noise.
      cf::testing_support::MemorySource source(cf::testing_support::noise(file_size, seed++));
      EXPECT_TRUE(writer->add_file(parent, meta, source));
    }
  }
  // Finishing gives the writer up, hence the move. The volumes are read from memory only after
  // this.
  auto finished = std::move(*writer).finish();
  EXPECT_TRUE(finished) << finished.error().display();
  const auto volumes = memory.volumes->contents();
  // Only volume 0 is copied to the file below, so the archive has to fit into a single one.
  EXPECT_EQ(volumes.size(), 1U);
  testing::write_file(file, std::string_view(reinterpret_cast<const char*>(volumes.at(0).data()), volumes.at(0).size()));
  return file;
}

// A file the sniffer takes for a zip archive, `size` bytes long.
fs::path write_zip_like(const fs::path& path, std::size_t size = 64) {
  std::string bytes(size, '\0');
  // The length asked for is kept from 4 bytes up. Below that, `replace` takes out what is there
  // and still writes the whole signature: size 1 gives a file of 4 bytes.
  bytes.replace(0, 4, "PK\x03\x04");
  testing::write_file(path, bytes);
  return path;
}

// What one planning run left behind, copied out of the plan context so that it can be checked once
// the context is gone. Issues and logs are matched by position: the arguments of `issues[i]` are
// looked up in `logs[i]`.
struct Outcome {
  std::optional<ExtractPlan> plan;
  std::vector<SpecIssue> issues;
  // Before `::` the language looks up only namespaces and types, so the field called `plan` above
  // does not hide the namespace here.
  std::vector<plan::IssueRecord> logs;

  // Gives the first blocking issue, or null when nothing blocked. The pointer leads into this
  // outcome and is good only as long as the outcome lives.
  [[nodiscard]] const SpecIssue* fatal() const {
    for (const auto& issue : issues)
      if (issue.level == IssueLevel::Block) return &issue;
    return nullptr;
  }
  [[nodiscard]] std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& issue : issues) out.push_back(issue.notice.msg_id);
    return out;
  }
  // The map sorts by argument name, so tests need not know the order in which the planner passed
  // them. A position without a log throws.
  [[nodiscard]] std::map<std::string, std::string> args(std::size_t i) const {
    std::map<std::string, std::string> out;
    for (const auto& arg : logs.at(i).args) out[std::string(arg.name)] = arg.text;
    return out;
  }
};

class ExtractPlanTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<registry::testing::FakeMachine> machine = [] {
    auto made = std::make_shared<registry::testing::FakeMachine>();
    // 2^40 bytes, so lack of space stops a plan only in a test that lowers this or brings another
    // machine.
    made->free = std::uint64_t{1} << 40;
    return made;
  }();
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();

  // The embedded tables, with each (from, to) replaced in the defaults, on `on`.
  registry::Registry registry_of(const std::vector<std::pair<std::string, std::string>>& edits = {},
                                 std::shared_ptr<const registry::Machine> on = nullptr) const {
    std::string defaults(registry::embedded::defaults());
    // Edits are applied one after another, each to the result of the one before. The text to
    // replace is spelled as in the embedded defaults, for example "rename_max = 9999".
    for (const auto& [from, to] : edits) defaults = replaced(defaults, from, to);
    auto loaded = registry::Registry::load_texts(registry::LoadInput{registry::embedded::format(), defaults,
                                                                     registry::embedded::messages_uk(), std::nullopt,
                                                                     false, on ? on : machine});
    // Throws because the fatal gtest assertions work only in functions returning void; the
    // exception still fails the test that asked for the registry.
    if (!loaded) throw std::runtime_error(loaded.error().display());
    return std::move(*loaded);
  }

  Env env_of(registry::Registry registry, bool with_undo = true) const {
    auto env = Env::create(std::move(registry), "0.3.3",
                           std::make_shared<core_log::LogProcess>(
                               std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5)),
                               812, core_log::testing::no_env()));
    // The undo folder is named but not created here: the planner's checks ask only whether one is
    // named, not what is in it.
    env.undo_dir = with_undo ? std::optional<fs::path>(dir / "undo") : std::nullopt;
    return Env::with_foreign(std::move(env), reader);
  }

  // No target is set, so the planner falls back to the folder the archive lies in. Tests that
  // extract elsewhere set `deliver.target` themselves.
  static OpSpec spec_for(const fs::path& archive) {
    OpSpec spec;
    spec.op = Op::Extract;
    spec.what.sources = {archive};
    return spec;
  }

  static Outcome plan_with(const OpSpec& spec, const Env& env) {
    PlanCtx ctx(core_log::Catalog(env.registry.messages()));
    Outcome outcome;
    outcome.plan = plan(spec, env, ctx);
    outcome.issues = ctx.issues();
    outcome.logs = ctx.logs();
    return outcome;
  }
  // Builds a new registry and environment for each call, so whatever the test has just set on the
  // machine or the reader applies to this plan.
  Outcome plan_with(const OpSpec& spec) const { return plan_with(spec, env_of(registry_of())); }
};

// ---- the smart target alone

TEST_F(ExtractPlanTest, SmartTargetNumbersTakenFolderNames) {
  using Taken = std::vector<std::string>;
  // A count below 2 without a clash stays in place and never asks whether the stem is taken, which
  // is why "box" does not matter in the first case. In "stem_taken" the numbers start at 2: "box
  // (2)" is taken, so 3 is the first free one. With `rename_max` at 2, the only number to try is
  // 2, and it is taken.
  const struct {
    const char* name;
    std::uint64_t count;
    bool no_clash;
    Taken taken;
    std::string edit_from, edit_to;
    SmartTarget want;
  } cases[] = {
      {"one_item_free", 1, true, {"box"}, "", "", {SmartTarget::InPlace{}}},
      {"nothing_at_all", 0, true, {}, "", "", {SmartTarget::InPlace{}}},
      {"one_item_clashing", 1, false, {}, "", "", {SmartTarget::Folder{"box"}}},
      {"two_items", 2, true, {}, "", "", {SmartTarget::Folder{"box"}}},
      {"stem_taken", 2, true, {"box", "box (2)"}, "", "", {SmartTarget::Folder{"box (3)"}}},
      {"numbers_from_the_setting", 2, true, {"box"}, "dir_rename_from = 2", "dir_rename_from = 7",
       {SmartTarget::Folder{"box (7)"}}},
      {"every_number_taken", 2, true, {"box", "box (2)"}, "rename_max = 9999", "rename_max = 2",
       {SmartTarget::NoFreeName{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto registry = c.edit_from.empty() ? registry_of() : registry_of({{c.edit_from, c.edit_to}});
    // Answers from the case's list instead of a disk, so the choice of a name is tested apart from
    // any folder.
    const auto exists = [&](std::string_view name) {
      return std::find(c.taken.begin(), c.taken.end(), name) != c.taken.end();
    };
    EXPECT_EQ(smart_target(c.count, c.no_clash, "box", exists, registry), c.want);
  }
}

// ---- the target, the selection and the total, on archives of the own format

TEST_F(ExtractPlanTest, OwnArchivesChooseTheirTargetAndWantedEntries) {
  // Three files of 100 bytes and two folders. Unselected, the top level holds "docs" and "b.txt":
  // a count of 2, hence a folder, and a total of 300. Selecting "docs" wants four entries, of
  // which two are files, hence 200.
  const std::vector<std::string> tree = {"docs/", "docs/sub/", "docs/sub/y.txt", "docs/x.txt", "b.txt"};
  // Without `fresh` the planner does not look for clashes, so a single file stays in place even
  // when its name is taken. With `fresh` the taken "a.txt" sends it into "pack". A selection is
  // compared with whole paths after outer slashes are trimmed: "/docs/sub/y.txt" matches, while
  // "doc" is no prefix search and finds nothing.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> beside;  // made next to the archive first; "x/" is a folder
    std::vector<std::string> select;
    bool smart = true;
    bool fresh = false;
    std::optional<std::uint32_t> rename_max;
    std::string target;  // relative to the archive's folder; "" is the folder itself
    std::uint64_t total = 0;
    std::vector<std::string> named;
    std::vector<std::string> wanted;
    std::optional<std::string> fatal;
  } cases[] = {
      {"single_file_in_place_even_when_taken", {"a.txt"}, {"a.txt"}, {}, true, false, {}, "", 100, {}, {}, {}},
      {"single_file_taken_with_fresh", {"a.txt"}, {"a.txt"}, {}, true, true, {}, "pack", 100, {}, {}, {}},
      {"single_file_free_with_fresh", {"a.txt"}, {}, {}, true, true, {}, "", 100, {}, {}, {}},
      {"two_top_level_entries", {"a.txt", "b.txt"}, {}, {}, true, false, {}, "pack", 200, {}, {}, {}},
      {"stem_taken", {"a.txt", "b.txt"}, {"pack/"}, {}, true, false, {}, "pack (2)", 200, {}, {}, {}},
      {"numbered_names_taken_up_to_the_limit",
       {"a.txt", "b.txt"}, {"pack/", "pack (2)", "pack (3)/"}, {}, true, false, 3, "", 0, {}, {}, "warn.exists_skipped"},
      {"first_free_number_below_the_limit",
       {"a.txt", "b.txt"}, {"pack/", "pack (2)"}, {}, true, false, 3, "pack (3)", 200, {}, {}, {}},
      {"smart_off_goes_beside", {"a.txt", "b.txt"}, {}, {}, false, false, {}, "", 200, {}, {}, {}},
      {"empty_archive_in_place", {}, {}, {}, true, true, {}, "", 0, {}, {}, {}},
      {"folder_selection_wants_what_is_below",
       tree, {}, {"docs/"}, true, false, {}, "pack", 200, {"docs"}, {"docs", "docs/sub", "docs/sub/y.txt", "docs/x.txt"}, {}},
      {"nested_file_alone_counts_one",
       tree, {}, {"/docs/sub/y.txt"}, true, false, {}, "", 100, {"docs/sub/y.txt"}, {"docs/sub/y.txt"}, {}},
      {"selection_matching_nothing", tree, {}, {"doc"}, true, false, {}, "", 0, {}, {}, "ops.nothing_to_do"},
      {"no_selection_counts_top_level", tree, {}, {}, true, false, {}, "pack", 300, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because its parent role decides the target: names left by an
    // earlier case would count as taken and shift the numbering.
    TempDir here;
    const auto archive = write_own(here / "pack.kstx", c.entries);
    for (const auto& name : c.beside) {
      // A plain file takes a name just as a folder does, since the planner asks only whether
      // something is there. So "pack (2)" may be either.
      if (name.back() == '/') fs::create_directory(here / name.substr(0, name.size() - 1));
      else testing::write_file(here / name, "there");
    }
    auto spec = spec_for(archive);
    spec.what.select = c.select;
    spec.deliver.smart = c.smart;
    spec.deliver.fresh = c.fresh;
    std::vector<std::pair<std::string, std::string>> edits;
    if (c.rename_max) edits.push_back({"rename_max = 9999", "rename_max = " + std::to_string(*c.rename_max)});
    const auto outcome = plan_with(spec, env_of(registry_of(edits)));
    if (c.fatal) {
      ASSERT_FALSE(outcome.plan);
      ASSERT_NE(outcome.fatal(), nullptr);
      EXPECT_EQ(outcome.fatal()->notice.msg_id, *c.fatal);
      EXPECT_EQ(outcome.fatal()->kind, FailKind::Usage);
      // One issue and no more: these refusals end planning before the space, name and undo checks
      // could add theirs.
      EXPECT_EQ(outcome.issues.size(), 1U);
      if (*c.fatal == "warn.exists_skipped") {
        EXPECT_EQ(outcome.args(0), (std::map<std::string, std::string>{{"name", "pack"}}));
      }
      continue;
    }
    ASSERT_TRUE(outcome.plan) << (outcome.issues.empty() ? "" : outcome.issues.front().notice.msg_id);
    const auto& plan = *outcome.plan;
    EXPECT_EQ(plan.archive, archive);
    EXPECT_EQ(plan.target, c.target.empty() ? here.path() : here / c.target);
    EXPECT_EQ(plan.total, c.total);
    ASSERT_TRUE(std::holds_alternative<OwnSource>(plan.source));
    // The plan does not keep the records, so they are made again from the index of the archive it
    // owns, to turn ids back into paths.
    const auto records = briefs_of(std::get<OwnSource>(plan.source).archive.reader.index());
    std::vector<std::string> named;
    std::vector<std::string> wanted;
    // The id sets have no order. Going through the records gives the paths in index order, which
    // the expected lists rely on.
    for (const auto& record : records) {
      if (plan.named_ids && plan.named_ids->contains(record.id)) named.push_back(record.path);
      if (plan.wanted_ids.contains(record.id)) wanted.push_back(record.path);
    }
    // The presence of `named_ids` is what marks a selection. Without one `wanted_ids` stays empty
    // although every entry is wanted, so the expected list is empty in those cases too.
    EXPECT_EQ(plan.named_ids.has_value(), !c.select.empty());
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(outcome.fatal(), nullptr);
  }
}

TEST_F(ExtractPlanTest, DamagedParentChainEndsAndUnreadableEntriesCountOnlyForNamesAndTarget) {
  const auto archive = write_zip_like(dir / "pack.zip");
  auto spec = spec_for(archive);
  spec.deliver.smart = true;
  {
    SCOPED_TRACE("a parent chain that loops");
    spec.what.select = {"x"};
    // The fields are name, path, id, parent, size, whether it is a file and whether it is
    // readable. Ids 1 and 2 are each other's parent, and 5 hangs below them. Four records allow
    // five tests per walk: from 5 these are 5, 1, 2, 1, 2, and then the walk gives up without
    // having met the named id 3.
    const std::vector<EntryBrief> records = {{"p", "", 1, 2, 0, false, true},
                                             {"q", "", 2, 1, 0, false, true},
                                             {"x", "x", 3, 0, 4, true, true},
                                             {"r", "", 5, 1, 9, true, true}};
    PlanCtx ctx(core_log::Catalog(registry_of().messages()));
    // The source can be empty because `plan_opened` only passes it on to the plan; all its
    // decisions here come from the records.
    const auto plan = plan_opened(spec, env_of(registry_of()), ctx, Opened{ForeignSource{}, 64, records});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->wanted_ids, (std::unordered_set<EntryId>{3}));
    EXPECT_EQ(plan->total, 4U);
    EXPECT_EQ(plan->target, dir.path());
  }
  {
    SCOPED_TRACE("damaged and too-new entries");
    spec.what.select = {};
    // A damaged and a too-new file, both risky, and one sound file: two top-level entries, so
    // a folder; only the sound file counts for the total.
    const std::vector<EntryBrief> records = {{"a.pdf.exe", "a.pdf.exe", 1, 0, 5000, true, false},
                                             {"b.txt", "b.txt", 2, 0, 7, true, true},
                                             {"c.exe", "c.exe", 3, 0, 9000, true, false}};
    PlanCtx ctx(core_log::Catalog(registry_of().messages()));
    // The archive counts as 1 byte, so the ratio is 7 / 1 = 7. Counting the unreadable sizes would
    // give 14007 and add a ratio issue to the list compared below.
    const auto plan = plan_opened(spec, env_of(registry_of()), ctx, Opened{ForeignSource{}, 1, records});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->total, 7U);
    EXPECT_EQ(plan->target, dir / "pack");
    std::vector<std::pair<std::string, std::string>> risks;
    for (const auto& issue : ctx.issues()) risks.emplace_back(issue.notice.msg_id, issue.notice.entry.value_or(""));
    // Warnings follow the order of the records, and within one file the order the checker gives.
    // Unreadable files are included because the name check does not ask whether an entry can be
    // read.
    EXPECT_EQ(risks, (std::vector<std::pair<std::string, std::string>>{{"warn.name_executable", "a.pdf.exe"},
                                                                        {"warn.name_double_ext", "a.pdf.exe"},
                                                                        {"warn.name_executable", "c.exe"}}));
  }
}

// ---- free space and ratio

TEST_F(ExtractPlanTest, FreeSpaceCountsTheReserveAndEqualPasses) {
  const auto archive = write_zip_like(dir / "pack.zip");
  reader->listing = std::vector<ForeignItem>{listed_file("a.bin", 5000), folder("d"), listed_file("d/b.bin", 3000)};
  const std::uint64_t total = 8000;
  const auto catalog = core_log::Catalog(registry_of().messages());
  {
    SCOPED_TRACE("equal");
    // The reserve is 1 GiB by default, which leaves a room of exactly 8000 bytes. The planner
    // refuses only a total greater than the room, so this passes; one byte less below leaves 7999
    // and blocks.
    machine->free = total + kGiB;
    const auto outcome = plan_with(spec_for(archive));
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(outcome.plan->total, total);
    // The ratio check stays silent as well: 8000 / 64 = 125.
    EXPECT_TRUE(outcome.issues.empty());
  }
  {
    SCOPED_TRACE("one byte more");
    machine->free = total + kGiB - 1;
    const auto outcome = plan_with(spec_for(archive));
    ASSERT_FALSE(outcome.plan);
    ASSERT_EQ(outcome.issues.size(), 1U);
    // What the files need and the reserve are shown apart: a few bytes never seem to need a gigabyte.
    EXPECT_EQ(outcome.issues[0].notice.msg_id, "error.no_space_reserve");
    EXPECT_EQ(outcome.issues[0].kind, FailKind::NoSpace);
    // The planner hands the message builder total plus reserve as the need, yet the text shows the
    // 8000 bytes alone. The free space is the measured one, not the room left after the reserve.
    EXPECT_EQ(outcome.args(0), (std::map<std::string, std::string>{
                                   {"need", util::human(total, catalog)},
                                   {"reserve", util::human(kGiB, catalog)},
                                   {"free", util::human(total + kGiB - 1, catalog)}}));
  }
  // Plenty of space again, so the cases below can fail only for want of a folder or of a
  // measurement.
  machine->free = std::uint64_t{1} << 40;
  // An empty target is not the same as none: none means the archive's folder, while an empty path
  // is kept empty and has no existing folder at or above it. In the second case the folder exists
  // but its free space cannot be read. Both leave the planner without a room.
  const struct {
    const char* name;
    std::optional<fs::path> target;
    bool readable;
  } unavailable[] = {{"empty_target", fs::path(), true}, {"free_space_unreadable", dir.path(), false}};
  for (const auto& c : unavailable) {
    SCOPED_TRACE(c.name);
    auto spec = spec_for(archive);
    spec.deliver.target = c.target;
    const auto outcome =
        plan_with(spec, env_of(c.readable ? registry_of() : registry_of({}, std::make_shared<NoFreeSpace>())));
    ASSERT_FALSE(outcome.plan);
    ASSERT_EQ(outcome.issues.size(), 1U);
    EXPECT_EQ(outcome.issues[0].notice.msg_id, "error.target_unavailable");
    EXPECT_EQ(outcome.issues[0].kind, FailKind::Usage);
    EXPECT_EQ(outcome.args(0).at("path"), c.target->string());
  }
}

TEST_F(ExtractPlanTest, RatioAboveTheLimitAsksAndEqualPasses) {
  // With an archive of exactly 1 MiB the ratio equals the number of MiB listed. 1000 is the limit
  // itself and passes; 1001 is above it.
  const auto archive = write_zip_like(dir / "pack.zip", kMiB);
  const struct {
    std::uint64_t mib;
    std::vector<std::string> keys;
  } cases[] = {{1000, {}}, {1001, {"warn.bomb_ratio"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mib);
    reader->listing = std::vector<ForeignItem>{listed_file("big.bin", c.mib * kMiB)};
    const auto outcome = plan_with(spec_for(archive));
    // A question to confirm does not end planning: the plan is returned together with the issue.
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(outcome.keys(), c.keys);
    if (c.keys.empty()) continue;
    EXPECT_EQ(outcome.issues[0].level, IssueLevel::Confirm);
    EXPECT_EQ(outcome.issues[0].kind, FailKind::Declined);
    EXPECT_EQ(outcome.args(0), (std::map<std::string, std::string>{{"ratio", "1001"}}));
  }
}

// ---- name risks

TEST_F(ExtractPlanTest, RiskyNamesWarnInOrderWithTheEntryPath) {
  const auto archive = write_zip_like(dir / "pack.zip");
  // "setup.exe" is a folder and draws no warning, since only files are checked. The checker sees
  // the bare name "invoice.pdf.exe", while the issue carries the full path.
  reader->listing = std::vector<ForeignItem>{folder("mail"), listed_file("mail/invoice.pdf.exe", 10), listed_file("mail/note.txt", 1),
                                             folder("setup.exe")};
  const auto outcome = plan_with(spec_for(archive));
  ASSERT_TRUE(outcome.plan);
  // Fatal on a mismatch, because the loop below indexes two issues.
  ASSERT_EQ(outcome.keys(), (std::vector<std::string>{"warn.name_executable", "warn.name_double_ext"}));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome.issues[i].level, IssueLevel::Warn);
    EXPECT_EQ(outcome.issues[i].notice.entry, "mail/invoice.pdf.exe");
    EXPECT_EQ(outcome.args(i), (std::map<std::string, std::string>{{"name", "mail/invoice.pdf.exe"}}));
  }
}

// ---- undo

TEST_F(ExtractPlanTest, UndoWarnsWithoutAFolderAndAsksWhenTheStashWouldOverflow) {
  // The file ends up 4 bytes long and five entries of 1 byte are listed, so the ratio is 5 / 4 = 1
  // and only the undo check can speak.
  const auto archive = write_zip_like(dir / "pack.zip", 1);
  // Files of 60 and 40 bytes stand where a.txt and d/e/b.txt go; ../x.txt names a place outside
  // the target that is never looked at, and new/deeper/ is not there at all.
  fs::create_directories(dir / "out/d/e");
  testing::write_file(dir / "out/a.txt", std::string(60, 'a'));
  testing::write_file(dir / "out/d/e/b.txt", std::string(40, 'b'));
  // Large on purpose: if "../x.txt" were followed, the sum would be 5100 instead of 100 and the
  // case "equal_passes" would ask.
  testing::write_file(dir / "x.txt", std::string(5000, 'x'));
  // The last two add nothing. "new.txt" has no status to read, and for "new/deeper/c.txt" the look
  // at "new" already finds no folder, so nothing further down is tried.
  reader->listing = std::vector<ForeignItem>{listed_file("a.txt", 1), listed_file("d/e/b.txt", 1),
                                             listed_file("../x.txt", 1), listed_file("new.txt", 1),
                                             listed_file("new/deeper/c.txt", 1)};
  // The places in use hold 60 + 40 = 100 bytes. A stash of 100 is enough, one of 99 is not. With
  // Skip the limit of 1 byte would be passed by far, so silence there shows that no estimate was
  // made.
  const struct {
    const char* name;
    bool with_undo;
    std::uint64_t stash_max;
    core_fs::OnCollision overwrite;
    std::vector<std::string> keys;
    std::optional<IssueLevel> level;
  } cases[] = {
      {"no_undo_folder", false, 100, core_fs::OnCollision::Ask, {"warn.undo_unavailable"}, IssueLevel::Warn},
      {"equal_passes", true, 100, core_fs::OnCollision::Ask, {}, {}},
      {"above_asks", true, 99, core_fs::OnCollision::Rename, {"warn.undo_unavailable"}, IssueLevel::Confirm},
      {"skip_is_not_estimated", true, 1, core_fs::OnCollision::Skip, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = spec_for(archive);
    spec.deliver.target = dir / "out";
    spec.deliver.overwrite = c.overwrite;
    const auto env =
        env_of(registry_of({{"stash_max = \"10 GiB\"", "stash_max = \"" + std::to_string(c.stash_max) + " B\""}}),
               c.with_undo);
    const auto outcome = plan_with(spec, env);
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(outcome.keys(), c.keys);
    if (c.level) {
      EXPECT_EQ(outcome.issues.at(0).level, *c.level);
      // Both findings share one message id; level and kind tell them apart. A missing undo folder
      // only warns, while an estimate above the limit has to be confirmed.
      EXPECT_EQ(outcome.issues.at(0).kind, *c.level == IssueLevel::Warn ? FailKind::Failed : FailKind::Declined);
    }
  }
}

// Each entry is named by its path as a walk up the index finds it: through parents met before,
// and empty where the walk fails (a parent the index lacks, a repeated id it never reaches).
TEST(ExtractBriefs, NameEveryEntryByThePathTheIndexWalkFinds) {
  using core_format::index::Entry;
  using core_format::index::EntryKind;
  core_format::index::Index index;
  const auto add = [&](core_format::index::EntryId id, core_format::index::EntryId parent, std::string name,
                       EntryKind kind, bool reachable = true) {
    Entry entry;
    entry.entry_id = id;
    entry.parent_id = parent;
    entry.name = std::move(name);
    entry.kind = kind;
    // Has to run before the push: the size at this moment is the position the entry is about to
    // take.
    if (reachable) index.ids.emplace(id, index.entries.size());
    index.entries.push_back(std::move(entry));
  };
  add(1, 0, "top", EntryKind::Dir);
  add(2, 1, "mid", EntryKind::Dir);
  add(3, 2, "deep.txt", EntryKind::File);
  add(3, 1, "again.txt", EntryKind::File, false);  // a repeated id: the index finds the first
  add(5, 4, "orphan", EntryKind::Dir);             // its parent is not in the index
  add(6, 5, "under-orphan.txt", EntryKind::File);
  add(7, 0, "lone.txt", EntryKind::File);
  // Its parent, id 2, was met several entries earlier. Records are found by position, so the
  // parent need not be the entry just before.
  add(8, 2, "late.txt", EntryKind::File);
  // Parent 9 has the smaller id but no record yet, so the path cannot be put together from the
  // parent's and comes from the walk up the index.
  add(20, 9, "before-its-folder.txt", EntryKind::File);  // its parent stands after it
  add(9, 1, "side", EntryKind::Dir);

  std::vector<std::string> paths;
  for (const auto& record : briefs_of(index)) paths.push_back(record.path);
  // The second entry with id 3 gets the path of the first, because the walk starts from the id and
  // not from the entry. Entry 6 stays empty along with its parent: a parent whose own walk failed
  // is not marked as known, so 6 is walked too and fails at the same gap.
  EXPECT_EQ(paths, (std::vector<std::string>{"top", "top/mid", "top/mid/deep.txt", "top/mid/deep.txt", "", "",
                                             "lone.txt", "top/mid/late.txt", "top/side/before-its-folder.txt",
                                             "top/side"}));
}

// ---- foreign archives

TEST_F(ExtractPlanTest, ForeignListingFailuresAndMissingPasswordsAreFatal) {
  const auto archive = write_zip_like(dir / "pack.zip");
  {
    SCOPED_TRACE("the listing fails");
    const auto error = foreign::ForeignError::mapped("bad central directory", "error.foreign_damaged", FailKind::Damaged);
    reader->listing = sys::fail(error);
    const auto outcome = plan_with(spec_for(archive));
    ASSERT_FALSE(outcome.plan);
    ASSERT_EQ(outcome.issues.size(), 1U);
    // Built by the same conversion the planner uses, so the test checks that the error is passed
    // on whole, not how it is worded.
    const auto expected = OpError::from_foreign(error, archive, "zip");
    EXPECT_EQ(outcome.issues[0].notice.msg_id, expected.msg_id);
    EXPECT_EQ(outcome.issues[0].kind, FailKind::Damaged);
    EXPECT_EQ(outcome.args(0), (std::map<std::string, std::string>{{"format", "zip"}, {"name", archive.string()}, {"path", archive.string()}}));
    EXPECT_EQ(outcome.logs[0].text, expected.detail);
  }
  {
    SCOPED_TRACE("an encrypted file outside the selection");
    reader->listing = std::vector<ForeignItem>{listed_file("open.txt", 3), listed_file("locked.txt", 3, true)};
    auto spec = spec_for(archive);
    // Selects only the open file, yet the plan is refused: encryption is looked for in the whole
    // listing before the selection is applied.
    spec.what.select = {"open.txt"};
    const auto outcome = plan_with(spec);
    ASSERT_FALSE(outcome.plan);
    ASSERT_EQ(outcome.issues.size(), 1U);
    EXPECT_EQ(outcome.issues[0].notice.msg_id, "error.foreign_needs_password");
    EXPECT_EQ(outcome.issues[0].kind, FailKind::WrongPassword);
    EXPECT_EQ(outcome.args(0), (std::map<std::string, std::string>{{"format", "zip"}, {"path", archive.string()}}));

    // Which password it is does not matter here. The fake reader ignores it, and the planner only
    // asks whether there is one.
    spec.protect.password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create("pw"));
    const auto unlocked = plan_with(spec);
    ASSERT_TRUE(unlocked.plan);
    const auto& source = std::get<ForeignSource>(unlocked.plan->source);
    EXPECT_EQ(source.format, "zip");
    // A selection does not shorten the listing the plan carries; it narrows only the wanted ids,
    // and with them the total.
    EXPECT_EQ(source.listing.size(), 2U);
    EXPECT_EQ(unlocked.plan->total, 3U);
  }
  {
    // Refused before the want of a password is: a password could not help.
    SCOPED_TRACE("encryption the reader cannot undo");
    // Also marked as encrypted, so in the round without a password both refusals would fit.
    // Getting this one shows which is tested first.
    auto undecryptable = listed_file("locked.txt", 3, true);
    undecryptable.skip = "error.foreign_encrypted_unsupported";
    reader->listing = std::vector<ForeignItem>{listed_file("open.txt", 3), undecryptable};
    auto spec = spec_for(archive);
    // The round without a password has to come first, since the password stays in the spec once it
    // is set.
    for (const bool with_password : {false, true}) {
      SCOPED_TRACE(with_password);
      if (with_password)
        spec.protect.password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create("pw"));
      const auto outcome = plan_with(spec);
      ASSERT_FALSE(outcome.plan);
      ASSERT_EQ(outcome.issues.size(), 1U);
      EXPECT_EQ(outcome.issues[0].notice.msg_id, "error.foreign_encrypted_unsupported");
      EXPECT_EQ(outcome.issues[0].kind, FailKind::NotSupported);
    }
  }
  {
    SCOPED_TRACE("no source at all");
    OpSpec spec;
    spec.op = Op::Extract;
    const auto outcome = plan_with(spec);
    ASSERT_FALSE(outcome.plan);
    EXPECT_EQ(outcome.keys(), (std::vector<std::string>{"ops.nothing_to_do"}));
    // One listing that failed, two plans around the locked file and two rounds of undecryptable
    // ones make five. The request without a source ends before any archive is opened and adds
    // none.
    EXPECT_EQ(reader->lists, 5);
  }
}

TEST_F(ExtractPlanTest, OwnArchiveThatDoesNotOpenIsFatalWithTheOpeningError) {
  testing::write_file(dir / "broken.kstx", std::string("\x8AKSX\r\n\x1A\n", 8) + std::string(40, '\0'));
  const auto outcome = plan_with(spec_for(dir / "broken.kstx"));
  ASSERT_FALSE(outcome.plan);
  ASSERT_EQ(outcome.issues.size(), 1U);
  EXPECT_EQ(outcome.issues[0].level, IssueLevel::Block);
  // The file is not recognised as a foreign format, so planning goes straight to opening it as an
  // own archive.
  EXPECT_EQ(reader->lists, 0);
}

// ---- planning writes nothing

// Planning runs in a child under strace; the parent made the files and reads the trace.
constexpr const char* kTraceVar = "KX_EXTRACT_PLAN_TRACED";

TEST_F(ExtractPlanTest, PlanningCreatesRenamesAndRemovesNothing) {
  // Set in the traced child, with the parent's folder as its value. The child's own `dir` is a
  // different folder, so what the fixture does there is left out by the path filter further down.
  if (const char* traced = std::getenv(kTraceVar)) {
    const fs::path here = traced;
    for (const auto* name : {"own.kstx", "pack.zip"}) {
      for (const bool smart : {false, true}) {
      auto spec = spec_for(here / name);
      spec.deliver.smart = smart;
      spec.deliver.fresh = smart;
      spec.what.select = {"docs"};
      spec.deliver.target = here / "out";
      // "docs" has no item of its own here, so the selection works only because the foreign index
      // makes a record for it. The own archive does not use this listing.
      reader->listing = std::vector<ForeignItem>{listed_file("docs/a.pdf.exe", 3), listed_file("docs/b.txt", 4), listed_file("c", 1)};
      EXPECT_TRUE(plan_with(spec).plan);
      }
    }
    // The listing from the last round above is still set, so this plan has files that would go
    // into "skip/docs".
    auto spec = spec_for(here / "pack.zip");
    spec.deliver.target = here / "skip";
    spec.deliver.overwrite = core_fs::OnCollision::Skip;
    EXPECT_TRUE(plan_with(spec).plan);
    // The child must stop here; going on, it would make files and start a trace of its own.
    return;
  }
  write_own(dir / "own.kstx", {"docs/", "docs/a.pdf.exe", "docs/b.txt", "c"});
  write_zip_like(dir / "pack.zip");
  fs::create_directories(dir / "out/docs");
  // Holds a folder so that the target is not empty. For an empty one the estimate returns at once,
  // and the check that Skip makes none would prove nothing.
  fs::create_directories(dir / "skip/docs");
  testing::write_file(dir / "out/docs/b.txt", "old");
  const auto trace = testing::traced_opens("ExtractPlanTest.PlanningCreatesRenamesAndRemovesNothing", kTraceVar,
                                           dir.path().string(), dir / "trace.log", "%file");
  if (!trace) GTEST_SKIP() << "strace is missing or cannot trace here";
  // Guards against a pass for want of data: if no traced line named the folder, the loop would
  // check nothing at all.
  bool planned_here = false;
  for (const auto& line : *trace) {
    if (line.find(dir.path().string()) == std::string::npos) continue;
    planned_here = true;
    // The words are sought in the whole line, paths included, so the files made above must not
    // have such names. Opening for writing shows up through the open flags.
    for (const auto* call : {"mkdir", "rename", "unlink", "rmdir", "link(", "linkat", "symlink", "creat(", "truncate",
                             "O_CREAT", "O_WRONLY", "O_RDWR", "O_TRUNC", "chmod", "chown", "utime", "setxattr"}) {
      EXPECT_EQ(line.find(call), std::string::npos) << line;
    }
    // With Skip nothing is estimated: no status of the places below that target.
    EXPECT_EQ(line.find((dir / "skip/docs").string()), std::string::npos) << line;
  }
  EXPECT_TRUE(planned_here);
  // These looks come from the rounds with `smart` off, where the target is "out" itself. With it
  // on, the target is a new folder inside "out" that does not exist, so no estimate is made.
  const auto looked_at = std::count_if(trace->begin(), trace->end(), [&](const std::string& line) {
    return line.find((dir / "out/docs/b.txt").string()) != std::string::npos;
  });
  EXPECT_GT(looked_at, 0) << "the stash estimate reads the status of the places it fills";
}

}  // namespace
}  // namespace core_ops::extract
