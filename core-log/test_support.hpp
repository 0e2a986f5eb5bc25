/*
 * Prepares what a log test needs beforehand and checks what the log left on disk. config joins a
 * message catalogue with fixed settings, and ManualClock with at supplies time that moves only on
 * request. Afterwards check_written_files walks a folder and passes each regular file to
 * check_written_file, which compares the keys jq lists for every line with the key lists declared
 * here. Those lists therefore have to change together with the written format.
 */
#pragma once

// Settings with the values of the embedded defaults table, a clock the test sets by hand, and
// helpers to read the files a log wrote.

#include "core-log/oplog.hpp"
#include "core-log/settings.hpp"
#include "registry/lang.hpp"
#include "sys/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace core_log::testing {

inline constexpr std::string_view kProduct = "Kestrix";

inline LogSettings default_log_settings() { return {90, false, "logs", "jsonl"}; }
inline HistorySettings default_history_settings() {
  return {{"create", "extract", "repair", "undo"}, 200};
}

// The base catalogue with a language laid over it, as the registry serves it.
inline registry::Messages messages(std::string_view code) {
  auto base = registry::catalog("uk", kProduct);
  // The result is wrapped twice, so both layers must hold something before **base is read. A throw
  // is used because gtest's fatal assertions work only in functions that return void.
  if (!base || !*base) throw std::runtime_error("the base catalogue does not parse");
  // "uk" is the base itself and needs no overlay; other codes, the default "en" of config among
  // them, go through localize.
  if (code == "uk") return **base;
  auto language = registry::localize(**base, code);
  if (!language) throw std::runtime_error("the catalogue does not parse");
  return *language;
}

inline LogConfig config(std::string_view code = "en") {
  return {messages(code), default_log_settings(), default_history_settings(), nullptr};
}

// Time stands still until the test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant wall = Instant{}) : wall_(wall.time_since_epoch().count()) {}

  [[nodiscard]] Instant now() const override {
    return Instant(std::chrono::nanoseconds(wall_.load()));
  }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_.load()));
  }

  // Moves the wall clock alone, as when the system time is changed: no monotonic time passes, so a
  // duration measured across it stays the same.
  void set(Instant wall) { wall_ = wall.time_since_epoch().count(); }
  // The counterpart of set: time elapses while the date and the record stamps stand still.
  void advance_monotonic(std::chrono::nanoseconds by) { mono_ += by.count(); }
  void advance(std::chrono::nanoseconds by) {
    wall_ += by.count();
    mono_ += by.count();
  }

 private:
  // Atomic, so another thread may read the clock while the test moves it.
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> mono_{1'000'000'000};
};

// Answers "not set" for every name, which keeps the environment of the machine out of the test.
inline registry::EnvLookup no_env() {
  return [](std::string_view) { return std::optional<std::string>(); };
}

// An instant from a UTC date and time.
inline Instant at(std::int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                  int second = 0, std::int64_t nanos = 0) {
  // Fields are not range-checked. at(1970, 1, 2) is day 1, so 86,400 s. The result must fit 64-bit
  // nanoseconds, which reach from about 1677 to 2262.
  const std::int64_t days = time::days_from_civil(year, month, day);
  return Instant(std::chrono::nanoseconds(
      ((days * 86'400 + hour * 3600 + minute * 60 + second) * 1'000'000'000) + nanos));
}

inline std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps line ends as written. A file that cannot be opened yields an empty string,
  // just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  // getline drops the line feed, and a feed at the very end adds no empty line, so the result does
  // not tell whether the last line was terminated.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using Keys = std::vector<std::string>;
// The full order of a record's keys. A record may lack some of them, so it is checked with
// in_order_within and not for equality.
inline const Keys kRecordKeys = {"ts", "op_id", "seq", "lvl", "step", "entry", "msg_id", "msg", "raw", "actor"};
inline const Keys kSummaryLineKeys = {"ts", "op_id", "seq", "lvl", "msg_id", "msg", "summary"};
inline const Keys kSummaryKeys = {"op_id",        "op",       "processed", "skipped",  "errors",
                           "warnings",     "bytes",    "duration_ms", "fatal",  "interrupted",
                           "log_failures", "log_path", "log_error", "archive",  "folder",
                           "quiet",        "cancelled", "ended"};

// Tests that `keys` is a subsequence of `order`. The search resumes after the last match, so a
// repeated, unknown or misplaced key fails: with ts, lvl, seq the search for seq starts behind lvl
// and finds nothing. No keys at all passes.
inline bool in_order_within(const Keys& keys, const Keys& order) {
  auto next = order.begin();
  for (const std::string& key : keys) {
    next = std::find(next, order.end(), key);
    if (next == order.end()) return false;
    ++next;
  }
  return true;
}

// Every line of a file a test leaves behind must be accepted by jq, keep the key order of
// its kind, and never show the password.
inline void check_written_file(const std::filesystem::path& file, std::string_view password) {
  SCOPED_TRACE(file.string());
  const std::string text = read_text(file);
  // An empty text is found at position 0 of any string, so an empty password would always fail.
  // The search comes before the jq test and therefore runs on machines without jq too.
  if (!password.empty()) {
    EXPECT_EQ(text.find(password), std::string::npos) << "the password reached a log file";
  }
  if (!sys::testing::have_tool("jq")) {
    GTEST_LOG_(INFO) << "jq is not installed; log lines are not checked against it";
    return;
  }
  // Each log line becomes one array: its level, its keys and the keys of its summary, or an empty
  // list without one. keys_unsorted keeps the order of the file, where keys would sort.
  const auto shapes = sys::testing::command_output(
      "jq -c '[.lvl, keys_unsorted, ((.summary // {}) | keys_unsorted)]' " +
      sys::testing::shell_quote(file.string()));
  ASSERT_TRUE(shapes.has_value()) << "jq refused a line of\n" << text;
  std::istringstream lines(*shapes);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    // nlohmann's default object sorts its keys, so parsing the log line itself would lose the
    // order. This shape holds the keys in arrays, which keep it.
    const auto shape = nlohmann::json::parse(line);
    const Keys keys = shape[1].get<Keys>();
    if (shape[0] == "summary") {
      EXPECT_EQ(keys, kSummaryLineKeys);
      EXPECT_EQ(shape[2].get<Keys>(), kSummaryKeys);
    } else {
      EXPECT_TRUE(in_order_within(keys, kRecordKeys));
      for (const char* required : {"ts", "op_id", "seq", "lvl", "msg_id", "msg"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), required), keys.end()) << required;
      }
    }
  }
}

inline void check_written_files(const std::filesystem::path& folder, std::string_view password) {
  // Goes down into subfolders and takes regular files whatever their name, so a file that does not
  // hold log lines fails the check.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) check_written_file(entry.path(), password);
  }
}

}  // namespace core_log::testing
