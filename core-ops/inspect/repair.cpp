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
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core_ops::inspect {

namespace {

namespace fs = std::filesystem;
using core_log::LogStep;

// What the repair did before the last check of the records, per volume of the set: the records
// pass that ran when too many volumes were damaged for the parity volumes, and the volumes the
// parity volumes rebuilt. The last check sees only what is left, so its counts alone would say
// nothing was found.
struct Earlier {
  std::vector<std::optional<RecoveryState>> records;  // by volume number
  std::vector<std::uint32_t> rebuilt;                 // volume numbers, ascending

  // The states of the records pass, for a report that ends before the last check.
  [[nodiscard]] std::vector<RecoveryState> states() const {
    std::vector<RecoveryState> out;
    for (const auto& state : records) {
      if (state) out.push_back(*state);
    }
    return out;
  }
};

// A failed rebuild or check: cancelled when the user asked for it, failed otherwise. Blocks an
// earlier records pass rewrote are reported all the same.
Report stopped(RunCtx& ctx, const OpError& error, const Earlier& earlier) {
  Output output = output::None{};
  if (auto states = earlier.states(); !states.empty()) output = output::Repaired{std::move(states), 0};
  if (ctx.cancel().is_cancelled()) return ctx.cancelled(std::move(output), error.detail);
  return ctx.fail(LogStep::Run, error, std::move(output));
}

// Each index counted from 1, joined with ", ".
std::string volume_list(const std::vector<std::uint32_t>& indices) {
  std::vector<std::uint64_t> counted;
  for (const auto index : indices) counted.push_back(std::uint64_t{index} + 1);
  return fmt::format("{}", fmt::join(counted, ", "));
}

// The records of the volumes that are still there, repaired; each state keeps its volume's
// number in the set.
void repair_survivors(const parity::ParSet& set, const Env& env, core_log::OpLog& log,
                      const recovery::RecProgress& progress, Earlier& earlier) {
  std::vector<fs::path> present;
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < set.volumes.size(); ++i) {
    if (existing_files({set.volumes[i]}).empty()) continue;
    present.push_back(set.volumes[i]);
    numbers.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX)));
  }
  auto repaired = recovery::check_volumes(present, nullptr, env.registry, true, progress);
  if (!repaired) {
    log.raw(LogStep::Run, "recovery", repaired.error().detail);
    return;
  }
  earlier.records.resize(set.volumes.size());
  for (std::size_t k = 0; k < repaired->size() && k < numbers.size(); ++k) {
    RecoveryState state = (*repaired)[k];
    state.volume = numbers[k];
    earlier.records[numbers[k]] = state;
  }
}

// Rebuilds the set's lost and damaged volumes. When too many are damaged, the records of the
// volumes that still exist are repaired first, which can bring the count within what the
// parity volumes restore, and the rebuild is tried once more.
sys::Result<void, OpError> rebuild(const parity::ParSet& set, const Env& env, RunCtx& ctx,
                                   const recovery::RecProgress& progress, Earlier& earlier) {
  auto& log = ctx.log();
  auto outcome = parity::rebuild(set, env, progress, log.op_id(), log);
  if (!outcome && outcome.error().msg_id == "error.parity_too_many_lost" && !ctx.cancel().is_cancelled()) {
    log.raw(LogStep::Run, "parity", outcome.error().detail);
    repair_survivors(set, env, log, progress, earlier);
    outcome = parity::rebuild(set, env, progress, log.op_id(), log);
  }
  if (!outcome) return sys::fail(std::move(outcome).error());

  // A volume with a flipped byte is damaged, not lost: the report counts the two separately.
  std::vector<std::uint32_t> damaged;
  std::set_difference(outcome->lost.begin(), outcome->lost.end(), outcome->missing.begin(), outcome->missing.end(),
                      std::back_inserter(damaged));
  if (!outcome->missing.empty())
    ctx.warn(LogStep::Run, std::nullopt, "ops.parity_lost", {{"list", volume_list(outcome->missing)}});
  if (!damaged.empty()) ctx.warn(LogStep::Run, std::nullopt, "ops.parity_damaged", {{"list", volume_list(damaged)}});
  ctx.step(LogStep::Run, std::nullopt, "ops.parity_rebuilt", {{"count", outcome->rebuilt.size()}});
  if (outcome->journal_error) log.raw(LogStep::Run, "undo", *outcome->journal_error);
  if (outcome->parity_bad != 0) log.raw(LogStep::Run, "parity_bad", std::to_string(outcome->parity_bad));
  earlier.rebuilt = outcome->rebuilt;
  return {};
}

// The last check's state of a volume with what was found and done to it before.
void add_earlier(RecoveryState& state, const Earlier& earlier) {
  if (!state.volume) return;
  const std::uint32_t volume = *state.volume;
  if (volume < earlier.records.size() && earlier.records[volume]) {
    const RecoveryState& before = *earlier.records[volume];
    state.has_record = state.has_record || before.has_record;
    state.damaged_blocks += before.damaged_blocks;
    state.repaired_blocks += before.repaired_blocks;
    state.voltail_rebuilt = state.voltail_rebuilt || before.voltail_rebuilt;
  }
  state.rebuilt = std::binary_search(earlier.rebuilt.begin(), earlier.rebuilt.end(), volume);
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
  Earlier earlier;
  bool parity_used = false;
  if (auto set = parity::find(plan.path, env); set && set->contains(plan.path)) {
    if (auto done = rebuild(*set, env, ctx, progress, earlier); !done) return stopped(ctx, done.error(), earlier);
    volumes = set->volumes;
    parity_used = true;
  }

  auto checked = recovery::check_volumes(volumes, unlocker ? &*unlocker : nullptr, env.registry, true, progress);
  if (!checked) return stopped(ctx, checked.error(), earlier);
  bool any_record = false;
  for (auto& state : *checked) {
    add_earlier(state, earlier);
    std::optional<std::string> entry;
    if (state.volume) entry = std::to_string(*state.volume);
    if (!state.has_record) {
      ctx.warn(LogStep::Run, entry, "ops.no_recovery");
      continue;
    }
    any_record = true;
    if (state.damaged_blocks > 0) ctx.step(LogStep::Run, entry, "recovery.damaged", {{"count", state.damaged_blocks}});
    ctx.step(LogStep::Run, entry, "recovery.repaired", {{"count", state.repaired_blocks}});
    if (state.unrecoverable_bytes > 0) {
      ctx.entry_error(LogStep::Run, entry, "recovery.unrecoverable",
                      {{"bytes", util::human(state.unrecoverable_bytes, ctx.catalog())},
                       {"ranges", state.lost_ranges}});
    }
  }
  const auto rebuilt = static_cast<std::uint32_t>(std::min<std::size_t>(earlier.rebuilt.size(), UINT32_MAX));
  output::Repaired out{std::move(*checked), rebuilt};
  if (any_record || parity_used) return ctx.finish(std::move(out));
  return ctx.fatal(LogStep::Run, FailKind::Damaged, "ops.no_recovery", {}, "", std::move(out));
}

}  // namespace core_ops::inspect
