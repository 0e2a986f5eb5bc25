/*
 * Carries out the commands on the one password store, logging what they change and answering with
 * events. Listing, saving, forgetting, locking and resetting share the frame `framed`, which holds
 * the slot's mutex around the body and ends with a fresh view of the store. Unlocking and changing
 * the master password have more to say: a `Keys` event with the outcome comes first, and the view
 * comes last. A lookup sends one `SavedPassword` event and writes no log. Errors reach the user as
 * message texts chosen by `keys_error_key`, while their display text goes to the log.
 */
#include "app/backend/keys.hpp"

#include <memory>
#include <utility>
#include <variant>

namespace app::backend {

namespace {

using core_keys::KeysError;
using core_log::LogStep;
using OptionalError = std::optional<KeysError>;

// With `to_file` false the root stays empty even if the environment has one, so the caller still
// gets a log to write to but no file. `env.log_process` is dereferenced unchecked and must be set.
std::shared_ptr<core_log::OpLog> open_log(const core_ops::Env& env, bool to_file) {
  const std::optional<std::filesystem::path> root = to_file ? env.log_root : std::nullopt;
  return core_log::OpLog::open_at(*env.log_process, env.log_config, root, "keys", env.creator,
                                  env.log_process->clock()->now());
}

std::optional<std::string> note_of(const OptionalError& error, const core_ops::Env& env) {
  if (!error) return std::nullopt;
  return env.registry.messages().text(keys_error_key(*error));
}

OptionalError error_of(const core_keys::Result<void>& done) {
  if (done) return std::nullopt;
  return done.error();
}

// The display name saved with the id; the id itself when the listing does not hold it.
std::string display_name(const core_keys::View& view, const std::string& id) {
  for (const auto& saved : view.saved) {
    if (saved.id == id) return saved.name;
  }
  return id;
}

// Moves the password into one immutable object, so copies of the event that carries it share that
// object instead of duplicating the secret.
model::SharedPassword shared(core_crypto::Password password) {
  return std::make_shared<const core_crypto::Password>(std::move(password));
}

// The frame of the commands that answer with the store's view alone: the store locked first,
// then the log (a file only when `log` and the environment has a log root), the body, the
// summary, and the view with the body's error as its note.
template <class Body>
void framed(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, bool log, Body body) {
  const std::lock_guard lock(slot.mutex);
  const auto oplog = open_log(env, log);
  // The body's error is only turned into the note here; logging it is left to the body.
  const OptionalError error = body(slot.keys, *oplog);
  (void)oplog->finish();
  // Taken after the body, so the listing shows the state the command left behind, also when it
  // failed.
  auto view = slot.keys.view();
  // Once a save found the system's store not answering, every listing says so.
  const bool unavailable = slot.unavailable && view.kind == core_keys::StoreKind::Os;
  // The command's own error wins over the general notice, which fills in only when the body had
  // nothing to report.
  auto note = !error && unavailable ? std::optional(env.registry.messages().text("keys.err_unavailable"))
                                    : note_of(error, env);
  // Sent with the mutex still held, so `emit` must not run another keys command on the same
  // thread: the mutex is not recursive.
  emit(model::event::KeysView{std::move(view), std::move(note)});
}

}  // namespace

core_keys::Keys keys_off() {
  core_keys::KeysConfig config;
  config.portable = true;
  config.saved_passwords = false;
  return core_keys::Keys::open(config);
}

std::string_view keys_error_key(const KeysError& error) {
  // There is no default case, so a compiler can warn when `Kind` gains an enumerator; the return
  // after the switch covers a value outside the listed ones.
  switch (error.kind()) {
    case KeysError::Kind::Unavailable: return "keys.err_unavailable";
    case KeysError::Kind::Locked:
    case KeysError::Kind::NoMaster: return "keys.err_locked";
    case KeysError::Kind::WrongMaster: return "keys.err_wrong_master";
    case KeysError::Kind::OsStore:
    case KeysError::Kind::File:
    case KeysError::Kind::Crypto: return "keys.err_failed";
  }
  return "keys.err_failed";
}

void keys_error(core_log::OpLog& log, const KeysError& error) {
  log.error(LogStep::Protect, std::nullopt, keys_error_key(error), {}, error.display());
}

// Success and failure are both logged here, so a caller passes the error on as a note and does not
// log it again.
core_keys::Result<void> save_password(core_keys::Keys& keys, core_log::OpLog& log, std::string_view id,
                                      std::string_view name, const core_crypto::Password& password,
                                      std::int64_t now) {
  auto saved = keys.put(id, name, password, now);
  if (saved) {
    log.step(LogStep::Protect, std::nullopt, "keys.saved", {{"name", name}});
  } else {
    keys_error(log, saved.error());
  }
  return saved;
}

void keys_view(KeysSlot& slot, const core_ops::Env& env, const Emit& emit) {
  framed(slot, env, emit, false, [](core_keys::Keys&, core_log::OpLog&) { return OptionalError(); });
}

void keys_put(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, const model::effect::KeysPut& put) {
  // The return type is spelled out because the returns mix an error with an optional, which lambda
  // deduction would reject.
  framed(slot, env, emit, true, [&](core_keys::Keys& keys, core_log::OpLog& log) -> OptionalError {
    // Without a password the store is not touched, and the error goes straight into the note of
    // the view.
    if (!put.password) return KeysError::file("пароль не передано");
    auto failed = error_of(save_password(keys, log, put.key_id, put.name, *put.password, now_nanos(env)));
    // The system's secret store did not take it: no Secret Service runs, or it cannot be reached.
    if (failed && keys.view().kind == core_keys::StoreKind::Os &&
        (failed->kind() == KeysError::Kind::Unavailable || failed->kind() == KeysError::Kind::OsStore)) {
      // Set under the lock that `framed` holds. Example: a save fails with `OsStore`, so this
      // command's note is the text of "keys.err_failed"; the next plain listing has no error of
      // its own and shows "keys.err_unavailable" instead.
      slot.unavailable = true;
    }
    return failed;
  });
}

void keys_forget(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, const std::optional<std::string>& id) {
  framed(slot, env, emit, true, [&](core_keys::Keys& keys, core_log::OpLog& log) -> OptionalError {
    // No id means the whole store is cleared, not that there is nothing to do.
    const auto done = id ? keys.remove(*id) : keys.clear();
    if (!done) {
      keys_error(log, done.error());
      return done.error();
    }
    if (id) {
      log.step(LogStep::Protect, std::nullopt, "keys.forgot", {{"id", *id}});
    } else {
      log.step(LogStep::Protect, std::nullopt, "keys.cleared");
    }
    return std::nullopt;
  });
}

void keys_lock(KeysSlot& slot, const core_ops::Env& env, const Emit& emit) {
  framed(slot, env, emit, true, [](core_keys::Keys& keys, core_log::OpLog& log) {
    keys.lock();
    log.step(LogStep::Protect, std::nullopt, "keys.locked");
    return OptionalError();
  });
}

void keys_reset(KeysSlot& slot, const core_ops::Env& env, const Emit& emit) {
  framed(slot, env, emit, true, [](core_keys::Keys& keys, core_log::OpLog& log) -> OptionalError {
    const auto deleted = keys.reset();
    if (!deleted) {
      keys_error(log, deleted.error());
      return deleted.error();
    }
    log.step(LogStep::Protect, std::nullopt, "keys.reset", {{"count", *deleted}});
    return std::nullopt;
  });
}

// The store's answer has three outcomes: a password, no entry, or an error. Only the `Locked`
// error becomes `Unavailable`, which tells the receiver that the master password is needed; other
// errors end as `Missing`, the starting value.
void keys_get(KeysSlot& slot, const Emit& emit, const model::effect::KeysGet& get) {
  model::SavedPasswordResult result = model::saved_password::Missing{};
  {
    const std::lock_guard lock(slot.mutex);
    auto found = slot.keys.get(get.key_id);
    // The first star opens the result, the second the optional inside it, so both must be tested
    // before the password is moved out.
    if (found && *found) {
      result = model::saved_password::Saved{shared(std::move(**found))};
    } else if (!found && found.error().kind() == KeysError::Kind::Locked) {
      result = model::saved_password::Unavailable{};
    }
  }
  emit(model::event::SavedPassword{get.archive, std::move(result)});
}

// Takes the effect by value so that its master password can be dropped early. A successful `Fetch`
// follow-up gives three events (`Keys`, `SavedPassword`, `KeysView`); the other paths give two.
void keys_unlock(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, model::effect::KeysUnlock unlock) {
  const auto oplog = open_log(env, true);
  const std::lock_guard lock(slot.mutex);
  auto& keys = slot.keys;
  // Starts as a failure, which stands when no master password came with the effect.
  core_keys::Result<void> opened = sys::fail(KeysError::unavailable());
  if (unlock.master) opened = unlock.setup ? keys.setup(*unlock.master) : keys.unlock(*unlock.master);
  unlock.master.reset();

  OptionalError note;
  if (opened) {
    oplog->step(LogStep::Protect, std::nullopt, unlock.setup ? "keys.set_up" : "keys.unlocked");
    emit(model::event::Keys{std::nullopt});
    // The follow-up runs under the same lock as the unlocking, so no other command can lock the
    // store in between.
    if (unlock.after) {
      if (const auto* fetch = std::get_if<model::master_after::Fetch>(&*unlock.after)) {
        // Unlocked just now: anything but a saved password is "not saved", never "locked".
        auto found = keys.get(fetch->key_id);
        model::SavedPasswordResult result = model::saved_password::Missing{};
        if (found && *found) result = model::saved_password::Saved{shared(std::move(**found))};
        emit(model::event::SavedPassword{fetch->archive, std::move(result)});
      } else if (const auto* save = std::get_if<model::master_after::Save>(&*unlock.after)) {
        // The unlocking has already been reported as a success, so a failed save appears only in
        // the note of the closing view.
        note = save->password ? error_of(save_password(keys, *oplog, save->key_id, save->name, *save->password,
                                                       now_nanos(env)))
                              : OptionalError(KeysError::file("пароль не передано"));
      }
    }
  } else {
    keys_error(*oplog, opened.error());
    emit(model::event::Keys{env.registry.messages().text(keys_error_key(opened.error()))});
  }
  (void)oplog->finish();
  emit(model::event::KeysView{keys.view(), note_of(note, env)});
}

void keys_change_master(KeysSlot& slot, const core_ops::Env& env, const Emit& emit,
                        model::effect::KeysChangeMaster change) {
  const auto oplog = open_log(env, true);
  const std::lock_guard lock(slot.mutex);
  auto& keys = slot.keys;
  // The store answers with the ids of the entries it left behind; the user knows them by their
  // display names, which the listing of an unlocked store holds.
  const core_keys::View before = keys.view();
  // Also starts as a failure; both passwords must be present before the store is asked.
  core_keys::Result<std::vector<std::string>> changed = sys::fail(KeysError::unavailable());
  if (change.current && change.new_master) changed = keys.change_master(*change.current, *change.new_master);
  change.current.reset();
  change.new_master.reset();

  std::optional<std::string> note;
  if (changed) {
    oplog->step(LogStep::Protect, std::nullopt, "keys.master_changed");
    emit(model::event::Keys{std::nullopt});
    // A change can succeed and still leave entries behind. With two such entries the warning and
    // the note carry the count 2, and the raw record carries their names, which the note does not.
    if (!changed->empty()) {
      const std::uint64_t count = changed->size();
      oplog->warn(LogStep::Protect, std::nullopt, "keys.not_moved", {{"count", count}});
      std::string names;
      for (const auto& id : *changed) names += (names.empty() ? "" : " ") + display_name(before, id);
      oplog->raw(LogStep::Protect, "not_moved", names);
      note = env.registry.messages().render("keys.not_moved", {{"count", count}});
    }
  } else {
    keys_error(*oplog, changed.error());
    emit(model::event::Keys{env.registry.messages().text(keys_error_key(changed.error()))});
  }
  (void)oplog->finish();
  // After a failed change the note is empty, because the `Keys` event has already carried the
  // error.
  emit(model::event::KeysView{keys.view(), std::move(note)});
}

// Locks the mutex itself, so the caller must not hold it. A command that ended by an exception has
// released it through its `lock_guard`.
model::event::KeysView keys_breakdown(KeysSlot& slot, const core_ops::Env& env) {
  const std::lock_guard lock(slot.mutex);
  return model::event::KeysView{slot.keys.view(), internal_failure(env).text};
}

}  // namespace app::backend
