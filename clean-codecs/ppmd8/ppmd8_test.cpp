/*
 * Decodes streams packed by an independent encoder through Python and compares the output with the
 * plain data, byte for byte. Each run goes create, restart, prime, then decode_symbol until a
 * negative result. The range registers and the read position live in the test, not in the model,
 * so a second run needs both renewed along with restart. The fixture's tests need the Python
 * module; the argument test at the end does not.
 */
#include "clean-codecs/ppmd8/ppmd8.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/ppmd7/ppmd_vectors.hpp"

namespace clean_codecs::ppmd8 {
namespace {

using testing::BufferSource;
using testing::Bytes;
using testing::Data;
using testing::PpmdParams;

// Loads the first four stream bytes, high byte first: 01 02 03 04 gives code 0x01020304. It moves
// `src` on, so decoding continues at the fifth byte.
RangeRegs prime(BufferSource& src) {
  RangeRegs r{0xFFFFFFFFu, 0, 0};
  for (int i = 0; i < 4; ++i) r.code = (r.code << 8) | BufferSource::read(&src);
  return r;
}

// Decodes until the end mark; the symbols before it, and the result that ended the run.
Bytes decode_all(Ppmd8& m, RangeRegs& regs, BufferSource& src, std::size_t max, int& last) {
  Bytes out;
  // `<=` allows one call more than there are symbols, for the end mark. A runaway stream stops
  // with max + 1 bytes and a non-negative `last`.
  for (std::size_t i = 0; i <= max; ++i) {
    last = m.decode_symbol(regs, src.reader());
    if (last < 0) return out;
    out.push_back(static_cast<std::uint8_t>(last));
  }
  return out;
}

class Ppmd8Vectors : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!testing::have_python_ppmd()) GTEST_SKIP() << "python3-ppmd is not installed (tools/setup installs it)";
  }
};

// Orders 2 to 16 with each restore method. The small models fill: restore method 0 restarts
// them, 1 and 2 cut them down (the encoder cannot finish cut-off in a 2 KiB model).
TEST_F(Ppmd8Vectors, DecodesWhatAnIndependentEncoderMade) {
  const PpmdParams cases[] = {
      {8, 2, 1 << 20, 0, Data::Text, 60000, 1},       {8, 4, 2048, 0, Data::Text, 30000, 2},
      {8, 6, 64 << 10, 0, Data::Text, 80000, 3},      {8, 16, 64 << 10, 0, Data::Binary, 80000, 4},
      {8, 8, 64 << 10, 1, Data::Text, 120000, 5},     {8, 16, 64 << 10, 1, Data::Binary, 120000, 6},
      {8, 16, 128 << 10, 1, Data::Text, 150000, 7},   {8, 3, 64 << 10, 1, Data::Binary, 80000, 8},
      {8, 12, 64 << 10, 2, Data::Text, 120000, 9},    {8, 16, 1 << 20, 2, Data::Binary, 60000, 10},
      {8, 16, 16 << 20, 0, Data::Text, 60000, 11},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::describe(p));
    const auto v = testing::ppmd_vector(p);
    ASSERT_TRUE(v.has_value());
    // The largest possible limit keeps the memory check out of play; the model still needs restart
    // before it can decode.
    auto m = Ppmd8::create(p.mem, UINT64_MAX);
    ASSERT_TRUE(m.has_value());
    ASSERT_TRUE(m->restart(p.order, p.restore));
    BufferSource src{&v->packed};
    RangeRegs regs = prime(src);
    int last = 0;
    const Bytes out = decode_all(*m, regs, src, v->plain.size(), last);
    EXPECT_EQ(last, kEndMark);
    // The sizes are compared first, so a short or long run is reported by its length.
    ASSERT_EQ(out.size(), v->plain.size());
    EXPECT_TRUE(out == v->plain);
    // Unlike an error, the end mark leaves the model ready.
    EXPECT_TRUE(m->ready());
  }
}

// Restore method 2 has no behaviour of its own: a stream made with it decodes with method 1.
TEST_F(Ppmd8Vectors, RestoreMethodTwoDecodesLikeOne) {
  const PpmdParams p{8, 16, 64 << 10, 2, Data::Text, 120000, 21};
  const auto v = testing::ppmd_vector(p);
  ASSERT_TRUE(v.has_value());
  auto m = Ppmd8::create(p.mem, UINT64_MAX);
  ASSERT_TRUE(m.has_value());
  // Method 1 is passed on purpose, although the stream was made with `p.restore`, which is 2.
  ASSERT_TRUE(m->restart(p.order, 1));
  BufferSource src{&v->packed};
  RangeRegs regs = prime(src);
  int last = 0;
  EXPECT_TRUE(decode_all(*m, regs, src, v->plain.size(), last) == v->plain);
  EXPECT_EQ(last, kEndMark);
}

TEST_F(Ppmd8Vectors, CorruptInputFailsAndStaysFailedUntilRestart) {
  const PpmdParams p{8, 6, 1 << 16, 1, Data::Text, 20000, 22};
  const auto v = testing::ppmd_vector(p);
  ASSERT_TRUE(v.has_value());
  auto m = Ppmd8::create(p.mem, UINT64_MAX);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->restart(p.order, p.restore));
  BufferSource src{&v->packed};
  RangeRegs regs = prime(src);
  // 5000 of the 20000 symbols are decoded first, so the failure strikes a model already in use.
  for (int i = 0; i < 5000; ++i) ASSERT_GE(m->decode_symbol(regs, src.reader()), 0);
  // Code below low, as only damaged input leaves it: the threshold lands beyond every total.
  regs.code = regs.low - 1;
  EXPECT_EQ(m->decode_symbol(regs, src.reader()), kError);
  EXPECT_FALSE(m->ready());
  // The first error cleared readiness, so a further call must fail too.
  EXPECT_EQ(m->decode_symbol(regs, src.reader()), kError);

  // The same object is reused: restart must drop all that the failed run left behind.
  ASSERT_TRUE(m->restart(p.order, p.restore));
  BufferSource good{&v->packed};
  regs = prime(good);
  int last = 0;
  EXPECT_TRUE(decode_all(*m, regs, good, v->plain.size(), last) == v->plain);
}

TEST(Ppmd8, RestartRefusesOrderAndRestoreOutOfRange) {
  auto m = Ppmd8::create(2048, UINT64_MAX);
  ASSERT_TRUE(m.has_value());
  struct Case {
    unsigned order, restore;
    bool ok;
  };
  // Order 1 comes right after an accepted restart, so its refusal must also clear the readiness
  // that one set.
  const Case cases[] = {{2, 0, true}, {16, 2, true}, {1, 0, false}, {17, 0, false}, {6, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + "/" + std::to_string(c.restore));
    EXPECT_EQ(m->restart(c.order, c.restore), c.ok);
    EXPECT_EQ(m->ready(), c.ok);
    if (!c.ok) {
      const Bytes zeros(8, 0);
      BufferSource src{&zeros};
      RangeRegs regs{0xFFFFFFFFu, 0, 0};
      EXPECT_EQ(m->decode_symbol(regs, src.reader()), kError);
    }
  }
}

}  // namespace
}  // namespace clean_codecs::ppmd8
