// Start-up, update checks and the update banner.

#include "app/model/model.hpp"

#include "app/update/changelog.hpp"
#include "app/update/check.hpp"
#include "app/update/manifest.hpp"
#include "app/update/version.hpp"
#include "core-format/constants.hpp"
#include "registry/units.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app::model {
namespace {

constexpr std::uint64_t kNanosPerHour = 3600ULL * 1'000'000'000ULL;

// The version this program was built as: what the news and the updates compare with.
std::string_view running_version() { return core_format::spec::program_version(); }

// Whether an automatic check is due at `now` after the last one at `checked`: never checked,
// the clock went back, or the interval has passed. The interval saturates, so an interval too
// long to express in nanoseconds never comes due by itself.
bool check_due(std::int64_t now, std::int64_t checked, std::uint64_t interval_hours) {
  if (checked < 1 || now < checked) return true;
  // Here 1 <= checked <= now, so the difference cannot overflow.
  const auto elapsed = static_cast<std::uint64_t>(now - checked);
  const std::uint64_t interval = interval_hours > std::numeric_limits<std::uint64_t>::max() / kNanosPerHour
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : interval_hours * kNanosPerHour;
  return elapsed >= interval;
}

// How the changelog is loaded for the news at start: with automatic checks on it may be
// fetched when the saved copy lacks the running version; with them off only the saved copy is
// read, so the window does not go online behind the user's back.
app::changelog::Cache news_policy(bool automatic) {
  return automatic ? app::changelog::Cache::SavedIfKnown : app::changelog::Cache::Saved;
}

// The release the banner holds in the states that carry one.
const app::update::Release* banner_release(const UpdateState& banner) {
  if (const auto* found = std::get_if<update_state::Found>(&banner)) return &found->release;
  if (const auto* downloading = std::get_if<update_state::Downloading>(&banner)) return &downloading->release;
  if (const auto* failed = std::get_if<update_state::Failed>(&banner)) return &failed->release;
  if (const auto* ready = std::get_if<update_state::Ready>(&banner)) return &ready->release;
  return nullptr;
}

bool on_banner_button(const std::optional<Ctl>& focus) {
  return focus == Ctl(CtlKind::UpdateMain) || focus == Ctl(CtlKind::UpdateLater) || focus == Ctl(CtlKind::UpdateSkip);
}

}  // namespace

void Model::on(msg::Start message, Effects& out) {
  const std::string_view running = running_version();
  const bool automatic = state.effective_update_auto(registry);

  // The news: what changed since the version the user last saw, or, when that was never
  // recorded, since the version an update staged in the last run replaced. Never on a first run.
  std::optional<std::string> from;
  if (state.onboarded) {
    std::string_view base = ::registry::units::trim(state.last_seen_version);
    if (base.empty() && state.update_pending && state.update_pending->version == running) {
      base = ::registry::units::trim(state.update_pending->previous);
    }
    if (app::update::newer(base, running)) from = std::string(base);
  }

  if (state.last_seen_version != running) {
    state.last_seen_version = std::string(running);
    save(out);
  }
  if (from) {
    news_request = news_req::Range{*from, std::nullopt};
    out.push_back(effect::LoadChangelog{news_policy(automatic)});
  }

  // With updates switched off a pending record is left for a run that may report it. A system
  // install leaves updates to the system's packages; when a check would have been due, its log
  // says so instead (at most once per interval, the time kept as the last check's).
  if (registry.feature_off("update")) {
    if (registry.live().packaged && automatic &&
        check_due(message.now, state.update_checked, registry.defaults().update.interval_hours)) {
      state.update_checked = message.now;
      out.push_back(effect::NoUpdateCheck{});
      save(out);
    }
    return;
  }
  if (!registry.feature_off("update_install")) out.push_back(effect::ClearTemp{});

  std::optional<PendingUpdate> pending = std::exchange(state.update_pending, std::nullopt);
  if (!pending) {
    if (automatic && check_due(message.now, state.update_checked, registry.defaults().update.interval_hours)) {
      check_updates(false, out);
    }
    return;
  }

  const bool applied = pending->version == running;
  if (applied) {
    if (auto* range = std::get_if<news_req::Range>(&news_request)) {
      // The news names the update itself once the changelog has come.
      range->updated = pending->version;
    } else {
      banner = update_state::Updated{pending->version};
      out.push_back(effect::After{});
    }
  } else {
    banner = update_state::Outcome{pending->version,
                                   app::update::site_url(app::update::kHomepage, registry.defaults().update.page)};
  }
  out.push_back(effect::UpdateOutcome{std::move(*pending), applied});
  save(out);
}

void Model::check_updates(bool manual, Effects& out) {
  if (registry.feature_off("update")) return;
  if (std::holds_alternative<update_state::Checking>(banner) ||
      std::holds_alternative<update_state::Downloading>(banner)) {
    return;
  }
  banner = update_state::Checking{manual};
  out.push_back(effect::CheckUpdate{});
}

