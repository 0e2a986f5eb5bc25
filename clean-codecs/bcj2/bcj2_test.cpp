// The four-stream x86 converter through its C entry point: hand-made streams for held-back
// address bytes and every failure, and 7-Zip's four streams of an x86-64 program decoded whole
// and one output byte per call.

#include "clean-codecs/bcj2/bcj2.hpp"

#include <gtest/gtest.h>

#include <string>

#include "clean-codecs/ffi/branch_entry.h"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {
namespace {

// The caller's side of the C record: the streams, the state fields and the running output.
struct Bcj2Caller {
  std::array<Bytes, 4> streams;
  std::array<std::size_t, 4> used{};
  std::array<std::uint16_t, 258> probs{};
  std::uint32_t range = 0;
  std::uint32_t code = 0;
  std::uint8_t prev = 0;
  std::uint32_t state = 0;
  std::uint64_t out_pos = 0;
  std::array<std::uint8_t, 4> held{};
  std::size_t held_count = 0;
  Bytes output;

  archive_clean_bcj2_call record(std::uint8_t* out, std::size_t out_size) {
    archive_clean_bcj2_call c{};
    for (std::size_t i = 0; i < 4; ++i) {
      c.streams[i] = streams[i].data() + used[i];
      c.lengths[i] = streams[i].size() - used[i];
    }
    c.output = out;
    c.output_size = out_size;
    c.probs = probs.data();
    c.range = &range;
    c.code = &code;
    c.prev_byte = &prev;
    c.state = &state;
    c.out_pos = &out_pos;
    c.held = held.data();
    c.held_count = &held_count;
    return c;
  }

