#include "app/backend/backend.hpp"

#include "app/backend/commands.hpp"
#include "app/backend/scan.hpp"
#include "app/backend/thread.hpp"
#include "app/update/changelog.hpp"
#include "app/update/check.hpp"
#include "core-format/constants.hpp"
#include "foreign/adapter.hpp"

#include <unistd.h>

#include <type_traits>
#include <utility>
#include <variant>

namespace app::backend {

namespace effect = model::effect;
namespace event = model::event;
using Answer = std::optional<model::BackendEvent>;

template <class Body, class Breakdown>
void Backend::bg(Body body, Breakdown breakdown) {
  spawn_detached([env = env_copy(), emit = emit_, body = std::move(body), breakdown = std::move(breakdown)]() mutable {
    // Whatever breaks inside the command, the window still gets the one answer it waits for.
    Answer answer;
    try {
      answer = body(env, *emit);
    } catch (...) {
      try {
        answer = breakdown(env);
      } catch (...) {
        return;
      }
    }
    if (!answer) return;
    try {
      (*emit)(std::move(*answer));
    } catch (...) {
      // The window is gone; nobody is left to tell.
    }
  });
}

// One handler per effect the backend runs; the window's own effects fall to the last one and are
// ignored.
struct Backend::On {
  Backend& b;

  void operator()(effect::List&& e) const {
    b.bg([archive = e.archive, password = std::move(e.password), dispatch = b.dispatch_, closing = b.closing_](
             const core_ops::Env& env, const Emit&) -> Answer {
           return list_archive(env, archive, password, dispatch, closing);
         },
         [archive = e.archive](const core_ops::Env& env) -> Answer {
           return event::Listed{archive, sys::fail(internal_failure(env))};
         });
  }

  void operator()(effect::Info&& e) const {
    b.bg([archive = e.archive, password = std::move(e.password), dispatch = b.dispatch_, closing = b.closing_](
             const core_ops::Env& env, const Emit&) -> Answer {
           return describe_archive(env, archive, password, dispatch, closing);
         },
         [archive = e.archive](const core_ops::Env& env) -> Answer {
           return event::Info{archive, sys::fail(internal_failure(env))};
         });
  }

  void operator()(effect::Checksum&& e) const {
    b.bg([file = e.file, closing = b.closing_](const core_ops::Env&, const Emit&) -> Answer {
           return event::Checksum{file, sha256_file(file, [&closing] { return closing.is_cancelled(); })};
         },
         [file = e.file](const core_ops::Env&) -> Answer { return event::Checksum{file, std::nullopt}; });
  }

  void operator()(effect::Test&& e) const {
    b.bg([archive = e.archive, password = std::move(e.password), dispatch = b.dispatch_, emit = b.emit_,
          closing = b.closing_](const core_ops::Env& env, const Emit&) -> Answer {
           return test_archive(env, archive, password, emit, dispatch, closing);
         },
         [archive = e.archive](const core_ops::Env& env) -> Answer {
           return event::Tested{archive, sys::fail(internal_failure(env).text), 0, now_nanos(env)};
         });
  }

  void operator()(effect::Preview&& e) const {
    b.bg([archive = e.archive, entry = e.entry, password = std::move(e.password), folder = b.next_entry_folder(),
          dispatch = b.dispatch_, closing = b.closing_](const core_ops::Env& env, const Emit&) -> Answer {
           return preview_entry(env, archive, entry, password, folder, dispatch, closing);
         },
         [archive = e.archive, entry = e.entry](const core_ops::Env& env) -> Answer {
           return event::Preview{archive, preview::Failed{entry, internal_failure(env).text}};
         });
  }

  void operator()(effect::OpenEntry&& e) const {
    b.bg([archive = e.archive, entry = e.entry, password = std::move(e.password),
          folder = b.next_entry_folder(), dispatch = b.dispatch_,
          closing = b.closing_](const core_ops::Env& env, const Emit& emit) -> Answer {
           auto failed = open_entry(env, archive, entry, password, folder, emit, dispatch, closing);
           if (!failed) return std::nullopt;
           return std::move(*failed);
         },
         [](const core_ops::Env& env) -> Answer { return event::OpenFailed{internal_failure(env)}; });
  }

  void operator()(effect::Estimate&& e) const {
    b.bg([source = e.source, closing = b.closing_](const core_ops::Env& env, const Emit& emit) -> Answer {
           return estimate_source(env, source, emit, closing);
         },
         [source = e.source](const core_ops::Env&) -> Answer { return event::Estimated{source, {}}; });
  }

  void operator()(effect::Run&& e) const {
    b.shared_->enqueue(e.id, std::move(e.spec), std::make_shared<Control>(tick_of(b.env_copy())));
  }

