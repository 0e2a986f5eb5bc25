/*
 * Turns the model's state of an open archive into widgets, and the user's clicks and typing into
 * messages. Each constructor builds its widget tree once; render() then sets texts, styles,
 * visibility and messages from the context and the archive view, and is called again to show a
 * newer state. ArchivePanel::render picks one of four bodies from the archive's status and renders
 * the header and that body. Input handlers change no model state themselves: they pass a message
 * to `emit`, and the result shows at a later render. Widgets are reused between renders, so what
 * one render sets the next must set again or undo.
 */
#include "app/shell/archive_panel.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/home.hpp"
#include "app/shell/names.hpp"
#include "app/shell/secret_input.hpp"
#include "core-ops/util.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHideEvent>

#include <cmath>
#include <limits>

namespace app::ui {

namespace {

// Layout measures are floats and Qt takes whole pixels. Rounds to the nearest, halves away from
// zero: 10.4 gives 10, 10.5 gives 11.
int panel_px(float value) { return static_cast<int>(std::lround(value)); }

// Lets a text wrap over as many lines as it needs (kit texts are one line high).
void wrapping(kit::Text& text) {
  // Turning on word wrap is not enough: a label still held to one line's height would cut off the
  // second. QWIDGETSIZE_MAX is Qt's value for no maximum.
  text.setWordWrap(true);
  text.setMinimumHeight(0);
  text.setMaximumHeight(QWIDGETSIZE_MAX);
  text.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Shortens a one-line text to `width` pixels with an ellipsis at its end.
void elide_to(kit::Text& text, int width) {
  // A width of zero or less leaves the text whole and the maximum width untouched.
  if (width <= 0) return;
  const QFontMetrics metrics(text.font());
  const QString elided = metrics.elidedText(text.text(), Qt::ElideRight, width);
  // The shortened text replaces the label's own, so the full text is lost to the widget. Set the
  // full text again before each call, or a label once cut stays cut when there is more room.
  if (elided != text.text()) text.setText(elided);
  text.setMaximumWidth(width);
}

// Goes through QString because one letter may take several UTF-8 bytes; raising case byte by byte
// would miss letters outside ASCII.
std::string upper(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

// Both separators are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
// assumes for the source.
constexpr std::string_view kCrumbSeparator = "\xE2\x80\xBA";  // U+203A
constexpr std::string_view kDot = " \xC2\xB7 ";                 // " · "

}  // namespace

// The portable default is read only for a portable layout; for any other the answer is true
// whatever that default says.
bool saving_passwords(const model::Model& model) {
  return !model.registry.live().layout.is_portable() || model.registry.defaults().portable.saved_passwords;
}

// An archive with a `format` set returns before its health is looked at. It gets no text, and
// StatusFooter::render hides a badge without text.
HealthBadge health_badge(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  if (archive.format) return {p.muted, std::nullopt, std::nullopt};
  return std::visit(
      [&](const auto& health) -> HealthBadge {
        using State = std::decay_t<decltype(health)>;
        if constexpr (std::is_same_v<State, model::health::Untested>) {
          return {p.muted, std::nullopt, tr.r("ui.archive.health_unknown")};
        } else if constexpr (std::is_same_v<State, model::health::Testing>) {
          std::string text = tr.r("ui.archive.health_checking");
          // A total of zero leaves the percentage out, which also keeps the division below from
          // dividing by zero.
          if (health.total > 0) {
            std::uint64_t scaled = 0;
            // Multiplies before dividing so that whole-number division keeps the percentage: 50 of
            // 200 gives 5000 / 200 = 25. A product too large for 64 bits is capped instead of
            // wrapping round.
            if (__builtin_mul_overflow(health.done, std::uint64_t{100}, &scaled)) {
              scaled = std::numeric_limits<std::uint64_t>::max();
            }
            text += " " + tr.r("ui.jobs.progress", {{"pct", std::to_string(scaled / health.total)}});
          }
          return {p.muted, std::nullopt, std::move(text)};
        } else if constexpr (std::is_same_v<State, model::health::Intact>) {
          return {p.success, std::uint8_t{9}, tr.r("ui.archive.health_ok")};
        } else {
          // Takes whatever health state is not named above and reads its `count`. A new state
          // without that member fails to compile here; one that has it would show as bad until it
          // gets its own branch.
          return {p.danger, std::uint8_t{11}, tr.r("ui.archive.health_bad", {{"count", std::to_string(health.count)}})};
        }
      },
      archive.health);
}

std::string kind_line(const Ctx& ctx, const tree::Node& node) {
  const auto& model = ctx.model;
  const std::string size = core_ops::util::human(node.size, model.catalog);
  if (node.is_dir) return model.registry.messages().count("ui.files", node.files) + std::string(kDot) + size;
  // Only the last dot counts: "data.tar.gz" gives GZ, and ".profile" gives PROFILE. With the dot
  // at the very end, substr starts exactly at the name's length, which is allowed and gives an
  // empty view.
  const auto dot = node.name.rfind('.');
  if (dot == std::string::npos) return size;
  return upper(std::string_view(node.name).substr(dot + 1)) + std::string(kDot) + size;
}

// ---- header

CrumbButton::CrumbButton(Emit emit, QWidget* parent) : ui::Button(std::move(emit), parent), label_(new kit::Text) {
  // The label is created without a parent; adding it to the button's layout makes the button its
  // parent, which then deletes it. The other constructors here rely on the same Qt rule.
  kit::bare_row(*this)->addWidget(label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// `depth` makes both the control's identity and the message a click sends, so the two cannot
// disagree. Depth 0 is the archive's own name, 1 the first folder below it.
void CrumbButton::render(const Ctx& ctx, std::string_view text, std::size_t depth) {
  const model::Ctl control(model::CtlKind::Crumb, depth);
  setObjectName(object_name(control));
  label_->render(ctx, text, ctx.pal.muted, ctx.font_regular, ctx.layout.text);
  set_style(ctx.look(), kit::style_of(kit::Tone::Plain), style::Flags{false, kit::is_focused(ctx, control)});
  set_message(model::Msg(model::msg::Crumb{depth}));
}

ArchiveHeader::ArchiveHeader(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      back_(new kit::IconButton(emit_)),
      forward_(new kit::IconButton(emit_)),
      crumb_row_(new QWidget),
      last_(new kit::Text),
      search_box_(new BoxWidget),
      search_icon_(new kit::Icon),
      search_(new TextInput),
      close_(new kit::IconButton(emit_)) {
  // `emit` was moved into `emit_`, so the buttons copy from the member. That works because `emit_`
  // is declared before them in the class: members are initialised in the order of declaration, not
  // in the order of the list.
  auto* row = kit::bare_row(*this);
  row->addWidget(back_);
  row->addWidget(forward_);
  kit::bare_row(*crumb_row_);
  row->addWidget(crumb_row_);
  // The stretch takes the spare width, which pushes the search box and the close button to the far
  // end of the row.
  row->addStretch(1);
  auto* search_row = kit::bare_row(*search_box_);
  search_row->addWidget(search_icon_);
  search_row->addWidget(search_, 1);
  row->addWidget(search_box_);
  row->addWidget(close_);
  back_->setObjectName(object_name(model::Ctl(model::CtlKind::Back)));
  forward_->setObjectName(object_name(model::Ctl(model::CtlKind::Forward)));
  close_->setObjectName(object_name(model::Ctl(model::CtlKind::Action, 9)));
  search_->setObjectName(object_name(model::Ctl::input(model::Field::Search)));
  // The model places the keyboard focus (a click or its focus effect); the toolkit's first
  // focus when the window appears must not ring the field.
  search_->setFocusPolicy(Qt::ClickFocus);
  // textEdited fires for the user's edits but not for setText(), so the query that render() writes
  // into the field is not sent back as a new search.
  QObject::connect(search_, &QLineEdit::textEdited, search_, [this](const QString& text) {
    if (emit_) emit_(model::msg::Search{text.toStdString()});
  });
  search_->on_key([this](std::uint64_t value) {
    if (emit_) emit_(model::msg::Key{value});
  });
  search_->on_press([this] {
    if (emit_) emit_(model::msg::Focus{model::Ctl::input(model::Field::Search)});
  });
}

std::vector<std::string> ArchiveHeader::crumbs() const {
  std::vector<std::string> texts;
  for (const auto* button : crumb_buttons_) {
    // isVisibleTo asks whether the button would show if the row did, so the answer is also right
    // before the window has been shown. It leaves out the surplus buttons that render() hid.
    if (!button->isVisibleTo(crumb_row_)) continue;
    // The label is private to CrumbButton, so its text is read through the Qt object tree.
    texts.push_back(button->findChild<QLabel*>()->text().toStdString());
  }
  texts.push_back(last_->text().toStdString());
  return texts;
}

void ArchiveHeader::render(const Ctx& ctx, const model::ArchiveView& archive, bool simple) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& browser = archive.browser;
  setFixedHeight(panel_px(l.control));
  layout()->setSpacing(panel_px(l.gap_compact));

  kit::show_if(*back_, simple);
  kit::show_if(*forward_, simple);
  // An empty history leaves the message unset, so the button is rendered with nothing to send.
  // Forward works the same way.
  std::optional<model::Msg> back;
  if (!browser.back_history().empty()) back = model::Msg(model::msg::BrowseBack{});
  std::optional<model::Msg> forward;
  if (!browser.forward_history().empty()) forward = model::Msg(model::msg::BrowseForward{});
  back_->render(ctx, 7, model::Ctl(model::CtlKind::Back), std::move(back));
  forward_->render(ctx, 8, model::Ctl(model::CtlKind::Forward), std::move(forward));

  // The crumbs: the archive's name, then the shown folder's path; every one but the last goes
  // back to its depth.
  std::vector<std::string> names{shown_name(archive.name())};
  for (const auto& component : browser.current()) names.push_back(shown_name(component));
  auto* crumb_layout = static_cast<QHBoxLayout*>(crumb_row_->layout());
  crumb_layout->setSpacing(panel_px(l.gap_small));
  // `names` holds at least the archive's name, so the subtraction cannot go below zero. For folder
  // docs/2020 there are three names: two buttons at depths 0 and 1, and "2020" as plain text. At
  // the top there are no buttons.
  const std::size_t buttons = names.size() - 1;
  // The pool only grows and is reused by later renders. A button and its separator are added
  // together, so one index serves both vectors.
  while (crumb_buttons_.size() < buttons) {
    crumb_buttons_.push_back(new CrumbButton(emit_));
    separators_.push_back(new kit::Text);
  }
  // Laid out anew each time: button, separator, button, …, the last crumb.
  while (crumb_layout->count() > 0) delete crumb_layout->takeAt(0);
  for (std::size_t i = 0; i < crumb_buttons_.size(); ++i) {
    const bool shown = i < buttons;
    kit::show_if(*crumb_buttons_[i], shown);
    kit::show_if(*separators_[i], shown);
    // After going up from a deep folder the pool has more buttons than the path needs. The surplus
    // is hidden and left out of the layout, but keeps the row as its parent, so it is still
    // deleted with it.
    if (!shown) {
      crumb_buttons_[i]->setParent(crumb_row_);
      separators_[i]->setParent(crumb_row_);
      crumb_buttons_[i]->hide();
      separators_[i]->hide();
      continue;
    }
    crumb_buttons_[i]->render(ctx, names[i], i);
    separators_[i]->render(ctx, kCrumbSeparator, p.faint, ctx.font_regular, l.text);
    crumb_layout->addWidget(crumb_buttons_[i]);
    crumb_layout->addWidget(separators_[i]);
    crumb_buttons_[i]->show();
    separators_[i]->show();
  }
  last_->render(ctx, names.back(), p.ink, ctx.font_medium, l.text);
  // The loop that emptied the layout took this crumb out as well, so it is put back each time,
  // behind the last separator.
  crumb_layout->addWidget(last_);

  const bool listed = std::holds_alternative<model::archive_status::Listed>(archive.status);
  const bool search_focused = kit::is_focused(ctx, model::Ctl::input(model::Field::Search));
  // The simple view has the field whenever the archive is listed. The advanced view shows it only
  // while there is a query or the model has put the focus there.
  kit::show_if(*search_box_, listed && (!browser.query().empty() || simple || search_focused));
  search_box_->setFixedSize(panel_px(l.archive_search), panel_px(l.control));
  search_box_->set_box(style::outlined(p.surface, p.field_border, l.radius, l.hairline));
  search_box_->layout()->setContentsMargins(panel_px(l.hairline + l.gap), 0, panel_px(l.hairline + l.gap), 0);
  search_box_->layout()->setSpacing(panel_px(l.gap_compact));
  search_icon_->render(ctx, 1, p.muted, l.icon_small);
  const QString query = QString::fromStdString(browser.query());
  // setText moves the cursor to the end, so the field is left alone when it already holds the
  // query. Otherwise typing in the middle of a word would throw the cursor to its end at the next
  // render.
  if (search_->text() != query) search_->setText(query);
  search_->setPlaceholderText(QString::fromStdString(ctx.tr().r("ui.act.search")));
  search_->setFont(sized(ctx.font_regular, l.text));
  search_->setTextMargins(panel_px(l.xs), 0, panel_px(l.xs), 0);
  // Qt mirrors left and right for a right-to-left widget, which would turn AlignRight into the
  // left edge; AlignAbsolute stops that. The password field does the same.
  search_->setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter
                                  : Qt::AlignLeft | Qt::AlignVCenter);
  search_->set_style(ctx.look(), TextInput::Kind::Field, false);

  close_->render(ctx, 10, model::Ctl(model::CtlKind::Action, 9), model::Msg(model::msg::Action{9}));
}

// ---- password card

ArchivePasswordInput::ArchivePasswordInput(Emit emit, QWidget* parent) : TextInput(parent), emit_(std::move(emit)) {
  setEchoMode(QLineEdit::Password);
  setObjectName(object_name(model::Ctl::input(model::Field::ArchivePassword)));
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Each edit sends the field's whole content, not just the character typed.
    if (emit_) emit_(model::msg::ArchivePassword{secret_text(text)});
  });
  connect(this, &QLineEdit::returnPressed, this, [this] {
    // Only the password card the user sees submits a password.
    if (emit_ && isVisible()) emit_(model::msg::Unlock{});
  });
  on_press([this] {
    if (emit_) emit_(model::msg::Focus{model::Ctl::input(model::Field::ArchivePassword)});
  });
}

void ArchivePasswordInput::render(const Ctx& ctx, const model::SecretText& value) {
  // Set only when it differs, so the cursor stays where the user typed.
  if (!shows_secret(*this, value)) setText(QString::fromUtf8(value.view().data(), static_cast<qsizetype>(value.size())));
  setPlaceholderText(QString::fromStdString(ctx.tr().r("ui.wizard.password")));
  setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  setFont(sized(ctx.font_regular, ctx.layout.text_large));
  const int pad = panel_px(ctx.layout.gap);
  setTextMargins(pad, pad, pad, pad);
  set_style(ctx.look(), Kind::Field, true);
}

void ArchivePasswordInput::hideEvent(QHideEvent* event) {
  // The card goes once the archive opens: the typed text does not stay in the widget.
  if (!event->spontaneous()) clear();
  TextInput::hideEvent(event);
}

PasswordCard::PasswordCard(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      title_(new kit::Text),
      input_(new ArchivePasswordInput(emit)),
      wrong_(new kit::Text),
      remember_(new ui::Button(emit)),
      remember_icon_(new kit::Icon),
      remember_text_(new kit::Text),
      unlock_(new kit::Button(emit)) {
  // The input and both buttons each take a copy of `emit`; the card keeps none, as it sends
  // nothing itself.
  auto* column = kit::bare_column(*this);
  column->addWidget(title_);
  column->addWidget(input_);
  column->addWidget(wrong_);
  auto* inside = kit::bare_row(*remember_);
  inside->addWidget(remember_icon_);
  inside->addWidget(remember_text_);
  inside->addStretch(1);
  column->addWidget(remember_);
  // The alignment keeps the button at its own width on the leading side; without it the column
  // would stretch the button across the card.
  column->addWidget(unlock_, 0, Qt::AlignLeading);
  remember_->setObjectName(object_name(model::Ctl(model::CtlKind::Remember)));
  unlock_->setObjectName(object_name(model::Ctl(model::CtlKind::Unlock)));
}

void PasswordCard::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  set_box(style::card(ctx.look()));
  const int pad = panel_px(l.pad_large);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(panel_px(l.gap));
  // Equal upper and lower limits fix the width, so a longer title wraps instead of widening the
  // card.
  setMaximumWidth(panel_px(l.narrow));
  setMinimumWidth(panel_px(l.narrow));

  title_->render(ctx, tr.r(archive.unknown_or_hidden ? "error.unknown_or_hidden" : "ui.archive.password_needed"), p.ink,
                 ctx.font_strong, l.heading);
  wrapping(*title_);  // the longer title of a file of no known kind takes a second line
  input_->render(ctx, archive.password_text);
  const auto* locked = std::get_if<model::archive_status::Locked>(&archive.status);
  // get_if gives null for any status but Locked, and the null test comes first. A locked archive
  // whose `wrong` is not set shows no error line.
  kit::show_if(*wrong_, locked != nullptr && locked->wrong);
  wrong_->render(ctx, tr.r("ui.archive.password_wrong"), p.danger, ctx.font_regular, l.text);

  // Offered only when all three hold: saving is allowed in this layout, the archive has a key id,
  // and the password did not come from the store already.
  const bool remember = saving_passwords(ctx.model) && archive.key_id.has_value() && !archive.from_store;
  kit::show_if(*remember_, remember);
  const model::Ctl remember_control(model::CtlKind::Remember);
  remember_->setFixedHeight(panel_px(l.target));
  remember_->layout()->setSpacing(panel_px(l.gap_small));
  remember_icon_->render(ctx, archive.remember ? 9 : 10, archive.remember ? p.accent : p.faint, l.icon);
  remember_text_->render(ctx, tr.r("ui.keys.remember"), p.ink, ctx.font_regular, l.text);
  remember_->set_style(ctx.look(), kit::style_of(kit::Tone::Plain),
                       style::Flags{false, kit::is_focused(ctx, remember_control)});
  // The button keeps no ticked state of its own. A click only sends the message, and the icon
  // follows `archive.remember` at the next render.
  remember_->set_message(model::Msg(model::msg::Dialog{model::dialog_msg::Remember{}}));

  // While the field is empty the button carries no message; the first character typed gives it one
  // at the next render.
  std::optional<model::Msg> unlock;
  if (!archive.password_text.empty()) unlock = model::Msg(model::msg::Unlock{});
  unlock_->render(ctx, tr.r("ui.archive.unlock"), model::Ctl(model::CtlKind::Unlock), std::move(unlock),
                  kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());
}

// ---- failure card

FailureCard::FailureCard(Emit emit, QWidget* parent)
    : BoxWidget(parent), message_(new kit::Text), log_(new kit::Text), repair_(new kit::Button(emit)) {
  auto* column = kit::bare_column(*this);
  column->addWidget(message_);
  column->addWidget(log_);
  column->addWidget(repair_, 0, Qt::AlignLeading);
  repair_->setObjectName(object_name(model::Ctl(model::CtlKind::Repair)));
}

void FailureCard::render(const Ctx& ctx, const model::Failure& failure) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  set_box(style::warning_box(ctx.look()));
  const int pad = panel_px(l.pad);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(panel_px(l.gap));
  setMaximumWidth(panel_px(l.content));
  message_->render(ctx, failure.text, p.warn_ink, ctx.font_regular, l.text_large);
  wrapping(*message_);
  // The log path is optional, and it is read only inside the check below. Without one the label is
  // hidden, and any text from an earlier failure stays in it unseen.
  kit::show_if(*log_, failure.log.has_value());
  if (failure.log) {
    log_->render(ctx, tr.r("ui.dialog.log", {{"path", ::registry::display_path(*failure.log)}}), p.muted,
                 ctx.font_regular, l.text_small);
    wrapping(*log_);
  }
  // Whether repair is offered depends on the model's context, not on the `failure` passed in, so
  // the same failure can show with or without the button.
  const bool repair = ctx.model.context().damaged;
  kit::show_if(*repair_, repair);
  repair_->render(ctx, tr.r("ui.act.repair"), model::Ctl(model::CtlKind::Repair), model::Msg(model::msg::Action{10}),
                  kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());
}

// ---- preview panel

PreviewPanel::PreviewPanel(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      box_(new PreviewBox),
      details_(new QWidget),
      name_(new kit::Text),
      kind_(new kit::Text),
      open_(new kit::Button(emit)),
      extract_(new kit::Button(emit)),
      hint_(new kit::Text) {
  auto* column = kit::bare_column(*this);
  column->addWidget(box_);
  auto* details = kit::bare_column(*details_);
  details->addWidget(name_);
  details->addWidget(kind_);
  // This holder is not kept in a member; render() reaches it as the parent of `open_`. Moving that
  // button to another parent would make render() set spacing and margins on the wrong widget.
  auto* buttons = new QWidget;
  auto* row = kit::bare_row(*buttons);
  row->addWidget(open_, 1);
  row->addWidget(extract_, 1);
  details->addWidget(buttons);
  column->addWidget(details_);
  column->addWidget(hint_);
  column->addStretch(1);
  hint_->setWordWrap(true);
  open_->setObjectName(object_name(model::Ctl(model::CtlKind::OpenSelected)));
  extract_->setObjectName(object_name(model::Ctl(model::CtlKind::Extract)));
}

void PreviewPanel::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  set_box(style::card(ctx.look()));
  setFixedWidth(panel_px(l.preview));
  const int pad = panel_px(l.gap_mid + l.hairline);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(panel_px(l.gap));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

  box_->render(ctx, archive);

  const auto& browser = archive.browser;
  const auto& selection = browser.selection();
  // The selection is an index into the tree's nodes. One past the end, or none at all, hides the
  // details instead of reaching node() with a bad index.
  const bool selected = selection && *selection < browser.tree().nodes().size();
  kit::show_if(*details_, selected);
  if (selected) {
    const auto& node = browser.tree().node(*selection);
    // The width left for text once the padding on both sides is gone: a panel of 300 with a pad of
    // 15 leaves 270. `pad` must be the value used for the layout's margins above, or the texts are
    // cut too early or too late.
    const int inner = panel_px(l.preview) - 2 * pad;
    name_->render(ctx, shown_name(node.name), p.ink, ctx.font_strong, l.text_large);
    // Must follow render(): elide_to measures the text and font the label holds at that moment.
    elide_to(*name_, inner);
    kind_->render(ctx, kind_line(ctx, node), p.faint, ctx.font_regular, l.text_small);
    elide_to(*kind_, inner);
    auto* details = static_cast<QVBoxLayout*>(details_->layout());
    details->setSpacing(0);
    // The buttons stand `gap` under the name and kind.
    details->setContentsMargins(0, 0, 0, 0);
    open_->parentWidget()->layout()->setSpacing(panel_px(l.gap_compact));
    // These are the holder widget's own margins, not its layout's. They make the gap above the
    // buttons, while the spacing of the details column stays 0 so that name and kind sit close
    // together.
    open_->parentWidget()->setContentsMargins(0, panel_px(l.gap), 0, 0);
    open_->render(ctx, tr.r("ui.open"), model::Ctl(model::CtlKind::OpenSelected), model::Msg(model::msg::OpenSelected{}),
                  kit::Tone::Secondary, kit::Size::Row, kit::Width::fill());
    extract_->render(ctx, tr.r("ui.archive.extract"), model::Ctl(model::CtlKind::Extract),
                     model::Msg(model::msg::ExtractArchive{}), kit::Tone::Primary, kit::Size::Row, kit::Width::fill());
  }
  // Stands outside the selection check, so the hint is there with or without a selected row.
  hint_->render(ctx, tr.r("ui.archive.preview_hint"), p.faint, ctx.font_regular, l.text_tiny);
  wrapping(*hint_);
}

// ---- the panel

ArchivePanel::ArchivePanel(Emit emit, QWidget* parent)
    : QWidget(parent),
      header_box_(new BoxWidget),
      header_(new ArchiveHeader(emit)),
      open_error_box_(new BoxWidget),
      open_error_(new kit::Text),
      rule_(new kit::HRule),
      loading_(new kit::Text),
      loading_box_(kit::centered(loading_, 0)),
      password_(new PasswordCard(emit)),
      password_box_(kit::centered(password_, 0)),
      failure_(new FailureCard(emit)),
      failure_box_(kit::centered(failure_, 0)),
      listed_(new QWidget),
      table_(new ArchiveTable(emit)),
      preview_(new PreviewPanel(emit)) {
  // Each centred box is built around a widget made just before it, so the class must declare
  // `loading_`, `password_` and `failure_` ahead of their boxes.
  auto* column = kit::bare_column(*this);
  kit::bare_row(*header_box_)->addWidget(header_);
  column->addWidget(header_box_);
  kit::bare_row(*open_error_box_)->addWidget(open_error_, 1);
  open_error_->setWordWrap(true);
  column->addWidget(open_error_box_);
  column->addWidget(rule_);
  // The four bodies all have stretch 1, but render() shows one at a time. Hidden widgets take no
  // room in a layout, so the one shown fills the space under the header.
  column->addWidget(loading_box_, 1);
  column->addWidget(password_box_, 1);
  column->addWidget(failure_box_, 1);
  auto* row = kit::bare_row(*listed_);
  row->addWidget(table_, 1);
  row->addWidget(preview_);
  column->addWidget(listed_, 1);
}

void ArchivePanel::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const bool simple = simple_view(ctx.model);
  // Statuses not named fall through to Listed, so a new status type would show the table until it
  // gets a line here.
  body_ = std::visit(
      [](const auto& status) {
        using Status = std::decay_t<decltype(status)>;
        if constexpr (std::is_same_v<Status, model::archive_status::Loading>) return Body::Loading;
        if constexpr (std::is_same_v<Status, model::archive_status::Locked>) return Body::Locked;
        if constexpr (std::is_same_v<Status, model::archive_status::Failed>) return Body::Failed;
        return Body::Listed;
      },
      archive.status);
  // The advanced view's listed archive: the header and the table in one padded column.
  const bool bare = body_ == Body::Listed && !simple;
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The side padding is applied in one place at a time. In the bare case the column has it, and
  // the header box and the listed body have none; otherwise the column has none and those two
  // bring their own. Change these expressions together, or the padding doubles or disappears.
  column->setContentsMargins(bare ? panel_px(l.pad) : 0, bare ? panel_px(l.gap_mid) : 0, bare ? panel_px(l.pad) : 0,
                             0);
  header_box_->set_box(bare ? style::Box{} : style::surface_plain(ctx.look()));
  header_box_->layout()->setContentsMargins(bare ? 0 : panel_px(l.pad), bare ? 0 : panel_px(l.gap_row),
                                            bare ? 0 : panel_px(l.pad), bare ? 0 : panel_px(l.gap_row));
  header_->render(ctx, archive, simple);
  // An entry the user asked to open and that was not opened says why, whichever body shows.
  const auto& refused = ctx.model.open_error;
  kit::show_if(*open_error_box_, refused.has_value());
  if (refused) {
    open_error_box_->set_box(style::warning_box(ctx.look()));
    const int gap = panel_px(l.gap);
    open_error_box_->layout()->setContentsMargins(gap, gap, gap, gap);
    open_error_->render(ctx, shown_name(*refused), ctx.pal.warn_ink, ctx.font_regular, l.text);
  }
  kit::show_if(*rule_, !bare);
  rule_->render(ctx);

