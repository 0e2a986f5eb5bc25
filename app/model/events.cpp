// The backend's answers. Each applies only while what it answers is still there: an event about
// an archive only to the open archive at the same path, an event about a job only to the job of
// its id; anything else is dropped without a trace, since the backend's threads may well answer
// work the window no longer wants.

#include "app/model/model.hpp"

#include "app/paths/paths.hpp"
#include "app/update/changelog.hpp"
#include "core-format/constants.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace app::model {
namespace {

// The notices of a failed plan's issues, in order.
std::vector<core_ops::Notice> notices_of(const std::vector<core_ops::plan::SpecIssue>& issues) {
  std::vector<core_ops::Notice> notices;
  notices.reserve(issues.size());
  for (const auto& issue : issues) notices.push_back(issue.notice);
  return notices;
}

bool failed_for_password(const std::vector<core_ops::plan::SpecIssue>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const auto& issue) {
    return issue.level == core_ops::plan::IssueLevel::Block && issue.kind == core_ops::FailKind::WrongPassword;
  });
}

bool failed_for_password(const core_ops::Report& report) {
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  return failed != nullptr && failed->kind == core_ops::FailKind::WrongPassword;
}

}  // namespace

void Model::on(msg::Backend message, Effects& out) {
  const bool job_event = std::holds_alternative<event::Job>(message.event);
  std::visit([this, &out](auto&& event) { on_event(std::forward<decltype(event)>(event), out); },
             std::move(message.event));
  // After every job event an update staged in this run quits the window once no job is left
  // unfinished.
  if (job_event) quit_for_staged_update(out);
}

ArchiveView* Model::archive_at(const std::filesystem::path& path) {
  if (!archive || !paths::same_path(archive->path.native(), path.native())) return nullptr;
  return &*archive;
}

