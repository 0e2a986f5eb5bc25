// The archive panel over the real backend: an encrypted archive made by the operations is
// unlocked, listed and browsed, and the selected text entry's preview shows its text.
#include "app/backend/backend.hpp"
#include "app/backend/sinks.hpp"
#include "app/backend/test_support.hpp"
#include "app/shell/archive_panel.hpp"
#include "app/shell/home.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace archive_panel_backend_test {

namespace fs = std::filesystem;
namespace msg = app::model::msg;
namespace ui = app::ui;
namespace backend = app::backend;

// The backend's events, handed from its threads to the test's.
class Events {
 public:
  // The returned function keeps a pointer to this object, so the object must stay in place and
  // outlive the backend that calls it.
  [[nodiscard]] backend::Emit emit() {
    return [this](app::model::BackendEvent event) {
      {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
      }
      // The lock is already released here, so the woken thread can take it at once.
      wake_.notify_all();
    };
  }
  // The next event; none once the patience ran out.
  std::optional<app::model::BackendEvent> next() {
    std::unique_lock lock(mutex_);
    // The condition is also checked before waiting, so an event that came early is taken at once,
    // and a wake-up with an empty queue goes back to waiting.
    if (!wake_.wait_for(lock, backend::testing::kPatience, [&] { return !events_.empty(); })) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<app::model::BackendEvent> events_;
};

TEST(ArchivePanel, TheRealBackendPreviewsAnEncryptedArchivesText) {
  sys::testing::TempDir dir;
  fs::create_directories(dir.path() / "pack" / "docs");
  core_ops::testing::write_file(dir.path() / "pack" / "docs" / "readme.txt", "hello from inside\n");
  auto clock = std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  const auto env = backend::testing::test_env(dir.path(), clock);
  const fs::path archive = dir.path() / "secret.kstx";
  {
    auto spec = *core_ops::OpSpec::from_profile(core_ops::Op::Create, env.registry, std::nullopt);
    // The source is the docs folder itself, so the archive's tree starts at "docs" and not at
    // "pack"; the lookup further down relies on that.
    spec.what.sources.push_back(dir.path() / "pack" / "docs");
    spec.deliver.target = archive;
    spec.protect.password = backend::testing::password("correct horse");
    spec.protect.kdf_profile = "test";
    auto planned = core_ops::plan::plan(std::move(spec), env);
    ASSERT_TRUE(planned.has_value());
    backend::QuietSink sink;
    ASSERT_TRUE(core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken()).ok());
  }

  // Declared before the backend and so destroyed after it: the emit function handed to the backend
  // points into this object.
  Events events;
  backend::Backend running(env, events.emit(), std::nullopt, dir.path() / "preview");
  ui::testing::Scene scene;
  scene.model().state.view = "simple";
  scene.model().first_run = false;
  scene.files().add_file(archive, fs::file_size(archive)).needs_password = true;
  ui::HomeView view(scene.emit());
  view.resize(1280, 800);
  view.show();

  // Each message goes through the model; its listing and preview effects go to the backend,
  // and each answer comes back as a message, as the window will do it.
  std::size_t waiting = 0;
  // Effects other than List and Preview are dropped. The render comes after the effects are handed
  // over, but no answer has been applied by then, so the view shows the waiting state.
  const auto send = [&](app::model::Msg message) {
    for (auto& effect : scene.model().update(std::move(message))) {
      if (std::holds_alternative<app::model::effect::List>(effect) ||
          std::holds_alternative<app::model::effect::Preview>(effect)) {
        running.handle(std::move(effect));
        ++waiting;
      }
    }
    view.render(scene.ctx());
  };
  const auto answer = [&] {
    ASSERT_GT(waiting, 0u);
    auto event = events.next();
    ASSERT_TRUE(event.has_value()) << "the backend did not answer";
    if (std::holds_alternative<app::model::event::Listed>(*event) ||
        std::holds_alternative<app::model::event::Preview>(*event)) {
      // Just the two kinds of answer that send counted lower the count; another event still
      // reaches the model but leaves the count alone.
      --waiting;
    }
    // Going through send lets an answer start further backend work, which raises the count again.
    send(msg::Backend{std::move(*event)});
  };

  app::model::Effects opened;
  scene.model().open_archive(archive, app::model::after_listing::None{}, opened);
  view.render(scene.ctx());
  // The effects collected in opened are not handed on, so the locked state comes from the model
  // alone.
  ASSERT_EQ(view.archive().body(), ui::ArchivePanel::Body::Locked);
  send(msg::ArchivePassword{app::model::SecretText("correct horse")});
  send(msg::Unlock{});
  answer();
  ASSERT_EQ(view.archive().body(), ui::ArchivePanel::Body::Listed);
  // A reference into the model's archive: it holds as long as that archive and its tree are not
  // replaced.
  const auto& tree = scene.model().archive->browser.tree();
  const auto docs = tree.find(std::vector<std::string>{"docs"});
  ASSERT_TRUE(docs.has_value());
  send(msg::EnterRow{*docs});
  ASSERT_EQ(tree.node(*docs).children.size(), 1u);
  send(msg::Select{tree.node(*docs).children[0]});
  // The answer may already be in the queue, but the model sees it only once answer() takes it out,
  // so the notice does not depend on timing.
  EXPECT_EQ(view.archive().preview().box().shown(), ui::PreviewBox::Shown::Notice) << "loading";
  while (waiting > 0) answer();
  EXPECT_EQ(view.archive().preview().box().shown(), ui::PreviewBox::Shown::Text);
  EXPECT_EQ(view.archive().preview().box().shown_text().toStdString(), "hello from inside\n");
}

}  // namespace archive_panel_backend_test
