#include "core-ops/extract/writers.hpp"

#include "sys/prefault.hpp"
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
// Jobs waiting per awake writer before another is woken: a wake-up costs more than a small
// file, so a writer is woken for several at once, and the reader's thread, which decides every
// file, is not held up waking a writer for each.
constexpr std::size_t kJobsPerWake = 8;
// How long a job may wait for fewer than kJobsPerWake others before a writer is woken for it
// anyway: a slow source must not hold back the files decoded before it.
constexpr std::chrono::milliseconds kJobWaitMax{2};
// Buffers kept for reuse at most: enough for the pieces in flight of every writer.
constexpr std::size_t kSparesMax = 256;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Feed

void Feed::decode_with(DecodeChunk decode) { decode_ = std::move(decode); }

bool Feed::push(Piece piece, PiecesAhead ahead) {
  const std::size_t queued_max = ahead.pieces;
  // A second piece, or chunks, which make work for other writers: the file needs its writer now.
  if (held_job_ && (!pieces_.empty() || ahead.chunks)) {
    hand_over();
    // Awake writers may all wait for the ends of deferred feeds.
    if (ahead.chunks) writers_.wake_idle();
  }
  bool helper = false;
  {
    // A few pieces wait at most: the reader reads the next while the writer writes, and is
    // never far ahead of the writer or the decoders, so what it hands over is what the writer
    // is about to write.
    std::unique_lock lock(mutex_);
    const auto room = [&] { return pieces_.size() < queued_max || refused_; };
    if (!room()) {
      // The writer must be awake to take it.
      lock.unlock();
      if (ahead.chunks) writers_.wake_idle();
      writers_.rouse();
      lock.lock();
    }
    changed_.wait(lock, room);
    if (!refused_) {
      // One helper per piece that waits with others, at most one fewer than may wait: the
      // file's writer decodes the rest.
      helper = piece.undecoded && !pieces_.empty() && helpers_ + 1 < queued_max;
      if (helper) ++helpers_;
      pieces_.push_back(std::make_shared<Slot>(Slot{std::move(piece), false}));
      ++pushed_;
      changed_.notify_all();
      lock.unlock();
      if (helper) writers_.help(shared_from_this());
      return true;
    }
  }
  writers_.give_back(piece.charge);
  return false;
}

bool Feed::all_written() const {
  const std::lock_guard lock(mutex_);
  return written_ == pushed_ || refused_;
}

void Feed::await_written(const std::function<bool()>& stop) {
  writers_.wake_idle();
  writers_.rouse();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_ == pushed_ || refused_ || stop(); });
}

void Feed::end(std::optional<SourceFailure> failure) {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
  }
  if (held_job_) hand_over();
}

void Feed::hand_over() {
  auto [place, task] = std::move(*held_job_);
  held_job_.reset();
  writers_.enqueue(Writers::Job{place, std::move(task), shared_from_this()});
}

bool Feed::refused() const {
  const std::lock_guard lock(mutex_);
  return refused_;
}

std::shared_ptr<Feed::Slot> Feed::unclaimed() const {
  for (const auto& slot : pieces_) {
    if (slot->piece.undecoded && !slot->claimed) return slot;
  }
  return nullptr;
}

bool Feed::decode(const std::shared_ptr<Slot>& slot) {
  const Undecoded undecoded = *slot->piece.undecoded;
  // A buffer a written piece gave back: fresh memory for every chunk of a big file costs a page
  // fault per page.
  ByteVec plain = writers_.reuse(undecoded.plain_len);
  plain.resize(undecoded.plain_len);
  const std::size_t plain_charge = plain.capacity();
  writers_.charge(plain_charge);
  auto done = decode_(undecoded.codec, slot->piece.bytes, plain);
  std::size_t stored_charge = 0;
  std::vector<std::shared_ptr<Slot>> dropped;
  bool kept = false;
  {
    const std::lock_guard lock(mutex_);
    stored_charge = slot->piece.charge;
    if (!refused_ && done) {
      slot->piece.charge = plain_charge;
      slot->piece.bytes = std::move(plain);
      slot->piece.undecoded.reset();
      kept = true;
    } else if (!refused_) {
      // The file is given up: its writer learns why from failure().
      decode_failure_ = std::move(done.error());
      dropped = drop();
    }
    changed_.notify_all();
  }
  if (kept) {
    writers_.give_back(stored_charge);
    return true;
  }
  // Dropped from the queue, the piece is its decoder's to give back.
  writers_.give_back(plain_charge + stored_charge);
  for (const auto& gone : dropped) writers_.give_back(gone->piece.charge);
  return false;
}