  void operator()(effect::Pause&& e) const {
    const auto control = b.job_control(e.id);
    if (!control) return;
    // Told before the job can act on it: a job let go at once could otherwise finish first, and
    // the window would take the late notice for a job still running.
    (*b.emit_)(event::Job{e.id, model::job_event::Paused{e.pause}});
    control->set_paused(e.pause);
  }

  void operator()(effect::Cancel&& e) const {
    if (const auto control = b.job_control(e.id)) control->cancel();
  }

  void operator()(effect::Collision&& e) const {
    if (const auto control = b.job_control(e.id)) control->answer_collision({e.for_all, e.choice});
  }

  void operator()(effect::Confirm&& e) const {
    if (const auto control = b.job_control(e.id)) control->answer_confirmation(e.go);
  }

  void operator()(effect::OpenPath&& e) const { open_path(b.env_copy(), e.path, *b.emit_); }

  void operator()(effect::Language&& e) const { b.env_->localize(e.code); }

  void operator()(effect::SaveState&& e) const {
    if (!b.state_path_) return;
    // Written off the window's thread (a slow disk must not stall it), one write at a time, the
    // latest state only: changes that come while one is written are taken together by the next.
    // The writer holds the event callable like every thread, so the program waits for it at quit.
    {
      const std::lock_guard lock(b.state_->mutex);
      b.state_->pending = std::move(e.state);
      if (std::exchange(b.state_->writing, true)) return;
    }
    spawn_detached([slot = b.state_, path = *b.state_path_, emit = b.emit_] {
      for (;;) {
        std::optional<AppState> next;
        {
          const std::lock_guard lock(slot->mutex);
          if (!slot->pending) {
            slot->writing = false;
            return;
          }
          next = std::exchange(slot->pending, std::nullopt);
        }
        // The state is written again with the next change; a failure here has nobody to tell.
        (void)next->save(path);
      }
    });
  }

  void operator()(effect::ClearPreview&&) const {
    if (b.preview_) b.tell_kept(clear_preview(*b.preview_));
  }

  void operator()(effect::SaveProfiles&& e) const {
    if (!b.profiles_path_) return;
    auto saved = e.profiles.save(*b.profiles_path_);
    if (saved) return;
    // A profile that was not written would be gone at the next start: the user must know.
    const auto env = b.env_copy();
    (*b.emit_)(event::OpenFailed{model::Failure{saved.error().render(env.registry.messages()), std::nullopt,
                                                core_ops::FailKind::Failed}});
  }

  void operator()(effect::CheckUpdate&&) const {
    b.bg([updater = b.updater_, closing = b.closing_](const core_ops::Env& env, const Emit&) -> Answer {
           if (!updater.downloader) return event::Update{model::update_event::CheckResult{{}, now_nanos(env)}};
           const auto log = update_log(env);
           // Closing the window stops the fetch: nobody is left to be told.
           auto outcome = update::check(*updater.downloader, {env.registry, updater.homepage, updater.version, updater.os},
                                        *log, [&closing] { return closing.is_cancelled(); });
           log->finish();
           return event::Update{model::update_event::CheckResult{std::move(outcome), now_nanos(env)}};
         },
         [](const core_ops::Env& env) -> Answer {
           return event::Update{model::update_event::CheckResult{{}, now_nanos(env)}};
         });
  }

  void operator()(effect::LoadChangelog&& e) const {
    b.bg([updater = b.updater_, purpose = e.purpose, closing = b.closing_](const core_ops::Env& env,
                                                                          const Emit&) -> Answer {
           if (!updater.downloader) return event::Changelog{std::nullopt, purpose};
           const auto log = update_log(env);
           auto entries = changelog::load(*updater.downloader, env.registry, updater.homepage, updater.version, purpose,
                                          updater.changelog_cache, *log, [&closing] { return closing.is_cancelled(); });
           log->finish();
           return event::Changelog{std::move(entries), purpose};
         },
         [purpose = e.purpose](const core_ops::Env&) -> Answer { return event::Changelog{std::nullopt, purpose}; });
  }

  void operator()(effect::InstallUpdate&& e) const {
    const std::uint64_t generation = b.update_->next_generation();
    b.bg([updater = b.updater_, shared = b.update_, release = std::move(e.release), generation, closing = b.closing_,
          process = InstallProcess{b.desktop_.program, b.pid_}](const core_ops::Env& env, const Emit& emit) -> Answer {
           const auto installing = shared->installing();
           const auto log = update_log(env);
           Throttle throttle(tick_of(env), true, steady_of(env));
           const update::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
             if (throttle.pass(done, total)) emit(event::Update{model::update_event::Progress{done, total}});
           };
           // Closing the window cancels a download nobody is left to install.
           const update::CancelTest cancelled = [&shared, generation, &closing] {
             return shared->cancelled(generation) || closing.is_cancelled();
           };
           auto installed = install(updater, env, release, progress, cancelled, *log, process);
           log->finish();
           if (const auto* started = std::get_if<apply::Started>(&installed.outcome)) {
             if (const auto* staged = std::get_if<apply::started::Staged>(started))
               shared->stage({std::move(*installed.program), staged->plan});
           }
           return event::Update{installed_event(installed.outcome)};
         },
         [](const core_ops::Env&) -> Answer { return event::Update{model::update_event::Failed{update::Fail::Apply}}; });
  }

