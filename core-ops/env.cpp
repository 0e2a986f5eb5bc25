/*
 * Turns loaded registry tables into the environment a run works with. The log settings and the
 * creator text are read from the registry before it moves into the Env, and the log and undo
 * folders are resolved afterwards through the log process's lookup.
 */
#include "core-ops/env.hpp"

#include "core-log/dirs.hpp"

#include <utility>

namespace core_ops::env {

core_log::LogConfig log_config_of(const registry::Registry& registry) {
  const auto& settings = registry.defaults();
  core_log::LogConfig config{registry.messages(),
                             {settings.log.retention_days, settings.log.copy_next_to_archive,
                              settings.log.dir_name, settings.log.file_ext},
                             {settings.history.ops, settings.history.max},
                             nullptr};
  // The callback captures the registry by value, so it stays usable after the caller's registry is
  // moved away.
  config.log_base = [registry](std::string_view name, const registry::EnvLookup& lookup) {
    return registry.dir_with(registry::DirKind::Log, name, lookup);
  };
  return config;
}

Env Env::create(registry::Registry registry, std::string_view version) {
  return create(std::move(registry), version, core_log::LogProcess::current());
}

Env Env::create(registry::Registry registry, std::string_view version,
                std::shared_ptr<core_log::LogProcess> process) {
  // Must run before `registry` is moved into the Env below, as must the creator text.
  auto config = log_config_of(registry);
  std::string creator = registry.format().product.name + " " + std::string(version);
  Env env{std::move(registry), std::move(creator), {}, {}, std::make_shared<foreign::NoForeign>(),
          std::move(process), std::move(config)};
  env.log_root = core_log::dirs::log_root(env.log_config, env.log_process->env());
  env.undo_dir = env.registry.dir_with(registry::DirKind::Data, env.registry.defaults().undo.dir_name,
                                       env.log_process->env());
  return env;
}

Env Env::with_foreign(Env env, foreign::SharedReader reader) {
  env.foreign = std::move(reader);
  return env;
}

std::optional<std::filesystem::path> Env::settings_path(const registry::Registry& registry) {
  return registry.dir(registry::DirKind::Config, registry.defaults().cli.settings_name);
}

void Env::localize(std::string_view code) {
  registry.localize(code);
  // Taken again after the switch, since the config received its messages when the Env was created.
  log_config.messages = registry.messages();
}

}  // namespace core_ops::env
