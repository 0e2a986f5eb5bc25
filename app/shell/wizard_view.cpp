/*
 * Builds and redraws a step-by-step dialog that collects sources, format, mode, password and
 * destination, then shows them in a summary before the start. The fixed widgets are made once in
 * the constructor; `render` reads the wizard from the model, fills the header, the current step
 * and the footer, and then places the sheet from the new content height. Lists whose length varies
 * are pools of widgets that grow and shrink with the model. Typing and clicks change nothing here
 * directly: they leave as messages through `emit_`, and the next `render` shows the outcome. The
 * two password inputs exist only while the protect step needs them and are wiped before they are
 * deleted.
 */
#include "app/shell/wizard_view.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"
#include "core-crypto/sodium.hpp"
#include "core-ops/util.hpp"
#include "sys/checked.hpp"
#include "sys/utf8.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

namespace wm = model::wizard_msg;
using kit::Size;
using kit::Tone;
using kit::Width;
using model::Ctl;
using model::CtlKind;

constexpr std::string_view kMiddleDot = " \xC2\xB7 ";  // " · "

// Rounds to the nearest pixel, halves away from zero: 7.5 becomes 8. Sums of layout values are
// added as floats first and rounded once, so the rounding errors don't pile up.
int wpx(float value) { return static_cast<int>(std::lround(value)); }

// Wraps a wizard message into the program-wide message type that the controls carry. The name also
// stands before `::` in `wizard::Step`; there the compiler looks for scopes only and passes over
// this function.
model::Msg wizard(model::WizardMsg message) { return model::Msg(model::msg::Wizard{std::move(message)}); }

// The text as a `SecretText`, the intermediate UTF-8 bytes wiped.
model::SecretText wizard_secret(const QString& text) {
  QByteArray bytes = text.toUtf8();
  model::SecretText secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // The secret is built from a view of these bytes, so the wipe has to come after it. `bytes` is
  // the sole owner of its buffer, so `data()` gives that buffer and not a detached copy.
  core_crypto::sodium::memzero(std::span<char>(bytes.data(), static_cast<std::size_t>(bytes.size())));
  return secret;
}

// A path reads left to right in every interface: its separators stay in their order.
void path_direction(QWidget& text) {
  // The direction is set only where it differs, so repeated renders leave the widget alone, while
  // a direction inherited from a right-to-left parent is corrected each time.
  if (text.layoutDirection() != Qt::LeftToRight) text.setLayoutDirection(Qt::LeftToRight);
}

// Keeps `pool` at `count` widgets, the first items of `layout`.
template <class T, class Make>
void keep(std::vector<T*>& pool, std::size_t count, QBoxLayout& layout, Make make) {
  // Shrinks from the back, so the widget at index i keeps standing for entry i: going from 5 to 3
  // deletes 4, then 3. Deleting a widget also takes it out of its layout, which keeps the pool and
  // the layout in step.
  while (pool.size() > count) {
    delete pool.back();
    pool.pop_back();
  }
  while (pool.size() < count) {
    pool.push_back(make());
    // The position is the widget's index in the pool: with two in place the third goes to 2, ahead
    // of a trailing stretch or any fixed widget in the same layout. Inserting it also gives it a
    // parent, which then owns it.
    layout.insertWidget(static_cast<int>(pool.size()) - 1, pool.back());
    pool.back()->show();  // at once, not when the toolkit next runs its queue
  }
}

// A row of widgets followed by a flexible space.
QWidget* pill_row(QWidget* parent = nullptr) {
  // The stretch stays last because `keep` inserts in front of it, so the pills gather at the
  // leading edge.
  auto* box = new QWidget(parent);
  kit::bare_row(*box)->addStretch(1);
  return box;
}

// The cast is unchecked: the widget must already have a row or column layout. The boxes passed
// here get theirs on construction or in the view's constructor.
QBoxLayout& box_of(QWidget& widget) { return *static_cast<QBoxLayout*>(widget.layout()); }

// Pills of a row from their labels: chosen, control and message per index.
struct PillSpec {
  // The finished text in the user's language, not a message key.
  std::string label;
  bool chosen = false;
  // Empty for a choice that is shown but can't be taken, such as a format that isn't available.
  std::optional<model::Msg> message;
};
// The index in `specs` becomes the index in the control, so the order the caller builds is the
// order the controls are known by. A pill may stand for another entry after the next render; name,
// label, state and message are therefore all set again. Empty `specs` clear the row.
void fill_pills(const Ctx& ctx, Emit emit, std::vector<kit::Pill*>& pool, QWidget& row, CtlKind kind,
                std::vector<PillSpec> specs, float spacing) {
  keep(pool, specs.size(), box_of(row), [&] { return new kit::Pill(emit); });
  box_of(row).setSpacing(wpx(spacing));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Ctl control(kind, i);
    pool[i]->setObjectName(object_name(control));
    pool[i]->render(ctx, specs[i].label, specs[i].chosen, control, std::move(specs[i].message));
  }
}

// Takes a message key and looks it up, unlike `secondary`, which takes the text itself.
void section(const Ctx& ctx, kit::Text& text, std::string_view key) {
  text.render(ctx, ctx.model.registry.messages().text(key), ctx.pal.ink, ctx.font_medium, ctx.layout.text);
}

void secondary(const Ctx& ctx, kit::Text& text, std::string_view shown) {
  text.render(ctx, shown, ctx.pal.muted, ctx.font_regular, ctx.layout.text_small);
}

// A column of `children`, `spacing` apart.
QWidget* column_of(std::initializer_list<QWidget*> children) {
  // The box starts without a parent and gets one when it is added to a layout. Its own layout
  // makes the children belong to it, so they go when it goes.
  auto* box = new QWidget;
  auto* column = kit::bare_column(*box);
  for (QWidget* child : children) column->addWidget(child);
  return box;
}

// Texts in a wrapping label keep their natural width up to the dialog's.
void wraps(kit::Text& text) {
  text.setWordWrap(true);
  // With a `Minimum` vertical policy the height hint is also the least height, so a crowded layout
  // can't cut off wrapped lines.
  text.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}
void unfix_height(kit::Text& text) {
  // Puts both limits back to Qt's defaults, so that a wrapping text can take as many lines as its
  // width calls for. It is called after the text's `render`, so that any height set there doesn't
  // last.
  text.setMinimumHeight(0);
  text.setMaximumHeight(QWIDGETSIZE_MAX);
}

}  // namespace

// A target the user chose wins; otherwise it is the folder that holds the first source. With
// `working` at /home/u and a first source of docs/a.txt the result is /home/u/docs. An empty path
// means that there is no destination to offer.
std::filesystem::path wizard_destination(const Wizard& w, const std::filesystem::path& working) {
  if (w.target) return *w.target;
  if (w.sources.empty() || w.sources.front().path.empty()) return {};
  const std::filesystem::path& first = w.sources.front().path;
  // Made absolute by joining, not by asking the file system: links stay as written.
  const std::filesystem::path absolute = first.is_absolute() ? first : working / first;
  // A relative `working` leaves the path relative, and the root itself has no folder above it;
  // both give the empty path.
  if (!absolute.is_absolute() || !absolute.has_relative_path()) return {};
  const std::filesystem::path parent = absolute.parent_path();
  if (parent == absolute) return {};
  return parent;
}

