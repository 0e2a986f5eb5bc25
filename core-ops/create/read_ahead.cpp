#include "core-ops/create/read_ahead.hpp"

#include <algorithm>
#include <utility>

namespace core_ops::create {

namespace {
// The largest spare buffer kept (a larger one is let go). Spares are kept up to what may be
// read ahead at once: a batch then finds buffers ready instead of growing the heap again, and
// the pages it grew are not given back and faulted in anew for every round of batches.
constexpr std::size_t kSpareHeadMax = 64 * 1024;
}  // namespace

Prepared prepare_item(const std::vector<Item>& items, std::size_t index, const core_fs::MetaPolicy& policy,
                      std::uint64_t small_max, HeadBytes buffer) {
  const Item& item = items[index];
  Prepared prepared;
  // The place is reached first (a long path through its folder); the folder it may hold stays
  // open only while the item is opened and captured here.
  auto place = reach(items, index);
  if (!place) {
    prepared.unreachable = place.error();
    return prepared;
  }
  const bool file = std::holds_alternative<item_kind::File>(item.kind);
  sys::Status status;
  if (file) {
    prepared.file = open_source(place->path, item.file_id, &status);
    if (!*prepared.file) return prepared;
  }
  // A file's metadata is read through the file just opened (with the status its opening read),
  // never looked up by name again.
  prepared.meta = file ? core_fs::meta::read_meta_of((*prepared.file)->get(), status, item.path, policy)
                       : core_fs::meta::read_meta(place->path, policy);
  // One byte more than the scan saw, so that a file that has not changed is read to its end.
  if (file && item.size <= small_max) {
    prepared.head.bytes = std::move(buffer);
    read_head((*prepared.file)->get(), static_cast<std::size_t>(item.size) + 1, prepared.head, status.size);
    if (prepared.head.ended) (*prepared.file)->reset();
  }
  return prepared;
}

ReadAhead::ReadAhead(const std::vector<Item>& items, const core_fs::MetaPolicy& policy, ReadAheadLimits limits,
                     CancelToken cancel, Describe describe)
    : items_(items), policy_(policy), describe_(std::move(describe)), limits_(limits), cancel_(std::move(cancel)), slots_(items.size()) {
  limits_.batch_items = std::max<std::size_t>(limits_.batch_items, 1);
  limits_.items_max = std::max(limits_.items_max, limits_.batch_items);
  const std::size_t batches = (items.size() + limits_.batch_items - 1) / limits_.batch_items;
  const std::size_t threads = std::min(limits_.threads, batches);
  threads_.reserve(threads);
  for (std::size_t k = 0; k < threads; ++k) {
    threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

ReadAhead::~ReadAhead() {
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();  // joins
}

std::size_t ReadAhead::started() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

std::uint64_t ReadAhead::held(std::size_t index) const {
  const Item& item = items_[index];
  return std::holds_alternative<item_kind::File>(item.kind) && item.size <= limits_.small_max ? item.size : 0;
}

bool ReadAhead::kept_open(std::size_t index) const {
  const Item& item = items_[index];
  return std::holds_alternative<item_kind::File>(item.kind) && item.size > limits_.small_max;
}

void ReadAhead::count_in(std::size_t index) {
  bytes_ += held(index);
  if (kept_open(index)) ++open_;
}

void ReadAhead::count_out(std::size_t index) {
  bytes_ -= held(index);
  if (kept_open(index)) --open_;
}

bool ReadAhead::room() const {
  return next_ < slots_.size() && next_ - taken_ < limits_.items_max && bytes_ < limits_.bytes_max &&
         open_ < limits_.files_max;
}

bool ReadAhead::half_empty() const {
  return next_ - taken_ <= limits_.items_max / 2 && bytes_ <= limits_.bytes_max / 2 &&
         open_ <= limits_.files_max / 2;
}

std::optional<std::pair<std::size_t, std::size_t>> ReadAhead::claim(bool by_taker) {
  if (!by_taker && !room()) return std::nullopt;
  const std::size_t first = next_;
  std::size_t end = first;
  // The taker prepares only the item it waits for; a thread takes a batch, closed early once
  // the content it will read reaches a fair share of what may be held.
  const std::size_t count = by_taker ? 1 : limits_.batch_items;
  const std::uint64_t share = std::max<std::uint64_t>(limits_.bytes_max / 4, 1);
  const std::size_t open_share = std::max<std::size_t>(limits_.files_max / 4, 1);
  std::uint64_t bytes = 0;
  std::size_t opened = 0;
  while (end < slots_.size() && end - first < count && bytes < share && opened < open_share) {
    bytes += held(end);
    if (kept_open(end)) ++opened;
    count_in(end);
    slots_[end] = std::make_unique<Slot>();
    ++end;
  }
  next_ = end;
  return std::pair{first, end};
}

void ReadAhead::recycle(HeadBytes buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kSpareHeadMax) return;
  const std::lock_guard lock(mutex_);
  keep_spare(std::move(buffer));
}

void ReadAhead::keep_spare(HeadBytes buffer) {
  if (spare_.size() >= limits_.items_max || spare_bytes_ + buffer.capacity() > limits_.bytes_max) return;
  spare_bytes_ += buffer.capacity();
  spare_.push_back(std::move(buffer));
}

HeadBytes ReadAhead::take_spare() {
  HeadBytes buffer = std::move(spare_.back());
  spare_.pop_back();
  spare_bytes_ -= buffer.capacity();
  return buffer;
}

void ReadAhead::prepare_batch(std::size_t first, std::size_t end) {
  std::vector<HeadBytes> buffers;
  {
    const std::lock_guard lock(mutex_);
    const std::size_t count = std::min(end - first, spare_.size());
    buffers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) buffers.push_back(take_spare());
  }
  for (std::size_t i = first; i < end; ++i) {
    Slot& slot = *slots_[i];
    if (cancel_.is_cancelled()) {
      slot.prepared.cancelled = true;
      continue;
    }
    HeadBytes buffer;
    if (held(i) != 0 && !buffers.empty()) {
      buffer = std::move(buffers.back());
      buffers.pop_back();
    }
    slot.prepared = prepare_item(items_, i, policy_, limits_.small_max, std::move(buffer));
    describe(i, slot.prepared);
  }
  if (buffers.empty()) return;
  const std::lock_guard lock(mutex_);
  for (auto& buffer : buffers) keep_spare(std::move(buffer));
}

void ReadAhead::describe(std::size_t index, Prepared& prepared) const {
  if (!describe_ || prepared.unreachable || !prepared.meta) return;
  const auto& captured = *prepared.meta;
  prepared.attrs = describe_(items_[index], captured ? std::optional(captured->meta) : std::nullopt);
}

void ReadAhead::work(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (next_ < slots_.size() && !room()) {
      ++idle_;
      const bool woken = claimable_.wait(lock, stop, [this] { return next_ >= slots_.size() || room(); });
      --idle_;
      if (!woken) return;
    }
    auto batch = claim(false);
    if (!batch) return;  // everything is claimed
    lock.unlock();
    prepare_batch(batch->first, batch->second);
    lock.lock();
    for (std::size_t i = batch->first; i < batch->second; ++i) {
      if (i < taken_) {
        // The run went past this item without it: what was opened or read is let go.
        count_out(i);
        slots_[i].reset();
      } else {
        slots_[i]->ready = true;
      }
    }
    if (taker_waits_) ready_.notify_one();
  }
}

