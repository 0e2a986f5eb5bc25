// The archive inspector: the recovery, size and checksum rows, the warning about misleading
// names, the test date, the protection rows and the volume actions, this archive's history,
// and the recovery share of a real archive described by the real backend command.
#include "app/shell/inspector_view.hpp"
#include "app/backend/commands.hpp"
#include "app/backend/sinks.hpp"
#include "app/backend/test_support.hpp"
#include "app/shell/advanced_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>
#include <random>

namespace inspector_view_test {

namespace fs = std::filesystem;
namespace msg = app::model::msg;
namespace event = app::model::event;
namespace ui = app::ui;
using core_log::history::Item;
using core_log::history::State;

// Nanoseconds since the Unix epoch. The listed entries, the history items and the test result all
// carry this one value, so the expected date does not depend on the day the test runs.
constexpr std::int64_t kNow = 1'773'576'000'000'000'000;  // 2026-03-15 12:00 UTC

// An archive of the given files opened and listed in the advanced view, and the inspector over it.
struct Inspected {
  // Builds the model state first and draws last: open the archive, hand it a listing as the
  // backend would, then render and show. The effects of opening are dropped, since nothing here
  // runs them; the tests feed each backend answer in themselves.
  explicit Inspected(std::vector<std::string> files, std::optional<std::string> format = std::nullopt,
                     std::string_view language = "en")
      : scene(language), inspector(scene.emit()) {
    auto& model = scene.model();
    model.state.view = "advanced";
    model.first_run = false;
    scene.files().add_file(path, 2'048);
    app::model::Effects effects;
    // This must come before the Listed message, which answers for the same path.
    model.open_archive(path, app::model::after_listing::None{}, effects);
    app::model::Listing listing;
    for (auto& file : files) listing.entries.push_back({std::move(file), "file", 10, 5, kNow, true});
    listing.format = std::move(format);
    (void)model.update(msg::Backend{event::Listed{path, std::move(listing)}});
    inspector.resize(299, 800);
    render();
    inspector.show();
    settle();
  }
  // Needs an open archive, because the optional is dereferenced. A model update does not redraw
  // the inspector in this fixture, so the tests call this after each change they want to see.
  void render() {
    inspector.render(scene.ctx(), *scene.model().archive);
    settle();
  }
  static void settle() {
    // Handling one event can post another, for example a layout request after a widget is shown,
    // so a single round could leave geometry and visibility half updated.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Delivers the description under the fixture's own path, so even a description made from another
  // archive lands on the one that is open here, and then redraws.
  void info(const core_ops::InfoOut& described) {
    (void)scene.model().update(msg::Backend{event::Info{path, described}});
    render();
  }
  [[nodiscard]] std::string text(std::string_view key) const {
    // The cast lets a const helper go through `scene.model()`; it only reads a text.
    return const_cast<Inspected*>(this)->scene.model().registry.messages().text(key);
  }

  const fs::path path = "/home/u/a.kstx";
  // Declared before the inspector because the inspector's initialiser calls `scene.emit()`.
  // Members are destroyed in reverse, so the scene also outlives the inspector.
  ui::testing::Scene scene;
  ui::ArchiveInspector inspector;
};

// The share is measured against the data, which is the total less the recovery bytes, and not
// against the whole file. 3 of 103 leaves 100 of data and gives 3 %; 1 of 202 leaves 201, about
// 0.498 %, and gives 0. When nothing but recovery is left the divisor would be zero, so no share
// is reported.
TEST(Inspector, RecoveryShareRoundsToTheNearestAndNeedsARecord) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t areas, recovery, total;
    std::optional<std::uint64_t> pct;
  } cases[] = {
      {1, 3, 103, 3},           // exactly 3 % of the data
      {1, 1, 201, 1},           // 0.5 % rounds up
      {1, 1, 202, 0},           // just under 0.5 % rounds down
      {1, 50, 100, 100},        // as much recovery as data
      {1, 100, 100, std::nullopt},  // nothing but recovery
      {0, 3, 103, std::nullopt},    // no area: no record
      {1, kMax / 2, kMax, 100},     // no overflow in r × 100
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.recovery) + " of " + std::to_string(c.total));
    core_ops::InfoOut info;
    info.recovery_areas = c.areas;
    // In the last case this is 2^63 - 1 against 2^63 bytes of data. Multiplying by 100 in 64 bits
    // would wrap, while the exact share rounds to 100.
    info.recovery_bytes = c.recovery;
    info.physical_bytes = c.total;
    EXPECT_EQ(ui::recovery_percent(info), c.pct);
  }
  // Four characters stay at each end with U+2026 between them. The literal is split because a hex
  // escape takes every hex digit that follows, so "cdef" would otherwise become part of `\xA6`.
  EXPECT_EQ(ui::short_hash("0123456789abcdef", 4), "0123\xE2\x80\xA6" "cdef");
  // Eight characters are just the two ends of four, so an ellipsis would hide nothing.
  EXPECT_EQ(ui::short_hash("01234567", 4), "01234567") << "nothing to shorten";
}