// ---- password inputs

WizardPasswordInput::WizardPasswordInput(Emit emit, QWidget* parent) : TextInput(parent), emit_(std::move(emit)) {
  // The text is masked from the start; `render` lifts the mask when the model says so.
  setEchoMode(QLineEdit::Password);
  // `textEdited` reports the user's edits and not `setText`, so the text that `render` writes from
  // the model doesn't come back as a message.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    // `on_input_` is empty until the first `render`; an edit before that is dropped.
    if (on_input_ && emit_) emit_(wizard(on_input_(wizard_secret(text))));
  });
}

void WizardPasswordInput::render(const Ctx& ctx, std::string_view placeholder, const model::SecretText& value,
                                 model::Field field, float text_size, float padding, OnInput on_input) {
  // The callback turns the typed secret into the message for this input, which lets one class
  // serve both the password and its repetition.
  on_input_ = std::move(on_input);
  // Any field other than `WizardRepeat` counts as the password, so the object name is one of two.
  const model::Field id = field == model::Field::WizardRepeat ? model::Field::WizardRepeat : model::Field::WizardPassword;
  setObjectName(QString::fromLatin1(widget_id(id).data(), static_cast<qsizetype>(widget_id(id).size())));
  setPlaceholderText(QString::fromUtf8(placeholder.data(), static_cast<qsizetype>(placeholder.size())));
  // Without a wizard in the model the text stays masked.
  const bool shown = ctx.model.wizard && ctx.model.wizard->show_password;
  const EchoMode echo = shown ? QLineEdit::Normal : QLineEdit::Password;
  if (echoMode() != echo) setEchoMode(echo);
  // The model's text is set only when it differs, so the cursor stays where the user typed.
  {
    // The comparison needs a plain UTF-8 copy of the shown text. Its result is stored first, so
    // the copy can be zeroed before it goes out of scope.
    QByteArray current = text().toUtf8();
    const bool same = std::string_view(current.constData(), static_cast<std::size_t>(current.size())) == value.view();
    core_crypto::sodium::memzero(std::span<char>(current.data(), static_cast<std::size_t>(current.size())));
    if (!same) setText(QString::fromUtf8(value.view().data(), static_cast<qsizetype>(value.size())));
  }
  // In a right-to-left layout Qt mirrors `AlignRight` to the left edge; `AlignAbsolute` keeps it
  // on the right.
  setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  setFont(sized(ctx.font_regular, text_size));
  const int pad = wpx(padding);
  setTextMargins(pad, pad, pad, pad);
  set_style(ctx.look(), Kind::Field, true);
}

// Empties the field without a message: neither call raises `textEdited`, so the model's password
// stays as it is and a later `render` can put it back.
void WizardPasswordInput::wipe() {
  // setText drops the undo history along with the text.
  setText(QString());
  clear();
}

void WizardPasswordInput::hideEvent(QHideEvent* event) {
  // When the program hides the field, as on a change of step, the text goes. A spontaneous hide
  // comes from the window system, for instance when the window is minimised, and leaves the text
  // in place.
  if (!event->spontaneous()) wipe();
  TextInput::hideEvent(event);
}

WizardPasswordInput* wizard_password_input(const Ctx& ctx, Emit emit, std::string_view placeholder,
                                           const model::SecretText& value, model::Field field, float text_size,
                                           float padding, WizardPasswordInput::OnInput on_input, QWidget* parent) {
  // Returns the input already rendered. Without a parent it belongs to the caller until a layout
  // or another widget takes it.
  auto* input = new WizardPasswordInput(std::move(emit), parent);
  input->render(ctx, placeholder, value, field, text_size, padding, std::move(on_input));
  return input;
}

// ---- pieces

