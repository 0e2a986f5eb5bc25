// The backend's answers.

#include "app/model/model.hpp"

#include "app/update/changelog.hpp"
#include "core-format/constants.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace app::model {

void Model::on(msg::Backend message, Effects& out) {
  BackendEvent& event = message.event;
  if (auto* update_event = std::get_if<event::Update>(&event)) {
    on_update_event(std::move(update_event->event), out);
  } else if (auto* loaded = std::get_if<event::Changelog>(&event)) {
    on_changelog(std::move(*loaded), out);
  } else if (const auto* registered = std::get_if<event::DefaultApp>(&event)) {
    on_default_app(*registered);
  } else if (std::holds_alternative<event::Job>(event)) {
    // The job's own changes come with the other backend events. After every job event an
    // update staged in this run quits the window once no job is left unfinished.
    quit_for_staged_update(out);
  }
  // The other events come with the opening of archives; until then they are dropped.
}

// ---------------------------------------------------------------------------------------------
// Update, changelog and default application

void Model::on_update_event(UpdateEvent event, Effects& out) {
  if (const auto* progress = std::get_if<update_event::Progress>(&event)) {
    if (auto* downloading = std::get_if<update_state::Downloading>(&banner)) {
      downloading->done = progress->done;
      downloading->total = progress->total;
    }
  } else if (const auto* failed = std::get_if<update_event::Failed>(&event)) {
    // A cancelled download already went back to the found release.
    if (failed->reason == app::update::Fail::Cancelled) return;
    if (auto* downloading = std::get_if<update_state::Downloading>(&banner)) {
      banner = update_state::Failed{std::move(downloading->release), failed->reason};
    }
  } else if (std::holds_alternative<update_event::Ready>(event)) {
    if (auto* downloading = std::get_if<update_state::Downloading>(&banner)) {
      banner = update_state::Ready{std::move(downloading->release)};
    }
  } else if (auto* installed = std::get_if<update_event::Installed>(&event)) {
    state.update_pending = std::move(installed->pending);
    save(out);
    if (!jobs_unfinished()) {
      out.push_back(effect::Quit{});
      return;
    }
    // Quitting now would kill the jobs mid-run: the staged update waits for the last of them
    // (its helper swaps it in whenever the window ends), and the banner offers the release
    // again, its install held back while jobs remain.
    update_staged = true;
    if (auto* downloading = std::get_if<update_state::Downloading>(&banner)) {
      banner = update_state::Found{std::move(downloading->release)};
    }
  } else if (auto* result = std::get_if<update_event::CheckResult>(&event)) {
    const auto* checking = std::get_if<update_state::Checking>(&banner);
    if (checking == nullptr) return;
    const bool manual = checking->manual;
    using Kind = app::update::CheckOutcome::Kind;
    if (result->outcome.kind == Kind::Failed) {
      banner = manual ? UpdateState(update_state::CheckFailed{}) : UpdateState(update_state::Idle{});
      return;
    }
    state.update_checked = result->at;
    save(out);
    if (result->outcome.kind == Kind::NothingNew || !result->outcome.release) {
      banner = manual ? UpdateState(update_state::UpToDate{}) : UpdateState(update_state::Idle{});
    } else if (manual || result->outcome.release->version != state.update_skip) {
      // The release notes are fetched ahead, for the banner's news button.
      out.push_back(effect::LoadChangelog{app::changelog::Cache::Fetch});
      banner = update_state::Found{std::move(*result->outcome.release)};
    } else {
      banner = update_state::Idle{};
    }
  }
}

void Model::on_changelog(event::Changelog event, Effects& out) {
  if (event.entries) changelog = std::move(event.entries);
  if (event.purpose == app::changelog::Cache::Fetch) return;
  const NewsRequest request = std::exchange(news_request, news_req::None{});
  const std::string running(core_format::spec::program_version());

  if (news && news->loading) {
    news->entries =
        changelog ? app::changelog::between(*changelog, std::nullopt, running) : std::vector<app::changelog::Entry>{};
    news->loading = false;
    return;
  }
  const auto* range = std::get_if<news_req::Range>(&request);
  if (range == nullptr) return;
  auto notes =
      changelog ? app::changelog::between(*changelog, range->from, running) : std::vector<app::changelog::Entry>{};
  if (!notes.empty()) {
    news = NewsDialog{running, std::move(notes), false};
    focus = Ctl(CtlKind::NewsClose);
  } else if (range->updated) {
    // Nothing to read: a short notice names the update and goes away by itself.
    banner = update_state::Updated{*range->updated};
    out.push_back(effect::After{});
  }
}

void Model::on_default_app(event::DefaultApp event) { default_app_result = event.result; }

}  // namespace app::model
