/*
 * Turns chunks of plain data into stored bytes on worker threads and hands them back in submission
 * order. A submitted job sits in `order_`, which owns it, and in `waiting_`, from which workers
 * pick the oldest first; the taker removes it from the front of `order_` once it is ready. Chunks
 * of one file share a running hash that takes them strictly by index, so they must be submitted in
 * that order. One mutex guards the queues and counters, and is released while a job is prepared.
 */
#include "core-format/writer_pipeline.hpp"

#include <algorithm>
#include <limits>

namespace core_format::writer {

namespace {
constexpr std::size_t kSmallJob = 64 * 1024;
constexpr std::size_t kSmallBatch = 8;
}  // namespace

// Blocks until all lower indexes are hashed, so an index skipped or used twice waits forever.
// Waiters want different indexes, hence `notify_all`: waking just the one holding 5 when 4 is due
// would stall both.
void PlainHashTurns::update(std::uint64_t index, std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return next_ == index; });
  hasher_.update(bytes);
  ++next_;
  lock.unlock();
  turn_.notify_all();
}

index::Hash PlainHashTurns::finalize() const {
  const std::lock_guard lock(mutex_);
  return hasher_.finalize();
}

// Failures are recorded in the job and end its preparation early. The plain hash comes before
// encoding, which fills `job.bytes` with the output, and so a codec failure still passes the turn
// to the next chunk.
void prepare_chunk(const core_crypto::Suite& suite, std::span<const std::uint8_t> archive_id, ChunkJob& job,
                   core_crypto::ScratchPool& keys) {
  const bool whole = job.index == 0 && job.last;
  if (whole) {
    job.plain_hash = core_crypto::hash::hash(job.plain());
  } else {
    job.work->plain_hash->update(job.index, job.plain());
    // This worker has just added the last index, so all earlier chunks are already in the hash.
    if (job.last) job.plain_hash = job.work->plain_hash->finalize();
  }
  auto raw = job.whole.empty() ? job.work->encoder.encode_in_place(job.bytes, job.scratch)
                               : job.work->encoder.encode_into(job.whole, job.bytes);
  if (!raw) {
    job.codec_failure = std::move(raw).error();
    return;
  }
  // Set before sealing, because the flag goes into the `ChunkRef` the chunk is sealed with.
  job.raw = *raw;
  if (job.work->entry_nonce) {
    auto scratch = keys.borrow();
    auto key = suite.entry_key(*job.work->data_key, *job.work->entry_nonce, scratch.get());
    if (!key) {
      job.seal_failure = std::move(key).error();
      return;
    }
    const core_crypto::ChunkRef ref{archive_id, job.work->entry_id, job.index, static_cast<std::uint8_t>(job.last),
                                    static_cast<std::uint8_t>(job.raw)};
    if (auto sealed = suite.seal_chunk(*key, ref, job.bytes); !sealed) {
      job.seal_failure = std::move(sealed).error();
      return;
    }
  }
  // Taken after sealing, so for an encrypted entry it covers the sealed bytes.
  if (whole) job.stored_hash = core_crypto::hash::hash(job.bytes);
}

ChunkPipeline::ChunkPipeline(std::size_t workers, std::size_t capacity, Prepare prepare, std::size_t small_capacity,
                             std::uint64_t small_bytes)
    : prepare_(std::move(prepare)), workers_(workers), capacity_(std::max<std::size_t>(capacity, 1)),
      small_capacity_(std::max(small_capacity, capacity_)),
      small_bytes_max_(small_bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : small_bytes) {
  threads_.reserve(workers);
}

ChunkPipeline::~ChunkPipeline() {
  {
    const std::lock_guard lock(mutex_);
    // A worker's wait still succeeds after a stop request while jobs are queued; emptying the
    // queue limits the join to jobs already begun.
    waiting_.clear();
  }
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();  // joins
}

// Finished jobs count until they are taken, so a caller finding this true must take one to make
// room.
bool ChunkPipeline::full() const {
  const std::lock_guard lock(mutex_);
  return large_ >= capacity_ || order_.size() >= small_capacity_ || small_bytes_ >= small_bytes_max_;
}

std::size_t ChunkPipeline::started() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

bool ChunkPipeline::empty() const {
  const std::lock_guard lock(mutex_);
  return order_.empty();
}

void ChunkPipeline::submit(ChunkJob job) {
  auto slot = std::make_unique<Slot>();
  slot->job = std::move(job);
  const std::size_t size = slot->job.plain().size();
  // 65,535 bytes is small, 65,536 is large.
  const bool small = size < kSmallJob;
  slot->large = !small;
  slot->small_bytes = small ? size : 0;
  if (workers_ == 0) {
    prepare_(slot->job);
    slot->ready = true;
    const std::lock_guard lock(mutex_);
    if (slot->large) ++large_;
    small_bytes_ += slot->small_bytes;
    order_.push_back(std::move(slot));
    return;
  }
  // Waking a worker costs a system call and a switch, as much as packing a small file: small
  // jobs are announced in batches, and the worker woken takes the whole batch. Jobs left
  // unannounced are still taken by any worker that finishes one, and announced before the
  // caller waits.
  bool announce = false;
  {
    const std::lock_guard lock(mutex_);
    if (slot->large) ++large_;
    small_bytes_ += slot->small_bytes;
    waiting_.push_back(slot.get());
    order_.push_back(std::move(slot));
    announce = !small || ++unannounced_ >= kSmallBatch;
    if (announce) {
      unannounced_ = 0;
      // One more worker only when every started one is busy: the thread count grows with the
      // work actually queued, never beyond `workers_`.
      if (waiting_.size() > idle_ && threads_.size() < workers_) {
        ++idle_;  // counted from its start, so that the next job does not start another at once
        threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
      }
    }
  }
  if (announce) queued_.notify_one();
}

std::optional<ChunkJob> ChunkPipeline::take(bool wait) {
  std::unique_lock lock(mutex_);
  if (order_.empty()) return std::nullopt;
  if (wait && !order_.front()->ready) {
    // Three small jobs, for example, are below the batch of eight and may have started no thread;
    // without one here the wait would never end.
    if (threads_.empty() && !waiting_.empty()) {
      ++idle_;
      threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
    }
    if (unannounced_ != 0) {
      unannounced_ = 0;
      queued_.notify_all();
    }
    taker_waits_ = true;
    // The predicate reads the front of `order_` unlocked from other takers' removals, so one
    // thread at a time may take.
    done_.wait(lock, [this] { return order_.front()->ready; });
    taker_waits_ = false;
  } else if (!order_.front()->ready) {
    return std::nullopt;
  }
  std::unique_ptr<Slot> slot = std::move(order_.front());
  order_.pop_front();
  if (slot->large) --large_;
  small_bytes_ -= slot->small_bytes;
  return std::move(slot->job);
}

void ChunkPipeline::work(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (queued_.wait(lock, stop, [this] { return !waiting_.empty(); })) {
    Slot* slot = waiting_.front();
    waiting_.pop_front();
    --idle_;
    lock.unlock();
    prepare_(slot->job);
    lock.lock();
    // `idle_` drops on pickup and rises here, letting `submit` compare it with the queue length.
    ++idle_;
    slot->ready = true;
    if (taker_waits_ && order_.front().get() == slot) done_.notify_one();
  }
}

}  // namespace core_format::writer