void Feed::help() {
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      const std::lock_guard lock(mutex_);
      if (!refused_) slot = unclaimed();
      if (!slot) {
        --helpers_;
        return;
      }
      slot->claimed = true;
    }
    if (!decode(slot)) {
      const std::lock_guard lock(mutex_);
      --helpers_;
      return;
    }
  }
}

std::optional<Piece> Feed::next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !pieces_.empty() || ended_ || refused_; });
    if (refused_ || pieces_.empty()) return std::nullopt;
    const auto front = pieces_.front();
    if (!front->piece.undecoded) break;
    if (front->claimed) {
      // A helper decodes it.
      changed_.wait(lock, [&] { return !front->piece.undecoded || refused_; });
      continue;
    }
    front->claimed = true;
    lock.unlock();
    const bool decoded = decode(front);
    lock.lock();
    if (!decoded) return std::nullopt;
  }
  Piece piece = std::move(pieces_.front()->piece);
  pieces_.erase(pieces_.begin());
  changed_.notify_all();
  return piece;
}

std::vector<std::shared_ptr<Feed::Slot>> Feed::drop() {
  refused_ = true;
  std::vector<std::shared_ptr<Slot>> dropped;
  // A piece a decoder works on is its decoder's to give back.
  for (auto& slot : pieces_) {
    if (!slot->claimed) dropped.push_back(std::move(slot));
  }
  pieces_.clear();
  return dropped;
}

void Feed::refuse() {
  std::vector<std::shared_ptr<Slot>> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped = drop();
    changed_.notify_all();
  }
  for (const auto& slot : dropped) writers_.give_back(slot->piece.charge);
}

std::optional<SourceFailure> Feed::failure() const {
  const std::lock_guard lock(mutex_);
  return decode_failure_ ? decode_failure_ : failure_;
}

void Feed::release(Piece& piece) {
  writers_.give_back(piece.charge, std::move(piece.bytes));
  const std::lock_guard lock(mutex_);
  ++written_;
  changed_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Writers

Writers::Writers(std::size_t threads, std::uint64_t budget, std::size_t batch)
    : budget_(budget),
      queue_max_(std::max<std::size_t>(threads, 1) * kQueuedPerWriter),
      batch_max_(std::max<std::size_t>(batch, 1)),
      flush_file_(sys::sync_file),
      flush_fs_(sys::sync_file_system) {
  threads = std::max<std::size_t>(threads, 1);
  threads_count_ = threads;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Writers::~Writers() {
  // Left by an exception: the files whose end was put off are given up, not waited for.
  for (auto& deferred : std::exchange(deferred_, {})) deferred.feed->end(std::move(deferred.dropped));
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.notify_all();
  }
  threads_.clear();  // joins
}

Writers::PlaceKey Writers::key_of(std::string_view place) {
  const PlaceKey key = std::hash<std::string_view>{}(place);
  return key == kNoPlace ? kNoPlace + 1 : key;
}

std::shared_ptr<Feed> Writers::submit(std::string_view place, Task task) {
  auto feed = std::make_shared<Feed>(*this);
  enqueue(Job{key_of(place), std::move(task), feed});
  return feed;
}

std::shared_ptr<Feed> Writers::submit_when_fed(std::string_view place, Task task) {
  auto feed = std::make_shared<Feed>(*this);
  feed->held_job_.emplace(key_of(place), std::move(task));
  return feed;
}

void Writers::enqueue(Job job) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= queue_max_) {
    // Waits until the queue is half empty, not for each job taken: one wake-up for many.
    ++room_waiters_;
    wake_if_needed(lock, true);
    reader_.wait(lock, [this] { return queue_.size() <= queue_max_ / 2; });
    --room_waiters_;
  }
  ++in_flight_[job.place];
  queue_.push_back(std::move(job));
  wake_if_needed(lock, false);
}

