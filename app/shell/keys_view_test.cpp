// The saved-passwords section: every state of the store with its notice, list, buttons and
// footer, the store's error, the saved dates in the local offset of their instant, and the
// page's controls.
#include "app/shell/keys_view.hpp"

#include "app/shell/section_test_support.hpp"
#include "core-log/test_support.hpp"

#include <gtest/gtest.h>

namespace keys_section_testing {

namespace model = app::model;
namespace ui = app::ui;
using core_keys::StoreKind;
using model::Ctl;
using model::CtlKind;

// The raw tick count since the clock's epoch. Nothing converts the unit here, so the result is in
// nanoseconds just as long as `Instant` itself ticks in nanoseconds.
std::int64_t nanos(core_log::Instant instant) { return instant.time_since_epoch().count(); }

// Builds a store view by hand. The flags are taken as given and not checked against one another,
// so a case can ask for a combination such as a locked file store without a master. An entry has
// the same id at the same index in `ids` and in `saved`.
core_keys::View store(StoreKind kind, bool locked, bool master, bool damaged, std::size_t saved) {
  core_keys::View view;
  view.kind = kind;
  view.locked = locked;
  view.has_master = master;
  view.damaged = damaged;
  for (std::size_t i = 0; i < saved; ++i) {
    view.ids.push_back("id" + std::to_string(i));
    // The entries share one instant and differ by index alone: with `saved` at 2 the names are
    // "archive 0.kstx" and "archive 1.kstx".
    view.saved.push_back({"id" + std::to_string(i), "archive " + std::to_string(i) + ".kstx",
                          nanos(core_log::testing::at(2026, 3, 5, 12, 0, 0))});
  }
  return view;
}

// Hands the view to the model as the backend's event, so the section under test reads it from
// model state. The tests call this before they construct `Shown`, so that the model already holds
// the store by then.
void receive(ui::testing::Scene& scene, core_keys::View view, std::optional<std::string> message = std::nullopt) {
  (void)scene.model().update(model::msg::Backend{model::event::KeysView{std::move(view), std::move(message)}});
}

struct Shown : ui::testing::ShownSection<ui::KeysSection> {
  explicit Shown(ui::testing::Scene& scene) : ShownSection(scene, 4) {}
};

TEST(KeysSection, EachStoreStateShowsItsNoticeListAndFooter) {
  // The four flags in a row are, in order, unlock, lock, change and reset. "file, locked" reads
  // true, false, true, true: unlock, change and reset show, and lock does not. A locked file store
  // without a master still shows its list and offers none of the four.
  const struct {
    const char* name;
    core_keys::View view;
    bool portable;
    std::string_view notice;  // empty: the list
    bool unlock;
    bool lock;
    bool change;
    bool reset;
    std::string_view where;  // empty: no footer
  } cases[] = {
      {"off", store(StoreKind::Off, false, false, false, 0), false, "ui.keys.off", false, false, false, false, ""},
      {"off, portable", store(StoreKind::Off, false, false, false, 0), true, "ui.keys.off_portable", false, false,
       false, false, ""},
      {"system, two saved", store(StoreKind::Os, false, false, false, 2), false, "", false, false, false, false,
       "ui.keys.where_os"},
      // The system's store is never locked by us: no lock even when its view says locked.
      {"system, locked flag", store(StoreKind::Os, true, true, false, 0), false, "ui.keys.empty", false, false, false,
       false, "ui.keys.where_os"},
      {"file, broken", store(StoreKind::File, true, false, true, 0), false, "ui.keys.broken", false, false, false, true,
       "ui.keys.where_file"},
      {"file, locked", store(StoreKind::File, true, true, false, 0), false, "ui.keys.locked", true, false, true, true,
       "ui.keys.where_file"},
      {"file, locked, never set up", store(StoreKind::File, true, false, false, 1), false, "", false, false, false,
       false, "ui.keys.where_file"},
      {"file, never set up, empty", store(StoreKind::File, false, false, false, 0), false, "ui.keys.empty", false, true,
       false, false, "ui.keys.where_file"},
      {"file, open", store(StoreKind::File, false, true, false, 2), false, "", false, true, true, true,
       "ui.keys.where_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::testing::Scene scene;
    // The swap replaces the whole registry, and the messages belong to it, so the language has to
    // be set after the swap and not before.
    if (c.portable) {
      scene.model().registry = model::testing::portable_registry();
      scene.set_language("en");
    }
    receive(scene, c.view);
    Shown shown(scene);
    auto& v = shown.view;
    const auto& messages = scene.model().registry.messages();
    const bool list = c.notice.empty();
    EXPECT_EQ(v.shows(v.notice()), !list);
    if (!list) {
      EXPECT_EQ(v.notice().text().toStdString(), messages.text(c.notice));
    }
    // The hint goes with the empty store's notice alone; the off, broken and locked notices come
    // without it.
    EXPECT_EQ(v.shows(v.hint()), c.notice == "ui.keys.empty");
    EXPECT_EQ(v.shows(v.unlock()), c.unlock);
    EXPECT_EQ(v.shows(v.forget()), list);
    EXPECT_EQ(v.shows(v.forget_all()), list);
    // Multiplying by `list` (0 or 1) compares the row count just where the list is expected. With
    // a notice both sides become 0, so rows left behind the notice are not judged.
    EXPECT_EQ(v.rows().size() * list, c.view.saved.size() * list);
    EXPECT_EQ(v.shows(v.lock()), c.lock);
    EXPECT_EQ(v.shows(v.change()), c.change);
    EXPECT_EQ(v.shows(v.reset()), c.reset);
    EXPECT_EQ(v.shows(v.where()), !c.where.empty());
    if (!c.where.empty()) {
      EXPECT_EQ(v.where().text().toStdString(), messages.text(c.where));
    }
    // No message was passed to `receive`, so even the broken store must leave the error hidden:
    // damage is told by the notice.
    EXPECT_FALSE(v.shows(v.error()));
  }
}

TEST(KeysSection, RowsShowNameAndDateAndTheStoresErrorShowsInDanger) {
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    receive(scene, store(StoreKind::File, false, true, false, 2), "the store could not be written");
    Shown shown(scene);
    const auto& registry = scene.model().registry;
    // An assertion rather than an expectation, because the next line indexes the second row and
    // would read past the end of a shorter list.
    ASSERT_EQ(shown.view.rows().size(), 2u);
    auto& row = *shown.view.rows()[1];
    EXPECT_TRUE(row.name().text().contains("archive 1.kstx"));
    // The expected date comes from the same function the row is meant to use, so this checks that
    // the right entry reaches the row. The choice of day is pinned by the next test.
    EXPECT_TRUE(row.date().text().contains(QString::fromStdString(
        ui::key_saved_on(registry, registry.live(), scene.model().keys.view.saved[1].saved))));
    EXPECT_EQ(row.date().palette().color(row.date().foregroundRole()), ui::to_qcolor(scene.ctx().pal.muted));
    auto& error = shown.view.error();
    EXPECT_TRUE(shown.view.shows(error));
    EXPECT_TRUE(error.text().contains("the store could not be written"));
    EXPECT_EQ(error.palette().color(QPalette::WindowText), ui::to_qcolor(scene.ctx().pal.danger));
  }
}

TEST(KeysSection, SavedDatesAreLocalToTheOffsetOfTheirInstant) {
  const auto& settings = ui::testing::fixed_registry();
  const app::text::Tr tr(settings);
  // `offset` is in seconds east of UTC and `day` is the expected day of March. In the third case
  // 23:30 less two hours is 21:30, still the 5th, so a negative offset alone does not move the
  // date.
  const struct {
    core_log::Instant saved;
    std::int64_t offset;
    unsigned day;
  } cases[] = {
      {core_log::testing::at(2026, 3, 5, 23, 30), 2 * 3600, 6},   // the next day at +2 h
      {core_log::testing::at(2026, 3, 5, 0, 30), -2 * 3600, 4},   // the previous day at -2 h
      {core_log::testing::at(2026, 3, 5, 23, 30), -2 * 3600, 5},
      {core_log::testing::at(2026, 3, 5, 0, 30), 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // A copy of the live clock with the offset replaced, which makes the expected day independent
    // of the machine's time zone.
    registry::Live clock = settings.live();
    clock.utc_fixed = c.offset;
    EXPECT_EQ(ui::key_saved_on(settings, clock, nanos(c.saved)),
              tr.r("ui.keys.saved_on", {{"date", tr.ymd(2026, 3, c.day)}}));
  }
}

TEST(KeysSection, EveryControlOfThePageIsNamedRingsAndSendsItsMessage) {
  const core_keys::View stores[] = {store(StoreKind::File, false, true, false, 2),
                                    store(StoreKind::File, true, true, false, 0),
                                    store(StoreKind::File, true, false, true, 0)};
  const std::set<CtlKind> kinds = {CtlKind::KeysUnlock, CtlKind::KeyRow,     CtlKind::KeyForget, CtlKind::KeyForgetAll,
                                   CtlKind::KeysLock,   CtlKind::KeysChange, CtlKind::KeysReset};
  // Counts the controls over the six scenes and also labels the trace. With the expected counts
  // the labels run "en 0", "en 6", "en 9", "ar 10", "ar 16", "ar 19", and the sum ends at 20. The
  // two saved entries of the open store add one row stop between them, not two.
  std::size_t walked = 0;
  for (const std::string language : {"en", "ar"}) {
    for (const auto& view : stores) {
      SCOPED_TRACE(language + " " + std::to_string(walked));
      ui::testing::Scene scene(language);
      receive(scene, view);
      Shown shown(scene);
      walked += ui::testing::walk_focus_order(scene, shown.view, kinds, [&](const Ctl& control) -> std::optional<std::string> {
        // A row's expected message depends on the model, as it carries the current `keys_index`,
        // so it is built here from the scene; the other kinds get no description from this
        // callback.
        if (control.kind() != CtlKind::KeyRow) return std::nullopt;
        return ui::testing::describe_section_msg(
            model::Msg(model::msg::Dialog{model::dialog_msg::KeySelect{scene.model().keys_index}}));
      });
    }
  }
  // Open: lock, row, forget, forget all, change, reset; locked: unlock, change, reset; broken: reset.
  EXPECT_EQ(walked, 2u * (6u + 3u + 1u));
}

}  // namespace keys_section_testing