// Walks one archive through its answers in the order they arrive: listing, information, checksum.
// Each row has its own placeholder until its answer is there. A second archive with a foreign
// format then gets the same information, so any difference comes from the format.
TEST(Inspector, StateRowsFollowInfoAndChecksumAndForeignArchivesHaveNoRecovery) {
  Inspected shown({"a.txt"});
  auto& inspector = shown.inspector;
  auto& model = shown.scene.model();
  EXPECT_TRUE(inspector.state().isVisible());
  EXPECT_EQ(inspector.recovery().text().toStdString(), shown.text("ui.none")) << "before the information";
  EXPECT_EQ(inspector.sha256().text().toStdString(), shown.text("ui.loading")) << "asked when the listing came";

  core_ops::InfoOut info;
  info.mode = "normal";
  info.volumes = 1;
  info.physical_bytes = 2'048;
  shown.info(info);
  // The information names no recovery areas, so the row changes from its placeholder to a plain
  // "no" instead of a percentage.
  EXPECT_EQ(inspector.recovery().text().toStdString(), shown.text("ui.no"));
  (void)model.update(msg::Backend{event::Checksum{shown.path, std::string(64, '0').replace(0, 4, "beef").replace(60, 4, "cafe")}});
  shown.render();
  // The digest is 64 characters with only its two ends marked, which shows that the row takes the
  // first four and the last four. The literal is split for the same reason as in the `short_hash`
  // check.
  EXPECT_EQ(inspector.sha256().text(), QString::fromUtf8("beef\xE2\x80\xA6" "cafe"));
  EXPECT_TRUE(inspector.state_rows().shown(0));
  auto* again = inspector.findChild<QWidget*>(ui::object_name(app::model::Ctl(app::model::CtlKind::CheckAgain)));
  // Fatal, because the pointer is used on the next line.
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());

  // A foreign archive: no recovery row, no test again; its protection tab still has the rows.
  Inspected zip({"a.txt"}, "zip");
  zip.info(info);
  EXPECT_FALSE(zip.inspector.state_rows().shown(0));
  EXPECT_TRUE(zip.inspector.state_rows().shown(1));
  // The button is found and then asked for its visibility: for a foreign archive it is hidden, not
  // missing from the widget tree.
  EXPECT_FALSE(zip.inspector.findChild<QWidget*>(ui::object_name(app::model::Ctl(app::model::CtlKind::CheckAgain)))
                   ->isVisible());
  // Section 1 holds the protection rows. The section is part of the model, so it takes effect with
  // the next render.
  zip.scene.model().section = 1;
  zip.render();
  EXPECT_TRUE(zip.inspector.protection_rows().shown(ui::ArchiveInspector::Encrypted));
  EXPECT_TRUE(zip.inspector.protection_rows().shown(ui::ArchiveInspector::Mode));
}

// The warning is headed by a title for the risk. The first line names the first risky file, and a
// count is added only when there is more than one. For "two" that makes two lines: report.pdf.exe,
// then the count of 2, which includes the file already named.
TEST(Inspector, RiskyNamesWarnAboutTheFirstAndCountThemAll) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string title;
    std::size_t lines;  // under the title, the count included
    bool count;
  } cases[] = {
      {"none", {"docs/report.pdf", "a.txt"}, "", 0, false},
      {"one double extension", {"docs/report.pdf.exe", "a.txt"}, "ui.archive.risk_double_ext", 1, false},
      {"two", {"docs/report.pdf.exe", "b/invoice.doc.scr"}, "ui.archive.risk_double_ext", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inspected shown(c.files);
    auto& risks = shown.inspector.risks();
    EXPECT_EQ(risks.isVisible(), !c.title.empty());
    // Without a warning there is no title and no line to compare.
    if (c.title.empty()) continue;
    EXPECT_EQ(risks.title().text().toStdString(), shown.text(c.title));
    const auto lines = risks.lines();
    // Fatal, because the checks below index the first line and read the last one.
    ASSERT_EQ(lines.size(), c.lines);
    // The body names the file by its last component only.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("report.pdf.exe")));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("docs/")));
    if (c.count) {
      EXPECT_EQ(lines.back().toStdString(), shown.scene.model().registry.messages().count("ui.files", 2));
    }
  }
}