FitScrollArea::FitScrollArea(QWidget* parent) : QScrollArea(parent) {
  // The content follows the width of the viewport, so long texts wrap instead of running out of
  // view; there is no horizontal bar to reach them with.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // `Preferred` lets the area shrink below its hint when the sheet has no room, and the content
  // then scrolls.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Asks for the height the content needs at the present width, so the dialog grows with its content
// before it starts to scroll. If the content hints at 400 × 300 but needs 360 at a viewport width
// of 320, the answer is 400 wide and 360 high plus the frame.
QSize FitScrollArea::sizeHint() const {
  const QWidget* inner = widget();
  if (inner == nullptr) return QScrollArea::sizeHint();
  // The layout is asked directly where there is one, so the hint comes from the current children
  // and margins.
  const QSize hint = inner->layout() != nullptr ? inner->layout()->totalSizeHint() : inner->sizeHint();
  // Wrapped texts grow downwards at the width the area has.
  const int width = viewport()->width() > 0 ? viewport()->width() : hint.width();
  const int height = inner->hasHeightForWidth() ? inner->heightForWidth(width) : hint.height();
  // The larger height wins, so a width-based height below the plain hint can't make the area ask
  // for too little.
  return {hint.width(), std::max(height, hint.height()) + 2 * frameWidth()};
}

// Without a minimum of its own the area can give way completely, which leaves the header and
// footer their room in a low window.
QSize FitScrollArea::minimumSizeHint() const { return {0, 0}; }

// The parts are made without a parent; the layouts below hand them to the card, which deletes them
// with itself. Each card has both a radio mark and an icon, and its user hides what it doesn't
// need: the mode cards hide the icon, the `hidden_` card hides the radio mark and the badge.
ChoiceCard::ChoiceCard(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent),
      radio(new kit::RadioMark),
      icon(new kit::Icon),
      title(new kit::Text),
      detail(new kit::Text),
      badge(new kit::LaterBadge) {
  auto* column = kit::bare_column(*this);
  auto* top = new QWidget;
  auto* row = kit::bare_row(*top);
  row->addWidget(radio, 0, Qt::AlignVCenter);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // The column around the title takes the stretch, so the title gets the width that the mark and
  // the icon leave.
  row->addWidget(column_of({title}), 1);
  column->addWidget(top);
  column->addWidget(detail);
  column->addWidget(badge, 0, Qt::AlignLeft);
}

SourceRow::SourceRow(Emit emit, QWidget* parent)
    : QWidget(parent), icon_(new kit::Icon), path_(new kit::Text), detail_(new kit::Text), remove_(new kit::Button(emit)) {
  auto* row = kit::bare_row(*this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(path_, 0, Qt::AlignVCenter);
  // The stretch keeps icon and path at the leading edge and pushes the detail and the remove
  // button to the other.
  row->addStretch(1);
  row->addWidget(detail_, 0, Qt::AlignVCenter);
  row->addWidget(remove_, 0, Qt::AlignVCenter);
}

// `index` goes into both the control and the `RemoveSource` message, so a row is right only for
// the list it was rendered from. `render_what` renders every row again for that reason: once
// source 1 is removed, the former source 2 has to send 1.
void SourceRow::render(const Ctx& ctx, std::size_t index, const wizard::Source& source) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  layout()->setSpacing(wpx(l.gap_row));
  icon_->render(ctx, source.is_dir ? 3 : 4, ctx.pal.muted, l.icon);
  path_->render(ctx, shown_path(source.path), ctx.pal.ink, ctx.font_regular, l.text);
  path_direction(*path_);
  std::string detail;
  // No scan result yet: the row says that it is loading instead of showing a size of zero.
  if (!source.scan) {
    detail = messages.text("ui.loading");
  } else if (source.is_dir) {
    // A folder shows its file count, the middle dot and its size; a single file needs only the
    // size.
    detail = messages.count("ui.files", source.scan->files) + std::string(kMiddleDot) +
             core_ops::util::human(source.scan->bytes, ctx.model.catalog);
  } else {
    detail = core_ops::util::human(source.scan->bytes, ctx.model.catalog);
  }
  secondary(ctx, *detail_, detail);
  const Ctl control(CtlKind::WizardRemove, index);
  remove_->setObjectName(object_name(control));
  remove_->render(ctx, messages.text("ui.remove"), control, wizard(wm::RemoveSource{index}), Tone::Quiet, Size::Bar,
                  Width::shrink());
}

SummaryRow::SummaryRow(QWidget* parent) : QWidget(parent), label(new kit::Text), value(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(label);
  // The stretch pushes label and value to opposite edges of the row.
  row->addStretch(1);
  row->addWidget(value);
}

void SummaryRow::render(const Ctx& ctx, std::string_view label_text, std::string_view value_text) {
  label->render(ctx, label_text, ctx.pal.muted, ctx.font_regular, ctx.layout.text);
  value->render(ctx, value_text, ctx.pal.ink, ctx.font_regular, ctx.layout.text);
}

// ---- the view

WizardView::WizardView(Emit emit, std::filesystem::path working, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      working_(std::move(working)),
      content_(new QWidget),
      frame_(new DialogFrame(emit_, content_)),
      header_(new DialogHeader(emit_)),
      steps_box_(pill_row()),
      scroll_(new FitScrollArea),
      body_(new QWidget),
      summary_(new kit::Text),
      what_(new QWidget),
      no_sources_(new kit::Text),
      sources_box_(new QWidget),
      add_files_(new kit::Button(emit_)),
      profile_label_(new kit::Text),
      profiles_box_(pill_row()),
      how_(new QWidget),
      format_label_(new kit::Text),
      formats_box_(pill_row()),
      method_label_(new kit::Text),
      methods_box_(pill_row()),
      mode_label_(new kit::Text),
      modes_box_(pill_row()),
      protect_(new QWidget),
      password_label_(new kit::Text),
      password_row_(new QWidget),
      show_(new kit::Button(emit_)),
      password_hint_(new kit::Text),
      hidden_(new ChoiceCard(emit_)),
      recovery_label_(new kit::Text),
      recovery_box_(pill_row()),
      recovery_hint_(new kit::Text),
      no_password_(new kit::Text),
      foreign_limits_(new kit::Text),
      deliver_(new QWidget),
      target_label_(new kit::Text),
      target_icon_(new kit::Icon),
      target_(new kit::Text),
      change_(new kit::Button(emit_)),
      volumes_label_(new kit::Text),
      volumes_box_(pill_row()),
      parity_label_(new kit::Text),
      parity_box_(pill_row()),
      parity_hint_(new kit::Text),
      run_(new QWidget),
      ready_(new kit::Text),
      hint_box_(new BoxWidget),
      hint_(new kit::Text),
      accept_(new kit::Button(emit_)),
      dismiss_(new kit::Button(emit_)),
      problems_box_(new QWidget),
      save_error_(new kit::Text),
      rule_(new kit::HRule),
      footer_(new QWidget),
      save_open_(new kit::Button(emit_)),
      profile_name_(new TextInput),
      profile_save_(new kit::Button(emit_)),
      profile_cancel_(new kit::Button(emit_)),
      back_(new kit::Button(emit_)),
      next_(new kit::Button(emit_)) {
  // The widgets from the initialiser list live as long as the view, and the render methods fill,
  // show or hide them. The exceptions are the pooled rows, pills and texts, and the two password
  // inputs, which come and go with the model.
  kit::bare_column(*this)->addWidget(frame_);

  auto* column = kit::bare_column(*content_);
  // `render_header` reaches this box through `header_->parentWidget()` to set the margins around
  // the header.
  auto* header_box = new QWidget;
  kit::bare_row(*header_box)->addWidget(header_);
  column->addWidget(header_box);
  column->addWidget(steps_box_);
  // The scroll area alone has a stretch: it takes the height that the others leave, so the header,
  // the steps and the footer stay in place while the body scrolls.
  column->addWidget(scroll_, 1);
  column->addWidget(rule_);
  column->addWidget(footer_);

  scroll_->setWidget(body_);
  // Wrapped texts settle their height only once laid out at their width: the sheet follows.
  body_->installEventFilter(this);
  // This has to follow `setWidget`, which switches the automatic background of the widget on. With
  // both backgrounds off the sheet shows through.
  body_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* body = kit::bare_column(*body_);
  body->addWidget(summary_);
  // The five step boxes share one column and `render_body` shows one at a time. The hint, the
  // problems and the save error follow them, so they appear below whichever step is open.
  body->addWidget(what_);
  body->addWidget(how_);
  body->addWidget(protect_);
  body->addWidget(deliver_);
  body->addWidget(run_);
  body->addWidget(hint_box_);
  body->addWidget(problems_box_);
  body->addWidget(save_error_);
  // Takes the spare height, so a short step stays at the top instead of spreading out.
  body->addStretch(1);
  wraps(*hint_);
  wraps(*save_error_);

  // what
  auto* what = kit::bare_column(*what_);
  what->addWidget(no_sources_);
  kit::bare_column(*sources_box_);
  what->addWidget(sources_box_);
  auto* add_row = new QWidget;
  kit::bare_row(*add_row)->addWidget(add_files_);
  static_cast<QBoxLayout*>(add_row->layout())->addStretch(1);
  what->addWidget(add_row);
  what->addWidget(profile_label_);
  what->addWidget(profiles_box_);
  // Fixed controls get their object names once, here in the constructor. Pooled ones get theirs on
  // each render, because their names carry an index.
  add_files_->setObjectName(object_name(Ctl(CtlKind::WizardAddFiles)));

  // how
  auto* how = kit::bare_column(*how_);
  // Groups format and method, whose labels and pills belong together. `render_how` sets the
  // spacing of the group through `format_label_->parentWidget()`.
  auto* formats = column_of({format_label_, formats_box_, method_label_, methods_box_});
  how->addWidget(formats);
  how->addWidget(mode_label_);
  how->addWidget(modes_box_);

  // protect
  auto* protect = kit::bare_column(*protect_);
  protect->addWidget(password_label_);
  auto* password_row = kit::bare_row(*password_row_);
  // The row starts with this button alone; `ensure_passwords` inserts the two inputs ahead of it.
  password_row->addWidget(show_, 0, Qt::AlignVCenter);
  protect->addWidget(password_row_);
  protect->addWidget(password_hint_);
  protect->addWidget(hidden_);
  protect->addWidget(recovery_label_);
  protect->addWidget(recovery_box_);
  protect->addWidget(recovery_hint_);
  protect->addWidget(no_password_);
  protect->addWidget(foreign_limits_);
  wraps(*no_password_);
  wraps(*foreign_limits_);
  wraps(*password_hint_);
  wraps(*recovery_hint_);
  show_->setObjectName(object_name(Ctl(CtlKind::WizardShowPassword)));
  hidden_->setObjectName(object_name(Ctl(CtlKind::WizardHidden)));
  // `hidden_` is a single choice that is on or off: its icon changes with the state, and it has no
  // unavailable form that would need the badge.
  hidden_->radio->hide();
  hidden_->badge->hide();

  // deliver
  auto* deliver = kit::bare_column(*deliver_);
  deliver->addWidget(target_label_);
  auto* target_row = new QWidget;
  auto* target = kit::bare_row(*target_row);
  target->addWidget(target_icon_, 0, Qt::AlignVCenter);
  target->addWidget(target_, 0, Qt::AlignVCenter);
  target->addStretch(1);
  target->addWidget(change_, 0, Qt::AlignVCenter);
  deliver->addWidget(target_row);
  deliver->addWidget(volumes_label_);
  deliver->addWidget(volumes_box_);
  deliver->addWidget(parity_label_);
  deliver->addWidget(parity_box_);
  deliver->addWidget(parity_hint_);
  wraps(*parity_hint_);
  change_->setObjectName(object_name(Ctl(CtlKind::WizardTarget)));

  // run
  auto* run = kit::bare_column(*run_);
  // `render_run` inserts the summary rows from position 0, so this text ends up below them.
  run->addWidget(ready_);

  // hint
  auto* hint = kit::bare_row(*hint_box_);
  hint->addWidget(hint_, 1);
  hint->addWidget(accept_, 0, Qt::AlignVCenter);
  hint->addWidget(dismiss_, 0, Qt::AlignVCenter);
  accept_->setObjectName(object_name(Ctl(CtlKind::WizardAccept)));
  dismiss_->setObjectName(object_name(Ctl(CtlKind::WizardDismiss)));
  kit::bare_column(*problems_box_);

  // footer
  auto* footer = kit::bare_row(*footer_);
  footer->addWidget(save_open_);
  footer->addWidget(profile_name_);
  footer->addWidget(profile_save_);
  footer->addWidget(profile_cancel_);
  footer->addStretch(1);
  footer->addWidget(back_);
  footer->addWidget(next_);
  save_open_->setObjectName(object_name(Ctl(CtlKind::WizardSaveProfile)));
  profile_name_->setObjectName(object_name(Ctl::input(model::Field::WizardProfileName)));
  profile_save_->setObjectName(object_name(Ctl(CtlKind::WizardProfileSave)));
  profile_cancel_->setObjectName(object_name(Ctl(CtlKind::WizardProfileCancel)));
  back_->setObjectName(object_name(Ctl(CtlKind::WizardBack)));
  next_->setObjectName(object_name(Ctl(CtlKind::WizardNext)));
  // As with the passwords, only the user's edits are reported, so the text that `render_footer`
  // sets doesn't start a loop of messages.
  connect(profile_name_, &QLineEdit::textEdited, this,
          [this](const QString& text) { emit_(wizard(wm::ProfileName{text.toStdString()})); });
  // The Enter key sends the same message as the save button.
  connect(profile_name_, &QLineEdit::returnPressed, this, [this] { emit_(wizard(wm::SaveProfile{})); });
  // The focus is kept in the model, so a press is reported there as a message.
  profile_name_->on_press([this] { emit_(model::msg::Focus{Ctl::input(model::Field::WizardProfileName)}); });
  // The view stays hidden until `render` finds a wizard in the model.
  hide();
}

// The inputs are wiped here, before the base class deletes the remaining children.
WizardView::~WizardView() { retire(); }

bool WizardView::eventFilter(QObject* watched, QEvent* event) {
  // Placing the sheet resizes the body, which brings the same events back to this filter;
  // `placing_` stops that circle. While the view is hidden nothing is done, since `render` places
  // the sheet before it shows the view.
  if (watched == body_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) && !placing_ &&
      isVisible()) {
    placing_ = true;
    scroll_->updateGeometry();
    // Layouts cache their size hints; without this the sheet would be placed from the old height.
    content_->layout()->invalidate();
    // The size hasn't changed, so Qt wouldn't send a resize event by itself. One with equal old
    // and new sizes runs the frame's handler all the same.
    QResizeEvent same(frame_->size(), frame_->size());
    QCoreApplication::sendEvent(frame_, &same);  // the frame places its sheet again
    placing_ = false;
  }
  // The event is passed on, so the body still handles it.
  return QWidget::eventFilter(watched, event);
}

// Wipes and deletes both inputs. It does nothing where there are none, so each render may call it,
// and the null pointers it leaves tell `ensure_passwords` to make new ones.
void WizardView::retire() {
  // The loop goes over the addresses of the members, so the null written at the end reaches
  // `password_` and `repeat_` themselves and not copies.
  for (WizardPasswordInput** input : {&password_, &repeat_}) {
    if (*input == nullptr) continue;
    (*input)->wipe();
    delete *input;
    *input = nullptr;
  }
}

void WizardView::ensure_passwords() {
  // Both inputs are made and deleted together, so testing one is enough.
  if (password_ != nullptr) return;
  auto* row = static_cast<QBoxLayout*>(password_row_->layout());
  password_ = new WizardPasswordInput(emit_);
  repeat_ = new WizardPasswordInput(emit_);
  // Positions 0 and 1 put the inputs ahead of the show button, and the equal stretch splits the
  // remaining width between them.
  row->insertWidget(0, password_, 1);
  row->insertWidget(1, repeat_, 1);
  // A child added to a parent that is already on screen isn't visible by itself; it is shown now
  // so that the layout counts it in this render.
  password_->show();
  repeat_->show();
  for (auto [input, field] : {std::pair{password_, model::Field::WizardPassword},
                              std::pair{repeat_, model::Field::WizardRepeat}}) {
    // The field is copied into the callback, which runs long after the loop variable is gone.
    input->on_press([this, field = field] { emit_(model::msg::Focus{Ctl::input(field)}); });
  }
}

void WizardView::render(const Ctx& ctx) {
  if (!ctx.model.wizard) {
    // A closed wizard takes its inputs along, and with them the text they hold, not just their
    // visibility.
    retire();
    kit::show_if(*this, false);
    return;
  }
  const Wizard& w = *ctx.model.wizard;
  const auto& l = ctx.layout;
  // Header, body and footer come first, because the placing below measures what they have filled
  // in.
  render_header(ctx, w);
  render_body(ctx, w);
  rule_->render(ctx);
  render_footer(ctx, w);
  // The body's wanted height changed with its content: the sheet is placed from it, and once
  // more after the sheet's layout has taken the new size (texts wrap by width).
  for (int pass = 0; pass < 2; ++pass) {
    // Applies the pending layout changes now instead of with the next event, so the hint read
    // below belongs to the new content.
    body_->layout()->activate();
    scroll_->updateGeometry();
    content_->layout()->invalidate();
    frame_->render(ctx, Placement::Centred, l.dialog, l.radius_dialog);
    // Gives the body its real width. The second pass then asks for the height at that width, which
    // may differ from the first guess when texts wrap.
    frame_->sheet().layout()->activate();
  }
  // Shown last, so the dialog first appears filled and in its place.
  kit::show_if(*this, true);
}

void WizardView::render_header(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  // No bottom margin: the gap to the steps is the top margin of their own box.
  header_->parentWidget()->layout()->setContentsMargins(wpx(l.pad_dialog), wpx(l.pad), wpx(l.pad_dialog), 0);
  header_->render(ctx, messages.text(w.kind == wizard::Kind::Send ? "ui.wizard.title_send" : "ui.wizard.title"),
                  Close{Ctl(CtlKind::WizardClose), wizard(wm::Close{})});
  header_->close().setObjectName(object_name(Ctl(CtlKind::WizardClose)));
  steps_box_->layout()->setContentsMargins(wpx(l.pad_dialog), wpx(l.gap_mid), wpx(l.pad_dialog), 0);
  const text::Tr tr = ctx.tr();
  std::vector<PillSpec> pills;
  // Runs up to and including `kLastStep` and relies on the steps being numbered from 0 without
  // gaps. The number shown is one higher, so step 0 reads as 1. Each pill can send its `Goto`,
  // whichever step is open.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(wizard::kLastStep); ++i) {
    const auto step = static_cast<wizard::Step>(i);
    pills.push_back({tr.r("ui.wizard.step", {{"n", i + 1}, {"name", messages.text(wizard::step_label(step))}}),
                     step == w.step, wizard(wm::Goto{step})});
  }
  fill_pills(ctx, emit_, steps_, *steps_box_, CtlKind::WizardStep, std::move(pills), l.gap_compact);
}

