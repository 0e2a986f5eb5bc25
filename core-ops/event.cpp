/*
 * Renders a notice's text once, at creation, and answers collision questions for sinks without
 * their own answer.
 */
#include "core-ops/event.hpp"

namespace core_ops {

Notice Notice::create(const core_log::Catalog& catalog, core_log::LogLevel level,
                      std::string_view msg_id, core_log::Args args,
                      std::optional<std::string_view> entry) {
  Notice notice{level, std::string(msg_id), catalog.render(msg_id, args), std::nullopt};
  // The string copies the borrowed view, so the notice can outlive it.
  if (entry) notice.entry.emplace(*entry);
  return notice;
}

CollisionAnswer EventSink::ask_collision(std::string_view /*path*/, bool /*folder*/) {
  return CollisionAnswer{false, CollisionChoice::Skip};
}

}  // namespace core_ops
