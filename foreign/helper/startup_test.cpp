// Start-up of the helper program: the control stream, descriptors and exit status, and the
// settings it derives.

#include <gtest/gtest.h>

#include <clocale>

#include "foreign/helper/startup.hpp"
#include "foreign/helper/test_support.hpp"
#include "foreign/proto/frame.hpp"
#include "foreign/proto/tags.hpp"
#include "registry/format/test_variant.hpp"
#include "sys/stream.hpp"

namespace foreign::helper::test {
namespace {

using proto::ErrorCode;

// Builds the raw bytes of one frame in memory, so a case can pick the id and the value freely,
// also ones the helper should refuse or ignore.
std::vector<std::uint8_t> frame(std::uint64_t id, const std::vector<std::uint8_t>& value = {}) {
  sys::MemoryWriter out;
  (void)proto::write_frame(out, id, value);
  return out.bytes();
}

// Puts the parts one after another with nothing between them, as the helper reads them from one
// stream.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A request with just the operation and a chunk of 4096 set; the other fields keep their defaults.
proto::Request request(proto::Op op) {
  proto::Request r;
  r.op = op;
  r.chunk = 4096;
  return r;
}

// One row of the table below: the control bytes to send and what to expect of the run they cause.
struct StartCase {
  std::string name;
  std::vector<std::uint8_t> control;
  bool close_stdout = false;
  std::function<void(const HelperRun&)> check;
};

// The failure must be the whole output: one frame in all, so not even a hello came before it. The
// exit status is still 0, because a failure the helper could report in a frame is not a failed
// process. The ASSERTs leave only this function, which is enough to keep the reads of `fatal`
// below from an empty optional.
void expect_only_fatal(const HelperRun& run, ErrorCode code, const std::string& detail) {
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.order.size(), 1U);
  ASSERT_TRUE(run.fatal.has_value());
  EXPECT_EQ(run.fatal->code, code);
  EXPECT_EQ(run.fatal->detail, detail);
  EXPECT_FALSE(run.fatal->index.has_value());
  EXPECT_EQ(run.fatal->format, "");
}

TEST(HelperStartUp, ControlStreamAndOutput) {
  TempDir dir;
  // The archive holds three entries, d, d/a and d/b, which is the count a listing must give below.
  ASSERT_TRUE(shell(dir.path(), "mkdir d && echo a > d/a && echo b > d/b && tar -cf a d")) << "tar";
  const auto end = frame(proto::tags::frame::kEnd);
  const std::vector<StartCase> cases = {
      {"SecondRequestWins",
       joined({testing::control_stream(request(proto::Op::Probe), std::nullopt, false),
               testing::control_stream(request(proto::Op::List), std::nullopt, false), end}),
       false,
       [](const HelperRun& run) {
         EXPECT_EQ(run.exit_status, 0);
         EXPECT_EQ(run.entries.size(), 3U);  // listed, not probed
         ASSERT_TRUE(run.done.has_value());
       }},
      {"EndFrameValueIsIgnored",
       joined({testing::control_stream(request(proto::Op::List), std::nullopt, false),
               frame(proto::tags::frame::kEnd, {1, 2, 3})}),
       false, [](const HelperRun& run) { EXPECT_TRUE(run.done.has_value()); }},
      {"NoEndFrame", testing::control_stream(request(proto::Op::List), std::nullopt, false), false,
       [](const HelperRun& run) {
         // The request itself is complete, yet it is not acted on: the helper waits for the end
         // frame, and a stream that closes without one gives this error and no listing.
         expect_only_fatal(run, ErrorCode::Protocol, "канал керування закрито без end");
       }},
      {"EndAlone", end, false,
       [](const HelperRun& run) { expect_only_fatal(run, ErrorCode::Protocol, "немає запиту"); }},
      {"UnknownControlFrame", joined({frame(proto::tags::frame::kHello), end}), false,
       [](const HelperRun& run) {
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_EQ(run.fatal->code, ErrorCode::Protocol);
         // The control stream is judged before the hello goes out, so a refused one gets no hello.
         EXPECT_FALSE(run.hello.has_value());
       }},
      {"ClosedStdoutExitsOne", testing::control_stream(request(proto::Op::List)), true,
       [](const HelperRun& run) { EXPECT_EQ(run.exit_status, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Launch launch;
    launch.helper = helper_path();
    launch.archive = dir / "a";
    launch.control = c.control;
    // With its output closed the helper has no way to send a fatal frame, so the exit status is
    // all that is left to tell the failure.
    launch.close_stdout = c.close_stdout;
    c.check(collect(std::move(launch)));
  }
}

// Lowering the soft limit does not close descriptors already open above it. A helper that closed
// only the numbers below the limit would stop at 255 and leave 300 open.
TEST(HelperStartUp, ClosesDescriptorsAboveALoweredSoftLimit) {
  TempDir dir;
  write_file(dir / "a", "x");
  testing::Launch launch;
  launch.helper = helper_path();
  launch.archive = dir / "a";
  launch.control = testing::control_stream(request(proto::Op::List));
  launch.nofile_soft = 256;
  launch.extra_fd = 300;
  auto outcome = testing::run_helper(launch);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->extra_closed_early, true);
  EXPECT_EQ(outcome->exit_status, 0);
}

// The expected ceiling is 50 percent of 1 GiB with the division done first: 1073741824 / 100 =
// 10737418, times 50 = 536870900. Multiplying first would give 536870912. A request can lower the
// limit, as 200000000 does, but one even a single byte above the ceiling is cut back to it.
TEST(HelperStartUp, CodecLimit) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  struct Case {
    std::optional<std::uint64_t> requested;
    std::uint64_t limit;
  };
  for (const auto& c : {Case{std::nullopt, 536870900}, Case{200000000, 200000000}, Case{536870901, 536870900},
                        Case{UINT64_MAX, 536870900}}) {
    SCOPED_TRACE(c.requested.value_or(0));
    EXPECT_EQ(codec_limit(kGiB, 50, c.requested), c.limit);
  }
}

TEST(HelperStartUp, LocaleFallsBackToTheFirstAccepted) {
  // Copied into a string at once, since a later setlocale call may overwrite the text its pointer
  // refers to.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  // The second name has a NUL inside, so as a C string it would end at "C.UTF" and no longer be
  // the name in the list. It must be passed over, and "C.UTF-8" wins before "C" is tried.
  EXPECT_EQ(set_ctype_locale({"xx_NOWHERE.UTF-8", std::string("C.UTF\0-8", 8), "C.UTF-8", "C"}), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  // Starting from a known locale shows that a list with no accepted name leaves the current one
  // unchanged.
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(set_ctype_locale({"xx_NOWHERE.UTF-8"}), std::nullopt);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(HelperStartUp, SystemErrorText) { EXPECT_EQ(os_error_text(5), "Input/output error (os error 5)"); }

// The helper compares the table's protocol numbers with its own before it reads a frame: a
// table that passes the registry's checks but numbers frames otherwise ends the run with one
// fatal frame, not a stream the client misreads.
TEST(HelperSettings, FormatTableMustNumberTheProtocolAsThisBuild) {
  const auto shipped = read_settings(registry::embedded::format());
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(shipped->frame_max, 1U << 20);
  EXPECT_FALSE(shipped->locales.empty());

  namespace variant = registry::format::testing_variant;
  // Only the end frame's number changes, from 0x14 to 0x16, so the refusal can have no other
  // cause.
  const auto other = read_settings(
      variant::make({.edits = {{R"({ id = 0x14, name = "end", type = "bytes" })", R"({ id = 0x16, name = "end", type = "bytes" })"}}}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "протокол не узгоджений з реєстром: ipc.frames: кадри реєстру ≠ вбудованим");
}

}  // namespace
}  // namespace foreign::helper::test
