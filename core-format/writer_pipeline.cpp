#include "core-format/writer_pipeline.hpp"

#include <algorithm>

namespace core_format::writer {

void prepare_chunk(const core_crypto::Suite& suite, std::span<const std::uint8_t> archive_id, ChunkJob& job) {
  auto raw = job.work->encoder.encode_in_place(job.bytes, job.scratch);
  if (!raw) {
    job.codec_failure = std::move(raw).error();
    return;
  }
  job.raw = *raw;
  if (!job.work->key) return;
  const core_crypto::ChunkRef ref{archive_id, job.work->entry_id, job.index, static_cast<std::uint8_t>(job.last),
                                  static_cast<std::uint8_t>(job.raw)};
  if (auto sealed = suite.seal_chunk(*job.work->key, ref, job.bytes); !sealed) {
    job.seal_failure = std::move(sealed).error();
  }
}

ChunkPipeline::ChunkPipeline(std::size_t workers, std::size_t capacity, Prepare prepare)
    : prepare_(std::move(prepare)), capacity_(std::max<std::size_t>(capacity, 1)) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

ChunkPipeline::~ChunkPipeline() {
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
  }
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();  // joins
}

bool ChunkPipeline::full() const {
  const std::lock_guard lock(mutex_);
  return order_.size() >= capacity_;
}

bool ChunkPipeline::empty() const {
  const std::lock_guard lock(mutex_);
  return order_.empty();
}

void ChunkPipeline::submit(ChunkJob job) {
  auto slot = std::make_unique<Slot>();
  slot->job = std::move(job);
  if (threads_.empty()) {
    prepare_(slot->job);
    slot->ready = true;
    const std::lock_guard lock(mutex_);
    order_.push_back(std::move(slot));
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(slot.get());
    order_.push_back(std::move(slot));
  }
  queued_.notify_one();
}

std::optional<ChunkJob> ChunkPipeline::take(bool wait) {
  std::unique_lock lock(mutex_);
  if (order_.empty()) return std::nullopt;
  if (wait) {
    done_.wait(lock, [this] { return order_.front()->ready; });
  } else if (!order_.front()->ready) {
    return std::nullopt;
  }
  std::unique_ptr<Slot> slot = std::move(order_.front());
  order_.pop_front();
  return std::move(slot->job);
}

void ChunkPipeline::work(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (queued_.wait(lock, stop, [this] { return !waiting_.empty(); })) {
    Slot* slot = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    prepare_(slot->job);
    lock.lock();
    slot->ready = true;
    done_.notify_one();
  }
}

}  // namespace core_format::writer