void Writers::wake_if_needed(std::unique_lock<std::mutex>& /*lock*/, bool waiting) {
  if (queue_.empty()) {
    unwoken_since_.reset();
    return;
  }
  if (idle_ <= waking_) return;  // every writer is awake or being woken
  const std::size_t awake = threads_count_ - idle_ + waking_;
  bool wake = queue_.size() >= (awake + 1) * kJobsPerWake;
  if (awake == 0 && !wake) {
    if (waiting) {
      wake = true;
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (!unwoken_since_) unwoken_since_ = now;
      wake = now - *unwoken_since_ >= kJobWaitMax;
    }
  }
  if (!wake) return;
  unwoken_since_.reset();
  ++waking_;
  jobs_.notify_one();
}

void Writers::rouse() {
  std::unique_lock lock(mutex_);
  wake_if_needed(lock, true);
}

void Writers::settle(std::string_view place) {
  const PlaceKey key = key_of(place);
  std::unique_lock lock(mutex_);
  if (!in_flight_.contains(key)) return;
  if (!deferred_.empty()) {
    // The file there may be a deferred one: its writer waits for its end.
    lock.unlock();
    end_deferred(0);
    lock.lock();
    if (!in_flight_.contains(key)) return;
  }
  ++place_waiters_;
  wake_if_needed(lock, true);
  reader_.wait(lock, [&] { return !in_flight_.contains(key); });
  --place_waiters_;
}

void Writers::help(std::shared_ptr<Feed> feed) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= queue_max_) {
    // A full queue: the writers have work enough, and the file's writer decodes the rest.
    lock.unlock();
    const std::lock_guard feed_lock(feed->mutex_);
    --feed->helpers_;
    return;
  }
  queue_.push_back(Job{kNoPlace, [](Feed& helped) -> std::optional<Unsynced> {
                         helped.help();
                         return std::nullopt;
                       },
                       std::move(feed)});
  // Decoding cannot wait for jobs enough to wake a writer for: one idle writer takes it now.
  wake_one(lock);
}

void Writers::wake_idle() {
  std::unique_lock lock(mutex_);
  wake_one(lock);
}

void Writers::wake_one(std::unique_lock<std::mutex>& /*lock*/) {
  if (idle_ > waking_) {
    ++waking_;
    jobs_.notify_one();
  }
}

void Writers::defer_end(std::shared_ptr<Feed> feed, std::function<bool()> drop, SourceFailure dropped) {
  deferred_.push_back(Deferred{std::move(feed), std::move(drop), std::move(dropped)});
  end_deferred(threads_count_ / 2);
}

void Writers::end_deferred(std::size_t keep) {
  while (!deferred_.empty()) {
    Deferred& front = deferred_.front();
    if (!front.drop()) {
      if (deferred_.size() > keep) front.feed->await_written(front.drop);
      else if (!front.feed->all_written()) return;
    }
    front.feed->end(front.drop() ? std::optional<SourceFailure>(std::move(front.dropped)) : std::nullopt);
    deferred_.pop_front();
  }
}

ByteVec Writers::take(std::size_t size) {
  {
    std::unique_lock lock(mutex_);
    const auto fits = [&] {
      const std::uint64_t held = held_.load();
      return held == 0 || held + size <= budget_;
    };
    if (!fits()) {
      // Counted before the wait looks at the room again, and the room given back before
      // `give_back` looks at the count: either the wait sees the room, or `give_back` sees the
      // waiter and wakes it under the lock, which the wait holds until it sleeps.
      budget_waiters_.fetch_add(1);
      wake_if_needed(lock, true);
      reader_.wait(lock, fits);
      budget_waiters_.fetch_sub(1);
    }
    if (auto spare = pop_spare(size)) {
      held_ += spare->capacity();
      return std::move(*spare);
    }
    held_ += size;
  }
  ByteVec buffer;
  sys::reserve_prefaulted(buffer, size);
  return buffer;
}

ByteVec Writers::reuse(std::size_t size) {
  {
    const std::lock_guard lock(mutex_);
    if (auto spare = pop_spare(size)) return std::move(*spare);
  }
  ByteVec buffer;
  sys::reserve_prefaulted(buffer, size);
  return buffer;
}

