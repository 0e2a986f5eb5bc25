/*
 * Drives the PPMd7 and PPMd8 function tables through their slots, as an archive reader would. The
 * tests move from allocation and its memory limit, through null records and range decoder priming,
 * to models left not ready, and end with whole streams compared with generated vectors. To decode,
 * a model is constructed, allocated and initialised, and a range decoder is primed over a Source.
 * PPMd7 takes its range decoder as a separate record, while PPMd8 keeps stream and registers
 * inside the model record.
 */
#include "clean-codecs/ffi/ppmd_entry.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/ppmd7/ppmd_vectors.hpp"

namespace clean_codecs::ffi {
namespace {

using testing::Bytes;

// References to the exported tables, so a function placed in the wrong slot shows up as a wrong
// result here.
const IPpmd7& t7 = __archive_ppmd7_functions;
const IPpmd8& t8 = __archive_ppmd8_functions;

// A libarchive-style byte source over a buffer: zeros once it runs out.
struct Source {
  // The decoder is given the address of this member and hands it back to Read, which finds the
  // Source again through `a`. Since `a` holds the object's own address, a Source must stay where
  // it was built and outlive the decoding.
  IByteIn in{};
  const Bytes* data = nullptr;
  std::size_t pos = 0;
  explicit Source(const Bytes* d) : data(d) {
    in.a = this;
    in.Read = [](void* p) -> Byte {
      auto* self = static_cast<Source*>(static_cast<IByteIn*>(p)->a);
      return self->pos < self->data->size() ? (*self->data)[self->pos++] : Byte{0};
    };
  }
};

// The codec memory limit is process-wide: every test that sets it puts it back.
struct LimitGuard {
  // Read when the guard is built, so the guard has to come before the first set_mem_limit of a
  // test. The destructor also runs when an ASSERT leaves the test early.
  std::uint64_t saved = mem_limit();
  ~LimitGuard() { set_mem_limit(saved); }
};

// Sizes from 2048 to 4294967259 (2^32 - 37) are in range, and the limit is inclusive: 16 MiB under
// a 16 MiB limit succeeds, so the requested size is compared without any overhead added. The
// largest size is paired with a 1 MiB limit, which keeps the test from claiming almost 4 GiB.
TEST(PpmdEntry, AllocSlotsCheckRangeAndLimit) {
  LimitGuard guard;
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::uint32_t size;
    int result;
  };
  const Case cases[] = {
      {"below the smallest model", kNoMemLimit, 2047, 0},
      {"smallest model", kNoMemLimit, 2048, 1},
      {"largest size passes the range check, stopped by the limit", 1 << 20, 4294967259u, 0},
      {"one above the largest size", kNoMemLimit, 4294967260u, 0},
      {"exactly the limit", 16 << 20, 16 << 20, 1},
      {"one byte above the limit", 16 << 20, (16 << 20) + 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_mem_limit(c.limit);
    CPpmd7 p7{};
    t7.Ppmd7_Construct(&p7);
    EXPECT_EQ(t7.Ppmd7_Alloc(&p7, c.size), c.result);
    // The result and the pointer must agree, since a reader may look at either.
    EXPECT_EQ(p7.model != nullptr, c.result == 1);
    t7.Ppmd7_Free(&p7);
    EXPECT_EQ(p7.model, nullptr);
    CPpmd8 p8{};
    t8.Ppmd8_Construct(&p8);
    EXPECT_EQ(t8.Ppmd8_Alloc(&p8, c.size), c.result);
    EXPECT_EQ(p8.model != nullptr, c.result == 1);
    t8.Ppmd8_Free(&p8);
  }
}

// The new size fails in two different ways. PPMd7 asks for 1048577 bytes, one over the limit, and
// PPMd8 for 1000, under the 2048 minimum; in both cases the 4096-byte model held before must be
// gone.
TEST(PpmdEntry, SameSizeKeepsTheModelAndAFailedNewSizeLeavesNone) {
  LimitGuard guard;
  set_mem_limit(1 << 20);
  CPpmd7 p7{};
  t7.Ppmd7_Construct(&p7);
  ASSERT_EQ(t7.Ppmd7_Alloc(&p7, 4096), 1);
  void* first = p7.model;
  EXPECT_EQ(t7.Ppmd7_Alloc(&p7, 4096), 1);
  EXPECT_EQ(p7.model, first);
  EXPECT_EQ(t7.Ppmd7_Alloc(&p7, (1 << 20) + 1), 0);
  EXPECT_EQ(p7.model, nullptr);
  t7.Ppmd7_Free(&p7);

  CPpmd8 p8{};
  t8.Ppmd8_Construct(&p8);
  ASSERT_EQ(t8.Ppmd8_Alloc(&p8, 4096), 1);
  first = p8.model;
  EXPECT_EQ(t8.Ppmd8_Alloc(&p8, 4096), 1);
  EXPECT_EQ(p8.model, first);
  EXPECT_EQ(t8.Ppmd8_Alloc(&p8, 1000), 0);
  EXPECT_EQ(p8.model, nullptr);
  t8.Ppmd8_Free(&p8);
}

// With a null record, allocation and priming report 0, decoding reports -2, and the slots without
// a result simply return.
TEST(PpmdEntry, NullRecordsAreAccepted) {
  t7.Ppmd7_Construct(nullptr);
  EXPECT_EQ(t7.Ppmd7_Alloc(nullptr, 4096), 0);
  t7.Ppmd7_Free(nullptr);
  t7.Ppmd7_Init(nullptr, 6);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(nullptr, nullptr), -2);
  t7.Ppmd7z_RangeDec_CreateVTable(nullptr);
  t7.PpmdRAR_RangeDec_CreateVTable(nullptr);
  EXPECT_EQ(t7.Ppmd7z_RangeDec_Init(nullptr), 0);
  EXPECT_EQ(t7.PpmdRAR_RangeDec_Init(nullptr), 0);
  t8.Ppmd8_Construct(nullptr);
  EXPECT_EQ(t8.Ppmd8_Alloc(nullptr, 4096), 0);
  t8.Ppmd8_Free(nullptr);
  t8.Ppmd8_Init(nullptr, 6, 0);
  EXPECT_EQ(t8.Ppmd8_DecodeSymbol(nullptr), -2);
  EXPECT_EQ(t8.Ppmd8_RangeDec_Init(nullptr), 0);

