// The history section: labels and outcomes of the rows, the open and folder buttons against the
// file system (asked when the list or the selection changes, not at every drawing), the page's
// controls, and the logs of real runs read back.
#include "app/shell/history_view.hpp"

#include "app/backend/commands.hpp"
#include "app/shell/section_test_support.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

namespace history_section_testing {

namespace fs = std::filesystem;
namespace model = app::model;
namespace ui = app::ui;
using core_log::history::Item;
using core_log::history::State;
using model::Ctl;
using model::CtlKind;

// Paths left out stay nullopt, as for an operation whose log names no archive or folder. Each
// entry gets the same end time, so the rows of a test differ only in what the test passes in and
// stand in the order it lists them.
Item entry(std::string op, std::optional<fs::path> archive, std::optional<fs::path> folder, State state = State::Done) {
  Item item;
  item.op = std::move(op);
  item.archive = std::move(archive);
  item.folder = std::move(folder);
  item.ended = 1'700'000'000'000'000'000;
  item.state = state;
  return item;
}

struct Shown : ui::testing::ShownSection<ui::HistorySection> {
  explicit Shown(ui::testing::Scene& scene) : ShownSection(scene, 2) {}
};

// Rows 0 to 4 come from the outcomes table and rows 5 and 6 from the two entries pushed after it.
// A new outcome in the table moves the last two, so the literal indices 5 and 6 below must move
// with it.
TEST(HistorySection, RowsNameTheOperationTheFileAndTheOutcome) {
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    const auto& registry = scene.model().registry;
    const auto& messages = registry.messages();
    const auto pal = scene.ctx().pal;
    // An operation without its own label ("test") is shown as the log wrote it.
    EXPECT_EQ(ui::history_op_label("test", registry), "test");
    EXPECT_EQ(ui::history_op_label("create", registry), messages.text("ui.history.op_create"));
    // Shows that the label really came from the catalogue: an operation without a label falls back
    // to its raw name, which for this one would be "create".
    EXPECT_NE(ui::history_op_label("create", registry), "create");

    // The cast value 7 stands for a state other than the four named ones. Such a state is expected
    // to read and look like a cancelled run.
    const struct {
      State state;
      std::string_view key;
      app::ui::Rgba colour;
    } outcomes[] = {
        {State::Done, "ui.history.ok", pal.success},
        {State::Partial, "ui.history.partial", pal.warn_ink},
        {State::Failed, "ui.history.failed", pal.danger},
        {State::Cancelled, "ui.history.cancelled", pal.muted},
        {static_cast<State>(7), "ui.history.cancelled", pal.muted},
    };
    auto& model = scene.model();
    for (const auto& c : outcomes) model.history.push_back(entry("extract", "/home/u/a.kstx", "/home/u/a", c.state));
    model.history.push_back(entry("test", std::nullopt, "/home/u/out", State::Done));
    model.history.push_back(entry("undo", std::nullopt, std::nullopt, State::Done));
    Shown shown(scene);
    const auto& rows = shown.view.rows();
    // An assertion that ends the test, because the rows are indexed right after it: five outcomes
    // and two more entries make seven.
    ASSERT_EQ(rows.size(), std::size(outcomes) + 2);
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
      SCOPED_TRACE(i);
      // Looks for the message inside the text instead of comparing the whole, because the view may
      // put a direction mark around it in Arabic. The checks with endsWith allow for a leading
      // mark in the same way.
      EXPECT_TRUE(rows[i]->status().text().contains(QString::fromStdString(messages.text(outcomes[i].key))));
      // The colour the label paints with, inside its row's button.
      auto& status = rows[i]->status();
      EXPECT_EQ(status.palette().color(status.foregroundRole()), app::ui::to_qcolor(outcomes[i].colour));
      auto& date = rows[i]->date();
      EXPECT_EQ(date.palette().color(date.foregroundRole()), app::ui::to_qcolor(pal.muted));
      // These entries have both an archive and a folder, and the archive's name wins: "a.kstx"
      // from /home/u/a.kstx, not "a" from the folder.
      EXPECT_TRUE(rows[i]->name().text().endsWith("a.kstx"));
      EXPECT_TRUE(rows[i]->op().text().contains(QString::fromStdString(messages.text("ui.history.op_extract"))));
      EXPECT_FALSE(rows[i]->date().text().isEmpty());
    }
    EXPECT_TRUE(rows[5]->op().text().endsWith("test"));
    EXPECT_TRUE(rows[5]->name().text().endsWith("out")) << "the target's name without an archive";
    // With neither an archive nor a folder the name stays wholly empty, in Arabic too, where no
    // direction mark may be left in it.
    EXPECT_TRUE(rows[6]->name().text().isEmpty());
    EXPECT_FALSE(shown.view.empty().isVisibleTo(&shown.view));