  void operator()(effect::CancelUpdate&&) const { b.update_->cancel(); }

  void operator()(effect::ClearTemp&&) const {
    // A folder left behind is cleared at the next start; nobody is told.
    if (b.updater_.download_dir) remove_quietly(*b.updater_.download_dir);
  }

  void operator()(effect::NoUpdateCheck&&) const { log_no_check(b.env_copy()); }

  void operator()(effect::UpdateOutcome&& e) const {
    log_outcome(b.env_copy(), e.pending, e.applied, b.updater_.version);
  }

  void operator()(effect::OpenPage&& e) const {
    const auto env = b.env_copy();
    log_page(env, e.url);
    open_address(env, e.url, *b.emit_);
  }

  void operator()(effect::Menus&& e) const {
    b.menus_->want(e.on);
    b.bg([choice = b.menus_, place = b.desktop_, closing = b.closing_](const core_ops::Env& env,
                                                                       const Emit&) -> Answer {
           const auto failed = choice->apply(env, place, [&closing] { return closing.is_cancelled(); });
           std::optional<std::string> said;
           if (failed) {
             print_line(failed->display());
             said = menus_failure_text(*failed, env.registry);
           }
           return event::Menus{menus_in_place(env, place), std::move(said)};
         },
         [place = b.desktop_](const core_ops::Env& env) -> Answer {
           return event::Menus{menus_in_place(env, place), std::nullopt};
         });
  }

  void operator()(effect::MenusState&&) const {
    b.bg([place = b.desktop_](const core_ops::Env& env, const Emit&) -> Answer {
           return event::Menus{menus_in_place(env, place), std::nullopt};
         },
         [](const core_ops::Env&) -> Answer { return std::nullopt; });
  }

  void operator()(effect::SetDefaultApp&&) const {
    b.bg([place = b.desktop_, closing = b.closing_](const core_ops::Env& env, const Emit&) -> Answer {
           // Closing the window kills the xdg-mime run under way; the types left fail at once.
           auto failed = make_default_app(env, place, [&closing] { return closing.is_cancelled(); });
           if (failed) print_line(std::move(*failed));
           return event::DefaultApp{!failed};
         },
         [](const core_ops::Env&) -> Answer { return event::DefaultApp{false}; });
  }

  // The file managers here have no settings page for our menu commands: they show them as soon
  // as the files are written.
  void operator()(effect::OpenServicesSettings&&) const {}

  void operator()(effect::History&&) const {
    b.bg([](const core_ops::Env& env, const Emit&) -> Answer { return read_history(env); },
         [](const core_ops::Env&) -> Answer { return event::History{}; });
  }

  void operator()(effect::KeysView&&) const {
    keys_command([](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) { keys_view(slot, env, emit); });
  }

  void operator()(effect::KeysPut&& e) const {
    keys_command([put = std::move(e)](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) {
      keys_put(slot, env, emit, put);
    });
  }

  void operator()(effect::KeysForget&& e) const {
    keys_command([id = std::move(e.key_id)](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) {
      keys_forget(slot, env, emit, id);
    });
  }

  void operator()(effect::KeysLock&&) const {
    keys_command([](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) { keys_lock(slot, env, emit); });
  }

  void operator()(effect::KeysReset&&) const {
    keys_command([](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) { keys_reset(slot, env, emit); });
  }

  void operator()(effect::KeysUnlock&& e) const {
    keys_command([unlock = std::move(e)](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) mutable {
      keys_unlock(slot, env, emit, std::move(unlock));
    });
  }

  void operator()(effect::KeysChangeMaster&& e) const {
    keys_command([change = std::move(e)](KeysSlot& slot, const core_ops::Env& env, const Emit& emit) mutable {
      keys_change_master(slot, env, emit, std::move(change));
    });
  }

  void operator()(effect::KeysGet&& e) const {
    b.bg([slot = b.keys_, get = e](const core_ops::Env&, const Emit& emit) -> Answer {
           keys_get(*slot, emit, get);
           return std::nullopt;
         },
         [archive = e.archive](const core_ops::Env&) -> Answer {
           return event::SavedPassword{archive, model::saved_password::Missing{}};
         });
  }

  template <class Other>
  void operator()(Other&&) const {}

