// Starting jobs, opening the wizard and the picker, and posing confirmations.

#include "app/model/model.hpp"

#include "app/paths/paths.hpp"
#include "app/services/lists.hpp"
#include "app/text/text.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace app::model {

app::jobs::Job& Model::queue_job(core_ops::OpSpec spec, std::filesystem::path path, Effects& out) {
  // Work on anything but the archives the system asked to extract is the user's: the window
  // stays for it.
  if (!asked_by_system(path)) keep_window();
  app::jobs::Job job;
  job.id = ++last_job_id;
  job.path = std::move(path);
  job.op = spec.op;
  job.state = app::jobs::job_state::Queued{};
  jobs.push_back(std::move(job));
  // The job is in the list before the backend can answer for it.
  out.push_back(effect::Run{std::move(spec), last_job_id});
  return jobs.back();
}

void Model::extract_job(std::filesystem::path archive_path, SharedPassword password, std::vector<std::string> entries,
                        Effects& out) {
  auto spec = core_ops::OpSpec::from_profile(core_ops::Op::Extract, registry, std::nullopt);
  if (!spec) return;
  spec->what.sources = {archive_path};
  spec->protect.password = password;
  spec->what.select = entries;
  // An archive the system asked to extract goes into a new folder of its own, never merged into
  // one that is there: nobody is at the window to answer questions.
  if (registry.defaults().app.os_open.fresh && asked_by_system(archive_path)) spec->deliver.fresh = true;
  app::jobs::Job& job = queue_job(std::move(*spec), std::move(archive_path), out);
  job.retry = std::move(entries);
  job.password_given = password != nullptr;
}

void Model::run_on_archive(core_ops::Op op, Effects& out) {
  auto spec = core_ops::OpSpec::from_profile(op, registry, std::nullopt);
  if (!spec) return;
  if (op == core_ops::Op::Undo) {
    queue_job(std::move(*spec), {}, out);
    return;
  }
  if (!archive) return;
  spec->what.sources = {archive->path};
  spec->protect.password = archive->password;
  queue_job(std::move(*spec), archive->path, out);
}

void Model::on(msg::QuickRun message, Effects& out) {
  if (!volume_dialog) return;
  // Only presets that split are offered: re-splitting into one volume is a join.
  if (!contains_text(split_presets(registry.defaults().volumes), message.preset)) return;
  volume_dialog = false;
  clear_focus();
  if (!archive || !std::holds_alternative<archive_status::Listed>(archive->status)) return;
  auto spec = core_ops::OpSpec::from_profile(core_ops::Op::Split, registry, std::nullopt);
  if (!spec) return;
  spec->what.sources = {archive->path};
  spec->protect.password = archive->password;
  spec->deliver.volume = core_ops::VolumeChoice::preset(std::move(message.preset));
  queue_job(std::move(*spec), archive->path, out);
}

void Model::run_wizard(Effects& out) {
  if (!wizard) return;
  auto spec = wizard->take_spec(registry, profiles);
  if (!spec) return;
  std::filesystem::path first = wizard->sources.empty() ? std::filesystem::path() : wizard->sources.front().path;
  wizard.reset();  // wipes its typed passwords
  clear_focus();
  queue_job(std::move(*spec), std::move(first), out);
}

void Model::open_wizard(const std::vector<std::filesystem::path>& sources, wizard::Kind kind,
                        std::optional<wizard::Step> step) {
  Wizard made = Wizard::create(registry, probe(), sources, kind);
  if (step) made.go_to(*step);
  wizard = std::move(made);
  clear_focus();
}

void Model::open_picker(app::picker::Mode mode) {
  std::filesystem::path start = home;
  if (archive) {
    if (auto folder = paths::parent(archive->path.native())) start = std::move(*folder);
  }
  picker = app::picker::Picker::create(probe(), mode, std::move(start));
  focus = Ctl(CtlKind::PickerList);
}

void Model::scan_sources(Effects& out) {
  if (!wizard) return;
  for (const auto& source : wizard->sources) {
    if (!source.scan) out.push_back(effect::Estimate{source.path});
  }
}

void Model::ask_confirm(ConfirmKind kind, std::string key, std::string text) {
  std::vector<core_ops::Notice> notices;
  notices.push_back(core_ops::Notice{core_log::LogLevel::Warn, std::move(key), std::move(text), std::nullopt});
  confirm = Confirm{std::move(kind), std::move(notices)};
  focus = Ctl(CtlKind::ConfirmCancel);
}

void Model::ask_reset_keys() {
  const text::Tr tr(registry);
  const auto& saved = keys.view.saved;
  std::vector<core_ops::Notice> notices;
  notices.push_back(core_ops::Notice{core_log::LogLevel::Warn, "ui.keys.reset_q",
                                     tr.r("ui.keys.reset_q", {{"count", saved.size()}}), std::nullopt});
  if (!saved.empty()) {
    std::string names;
    for (const auto& entry : saved) {
      if (!names.empty()) names += ", ";
      names += entry.name;
    }
    notices.push_back(core_ops::Notice{core_log::LogLevel::Warn, "ui.keys.reset_names",
                                       tr.r("ui.keys.reset_names", {{"names", names}}), std::nullopt});
  }
  confirm = Confirm{confirm_kind::ResetKeys{}, std::move(notices)};
  focus = Ctl(CtlKind::ConfirmCancel);
}

}  // namespace app::model
