#pragma once
// The events of one job: each goes to the window with the job's id, and the job remembers
// whether its last one (the failed plan or the end) went out, so that a breakdown afterwards
// sends no second end.

#include "app/backend/context.hpp"

#include <cstdint>
#include <utility>

namespace app::backend {

class JobEvents {
 public:
  JobEvents(std::uint64_t id, const Emit& emit) : id_(id), emit_(emit) {}

  [[nodiscard]] std::uint64_t id() const { return id_; }
  void send(model::JobEvent event) const { emit_(model::event::Job{id_, std::move(event)}); }
  // Sends the job's last event; the job has ended once the window took it.
  void end(model::JobEvent event) {
    send(std::move(event));
    ended_ = true;
  }
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  std::uint64_t id_;
  const Emit& emit_;
  bool ended_ = false;
};

}  // namespace app::backend
