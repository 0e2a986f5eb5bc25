// Every alternative of the three frame sets written by its writer, read back by the frame layer
// and decoded by the other side's decoder.

#include <gtest/gtest.h>

#include <variant>

#include "foreign/proto/sets.hpp"
#include "foreign/proto/test_support.hpp"

namespace foreign::proto {
namespace {

using namespace testing;

// The limit handed to read_frame, far above the largest value sent here, 5000 bytes.
constexpr std::uint64_t kSetsFrameMax = 1048576;

// The size stays 3 even in the input test that sends 5000 bytes: the frame sets do not compare a
// header with the data after it.
EntryHeader entry() {
  EntryHeader header;
  header.index = 4;
  header.path = text_bytes("dir/file.txt");
  header.size = 3;
  return header;
}

// The frames of one stream as the reading side gets them.
std::vector<Frame> frames_of(const ByteVec& stream) {
  sys::MemoryReader reader(stream);
  std::vector<Frame> frames;
  for (;;) {
    auto frame = read_frame(reader, kSetsFrameMax);
    EXPECT_TRUE(frame.has_value());
    // An empty optional is the end of the stream. A read error also ends the loop, after the
    // failed check above, with the frames read so far; the callers' count checks then stop their
    // tests.
    if (!frame || !*frame) return frames;
    frames.push_back(std::move(**frame));
  }
}

TEST(ProtoSets, MessagesRoundTrip) {
  // Must outlive the sent messages, since the data message borrows these bytes.
  const ByteVec content = hex("00 01 02");
  std::vector<Msg> sent;
  sent.push_back(Msg{Hello::current("engine")});
  sent.push_back(Msg{entry()});
  sent.push_back(Msg{Msg::Data{Payload::borrowed(content)}});
  sent.push_back(Msg{EntryEnd{4, 3}});
  sent.push_back(Msg{Msg::EntryError{ErrorFrame{ErrorCode::Corrupt, 5, "crc", "zip"}}});
  sent.push_back(Msg{Done{1, "zip", {}, "ZIP 2.0", false, std::nullopt, std::nullopt}});
  sent.push_back(Msg{Msg::Fatal{ErrorFrame{ErrorCode::Protocol, std::nullopt, "кадр обірвано", ""}}});
  sys::MemoryWriter out;
  for (const Msg& msg : sent) ASSERT_TRUE(msg.write(out));

  const auto frames = frames_of(out.bytes());
  ASSERT_EQ(frames.size(), sent.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Decoding takes its frame by value, so this passes a copy and the frames can be decoded again
    // below.
    auto got = Msg::decode(frames[i]);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // Comparing variant indexes tells EntryError from Fatal, which hold the same record type.
    ASSERT_EQ(got->value.index(), sent[i].value.index());
  }
  EXPECT_EQ(std::get<Hello>(Msg::decode(frames[0])->value), Hello::current("engine"));
  EXPECT_EQ(std::get<EntryHeader>(Msg::decode(frames[1])->value), entry());
  // Looks at the frame before decoding, to show that data is written with nothing added around it.
  EXPECT_EQ(to_hex(ByteVec(frames[2].value)), "00 01 02");
  EXPECT_EQ(std::get<EntryEnd>(Msg::decode(frames[3])->value), (EntryEnd{4, 3}));
  EXPECT_EQ(std::get<Msg::EntryError>(Msg::decode(frames[4])->value).error.detail, "crc");
  EXPECT_EQ(std::get<Done>(Msg::decode(frames[5])->value).format_detail, "ZIP 2.0");
  EXPECT_EQ(std::get<Msg::Fatal>(Msg::decode(frames[6])->value).error.code, ErrorCode::Protocol);
}

TEST(ProtoSets, ControlRoundTripKeepsThePasswordBytesAsTheyAre) {
  Request request;
  request.op = Op::Extract;
  request.chunk = 65536;
  request.select = {3};
  const ByteVec password = hex("70 C3 A4 FF 00 73");  // raw bytes: not UTF-8 and with a NUL
  sys::MemoryWriter out;
  ASSERT_TRUE(Control{request}.write(out));
  ASSERT_TRUE(Control{Control::Password::borrowed(password)}.write(out));
  ASSERT_TRUE(Control{Control::End{}}.write(out));

  const auto frames = frames_of(out.bytes());
  ASSERT_EQ(frames.size(), 3U);
  // Plain numbers instead of the named constants, so that a changed constant fails the test.
  EXPECT_EQ(frames[1].id, 0x12U);
  EXPECT_EQ(frames[2].id, 0x14U);
  EXPECT_TRUE(frames[2].value.empty());
  auto got_request = Control::decode(frames[0]);
  ASSERT_TRUE(got_request.has_value());
  EXPECT_EQ(std::get<Request>(got_request->value), request);
  auto got_password = Control::decode(frames[1]);
  ASSERT_TRUE(got_password.has_value());
  // A view into the decoded password, so got_password has to stay alive until the comparison.
  const auto bytes = std::get<Control::Password>(got_password->value).bytes();
  EXPECT_EQ(to_hex(ByteVec(bytes.begin(), bytes.end())), to_hex(password));
}

TEST(ProtoSets, InputRoundTrip) {
  const ByteVec content(5000, 0x5A);
  sys::MemoryWriter out;
  ASSERT_TRUE(Input{entry()}.write(out));
  ASSERT_TRUE(Input{Input::Data{Payload::borrowed(content)}}.write(out));
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument in
  // two.
  ASSERT_TRUE((Input{EntryEnd{4, 5000}}.write(out)));
  ASSERT_TRUE(Input{Input::End{}}.write(out));

  const auto frames = frames_of(out.bytes());
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(std::get<EntryHeader>(Input::decode(frames[0])->value), entry());
  auto data = Input::decode(frames[1]);
  ASSERT_TRUE(data.has_value());
  // Borrowed from the decoded data message, which therefore stays in a named variable.
  const auto bytes = std::get<Input::Data>(data->value).bytes.bytes();
  EXPECT_TRUE(ByteVec(bytes.begin(), bytes.end()) == content);
  EXPECT_EQ(std::get<EntryEnd>(Input::decode(frames[2])->value), (EntryEnd{4, 5000}));
  // End has no content to compare, so holding the right alternative is the whole check.
  EXPECT_TRUE(std::holds_alternative<Input::End>(Input::decode(frames[3])->value));
}

}  // namespace
}  // namespace foreign::proto