void WizardView::render_body(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  const text::Tr tr = ctx.tr();
  body_->layout()->setContentsMargins(wpx(l.pad_dialog), wpx(l.pad), wpx(l.pad_dialog), wpx(l.pad));
  body_->layout()->setSpacing(wpx(l.gap_mid));
  apply_scroller(*scroll_, style::scroller(ctx.pal.border));
  scroll_->verticalScrollBar()->setFixedWidth(10);

  kit::show_if(*summary_, !w.sources.empty());
  if (!w.sources.empty()) {
    // Adds up the sources scanned so far and skips the others, so the summary grows as results
    // arrive. The sums saturate: at the largest value they stop instead of wrapping round to a
    // small number.
    wizard::Scan total;
    for (const auto& source : w.sources) {
      if (!source.scan) continue;
      total.dirs = sys::checked::saturating_add(total.dirs, source.scan->dirs);
      total.files = sys::checked::saturating_add(total.files, source.scan->files);
      total.bytes = sys::checked::saturating_add(total.bytes, source.scan->bytes);
    }
    summary_->render(ctx,
                     tr.r("ui.wizard.summary", {{"dirs", messages.count("ui.dirs", total.dirs)},
                                                {"files", messages.count("ui.files", total.files)},
                                                {"size", core_ops::util::human(total.bytes, ctx.model.catalog)}}),
                     ctx.pal.muted, ctx.font_regular, l.text);
  }

  kit::show_if(*what_, w.step == wizard::Step::What);
  kit::show_if(*how_, w.step == wizard::Step::How);
  kit::show_if(*protect_, w.step == wizard::Step::Protect);
  kit::show_if(*deliver_, w.step == wizard::Step::Deliver);
  kit::show_if(*run_, w.step == wizard::Step::Run);
  // Only the visible step is rendered. The others keep what they last showed, which does no harm
  // because each is rendered again in the same pass that shows it.
  switch (w.step) {
    case wizard::Step::What:
      render_what(ctx, w);
      break;
    case wizard::Step::How:
      render_how(ctx, w);
      break;
    case wizard::Step::Protect:
      render_protect(ctx, w);
      break;
    case wizard::Step::Deliver:
      render_deliver(ctx, w);
      break;
    case wizard::Step::Run:
      render_run(ctx, w);
      break;
  }
  // The password inputs live only on the protect step.
  if (w.step != wizard::Step::Protect || !w.can_hold_password()) retire();

  // The hint doesn't depend on the step here; the model decides whether there is a suggestion.
  render_hint(ctx);

  // One text for each problem, in the order of the list. `render_footer` asks for the same list
  // and disables the next button while it isn't empty, so the reason stands here.
  const wizard::Keys problems = w.problems();
  keep(problems_, problems.size(), box_of(*problems_box_), [] {
    auto* text = new kit::Text;
    wraps(*text);
    return text;
  });
  problems_box_->layout()->setSpacing(wpx(l.gap_mid));
  // Texts are reused between renders, so each one gets its message and its free height again.
  for (std::size_t i = 0; i < problems.size(); ++i) {
    problems_[i]->render(ctx, messages.text(problems[i]), ctx.pal.danger, ctx.font_regular, l.text_small);
    unfix_height(*problems_[i]);
  }
  kit::show_if(*problems_box_, !problems.empty());
  kit::show_if(*save_error_, w.profile_error.has_value());
  if (w.profile_error) {
    save_error_->render(ctx, messages.text(*w.profile_error), ctx.pal.danger, ctx.font_regular, l.text_small);
    unfix_height(*save_error_);
  }
}

