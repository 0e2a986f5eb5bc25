/*
 * Turns the events of a running operation into messages for the window. JobSink picks out the
 * event's kind, thins progress through its throttle and then blocks for as long as the job is
 * paused. CheckSink sends progress alone, tagged with the archive's path.
 */
#include "app/backend/sinks.hpp"

#include <string>
#include <utility>
#include <variant>

namespace app::backend {

JobSink::JobSink(const JobEvents& events, Control& control, const core_ops::Env& env)
    : events_(events), control_(control), env_(env), throttle_(tick_of(env), true, steady_of(env)) {}

void JobSink::event(const core_ops::Event& event) {
  if (const auto* step = std::get_if<core_ops::event::Step>(&event)) {
    events_.send(model::job_event::Step{env_.registry.messages().text(step->msg_id)});
  } else if (const auto* progress = std::get_if<core_ops::event::Progress>(&event)) {
    // A report the throttle refuses is dropped, not kept for later, but its thread still reaches
    // the pause check below.
    if (throttle_.pass(progress->done, progress->total))
      events_.send(model::job_event::Progress{progress->done, progress->total, std::string(progress->item)});
  } else if (const auto* notice = std::get_if<core_ops::event::NoticeRef>(&event)) {
    if (notice->get().level != core_log::LogLevel::Info) events_.send(model::job_event::Notice{notice->get()});
  }
  // A paused job stops inside the first event its run reports after the pause.
  control_.hold_while_paused();
}

core_ops::CollisionAnswer JobSink::ask_collision(std::string_view path, bool folder) {
  // The question has to go out before the wait, or the window would have nothing to answer.
  events_.send(model::job_event::AskCollision{std::string(path), static_cast<std::uint8_t>(folder ? 1 : 0)});
  return control_.await_collision();
}

CheckSink::CheckSink(std::filesystem::path archive, std::chrono::milliseconds tick, SharedEmit emit,
                     SteadyClock clock)
    : archive_(std::move(archive)), emit_(std::move(emit)), throttle_(tick, false, std::move(clock)) {}

void CheckSink::event(const core_ops::Event& event) {
  const auto* progress = std::get_if<core_ops::event::Progress>(&event);
  // The null test comes first, so other events leave the throttle's last instant alone.
  if (progress == nullptr || !throttle_.pass(progress->done, progress->total)) return;
  (*emit_)(model::event::TestProgress{archive_, progress->done, progress->total});
}

}  // namespace app::backend
