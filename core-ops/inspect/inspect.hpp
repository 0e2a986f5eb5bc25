#pragma once

// The four operations that look at an existing archive without extracting it: list (own and
// foreign archives), test (every file entry verified on worker threads, then the volumes'
// recovery records checked without changing them), info, and repair (parity volumes first,
// then each volume's recovery record).

#include "core-format/error.hpp"
#include "core-format/reader.hpp"
#include "core-ops/env.hpp"
#include "core-ops/inspect/inspect_plan.hpp"
#include "core-ops/open.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::inspect {

// None after recording the fatal issue that stops the request.
[[nodiscard]] std::optional<InspectPlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx);

[[nodiscard]] Report run(const OpSpec& spec, const InspectPlan& plan, const Env& env, RunCtx& ctx);

struct Tested {
  std::uint64_t entries = 0;  // handed to the workers
  std::uint64_t failed = 0;

  friend bool operator==(const Tested&, const Tested&) = default;
};

// Verifies the data of every file and alternate stream on worker threads that share the reader;
// each failure is an entry error of the run. Returns once every worker has.
[[nodiscard]] Tested test_entries(const core_format::ArchiveReader& reader, const registry::Registry& registry,
                                  RunCtx& ctx);

// The memory one test worker needs for an archive of 2^chunk_size_log2-byte chunks: two chunks.
[[nodiscard]] std::uint64_t worker_need(std::uint8_t chunk_size_log2);
// How many workers test `entries` entries: never more than the entries (but at least one), and
// no more than the settings and the free memory allow for that need.
[[nodiscard]] std::uint64_t worker_count(std::uint64_t entries, const registry::Registry& registry,
                                         std::uint8_t chunk_size_log2);

// The paths that name an existing regular file (symbolic links followed), in the given order.
[[nodiscard]] std::vector<std::filesystem::path> existing_files(const std::vector<std::filesystem::path>& paths);

// The warning as the log records it: `VolTailIgnored`, `EntriesSkipped { needs_newer: 2, damaged: 0 }`.
[[nodiscard]] std::string warning_record(const core_format::OpenWarning& warning);

// One listing row per index entry, in index order, each made as it is handed out.
[[nodiscard]] output::List list_rows(core_format::index::PlainIndex index);

// The description of an opened archive; `env` finds the parity volumes beside `path`.
[[nodiscard]] InfoOut describe(const OpenedArchive& opened, const std::filesystem::path& path, const Env& env);

}  // namespace core_ops::inspect
