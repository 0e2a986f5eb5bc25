#include "core-ops/inspect/repair.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-ops/inspect/inspect.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/recovery/check.hpp"
#include "core-ops/unlock.hpp"
#include "core-ops/util.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::inspect {

namespace {

namespace fs = std::filesystem;
using core_log::LogStep;

// A failed rebuild or check: cancelled when the user asked for it, failed otherwise.
Report stopped(RunCtx& ctx, const OpError& error) {
  if (ctx.cancel().is_cancelled()) return ctx.cancelled(output::None{}, error.detail);
  return ctx.fail(LogStep::Run, error, output::None{});
}

struct ParityDone {
  std::vector<fs::path> volumes;  // to check afterwards
  std::uint32_t rebuilt = 0;
};

// Rebuilds the set's lost and damaged volumes. When too many are damaged, the records of the
// volumes that still exist are repaired first, which can bring the count within what the
// parity volumes restore, and the rebuild is tried once more.
sys::Result<ParityDone, OpError> rebuild(const parity::ParSet& set, const Env& env, RunCtx& ctx,
                                         const recovery::RecProgress& progress) {
  auto& log = ctx.log();
  auto outcome = parity::rebuild(set, env, progress, log.op_id(), log);
  if (!outcome && outcome.error().msg_id == "error.parity_too_many_lost" && !ctx.cancel().is_cancelled()) {
    log.raw(LogStep::Run, "parity", outcome.error().detail);
    auto repaired = recovery::check_volumes(existing_files(set.volumes), nullptr, env.registry, true, progress);
    if (!repaired) log.raw(LogStep::Run, "recovery", repaired.error().detail);
    outcome = parity::rebuild(set, env, progress, log.op_id(), log);
  }
  if (!outcome) return sys::fail(std::move(outcome).error());

  if (!outcome->lost.empty()) {
    std::vector<std::uint64_t> counted;
    for (const auto index : outcome->lost) counted.push_back(std::uint64_t{index} + 1);
    ctx.warn(LogStep::Run, std::nullopt, "ops.parity_lost", {{"list", fmt::format("{}", fmt::join(counted, ", "))}});
  }
  ctx.step(LogStep::Run, std::nullopt, "ops.parity_rebuilt", {{"count", outcome->rebuilt.size()}});
  if (outcome->journal_error) log.raw(LogStep::Run, "undo", *outcome->journal_error);
  if (outcome->parity_bad != 0) log.raw(LogStep::Run, "parity_bad", std::to_string(outcome->parity_bad));
  const auto rebuilt = std::min<std::uint64_t>(outcome->rebuilt.size(), UINT32_MAX);
  return ParityDone{set.volumes, static_cast<std::uint32_t>(rebuilt)};
}

}  // namespace

Report repair(const OpSpec& spec, const InspectPlan& plan, const Env& env, RunCtx& ctx,
              const recovery::RecProgress& progress) {
  const auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      env.registry.format(), core_crypto::suite::SuiteSettings::from_defaults(env.registry.defaults())));
  if (!suite) {
    return ctx.fatal(LogStep::Run, FailKind::Failed, crypto_msg_id(suite.error()), {}, suite.error().display(),
                     output::None{});
  }
  std::optional<CachedUnlocker> unlocker;
  if (spec.protect.password) unlocker.emplace(*suite, *spec.protect.password);

  std::vector<fs::path> volumes = plan.volumes;
  std::uint32_t rebuilt = 0;
  bool parity_used = false;
  if (auto set = parity::find(plan.path, env); set && set->contains(plan.path)) {
    auto done = rebuild(*set, env, ctx, progress);
    if (!done) return stopped(ctx, done.error());
    volumes = std::move(done->volumes);
    rebuilt = done->rebuilt;
    parity_used = true;
  }

  auto checked = recovery::check_volumes(volumes, unlocker ? &*unlocker : nullptr, env.registry, true, progress);
  if (!checked) return stopped(ctx, checked.error());
  bool any_record = false;
  for (const auto& state : *checked) {
    std::optional<std::string> entry;
    if (state.volume) entry = std::to_string(*state.volume);
    if (!state.has_record) {
      ctx.warn(LogStep::Run, entry, "ops.no_recovery");
      continue;
    }
    any_record = true;
    ctx.step(LogStep::Run, entry, "recovery.repaired", {{"count", state.repaired_blocks}});
    if (state.unrecoverable_bytes > 0) {
      ctx.entry_error(LogStep::Run, entry, "recovery.unrecoverable",
                      {{"bytes", util::human(state.unrecoverable_bytes, ctx.catalog())},
                       {"ranges", state.lost_ranges}});
    }
  }
  output::Repaired out{std::move(*checked), rebuilt};
  if (any_record || parity_used) return ctx.finish(std::move(out));
  return ctx.fatal(LogStep::Run, FailKind::Damaged, "ops.no_recovery", {}, "", std::move(out));
}

}  // namespace core_ops::inspect