    // No entries: the notice, no list and no buttons.
    model.history.clear();
    // The same section is drawn again, so this covers the step from seven rows to none, not just a
    // section that starts out empty.
    shown.render();
    EXPECT_TRUE(shown.view.empty().isVisibleTo(&shown.view));
    EXPECT_EQ(shown.view.empty().text(), QString::fromStdString(app::ui::kit::rtl_mark(model, messages.text("ui.history.empty"))));
    EXPECT_FALSE(shown.view.open().isVisibleTo(&shown.view));
  }
}

// The history arrives after the section is first drawn: the list must then grow to show its rows,
// not keep the empty list's height.
TEST(HistorySection, AListThatArrivesLaterShowsItsRows) {
  ui::testing::Scene scene("en");
  Shown shown(scene);
  // The list must first have been laid out empty, or the test would not cover the growth from that
  // height.
  ASSERT_TRUE(shown.view.empty().isVisibleTo(&shown.view));
  scene.model().history.push_back(entry("extract", "/home/u/a.kstx", "/home/u/a"));
  scene.model().history.push_back(entry("create", "/home/u/b.kstx", std::nullopt));
  shown.render();
  const auto& rows = shown.view.rows();
  ASSERT_EQ(rows.size(), 2U);
  for (const auto* row : rows) {
    EXPECT_TRUE(row->isVisible());
    EXPECT_GE(row->height(), 40);
    // A row clipped away by its list still answers true to isVisible. Its visible region is empty
    // then, so this is the check that notices a list that kept its old height.
    EXPECT_FALSE(row->visibleRegion().isEmpty()) << "the row is inside the list's visible height";
  }
}

TEST(HistorySection, OpenAndFolderFollowTheSelectedEntrysFiles) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  auto& files = scene.files();
  files.add_folder("/home/u");
  files.add_folder("/home/u/kept");
  files.add_file("/home/u/kept.kstx", 10);
  model.history = {entry("create", "/home/u/gone.kstx", std::nullopt),           // deleted, its folder kept
                   entry("extract", "/home/u/kept.kstx", "/home/u/kept"),        // both there
                   entry("extract", "/nowhere/x.kstx", "/nowhere/x")};           // neither
  Shown shown(scene);
  // The first entry names no folder, yet its folder button is enabled, because /home/u, where the
  // archive stood, still exists. Index 3 lies one past the three entries and must disable both
  // buttons, not read beyond the list.
  const struct {
    std::size_t selected;
    bool open;
    bool folder;
  } cases[] = {{0, false, true}, {1, true, true}, {2, false, false}, {3, false, false}};  // 3: no selection
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    model.history_index = c.selected;
    shown.render();
    EXPECT_EQ(shown.view.open().isEnabled(), c.open);
    EXPECT_EQ(shown.view.folder().isEnabled(), c.folder);
  }

  // The files are looked at again when the selection or the list changes, not at every drawing.
  model.history_index = 0;
  // Going from index 3 back to 0 makes the section look at the files while gone.kstx is still
  // missing. That answer is the one the next drawing has to keep.
  shown.render();
  EXPECT_FALSE(shown.view.open().isEnabled());
  files.add_file("/home/u/gone.kstx", 3);
  shown.render();
  EXPECT_FALSE(shown.view.open().isEnabled()) << "the same list and selection are not asked again";
  // Leaving the entry and coming back changes the selection twice. The second change asks about
  // entry 0 again and now finds the file added above.
  model.history_index = 1;
  shown.render();
  model.history_index = 0;
  shown.render();
  EXPECT_TRUE(shown.view.open().isEnabled());
  files.add_file("/nowhere/x.kstx", 3);
  model.history.push_back(entry("repair", std::nullopt, std::nullopt));
  model.history_index = 2;
  shown.render();
  EXPECT_TRUE(shown.view.open().isEnabled()) << "a new list is asked about";
}

