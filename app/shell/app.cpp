#include "app/shell/app.hpp"

#include "app/shell/dialogs_view.hpp"
#include "app/shell/first_run_view.hpp"
#include "app/shell/frame.hpp"
#include "app/shell/home.hpp"
#include "app/shell/kit.hpp"
#include "app/shell/keys.hpp"
#include "app/shell/names.hpp"
#include "app/shell/picker_view.hpp"
#include "app/shell/wizard_view.hpp"
#include "app/shell/overlay.hpp"
#include "app/shell/palette_view.hpp"
#include "app/shell/settings_view.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace app::ui {

namespace {

template <typename T>
bool holds(const model::Effects& effects) {
  return std::any_of(effects.begin(), effects.end(), [](const auto& e) { return std::holds_alternative<T>(e); });
}

int milliseconds(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(INT32_MAX)));
}

}  // namespace

Layers layers(const model::Model& m) {
  Layers out;
  out.base = m.first_run ? Base::FirstRun : Base::Home;
  out.wizard = m.wizard.has_value();
  if (m.collision) {
    out.dialog = Dialog::Collision;
  } else if (m.confirm) {
    out.dialog = Dialog::Confirm;
  } else if (m.master) {
    out.dialog = Dialog::Master;
  } else if (m.summary) {
    out.dialog = Dialog::Summary;
  } else if (m.picker) {
    out.dialog = Dialog::Picker;
  } else if (m.news) {
    out.dialog = Dialog::News;
  } else if (m.palette) {
    out.dialog = Dialog::Palette;
  } else if (m.volume_dialog) {
    out.dialog = Dialog::Volume;
  } else if (m.settings_open) {
    out.dialog = Dialog::Settings;
  }
  return out;
}

bool quiet_run(const model::Model& m) {
  if (!m.quit_when_done || m.show_window || m.os_paths.empty()) return false;
  if (m.collision || m.confirm || m.open_error || m.wizard || m.master) return false;
  if (m.archive && (std::holds_alternative<model::archive_status::Locked>(m.archive->status) ||
                    std::holds_alternative<model::archive_status::Failed>(m.archive->status))) {
    return false;
  }
  return true;
}

// ---- the window

Window::Window(Emit emit) : emit_(std::move(emit)), content_(new BoxWidget) {
  setAcceptDrops(true);
  kit::bare_column(*this)->addWidget(content_);
}

void Window::keyPressEvent(QKeyEvent* event) {
  if (const auto value = keys::key_value(*event, false)) emit_(model::Msg(model::msg::Key{*value}));
}

void Window::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  emit_(model::Msg(model::msg::Hover{true}));
}

void Window::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void Window::dragLeaveEvent(QDragLeaveEvent*) { emit_(model::Msg(model::msg::Hover{false})); }

void Window::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit_(model::Msg(model::msg::Hover{false}));
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray local = QFile::encodeName(url.toLocalFile());
    emit_(model::Msg(model::msg::Dropped{{std::filesystem::path(local.toStdString())}}));
  }
}

