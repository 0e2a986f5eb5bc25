#pragma once
// The whole window for screen tests: the application's loop over a model of the tests' own in
// a chosen language, shown, with its widgets found by control.

#include "app/shell/app.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"

#include <QApplication>
#include <QTest>

namespace app::ui::testing {

class AppWindow {
 public:
  explicit AppWindow(std::string_view language, bool first_run = false,
                     const registry::Registry& settings = fixed_registry())
      : on_(model::testing::first_start(settings), "linux", settings),
        app_(prepared(on_.model, language, first_run), [this](model::Effect effect) { backend.push_back(std::move(effect)); },
             [] { return std::uint64_t{0}; }) {}

  // Shows the window as the launch does, draws what the test set in the model, and lets it lay
  // itself out.
  void show() {
    app_.update(model::msg::Launched{});
    (void)QTest::qWaitForWindowExposed(&app_.window());
    // At the golden size, whatever screen the window opened on.
    app_.window().resize(1280, 800);
    settle();
    app_.update(model::msg::Hover{false});
    settle();
  }
  void send(model::Msg message) {
    app_.update(std::move(message));
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  [[nodiscard]] T* find(const model::Ctl& control) {
    return app_.window().findChild<T*>(object_name(control));
  }

  [[nodiscard]] App& app() { return app_; }
  [[nodiscard]] model::Model& model() { return app_.model(); }
  // The made-up file system the model sees.
  [[nodiscard]] probe::Fake& files() { return on_.files; }
  [[nodiscard]] Window& window() { return app_.window(); }
  model::Effects backend;

 private:
  static model::Model prepared(model::Model& model, std::string_view language, bool first_run) {
    (void)loaded_fonts();
    model::Effects ignored;
    model.set_language(language, ignored);
    model.state.view = "simple";
    model.first_run = first_run;
    return std::move(model);
  }

  model::testing::ModelOn on_;
  App app_;
};

// One screen alone at the golden size over a scene, shown and laid out; `render` draws the
// scene's model again.
template <typename View>
struct ShownView {
  explicit ShownView(Scene& shown_scene) : scene(shown_scene), view(shown_scene.emit()) {
    view.resize(1280, 800);
    view.render(scene.ctx());
    view.show();
    AppWindow::settle();
  }
  void render() {
    view.render(scene.ctx());
    AppWindow::settle();
  }
  Scene& scene;
  View view;
};


}  // namespace app::ui::testing
