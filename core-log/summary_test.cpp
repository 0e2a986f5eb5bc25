/*
 * Checks the closing record as text, as running values and as input. The writer tests compare the
 * exact characters of the line, and the builder tests feed in byte counts, paths and elapsed times
 * and look at the OpSummary that comes out. The reader tests take a written line back through
 * read_summary_line and then try hand-written lines, both readable and unreadable. Writer and
 * reader meet in the round trip, so a key changed on one side alone shows up there.
 */
#include "core-log/summary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace core_log {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The times fit together: the stamp in op_id reads 07:08:01.456, and 7667 ms later is
// 07:08:09.123, the moment that `ended` holds with its microseconds. log_error and folder stay
// unset to show how absent values are written.
OpSummary example_summary() {
  OpSummary s;
  s.op_id = "20240305T070801456Z-812-0";
  s.op = "create";
  s.processed = 3;
  s.warnings = 1;
  s.bytes = 52428;
  s.duration_ms = 7667;
  s.log_path = "/tmp/logs/2024-03-05/20240305T070801456Z-812-0.jsonl";
  s.archive = "/tmp/a.kstx";
  s.ended = 1709622489123456000;
  return s;
}

TEST(SummaryLine, WritesTheKeysInOrderCompactly) {
  // The whole line is compared, so a new key, another order or a single added space fails here.
  // Absent optionals are written as null and not left out.
  EXPECT_EQ(
      summary_line("2024-03-05T07:08:09.123Z", 9, "Done", example_summary()),
      R"({"ts":"2024-03-05T07:08:09.123Z","op_id":"20240305T070801456Z-812-0","seq":9,"lvl":"summary","msg_id":"summary.done","msg":"Done","summary":{"op_id":"20240305T070801456Z-812-0","op":"create","processed":3,"skipped":0,"errors":0,"warnings":1,"bytes":52428,"duration_ms":7667,"fatal":false,"interrupted":false,"log_failures":0,"log_path":"/tmp/logs/2024-03-05/20240305T070801456Z-812-0.jsonl","log_error":null,"archive":"/tmp/a.kstx","folder":null,"quiet":false,"cancelled":false,"ended":1709622489123456000}})");
}

TEST(SummaryLine, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  OpSummary s;
  s.op = std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f", 13) + "é€😀";
  s.ended = -5;
  const auto line = summary_line("t", 1, "m", s);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(R"("op":"a\"b\\c\b\t\n\f\r\u0001\u001f)" "\x7f" "é€😀\""),
            std::string::npos);
  // The closing brace in the pattern also pins `ended` as the last key of the summary.
  EXPECT_NE(line->find(R"("ended":-5})"), std::string::npos);
}

TEST(SummaryLine, CannotBeWrittenWithAPathThatIsNotUtf8) {
  OpSummary s;
  // The byte 0xff occurs in no UTF-8 text. One such path costs the whole line; nothing is replaced
  // or dropped to save it.
  s.archive = std::filesystem::path("/tmp/\xff.kstx");
  EXPECT_EQ(summary_line("t", 1, "m", s), std::nullopt);
}