  // One call with `room` bytes of output; the bytes written are kept.
  std::ptrdiff_t call(std::size_t room) {
    Bytes out(room);
    archive_clean_bcj2_call c = record(out.data(), out.size());
    const std::ptrdiff_t n = __archive_clean_bcj2_decode(&c);
    if (n < 0) return n;
    for (std::size_t i = 0; i < 4; ++i) used[i] += c.consumed[i];
    output.insert(output.end(), out.begin(), out.begin() + n);
    return n;
  }
};

// A range-coder stream whose first selector bit is 1: the code starts at all ones.
const Bytes kFirstBitTaken = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(Bcj2, HoldsBackAddressBytesThatDoNotFit) {
  Bcj2Caller b;
  b.streams = {Bytes{0xE8, 0x90}, Bytes{0x00, 0x00, 0x10, 0x00}, Bytes{}, kFirstBitTaken};
  struct Call {
    std::size_t room;
    std::ptrdiff_t written;
    std::size_t held_after;
  };
  // The opcode, then one address byte with three held back, which go out before anything else.
  for (const Call& c : {Call{1, 1, 0}, Call{1, 1, 3}, Call{2, 2, 1}, Call{10, 2, 0}, Call{10, 0, 0}}) {
    SCOPED_TRACE("call with room " + std::to_string(c.room) + " after " + std::to_string(b.output.size()) + " bytes");
    ASSERT_EQ(b.call(c.room), c.written);
    EXPECT_EQ(b.held_count, c.held_after);
    EXPECT_EQ(b.out_pos, b.output.size());
  }
  // The target 0x1000 made relative to the end of the operand: 0x1000 − 5.
  EXPECT_EQ(b.output, (Bytes{0xE8, 0xFB, 0x0F, 0x00, 0x00, 0x90}));
}

struct FailCase {
  const char* name;
  std::array<Bytes, 4> streams;
};

class Bcj2Failure : public ::testing::TestWithParam<FailCase> {};

TEST_P(Bcj2Failure, AnswersMinusOne) {
  Bcj2Caller b;
  b.streams = GetParam().streams;
  EXPECT_EQ(b.call(16), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bcj2Failure,
    ::testing::Values(FailCase{"RangeCoderUnderFiveBytes", {Bytes{0x90}, Bytes{}, Bytes{}, Bytes{0x00, 0x00, 0x00, 0x00}}},
                      FailCase{"CallStreamExhausted", {Bytes{0xE8, 0x90}, Bytes{0x00, 0x00}, Bytes{}, kFirstBitTaken}},
                      FailCase{"JumpStreamExhausted", {Bytes{0xE9}, Bytes{1, 2, 3, 4}, Bytes{}, kFirstBitTaken}},
                      // Only the five starting bytes: the renormalisation after a bit needs more.
                      FailCase{"RangeCoderRunsOut", {Bytes(2000, 0xE8), Bytes{}, Bytes{}, Bytes(5, 0x00)}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Bcj2Entry, RefusesUnusableRecords) {
  EXPECT_EQ(__archive_clean_bcj2_decode(nullptr), -1);
  Bcj2Caller b;
  b.streams = {Bytes{0x90}, Bytes{}, Bytes{}, Bytes(5, 0x00)};
  Bytes out(4);
  for (int field = 0; field < 8; ++field) {
    SCOPED_TRACE("null state pointer " + std::to_string(field));
    archive_clean_bcj2_call c = b.record(out.data(), out.size());
    void** pointers[] = {reinterpret_cast<void**>(&c.probs),     reinterpret_cast<void**>(&c.range),
                         reinterpret_cast<void**>(&c.code),      reinterpret_cast<void**>(&c.prev_byte),
                         reinterpret_cast<void**>(&c.state),     reinterpret_cast<void**>(&c.out_pos),
                         reinterpret_cast<void**>(&c.held),      reinterpret_cast<void**>(&c.held_count)};
    *pointers[field] = nullptr;
    EXPECT_EQ(__archive_clean_bcj2_decode(&c), -1);
  }
  b.held_count = 5;
  archive_clean_bcj2_call c = b.record(out.data(), out.size());
  EXPECT_EQ(__archive_clean_bcj2_decode(&c), -1);
  EXPECT_EQ(b.held_count, 5u);
  EXPECT_EQ(b.state, 0u);
}

TEST(Bcj2Entry, NullOutputIsNoRoom) {
  Bcj2Caller b;
  b.streams = {Bytes{0x90}, Bytes{}, Bytes{}, Bytes(5, 0x00)};
  archive_clean_bcj2_call c = b.record(nullptr, 100);
  EXPECT_EQ(__archive_clean_bcj2_decode(&c), 0);
  EXPECT_EQ(c.consumed[0], 0u);
}

// The four streams of 7-Zip's BCJ2 over a program of this system, each through a Copy coder.
const char* kSevenZipBcj2Script = R"(
import sys, subprocess, py7zr
base = sys.argv[1]
subprocess.run(['7zz', 'a', '-t7z', '-mhc=off', '-m0=BCJ2', '-m1=Copy', '-m2=Copy', '-m3=Copy',
                '-mb0s0:1', '-mb0s1:2', '-mb0s2:3', base + '/a.7z', '/usr/bin/xz'], check=True, stdout=subprocess.DEVNULL)
streams = py7zr.SevenZipFile(base + '/a.7z').header.main_streams
folder = streams.unpackinfo.folders[0]
raw = open(base + '/a.7z', 'rb').read()
ins, outs, i, o = [], [], 0, 0
for c in folder.coders:
    ins.append(i); outs.append(o); i += c['numinstreams']; o += c['numoutstreams']
offsets = [32 + streams.packinfo.packpos]
for size in streams.packinfo.packsizes: offsets.append(offsets[-1] + size)
def feeding(in_index):
    if in_index in folder.packed_indices:
        p = folder.packed_indices.index(in_index)
        return raw[offsets[p]:offsets[p + 1]]
    bond = next(b for b in folder.bindpairs if b.incoder == in_index)
    return feeding(ins[outs.index(bond.outcoder)])
bcj2 = next(k for k, c in enumerate(folder.coders) if c['method'] == b'\x03\x03\x01\x1b')
for k in range(4): open(base + '/s%d' % k, 'wb').write(feeding(ins[bcj2] + k))
)";

TEST(Bcj2SevenZip, DecodesAProgramWholeAndOneByteAtATime) {
  if (!have_7z_tools()) GTEST_SKIP() << "7zz or py7zr is not installed (tools/setup installs 7zip and python3-py7zr)";
  sys::testing::TempDir dir;
  ASSERT_TRUE(sys::testing::command_output("/usr/bin/python3 -c " + sys::testing::shell_quote(kSevenZipBcj2Script) + " " +
                                           sys::testing::shell_quote(dir.path().string())));
  const Bytes plain = read_file("/usr/bin/xz");
  Bcj2Caller whole;
  for (std::size_t k = 0; k < 4; ++k) whole.streams[k] = read_file(dir.path() / ("s" + std::to_string(k)));
  ASSERT_FALSE(whole.streams[1].empty()) << "7-Zip took out no call targets";
  Bcj2Caller bytewise = whole;

  ASSERT_EQ(whole.call(plain.size()), static_cast<std::ptrdiff_t>(plain.size()));
  EXPECT_TRUE(whole.output == plain);
  EXPECT_EQ(whole.used[0], whole.streams[0].size());
  EXPECT_EQ(whole.used[1], whole.streams[1].size());
  EXPECT_EQ(whole.used[2], whole.streams[2].size());

  while (bytewise.output.size() < plain.size()) {
    if (bytewise.call(1) != 1) break;
  }
  EXPECT_TRUE(bytewise.output == plain) << "decoded " << bytewise.output.size() << " of " << plain.size();
  EXPECT_EQ(bytewise.out_pos, plain.size());

  // Output room around the width of the opcode scan, so its blocks start at every offset and an
  // opcode pair (0F 8x) falls across the end of a call.
  for (const std::size_t room : std::initializer_list<std::size_t>{15, 16, 17, 31, 4093}) {
    SCOPED_TRACE("room " + std::to_string(room));
    Bcj2Caller pieces;
    pieces.streams = whole.streams;
    while (pieces.output.size() < plain.size()) {
      if (pieces.call(room) <= 0) break;
    }
    EXPECT_TRUE(pieces.output == plain) << "decoded " << pieces.output.size() << " of " << plain.size();
  }
}

}  // namespace
}  // namespace clean_codecs::testing