app::jobs::Job* Model::job_with(std::uint64_t id) {
  const auto found = std::find_if(jobs.begin(), jobs.end(), [id](const auto& job) { return job.id == id; });
  return found == jobs.end() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------------------------
// The open archive

void Model::on_event(event::Listed event, Effects& out) {
  ArchiveView* view = archive_at(event.archive);
  if (view == nullptr) return;
  if (!event.result) {
    if (event.result.error().kind == core_ops::FailKind::WrongPassword) {
      view->password.reset();
      view->from_store = false;
      view->status = archive_status::Locked{true};
      focus_input(Field::ArchivePassword, out);
    } else {
      view->status = archive_status::Failed{std::move(event.result.error())};
      os_done(view->path, false, out);
    }
    return;
  }
  // A password was asked for while the listing loaded: the listing without one is not enough.
  if (!view->password && view->ask_password) {
    const bool wrong = *std::exchange(view->ask_password, std::nullopt);
    view->status = archive_status::Locked{wrong};
    focus_input(Field::ArchivePassword, out);
    return;
  }
  Listing& listing = *event.result;
  view->format = std::move(listing.format);
  view->browser = tree::Browser(Tree::build(listing.entries));
  view->listing = ++last_listing;
  view->status = archive_status::Listed{};
  remember_password(out);
  state.remember(view->path.native(), registry);
  save(out);
  if (view->size <= registry.defaults().app.auto_check_max.bytes &&
      std::holds_alternative<after_listing::None>(view->after_listing)) {
    view->after_listing = after_listing::Test{};
  }
  const AfterListing next = std::exchange(view->after_listing, after_listing::None{});
  if (std::holds_alternative<after_listing::Test>(next)) {
    start_test(out);
  } else if (const auto* extract = std::get_if<after_listing::Extract>(&next)) {
    extract_job(view->path, view->password, extract->entries, out);
  }
  want_checksum(out);
  preview_selected(out);
}

void Model::remember_password(Effects& out) {
  ArchiveView& view = *archive;
  const bool wanted = view.key_id && view.password && view.remember && !view.from_store;
  view.remember = false;
  if (!wanted) return;
  const core_keys::View& store = keys.view;
  if (store.kind == core_keys::StoreKind::File && (store.locked || !store.has_master)) {
    // The key file must be unlocked (or given its master password) first; the save waits in
    // the form.
    MasterForm form;
    form.after = master_after::Save{*view.key_id, view.name(), view.password};
    form.setup = !store.has_master;
    master = std::move(form);
    focus_input(Field::Master, out);
    return;
  }
  out.push_back(effect::KeysPut{*view.key_id, view.name(), view.password});
  remembering = true;
}

void Model::on_event(event::Info event, Effects& /*out*/) {
  ArchiveView* view = archive_at(event.archive);
  if (view == nullptr) return;
  view->info = event.result ? std::optional(std::move(*event.result)) : std::nullopt;
}

void Model::on_event(event::Checksum event, Effects& /*out*/) {
  if (ArchiveView* view = archive_at(event.file)) view->checksum = std::move(event.hex);
}

void Model::on_event(event::TestProgress event, Effects& /*out*/) {
  if (ArchiveView* view = archive_at(event.archive)) view->health = health::Testing{event.done, event.total};
}

void Model::on_event(event::Tested event, Effects& /*out*/) {
  ArchiveView* view = archive_at(event.archive);
  if (view == nullptr) return;
  if (!event.result) {
    view->health = health::Damaged{0, event.total, event.ended};
  } else if (event.result->damaged == 0) {
    view->health = health::Intact{event.total, event.total, event.ended};
  } else {
    view->health = health::Damaged{event.result->damaged, event.total, event.ended};
  }
}

void Model::on_event(event::Preview event, Effects& /*out*/) {
  ArchiveView* view = archive_at(event.archive);
  if (view == nullptr) return;
  // Only the selected row's preview is kept; one without an entry only when nothing is selected.
  const auto& selection = view->browser.selection();
  const auto& nodes = view->browser.tree().nodes();
  const std::string* entry = app::preview::entry_of(event.preview);
  const bool current = entry != nullptr ? selection && *selection < nodes.size() && nodes[*selection].path == *entry
                                        : !selection;
  if (current) view->preview = std::move(event.preview);
}

void Model::on_event(event::OpenFailed event, Effects& /*out*/) { open_error = std::move(event.failure.text); }

void Model::on_event(event::SavedPassword event, Effects& out) {
  ArchiveView* view = archive_at(event.archive);
  if (view == nullptr || view->password || std::holds_alternative<archive_status::Listed>(view->status)) return;
  if (auto* saved = std::get_if<saved_password::Saved>(&event.result)) {
    view->wipe_password();
    view->password = std::move(saved->password);
    view->from_store = true;
    view->status = archive_status::Loading{};
    out.push_back(effect::List{view->path, view->password});
    clear_focus();
  } else if (std::holds_alternative<saved_password::Missing>(event.result)) {
    if (!std::holds_alternative<archive_status::Loading>(view->status)) return;
    view->status = archive_status::Locked{false};
    focus_input(Field::ArchivePassword, out);
  } else {
    // The store is locked: its master password first, then the lookup again.
    view->status = archive_status::Locked{false};
    MasterForm form;
    if (view->key_id) form.after = master_after::Fetch{view->path, *view->key_id};
    master = std::move(form);
    focus_input(Field::Master, out);
  }
}

// ---------------------------------------------------------------------------------------------
// The wizard's sources

void Model::on_event(event::Scanned event, Effects& /*out*/) {
  if (wizard) wizard->set_scan(event.source, event.scan);
}

void Model::on_event(event::Estimated event, Effects& /*out*/) {
  if (wizard) wizard->set_estimate(event.source, event.estimates);
}

// ---------------------------------------------------------------------------------------------
// Jobs

void Model::on_event(event::Job event, Effects& out) {
  app::jobs::Job* job = job_with(event.id);
  if (job == nullptr) return;
  JobEvent& what = event.event;
  if (const auto* started = std::get_if<job_event::Started>(&what)) {
    job->state = app::jobs::job_state::Running{};
    job->total = started->total;
    if (started->writes) job->writes = started->writes;
  } else if (auto* step = std::get_if<job_event::Step>(&what)) {
    job->step = std::move(step->text);
  } else if (auto* progress = std::get_if<job_event::Progress>(&what)) {
    job->done = progress->done;
    job->total = progress->total;
    if (!progress->item.empty()) job->item = std::move(progress->item);
  } else if (auto* notice = std::get_if<job_event::Notice>(&what)) {
    job->notices.push_back(std::move(notice->notice));
  } else if (auto* ask = std::get_if<job_event::AskCollision>(&what)) {
    collision = CollisionAsk{std::move(ask->name), ask->detail, job->id, false};
    focus = Ctl(CtlKind::CollisionChoice, 0);
  } else if (auto* needs = std::get_if<job_event::NeedsConfirm>(&what)) {
    confirm = Confirm{confirm_kind::Job{job->id}, notices_of(needs->issues)};
    focus = Ctl(CtlKind::ConfirmCancel);
  } else if (const auto* paused = std::get_if<job_event::Paused>(&what)) {
    job->state = paused->paused ? app::jobs::JobState(app::jobs::job_state::Paused{})
                                : app::jobs::JobState(app::jobs::job_state::Running{});
  } else if (auto* plan_failed = std::get_if<job_event::PlanFailed>(&what)) {
    job_plan_failed(*job, std::move(plan_failed->issues), out);
  } else if (auto* finished = std::get_if<job_event::Finished>(&what)) {
    job_finished(*job, std::move(finished->report), out);
  }
}

void Model::job_plan_failed(app::jobs::Job& job, std::vector<core_ops::plan::SpecIssue> issues, Effects& out) {
  job.state = app::jobs::job_state::Failed{notices_of(issues)};
  // Copies: the steps below may add jobs, which moves the list.
  const std::filesystem::path path = job.path;
  if (job.retry && failed_for_password(issues)) {
    std::vector<std::string> entries = std::move(*std::exchange(job.retry, std::nullopt));
    retry_with_password(path, std::move(entries), job.password_given, out);
    return;
  }
  summary = job.id;
  clear_focus();
  os_done(path, false, out);
}

void Model::job_finished(app::jobs::Job& job, core_ops::Report report, Effects& out) {
  job.state = app::jobs::job_state::Done{report};
  // Copies: the steps below may add jobs, which moves the list.
  const std::filesystem::path path = job.path;
  const core_ops::Op op = job.op;
  // A whole-archive extraction has an empty entry list, and it is retried all the same.
  const bool retried = job.retry && failed_for_password(report);
  if (retried) {
    std::vector<std::string> entries = std::move(*std::exchange(job.retry, std::nullopt));
    retry_with_password(path, std::move(entries), job.password_given, out);
  } else {
    summary = job.id;
    clear_focus();
  }

  const auto* created = std::get_if<core_ops::output::Created>(&report.output);
  if (created != nullptr && !created->paths.empty()) {
    state.remember(created->paths.front().native(), registry);
    save(out);
  }
  if (const auto* extracted = std::get_if<core_ops::output::Extracted>(&report.output);
      extracted != nullptr && extracted->open_folder) {
    out.push_back(effect::OpenPath{extracted->root});
  }
  if (advanced_view() && (page == 2 || section == 2)) out.push_back(effect::History{});
  if (op == core_ops::Op::Repair) {
    if (const ArchiveView* view = archive_at(path)) out.push_back(effect::List{view->path, view->password});
  } else if (op == core_ops::Op::Split && report.ok() && created != nullptr && !created->paths.empty() &&
             archive_at(path) != nullptr) {
    open_archive(created->paths.front(), after_listing::None{}, out);
  }
  // An extraction that waits for a password is not over yet: it runs again once unlocked.
  if (op == core_ops::Op::Extract && !retried) os_done(path, report.ok(), out);
}

void Model::retry_with_password(const std::filesystem::path& path, std::vector<std::string> entries, bool wrong,
                                Effects& out) {
  if (archive_at(path) == nullptr) open_archive(path, after_listing::Extract{entries}, out);
  ArchiveView* view = archive_at(path);
  if (view == nullptr) return;
  view->after_listing = after_listing::Extract{std::move(entries)};
  view->password.reset();
  view->from_store = false;
  if (std::holds_alternative<archive_status::Loading>(view->status)) {
    // The listing on its way would open the archive without a password: ask when it arrives.
    view->ask_password = wrong;
  } else {
    view->status = archive_status::Locked{wrong};
    focus_input(Field::ArchivePassword, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Saved passwords and history

void Model::on_event(event::KeysView event, Effects& /*out*/) {
  const std::size_t count = event.view.saved.size();
  keys_index = count == 0 ? 0 : std::min(keys_index, count - 1);
  keys = KeysState{std::move(event.view), count};
  keys_message = std::move(event.message);
  if (std::exchange(remembering, false) && keys_message) open_error = keys_message;
}

void Model::on_event(event::Keys event, Effects& out) {
  if (!event.message) {
    master.reset();
    clear_focus();
    return;
  }
  if (!master) {
    focus_input(Field::Master, out);
    return;
  }
  master->busy = false;
  master->error = std::move(event.message);
  focus_input(master->change ? Field::MasterCurrent : Field::Master, out);
}

void Model::on_event(event::History event, Effects& /*out*/) {
  const std::size_t count = event.entries.size();
  history_index = count == 0 ? 0 : std::min(history_index, count - 1);
  history = std::move(event.entries);
}

void Model::on_event(event::Menus event, Effects& out) {
  menus_installed = event.installed;
  if (!event.failure) return;
  menus_failure = event.failure;
  open_error = std::move(event.failure);
  // The choice follows what is really there, so the next start does not claim otherwise.
  if (state.menus != event.installed) {
    state.menus = event.installed;
    save(out);
  }
}

// ---------------------------------------------------------------------------------------------
// Update, changelog and default application

void Model::on_event(event::Update event, Effects& out) { on_update_event(std::move(event.event), out); }
void Model::on_event(event::Changelog event, Effects& out) { on_changelog(std::move(event), out); }
void Model::on_event(event::DefaultApp event, Effects& /*out*/) { on_default_app(event); }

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