void WizardView::render_what(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  what_->layout()->setSpacing(wpx(l.gap));
  // Exactly one of the two is visible. A hidden widget takes no place in the layout, so neither
  // leaves an empty gap behind.
  kit::show_if(*no_sources_, w.sources.empty());
  kit::show_if(*sources_box_, !w.sources.empty());
  no_sources_->render(ctx, messages.text("ui.wizard.no_sources"), ctx.pal.muted, ctx.font_regular, l.text);
  // The pool must have its size before the loop below, which indexes it by source.
  keep(sources_, w.sources.size(), box_of(*sources_box_), [this] { return new SourceRow(emit_); });
  sources_box_->layout()->setSpacing(wpx(l.xs));
  for (std::size_t i = 0; i < w.sources.size(); ++i) sources_[i]->render(ctx, i, w.sources[i]);
  add_files_->render(ctx, messages.text("ui.wizard.add_files"), Ctl(CtlKind::WizardAddFiles), wizard(wm::AddFiles{}),
                     Tone::Secondary, Size::Back, Width::shrink());
  section(ctx, *profile_label_, "ui.wizard.profile");
  std::vector<PillSpec> pills;
  for (const std::string& id : ctx.model.profile_ids()) {
    // The message carries the profile's id, not its position, so it means the same profile even if
    // the list changes.
    pills.push_back({ctx.model.profile_label(id), id == w.profile, wizard(wm::Profile{id})});
  }
  fill_pills(ctx, emit_, profiles_, *profiles_box_, CtlKind::WizardProfile, std::move(pills), l.gap_compact);
}

