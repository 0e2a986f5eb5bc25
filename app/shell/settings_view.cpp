/*
 * Builds the settings dialog once and redraws it from the model. The `SettingsView` constructor
 * lays out the sections inside a scroll area; `render` then sets their spacing, texts, visibility
 * and messages, and creates or deletes cards to match the registry's lists of views and languages.
 * A click hands the control's message to `emit_`, and its result shows at the next `render`. The
 * dialog's frame is drawn last, because its height depends on what the sections show.
 */
#include "app/shell/settings_view.hpp"

#include "app/services/first_run.hpp"
#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"
#include "core-format/constants.hpp"

#include <QBoxLayout>

#include <algorithm>
#include <array>

namespace app::ui {

namespace {

using layer::px;
using kit::show_if;

// A scroll area as tall as its content wants: the dialog grows with it up to the window and
// scrolls beyond.
class SettingsScroll : public QScrollArea {
 public:
  // Computed from the body at each call, so a change in the body needs `updateGeometry` on the
  // scroll area before the layout asks again. `QScrollArea`'s own hint is capped, which would keep
  // a long dialog short even in a tall window.
  [[nodiscard]] QSize sizeHint() const override {
    const QWidget* body = widget();
    return body != nullptr ? body->sizeHint() : QScrollArea::sizeHint();
  }
};

// Returns the section and points `column` at its layout. The constructor passes the same variable
// for each section, so widgets added afterwards land in the newest one.
QWidget* settings_section(QVBoxLayout*& column) {
  auto* section = new QWidget;
  column = kit::bare_column(*section);
  return section;
}

// Lifts any height limits on the text so that it can grow to as many lines as its width requires.
void settings_wrap(kit::Text& text) {
  text.setWordWrap(true);
  text.setMinimumHeight(0);
  text.setMaximumHeight(QWIDGETSIZE_MAX);
  // Its height follows its width, in the faces its lines use.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  text.setSizePolicy(policy);
}

// The section headings in their order: view, language, integration, updates.
constexpr std::array<std::string_view, 4> kSettingsHeadings = {"ui.dialog.view", "ui.dialog.language",
                                                               "ui.dialog.integration", "ui.dialog.updates"};

}  // namespace

// The banner holds one state at a time, so the order of the tests does not matter. A state not
// tested here gives no text, and the caller then hides the line.
std::optional<std::string> update_status_text(const model::Model& model) {
  namespace state = model::update_state;
  const text::Tr tr(model.registry);
  if (std::holds_alternative<state::CheckFailed>(model.banner)) return tr.r("ui.update.check_failed");
  if (const auto* found = std::get_if<state::Found>(&model.banner)) {
    // The version here is that of the release found; the up-to-date text below names the running
    // program's own version.
    return tr.r("ui.update.available", {{"version", found->release.version}});
  }
  if (std::holds_alternative<state::UpToDate>(model.banner)) {
    return tr.r("ui.update.latest", {{"version", core_format::spec::program_version()}});
  }
  // A check the user did not ask for stays silent: `Checking` with `manual` false falls through to
  // no text.
  if (const auto* checking = std::get_if<state::Checking>(&model.banner); checking != nullptr && checking->manual) {
    return tr.r("ui.update.checking");
  }
  return std::nullopt;
}

// One way is enough: with both menu facts false and a default-app mode of `Direct`, the section
// still shows, holding just the default-app controls.
bool integration_shown(const model::Model& model) {
  const auto& facts = model.integration;
  return facts.menus_own || facts.menus_system || facts.default_app_mode != model::DefaultAppMode::Unavailable;
}

// ---- a toggle

Toggle::Toggle(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), icon_(new kit::Icon), label_(new kit::Text) {
  // The icon and label are made without a parent; adding them to the row makes the button their
  // owner.
  auto* row = kit::bare_row(*this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Does not set the object name, unlike `SettingsChoice::finish`; the caller sets it, because the
// menus toggle gives its name up while hidden.
void Toggle::render(const Ctx& ctx, std::string_view label, bool on, model::Ctl control, model::Msg message) {
  const auto& l = ctx.layout;
  const float side = kit::metrics(l, kit::Tone::Plain, kit::Size::Back).side_padding;
  layout()->setContentsMargins(px(side), 0, px(side), 0);
  layout()->setSpacing(px(l.gap_small));
  setFixedHeight(px(l.target));
  icon_->render(ctx, on ? 9 : 10, on ? ctx.pal.accent : ctx.pal.faint, l.icon);
  label_->render(ctx, label, ctx.pal.ink, ctx.font_regular, l.text);
  // The first flag is the chosen look and the second the focus ring, so a toggle can be on and
  // focused at once.
  set_style(ctx.look(), kit::style_of(kit::Tone::Plain), style::Flags{on, kit::is_focused(ctx, control)});
  set_message(std::move(message));
}

// ---- a choice card

SettingsChoice::SettingsChoice(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), first_(new kit::Text), second_(new kit::Text) {
  auto* column = kit::bare_column(*this);
  column->addWidget(first_);
  column->addWidget(second_);
  // Takes up the spare height when a card is stretched to match a taller neighbour, so the texts
  // stay at the top.
  column->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Completes a card whose texts the caller has already drawn. Vertical padding comes before
// horizontal: a language card passes `gap_small, gap` and is tighter above and below than at its
// sides.
void SettingsChoice::finish(const Ctx& ctx, bool chosen, model::Ctl control, model::Msg message, float padding_y,
                            float padding_x) {
  setObjectName(object_name(control));
  // The border grows when chosen; the padding takes it in, so the content stays put.
  const float border = chosen ? ctx.layout.focus_width : ctx.layout.hairline;
  layout()->setContentsMargins(px(padding_x + border), px(padding_y + border), px(padding_x + border),
                               px(padding_y + border));
  layout()->setSpacing(px(ctx.layout.gap_tiny));
  set_style(ctx.look(), style::Button::Choice, style::Flags{chosen, kit::is_focused(ctx, control)});
  set_message(std::move(message));
}

// ---- the dialog

SettingsView::SettingsView(Emit emit, QWidget* parent)
    : DialogFrame(emit, new QWidget, parent),
      emit_(std::move(emit)),
      content_(sheet().layout()->itemAt(0)->widget()),
      header_(new DialogHeader(emit_)),
      scroll_(new SettingsScroll),
      body_(new QWidget),
      views_box_(new QWidget),
      language_grid_(new ChoiceGrid),
      integration_(new QWidget),
      menus_toggle_(new Toggle(emit_)),
      menus_button_(new kit::Button(emit_)),
      default_result_(new kit::Text),
      default_button_(new kit::Button(emit_)),
      menus_hint_(new kit::Text),
      update_row_(new QWidget),
      auto_update_(new Toggle(emit_)),
      status_(new kit::Text),
      check_now_(new kit::Button(emit_)),
      whats_new_(new kit::Button(emit_)),
      reset_(new kit::Button(emit_)) {
  // `emit_` is declared before the child widgets, so it is already set when their initialisers
  // copy it. `content_` is the plain widget handed to `DialogFrame`, fetched back from the sheet's
  // layout.
  setObjectName(QStringLiteral("SettingsLayer"));
  auto* column = kit::bare_column(*content_);
  // The box exists to carry the margins around the header, which `render` sets through the
  // header's parent.
  auto* header_box = new QWidget;
  kit::bare_column(*header_box)->addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::SettingsClose)));
  column->addWidget(header_box);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The body follows the viewport's width. With the horizontal bar off, long texts have to wrap,
  // as nothing can be scrolled sideways.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  column->addWidget(scroll_, 1);

  auto* body = kit::bare_column(*body_);
  // Made before the sections because each is placed by its index. `render` reaches a section's
  // layout through its heading's parent, so a heading must stay a direct child of its section.
  for (std::size_t i = 0; i < kSettingsHeadings.size(); ++i) headings_.push_back(new kit::Text);

  QVBoxLayout* section = nullptr;
  body->addWidget(settings_section(section));
  section->addWidget(headings_[0]);
  kit::bare_row(*views_box_);
  section->addWidget(views_box_);

  body->addWidget(settings_section(section));
  section->addWidget(headings_[1]);
  section->addWidget(language_grid_);

  // Not made by `settings_section`, because `render_integration` needs the whole section as a
  // member to hide it.
  auto* integration = kit::bare_column(*integration_);
  integration->addWidget(headings_[2]);
  auto* integration_row = new QWidget;
  auto* row = kit::bare_row(*integration_row);
  // The toggle and the button stand for the same control; `render_integration` shows one of them
  // at most.
  row->addWidget(menus_toggle_);
  row->addWidget(menus_button_);
  row->addStretch(1);
  row->addWidget(default_result_, 0, Qt::AlignVCenter);
  row->addWidget(default_button_);
  default_button_->setObjectName(object_name(model::Ctl(model::CtlKind::DefaultApp)));
  // Groups the row with its hint, so the gap between them can be smaller than the one under the
  // heading.
  auto* integration_body = new QWidget;
  auto* integration_column = kit::bare_column(*integration_body);
  integration_column->addWidget(integration_row);
  integration_column->addWidget(menus_hint_);
  settings_wrap(*menus_hint_);
  integration->addWidget(integration_body);
  body->addWidget(integration_);

  body->addWidget(settings_section(section));
  section->addWidget(headings_[3]);
  auto* update_row = kit::bare_row(*update_row_);
  update_row->addWidget(auto_update_);
  update_row->addStretch(1);
  update_row->addWidget(status_, 0, Qt::AlignVCenter);
  update_row->addWidget(check_now_);
  check_now_->setObjectName(object_name(model::Ctl(model::CtlKind::CheckNow)));
  section->addWidget(update_row_);
  // Kept out of `update_row_`, so the list of changes stays reachable when the update feature is
  // off and that row is hidden.
  auto* news_row = new QWidget;
  kit::bare_row(*news_row)->addWidget(whats_new_);
  static_cast<QHBoxLayout*>(news_row->layout())->addStretch(1);
  whats_new_->setObjectName(object_name(model::Ctl(model::CtlKind::WhatsNew)));
  section->addWidget(news_row);

  auto* reset_row = new QWidget;
  kit::bare_row(*reset_row)->addWidget(reset_);
  static_cast<QHBoxLayout*>(reset_row->layout())->addStretch(1);
  reset_->setObjectName(object_name(model::Ctl(model::CtlKind::ResetSuggestions)));
  body->addWidget(reset_row);
  body->addStretch(1);

  // `setWidget` makes the scroll area the body's owner and turns on the body's background fill, so
  // the fill has to be switched off after this call, not before.
  scroll_->setWidget(body_);
  // The body shows the sheet through it.
  body_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
}

// Call it after each change of the model that the dialog shows. The sections may be drawn in any
// order, but the geometry update and the frame have to follow them.
void SettingsView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  // No margin at the bottom: the body brings its own `gap` at the top, and that part scrolls with
  // it.
  header_->parentWidget()->layout()->setContentsMargins(px(l.pad), px(l.pad), px(l.pad), 0);
  header_->render(ctx, ctx.tr().r("ui.dialog.settings"),
                  Close{model::Ctl(model::CtlKind::SettingsClose), model::Msg(model::msg::Dismiss{})});
  apply_scroller(*scroll_, style::scroller(p.border));
  body_->layout()->setContentsMargins(px(l.pad), px(l.gap), px(l.pad), px(l.pad));
  body_->layout()->setSpacing(px(l.gap));
  for (std::size_t i = 0; i < headings_.size(); ++i) {
    headings_[i]->parentWidget()->layout()->setSpacing(px(l.gap_small));
    headings_[i]->render(ctx, ctx.tr().r(kSettingsHeadings[i]), p.ink, ctx.font_medium, l.text);
  }
  render_views(ctx);
  render_languages(ctx);
  render_integration(ctx);
  render_updates(ctx);
  // With no dismissed tips there is nothing to bring back, so the button gets no message to send.
  reset_->render(ctx, ctx.tr().r("ui.dialog.reset_suggestions"), model::Ctl(model::CtlKind::ResetSuggestions),
                 ctx.model.state.dismissed.empty() ? std::nullopt
                                                   : std::optional<model::Msg>(model::msg::ResetSuggestions{}),
                 kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  // Last: the sheet takes the height its content asks for now.
  scroll_->updateGeometry();
  // Qualified because this class's own `render` hides the base one; a plain call would not reach
  // the frame.
  DialogFrame::render(ctx, Placement::Centred, l.dialog, l.radius_dialog);

}

// Existing cards are reused and redrawn, so just the difference in count is created or deleted.
// With three cards and two views, the last card goes and the first two take the new texts.
void SettingsView::render_views(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& order = ctx.model.registry.defaults().app.view.order;
  auto* row = static_cast<QHBoxLayout*>(views_box_->layout());
  row->setSpacing(px(l.gap));
  // Deleting a widget also takes it out of its layout, so the row needs no separate removal.
  while (views_.size() > order.size()) {
    delete views_.back();
    views_.pop_back();
  }
  while (views_.size() < order.size()) {
    views_.push_back(new SettingsChoice(emit_));
    // Equal stretch gives the cards equal widths. Adding to the row also gives the card its
    // parent, which it needs before `show`, or it would open as a window of its own.
    row->addWidget(views_.back(), 1);
    // Shown now, not at the next turn of the event loop, so the dialog measures it at once.
    views_.back()->show();
  }
  const text::Tr tr = ctx.tr();
  for (std::size_t i = 0; i < order.size(); ++i) {
    SettingsChoice& card = *views_[i];
    show_if(card.second(), true);
    // The text keys are built from the view's name: `simple` gives `ui.first.view_simple` and, for
    // the hint, `ui.first.view_simple_hint`. A view added to the registry needs both texts.
    card.first().render(ctx, tr.r("ui.first.view_" + order[i]), ctx.pal.ink, ctx.font_strong, l.text_large);
    card.second().render(ctx, tr.r("ui.first.view_" + order[i] + "_hint"), ctx.pal.muted, ctx.font_regular,
                         l.text_small);
    // The control is identified by position, but the message carries the view's name.
    card.finish(ctx, order[i] == ctx.model.state.view, model::Ctl(model::CtlKind::SettingsView, i),
                model::Msg(model::msg::View{order[i]}), l.gap, l.gap);
  }
}

void SettingsView::render_languages(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& app_settings = ctx.model.registry.defaults().app;
  const auto& codes = app_settings.languages;
  // Each language's own name: read from its catalogue once for the list.
  if (codes != language_codes_) {
    // Codes and names are replaced together, so `language_names_[i]` belongs to `codes[i]`. A
    // change in order alone also rebuilds the names.
    language_codes_ = codes;
    language_names_.clear();
    for (const auto& code : codes) language_names_.push_back(model::language_name(ctx.model.registry, code));
  }
  // The grid is handed the complete new list further down, after cards are deleted or added here.
  while (languages_.size() > codes.size()) {
    delete languages_.back();
    languages_.pop_back();
  }
  while (languages_.size() < codes.size()) languages_.push_back(new SettingsChoice(emit_));
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SettingsChoice& card = *languages_[i];
    // A language has one line of text, so the card's second text is hidden.
    show_if(card.second(), false);
    card.first().render(ctx, language_names_[i], ctx.pal.ink, ctx.font_regular, l.text);
    card.finish(ctx, codes[i] == ctx.model.state.language, model::Ctl(model::CtlKind::SettingsLanguage, i),
                model::Msg(model::msg::FirstLanguage{codes[i]}), l.gap_small, l.gap);
  }
  // At least one column: a setting of 0 or 1 gives 1, and 3 stays 3.
  const std::size_t columns = app_settings.choice_columns < 2 ? 1 : app_settings.choice_columns;
  language_grid_->set_items(std::vector<QWidget*>(languages_.begin(), languages_.end()), columns, l.gap_small);
  // After `set_items`, since a new card has no parent until then. Shown at once so that the dialog
  // counts its height in this same drawing.
  for (auto* card : languages_) card->show();
}