  kit::show_if(*loading_box_, body_ == Body::Loading);
  // Once the archive is no longer locked this hides the card, which reaches
  // ArchivePasswordInput::hideEvent and empties the field.
  kit::show_if(*password_box_, body_ == Body::Locked);
  kit::show_if(*failure_box_, body_ == Body::Failed);
  kit::show_if(*listed_, body_ == Body::Listed);
  const int pad = panel_px(l.pad);
  for (QWidget* box : {loading_box_, password_box_, failure_box_}) box->layout()->setContentsMargins(pad, pad, pad, pad);
  // Only the body on show is rendered. The others keep their old content while hidden and are
  // brought up to date when their turn comes.
  switch (body_) {
    case Body::Loading:
      loading_->render(ctx, ctx.tr().r("ui.loading"), ctx.pal.muted, ctx.font_regular, l.text_large);
      break;
    case Body::Locked:
      password_->render(ctx, archive);
      break;
    case Body::Failed:
      // std::get throws if the variant holds another type. It cannot here, since `body_` was
      // worked out from this same status earlier in the call.
      failure_->render(ctx, std::get<model::archive_status::Failed>(archive.status).failure);
      break;
    case Body::Listed: {
      listed_->layout()->setSpacing(panel_px(l.gap_mid));
      listed_->layout()->setContentsMargins(bare ? 0 : pad, bare ? panel_px(l.gap) : panel_px(l.gap_mid),
                                            bare ? 0 : pad, panel_px(l.gap_mid));
      table_->render(ctx, archive, simple);
      kit::show_if(*preview_, simple);
      // In the advanced view the preview is hidden and not rendered, so its content may be out of
      // date until the simple view returns.
      if (simple) preview_->render(ctx, archive);
      break;
    }
  }
}