void WizardView::render_how(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& registry = ctx.model.registry;
  const auto& messages = registry.messages();
  const text::Tr tr = ctx.tr();
  how_->layout()->setSpacing(wpx(l.gap));
  format_label_->parentWidget()->layout()->setSpacing(wpx(l.gap));
  section(ctx, *format_label_, "ui.wizard.format");
  const std::string& own = registry.format().product.extension;
  std::vector<PillSpec> formats;
  for (const auto& choice : Wizard::formats(registry)) {
    // The program's own format is shown under the product name, any other under its id.
    std::string name = choice.id == own ? messages.product() : choice.id;
    if (!choice.available) name += std::string(kMiddleDot) + messages.text("ui.later");
    // A format that isn't available stays visible with its note but gets no message, so it can't
    // be chosen.
    formats.push_back({std::move(name), choice.id == w.format,
                       choice.available ? std::optional(wizard(wm::Format{choice.id})) : std::nullopt});
  }
  fill_pills(ctx, emit_, formats_, *formats_box_, CtlKind::WizardFormat, std::move(formats), l.gap_small);

  // With a single method, or without a write format, there is nothing to choose and the whole
  // group is hidden. The pill list then stays empty, which also removes the pills of a format
  // shown before.
  const bool methods = w.write_format && w.write_format->methods.size() > 1;
  kit::show_if(*method_label_, methods);
  kit::show_if(*methods_box_, methods);
  std::vector<PillSpec> method_pills;
  if (methods) {
    section(ctx, *method_label_, "ui.wizard.method");
    // The marked pill is the method in effect as the format resolves it, not the raw choice, which
    // may be unset.
    const auto in_effect = w.write_format->method(w.method ? std::optional<std::string_view>(*w.method) : std::nullopt);
    for (const std::string& m : w.write_format->methods) {
      method_pills.push_back({messages.text("method." + m), in_effect && *in_effect == m, wizard(wm::Method{m})});
    }
  }
  fill_pills(ctx, emit_, methods_, *methods_box_, CtlKind::WizardMethod, std::move(method_pills), l.gap_compact);

  section(ctx, *mode_label_, "ui.wizard.mode");
  const auto& defaults = registry.defaults();
  const auto& order = defaults.mode.order;
  keep(modes_, order.size(), box_of(*modes_box_), [this] {
    auto* card = new ChoiceCard(emit_);
    card->icon->hide();
    // A card takes an equal part of the width but no more height than its content asks for.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return card;
  });
  modes_box_->layout()->setSpacing(wpx(l.gap));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[i];
    ChoiceCard& card = *modes_[i];
    const Ctl control(CtlKind::WizardMode, i);
    const bool chosen = id == w.mode;
    const auto profile = defaults.modes.find(id);
    // A mode that is listed in the order but has no entry in `modes` counts as not enabled: it
    // gets the badge and no message.
    const bool enabled = profile != defaults.modes.end() && profile->second.enabled;
    card.setObjectName(object_name(control));
    card.radio->render(ctx, chosen);
    card.title->render(ctx, messages.text("mode." + id), ctx.pal.ink, ctx.font_medium, l.text_lead);
    static_cast<QBoxLayout*>(card.radio->parentWidget()->layout())->setSpacing(wpx(l.gap_small));
    kit::show_if(*card.badge, !enabled);
    kit::show_if(*card.detail, enabled);
    if (!enabled) {
      card.badge->render(ctx);
    } else {
      // Holds a value only if every source has an estimate for this mode. Sources of 100 and 50
      // bytes give 150; if the second has none, the card shows the "none" text rather than a
      // misleading 100. Foreign formats and an empty source list have no sum either.
      std::optional<std::uint64_t> sum;
      if (!w.foreign() && !w.sources.empty()) {
        sum = 0;
        for (const auto& source : w.sources) {
          const auto* found = source.estimates ? &*source.estimates : nullptr;
          // Without estimates this is a default iterator that must not be compared; the test below
          // checks `found` for null first and stops there.
          const auto entry = found ? std::find_if(found->begin(), found->end(),
                                                  [&](const wizard::Estimate& e) { return e.mode == id; })
                                   : std::vector<wizard::Estimate>::const_iterator{};
          if (found == nullptr || found->empty() || entry == found->end()) {
            sum.reset();
            break;
          }
          sum = sys::checked::saturating_add(*sum, entry->bytes);
        }
      }
      secondary(ctx, *card.detail,
                sum ? tr.r("ui.wizard.estimate", {{"size", core_ops::util::human(*sum, ctx.model.catalog)}})
                    : messages.text("ui.none"));
    }
    card.layout()->setSpacing(wpx(l.gap_small));
    // The margin includes a line width, thicker for the chosen card: with `pad_nav` 10,
    // `focus_width` 2 and `hairline` 1 the margins are 12 and 11.
    const int pad = wpx(l.pad_nav + (chosen ? l.focus_width : l.hairline));
    card.layout()->setContentsMargins(pad, pad, pad, pad);
    card.set_style(ctx.look(), style::Button::Choice, style::Flags{chosen, kit::is_focused(ctx, control)});
    // Set on every render, so a card loses its message if its mode is no longer enabled.
    card.set_message(enabled ? std::optional(wizard(wm::Mode{id})) : std::nullopt);
  }
}

