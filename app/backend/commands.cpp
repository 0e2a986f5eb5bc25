#include "app/backend/commands.hpp"

#include "app/backend/entry_folders.hpp"
#include "app/backend/scan.hpp"
#include "app/backend/sinks.hpp"
#include "app/backend/thread.hpp"
#include "app/paths/paths.hpp"
#include "app/preview/load.hpp"
#include "core-fs/risks.hpp"
#include "core-fs/settings.hpp"
#include "core-log/history.hpp"
#include "core-ops/estimate.hpp"
#include "core-ops/open.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace app::backend {

namespace {

using core_ops::Op;

model::Failure failed_with(std::string text) {
  return model::Failure{std::move(text), std::nullopt, core_ops::FailKind::Failed};
}

// The extracted entry in its folder. An entry the request selects is placed at the top of the
// target ("docs/readme.txt" arrives as folder/readme.txt), while a layout that keeps the entry's
// folders puts it at folder/docs/readme.txt: the longest tail of the entry's path that exists
// wins. A name changed on the way to the disk leaves the folder's only entry.
std::optional<std::filesystem::path> extracted_entry(const std::filesystem::path& folder, std::string_view entry) {
  const auto pieces = paths::pieces(entry);
  for (std::size_t first = 0; first < pieces.size(); ++first) {
    std::filesystem::path candidate = folder;
    for (std::size_t i = first; i < pieces.size(); ++i) candidate /= std::string(pieces[i]);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
  std::error_code error;
  std::filesystem::directory_iterator level(folder, error);
  if (error || level == std::filesystem::directory_iterator()) return std::nullopt;
  auto only = level->path();
  if (level.increment(error); error || level != std::filesystem::directory_iterator()) return std::nullopt;
  return only;
}

// The first error an archive test met: the first notice about an entry or the whole archive
// that is more than a warning.
std::optional<std::string> first_error(const core_ops::Report& report) {
  const auto found = std::find_if(report.notices.begin(), report.notices.end(), [](const core_ops::Notice& notice) {
    return notice.level == core_log::LogLevel::Error || notice.level == core_log::LogLevel::Fatal;
  });
  if (found == report.notices.end()) return std::nullopt;
  return found->text;
}

// The wizard counts the folders below a source, not the source itself.
wizard::Scan for_wizard(const Scan& scan) {
  return wizard::Scan{scan.files, scan.dirs == 0 ? 0 : scan.dirs - 1, scan.bytes};
}

// Removes an entry folder when the thread that made it is done with it, whatever happened.
class FolderRemoval {
 public:
  explicit FolderRemoval(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  FolderRemoval(const FolderRemoval&) = delete;
  FolderRemoval& operator=(const FolderRemoval&) = delete;
  ~FolderRemoval() {
    if (folder_) remove_quietly(*folder_);
  }

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace

std::optional<core_ops::OpSpec> spec_for(Op op, const core_ops::Env& env, const std::filesystem::path& archive,
                                         SharedPassword password) {
  auto spec = core_ops::OpSpec::from_profile(op, env.registry, std::nullopt);
  if (!spec) return std::nullopt;
  spec->what.sources = {archive};
  spec->protect.password = std::move(password);
  return spec;
}

model::Failure plan_failure(const std::vector<core_ops::SpecIssue>& issues) {
  const auto fatal = std::find_if(issues.begin(), issues.end(), [](const core_ops::SpecIssue& issue) {
    return issue.level == core_ops::plan::IssueLevel::Block;
  });
  if (fatal == issues.end()) return failed_with({});
  return model::Failure{fatal->notice.text, std::nullopt, fatal->kind};
}

sys::Result<core_ops::Report, model::Failure> run_quick(const core_ops::Env& env, core_ops::OpSpec spec,
                                                        core_ops::EventSink& sink,
                                                        const core_ops::plan::Dispatch& dispatch,
                                                        const core_ops::CancelToken& closing) {
  auto planned = core_ops::plan::plan(std::move(spec), env, dispatch);
  if (!planned) return sys::fail(plan_failure(planned.error()));
  core_ops::Report report = core_ops::plan::run(std::move(*planned), sink, closing);
  if (auto failure = model::Failure::from_report(report)) return sys::fail(std::move(*failure));
  return report;
}

sys::Result<std::filesystem::path, model::Failure> extract_entry(const core_ops::Env& env,
                                                                 const std::filesystem::path& archive,
                                                                 std::string_view entry, SharedPassword password,
                                                                 const std::optional<std::filesystem::path>& folder,
                                                                 const core_ops::plan::Dispatch& dispatch,
                                                                 const core_ops::CancelToken& closing) {
  const auto& messages = env.registry.messages();
  if (!folder) return sys::fail(internal_failure(env));
  if (!make_entry_folder(*folder))
    return sys::fail(failed_with(messages.render("error.target_unavailable", {{"path", registry::display_path(*folder)}})));
  auto spec = spec_for(Op::Extract, env, archive, std::move(password));
  if (!spec) return sys::fail(internal_failure(env));
  spec->what.select = {std::string(entry)};
  spec->deliver.target = *folder;
  spec->deliver.smart = false;
  spec->deliver.overwrite = core_ops::spec::OnCollision::Rename;
  spec->deliver.open_folder = false;
  spec->deliver.trash_archive = false;
  // The entry may go to an opener: it must not arrive as a program.
  spec->how.meta.unix_mode = false;
  // Showing or opening one entry is no extraction the user ran: History leaves it out.
  spec->quiet = true;

  auto planned = core_ops::plan::plan(std::move(*spec), env, dispatch);
  if (!planned) return sys::fail(plan_failure(planned.error()));
  planned->confirm();  // a single entry into a fresh folder has nothing to confirm
  QuietSink sink;
  const core_ops::Report report = core_ops::plan::run(std::move(*planned), sink, closing);
  if (auto failure = model::Failure::from_report(report)) return sys::fail(std::move(*failure));
  make_private(*folder);
  auto extracted = extracted_entry(*folder, entry);
  if (!extracted) {
    // The run left the entry out (damaged, more bytes than it declared, …): its own notice
    // says why, rather than a bare "not completed".
    const auto said = std::find_if(report.notices.begin(), report.notices.end(), [](const core_ops::Notice& notice) {
      return notice.level == core_log::LogLevel::Error || notice.level == core_log::LogLevel::Fatal;
    });
    return sys::fail(failed_with(said != report.notices.end() ? said->text : messages.text("summary.failed")));
  }
  return std::move(*extracted);
}

std::optional<std::string> name_warning(std::string_view entry, const registry::Registry& registry) {
  const auto pieces = paths::pieces(entry);
  if (pieces.empty()) return std::nullopt;
  const core_fs::risks::RiskChecker checker(core_fs::FsSettings::from_registry(registry));
  const auto risks = core_fs::risks::name_risks(pieces.back(), checker);
  if (risks.empty()) return std::nullopt;
  return registry.messages().render(risks.front().message_key(), {{"name", entry}});
}

namespace {

// Hands `target` to the system's opener, or answers OpenFailed naming `shown`.
void open_with_system(const core_ops::Env& env, const std::string& target, const std::string& shown,
                      const Emit& emit) {
  const auto system = env.registry.defaults().platform.system();
  if (!system || system->open_with.empty()) return;
  std::vector<std::string> args(system->open_with.begin(), system->open_with.end());
  args.push_back(target);
  sys::SpawnOptions options;
  options.in = sys::Stdio::Null;
  options.out = sys::Stdio::Null;
  options.err = sys::Stdio::Null;
  auto started = sys::spawn(args, options);
  if (!started) {
    emit(model::event::OpenFailed{failed_with(env.registry.messages().render("ui.error_open", {{"path", shown}}))});
    return;
  }
  // The opener hands the file on and ends; its status tells nothing the window could use.
  spawn_detached([child = std::move(started->child)]() mutable { (void)child.wait(); });
}

}  // namespace

void open_path(const core_ops::Env& env, const std::filesystem::path& path, const Emit& emit) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  open_with_system(env, (error ? path : absolute).string(), registry::display_path(path), emit);
}

void open_address(const core_ops::Env& env, std::string_view url, const Emit& emit) {
  const std::string address(url);
  if (!address.starts_with("https://")) {
    emit(model::event::OpenFailed{failed_with(env.registry.messages().render("ui.error_open", {{"path", address}}))});
    return;
  }
  open_with_system(env, address, address, emit);
}

// A quick run of the default profile's request for `op` on the archive, with nothing shown.
sys::Result<core_ops::Report, model::Failure> quiet_run(Op op, const core_ops::Env& env,
                                                        const std::filesystem::path& archive, SharedPassword password,
                                                        const core_ops::plan::Dispatch& dispatch,
                                                        const core_ops::CancelToken& closing) {
  auto spec = spec_for(op, env, archive, std::move(password));
  if (!spec) return sys::fail(internal_failure(env));
  QuietSink sink;
  return run_quick(env, std::move(*spec), sink, dispatch, closing);
}

model::event::Listed list_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                  SharedPassword password, const core_ops::plan::Dispatch& dispatch,
                                  const core_ops::CancelToken& closing) {
  auto report = quiet_run(Op::List, env, archive, std::move(password), dispatch, closing);
  if (!report) return {archive, sys::fail(std::move(report.error()))};
  model::Listing listing;
  if (auto* list = std::get_if<core_ops::output::List>(&report->output)) {
    // The table needs every row at once: gathered here, once, from the archive's index.
    listing.entries = list->entries();
    listing.format = core_ops::foreign::format_of(archive, env.registry);
  }
  return {archive, std::move(listing)};
}

model::event::Info describe_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                    SharedPassword password, const core_ops::plan::Dispatch& dispatch,
                                    const core_ops::CancelToken& closing) {
  auto report = quiet_run(Op::Info, env, archive, std::move(password), dispatch, closing);
  if (!report) return {archive, sys::fail(std::move(report.error()))};
  if (auto* info = std::get_if<core_ops::output::Info>(&report->output)) return {archive, std::move(info->info)};
  return {archive, sys::fail(internal_failure(env))};
}

model::event::Tested test_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                  SharedPassword password, const SharedEmit& emit,
                                  const core_ops::plan::Dispatch& dispatch, const core_ops::CancelToken& closing) {
  model::event::Tested tested{archive, model::TestCounts{}, 0, 0};
  if (auto spec = spec_for(Op::Test, env, archive, std::move(password))) {
    CheckSink sink(archive, tick_of(env), emit, steady_of(env));
    auto report = run_quick(env, std::move(*spec), sink, dispatch, closing);
    if (!report) {
      tested.result = sys::fail(std::move(report.error().text));
    } else if (const auto* counts = std::get_if<core_ops::output::Tested>(&report->output)) {
      tested.result = model::TestCounts{counts->bad, first_error(*report)};
      tested.total = counts->entries;
    }
  } else {
    tested.result = sys::fail(internal_failure(env).text);
  }
  tested.ended = now_nanos(env);
  return tested;
}