void Window::closeEvent(QCloseEvent* event) {
  if (may_close_ && !may_close_()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// The model moves the focus (Tab included); the toolkit's own chain stays off.
bool Window::focusNextPrevChild(bool) { return false; }

// ---- messages from other threads

struct App::Inbox {
  std::mutex mutex;
  App* app = nullptr;  // none once the window is gone
  std::deque<model::Msg> waiting;
  bool requests_waiting = false;
  bool drain_posted = false;

  void post(model::Msg message, const std::shared_ptr<Inbox>& self) {
    const std::lock_guard lock(mutex);
    if (app == nullptr) return;
    waiting.push_back(std::move(message));
    schedule(self);
  }
  // The system's channel has requests: the drain takes them on the window's thread.
  void poke(const std::shared_ptr<Inbox>& self) {
    const std::lock_guard lock(mutex);
    if (app == nullptr) return;
    requests_waiting = true;
    schedule(self);
  }
  // Called with the lock held.
  void schedule(const std::shared_ptr<Inbox>& self) {
    if (std::exchange(drain_posted, true)) return;
    QMetaObject::invokeMethod(
        &app->window(),
        [self] {
          App* target = nullptr;
          {
            const std::lock_guard inner(self->mutex);
            target = self->app;
          }
          if (target != nullptr) target->drain();
        },
        Qt::QueuedConnection);
  }
};

// ---- the application

App::App(model::Model model, Backend backend, std::function<std::uint64_t()> counter)
    : model_(std::move(model)),
      backend_(std::move(backend)),
      counter_(std::move(counter)),
      pal_(Pal::from_theme(model_.registry.defaults().app.theme)),
      icons_(brand::icons(model_.registry.defaults().app.theme)),
      layout_(model_.registry.defaults().app.layout),
      started_(std::chrono::steady_clock::now()),
      inbox_(std::make_shared<Inbox>()) {
  inbox_->app = this;
  window_ = std::make_unique<Window>([this](model::Msg message) { update(std::move(message)); });
  // Closing asks the model first: work the user started is not cancelled without a word.
  window_->on_close([this] {
    if (!launch_.quitting) {
      for (auto& effect : model_.close_window()) perform(std::move(effect));
      render();
    }
    return launch_.quitting;
  });
  window_->setPalette(Pal::toolkit_theme(pal_));
  if (auto icon = brand::window_icon()) window_->setWindowIcon(*icon);
  const auto& size = model_.registry.defaults().app.window;
  window_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  window_->setMinimumSize(static_cast<int>(size.min_width), static_cast<int>(size.min_height));
  home_ = new HomeView([this](model::Msg message) { update(std::move(message)); });
  kit::bare_column(window_->content())->addWidget(home_);
  make_layers([this](model::Msg message) { update(std::move(message)); });
  // Made hidden: the native window exists before anything is shown.
  (void)window_->winId();
  render();
}

App::~App() {
  const std::lock_guard lock(inbox_->mutex);
  inbox_->app = nullptr;
}

Emit App::poster() const {
  return [inbox = inbox_](model::Msg message) { inbox->post(std::move(message), inbox); };
}

void App::listen(open_with::Stream stream) {
  requests_ = std::make_unique<open_with::Stream>(std::move(stream));
  requests_->on_arrival([inbox = inbox_] { inbox->poke(inbox); });
}

void App::drain() {
  std::deque<model::Msg> taken;
  bool requests = false;
  {
    const std::lock_guard lock(inbox_->mutex);
    taken.swap(inbox_->waiting);
    requests = std::exchange(inbox_->requests_waiting, false);
    inbox_->drain_posted = false;
  }
  if (requests && requests_) {
    for (auto& request : requests_->take()) {
      taken.push_back(model::Msg(model::msg::OsAsk{std::move(request.paths), false, request.kind}));
    }
  }
  for (auto& message : taken) update(std::move(message));
}

Ctx App::ctx() const {
  return Ctx{fonts_.regular, fonts_.medium, fonts_.strong, fonts_.mono, model_, icons_, pal_, layout_};
}

void App::update(model::Msg message) {
  if (std::holds_alternative<model::msg::Launched>(message)) {
    // The shell's own: every request the system sent until now has to arrive before the show.
    if (!launch_.launched) {
      launch_.launched = true;
      launch_.expected = counter_ ? counter_() : 0;
    }
    show_step();
    return;
  }
  const bool os_ask = std::holds_alternative<model::msg::OsAsk>(message);
  if (auto* ask = std::get_if<model::msg::OsAsk>(&message); ask != nullptr && !ask->cold) {
    ++launch_.received;
    const auto since = std::chrono::steady_clock::now() - started_;
    ask->cold = since < std::chrono::milliseconds(model_.registry.defaults().app.os_open.cold_ms);
  }
  model::Effects effects = model_.update(std::move(message));
  const bool quitting = holds<model::effect::Quit>(effects);
  for (auto& effect : effects) perform(std::move(effect));
  render();
  if (quitting) return;
  if (os_ask) after_os_ask();
  show_step();
}

void App::perform(model::Effect effect) {
  if (std::holds_alternative<model::effect::Quit>(effect)) {
    // Messages queued before the quit (the launch's own among them) still arrive: none of them
    // may show a window a quiet run kept hidden.
    launch_.quitting = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  } else if (const auto* focus = std::get_if<model::effect::Focus>(&effect)) {
    const QString name = QString::fromLatin1(widget_id(focus->field).data(),
                                             static_cast<qsizetype>(widget_id(focus->field).size()));
    // The input may be on a layer the render after these effects shows first.
    pending_focus_ = name;
    focus_pending();
  } else if (std::holds_alternative<model::effect::After>(effect)) {
    const auto secs = model_.registry.defaults().update.apply.notice_secs;
    QTimer::singleShot(milliseconds(secs * 1000), window_.get(),
                       [this] { update(model::Msg(model::msg::UpdateDismiss{})); });
  } else if (const auto* operation = std::get_if<model::effect::Operation>(&effect)) {
    // Widget operations act on the news text, which lives in the news dialog's screen.
    dialogs_->operation(ctx(), operation->kind);
  } else if (backend_) {
    backend_(std::move(effect));
  }
}

void App::render() {
  const std::string& language = model_.state.language;
  if (language != language_) {
    language_ = language;
    fonts_ = make_fonts(model_.registry.defaults().app.font, language_);
  }
  const Ctx context = ctx();
  // The title is the product's name in the interface language; set only when it changed.
  const QString title = QString::fromStdString(context.tr().r("app.title"));
  if (window_->windowTitle() != title) window_->setWindowTitle(title);
  mirror::apply(window_->content(), context.rtl());
  static_cast<BoxWidget&>(window_->content()).set_box(style::tinted_container(context.pal.ground, context.pal.ink));
  render_layers(context);
  // A control that is no longer shown never keeps the keyboard: the window takes the keys.
  if (QWidget* focused = QApplication::focusWidget();
      focused != nullptr && window_->isAncestorOf(focused) && !focused->isVisibleTo(window_.get())) {
    focused->clearFocus();
  }
  // The toolkit's focus leaves an input only when the model moved the focus to another control.
  if (auto* input = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      input != nullptr && window_->isAncestorOf(input) && model_.focus &&
      object_name(*model_.focus) != input->objectName()) {
    input->clearFocus();
  }
}

// ---- the wizard and the picker layers

void App::render_wizard_picker(const Ctx& context) {
  const Layers shown = layers(model_);
  const Emit emit = [this](model::Msg message) { update(std::move(message)); };
  if (shown.wizard && wizard_ == nullptr) {
    std::error_code failed;
    std::filesystem::path working = std::filesystem::current_path(failed);
    wizard_ = new WizardView(emit, std::move(working), &window_->content());
    layer::cover_parent(*wizard_);
  }
  if (wizard_ != nullptr) {
    wizard_->render(context);  // without a wizard: hidden, its inputs emptied and gone
    if (shown.wizard) {
      wizard_->raise();
      // An input the model focused before the render made it (the password on accepting the
      // hint) takes the toolkit's focus now.
      if (model_.focus && model_.focus->kind() == model::CtlKind::Input && !shown.dialog) {
        auto* input = wizard_->findChild<QLineEdit*>(object_name(*model_.focus));
        if (input != nullptr && input->isVisible() && !input->hasFocus()) input->setFocus(Qt::OtherFocusReason);
      }
    } else {
      // The view may be the sender of the message that closed it.
      wizard_->deleteLater();
      wizard_ = nullptr;
    }
  }
  const bool picking = shown.dialog == Dialog::Picker;
  if (picking && picker_ == nullptr) {
    picker_ = new PickerView(emit, &window_->content());
    layer::cover_parent(*picker_);
  }
  if (picker_ != nullptr) {
    if (picking) {
      picker_->render(context);
      picker_->raise();
    } else {
      picker_->hide();
      picker_->deleteLater();
      picker_ = nullptr;
    }
  }
}

// ---- the layers: first-run page, palette, settings

void App::make_layers(const Emit& emit) {
  first_run_ = new FirstRunView(emit);
  first_run_->hide();
  window_->content().layout()->addWidget(first_run_);
  palette_ = new PaletteView(emit, &window_->content());
  palette_->hide();
  layer::cover_parent(*palette_);
  settings_ = new SettingsView(emit, &window_->content());
  settings_->hide();
  layer::cover_parent(*settings_);
  dialogs_ = new DialogLayer(emit, window_->content());
}

void App::render_layers(const Ctx& context) {
  const Layers shown = layers(model_);
  const bool first = shown.base == Base::FirstRun;
  kit::show_if(*first_run_, first);
  kit::show_if(*home_, !first);
  if (first) {
    first_run_->render(context);
  } else {
    home_->render(context);
  }
  // Raised in this order: the base, the wizard over it, then the dialog the precedence picks;
  // only the one shown is drawn.
  render_wizard_picker(context);
  dialogs_->render(context, shown.dialog);
  const std::pair<QWidget*, Dialog> dialogs[] = {{palette_, Dialog::Palette}, {settings_, Dialog::Settings}};
  for (const auto& [view, dialog] : dialogs) {
    const bool open = shown.dialog == dialog;
    if (open) view->raise();
    kit::show_if(*view, open);
  }
  if (shown.dialog == Dialog::Palette) palette_->render(context);
  if (shown.dialog == Dialog::Settings) settings_->render(context);
  focus_pending();
}

void App::focus_pending() {
  if (pending_focus_.isEmpty()) return;
  auto* input = window_->findChild<QLineEdit*>(pending_focus_);
  if (input == nullptr || !input->isVisibleTo(window_.get())) return;
  input->setFocus(Qt::OtherFocusReason);
  pending_focus_.clear();
}

void App::after_os_ask() {
  if (!quiet_run(model_)) return;
  // A quiet extraction that takes long shows the window with its progress.
  QTimer::singleShot(milliseconds(model_.registry.defaults().app.os_open.show_after_ms), window_.get(),
                     [this] { update(model::Msg(model::msg::ShowWindow{})); });
}

void App::show_step() {
  if (launch_.shown || launch_.quitting || !launch_.launched || launch_.received < launch_.expected || quiet_run(model_)) return;
  launch_.shown = true;
  // A screen without room for the window and its margin gets a window that fills it.
  const auto& size = model_.registry.defaults().app.window;
  const QScreen* screen = window_->screen();
  if (screen != nullptr && (static_cast<float>(screen->availableSize().width()) < size.width + size.fit_margin ||
                            static_cast<float>(screen->availableSize().height()) < size.height + size.fit_margin)) {
    window_->showMaximized();
  } else {
    window_->show();
  }
  window_->activateWindow();
}

}  // namespace app::ui
