/*
 * Drives CliEvents with a hand-set clock and scripted keys, and compares the exact bytes written
 * to the captured standard error. Carriage returns and blanking spaces are part of the expected
 * strings, since they decide what stays visible on a terminal. The tests cover the throttled
 * progress line, the notices that may overwrite it, the collision answers by language and the
 * unlock line with its clearing.
 */
#include "cli/events.hpp"

#include "cli/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace cli {
namespace {

using namespace std::chrono_literals;
using testing::CapturedUi;
using Clock = std::chrono::steady_clock;

// Time moves only when a test sets now. fn() captures this, so the clock must outlive the
// CliEvents that uses it and stay where it is.
struct FakeClock {
  Clock::time_point now{};
  CliEvents::Clock fn() {
    return [this] { return now; };
  }
};

// A thousand events, one per millisecond, yield four drawings: the first at once, then at 250, 500
// and 750 ms, as an event exactly one interval later is drawn again. No text is shorter than the
// last, so no blanks appear.
TEST(CliEventsProgress, DrawsAtMostFourLinesASecondAtTheDefaultInterval) {
  CapturedUi captured;
  FakeClock clock;
  CliEvents events(captured.ui, 250ms, true, clock.fn());
  for (int ms = 0; ms < 1000; ++ms) {
    clock.now = Clock::time_point{} + std::chrono::milliseconds(ms);
    events.event(core_ops::event::Progress{static_cast<std::uint64_t>(ms), 1000});
  }
  EXPECT_EQ(captured.err.text(), "\r0%\r25%\r50%\r75%");
  EXPECT_EQ(captured.out.text(), "");
}

TEST(CliEventsProgress, DrawsNothingWithoutATotalATerminalOrUnderJson) {
  struct Case {
    const char* name;
    bool tty;
    bool json;
    std::uint64_t total;
  };
  // Each case breaks one condition for drawing and keeps the other two.
  for (const Case& c : {Case{"total 0", true, false, 0}, Case{"not a terminal", false, false, 10},
                        Case{"json", true, true, 10}}) {
    SCOPED_TRACE(c.name);
    CapturedUi captured("en", c.json);
    FakeClock clock;
    CliEvents events(captured.ui, 250ms, c.tty, clock.fn());
    events.event(core_ops::event::Progress{5, c.total});
    // A step event has no line of its own and must write nothing in any of the cases.
    events.event(core_ops::event::Step{"step.run"});
    EXPECT_EQ(captured.err.text(), "");
  }
}

TEST(CliEventsNotice, WarningsStartWithCarriageReturnAtATerminalAndInformationIsNotShown) {
  CapturedUi captured;
  FakeClock clock;
  CliEvents events(captured.ui, 250ms, true, clock.fn());
  // Leaves "50%" on the line, so the warning has something to overwrite. "careful" is longer than
  // those three characters and needs no blanks.
  events.event(core_ops::event::Progress{1, 2});
  const core_ops::Notice warn{core_log::LogLevel::Warn, "warn.x", "careful", std::nullopt};
  const core_ops::Notice info{core_log::LogLevel::Info, "info.x", "fyi", std::nullopt};
  const core_ops::Notice fatal{core_log::LogLevel::Fatal, "error.x", "stopped", std::nullopt};
  const core_ops::Notice error{core_log::LogLevel::Error, "error.y", "entry failed", std::nullopt};
  events.event(core_ops::event::NoticeRef(warn));
  events.event(core_ops::event::NoticeRef(info));
  // The fatal notice comes with the failed report at the end, so it is not shown twice.
  events.event(core_ops::event::NoticeRef(fatal));
  // The warning ended its line, so this one starts with a carriage return and no padding.
  events.event(core_ops::event::NoticeRef(error));
  EXPECT_EQ(captured.err.text(), "\r50%\rcareful\n\rentry failed\n");

  CapturedUi redirected;
  CliEvents plain(redirected.ui, 250ms, false, clock.fn());
  plain.event(core_ops::event::NoticeRef(warn));
  // Without a terminal the notice is still written, just without the carriage return.
  EXPECT_EQ(redirected.err.text(), "careful\n");

  CapturedUi json("en", true);
  CliEvents quiet(json.ui, 250ms, true, clock.fn());
  quiet.event(core_ops::event::NoticeRef(warn));
  EXPECT_EQ(json.err.text(), "");
}

// An upper-case key answers for all files and a lower-case one for this file. Unknown keys, Escape
// and no key at all skip, and the Ukrainian cases use the letters of their own catalogue.
TEST(CliEventsCollision, KeysChooseTheAnswer) {
  using core_ops::CollisionChoice;
  struct Case {
    const char* lang;
    std::optional<char32_t> key;
    core_ops::CollisionAnswer answer;
  };
  const Case cases[] = {
      {"en", U'O', {true, CollisionChoice::Overwrite}},
      {"en", U'o', {false, CollisionChoice::Overwrite}},
      {"en", U'r', {false, CollisionChoice::Rename}},
      {"en", U'R', {true, CollisionChoice::Rename}},
      {"en", U'n', {false, CollisionChoice::Newer}},
      {"en", U's', {false, CollisionChoice::Skip}},
      {"en", U'x', {false, CollisionChoice::Skip}},
      {"en", U'\x1b', {false, CollisionChoice::Skip}},
      {"en", std::nullopt, {false, CollisionChoice::Skip}},
      {"uk", U'П', {true, CollisionChoice::Overwrite}},
      {"uk", U'і', {false, CollisionChoice::Rename}},
      {"uk", U'Е', {true, CollisionChoice::Newer}},
      {"uk", U'н', {false, CollisionChoice::Skip}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.key ? static_cast<unsigned>(*c.key) : 0u));
    CapturedUi captured(c.lang);
    std::string asked;
    // The empty clock selects the default one, which the question does not use. The reader keeps
    // the prompt so that it can be checked too.
    CliEvents events(captured.ui, 250ms, true, {}, [&](std::string_view prompt) {
      asked = prompt;
      return c.key;
    });
    EXPECT_EQ(events.ask_collision("dir/a.txt", false), c.answer);
    EXPECT_NE(asked.find("dir/a.txt"), std::string::npos);
  }
  // The wording is checked once in full, with a reader that gives no key.
  CapturedUi en;
  std::string asked;
  CliEvents events(en.ui, 250ms, true, {}, [&](std::string_view prompt) {
    asked = prompt;
    return std::optional<char32_t>{};
  });
  (void)events.ask_collision("a.txt", true);
  EXPECT_EQ(asked, "Already exists: a.txt. [o]verwrite [s]kip [r]ename if [n]ewer (uppercase — for all) ");
}

TEST(CliEventsUnlock, SlotLineIsDrawnAtATerminalAndBlankedAfter) {
  CapturedUi captured;
  FakeClock clock;
  CliEvents events(captured.ui, 250ms, true, clock.fn());
  events.event(core_ops::event::Unlock{1, 64});
  // The clock has not moved since the first slot, yet this one is drawn: the throttle holds for
  // progress alone.
  events.event(core_ops::event::Unlock{2, 64});
  events.clear_line();
  const std::string first = "Checking the password: key 1 of 64";
  const std::string second = "Checking the password: key 2 of 64";
  // The text is plain ASCII, so size() equals the number of characters to blank. The last carriage
  // return leaves the cursor at the line's start.
  EXPECT_EQ(captured.err.text(), "\r" + first + "\r" + second + "\r" + std::string(second.size(), ' ') + "\r");

  // Redirected, nothing is drawn and nothing needs blanking.
  CapturedUi redirected;
  CliEvents plain(redirected.ui, 250ms, false, clock.fn());
  plain.event(core_ops::event::Unlock{1, 64});
  plain.clear_line();
  EXPECT_EQ(redirected.err.text(), "");
}

}  // namespace
}  // namespace cli
