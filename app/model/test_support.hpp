#pragma once
// Shared pieces of the window model's tests: the fixed and the portable registry, first-start
// states, a model over a made-up file system, an archive view shown as listed, effects by
// number, tables of steps, and a dump of the model to show that a message changed nothing.

#include "app/model/model.hpp"
#include "app/probe/fake.hpp"
#include "app/tree/browser.hpp"
#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::model::testing {

inline const ::registry::Registry& fixed_registry() {
  static const ::registry::Registry loaded = ::registry::Registry::fixed();
  return loaded;
}

// The embedded defaults text with its one occurrence of `from` replaced by `to`; an edit that
// finds nothing fails loudly.
inline std::string defaults_with(std::string_view from, std::string_view to) {
  std::string text = ::registry::testing::defaults_text();
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the defaults: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// A registry of a defaults text: machine-independent, or in the portable layout, where
// [portable].disabled switches features off ("associations" with the embedded defaults).
inline ::registry::Registry registry_of(const std::string& defaults, bool portable = false) {
  std::shared_ptr<::registry::testing::FakeMachine> machine;
  const sys::testing::TempDir dir;  // the layout is found while loading; nothing reads it later
  if (portable) {
    std::filesystem::create_directories(dir / "Tools");
    std::ofstream(dir / "Tools" / "kestrix.portable") << "";
    machine = std::make_shared<::registry::testing::FakeMachine>();
    machine->exe = dir / "Tools" / "kestrix";
  }
  auto made = ::registry::Registry::load_texts(::registry::LoadInput{
      ::registry::embedded::format(), defaults, ::registry::embedded::messages_uk(), std::nullopt, !portable,
      machine});
  if (!made) throw std::runtime_error(made.error().display());
  return std::move(*made);
}

// The portable layout of the embedded defaults.
inline const ::registry::Registry& portable_registry() {
  static const ::registry::Registry loaded = registry_of(::registry::testing::defaults_text(), true);
  return loaded;
}

// The state of a first start on a system whose preferred language is German.
inline AppState first_start(const ::registry::Registry& settings = fixed_registry()) {
  return AppState::defaults(settings, ::registry::testing::env_of({{"LANG", "de_DE.UTF-8"}}));
}

// A window's model over a made-up file system, with the home folder /home/u.
class ModelOn {
 public:
  explicit ModelOn(AppState state = first_start(), std::string_view system = "linux",
                   const ::registry::Registry& settings = fixed_registry())
      : model(Model::create(settings, std::move(state), "/home/u", files, system)) {}

  app::probe::Fake files;
  Model model;
};

// An archive view of `path` whose listing has arrived, with its root's first row selected.
inline ArchiveView listed_view(std::filesystem::path path, const std::vector<core_ops::ListEntry>& listing) {
  ArchiveView view;
  view.path = std::move(path);
  view.browser = tree::Browser(Tree::build(listing));
  view.status = archive_status::Listed{};
  return view;
}

// An own archive of two volumes, listed: a folder "docs" (selected, the root's first row) with
// a file, and a file "b.txt".
inline ArchiveView listed_with_folder() {
  ArchiveView view = listed_view("/x/a.kstx", {{"docs/a.txt", "file", 3, 2, std::nullopt, true},
                                               {"b.txt", "file", 5, 4, std::nullopt, true}});
  core_ops::InfoOut info;
  info.mode = "normal";
  info.volumes = 2;
  view.info = info;
  return view;
}

// The numbers of the effects, in order: what a failing comparison shows first.
inline std::vector<std::size_t> numbers_of(const Effects& effects) {
  std::vector<std::size_t> numbers;
  for (const auto& effect : effects) numbers.push_back(effect.index());
  return numbers;
}

// One message (or step) on a prepared model: the effects it gives and what it leaves.
struct Step {
  const char* name;
  std::function<void(Model&)> setup;
  std::function<Effects(Model&)> act;
  Effects expected;
  std::function<void(const Model&)> check;
};

inline std::function<Effects(Model&)> send(std::function<Msg()> make) {
  return [make = std::move(make)](Model& model) { return model.update(make()); };
}

// Each step on a fresh model with the table focused; `prepare` may set up its file system.
inline void run_steps(const std::vector<Step>& steps, const std::function<void(app::probe::Fake&)>& prepare = {}) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ModelOn made;
    if (prepare) prepare(made.files);
    Model& model = made.model;
    model.focus = Ctl(CtlKind::Table);
    if (step.setup) step.setup(model);
    const Effects effects = step.act(model);
    EXPECT_EQ(numbers_of(effects), numbers_of(step.expected));
    // Compared as a whole; the numbers above show a difference readably.
    EXPECT_TRUE(effects == step.expected);
    if (step.check) step.check(model);
  }
}

