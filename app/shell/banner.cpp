/*
 * Turns the model's update state into a title, an optional hint, a progress value and a list of
 * buttons, then shows them in a row of widgets. banner_content reads the model and touches no
 * widget, so the same model gives the same content. UpdateBanner creates its child widgets once in
 * the constructor, and render calls banner_content again and fills, shows or hides them. The
 * widget keeps no update state of its own. Clicks leave through the Emit handed to the buttons.
 */
#include "app/shell/banner.hpp"

#include "app/shell/jobs_view.hpp"
#include "app/shell/names.hpp"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

namespace update_state = model::update_state;
using model::Ctl;
using model::CtlKind;
using Tone = kit::Tone;

// Rounds to the nearest pixel, halves away from zero: 7.5 becomes 8, where the cast alone would
// cut it to 7.
int banner_px(float value) { return static_cast<int>(std::lround(value)); }

// The key is a parameter because the Updated state shows this button as "ui.close" with the same
// control and message. Dismissing the banner is one action whatever the label says.
BannerButton later_button(std::string_view key = "ui.update.later") {
  return {key, Tone::Quiet, Ctl(CtlKind::UpdateLater), model::Msg(model::msg::UpdateLater{})};
}

// The page button and "later": what every failure and an update that did not take offer.
std::vector<BannerButton> page_and_later() {
  std::vector<BannerButton> buttons;
  buttons.push_back({"ui.update.page", Tone::Secondary, Ctl(CtlKind::UpdateMain), model::Msg(model::msg::UpdatePage{})});
  buttons.push_back(later_button());
  return buttons;
}

std::string available(const text::Tr& tr, const std::string& version) {
  return tr.r("ui.update.available", {{"version", version}});
}

// The push order is the order on screen: the main button, news if there is some, later, skip. With
// news that makes four, exactly UpdateBanner::kButtons.
BannerContent found(const model::Model& model, const text::Tr& tr, const update_state::Found& state) {
  BannerContent content;
  content.title = available(tr, state.release.version);
  if (state.release.install) {
    // Checked just for a release that installs in place. The page branch below ignores running
    // jobs.
    const bool wait = jobs_running(model);
    content.hint = tr.r(wait ? "ui.update.wait_jobs" : "ui.update.install_hint");
    // The empty optional is what disables the button: Install stays visible while jobs run, and
    // the hint says why it cannot be pressed.
    std::optional<model::Msg> install;
    if (!wait) install = model::Msg(model::msg::InstallUpdate{});
    content.buttons.push_back({"ui.update.install", Tone::Primary, Ctl(CtlKind::UpdateMain), std::move(install)});
  } else {
    content.hint = tr.r("ui.update.page_hint");
    // Sends InstallUpdate although the label is the page's, while the page button after a failure
    // sends UpdatePage. Label and control alone do not tell the message.
    content.buttons.push_back(
        {"ui.update.page", Tone::Primary, Ctl(CtlKind::UpdateMain), model::Msg(model::msg::InstallUpdate{})});
  }
  if (model.update_news()) {
    content.buttons.push_back({"ui.news.open", Tone::Quiet, Ctl(CtlKind::UpdateNews), model::Msg(model::msg::UpdateNews{})});
  }
  content.buttons.push_back(later_button());
  content.buttons.push_back(
      {"ui.update.skip", Tone::Quiet, Ctl(CtlKind::UpdateSkip), model::Msg(model::msg::SkipVersion{})});
  return content;
}

// Launch and Apply share one text. The default covers a failed download and any reason added
// later, so a new reason reads as a download failure until it gets its own case.
std::string_view failure_key(update::Fail reason) {
  switch (reason) {
    case update::Fail::Verify:
      return "ui.update.verify_failed";
    case update::Fail::Launch:
    case update::Fail::Apply:
      return "ui.update.apply_failed";
    default:
      return "ui.update.download_failed";
  }
}

}  // namespace

std::uint64_t download_percent(std::uint64_t done, std::uint64_t total) { return whole_percent(done, total); }

// Queued jobs do not count, so a queue with nothing running or paused leaves Install enabled. An
// empty job list gives false.
bool jobs_running(const model::Model& model) {
  return std::any_of(model.jobs.begin(), model.jobs.end(), [](const jobs::Job& job) {
    return std::holds_alternative<jobs::job_state::Running>(job.state) ||
           std::holds_alternative<jobs::job_state::Paused>(job.state);
  });
}

