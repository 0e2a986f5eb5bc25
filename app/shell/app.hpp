#pragma once
// The window: the model, the screens that draw it, and the loop between them. Every input
// becomes one `Msg`; the model answers effects, which the window performs in order (quitting,
// moving the focus into an input, the update notice's timer, widget operations) or hands to
// the backend. After each message the screens render the model again, and the window shows
// itself the first time it may.

#include "app/integration/requests.hpp"
#include "app/shell/ctx.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/message.hpp"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace app::ui {

class HomeView;
class DialogLayer;
class WizardView;
class PickerView;
class FirstRunView;
class PaletteView;
class SettingsView;

// Performs the effects that are not the window's own; its answers come back through the
// window's `post`.
using Backend = std::function<void(model::Effect)>;

// What lies in the window, bottom to top: the base page, the wizard over it while one is open,
// and at most one dialog, the first present in the order of `Dialog`.
enum class Base : std::uint8_t { FirstRun, Home };
enum class Dialog : std::uint8_t { Collision, Confirm, Master, Summary, Picker, News, Palette, Volume, Settings };
struct Layers {
  Base base = Base::Home;
  bool wizard = false;
  std::optional<Dialog> dialog;

  friend bool operator==(const Layers&, const Layers&) = default;
};
[[nodiscard]] Layers layers(const model::Model& model);

// An extraction the system asked for runs quietly: the window stays hidden while one runs that
// should end the application, and nothing waits for the user.
[[nodiscard]] bool quiet_run(const model::Model& model);

// Where the launch stands: whether the system said the application finished launching, how many
// of its requests were sent by then, how many arrived, and whether the window was shown.
struct LaunchState {
  bool launched = false;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  bool shown = false;
  bool quitting = false;  // the quit is on its way: a window never shown stays so
};

// The top-level window: keys, drags and drops become messages.
class Window : public QWidget {
 public:
  explicit Window(Emit emit);
  // The content under the window's own frame: mirrored in right-to-left languages.
  [[nodiscard]] QWidget& content() { return *content_; }
  // Asked when the window is about to close: whether it may (none: always).
  void on_close(std::function<bool()> may_close) { may_close_ = std::move(may_close); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  Emit emit_;
  QWidget* content_;
  std::function<bool()> may_close_;
};

class App {
 public:
  // `counter` reads how many requests the system has sent so far (the process's channel).
  App(model::Model model, Backend backend, std::function<std::uint64_t()> counter);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Takes one message: the model's update, its effects, a new render and the show step.
  void update(model::Msg message);
  // Hands a message to the window's thread from any thread; dropped once the window is gone.
  [[nodiscard]] Emit poster() const;
  // Takes the system's requests from the stream, each as `Msg::OsAsk`, as they arrive.
  void listen(open_with::Stream stream);

  // The backend, once it is made with the window's poster for its answers.
  void set_backend(Backend backend) { backend_ = std::move(backend); }
  // Performs one effect as `update` does with those the model answers.
  void perform(model::Effect effect);

  [[nodiscard]] const model::Model& model() const { return model_; }
  // For tests that set the model up; screens only read it.
  [[nodiscard]] model::Model& model() { return model_; }
  [[nodiscard]] Window& window() { return *window_; }
  [[nodiscard]] const LaunchState& launch() const { return launch_; }
  [[nodiscard]] Ctx ctx() const;
  // The layer of the confirm, collision, volume, news, master-password and summary dialogs.
  [[nodiscard]] DialogLayer& dialogs() { return *dialogs_; }

 private:
  struct Inbox;
  void render();
  void show_step();
  void after_os_ask();
  void drain();
  // The first-run page, the palette and the settings: made, shown and drawn by the layers.
  void make_layers(const Emit& emit);
  void render_layers(const Ctx& context);
  // Gives the input named in a focus effect the toolkit's focus once it is shown.
  void focus_pending();

  model::Model model_;
  Backend backend_;
  std::function<std::uint64_t()> counter_;
  Fonts fonts_;
  Pal pal_;
  brand::Icons icons_;
  registry::defaults::AppLayout layout_;
  std::chrono::steady_clock::time_point started_;
  LaunchState launch_;
  std::shared_ptr<Inbox> inbox_;
  std::unique_ptr<open_with::Stream> requests_;
  std::unique_ptr<Window> window_;
  HomeView* home_ = nullptr;
  DialogLayer* dialogs_ = nullptr;
  // The wizard over the base and the picker dialog: made while the model holds them, and let go
  // (inputs emptied first) once it does not.
  void render_wizard_picker(const Ctx& context);
  WizardView* wizard_ = nullptr;
  PickerView* picker_ = nullptr;
  FirstRunView* first_run_ = nullptr;
  PaletteView* palette_ = nullptr;
  SettingsView* settings_ = nullptr;
  QString pending_focus_;
  std::string language_;
};

}  // namespace app::ui
