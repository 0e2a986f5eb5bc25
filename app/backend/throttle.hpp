#pragma once
// The one rule by which progress reaches the window: the first report passes, then at most one
// per tick, and (where the sender asks for it) the report that reaches the total always, so the
// window sees a stream end. The last passing instant is kept under its own lock, so the workers
// of one run are throttled together.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace app::backend {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class Throttle {
 public:
  // `pass_at_end`: a report whose done reaches its total passes whatever the time. The clock
  // defaults to the steady clock.
  Throttle(std::chrono::milliseconds tick, bool pass_at_end, SteadyClock clock = {});

  // Whether this report goes out; a passing one becomes the last.
  [[nodiscard]] bool pass(std::uint64_t done, std::uint64_t total);

 private:
  std::chrono::milliseconds tick_;
  bool pass_at_end_;
  SteadyClock clock_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // under mutex_
};

}  // namespace app::backend