TEST(Inspector, TheTestDateIsTheLocalCalendarDayAndAbsentWithoutATime) {
  Inspected shown({"a.txt"});
  auto& model = shown.scene.model();
  EXPECT_FALSE(shown.inspector.checked_on().isVisible()) << "never tested";
  const app::text::Tr tr(model.registry);
  const struct {
    std::int64_t ended;
    // The expected label, or none where the label must be hidden.
    std::optional<std::string> shown;
  } cases[] = {
      // Noon UTC is the same calendar day in every zone the machine may be in.
      {kNow, tr.r("ui.archive.checked_on", {{"date", tr.ymd(2026, 3, 15)}})},
      {0, std::nullopt},
  };
  // The order matters: the case without a time comes after the one with a date, so it also shows
  // that a date already on screen goes away again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ended);
    (void)model.update(msg::Backend{event::Tested{shown.path, app::model::TestCounts{0, {}}, 1, c.ended}});
    shown.render();
    EXPECT_EQ(shown.inspector.checked_on().isVisible(), c.shown.has_value());
    if (c.shown) {
      EXPECT_EQ(shown.inspector.checked_on().text().toStdString(), *c.shown);
    }
  }
}

// Takes one archive through several model changes, each followed by a render: no information, a
// hidden archive of three volumes, an action announced for later, and a key id. Later steps build
// on the earlier state, so their order cannot be changed freely.
TEST(Inspector, ProtectionRowsSavedPasswordAndVolumeActions) {
  Inspected shown({"a.txt"});
  auto& model = shown.scene.model();
  auto& inspector = shown.inspector;
  model.section = 1;
  shown.render();
  EXPECT_TRUE(inspector.protection().isVisible());
  EXPECT_FALSE(inspector.protection_rows().shown(ui::ArchiveInspector::Mode)) << "before the information";

  core_ops::InfoOut info;
  info.mode = "hidden";
  info.encrypted = true;
  info.volumes = 3;
  info.physical_bytes = 2'048;
  info.creator = "Kestrix 0.3.3";
  shown.info(info);
  const auto value = [&](ui::ArchiveInspector::ProtectionRow row) {
    return inspector.protection_value(row).text().toStdString();
  };
  EXPECT_EQ(value(ui::ArchiveInspector::Encrypted), shown.text("ui.yes"));
  EXPECT_EQ(value(ui::ArchiveInspector::Mode), shown.text("cli.mode_hidden"));
  EXPECT_EQ(value(ui::ArchiveInspector::Volumes), "3");
  // Parity was never set in the information, and the row says so instead of disappearing.
  EXPECT_EQ(value(ui::ArchiveInspector::Parity), shown.text("ui.no"));
  EXPECT_EQ(value(ui::ArchiveInspector::Creator), "Kestrix 0.3.3");
  EXPECT_FALSE(inspector.protection_rows().shown(ui::ArchiveInspector::Saved)) << "no key id";

  const auto join = ui::object_name(app::model::Ctl(app::model::CtlKind::JoinVolumes));
  const auto resplit = ui::object_name(app::model::Ctl(app::model::CtlKind::ResplitVolumes));
  // The same archive has one volume action visible and the other hidden, so each has its own
  // condition: joining is offered for the three volumes, while hidden mode rules out splitting
  // again.
  EXPECT_TRUE(inspector.findChild<QWidget*>(join)->isVisible()) << "three volumes";
  EXPECT_FALSE(inspector.findChild<QWidget*>(resplit)->isVisible()) << "hidden mode";

  // Announced for later: hidden here, though the palette lists it.
  model.registry = app::model::testing::registry_of(
      app::model::testing::defaults_with("later = []", "later = [\"join_volumes\"]"));
  // The registry has just been replaced, so the language is set again on the new one before
  // anything is drawn.
  shown.scene.set_language("en");
  shown.render();
  EXPECT_FALSE(inspector.findChild<QWidget*>(join)->isVisible());

  // A saved password: the row says whether the store holds its key.
  model.archive->key_id = "k1";
  shown.render();
  // A key id alone brings the row up; whether the store has that key only decides its value.
  EXPECT_TRUE(inspector.protection_rows().shown(ui::ArchiveInspector::Saved));
  EXPECT_EQ(value(ui::ArchiveInspector::Saved), shown.text("ui.no")) << "the store does not hold it";
}

