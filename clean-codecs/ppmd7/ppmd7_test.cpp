#include "clean-codecs/ppmd7/ppmd7.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/ppmd7/ppmd_vectors.hpp"

namespace clean_codecs::ppmd7 {
namespace {

using testing::BufferSource;
using testing::Bytes;
using testing::Data;
using testing::PpmdParams;

// 7z priming: a zero byte, then four code bytes.
RangeRegs prime_7z(BufferSource& src) {
  RangeRegs r{0xFFFFFFFFu, 0, 0};
  EXPECT_EQ(BufferSource::read(&src), 0);
  for (int i = 0; i < 4; ++i) r.code = (r.code << 8) | BufferSource::read(&src);
  return r;
}

Ppmd7 ready_model(std::uint32_t mem, unsigned order) {
  auto m = Ppmd7::create(mem, UINT64_MAX);
  EXPECT_TRUE(m.has_value());
  EXPECT_TRUE(m->restart(order));
  return std::move(*m);
}

// Decodes `count` symbols; stops at the first negative result and reports it.
Bytes decode_n(Ppmd7& m, RangeRegs& regs, BufferSource& src, std::size_t count, int* last = nullptr) {
  Bytes out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int s = m.decode_symbol(Coder::SevenZip, regs, src.reader());
    if (s < 0) {
      if (last != nullptr) *last = s;
      return out;
    }
    out.push_back(static_cast<std::uint8_t>(s));
  }
  if (last != nullptr) *last = 0;
  return out;
}

class Ppmd7Vectors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_python_ppmd()) GTEST_SKIP() << "python3-ppmd is not installed (tools/setup installs it)";
  }
};

// Orders 2, 6 and 64 over text and binary data, from a 2 KiB model that restarts again and
// again to a 16 MiB one that never fills.
TEST_F(Ppmd7Vectors, DecodesWhatAnIndependentEncoderMade) {
  const PpmdParams cases[] = {
      {7, 2, 2048, 0, Data::Text, 40000, 1},         {7, 6, 2048, 0, Data::Binary, 40000, 2},
      {7, 64, 2048, 0, Data::Text, 40000, 3},        {7, 6, 16 << 10, 0, Data::Text, 80000, 4},
      {7, 64, 64 << 10, 0, Data::Binary, 80000, 5},  {7, 2, 1 << 20, 0, Data::Binary, 60000, 6},
      {7, 6, 1 << 20, 0, Data::Text, 100000, 7},     {7, 64, 16 << 20, 0, Data::Text, 100000, 8},
      {7, 16, 16 << 20, 0, Data::Binary, 60000, 9},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::describe(p));
    const auto v = testing::ppmd_vector(p);
    ASSERT_TRUE(v.has_value());
    Ppmd7 m = ready_model(p.mem, p.order);
    BufferSource src{&v->packed};
    RangeRegs regs = prime_7z(src);
    int last = 0;
    const Bytes out = decode_n(m, regs, src, v->plain.size(), &last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(out.size(), v->plain.size());
    EXPECT_TRUE(out == v->plain);
    EXPECT_TRUE(m.ready());
    // The encoder's flush ends with the code register's bytes; nothing past them is needed.
    EXPECT_LE(src.pos, v->packed.size());
  }
}

TEST_F(Ppmd7Vectors, EndMarkThenTheSameModelDecodesOn) {
  const PpmdParams p{7, 6, 1 << 16, 0, Data::Text, 20000, 11, true};
  const auto v = testing::ppmd_vector(p);
  ASSERT_TRUE(v.has_value());
  Ppmd7 m = ready_model(p.mem, p.order);
  BufferSource src{&v->packed};
  RangeRegs regs = prime_7z(src);
  int last = 0;
  const Bytes out = decode_n(m, regs, src, v->plain.size() + 1, &last);
  EXPECT_TRUE(out == v->plain);
  EXPECT_EQ(last, kEndMark);
  EXPECT_TRUE(m.ready());
  // Past the end the input reads as zeros; the model keeps answering without an error.
  for (int i = 0; i < 100; ++i) EXPECT_NE(m.decode_symbol(Coder::SevenZip, regs, src.reader()), kError);
}

// A code register at or above the range (which only damaged input can leave) puts the
// threshold at or beyond the total frequency.
TEST_F(Ppmd7Vectors, CorruptInputFailsAndStaysFailedUntilRestart) {
  const PpmdParams p{7, 6, 1 << 16, 0, Data::Text, 20000, 12};
  auto v = testing::ppmd_vector(p);
  ASSERT_TRUE(v.has_value());
  Ppmd7 m = ready_model(p.mem, p.order);
  BufferSource src{&v->packed};
  RangeRegs regs = prime_7z(src);
  ASSERT_EQ(decode_n(m, regs, src, 5000).size(), 5000u);
  regs.code = regs.range;
  EXPECT_EQ(m.decode_symbol(Coder::SevenZip, regs, src.reader()), kError);
  EXPECT_FALSE(m.ready());
  const std::size_t asked = src.asked;
  EXPECT_EQ(m.decode_symbol(Coder::SevenZip, regs, src.reader()), kError);
  EXPECT_EQ(src.asked, asked);

  // A restart brings the same model back for a sound stream.
  ASSERT_TRUE(m.restart(p.order));
  BufferSource good{&v->packed};
  regs = prime_7z(good);
  EXPECT_TRUE(decode_n(m, regs, good, v->plain.size()) == v->plain);
}