void WizardView::render_protect(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& registry = ctx.model.registry;
  const auto& messages = registry.messages();
  const text::Tr tr = ctx.tr();
  protect_->layout()->setSpacing(wpx(l.gap));
  // The two flags are independent: a foreign format may be able to hold a password, and then it
  // gets the same inputs as the program's own.
  const bool password = w.can_hold_password();
  const bool own = !w.foreign();
  const std::string format_name = own ? messages.product() : w.format;

  kit::show_if(*password_label_, password);
  kit::show_if(*password_row_, password);
  kit::show_if(*password_hint_, password);
  if (password) {
    // The inputs may not exist yet, or may have been deleted by an earlier `retire`, so this has
    // to come before they are rendered.
    ensure_passwords();
    section(ctx, *password_label_, "ui.wizard.password");
    password_row_->layout()->setSpacing(wpx(l.gap_compact));
    password_->render(ctx, messages.text("ui.wizard.password"), w.password, model::Field::WizardPassword, l.text,
                      l.gap, [](model::SecretText text) { return model::WizardMsg(wm::Password{std::move(text)}); });
    repeat_->render(ctx, messages.text("ui.wizard.password_repeat"), w.repeat, model::Field::WizardRepeat, l.text,
                    l.gap, [](model::SecretText text) { return model::WizardMsg(wm::Repeat{std::move(text)}); });
    // Once the password can be read there is no need to type it twice, so the repetition
    // disappears.
    kit::show_if(*repeat_, !w.show_password);
    show_->render(ctx, messages.text(w.show_password ? "ui.wizard.password_hide" : "ui.wizard.password_show"),
                  Ctl(CtlKind::WizardShowPassword), wizard(wm::ToggleShow{}), Tone::Quiet, Size::Bar, Width::shrink());
    secondary(ctx, *password_hint_, messages.text("hint.password"));
    unfix_height(*password_hint_);
  }

  kit::show_if(*hidden_, own);
  kit::show_if(*recovery_label_, own);
  kit::show_if(*recovery_box_, own);
  kit::show_if(*recovery_hint_, own);
  // Stays empty for a foreign format, and `fill_pills` below then removes the pills left from the
  // program's own.
  std::vector<PillSpec> pills;
  if (own) {
    const Ctl control(CtlKind::WizardHidden);
    hidden_->icon->render(ctx, w.hidden ? 9 : 10, ctx.pal.accent, l.icon);
    hidden_->title->render(ctx, messages.text("ui.wizard.hidden"), ctx.pal.ink, ctx.font_regular, l.text);
    secondary(ctx, *hidden_->detail, messages.text("hint.hidden"));
    static_cast<QBoxLayout*>(hidden_->icon->parentWidget()->layout())->setSpacing(wpx(l.gap_row));
    const int pad = wpx(l.pad_nav + (w.hidden ? l.focus_width : l.hairline));
    hidden_->layout()->setContentsMargins(pad, pad, pad, pad);
    hidden_->layout()->setSpacing(wpx(l.xs));
    hidden_->set_style(ctx.look(), style::Button::Choice, style::Flags{w.hidden, kit::is_focused(ctx, control)});
    hidden_->set_message(wizard(wm::ToggleHidden{}));
    section(ctx, *recovery_label_, "ui.wizard.recovery");
    for (const std::uint8_t pct : registry.defaults().recovery.presets_pct) {
      // Zero reads as "off", any other preset as a percentage. The value is widened to `int`
      // because `std::uint8_t` is a character type and might otherwise be taken for a letter.
      pills.push_back({pct == 0 ? messages.text("ui.wizard.off") : tr.r("ui.wizard.pct", {{"pct", int{pct}}}),
                       pct == w.recovery_pct, wizard(wm::Recovery{pct})});
    }
    secondary(ctx, *recovery_hint_, messages.text("hint.recovery"));
    unfix_height(*recovery_hint_);
  }
  fill_pills(ctx, emit_, recovery_, *recovery_box_, CtlKind::WizardRecovery, std::move(pills), l.gap_compact);

  // The limits appear for any foreign format, the note on passwords only for one that can't hold
  // them.
  kit::show_if(*no_password_, w.foreign() && !password);
  kit::show_if(*foreign_limits_, w.foreign());
  if (w.foreign()) {
    secondary(ctx, *no_password_, tr.r("ops.foreign_no_password", {{"format", format_name}}));
    secondary(ctx, *foreign_limits_, tr.r("ui.wizard.foreign_limits", {{"format", format_name}}));
    unfix_height(*no_password_);
    unfix_height(*foreign_limits_);
  }
}

void WizardView::render_deliver(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& registry = ctx.model.registry;
  const auto& messages = registry.messages();
  const text::Tr tr = ctx.tr();
  deliver_->layout()->setSpacing(wpx(l.gap));
  section(ctx, *target_label_, "ui.wizard.target");
  target_icon_->parentWidget()->layout()->setSpacing(wpx(l.gap_row));
  target_icon_->render(ctx, 3, ctx.pal.muted, l.icon);
  // Shows the result of the same rule as `wizard_destination`, so the user sees the folder that
  // applies even before choosing one.
  target_->render(ctx, shown_path(wizard_destination(w, working_)), ctx.pal.ink,
                  ctx.font_regular, l.text);
  path_direction(*target_);
  change_->render(ctx, messages.text("ui.change"), Ctl(CtlKind::WizardTarget), wizard(wm::ChooseTarget{}),
                  Tone::Secondary, Size::Back, Width::shrink());

  const bool own = !w.foreign();
  const auto& volumes = registry.defaults().volumes;
  kit::show_if(*volumes_label_, own);
  kit::show_if(*volumes_box_, own);
  std::vector<PillSpec> volume_pills;
  if (own) {
    section(ctx, *volumes_label_, "ui.wizard.volumes");
    for (const std::string& id : volumes.order) {
      std::string name = messages.text("volume." + id);
      const auto preset = volumes.presets.find(id);
      // Only a known preset above zero bytes gets its size in the label; the rest show the plain
      // name.
      if (preset != volumes.presets.end() && preset->second.bytes > 0) {
        name = tr.r("ui.wizard.volume_size",
                    {{"name", name}, {"size", core_ops::util::human(preset->second.bytes, ctx.model.catalog)}});
      }
      volume_pills.push_back({std::move(name), id == w.volume, wizard(wm::Volume{id})});
    }
  }
  fill_pills(ctx, emit_, volumes_, *volumes_box_, CtlKind::WizardVolume, std::move(volume_pills), l.gap_small);

  // `render_run` asks the same question, so a parity that isn't offered here doesn't turn up in
  // the summary either.
  const bool parity = w.parity_shown(registry);
  kit::show_if(*parity_label_, parity);
  kit::show_if(*parity_box_, parity);
  kit::show_if(*parity_hint_, parity);
  std::vector<PillSpec> parity_pills;
  if (parity) {
    section(ctx, *parity_label_, "ui.wizard.parity");
    for (const std::uint32_t n : volumes.parity_presets) {
      parity_pills.push_back(
          {n == 0 ? messages.text("ui.wizard.parity_off") : std::to_string(n), n == w.parity, wizard(wm::Parity{n})});
    }
    secondary(ctx, *parity_hint_, messages.text("hint.parity"));
    unfix_height(*parity_hint_);
  }
  fill_pills(ctx, emit_, parity_, *parity_box_, CtlKind::WizardParity, std::move(parity_pills), l.gap_compact);
}

