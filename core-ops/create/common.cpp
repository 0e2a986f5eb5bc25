#include "core-ops/create/common.hpp"

#include "sys/checked.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace core_ops::create {

using core_log::LogStep;
namespace fs = std::filesystem;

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

// A full disk ends the run as no_space. The need is planning's (the sources, their recovery
// share and the reserve); the free space is measured once the new volumes are gone, so it is
// what the user has, not the little left while they stood.
Report fail_full_disk(RunCtx& ctx, files::Created& created, const OpSpec& spec, const CreatePlan& plan,
                      const Env& env) {
  const fs::path folder = plan.target.has_parent_path() ? plan.target.parent_path() : fs::path(".");
  const std::uint64_t free = files::free_without_temporaries(created, folder, env.registry);
  discard_logged(ctx, created);
  const std::uint64_t reserve = env.registry.defaults().extract.reserve.bytes;
  // A foreign archive carries no recovery record.
  const std::uint64_t pct = plan.foreign ? 0 : spec.protect.recovery_pct;
  const std::uint64_t recovery = sys::checked::saturating_mul<std::uint64_t>(pct, plan.total / 100);
  const std::uint64_t need = sys::checked::saturating_add(sys::checked::saturating_add(plan.total, recovery), reserve);
  return ctx.fail(LogStep::Run, OpError::no_space(need, reserve, free, ctx.catalog()), output::None{});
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