model::event::Preview preview_entry(const core_ops::Env& env, const std::filesystem::path& archive,
                                    const std::string& entry, SharedPassword password,
                                    const std::optional<std::filesystem::path>& folder,
                                    const core_ops::plan::Dispatch& dispatch, const core_ops::CancelToken& closing) {
  const FolderRemoval removal(folder);
  auto extracted = extract_entry(env, archive, entry, std::move(password), folder, dispatch, closing);
  if (!extracted) return {archive, preview::Failed{entry, std::move(extracted.error().text)}};
  return {archive, preview::load(*extracted, entry, env.registry)};
}

std::optional<model::event::OpenFailed> open_entry(const core_ops::Env& env, const std::filesystem::path& archive,
                                                   const std::string& entry, SharedPassword password,
                                                   const std::optional<std::filesystem::path>& folder,
                                                   const Emit& emit, const core_ops::plan::Dispatch& dispatch,
                                                   const core_ops::CancelToken& closing) {
  // A program or a disguised name never reaches the opener, which might run it.
  if (auto warning = name_warning(entry, env.registry)) return model::event::OpenFailed{failed_with(*warning)};
  auto extracted = extract_entry(env, archive, entry, std::move(password), folder, dispatch, closing);
  if (!extracted) return model::event::OpenFailed{std::move(extracted.error())};
  // The window is closing: nobody waits for the opener any more.
  if (closing.is_cancelled()) return std::nullopt;
  hand_over(*extracted);
  open_path(env, *extracted, emit);
  return std::nullopt;
}

model::event::Estimated estimate_source(const core_ops::Env& env, const std::filesystem::path& source,
                                        const Emit& emit, const core_ops::CancelToken& closing) {
  const auto stop = [closing] { return closing.is_cancelled(); };
  const Scan counted = scan(source, stop);
  emit(model::event::Scanned{source, for_wizard(counted)});
  if (closing.is_cancelled()) return {source, {}};
  // The scan has just counted the bytes: the estimate walks only as far as its samples reach.
  return {source, core_ops::estimate::estimate({source}, env.registry, stop, counted.bytes)};
}

model::event::History read_history(const core_ops::Env& env) {
  if (!env.log_root) return {};
  return {core_log::history::read(*env.log_root, env.log_config.log, env.log_config.history)};
}

}  // namespace app::backend