  // A model with a null range decoder, or one never given a kind, cannot decode either.
  CPpmd7 p7{};
  // This model is fully ready, so the two -2 results below can come only from the range decoder
  // argument.
  t7.Ppmd7_Construct(&p7);
  ASSERT_EQ(t7.Ppmd7_Alloc(&p7, 4096), 1);
  t7.Ppmd7_Init(&p7, 6);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, nullptr), -2);
  CPpmd7z_RangeDec rc{};
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, &rc.p), -2);
  t7.Ppmd7_Free(&p7);
}

// The 7-Zip kind reads five bytes, a zero and then the code with its high byte first; RAR and
// PPMd8 read the four code bytes alone. So {0, FF, FF, FF, FF} is an all-ones code for 7-Zip and
// fails, while the others see 0x00FFFFFF and accept it.
TEST(PpmdEntry, PrimingOutcomes) {
  struct Case {
    const char* name;
    Bytes input;
    int seven_zip;  // result of the 7-Zip kind
    int rar;        // result of the RAR kind and of PPMd8
    std::uint32_t code_7z;
  };
  const Case cases[] = {
      {"ordinary", {0, 1, 2, 3, 4}, 1, 1, 0x01020304},
      {"7-Zip's first byte must be zero", {1, 0, 0, 0, 0}, 0, 1, 0},
      {"all-ones code after 7-Zip's zero", {0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1, 0xFFFFFFFF},
      {"all-ones code", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 0},
      {"exhausted source", {}, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source s7(&c.input);
    CPpmd7z_RangeDec rc{};
    rc.Stream = &s7.in;
    EXPECT_EQ(t7.Ppmd7z_RangeDec_Init(&rc), c.seven_zip);
    EXPECT_EQ(rc.Code, c.code_7z);
    // Range and Low are expected to be set even for the inputs that priming refuses.
    EXPECT_EQ(rc.Range, 0xFFFFFFFFu);
    EXPECT_EQ(rc.Low, 0u);
    // A new Source for each kind, because the previous priming has already moved its position.
    Source sr(&c.input);
    rc.Stream = &sr.in;
    EXPECT_EQ(t7.PpmdRAR_RangeDec_Init(&rc), c.rar);
    Source s8(&c.input);
    CPpmd8 p8{};
    t8.Ppmd8_Construct(&p8);
    p8.Stream.In = &s8.in;
    EXPECT_EQ(t8.Ppmd8_RangeDec_Init(&p8), c.rar);
  }
}

// Init returns nothing, so a bad order or restore method can be seen only in the decode that
// follows. Each case is one step outside its range; the restore case uses the valid order 6 so
// that the method alone is at fault.
TEST(PpmdEntry, OutOfRangeInitLeavesLaterDecodesFailing) {
  // Zeros prime any kind successfully, which leaves the model as the only reason for the -2.
  const Bytes zeros(64, 0);
  struct Case {
    const char* name;
    int variant;
    unsigned order, restore;
  };
  const Case cases[] = {{"PPMd7 order 1", 7, 1, 0},   {"PPMd7 order 65", 7, 65, 0},
                        {"PPMd8 order 17", 8, 17, 0}, {"PPMd8 restore 3", 8, 6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source src(&zeros);
    if (c.variant == 7) {
      CPpmd7 p{};
      t7.Ppmd7_Construct(&p);
      ASSERT_EQ(t7.Ppmd7_Alloc(&p, 4096), 1);
      t7.Ppmd7_Init(&p, c.order);
      CPpmd7z_RangeDec rc{};
      t7.Ppmd7z_RangeDec_CreateVTable(&rc);
      rc.Stream = &src.in;
      ASSERT_EQ(t7.Ppmd7z_RangeDec_Init(&rc), 1);
      EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p, &rc.p), -2);
      t7.Ppmd7_Free(&p);
    } else {
      CPpmd8 p{};
      t8.Ppmd8_Construct(&p);
      ASSERT_EQ(t8.Ppmd8_Alloc(&p, 4096), 1);
      t8.Ppmd8_Init(&p, c.order, c.restore);
      p.Stream.In = &src.in;
      ASSERT_EQ(t8.Ppmd8_RangeDec_Init(&p), 1);
      EXPECT_EQ(t8.Ppmd8_DecodeSymbol(&p), -2);
      t8.Ppmd8_Free(&p);
    }
  }
}

// Everything is ready except the kind, as no CreateVTable slot was called. Priming does not need
// the kind and still succeeds; decoding does and refuses.
TEST(PpmdEntry, KindZeroFails) {
  const Bytes zeros(64, 0);
  Source src(&zeros);
  CPpmd7 p{};
  t7.Ppmd7_Construct(&p);
  ASSERT_EQ(t7.Ppmd7_Alloc(&p, 4096), 1);
  t7.Ppmd7_Init(&p, 6);
  CPpmd7z_RangeDec rc{};
  rc.Stream = &src.in;
  ASSERT_EQ(t7.Ppmd7z_RangeDec_Init(&rc), 1);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p, &rc.p), -2);
  t7.Ppmd7_Free(&p);
}

