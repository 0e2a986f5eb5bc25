#pragma once
// The saved-passwords commands: looking up, saving, forgetting, locking, unlocking, setting up,
// re-keying and resetting the one store of the application. Each runs on a thread of its own;
// the store's mutex keeps one command's events from interleaving with another's. What changed
// is written to an operation log named "keys" at the step "protect"; no password ever reaches
// a log or an event text.

#include "app/backend/context.hpp"
#include "app/model/vocabulary.hpp"
#include "core-keys/keys.hpp"
#include "core-log/oplog.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app::backend {

// The store behind its one mutex; a command holds the mutex from its first store call to its
// last event (a lookup releases it before its one event).
struct KeysSlot {
  explicit KeysSlot(core_keys::Keys store) : keys(std::move(store)) {}
  std::mutex mutex;
  core_keys::Keys keys;  // under mutex
  // The system's secret store did not answer (no Secret Service runs, or it cannot be reached):
  // every listing says so, not only the one of the command that met it. Under mutex.
  bool unavailable = false;
};

// A store that keeps nothing: what the backend holds until the window installs the real one.
[[nodiscard]] core_keys::Keys keys_off();

// The message key that tells the user about the error.
[[nodiscard]] std::string_view keys_error_key(const core_keys::KeysError& error);

// Logs the error: its message key, and its display text as the raw detail.
void keys_error(core_log::OpLog& log, const core_keys::KeysError& error);

// Saves the password under the id with the current time; logs "keys.saved" with the display
// name, or the error.
[[nodiscard]] core_keys::Result<void> save_password(core_keys::Keys& keys, core_log::OpLog& log,
                                                    std::string_view id, std::string_view name,
                                                    const core_crypto::Password& password, std::int64_t now);

// The commands; each sends its events through `emit`.
void keys_view(KeysSlot& slot, const core_ops::Env& env, const Emit& emit);
void keys_put(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, const model::effect::KeysPut& put);
void keys_forget(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, const std::optional<std::string>& id);
void keys_lock(KeysSlot& slot, const core_ops::Env& env, const Emit& emit);
void keys_reset(KeysSlot& slot, const core_ops::Env& env, const Emit& emit);
void keys_get(KeysSlot& slot, const Emit& emit, const model::effect::KeysGet& get);
void keys_unlock(KeysSlot& slot, const core_ops::Env& env, const Emit& emit, model::effect::KeysUnlock unlock);
void keys_change_master(KeysSlot& slot, const core_ops::Env& env, const Emit& emit,
                        model::effect::KeysChangeMaster change);

// The answer of a command that broke down: the store's view with the internal failure's text.
[[nodiscard]] model::event::KeysView keys_breakdown(KeysSlot& slot, const core_ops::Env& env);

}  // namespace app::backend
