#include "core-ops/extract/writers.hpp"

#include "sys/sync.hpp"

#include <algorithm>
#include <utility>

namespace core_ops::extract {
namespace {

// Jobs queued per writer at most: enough that a writer finds the next file waiting while the
// reader decodes, few enough that a cancelled run soon ends (what was handed over is finished).
constexpr std::size_t kQueuedPerWriter = 4;
// Data in one batch at most: past it a flush no longer saves much over forcing each file, and
// the batch's files wait longer for their turn.
constexpr std::uint64_t kBatchBytes = std::uint64_t{8} << 20;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Feed

bool Feed::push(Piece piece) {
  {
    // One piece waits at most: the reader decodes the next while the writer writes, and is never
    // further ahead, so what it hands over is what the writer is about to write.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pieces_.empty() || refused_; });
    if (!refused_) {
      pieces_.push_back(std::move(piece));
      changed_.notify_all();
      return true;
    }
  }
  writers_.give_back(piece.charge);
  return false;
}

void Feed::end(std::optional<SourceFailure> failure) {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  failure_ = std::move(failure);
  changed_.notify_all();
}

bool Feed::refused() const {
  const std::lock_guard lock(mutex_);
  return refused_;
}

std::optional<Piece> Feed::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pieces_.empty() || ended_ || refused_; });
  if (refused_ || pieces_.empty()) return std::nullopt;
  Piece piece = std::move(pieces_.front());
  pieces_.pop_front();
  changed_.notify_all();
  return piece;
}

void Feed::refuse() {
  std::deque<Piece> dropped;
  {
    const std::lock_guard lock(mutex_);
    refused_ = true;
    dropped.swap(pieces_);
    changed_.notify_all();
  }
  for (const auto& piece : dropped) writers_.give_back(piece.charge);
}

std::optional<SourceFailure> Feed::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void Feed::release(const Piece& piece) { writers_.give_back(piece.charge); }

// ---------------------------------------------------------------------------------------------
// Writers

Writers::Writers(std::size_t threads, std::uint64_t budget, std::size_t batch)
    : budget_(budget),
      queue_max_(std::max<std::size_t>(threads, 1) * kQueuedPerWriter),
      batch_max_(std::max<std::size_t>(batch, 1)),
      flush_file_(sys::sync_file),
      flush_fs_(sys::sync_file_system) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Writers::~Writers() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.notify_all();
  }
  threads_.clear();  // joins
}

std::shared_ptr<Feed> Writers::submit(std::string place, Task task) {
  auto feed = std::make_shared<Feed>(*this);
  std::unique_lock lock(mutex_);
  reader_.wait(lock, [this] { return queue_.size() < queue_max_; });
  ++in_flight_[place];
  queue_.push_back(Job{std::move(place), std::move(task), feed});
  jobs_.notify_one();
  return feed;
}

void Writers::settle(std::string_view place) {
  std::unique_lock lock(mutex_);
  const std::string key(place);
  reader_.wait(lock, [&] { return !in_flight_.contains(key); });
}

ByteVec Writers::take(std::size_t size) {
  {
    std::unique_lock lock(mutex_);
    reader_.wait(lock, [&] { return held_ == 0 || held_ + size <= budget_; });
    held_ += size;
  }
  ByteVec buffer;
  buffer.reserve(size);
  return buffer;
}

void Writers::charge(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  held_ += bytes;
}

void Writers::give_back(std::size_t charge) {
  const std::lock_guard lock(mutex_);
  held_ -= std::min<std::uint64_t>(held_, charge);
  reader_.notify_all();
}

void Writers::finish() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.notify_all();
  }
  threads_.clear();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void Writers::done_with(const std::string& place) {
  const std::lock_guard lock(mutex_);
  if (const auto found = in_flight_.find(place); found != in_flight_.end() && --found->second == 0) {
    in_flight_.erase(found);
    reader_.notify_all();
  }
}

void Writers::guarded(const Step& step) {
  if (!step) return;
  try {
    step();
  } catch (...) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void Writers::flush_with(FlushFile file, FlushFs file_system) {
  flush_file_ = std::move(file);
  flush_fs_ = std::move(file_system);
}

sys::GroupSync& Writers::file_system_sync(std::uint64_t device) {
  const std::lock_guard lock(mutex_);
  auto& sync = file_systems_[device];
  if (!sync) sync = std::make_unique<sys::GroupSync>();
  return *sync;
}

std::vector<std::error_code> Writers::flush(const std::vector<Held>& batch) {
  std::vector<std::error_code> errors(batch.size());
  const std::uint64_t device = batch.front().file.device;
  const bool shared = batch.size() > 1 && device != 0 &&
                      std::all_of(batch.begin(), batch.end(), [&](const Held& held) { return held.file.device == device; });
  if (shared) {
    const int fd = batch.front().file.fd;
    if (file_system_sync(device).sync([&] { return flush_fs_(fd); })) return errors;
    // The failure may be another file's: each file of the batch answers for itself.
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto synced = flush_file_(batch[i].file.fd); !synced) errors[i] = synced.error();
  }
  return errors;
}

void Writers::complete_batch(std::vector<Held>& batch, std::vector<Step>& left) {
  std::vector<std::error_code> errors;
  if (!batch.empty()) errors = flush(batch);
  // The previous batch's steps (waits for lines that were asked for long ago) before this
  // batch asks for more.
  for (auto& step : std::exchange(left, {})) guarded(step);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      left.push_back(batch[i].file.complete(errors[i]));
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    done_with(batch[i].place);
  }
  batch.clear();
}

void Writers::work() {
  std::vector<Held> batch;  // filled, not yet flushed
  std::uint64_t batch_bytes = 0;
  std::vector<Step> left;   // the last steps of the previous batch
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && (!batch.empty() || !left.empty())) {
        // Nothing to add to the batch, or to overlap the waits with.
        lock.unlock();
        complete_batch(batch, left);
        batch_bytes = 0;
        for (auto& step : std::exchange(left, {})) guarded(step);
        lock.lock();
      }
      jobs_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      reader_.notify_all();
    }
    std::optional<Unsynced> filled;
    try {
      filled = job.task(*job.feed);
    } catch (...) {
      // The run's thread hands it on once every writer is done; the file is given up.
      job.feed->refuse();
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (!filled) {
      done_with(job.place);
      continue;
    }
    batch_bytes += filled->bytes;
    batch.push_back(Held{std::move(job.place), std::move(*filled)});
    if (batch.size() >= batch_max_ || batch_bytes >= kBatchBytes) {
      complete_batch(batch, left);
      batch_bytes = 0;
    }
  }
}

}  // namespace core_ops::extract