// 7-Zip's own encoder, as its archives carry it: the coder properties give order and model size.
const char* kSevenZipPpmdScript = R"(
import subprocess, struct
base, method, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
open(base + '/plain', 'wb').write(plain(seed, 80000))
subprocess.run(['7zz', 'a', '-t7z', '-mhc=off', '-m0=' + method, base + '/a.7z', base + '/plain'],
               check=True, stdout=subprocess.DEVNULL)
import py7zr
streams = py7zr.SevenZipFile(base + '/a.7z').header.main_streams
assert len(streams.packinfo.packsizes) == 1
raw = open(base + '/a.7z', 'rb').read()
start = 32 + streams.packinfo.packpos
open(base + '/packed', 'wb').write(raw[start:start + streams.packinfo.packsizes[0]])
open(base + '/props', 'wb').write(streams.unpackinfo.folders[0].coders[0]['properties'])
)";

TEST(Ppmd7SevenZip, DecodesStreamsOf7zz) {
  if (!testing::have_7z_tools()) GTEST_SKIP() << "7zz or py7zr is not installed (tools/setup installs 7zip and python3-py7zr)";
  for (const char* method : {"PPMd:o=2:mem=1m", "PPMd:o=8:mem=64k", "PPMd:o=32:mem=64k", "PPMd:o=32:mem=16m"}) {
    SCOPED_TRACE(method);
    sys::testing::TempDir dir;
    ASSERT_TRUE(sys::testing::command_output("/usr/bin/python3 -c " +
                                             sys::testing::shell_quote(std::string(testing::kPlainScript) +
                                                                       "import sys\n" + kSevenZipPpmdScript) +
                                             " " + sys::testing::shell_quote(dir.path().string()) + " " +
                                             sys::testing::shell_quote(method) + " 7"));
    const Bytes plain = testing::read_file(dir.path() / "plain");
    const Bytes packed = testing::read_file(dir.path() / "packed");
    const Bytes props = testing::read_file(dir.path() / "props");
    ASSERT_EQ(props.size(), 5u);
    std::uint32_t mem = 0;
    for (int i = 4; i >= 1; --i) mem = (mem << 8) | props[static_cast<std::size_t>(i)];
    Ppmd7 m = ready_model(mem, props[0]);
    BufferSource src{&packed};
    RangeRegs regs = prime_7z(src);
    EXPECT_TRUE(decode_n(m, regs, src, plain.size()) == plain);
  }
}

TEST(Ppmd7, CreateChecksSizeAndLimit) {
  EXPECT_EQ(Ppmd7::create(2047, UINT64_MAX).error(), NewError::SizeOutOfRange);
  EXPECT_EQ(Ppmd7::create(kMaxModelSize + 1, UINT64_MAX).error(), NewError::SizeOutOfRange);
  EXPECT_EQ(Ppmd7::create(kMaxModelSize, 1 << 20).error(), NewError::AboveLimit);
  EXPECT_EQ(Ppmd7::create(4097, 4096).error(), NewError::AboveLimit);
  ASSERT_TRUE(Ppmd7::create(4096, 4096).has_value());
  EXPECT_FALSE(Ppmd7::create(4096, 4096)->ready());
}

TEST(Ppmd7, OrderOutsideTwoToSixtyFourLeavesItNotReady) {
  auto m = Ppmd7::create(2048, UINT64_MAX);
  ASSERT_TRUE(m.has_value());
  const Bytes zeros(16, 0);
  for (unsigned order : {0u, 1u, 65u, 1000u}) {
    SCOPED_TRACE(order);
    EXPECT_FALSE(m->restart(order));
    BufferSource src{&zeros};
    RangeRegs regs{0xFFFFFFFFu, 0, 0};
    EXPECT_EQ(m->decode_symbol(Coder::SevenZip, regs, src.reader()), kError);
    EXPECT_EQ(src.asked, 0u);
  }
  EXPECT_TRUE(m->restart(2));
  EXPECT_TRUE(m->restart(64));
}

// Small models live on the heap, large ones in a mapping rounded up to huge pages: in both the
// whole length is zero, usable up to its last byte and refused one past it.
TEST(Ppmd7Arena, LengthIsModelSizePlusThirteenWhateverHoldsIt) {
  for (std::uint32_t model : {2048u, (4u << 20) - 14, (4u << 20) - 13, 16u << 20, (16u << 20) + 1}) {
    SCOPED_TRACE(model);
    auto a = Arena::create(model);
    ASSERT_TRUE(a.has_value());
    const std::uint32_t len = model + kArenaExtra;
    ASSERT_EQ(a->length(), len);
    EXPECT_EQ(a->u32(0), 0u);
    EXPECT_EQ(a->u32(len / 2), 0u);
    EXPECT_EQ(a->u32(len - 4), 0u);
    a->set_u32(len - 4, 0xA1B2C3D4u);
    EXPECT_EQ(a->u8(len - 1), 0xA1u);
    EXPECT_FALSE(a->fault());
    EXPECT_EQ(a->u8(len), 0u);
    EXPECT_TRUE(a->fault());
  }
}

// A zero range cannot be divided; both coders refuse it instead of dividing by zero or looping.
TEST(Ppmd7, ZeroRangeIsAnError) {
  for (Coder coder : {Coder::SevenZip, Coder::Rar}) {
    Ppmd7 m = ready_model(2048, 6);
    const Bytes zeros(16, 0);
    BufferSource src{&zeros};
    RangeRegs regs{0, 0, 0};
    EXPECT_EQ(m.decode_symbol(coder, regs, src.reader()), kError);
    EXPECT_FALSE(m.ready());
  }
}

}  // namespace
}  // namespace clean_codecs::ppmd7
