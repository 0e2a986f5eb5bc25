#pragma once
// Requests of the operating system: what to do with which files. The command line carries one
// at the start (`split_ask`); the desktop hands over more while the application runs, from any
// thread, through one channel per process that the window drains on its own thread
// (`open_with::send`, `open_with::stream`). A counter of the requests sent tells the window's
// start-up whether any are still on their way.

#include "app/model/vocabulary.hpp"
#include "registry/registry.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app::integration {

// The command line's request: `[menu].compress_arg` or `[menu].extract_arg` as the first
// argument (exactly, byte for byte) asks to compress or extract the rest; anything else opens
// every argument. Arguments are the system's bytes and need not be UTF-8.
struct Ask {
  model::OsAsk kind = model::OsAsk::Open;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const Ask&, const Ask&) = default;
};
[[nodiscard]] Ask split_ask(std::vector<std::string> arguments, const registry::Registry& registry);

}  // namespace app::integration

namespace app::open_with {

using Request = integration::Ask;

namespace detail {
struct Queue;
}  // namespace detail

// The receiving end of a request channel. A default one has no channel behind it and ends at once.
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::Queue> queue) : queue_(std::move(queue)) {}
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&&) noexcept = default;
  ~Stream();

  // The requests waiting, oldest first; they leave the channel.
  [[nodiscard]] std::vector<Request> take();
  // `wake` runs on the sending thread after each request sent from now on, and at once when
  // requests are already waiting, so the window can post a drain to its own thread. It must not
  // call back into the channel.
  void on_arrival(std::function<void()> wake);
  // No channel stands behind it: it was handed out empty.
  [[nodiscard]] bool ended() const { return queue_ == nullptr; }

 private:
  std::shared_ptr<detail::Queue> queue_;
};

// An unbounded first-in-first-out channel of requests with one receiving end, handed out once.
class Channel {
 public:
  Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Drops a request without paths; otherwise counts it and queues it. Once the receiving end
  // is gone, a request is counted and discarded. Never blocks; any thread.
  void send(model::OsAsk kind, std::vector<std::filesystem::path> paths);
  // The receiving end the first time; an ended stream afterwards.
  [[nodiscard]] Stream stream();
  // Requests counted by `send` so far (sequentially consistent).
  [[nodiscard]] std::uint64_t sent() const { return sent_.load(); }

 private:
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;
  std::shared_ptr<detail::Queue> unclaimed_;  // until the receiving end is handed out
  std::weak_ptr<detail::Queue> queue_;
};

// The process's channel, made on first use; the desktop's handlers and the window share it.
[[nodiscard]] Channel& process_channel();
inline void send(model::OsAsk kind, std::vector<std::filesystem::path> paths) {
  process_channel().send(kind, std::move(paths));
}
[[nodiscard]] inline Stream stream() { return process_channel().stream(); }
[[nodiscard]] inline std::uint64_t asks_sent() { return process_channel().sent(); }

}  // namespace app::open_with