TEST(SummaryLine, SaysFailedForErrorsFatalOrInterruption) {
  struct Case {
    std::string_view name;
    void (*change)(OpSummary&);
    std::string_view msg_id;
  };
  // Each change is applied to a fresh default summary, so a case shows the effect of its own
  // fields alone. One error outweighs 100 processed entries, while warnings, skips, cancellation
  // and log failures leave the result at done.
  const Case cases[] = {
      {"clean", [](OpSummary&) {}, "summary.done"},
      {"one error", [](OpSummary& s) { s.errors = 1; }, "summary.failed"},
      {"error with work done", [](OpSummary& s) { s.errors = 1, s.processed = 100; }, "summary.failed"},
      {"fatal", [](OpSummary& s) { s.fatal = true; }, "summary.failed"},
      {"interrupted", [](OpSummary& s) { s.interrupted = true; }, "summary.failed"},
      {"warnings", [](OpSummary& s) { s.warnings = 4; }, "summary.done"},
      {"skipped", [](OpSummary& s) { s.skipped = 2; }, "summary.done"},
      {"cancelled", [](OpSummary& s) { s.cancelled = true; }, "summary.done"},
      {"log failures", [](OpSummary& s) { s.log_failures = 9; }, "summary.done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpSummary s;
    c.change(s);
    EXPECT_EQ(s.msg_id(), c.msg_id);
  }
}

TEST(SummaryBuilder, SaturatesBytesAndTruncatesTheDuration) {
  SummaryBuilder b("id", "create");
  b.add_processed(kMax - 1);
  // Plain unsigned addition would wrap here: kMax - 1 plus 5 is 3. The sum has to stop at kMax and
  // stay there when the next call adds more, while `processed` goes up by one for each call.
  b.add_processed(5);
  b.add_processed(kMax);
  // 1 s and 900 µs are 1000.9 ms, which is cut to 1000. Further down, 999,999 ns is one short of a
  // millisecond and gives 0.
  const OpSummary s = b.build(1s + 900us, false);
  EXPECT_EQ(s.processed, 3u);
  EXPECT_EQ(s.bytes, kMax);
  EXPECT_EQ(s.duration_ms, 1000u);
  EXPECT_EQ(s.ended, 0);
  EXPECT_EQ(b.build(999'999ns, true).duration_ms, 0u);
  EXPECT_TRUE(b.build(0s, true).interrupted);
}

TEST(SummaryBuilder, SubjectReplacesBothPaths) {
  SummaryBuilder b("id", "extract");
  b.subject("/a.kstx", "/out");
  // An absent archive in the second call clears the earlier one; it does not mean "keep what was
  // there".
  b.subject(std::nullopt, "/other");
  const OpSummary s = b.build(0s, false);
  EXPECT_EQ(s.archive, std::nullopt);
  EXPECT_EQ(s.folder, std::filesystem::path("/other"));
}

TEST(SummaryReader, ReadsBackWhatWasWritten) {
  OpSummary s = example_summary();
  s.op = "ex\"tr\\act\né";
  s.log_error = "/x: Permission denied";
  s.folder = "/tmp/out";
  // The largest unsigned count and, below, the smallest signed time catch a reader that goes
  // through a double or a narrower integer.
  s.skipped = kMax;
  s.fatal = s.interrupted = s.quiet = s.cancelled = true;
  s.ended = std::numeric_limits<std::int64_t>::min();
  const auto line = summary_line("t", 2, "m", s);
  ASSERT_TRUE(line.has_value());
  const auto read = read_summary_line(*line);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->lvl, "summary");
  EXPECT_EQ(read->summary, s);
}

TEST(SummaryReader, MissingKeysReadAsEmptyAndUnknownKeysAreIgnored) {
  // The duplicate rule covers known keys only: "x" and "new" each appear twice with different
  // types and are still ignored. The "lvl" nested inside "x" does not count as the line's own, and
  // a null log_path reads as absent.
  const auto read = read_summary_line(
      R"({"x":[1,{"lvl":2}],"lvl":"summary","x":null,"summary":{"op":"extract","new":{"a":[]},"new":-1.5,"log_path":null}}  )"
      "\r\n\t");
  ASSERT_TRUE(read.has_value());
  OpSummary expected;
  expected.op = "extract";
  EXPECT_EQ(read->summary, expected);
}

TEST(SummaryReader, RefusesUnreadableLines) {
  // Numbers are judged by how they are written, so 1.0 and 1e3 are refused although their values
  // are whole. The long ones lie one step outside their type: 18446744073709551616 is kMax + 1,
  // and the two long `ended` values are just beyond each end of the signed 64-bit range.
  const std::string_view cases[] = {
      // duplicate keys
      R"({"lvl":"summary","summary":{"op":"a","op":"b"}})",
      R"({"lvl":"summary","summary":{"ended":1,"ended":1}})",
      R"({"lvl":"summary","lvl":"summary","summary":{}})",
      R"({"lvl":"summary","summary":{},"summary":{}})",
      // counters
      R"({"lvl":"summary","summary":{"errors":-1}})",
      R"({"lvl":"summary","summary":{"processed":1.5}})",
      R"({"lvl":"summary","summary":{"bytes":1.0}})",
      R"({"lvl":"summary","summary":{"bytes":1e3}})",
      R"({"lvl":"summary","summary":{"skipped":"3"}})",
      R"({"lvl":"summary","summary":{"warnings":null}})",
      R"({"lvl":"summary","summary":{"log_failures":true}})",
      R"({"lvl":"summary","summary":{"bytes":18446744073709551616}})",
      // flags
      R"({"lvl":"summary","summary":{"fatal":1}})",
      R"({"lvl":"summary","summary":{"quiet":"true"}})",
      R"({"lvl":"summary","summary":{"cancelled":null}})",
      // texts and paths
      R"({"lvl":"summary","summary":{"op":5}})",
      R"({"lvl":"summary","summary":{"op_id":null}})",
      R"({"lvl":"summary","summary":{"archive":["/a"]}})",
      R"({"lvl":"summary","summary":{"log_error":false}})",
      // the signed time
      R"({"lvl":"summary","summary":{"ended":1.5}})",
      R"({"lvl":"summary","summary":{"ended":9223372036854775808}})",
      R"({"lvl":"summary","summary":{"ended":-9223372036854775809}})",
      // the frame
      R"({"lvl":5,"summary":{}})",
      R"({"lvl":"summary","summary":null})",
      R"({"lvl":"summary","summary":[]})",
      R"({"summary":{}})",
      R"({"lvl":"summary"})",
      R"(["lvl","summary"])",
      R"({"lvl":"summary","summary":{}} {})",
      R"({"lvl":"summary","summary":{}}x)",
      R"({"lvl":"summary","summary":{})",
      "{\"lvl\":\"summary\",\"summary\":{\"op\":\"\xff\"}}",
      "",
  };
  for (const std::string_view line : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(read_summary_line(line), std::nullopt);
  }
}

}  // namespace
}  // namespace core_log
