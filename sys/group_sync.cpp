#include "sys/group_sync.hpp"

#include <algorithm>

namespace sys {

IoResult<void> GroupSync::sync(const Flush& flush) { return wait(request(), flush); }

std::uint64_t GroupSync::request() {
  const std::lock_guard lock(mutex_);
  return ++requested_;
}

std::uint64_t GroupSync::last_request() {
  const std::lock_guard lock(mutex_);
  return requested_;
}

void GroupSync::covered(std::uint64_t last) {
  const std::lock_guard lock(mutex_);
  if (last <= answered_) return;
  answered_ = last;
  // Whoever waits for a request it answered returns; the others sleep again.
  if (running_) running_->woken.notify_all();
  if (pending_) pending_->woken.notify_all();
}

IoResult<void> GroupSync::wait(std::uint64_t mine, const Flush& flush) {
  std::unique_lock lock(mutex_);
  while (answered_ < mine) {
    if (running_ && mine <= running_->last) {
      // The flush under way began after this request: it covers it.
      const auto round = running_;
      round->woken.wait(lock, [&] { return round->finished || answered_ >= mine; });
      continue;
    }
    if (!pending_) pending_ = std::make_shared<Round>();
    const auto round = pending_;
    if (!running_ && !round->led) {
      lead(lock, round, flush);
      continue;
    }
    // Until the round is flushed by another caller, or this one is woken to lead it.
    round->woken.wait(lock, [&] { return round->finished || (!running_ && !round->led) || answered_ >= mine; });
    if (answered_ >= mine && !round->finished && !running_ && !round->led) {
      // Answered by an outside flush, perhaps just as it was woken to lead: another one leads.
      round->woken.notify_one();
    }
  }
  if (const Failure* failed = failure_of(mine)) return fail(failed->error);
  return {};
}

void GroupSync::lead(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Round>& round, const Flush& flush) {
  // Everything requested so far was changed before this flush begins.
  round->led = true;
  round->last = requested_;
  if (pending_ == round) pending_ = nullptr;
  running_ = round;
  lock.unlock();
  auto flushed = flush();
  lock.lock();
  if (!flushed) failures_.push_back(Failure{answered_ + 1, round->last, flushed.error()});
  answered_ = std::max(answered_, round->last);
  round->finished = true;
  running_ = nullptr;
  round->woken.notify_all();
  // One of those gathered meanwhile leads the next flush; the others sleep until it is done.
  if (pending_ && !pending_->led) pending_->woken.notify_one();
}

const GroupSync::Failure* GroupSync::failure_of(std::uint64_t request) const {
  const auto found = std::find_if(failures_.rbegin(), failures_.rend(), [request](const Failure& failure) {
    return failure.first <= request && request <= failure.last;
  });
  return found == failures_.rend() ? nullptr : &*found;
}

}  // namespace sys
