/*
 * Splits the command line into a request, and carries later requests from sending threads to one
 * listener. `Channel::send` appends to a shared queue and then runs the listener's wake function;
 * `Stream::take` empties the queue. Once `Channel::stream` has handed out the stream, the channel
 * keeps just a weak reference, so destroying the stream ends delivery.
 */
#include "app/integration/requests.hpp"

#include <deque>
#include <utility>

namespace app::integration {

Ask split_ask(std::vector<std::string> arguments, const registry::Registry& registry) {
  const auto& menu = registry.defaults().menu;
  Ask ask;
  auto rest = arguments.begin();
  if (!arguments.empty()) {
    if (arguments.front() == menu.compress_arg) {
      ask.kind = model::OsAsk::Compress;
      ++rest;
    } else if (arguments.front() == menu.extract_arg) {
      ask.kind = model::OsAsk::Extract;
      ++rest;
    }
  }
  for (; rest != arguments.end(); ++rest) ask.paths.emplace_back(std::move(*rest));
  return ask;
}

}  // namespace app::integration

namespace app::open_with {

namespace detail {
struct Queue {
  std::mutex mutex;
  std::deque<Request> requests;
  std::function<void()> wake;
};
}  // namespace detail

Stream::~Stream() {
  // The wake function may hold what outlives the window no longer; the channel drops it.
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    queue_->wake = nullptr;
  }
}

std::vector<Request> Stream::take() {
  if (!queue_) return {};
  std::lock_guard lock(queue_->mutex);
  std::vector<Request> out(std::make_move_iterator(queue_->requests.begin()),
                           std::make_move_iterator(queue_->requests.end()));
  queue_->requests.clear();
  return out;
}

void Stream::on_arrival(std::function<void()> wake) {
  if (!queue_) return;
  bool waiting = false;
  {
    // Storing `wake` and looking for waiting requests share one lock: a request is either seen
    // here or its sender finds `wake`.
    std::lock_guard lock(queue_->mutex);
    queue_->wake = wake;
    waiting = !queue_->requests.empty();
  }
  if (waiting && wake) wake();
}

// `unclaimed_` is declared before `queue_`, so it exists when `queue_` is made from it.
Channel::Channel() : unclaimed_(std::make_shared<detail::Queue>()), queue_(unclaimed_) {}

void Channel::send(model::OsAsk kind, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  // Counted before it is queued, so the count can run ahead of the queue but not behind it.
  sent_.fetch_add(1);
  std::shared_ptr<detail::Queue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_.lock();
  }
  if (!queue) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(queue->mutex);
    queue->requests.push_back(Request{kind, std::move(paths)});
    wake = queue->wake;
  }
  if (wake) wake();
}

Stream Channel::stream() {
  std::lock_guard lock(mutex_);
  return Stream(std::exchange(unclaimed_, nullptr));
}

Channel& process_channel() {
  static Channel channel;
  return channel;
}

}  // namespace app::open_with