std::optional<BannerContent> banner_content(const model::Model& model) {
  const text::Tr tr(model.registry);
  // The generic lambda is compiled once per state type, and if constexpr drops the other branches.
  // That is needed because the states differ in fields: some have a release, others just a
  // version. The return type is spelled out because the branches return both content and nullopt.
  // A state type added to the variant without a branch compiles and shows no banner.
  return std::visit(
      [&](const auto& state) -> std::optional<BannerContent> {
        using State = std::decay_t<decltype(state)>;
        BannerContent content;
        if constexpr (std::is_same_v<State, update_state::Found>) {
          return found(model, tr, state);
        } else if constexpr (std::is_same_v<State, update_state::Downloading>) {
          // One value feeds both the hint and the bar, so text and drawing cannot disagree.
          const std::uint64_t pct = download_percent(state.done, state.total);
          content.title = available(tr, state.release.version);
          content.hint = tr.r("ui.update.downloading", {{"pct", std::to_string(pct)}});
          content.progress = pct;
          content.buttons.push_back(
              {"ui.cancel", Tone::Quiet, Ctl(CtlKind::UpdateCancel), model::Msg(model::msg::CancelUpdate{})});
        } else if constexpr (std::is_same_v<State, update_state::Failed>) {
          content.title = available(tr, state.release.version);
          content.hint = tr.r(failure_key(state.reason));
          content.hint_colour = BannerContent::HintColour::Warn;
          content.buttons = page_and_later();
        } else if constexpr (std::is_same_v<State, update_state::Ready>) {
          content.title = available(tr, state.release.version);
          content.hint = tr.r("ui.update.opened_hint");
          content.buttons.push_back(
              {"ui.update.quit", Tone::Primary, Ctl(CtlKind::UpdateMain), model::Msg(model::msg::QuitToUpdate{})});
          content.buttons.push_back(later_button());
        } else if constexpr (std::is_same_v<State, update_state::Updated>) {
          content.title = tr.r("ui.update.updated", {{"version", state.version}});
          content.buttons.push_back(later_button("ui.close"));
        } else if constexpr (std::is_same_v<State, update_state::Outcome>) {
          content.title = tr.r("ui.update.not_updated", {{"version", state.version}});
          content.hint = tr.r("ui.update.page_hint");
          content.hint_colour = BannerContent::HintColour::Warn;
          content.buttons = page_and_later();
        } else {
          return std::nullopt;  // idle, checking, up to date, check failed
        }
        return content;
      },
      model.banner);
}

// The children are created without a parent. Adding them to the layouts gives them one, and Qt
// then deletes them with the banner, so the raw pointers own nothing.
UpdateBanner::UpdateBanner(Emit emit, QWidget* parent)
    : QWidget(parent),
      rule_(new kit::HRule),
      box_(new BoxWidget),
      title_(new kit::Text),
      hint_(new kit::Text),
      bar_box_(new QWidget),
      bar_(new kit::ProgressBar) {
  auto* column = kit::bare_column(*this);
  column->addWidget(rule_);
  column->addWidget(box_);
  auto* row = kit::bare_row(*box_);
  auto* texts = new QWidget;
  auto* text_column = kit::bare_column(*texts);
  text_column->addWidget(title_);
  text_column->addWidget(hint_);
  row->addWidget(texts, 0, Qt::AlignVCenter);
  // The stretch takes the spare width, which keeps the texts at the leading edge and pushes the
  // bar and buttons to the trailing one.
  row->addStretch(1);
  kit::bare_column(*bar_box_)->addWidget(bar_, 0, Qt::AlignVCenter);
  row->addWidget(bar_box_, 0, Qt::AlignVCenter);
  // The emitter is passed on without a move, because the next button needs it too.
  for (auto*& button : buttons_) {
    button = new kit::Button(emit);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// isVisibleTo ignores whether the banner's own ancestors are shown, so the answer depends on the
// last render and not on the window being open.
bool UpdateBanner::shows_bar() const { return bar_box_->isVisibleTo(this); }

void UpdateBanner::render(const Ctx& ctx) {
  std::optional<BannerContent> content = banner_content(ctx.model);
  // Visibility is set before the early return. A hidden banner keeps the texts and buttons of its
  // last state until a state with content is rendered.
  kit::show_if(*this, content.has_value());
  if (!content) return;
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  rule_->render(ctx);
  box_->set_box(style::surface_plain(ctx.look()));
  box_->layout()->setContentsMargins(banner_px(l.pad), banner_px(l.gap_small), banner_px(l.pad), banner_px(l.gap_small));
  box_->layout()->setSpacing(banner_px(l.gap));
  title_->parentWidget()->layout()->setSpacing(banner_px(l.xs));

  title_->render(ctx, content->title, p.ink, ctx.font_medium, l.text);
  kit::show_if(*hint_, content->hint.has_value());
  if (content->hint) {
    const Rgba colour = content->hint_colour == BannerContent::HintColour::Warn ? p.warn_ink : p.muted;
    hint_->render(ctx, *content->hint, colour, ctx.font_regular, l.text_small);
  }
  kit::show_if(*bar_box_, content->progress.has_value());
  if (content->progress) {
    bar_box_->setFixedWidth(banner_px(l.progress));
    bar_->render(ctx, p.accent, static_cast<double>(*content->progress));
  }
  // Runs over the fixed slots rather than the content, so leftover slots are reset. Content beyond
  // kButtons entries would not be shown.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    kit::Button& button = *buttons_[i];
    const bool used = i < content->buttons.size();
    kit::show_if(button, used);
    if (!used) {
      // The name must go with the use. Going from Found without news to Updated, "UpdateLater"
      // moves from slot 1 to slot 0, and without this reset two buttons would carry the name that
      // lookups rely on.
      button.setObjectName(QString());
      button.set_message(std::nullopt);
      button.set_style(ctx.look(), kit::style_of(Tone::Quiet), style::Flags{});
      continue;
    }
    // Taken by non-const reference because the message is moved out below. The content is local to
    // this render, so nothing reads it afterwards.
    BannerButton& shown = content->buttons[i];
    button.setObjectName(object_name(shown.control));
    button.render(ctx, tr.r(shown.key), shown.control, std::move(shown.message), shown.tone, kit::Size::Bar,
                  kit::Width::shrink());
  }
}

}  // namespace app::ui