// The model as text: every field a message can change, so that two dumps differ when the model
// did. Passwords show as their addresses, typed texts as their lengths.
inline std::string dump(const Model& model) {
  std::ostringstream out;
  const auto path_list = [&](const auto& paths) {
    for (const auto& path : paths) out << path << ' ';
    out << '\n';
  };
  out << "state " << model.state.to_toml().value_or("?") << '\n';
  out << "first " << model.first_run << model.first_step << model.first_choice[0] << model.first_choice[1]
      << model.first_choice[2] << '\n';
  if (const auto& view = model.archive) {
    out << "archive " << view->path << " status " << view->status.index() << " health " << view->health.index()
        << " preview " << view->preview.index() << " format " << view->format.value_or("-") << " checksum "
        << view->checksum.value_or("-") << " key " << view->key_id.value_or("-") << " after "
        << view->after_listing.index() << " password " << view->password.get() << " typed "
        << view->password_text.size() << " size " << view->size << " remember " << view->remember << view->from_store
        << " ask " << view->ask_password.value_or(false) << view->ask_password.has_value() << " info "
        << view->info.has_value() << " rows " << view->browser.tree().nodes().size() << " selected "
        << view->browser.selection().value_or(99999) << " query " << view->browser.query() << '\n';
    if (const auto* locked = std::get_if<archive_status::Locked>(&view->status)) out << "locked " << locked->wrong << '\n';
    if (const auto* failed = std::get_if<archive_status::Failed>(&view->status)) out << "failed " << failed->failure.text << '\n';
    if (const auto* extract = std::get_if<after_listing::Extract>(&view->after_listing)) path_list(extract->entries);
    if (const auto* testing = std::get_if<health::Testing>(&view->health)) out << testing->done << '/' << testing->total << '\n';
    if (const auto* entry = app::preview::entry_of(view->preview)) out << "preview of " << *entry << '\n';
  }
  out << "open_error " << model.open_error.value_or("-") << " page " << int(model.page) << " section "
      << int(model.section) << " history " << model.history.size() << '/' << model.history_index << " keys "
      << int(model.keys.view.kind) << model.keys.view.locked << model.keys.view.has_master << ' ' << model.keys.count
      << '/' << model.keys_index << ' ' << model.keys_message.value_or("-") << '\n';
  for (const auto& job : model.jobs) {
    out << "job " << job.id << ' ' << job.path << " state " << job.state.index() << ' ' << job.done << '/' << job.total
        << " step " << job.step.value_or("-") << " notices " << job.notices.size() << " retry "
        << job.retry.has_value() << ' ' << job.password_given << '\n';
  }
  out << "last_job " << model.last_job_id << " summary " << model.summary.value_or(0) << model.summary.has_value()
      << " confirm " << (model.confirm ? int(model.confirm->kind.index()) : -1) << " collision "
      << (model.collision ? model.collision->name : "-") << " quit " << model.quit_when_done << '\n';
  path_list(model.os_paths);
  if (const auto& wizard = model.wizard) {
    out << "wizard " << int(wizard->step) << '\n';
    for (const auto& source : wizard->sources) {
      out << source.path << ' ' << source.scan.has_value() << source.estimates.has_value() << '\n';
    }
  }
  out << "picker " << (model.picker ? model.picker->folder().string() : "-") << " palette "
      << model.palette.value_or("-") << " news " << model.news.has_value() << " master "
      << (model.master ? int(model.master->busy) : -1) << " editor " << model.profile_edit.has_value() << " dialogs "
      << model.volume_dialog << model.settings_open << " banner " << model.banner.index() << '\n';
  out << "focus " << (model.focus ? int(model.focus->kind()) : -1) << ' ' << (model.focus ? model.focus->payload() : 0)
      << " hover " << model.hover << " shown " << model.show_window << " default_app "
      << model.default_app_result.value_or(false) << model.default_app_result.has_value() << '\n';
  return out.str();
}

}  // namespace app::model::testing
