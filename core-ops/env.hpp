#pragma once

// Everything an operation needs besides its request: the loaded tables, the text that names the
// program in logs and archives, where logs and undo journals go, the reader of foreign formats,
// and what the logs of this process share (clock, process id, environment). Each front end
// builds one and keeps it; every plan takes a copy, so a run never touches the front end's.

#include "core-log/oplog.hpp"
#include "core-log/settings.hpp"
#include "core-ops/foreign.hpp"
#include "registry/registry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core_ops::env {

struct Env {
  registry::Registry registry;
  std::string creator;  // "<product> <version>": the actor of every log and the archives' creator
  std::optional<std::filesystem::path> log_root;  // none: logs are kept without a file
  std::optional<std::filesystem::path> undo_dir;  // none: runs keep no undo journal
  foreign::SharedReader foreign;                  // shared by every copy
  std::shared_ptr<core_log::LogProcess> log_process;
  core_log::LogConfig log_config;  // the registry's messages, [log], [history] and log base

  // The running process: its clocks, id and environment.
  [[nodiscard]] static Env create(registry::Registry registry, std::string_view version);
  // Folders resolve through the process's environment lookup.
  [[nodiscard]] static Env create(registry::Registry registry, std::string_view version,
                                  std::shared_ptr<core_log::LogProcess> process);

  // The same environment with another foreign reader; the previous one is released.
  [[nodiscard]] static Env with_foreign(Env env, foreign::SharedReader reader);

  // The user's settings file: [cli].settings_name in the configuration folder, none when the
  // layout has no such folder. Asked before any Env exists.
  [[nodiscard]] static std::optional<std::filesystem::path> settings_path(const registry::Registry& registry);

  // Switches the interface language of the registry and of the logs opened from now on.
  void localize(std::string_view code);
};

// The settings the logs take from a registry.
[[nodiscard]] core_log::LogConfig log_config_of(const registry::Registry& registry);

}  // namespace core_ops::env

namespace core_ops {
using env::Env;
}  // namespace core_ops