// The reader's sequence end to end: a 7z stream and a ZIP-method-98 stream through the tables,
// then corrupt registers: -2, and -2 again until the next init.
TEST(PpmdEntry, TablesDecodeIndependentStreams) {
  if (!testing::have_python_ppmd()) GTEST_SKIP() << "python3-ppmd is not installed (tools/setup installs it)";
  // Order 6 and 65536 bytes here, and order 8 with restore method 1 below, must match the Alloc
  // and Init calls, or the decoder's model would drift away from the encoder's.
  const auto v7 = testing::ppmd_vector({7, 6, 1 << 16, 0, testing::Data::Text, 30000, 31, true});
  const auto v8 = testing::ppmd_vector({8, 8, 1 << 16, 1, testing::Data::Text, 30000, 32});
  ASSERT_TRUE(v7 && v8);

  CPpmd7 p7{};
  t7.Ppmd7_Construct(&p7);
  ASSERT_EQ(t7.Ppmd7_Alloc(&p7, 1 << 16), 1);
  t7.Ppmd7_Init(&p7, 6);
  CPpmd7z_RangeDec rc{};
  t7.Ppmd7z_RangeDec_CreateVTable(&rc);
  Source s7(&v7->packed);
  rc.Stream = &s7.in;
  ASSERT_EQ(t7.Ppmd7z_RangeDec_Init(&rc), 1);
  Bytes out;
  // A negative result would be stored as byte 254 or 255 and show up in the comparison.
  for (std::size_t i = 0; i < v7->plain.size(); ++i) out.push_back(static_cast<std::uint8_t>(t7.Ppmd7_DecodeSymbol(&p7, &rc.p)));
  EXPECT_TRUE(out == v7->plain);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, &rc.p), -1);
  // Decoding relies on Code staying below Range, so making them equal is a state no valid stream
  // reaches.
  rc.Code = rc.Range;
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, &rc.p), -2);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, &rc.p), -2);
  // Init restarts the model in the memory it already has; the range decoder needs its own priming
  // from the start of the stream.
  t7.Ppmd7_Init(&p7, 6);
  Source again(&v7->packed);
  rc.Stream = &again.in;
  ASSERT_EQ(t7.Ppmd7z_RangeDec_Init(&rc), 1);
  EXPECT_EQ(t7.Ppmd7_DecodeSymbol(&p7, &rc.p), v7->plain[0]);
  t7.Ppmd7_Free(&p7);

  CPpmd8 p8{};
  t8.Ppmd8_Construct(&p8);
  ASSERT_EQ(t8.Ppmd8_Alloc(&p8, 1 << 16), 1);
  Source s8(&v8->packed);
  p8.Stream.In = &s8.in;
  // Primed before the model init, the reverse of the PPMd7 half, so both orders are exercised.
  ASSERT_EQ(t8.Ppmd8_RangeDec_Init(&p8), 1);
  t8.Ppmd8_Init(&p8, 8, 1);
  out.clear();
  // No length is passed in; stopping too early or too late makes the comparison fail.
  for (int s; (s = t8.Ppmd8_DecodeSymbol(&p8)) >= 0;) out.push_back(static_cast<std::uint8_t>(s));
  EXPECT_TRUE(out == v8->plain);
  t8.Ppmd8_Free(&p8);
}

}  // namespace
}  // namespace clean_codecs::ffi