Prepared ReadAhead::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (index >= slots_.size()) return {};
  // Items passed over: those that are prepared are let go here, the rest by their thread.
  for (std::size_t i = taken_; i < std::min(index, next_); ++i) {
    if (slots_[i] && slots_[i]->ready) {
      count_out(i);
      slots_[i].reset();
    }
  }
  taken_ = std::max(taken_, index);
  if (index >= next_) {
    next_ = index;
    const auto batch = claim(true);
    lock.unlock();
    prepare_batch(batch->first, batch->second);
    lock.lock();
    slots_[index]->ready = true;
  } else if (!slots_[index]->ready) {
    taker_waits_ = true;
    ready_.wait(lock, [&] { return slots_[index]->ready; });
    taker_waits_ = false;
  }
  Prepared prepared = std::move(slots_[index]->prepared);
  slots_[index].reset();
  count_out(index);
  taken_ = index + 1;
  const bool wake = idle_ != 0 && half_empty();
  lock.unlock();
  if (wake) claimable_.notify_all();
  return prepared;
}

ReadAheadLimits read_ahead_limits(const registry::Registry& registry, std::uint64_t small_max) {
  ReadAheadLimits limits;
  limits.small_max = small_max;
  const std::uint64_t threads = registry.worker_threads(limits.bytes_max);
  limits.threads = threads <= 1 ? 0 : static_cast<std::size_t>(std::clamp<std::uint64_t>(threads / 2, 1, 4));
  return limits;
}

}  // namespace core_ops::create