 private:
  // A store command on its own thread; its last answer is always the store's view.
  template <class Command>
  void keys_command(Command command) const {
    b.bg([slot = b.keys_, command = std::move(command)](const core_ops::Env& env, const Emit& emit) mutable -> Answer {
           command(*slot, env, emit);
           return std::nullopt;
         },
         [slot = b.keys_](const core_ops::Env& env) -> Answer { return keys_breakdown(*slot, env); });
  }
};

core_ops::Env Backend::default_env(const registry::Registry& registry) {
  auto env = core_ops::Env::create(registry, core_format::spec::program_version());
  if (auto adapter = foreign::ForeignAdapter::beside_current_exe(registry)) {
    env = core_ops::Env::with_foreign(std::move(env),
                                      std::make_shared<const foreign::ForeignAdapter>(std::move(*adapter)));
  }
  return env;
}

namespace {

// Starts the update helper on the plan staged last, if any. A helper that did not start leaves
// the update staged; the log says why.
void start_staged_helper(UpdateShared& update, const SharedEnv& shared_env, apply::HelperPipes& pipes) noexcept {
  try {
    const auto staged = update.take_staged();
    if (!staged) return;
    const auto env = shared_env.copy();
    const auto log = update_log(env);
    (void)apply::start_helper(env.registry, staged->program, staged->plan, pipes, *log);
    log->finish();
  } catch (...) {
    // The program is ending; nothing is left to tell.
  }
}

// The event callable of every thread. Each thread that can still run holds a copy, so the last
// copy going is the last of them ending: only then is the helper started, whose wait for the
// program's end is bounded. Started earlier, a long command (a test, a listing) could outlast that
// bound and the helper would give the staged update up.
SharedEmit emit_with_finale(Emit emit, std::shared_ptr<UpdateShared> update, std::shared_ptr<const SharedEnv> env,
                            std::shared_ptr<apply::HelperPipes> pipes) {
  return SharedEmit(new Emit(std::move(emit)), [update = std::move(update), env = std::move(env),
                                                pipes = std::move(pipes)](const Emit* done) {
    start_staged_helper(*update, *env, *pipes);
    // The window's answer callable goes last: the window waits for it before the program ends.
    delete done;
  });
}

}  // namespace

Backend::Backend(core_ops::Env env, Emit emit, std::optional<std::filesystem::path> state_path,
                 std::optional<std::filesystem::path> preview, Seams seams)
    : state_path_(std::move(state_path)),
      preview_(std::move(preview)),
      env_(std::make_shared<SharedEnv>(std::move(env))),
      shared_(std::make_shared<Shared>()),
      keys_(std::make_shared<KeysSlot>(keys_off())),
      dispatch_(std::move(seams.dispatch)),
      pid_(seams.pid != 0 ? seams.pid : static_cast<std::int64_t>(::getpid())),
      updater_(seams.updater ? std::move(*seams.updater) : Updater::system(env_->copy().registry)),
      desktop_{seams.desktop ? std::move(*seams.desktop) : integration::Environment::of_process(),
               std::move(seams.program)},
      helper_pipes_(seams.helper_pipes ? std::move(seams.helper_pipes) : std::make_shared<apply::HelperPipes>()) {
  emit_ = emit_with_finale(std::move(emit), update_, env_, helper_pipes_);
  // Copies the user changed after an earlier run stay where they are; the window names them.
  if (preview_) tell_kept(sweep_dead_folders(*preview_, pid_, seams.alive ? seams.alive : ProcessAlive(process_alive)));
  spawn_detached([shared = shared_, env = std::shared_ptr<const SharedEnv>(env_), emit = emit_, dispatch = dispatch_] {
    work(shared, env, emit, dispatch);
  });
}

Backend::~Backend() {
  closing_.cancel();
  shared_->close();
  if (preview_) remove_own_folders(*preview_, pid_);
}

void Backend::tell_kept(const std::vector<std::filesystem::path>& copies) const {
  if (copies.empty()) return;
  std::string paths;
  for (const auto& copy : copies) {
    if (!paths.empty()) paths += ", ";
    paths += registry::display_path(copy);
  }
  const auto env = env_copy();
  (*emit_)(event::OpenFailed{model::Failure{env.registry.messages().render("ui.open_kept", {{"path", paths}}),
                                            std::nullopt, core_ops::FailKind::Failed}});
}

Backend& Backend::with_keys(core_keys::Keys keys) {
  keys_ = std::make_shared<KeysSlot>(std::move(keys));
  return *this;
}

void Backend::handle(model::Effect effect) { std::visit(On{*this}, std::move(effect)); }

std::optional<std::filesystem::path> Backend::next_entry_folder() {
  if (!preview_) return std::nullopt;
  return *preview_ / entry_folder_name(pid_, entry_sequence_++);
}

}  // namespace app::backend
