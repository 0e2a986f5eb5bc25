#include "core-ops/create/common.hpp"

#include <string>

namespace core_ops::create {

using core_log::LogStep;

void discard_logged(RunCtx& ctx, files::Created& created) {
  for (const auto& failure : files::discard_volumes(created)) ctx.log().raw(LogStep::Run, "discard", failure);
}

void report_renames(RunCtx& ctx, const std::vector<Item>& items) {
  for (const auto& item : items) {
    if (!item.renamed_from) continue;
    ctx.entry_problem(LogStep::What, item.name, "warn.renamed",
                      {{"from", *item.renamed_from}, {"to", std::string(final_name(item))}});
  }
}

Report fail_discarding(RunCtx& ctx, files::Created& created, const OpError& error) {
  discard_logged(ctx, created);
  return ctx.fail(LogStep::Run, error, output::None{});
}

Report cancel_discarding(RunCtx& ctx, files::Created& created, std::string_view detail) {
  discard_logged(ctx, created);
  return ctx.cancelled(output::None{}, detail);
}

core_fs::MetaPolicy meta_policy(const registry::Registry& registry, const MetaChoice& choice) {
  const auto& defaults = registry.defaults();
  core_fs::MetaSettings settings;
  if (const auto system = defaults.platform.system())
    settings.xattr_prefixes.assign(system->xattr_prefixes.begin(), system->xattr_prefixes.end());
  settings.xattr_max = defaults.limits.xattr_max.bytes;
  settings.mode_mask = defaults.platform.unix.mode_mask;
  settings.attrs_mask = defaults.platform.windows.attrs_mask;
  settings.btime = choice.btime;
  settings.atime = choice.atime;
  settings.unix_mode = choice.unix_mode;
  settings.win_attrs = choice.win_attrs;
  settings.xattr = choice.xattr;
  settings.acl = choice.acl;
  return core_fs::MetaPolicy::from_settings(settings);
}

}  // namespace core_ops::create
