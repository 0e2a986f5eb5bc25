/*
 * Plans how much of a shard to handle at once, runs numbered tasks on threads and provides large
 * zeroed buffers. piece_plan only calculates; a caller passes its thread count and its own task
 * count to run_tasks. There, workers draw task numbers from one SharedRun, which also holds the
 * stop flag and the first error. The result is read after the threads have joined. LargeBuffer
 * stands apart from this and owns one memory mapping.
 */
#include "core-recovery/util.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sys/checked.hpp"

namespace core_recovery::util {
namespace {

using sys::checked::saturating_mul;

// Adds the remainder's share separately because a + b - 1 could overflow. ceil_div(7, 3) is 2 + 1
// = 3; b must not be zero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

// std::clamp needs group <= whole, which piece_plan ensures by raising `whole` to at least one
// group.
std::uint64_t clamp_piece(std::uint64_t piece, std::uint64_t group, std::uint64_t whole) {
  return std::clamp(piece, group, whole);
}

// What the workers of one run share: the next task, the stop flag and the first error.
class SharedRun {
 public:
  explicit SharedRun(std::uint64_t tasks) : tasks_(tasks) {}

  // The next task number, or none when all are taken or the run stopped.
  std::optional<std::uint64_t> next() {
    if (stop_.load(std::memory_order_relaxed)) return std::nullopt;
    // fetch_add hands out each number once. The counter may run past tasks_, as workers that find
    // nothing left still add to it.
    const std::uint64_t t = next_.fetch_add(1, std::memory_order_relaxed);
    if (t >= tasks_) return std::nullopt;
    return t;
  }
  void fail(RecError error) {
    // The flag is raised before taking the lock, so other workers stop drawing tasks even while
    // this one waits.
    stop_.store(true, std::memory_order_relaxed);
    const std::lock_guard guard(lock_);
    if (!error_) error_ = std::move(error);
  }
  void panic() {
    stop_.store(true, std::memory_order_relaxed);
    panicked_.store(true, std::memory_order_relaxed);
  }
  TaskResult outcome() {
    // A panic takes precedence over a recorded error. The error is moved out below, so the outcome
    // is meant to be read once.
    if (panicked_.load()) return sys::fail(RecError::worker_panic());
    const std::lock_guard guard(lock_);
    if (error_) return sys::fail(std::move(*error_));
    return {};
  }

 private:
  const std::uint64_t tasks_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> panicked_{false};
  std::mutex lock_;
  std::optional<RecError> error_;
};

void work(SharedRun& run, const std::function<Worker()>& new_worker) noexcept {
  try {
    // The worker is built on its own thread, so new_worker can be called by several threads at
    // once and must allow that.
    const Worker worker = new_worker();
    while (const auto task = run.next()) {
      if (auto r = worker(*task); !r) {
        run.fail(std::move(r.error()));
        return;
      }
    }
  } catch (...) {
    // Nothing may leave a worker thread; the whole run reports the fault instead.
    run.panic();
  }
}

}  // namespace

PiecePlan piece_plan(const RecConfig& c, std::uint64_t shard_len, std::uint64_t shards_per_worker,
                     std::uint64_t units) {
  const std::uint64_t budget = std::max<std::uint64_t>(c.mem_budget, 1);
  const std::uint64_t group = std::max<std::uint64_t>(c.block_align, 1);
  const std::uint64_t per_worker = std::max<std::uint64_t>(shards_per_worker, 1);

  // With a 1 MiB budget, 64-byte groups and 1024 shards per worker, 1048576 / 65536 = 16 workers
  // fit; a limit of 8 threads then makes it 8. The saturating product cannot wrap to zero and
  // break the division.
  std::uint64_t threads = std::max<std::uint64_t>(budget / saturating_mul(group, per_worker), 1);
  threads = std::min(threads, std::max<std::uint64_t>(c.threads, 1));
  const std::uint64_t whole = std::max(shard_len, group);

  // Continuing that example, 1048576 / (1024 * 8) = 128 bytes per shard, already a whole number of
  // groups.
  std::uint64_t piece = clamp_piece(saturating_mul(group, (budget / saturating_mul(per_worker, threads)) / group),
                                    group, whole);
  const std::uint64_t unit_count = std::max<std::uint64_t>(units, 1);
  const std::uint64_t pieces_wanted = ceil_div(threads, unit_count);
  // Too few pieces would leave workers idle. One unit with a 65536-byte shard and 8 threads wants
  // 8 pieces, so a piece of 65536 shrinks to 8192. Shrinking cannot exceed the budget.
  if (ceil_div(whole, piece) < pieces_wanted) {
    piece = clamp_piece(saturating_mul(ceil_div(ceil_div(whole, pieces_wanted), group), group), group, whole);
  }
  const std::uint64_t tasks = saturating_mul(unit_count, ceil_div(whole, piece));
  return {piece, std::max<std::uint64_t>(std::min(tasks, threads), 1)};
}

TaskResult run_tasks(std::uint64_t threads, std::uint64_t tasks, const std::function<Worker()>& new_worker) {
  if (threads < 2 || tasks < 2) {
    if (tasks == 0) return {};
    const Worker worker = new_worker();
    for (std::uint64_t t = 0; t < tasks; ++t) {
      if (auto r = worker(t); !r) return r;
    }
    return {};
  }

  // Declared outside the block below, so it outlives the threads that hold a reference to it.
  SharedRun run(tasks);
  {
    std::vector<std::jthread> workers;
    const std::uint64_t count = std::min(threads, tasks);
    workers.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      try {
        workers.emplace_back([&run, &new_worker] { work(run, new_worker); });
      } catch (const std::system_error&) {
        // The platform refused another thread: stop the ones started and report it.
        run.panic();
        break;
      }
    }
  }  // every worker has joined here
  return run.outcome();
}

LargeBuffer::LargeBuffer(std::size_t len) {
  // mmap rejects a zero length, so an empty buffer keeps the null pointer and owns nothing.
  if (len == 0) return;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only a hint: without huge pages the buffer works the same, just with more page faults.
  (void)::madvise(p, len, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(p);
  len_ = len;
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::munmap(data_, len_);
}

// The source is left empty, so its destructor does not unmap memory that now belongs here.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    // `old` takes the present mapping and releases it at the end of the block. Without the self
    // check, moving a buffer onto itself would lose it.
    LargeBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

void LargeBuffer::grow(std::size_t len) {
  // The new mapping is made before the old one is released: both exist for a moment, and if the
  // allocation throws, the old buffer stays intact.
  if (len > len_) *this = LargeBuffer(len);
}

}  // namespace core_recovery::util