TEST(HistorySection, EveryControlOfThePageIsNamedRingsAndSendsItsMessage) {
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    // The archive and its directory exist, so the open and folder buttons are both enabled for the
    // first entry, which is the one selected at the start.
    scene.files().add_folder("/home/u");
    scene.files().add_file("/home/u/a.kstx", 5);
    scene.model().history = {entry("create", "/home/u/a.kstx", std::nullopt), entry("undo", std::nullopt, std::nullopt)};
    Shown shown(scene);
    // The callback gives the expected message for a history row only, since that message carries
    // an index. It reads history_index at the time of the call, so it follows the selection during
    // the walk. For the other kinds it returns nullopt and leaves the expectation to the helper.
    const auto walked = ui::testing::walk_focus_order(
        scene, shown.view, {CtlKind::HistoryUndo, CtlKind::HistoryRow, CtlKind::HistoryOpen, CtlKind::HistoryFolder},
        [&](const Ctl& control) -> std::optional<std::string> {
          if (control.kind() != CtlKind::HistoryRow) return std::nullopt;
          return ui::testing::describe_section_msg(
              model::Msg(model::msg::Dialog{model::dialog_msg::HistorySelect{scene.model().history_index}}));
        });
    // The list holds two rows, but the walk counts four, one for each kind given.
    EXPECT_EQ(walked, 4u);
    // A click on another row selects it.
    scene.sent.clear();
    // The messages sent during the walk were cleared just before, so the click's own message is
    // the only one and stands at index 0.
    QTest::mouseClick(shown.view.rows()[1], Qt::LeftButton);
    ASSERT_EQ(scene.sent.size(), 1u);
    EXPECT_EQ(ui::testing::describe_section_msg(scene.sent[0]),
              ui::testing::describe_section_msg(model::Msg(model::msg::Dialog{model::dialog_msg::HistorySelect{1}})));
  }
}

// Runs the whole path: planning and running write the logs, read_history reads them through the
// same environment, the model takes them in as a backend message, and the section draws them. No
// entry is made by hand here.
TEST(HistorySection, ListsTheLogsOfRealRuns) {
  sys::testing::TempDir dir;
  fs::create_directories(dir.path() / "in");
  core_ops::testing::write_file(dir.path() / "in" / "a.txt", "alpha\n");
  // A clock moved by hand gives each run a known time, so neither the order of the logs nor their
  // dates depend on how fast the test runs.
  auto clock = std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  core_ops::Env env = core_ops::Env::create(core_ops::testing::registry_in("en"), "0.3.3",
                                            std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env()));
  // Logs and undo data go below the temporary directory, so the history read back holds the runs
  // of this test and no others.
  env.log_root = dir.path() / "logs";
  env.undo_dir = dir.path() / "undo";
  // The events of a run are dropped: the test looks only at what the logs kept.
  struct Quiet final : core_ops::EventSink {
    void event(const core_ops::Event&) override {}
  } sink;
  // An assertion that fails in this lambda returns from the lambda alone, and the test goes on. A
  // run that was not planned then shows again below, as an entry missing from the history.
  const auto run = [&](core_ops::Op op, std::vector<fs::path> sources, fs::path target) {
    auto spec = *core_ops::OpSpec::from_profile(op, env.registry, std::nullopt);
    spec.what.sources = std::move(sources);
    spec.deliver.target = std::move(target);
    spec.deliver.smart = false;
    auto planned = core_ops::plan::plan(std::move(spec), env);
    ASSERT_TRUE(planned.has_value());
    clock->advance(std::chrono::seconds(1));  // each run its own log file
    core_ops::CancelToken cancel;
    (void)core_ops::plan::run(std::move(*planned), sink, cancel);
  };
  const fs::path archive = dir.path() / "a.kstx";
  // The order matters: the extraction reads the archive that the creation writes.
  run(core_ops::Op::Create, {dir.path() / "in"}, archive);
  run(core_ops::Op::Extract, {archive}, dir.path() / "out");

  ui::testing::Scene scene;
  auto& model = scene.model();
  (void)model.update(model::msg::Backend{app::backend::read_history(env)});
  ASSERT_EQ(model.history.size(), 2u);
  Shown shown(scene);
  const auto& rows = shown.view.rows();
  ASSERT_EQ(rows.size(), 2u);
  const auto& messages = model.registry.messages();
  // Newest first: the extraction of a.kstx, then the creation, whose log names its first source
  // as the subject; both done.
  EXPECT_EQ(rows[0]->op().text().toStdString(), messages.text("ui.history.op_extract"));
  EXPECT_EQ(rows[0]->name().text().toStdString(), "a.kstx");
  EXPECT_EQ(rows[1]->op().text().toStdString(), messages.text("ui.history.op_create"));
  EXPECT_EQ(rows[1]->name().text().toStdString(), "in");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->status().text().toStdString(), messages.text("ui.history.ok"));
    // Row i must stand for history entry i, so the expected date is made from that entry's own end
    // time.
    EXPECT_EQ(rows[i]->date().text().toStdString(), scene.ctx().tr().date_time(model.history[i].ended));
  }
}

}  // namespace history_section_testing