std::optional<ByteVec> Writers::pop_spare(std::size_t size) {
  // The most recent spare that holds `size` without taking twice its room.
  for (auto spare = spares_.rbegin(); spare != spares_.rend(); ++spare) {
    const std::size_t capacity = spare->capacity();
    if (capacity < size || capacity / 2 > size) continue;
    ByteVec buffer = std::move(*spare);
    spares_.erase(std::next(spare).base());
    spare_bytes_ -= capacity;
    return buffer;
  }
  return std::nullopt;
}

void Writers::charge(std::size_t bytes) { held_.fetch_add(bytes); }

void Writers::give_back(std::size_t charge, ByteVec buffer) {
  buffer.clear();
  std::uint64_t held = held_.load();
  while (!held_.compare_exchange_weak(held, held - std::min<std::uint64_t>(held, charge))) {
  }
  // Most pieces give back room alone, while nobody waits for it: no lock for them.
  if (buffer.capacity() == 0 && budget_waiters_.load() == 0) return;
  {
    const std::lock_guard lock(mutex_);
    if (budget_waiters_.load() > 0) reader_.notify_all();
    // Spares stay within what the feeds may hold at once, so they never double the memory.
    const std::size_t capacity = buffer.capacity();
    if (capacity != 0 && spares_.size() < kSparesMax && spare_bytes_ + capacity <= budget_) {
      spare_bytes_ += capacity;
      spares_.push_back(std::move(buffer));
    }
  }
  // A buffer not kept is freed here, outside the lock.
}

void Writers::finish() {
  end_deferred(0);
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

void Writers::done_with(std::vector<PlaceKey>& places) {
  bool left = false;
  for (const PlaceKey place : places) {
    if (place == kNoPlace) continue;  // a helper's job holds no place
    if (const auto found = in_flight_.find(place); found != in_flight_.end() && --found->second == 0) {
      in_flight_.erase(found);
      left = true;
    }
  }
  places.clear();
  if (left && place_waiters_ > 0) reader_.notify_all();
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

void Writers::before_flushing_file_systems(BeforeFlushFs hook) { before_flush_fs_ = std::move(hook); }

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
    const auto flush_all = [&]() -> sys::IoResult<void> {
      const auto after = before_flush_fs_ ? before_flush_fs_(device) : std::function<void()>{};
      auto flushed = flush_fs_(fd);
      if (flushed && after) after();
      return flushed;
    };
    if (file_system_sync(device).sync(flush_all)) return errors;
    // The failure may be another file's: each file of the batch answers for itself.
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto synced = flush_file_(batch[i].file.fd); !synced) errors[i] = synced.error();
  }
  return errors;
}

void Writers::complete_batch(std::vector<Held>& batch, std::vector<Step>& left, std::vector<PlaceKey>& done) {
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
    done.push_back(batch[i].place);
  }
  batch.clear();
}

void Writers::work() {
  std::vector<Held> batch;  // filled, not yet flushed
  std::uint64_t batch_bytes = 0;
  std::vector<Step> left;   // the last steps of the previous batch
  std::vector<PlaceKey> done;  // places of the jobs finished since the lock was last taken
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      done_with(done);
      if (queue_.empty() && (!batch.empty() || !left.empty())) {
        // Nothing to add to the batch, or to overlap the waits with.
        lock.unlock();
        complete_batch(batch, left, done);
        batch_bytes = 0;
        for (auto& step : std::exchange(left, {})) guarded(step);
        lock.lock();
        done_with(done);
      }
      // Nothing this writer finished may stay in flight while it waits: the reader may wait for it.
      while (queue_.empty() && !closing_) {
        ++idle_;
        jobs_.wait(lock);
        --idle_;
        // Woken on purpose or not, this writer is awake now.
        if (waking_ > 0) --waking_;
      }
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (room_waiters_ > 0 && queue_.size() <= queue_max_ / 2) reader_.notify_all();
      // Falling behind: another writer takes its share.
      wake_if_needed(lock, false);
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
      done.push_back(job.place);
      continue;
    }
    batch_bytes += filled->bytes;
    batch.push_back(Held{job.place, std::move(*filled)});
    if (batch.size() >= batch_max_ || batch_bytes >= kBatchBytes) {
      complete_batch(batch, left, done);
      batch_bytes = 0;
    }
  }
}

}  // namespace core_ops::extract
