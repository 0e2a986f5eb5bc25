#pragma once

// The program's side of a running operation: the progress line, notices on standard error and
// the name-collision question.

#include "cli/ui.hpp"
#include "core-ops/event.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

class CliEvents final : public core_ops::EventSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Shows the prompt and answers one key, or none when nobody can answer.
  using KeyReader = std::function<std::optional<char32_t>(std::string_view prompt)>;

  // `tty`: whether standard error is a terminal; without one no progress is drawn. The clock
  // and the key reader default to the steady clock and the terminal.
  CliEvents(const Ui& ui, std::chrono::milliseconds interval, bool tty, Clock now = {}, KeyReader keys = {});

  void event(const core_ops::Event& event) override;
  // Blanks the line the last progress or slot text took, so what is written next starts on a
  // clean line; nothing when none was drawn.
  void clear_line();
  [[nodiscard]] core_ops::CollisionAnswer ask_collision(std::string_view path, bool folder) override;

 private:
  void draw(const std::string& text);
  void draw_locked(const std::string& text);  // under mutex_

  const Ui& ui_;
  std::chrono::milliseconds interval_;
  bool tty_;
  Clock now_;
  KeyReader keys_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // under mutex_
  std::size_t drawn_ = 0;  // characters of the line drawn last, under mutex_
};

}  // namespace cli