void Model::on(msg::CheckUpdates /*message*/, Effects& out) { check_updates(true, out); }

void Model::on(msg::InstallUpdate /*message*/, Effects& out) {
  auto* found = std::get_if<update_state::Found>(&banner);
  if (found == nullptr) return;
  if (!found->release.install) {
    out.push_back(effect::OpenPage{found->release.page});
    close_banner();
    return;
  }
  // Installing ends with the window quitting: it waits for every job, queued ones included.
  if (jobs_unfinished()) return;
  app::update::Release release = std::move(found->release);
  out.push_back(effect::InstallUpdate{release});
  const std::uint64_t size = release.size;
  banner = update_state::Downloading{std::move(release), 0, size};
}

void Model::on(msg::CancelUpdate /*message*/, Effects& out) {
  auto* downloading = std::get_if<update_state::Downloading>(&banner);
  if (downloading == nullptr) return;
  banner = update_state::Found{std::move(downloading->release)};
  out.push_back(effect::CancelUpdate{});
  if (focus == Ctl(CtlKind::UpdateCancel)) focus = Ctl(CtlKind::UpdateMain);
}

void Model::on(msg::UpdatePage /*message*/, Effects& out) {
  if (const app::update::Release* release = banner_release(banner)) {
    out.push_back(effect::OpenPage{release->page});
  } else if (const auto* outcome = std::get_if<update_state::Outcome>(&banner)) {
    out.push_back(effect::OpenPage{outcome->page});
  } else {
    return;
  }
  on(msg::UpdateLater{}, out);
}

void Model::on(msg::UpdateLater /*message*/, Effects& /*out*/) {
  if (std::holds_alternative<update_state::Found>(banner) || std::holds_alternative<update_state::Failed>(banner) ||
      std::holds_alternative<update_state::Ready>(banner) || std::holds_alternative<update_state::Updated>(banner) ||
      std::holds_alternative<update_state::Outcome>(banner)) {
    close_banner();
  }
}

void Model::close_banner() {
  banner = update_state::Idle{};
  if (on_banner_button(focus)) clear_focus();
}

void Model::on(msg::SkipVersion /*message*/, Effects& out) {
  const auto* found = std::get_if<update_state::Found>(&banner);
  if (found == nullptr) return;
  state.update_skip = found->release.version;
  save(out);
  on(msg::UpdateLater{}, out);
}

void Model::on(msg::AutoUpdate /*message*/, Effects& out) {
  if (app::update::how(registry) == app::update::How::Off) return;
  state.update_auto = !state.effective_update_auto(registry);
  save(out);
}

void Model::on(msg::QuitToUpdate /*message*/, Effects& out) {
  if (std::holds_alternative<update_state::Ready>(banner)) out.push_back(effect::Quit{});
}

void Model::on(msg::UpdateDismiss /*message*/, Effects& out) {
  if (std::holds_alternative<update_state::Updated>(banner)) on(msg::UpdateLater{}, out);
}

void Model::on(msg::News /*message*/, Effects& out) {
  const std::string_view running = running_version();
  palette.reset();
  NewsDialog dialog;
  dialog.title = std::string(running);
  if (changelog) dialog.entries = app::changelog::between(*changelog, std::nullopt, running);
  dialog.loading = !changelog || !app::changelog::has(*changelog, running);
  focus = Ctl(CtlKind::NewsClose);
  if (dialog.loading) {
    // A pending range keeps its place: the same answer serves both.
    if (std::holds_alternative<news_req::None>(news_request)) news_request = news_req::Dialog{};
    out.push_back(effect::LoadChangelog{app::changelog::Cache::SavedIfKnown});
  }
  news = std::move(dialog);
}

void Model::on(msg::UpdateNews /*message*/, Effects& /*out*/) {
  auto notes = update_news();
  const app::update::Release* release = banner_release(banner);
  if (!notes || release == nullptr) return;
  news = NewsDialog{release->version, std::move(*notes), false};
  focus = Ctl(CtlKind::NewsClose);
}

std::optional<std::vector<app::changelog::Entry>> Model::update_news() const {
  const auto* found = std::get_if<update_state::Found>(&banner);
  if (found == nullptr || !changelog) return std::nullopt;
  auto notes = app::changelog::between(*changelog, running_version(), found->release.version);
  if (notes.empty()) return std::nullopt;
  return notes;
}

bool Model::jobs_unfinished() const {
  return std::any_of(jobs.begin(), jobs.end(), [](const app::jobs::Job& job) {
    return std::holds_alternative<app::jobs::job_state::Queued>(job.state) ||
           std::holds_alternative<app::jobs::job_state::Running>(job.state) ||
           std::holds_alternative<app::jobs::job_state::Paused>(job.state);
  });
}

void Model::quit_for_staged_update(Effects& out) {
  if (!update_staged || jobs_unfinished()) return;
  update_staged = false;
  out.push_back(effect::Quit{});
}

}  // namespace app::model