void WizardView::render_run(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& registry = ctx.model.registry;
  const auto& messages = registry.messages();
  const text::Tr tr = ctx.tr();
  const bool own = !w.foreign();
  const std::string yes = messages.text("ui.yes");
  const std::string no = messages.text("ui.no");
  // Pairs of a message key and a finished value. The key gives both the label and the object name
  // of the row.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("ui.wizard.profile", ctx.model.profile_label(w.profile));
  rows.emplace_back("ui.wizard.format", own ? messages.product() : w.format);
  if (w.write_format) {
    // Unlike in `render_how`, a single method is listed too, since this is a summary and not a
    // choice. The row is left out if no method is in effect.
    if (const auto method = w.write_format->method(w.method ? std::optional<std::string_view>(*w.method)
                                                            : std::nullopt)) {
      rows.emplace_back("ui.wizard.method", messages.text("method." + std::string(*method)));
    }
  }
  rows.emplace_back("ui.wizard.mode", messages.text("mode." + w.mode));
  // Only whether there is a password is shown, not the password or its length.
  rows.emplace_back("ui.wizard.password", w.password.empty() ? no : yes);
  if (own) {
    rows.emplace_back("ui.wizard.hidden", w.hidden ? yes : no);
    rows.emplace_back("ui.wizard.recovery", tr.r("ui.wizard.pct", {{"pct", int{w.recovery_pct}}}));
    rows.emplace_back("ui.wizard.volumes", messages.text("volume." + w.volume));
  }
  // The parity the job will write: none unless it is shown.
  const std::uint32_t parity = w.parity_shown(registry) ? w.parity : 0;
  if (parity != 0) rows.emplace_back("ui.wizard.parity", std::to_string(parity));

  run_->layout()->setSpacing(wpx(l.gap_compact));
  // The number of rows depends on the format, the method and the parity, so the pool is adjusted
  // on each render. New rows go in above `ready_`.
  keep(rows_, rows.size(), box_of(*run_), [] { return new SummaryRow; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row, for instance, is named "WizardRun.ui.wizard.profile"; the name follows the
    // key and not the position, which shifts when rows are left out.
    rows_[i]->setObjectName(QString::fromStdString("WizardRun." + rows[i].first));
    rows_[i]->render(ctx, messages.text(rows[i].first), rows[i].second);
  }
  ready_->render(ctx, messages.text("ui.wizard.ready"), ctx.pal.success, ctx.font_regular, l.text);
}

void WizardView::render_hint(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  const auto suggestion = ctx.model.wizard_suggestion();
  kit::show_if(*hint_box_, suggestion.has_value());
  // The box is hidden by now, so the old texts inside may stay.
  if (!suggestion) return;
  hint_box_->set_box(style::soft_box(ctx.look()));
  hint_box_->layout()->setContentsMargins(wpx(l.gap), wpx(l.gap), wpx(l.gap), wpx(l.gap));
  hint_box_->layout()->setSpacing(wpx(l.gap_compact));
  hint_->render(ctx, suggestion->notice(ctx.model.catalog).text, ctx.pal.ink, ctx.font_regular, l.text);
  unfix_height(*hint_);
  // The button's label depends on the suggestion: adding a password, or splitting into volumes.
  // Any other suggestion has nothing to accept and offers only the dismissal. Both labels send the
  // same `AcceptSuggestion`, so it is up to the model to know which one is meant.
  std::optional<std::string_view> accept;
  if (suggestion->msg_id == "ui.wizard.suggest_password") {
    accept = "ui.add";
  } else if (ctx.model.wizard_suggestion_volume()) {
    accept = "ui.wizard.split";
  }
  kit::show_if(*accept_, accept.has_value());
  if (accept) {
    accept_->render(ctx, messages.text(*accept), Ctl(CtlKind::WizardAccept), wizard(wm::AcceptSuggestion{}),
                    Tone::Secondary, Size::Bar, Width::shrink());
  }
  dismiss_->render(ctx, messages.text("ui.wizard.dont_suggest"), Ctl(CtlKind::WizardDismiss),
                   wizard(wm::DismissSuggestion{}), Tone::Quiet, Size::Tight, Width::shrink());
}

void WizardView::render_footer(const Ctx& ctx, const Wizard& w) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  footer_->layout()->setContentsMargins(wpx(l.pad_dialog), wpx(l.gap_mid), wpx(l.pad_dialog), wpx(l.gap_mid));
  footer_->layout()->setSpacing(wpx(l.gap_small));
  // Having a name, even an empty one, means that the user is naming a profile; the input and its
  // two buttons then replace the save link.
  const bool naming = w.profile_name.has_value();
  kit::show_if(*save_open_, !naming);
  kit::show_if(*profile_name_, naming);
  kit::show_if(*profile_save_, naming);
  kit::show_if(*profile_cancel_, naming);
  if (naming) {
    const QString value = QString::fromStdString(*w.profile_name);
    // Set only when it differs, because `setText` moves the cursor to the end and would disturb
    // typing in the middle.
    if (profile_name_->text() != value) profile_name_->setText(value);
    profile_name_->setPlaceholderText(QString::fromStdString(messages.text("ui.profiles.name")));
    profile_name_->setFont(sized(ctx.font_regular, l.text));
    profile_name_->setFixedWidth(wpx(l.search));
    profile_name_->setFixedHeight(wpx(l.target));
    profile_name_->setTextMargins(wpx(l.gap), 0, wpx(l.gap), 0);
    profile_name_->setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter
                                          : Qt::AlignLeft | Qt::AlignVCenter);
    profile_name_->set_style(ctx.look(), TextInput::Kind::Field, true);
    profile_save_->render(ctx, messages.text("ui.profiles.save"), Ctl(CtlKind::WizardProfileSave),
                          wizard(wm::SaveProfile{}), Tone::Secondary, Size::Back, Width::shrink());
    profile_cancel_->render(ctx, messages.text("ui.cancel"), Ctl(CtlKind::WizardProfileCancel),
                            wizard(wm::SaveProfileCancel{}), Tone::Quiet, Size::Bar, Width::shrink());
  } else {
    save_open_->render(ctx, messages.text("ui.wizard.save_profile"), Ctl(CtlKind::WizardSaveProfile),
                       wizard(wm::SaveProfileOpen{}), Tone::Link, Size::RowTight, Width::shrink());
  }
  // The first step has nothing to go back to.
  kit::show_if(*back_, w.step != wizard::Step::What);
  back_->render(ctx, messages.text("ui.wizard.back"), Ctl(CtlKind::WizardBack), wizard(wm::Back{}), Tone::Secondary,
                Size::Back, Width::shrink());
  // The last step changes only the label; the message remains `Next`. While the wizard reports
  // problems the button has no message, on whichever step it stands.
  next_->render(ctx, messages.text(w.step == wizard::Step::Run ? "ui.wizard.start" : "ui.wizard.next"),
                Ctl(CtlKind::WizardNext), w.problems().empty() ? std::optional(wizard(wm::Next{})) : std::nullopt,
                Tone::Primary, Size::Next, Width::shrink());
}

// The view comes back already rendered, and hidden if the model has no wizard. Later changes of
// the model need further calls to `render`.
WizardView* wizard_view(const Ctx& ctx, Emit emit, std::filesystem::path working, QWidget* parent) {
  auto* view = new WizardView(std::move(emit), std::move(working), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
