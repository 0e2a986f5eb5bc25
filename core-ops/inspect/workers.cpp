// The test's workers: scoped threads that take entries one at a time through a shared counter,
// so large and small entries spread over them without a plan.

#include "core-ops/inspect/inspect.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace core_ops::inspect {

namespace {

using core_format::index::EntryId;
using core_format::index::EntryKind;
using core_log::LogStep;

std::vector<EntryId> ids_to_test(const core_format::index::Index& index) {
  std::vector<EntryId> ids;
  for (const auto& entry : index.entries) {
    if (entry.kind == EntryKind::File || entry.kind == EntryKind::AltStream) ids.push_back(entry.entry_id);
  }
  return ids;
}

// What the workers share besides the reader and the run context.
struct Shared {
  Shared(const std::vector<EntryId>& list, std::uint64_t bytes) : ids(list), total(bytes) {}

  const std::vector<EntryId>& ids;
  const std::uint64_t total;
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> failed{0};
  // Set when a worker broke down or another could not be started: the rest stop early.
  std::atomic<bool> abandon{false};
  std::mutex mutex;
  std::exception_ptr breakdown;  // guarded by mutex
};

void test_one(const core_format::ArchiveReader& reader, EntryId id, Shared& shared, RunCtx& ctx) {
  const auto& index = reader.index();
  const auto* entry = index.get(id);
  if (entry == nullptr) return;
  std::string name;
  if (auto names = index.path(id)) name = fmt::format("{}", fmt::join(*names, "/"));
  auto verified = reader.verify_entry(id);
  if (verified) {
    const auto done = ctx.add_done(entry->size);
    ctx.sink().event(Event(event::Progress{done, shared.total}));
    ctx.log().entry_done(entry->size);
    return;
  }
  shared.failed.fetch_add(1);
  const auto& error = verified.error();
  // The key may be one for a place too ("error.target_unavailable"): the entry names both.
  ctx.entry_error(LogStep::Run, name, error.msg_id(), {{"name", name}, {"path", name}}, error.display());
}

// An exception must not leave a thread: the first one goes back to the calling thread.
void work(const core_format::ArchiveReader& reader, Shared& shared, RunCtx& ctx) {
  try {
    while (!ctx.cancel().is_cancelled() && !shared.abandon.load()) {
      const auto at = shared.position.fetch_add(1);
      if (at >= shared.ids.size()) return;
      test_one(reader, shared.ids[static_cast<std::size_t>(at)], shared, ctx);
    }
  } catch (...) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.breakdown) shared.breakdown = std::current_exception();
    shared.abandon.store(true);
  }
}

}  // namespace

std::uint64_t worker_need(std::uint8_t chunk_size_log2) {
  // 2 × 2^k, saturating.
  return chunk_size_log2 >= 63 ? UINT64_MAX : std::uint64_t{2} << chunk_size_log2;
}

std::uint64_t worker_count(std::uint64_t entries, const registry::Registry& registry, std::uint8_t chunk_size_log2) {
  return std::min(std::max<std::uint64_t>(entries, 1), registry.worker_threads(worker_need(chunk_size_log2)));
}

Tested test_entries(const core_format::ArchiveReader& reader, const registry::Registry& registry, RunCtx& ctx) {
  const auto ids = ids_to_test(reader.index());
  const auto threads = worker_count(ids.size(), registry, reader.header().chunk_size_log2);
  Shared shared(ids, reader.index().totals().plain_bytes);
  ctx.set_total(shared.total);
  ctx.sink().event(Event(event::Progress{0, shared.total}));
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    try {
      for (std::uint64_t i = 0; i < threads; ++i) {
        workers.emplace_back([&reader, &shared, &ctx] { work(reader, shared, ctx); });
      }
    } catch (...) {
      // The started workers are joined on the way out; they stop at their next entry.
      shared.abandon.store(true);
      throw;
    }
  }
  if (shared.breakdown) std::rethrow_exception(shared.breakdown);
  return Tested{ids.size(), shared.failed.load()};
}

}  // namespace core_ops::inspect