// The history mixes entries that must be skipped (another archive, no archive at all) with ten
// that belong here, one failed test and nine partial creations. Eight rows may show, in the order
// of the model's history.
TEST(Inspector, HistoryListsThisArchivesEntriesUpToTheRowLimit) {
  Inspected shown({"a.txt"});
  auto& model = shown.scene.model();
  model.section = 2;
  shown.render();
  EXPECT_TRUE(shown.inspector.no_history().isVisible());

  const auto item = [](std::string op, std::optional<fs::path> archive, State state) {
    Item entry;
    entry.op = std::move(op);
    entry.archive = std::move(archive);
    entry.ended = kNow;
    entry.state = state;
    return entry;
  };
  // The doubled slash is deliberate: the path still names the open archive, so this entry must be
  // listed.
  model.history = {item("extract", "/home/u/other.kstx", State::Done), item("test", "/home/u//a.kstx", State::Failed),
                   item("create", std::nullopt, State::Done)};
  for (int i = 0; i < 9; ++i) model.history.push_back(item("create", shown.path, State::Partial));
  shown.render();
  EXPECT_FALSE(shown.inspector.no_history().isVisible());
  std::size_t visible = 0;
  // Counts the visible widgets and not the size of the list, so rows that exist but are hidden do
  // not count.
  for (auto* row : shown.inspector.history_rows()) visible += row->isVisible() ? 1U : 0U;
  EXPECT_EQ(visible, 8u) << "ten of this archive, eight shown";
  // The skipped entry for the other archive leaves no gap: the failed test, second in the history,
  // is the first row.
  auto& first = *shown.inspector.history_rows().front();
  EXPECT_EQ(first.op().text(), QStringLiteral("test")) << "an operation without a label is shown as written";
  EXPECT_EQ(first.status().text().toStdString(), shown.text("ui.history.failed"));
  EXPECT_EQ(shown.inspector.history_rows()[1]->op().text().toStdString(), shown.text("ui.history.op_create"));
}

// A real archive with a 3 % recovery record, described by the backend's own command.
TEST(Inspector, ARealArchiveWithThreePercentRecoveryReadsThreePercent) {
  sys::testing::TempDir dir;
  fs::create_directories(dir.path() / "pack");
  // Incompressible, and long enough for whole 64 KiB recovery blocks: 97 of data take 3 of parity.
  std::string data(97 * 65'536, '\0');
  // A fixed seed gives the same bytes, and so the same archive contents, on every run.
  std::mt19937_64 noise(42);
  // The size is a multiple of eight, so the loop fills the buffer to its last byte.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t word = noise();
    std::memcpy(data.data() + i, &word, 8);
  }
  core_ops::testing::write_file(dir.path() / "pack" / "noise.bin", data);
  auto clock = std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  const auto env = app::backend::testing::test_env(dir.path(), clock);
  const fs::path archive = dir.path() / "kept.kstx";
  auto spec = *core_ops::OpSpec::from_profile(core_ops::Op::Create, env.registry, std::nullopt);
  spec.what.sources.push_back(dir.path() / "pack");
  spec.deliver.target = archive;
  spec.protect.recovery_pct = 3;
  auto planned = core_ops::plan::plan(std::move(spec), env);
  // Fatal, because the plan is dereferenced and moved into the run below.
  ASSERT_TRUE(planned.has_value());
  app::backend::QuietSink sink;
  ASSERT_TRUE(core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken()).ok());
  auto described = app::backend::describe_archive(env, archive, nullptr, core_ops::plan::Dispatch::built_in());
  ASSERT_TRUE(described.result.has_value());

  Inspected shown({"noise.bin"});
  // Three blocks of parity to 97 of data is about 3.09 %, which rounds to the 3 expected here. The
  // small overhead of the container does not move it to another whole percent.
  shown.info(*described.result);
  EXPECT_EQ(shown.inspector.recovery().text().toStdString(),
            shown.scene.model().registry.messages().render("ui.wizard.pct", {{"pct", "3"}}));
}

}  // namespace inspector_view_test
