#pragma once

// What a run tells the front end while it works: notices, steps and progress through the
// front end's EventSink, and the cancel flag the front end sets while the run reads it.

#include "core-log/catalog.hpp"
#include "core-log/oplog.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core_ops {

// A message for the user. Its level is the severity of the matching log record: information,
// warning, entry error or fatal ("info", "warn", "error", "fatal" in JSON).
struct Notice {
  core_log::LogLevel level = core_log::LogLevel::Info;
  std::string msg_id;
  std::string text;                  // rendered in the interface language
  std::optional<std::string> entry;  // the entry or volume it is about

  // The text rendered from the key and the arguments.
  [[nodiscard]] static Notice create(const core_log::Catalog& catalog, core_log::LogLevel level,
                                     std::string_view msg_id, core_log::Args args = {},
                                     std::optional<std::string_view> entry = std::nullopt);

  friend bool operator==(const Notice&, const Notice&) = default;
};

namespace event {
// A stage begins; the key names it (for example "step.run").
struct Step {
  std::string_view msg_id;
};
struct Progress {
  // Most runs report bytes only; an extraction also names the entry it is writing.
  Progress(std::uint64_t done_now = 0, std::uint64_t total_now = 0, std::string_view item_now = {})
      : done(done_now), total(total_now), item(item_now) {}
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string_view item;  // lent for the length of the call; empty where the run does not say
};
// A notice, lent for the length of the call.
using NoticeRef = std::reference_wrapper<const Notice>;
// The password is being checked against key slot `slot` (from 1) of `count`: each may take
// long, so a front end shows which one.
struct Unlock {
  std::uint64_t slot = 0;
  std::uint64_t count = 0;
};
}  // namespace event

using Event = std::variant<event::Step, event::Progress, event::NoticeRef, event::Unlock>;

// The answer to a collision question. Skip, rename and newer have the values of
// core_fs::OnCollision; 0 is overwrite here, not ask.
enum class CollisionChoice : std::uint8_t { Overwrite = 0, Skip = 1, Rename = 2, Newer = 3 };

struct CollisionAnswer {
  bool apply_to_all = false;  // the run gives the same answer to every later collision
  CollisionChoice choice = CollisionChoice::Skip;

  friend bool operator==(const CollisionAnswer&, const CollisionAnswer&) = default;
};

// The front end's side of a run. A run calls it from its own thread and from worker threads,
// so implementations must be safe for that, and `event` must return quickly: progress comes
// after every block of work.
class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void event(const Event& event) = 0;

  // Asked when an extracted entry meets something at its place and the policy is to ask;
  // `folder` tells that a folder stands there. Blocks the run until answered. A sink that
  // cannot ask answers skip, this time only.
  [[nodiscard]] virtual CollisionAnswer ask_collision(std::string_view path, bool folder);
};

// A flag shared between the front end and a run; copies share it. Set once, never reset.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_seq_cst); }
  [[nodiscard]] bool is_cancelled() const { return flag_->load(std::memory_order_seq_cst); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace core_ops