// ---- footer

StatusFooter::StatusFooter(QWidget* parent)
    : BoxWidget(parent), totals_(new kit::Text), badge_(new QWidget), badge_icon_(new kit::Icon),
      badge_text_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(totals_);
  auto* badge = kit::bare_row(*badge_);
  badge->addWidget(badge_icon_);
  badge->addWidget(badge_text_);
  row->addWidget(badge_);
  // Keeps the totals and the badge together at the leading end, with the spare width behind them.
  row->addStretch(1);
}

QString StatusFooter::totals() const { return totals_->text(); }

void StatusFooter::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  set_box(style::surface_plain(ctx.look()));
  layout()->setContentsMargins(panel_px(l.pad), panel_px(l.gap_row), panel_px(l.pad), panel_px(l.gap_row));
  layout()->setSpacing(panel_px(l.gap_mid));

  // Counted once per listing: a progress event redraws the footer without walking the tree.
  const auto& nodes = archive.browser.tree().nodes();
  // The count is reused while listing number, node address and node count all match. The address
  // is only compared, never followed, so an old one does no harm. Sizes changed in place under the
  // same listing number would go unnoticed, so such a change needs a new number.
  if (counted_.listing != archive.listing || counted_.nodes != nodes.data() || counted_.count != nodes.size()) {
    counted_ = Totals{archive.listing, nodes.data(), nodes.size(), 0, 0};
    // Starts at 1, so node 0 is in neither total. An empty tree makes no pass and leaves 0 files
    // and 0 bytes. Folders are skipped because they carry a size of their own, which kind_line
    // shows, and only files are added up here.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      if (nodes[i].is_dir) continue;
      ++counted_.files;
      // A sum too large for 64 bits is held at the maximum. It stays there: any later size above
      // zero overflows again, and zero changes nothing.
      if (__builtin_add_overflow(counted_.bytes, nodes[i].size, &counted_.bytes)) {
        counted_.bytes = std::numeric_limits<std::uint64_t>::max();
      }
    }
  }
  const std::string files = ctx.model.registry.messages().count("ui.files", counted_.files);
  const std::string size = core_ops::util::human(counted_.bytes, ctx.model.catalog);
  // With a `format` set the line names that format in capitals in place of the stored size.
  const std::string totals =
      archive.format ? tr.r("ui.archive.totals_foreign", {{"files", files}, {"size", size}, {"format", upper(*archive.format)}})
                     : tr.r("ui.archive.totals", {{"files", files},
                                                  {"size", size},
                                                  {"stored", core_ops::util::human(archive.size, ctx.model.catalog)}});
  totals_->render(ctx, totals, p.muted, ctx.font_regular, l.text_small);

  const HealthBadge badge = health_badge(ctx, archive);
  // The text decides whether the badge shows at all, and the icon is hidden separately, so a state
  // with text but no icon, such as a running test, shows its text alone.
  kit::show_if(*badge_, badge.text.has_value());
  badge_->layout()->setSpacing(panel_px(l.gap_small));
  kit::show_if(*badge_icon_, badge.icon.has_value());
  if (badge.icon) badge_icon_->render(ctx, *badge.icon, badge.colour, l.icon_small);
  badge_text_->render(ctx, badge.text.value_or(""), badge.colour, ctx.font_regular, l.text_small);
}

// Renders once before returning, so the caller gets a filled panel; later changes in the model
// need further render() calls. With a null parent the caller owns the panel.
ArchivePanel* archive_panel(const Ctx& ctx, Emit emit, const model::ArchiveView& archive, QWidget* parent) {
  auto* panel = new ArchivePanel(std::move(emit), parent);
  panel->render(ctx, archive);
  return panel;
}

// Makes the header without a panel around it, so it asks simple_view itself, as
// ArchivePanel::render does for its own header.
ArchiveHeader* archive_header(const Ctx& ctx, Emit emit, const model::ArchiveView& archive, QWidget* parent) {
  auto* header = new ArchiveHeader(std::move(emit), parent);
  header->render(ctx, archive, simple_view(ctx.model));
  return header;
}

}  // namespace app::ui
