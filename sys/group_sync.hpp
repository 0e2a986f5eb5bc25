#pragma once

// One flush shared by every caller whose change came before it. A caller makes its change (a
// write, a rename) and then asks for a flush; it returns only once a flush that began after the
// request has finished. While one flush runs, later callers gather for the next, which one of
// them leads and which covers them all, so n concurrent callers pay about two flushes instead of
// n, and a lone caller pays exactly one. Each caller is woken once, by the flush that covers it
// (or to lead one). A failed flush fails every caller it was to cover, never one whose change an
// earlier flush already made durable.

#include "sys/io.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sys {

class GroupSync {
 public:
  using Flush = std::function<IoResult<void>()>;

  // Returns once a flush begun after this call finished; `flush` is run when this caller leads
  // the next flush (any caller's `flush` must make the same changes durable).
  [[nodiscard]] IoResult<void> sync(const Flush& flush);

  // The same in two steps, for a caller with other work before it relies on its change: the
  // request, made right after the change, and the wait for a flush begun after the request.
  [[nodiscard]] std::uint64_t request();
  [[nodiscard]] IoResult<void> wait(std::uint64_t request, const Flush& flush);

  // The last request made so far.
  [[nodiscard]] std::uint64_t last_request();
  // A flush of the caller's own, begun after every change up to request `last` was made, has
  // finished well: those requests are answered without a flush of their own.
  void covered(std::uint64_t last);

 private:
  // One flush and the callers it covers.
  struct Round {
    std::condition_variable woken;
    std::uint64_t last = 0;  // the last request it covers, set when it begins
    bool led = false;        // someone flushes it (or will: the one woken to lead)
    bool finished = false;
    std::error_code error;
  };

  struct Failure {
    std::uint64_t first = 0;  // the first request it was to cover
    std::uint64_t last = 0;   // the last
    std::error_code error;
  };

  // Runs the pending round's flush; called with the lock held, returns with it held.
  void lead(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Round>& round, const Flush& flush);
  [[nodiscard]] const Failure* failure_of(std::uint64_t request) const;  // under mutex_

  std::mutex mutex_;
  std::uint64_t requested_ = 0;  // requests numbered 1, 2, 3 …
  std::uint64_t answered_ = 0;   // every request up to this one had its flush, good or failed
  std::shared_ptr<Round> running_;  // the flush under way, if any
  std::shared_ptr<Round> pending_;  // the callers gathering for the next
  std::vector<Failure> failures_;
};

}  // namespace sys
