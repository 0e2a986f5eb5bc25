#pragma once

// The repair operation's run: parity volumes first, then each volume's recovery record.

#include "core-ops/env.hpp"
#include "core-ops/inspect/inspect_plan.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"

namespace core_ops::inspect {

[[nodiscard]] Report repair(const OpSpec& spec, const InspectPlan& plan, const Env& env, RunCtx& ctx,
                            const recovery::RecProgress& progress);

}  // namespace core_ops::inspect