void SettingsView::render_integration(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const model::Model& m = ctx.model;
  const auto& facts = m.integration;
  const bool shown = integration_shown(m);
  show_if(*integration_, shown);
  // The hidden section keeps its last texts; they are drawn afresh when it shows again.
  if (!shown) return;
  integration_->layout()->setSpacing(px(l.gap_small));
  // The hint's parent is the group of row and hint, and the toggle's parent is the row itself.
  menus_hint_->parentWidget()->layout()->setSpacing(px(l.gap_tiny));
  menus_toggle_->parentWidget()->layout()->setSpacing(px(l.gap_small));
  const text::Tr tr = ctx.tr();
  const model::Ctl menus(model::CtlKind::Menus);
  // The program's own menus win over the system's: with both facts true the toggle shows and the
  // button is hidden.
  show_if(*menus_toggle_, facts.menus_own);
  show_if(*menus_button_, !facts.menus_own && facts.menus_system);
  // Only the one shown answers to the control's name.
  menus_toggle_->setObjectName(facts.menus_own ? object_name(menus) : QString());
  menus_button_->setObjectName(!facts.menus_own && facts.menus_system ? object_name(menus) : QString());
  if (facts.menus_own) {
    const bool on = m.menus_shown_on();
    menus_toggle_->render(ctx, tr.r("ui.dialog.menus"), on, menus, model::Msg(model::msg::Menus{}));
  } else if (facts.menus_system) {
    menus_button_->render(ctx, tr.r("ui.dialog.menus_system"), menus, model::Msg(model::msg::Menus{}),
                          kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  }
  // Three cases: no result yet hides the text, true reports success and false reports failure.
  show_if(*default_result_, m.default_app_result.has_value());
  if (m.default_app_result) {
    default_result_->render(ctx, tr.r(*m.default_app_result ? "ui.dialog.default_done" : "ui.dialog.default_failed"),
                            ctx.pal.muted, ctx.font_regular, l.text_small);
  }
  const bool can_register = facts.default_app_mode != model::DefaultAppMode::Unavailable;
  show_if(*default_button_, can_register);
  if (can_register) {
    default_button_->render(
        ctx, tr.r(facts.default_app_mode == model::DefaultAppMode::Direct ? "ui.dialog.default" : "ui.dialog.default_page"),
        model::Ctl(model::CtlKind::DefaultApp), model::Msg(model::msg::DefaultApp{}), kit::Tone::Secondary,
        kit::Size::Back, kit::Width::shrink());
  }
  // The hint concerns the menus, so it is hidden when the default-app button is all the section
  // offers.
  const bool hinted = facts.menus_own || facts.menus_system;
  show_if(*menus_hint_, hinted);
  if (hinted) {
    // A switch that failed says why where the hint stands, until the next switch.
    if (m.menus_failure) menus_hint_->render(ctx, *m.menus_failure, ctx.pal.warn_ink, ctx.font_regular, l.text_small);
    else menus_hint_->render(ctx, m.menus_hint(), ctx.pal.muted, ctx.font_regular, l.text_small);
    // Repeated after each drawing, so the text can still wrap and grow whatever size its `render`
    // has set.
    settings_wrap(*menus_hint_);
  }
}

// The feature switch hides the toggle, status and check button together; the button for the list
// of changes is drawn either way.
void SettingsView::render_updates(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const model::Model& m = ctx.model;
  const text::Tr tr = ctx.tr();
  const bool updates = !m.registry.feature_off("update");
  show_if(*update_row_, updates);
  if (updates) {
    update_row_->layout()->setSpacing(px(l.gap_small));
    // The effective value takes the registry into account as well as the saved state, so the
    // toggle shows what really applies.
    const bool automatic = m.state.effective_update_auto(m.registry);
    auto_update_->setObjectName(object_name(model::Ctl(model::CtlKind::AutoUpdate)));
    auto_update_->render(ctx, tr.r("ui.update.auto"), automatic, model::Ctl(model::CtlKind::AutoUpdate),
                         model::Msg(model::msg::AutoUpdate{}));
    const auto status = update_status_text(m);
    show_if(*status_, status.has_value());
    if (status) status_->render(ctx, *status, ctx.pal.muted, ctx.font_regular, l.text_small);
    // Counts automatic checks too. During one, the status line stays hidden while the button has
    // no message, so a second check cannot be started from here.
    const bool busy = std::holds_alternative<model::update_state::Checking>(m.banner) ||
                      std::holds_alternative<model::update_state::Downloading>(m.banner);
    check_now_->render(ctx, tr.r("ui.update.check_now"), model::Ctl(model::CtlKind::CheckNow),
                       busy ? std::nullopt : std::optional<model::Msg>(model::msg::CheckUpdates{}),
                       kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  }
  whats_new_->render(ctx, tr.r("ui.news.open"), model::Ctl(model::CtlKind::WhatsNew), model::Msg(model::msg::News{}),
                     kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
}

// The view belongs to `parent`; without one, the caller has to delete it.
SettingsView* settings_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* view = new SettingsView(std::move(emit), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
