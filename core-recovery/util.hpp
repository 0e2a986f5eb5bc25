#pragma once

// The worker machinery of the recovery code: how large a piece of work may be so that every
// worker's buffers fit the memory budget, and running numbered tasks on scoped threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "sys/result.hpp"

namespace core_recovery::util {

struct PiecePlan {
  std::uint64_t piece = 0;    // bytes of one shard handled at once; a multiple of block_align or the whole shard
  std::uint64_t threads = 1;  // workers that can each hold their shards of one piece
};

// `shard_len`: bytes of one shard; `shards_per_worker`: how many shards of one piece a worker
// holds; `units`: independent units of work (stripes), so that a single one is still cut into
// enough pieces for every worker.
PiecePlan piece_plan(const RecConfig& config, std::uint64_t shard_len, std::uint64_t shards_per_worker,
                     std::uint64_t units);

using TaskResult = sys::Result<void, RecError>;
// One worker's task runner; it owns the worker's state (buffers) and runs task number t.
using Worker = std::function<TaskResult(std::uint64_t task)>;

// Runs tasks 0 … tasks − 1 on up to `threads` scoped workers, each made by `new_worker`. The
// first failing task stops the others from taking new ones and its error is returned; a worker
// that throws (or a thread that cannot start) gives WorkerPanic. With fewer than two threads or
// tasks everything runs in order on the calling thread. All workers have ended on return.
TaskResult run_tasks(std::uint64_t threads, std::uint64_t tasks, const std::function<Worker()>& new_worker);

// A zero-filled byte buffer mapped straight from the system, in huge pages where the system
// grants them. Worker buffers of a repair run to hundreds of megabytes; filling them with zeros
// and faulting them in page by page cost more than the coding they hold. Allocation failure
// throws std::bad_alloc, as for any other allocation.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t len);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  [[nodiscard]] std::span<std::uint8_t> bytes() const { return {data_, len_}; }
  [[nodiscard]] std::size_t size() const { return len_; }
  // Replaces the buffer by a zero-filled one of `len` bytes when it is shorter (its content
  // is then lost); a long enough one is kept as it is.
  void grow(std::size_t len);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
};

}  // namespace core_recovery::util
