// The branch converters: their processed counts and the x86 state on hand-made buffers, the C
// entry point's answers, and 7-Zip's converted streams (filter + Copy) decoded whole and in
// pieces of random sizes with the unprocessed tail presented again.

#include "clean-codecs/bcj/bcj.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "clean-codecs/ffi/branch_entry.h"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {
namespace {

using BcjKind = bcj::Kind;

// One row: decoding `length` branch-free bytes of `kind` must report `processed` of them as final.
struct CountCase {
  const char* name;
  BcjKind kind;
  std::size_t length;
  std::size_t processed;
};

class BcjProcessedCount : public ::testing::TestWithParam<CountCase> {};

// Over bytes holding no branch, each kind stops where its last whole instruction could start.
TEST_P(BcjProcessedCount, OverPlainBytes) {
  const auto& c = GetParam();
  // No converter takes 0x11 for a branch. For IA-64 it is a template with a branch unit in slot 2,
  // but the opcode read there is 1 and not 5, so the bundle stays unchanged.
  Bytes buf(c.length, 0x11);
  const Bytes before = buf;
  // A start other than 0 shows that decode adds to ip and does not overwrite it.
  bcj::State st{100, 0};
  EXPECT_EQ(bcj::decode(c.kind, st, buf), c.processed);
  EXPECT_EQ(st.ip, 100 + c.processed);
  EXPECT_EQ(buf, before);
}

// The lengths sit around each kind's limits. Kinds with fixed steps stop at a whole unit, so 7 ARM
// bytes give 4 and 31 IA-64 bytes give 16. Kinds that look further ahead than they step leave more
// behind: RISC-V needs 8 bytes but moves by 2, so 9 bytes give 2 and 16 give 10.
INSTANTIATE_TEST_SUITE_P(Table, BcjProcessedCount,
                         ::testing::Values(CountCase{"X86Four", BcjKind::X86, 4, 0}, CountCase{"X86Five", BcjKind::X86, 5, 1},
                                           CountCase{"X86Long", BcjKind::X86, 100, 96}, CountCase{"ArmSeven", BcjKind::Arm, 7, 4},
                                           CountCase{"ThumbThree", BcjKind::ArmThumb, 3, 0},
                                           CountCase{"ThumbFive", BcjKind::ArmThumb, 5, 2},
                                           CountCase{"ThumbEight", BcjKind::ArmThumb, 8, 6},
                                           CountCase{"Arm64Eleven", BcjKind::Arm64, 11, 8},
                                           CountCase{"PowerPcFour", BcjKind::PowerPc, 4, 4},
                                           CountCase{"SparcThree", BcjKind::Sparc, 3, 0},
                                           CountCase{"Ia64ThirtyOne", BcjKind::Ia64, 31, 16},
                                           CountCase{"RiscVSeven", BcjKind::RiscV, 7, 0},
                                           CountCase{"RiscVNine", BcjKind::RiscV, 9, 2},
                                           CountCase{"RiscVSixteen", BcjKind::RiscV, 16, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BcjX86, FourBytesAreLeftWithTheStateUntouched) {
  Bytes buf = {0xE8, 0x00, 0x00, 0x00};
  // Both fields are non-zero so that a reset of either would show. With fewer than five bytes the
  // opcode has no complete operand, and the caller must present all four again.
  bcj::State st{7, 3};
  EXPECT_EQ(bcj::decode(BcjKind::X86, st, buf), 0u);
  EXPECT_EQ(st, (bcj::State{7, 3}));
  EXPECT_EQ(buf, (Bytes{0xE8, 0x00, 0x00, 0x00}));
}

// The stored target 0 minus the end of the instruction, 5, is 0xFFFFFFFB, written in little-endian
// order as FB FF FF FF.
TEST(BcjX86, CallAtStartBecomesRelative) {
  Bytes buf = {0xE8, 0x00, 0x00, 0x00, 0x00};
  bcj::State st;
  EXPECT_EQ(bcj::decode(BcjKind::X86, st, buf), 5u);
  EXPECT_EQ(buf, (Bytes{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(st.ip, 5u);
}

// The C entry point has no error code, so its count must tell the caller how to go on. An unknown
// method or a missing state pointer answers the full length with the bytes unchanged; a null
// buffer or a size of zero answers 0.
TEST(BcjEntry, AnswersForUnusableCalls) {
  Bytes buf = {0xE8, 0x00, 0x00, 0x00, 0x00, 0x90};
  const Bytes before = buf;
  std::uint32_t ip = 0;
  std::uint32_t state = 0;
  SCOPED_TRACE("a method that is not a branch converter");
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030102, &ip, &state, buf.data(), buf.size()), buf.size());
  EXPECT_EQ(buf, before);
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030103, nullptr, &state, buf.data(), buf.size()), buf.size());
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030103, &ip, nullptr, buf.data(), buf.size()), buf.size());
  EXPECT_EQ(buf, before);
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030103, &ip, &state, nullptr, 6), 0u);
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030103, &ip, &state, buf.data(), 0), 0u);
  // None of the refused calls may have moved the position, or the valid call that follows would
  // compute a different target.
  EXPECT_EQ(ip, 0u);
  // Five of the six bytes are final: the call is converted, and the last byte stays behind because
  // an opcode there would lack its operand.
  EXPECT_EQ(__archive_clean_bcj_decode(0x03030103, &ip, &state, buf.data(), buf.size()), 5u);
  EXPECT_EQ(ip, 5u);
  EXPECT_EQ(buf, (Bytes{0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0x90}));
}

// --- 7-Zip's converted streams ---

// Machine code of this system followed by instruction words of every kind the converters look
// for (x86 calls, ARM and ARM64 branches, ADRP, PowerPC and SPARC calls, RISC-V JAL and AUIPC
// pairs, some that merely look like them), with two-byte shifts between them.
const char* kSevenZipBranchScript = R"(
import random, struct, sys, subprocess, py7zr
base, method = sys.argv[1], sys.argv[2]
rnd = random.Random(4711)
out = bytearray(open('/usr/bin/xz', 'rb').read()[4096:4096 + 30000])
def w(x): out.extend(struct.pack('<I', x & 0xFFFFFFFF))
hot = [0x00, 0xFF, 0xE8, 0xE9, 0xEB, 0x0F, 0x80, 0x94, 0x90, 0x48, 0x01, 0x40, 0x7F, 0xC0, 0xF0, 0xF8, 0xEF, 0x17, 0x97]
for _ in range(15000):
    k = rnd.randrange(9)
    if k == 0: w(0x6F | (rnd.choice([1, 5, 3]) << 7) | (rnd.getrandbits(20) << 12))
    elif k == 1:
        r = rnd.choice([1, 5, 6, 2, 0, 10])
        w(0x17 | (r << 7) | (rnd.getrandbits(20) << 12))
        w(rnd.choice([0x67, 0x03 | (2 << 12), 0x23 | (2 << 12), 0x13]) | (rnd.choice([r, r, 3]) << 15)
          | (rnd.getrandbits(12) << 20) | (rnd.randrange(32) << 7))
    elif k == 2: w(0x94000000 | rnd.getrandbits(26))
    elif k == 3: w(0x90000000 | (rnd.getrandbits(2) << 29) | ((rnd.getrandbits(15) if rnd.random() < 0.5 else 0x7FFFF - rnd.getrandbits(15)) << 5) | rnd.randrange(32))
    elif k == 4: out.extend(struct.pack('>I', 0x48000001 | (rnd.getrandbits(24) << 2)))
    elif k == 5: out.extend(bytes([rnd.choice([0x40, 0x7F]), rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)]))
    elif k == 6: out.extend(rnd.randbytes(2))
    else: out.extend(bytes(rnd.choice(hot) for _ in range(4)))
open(base + '/plain', 'wb').write(out)
subprocess.run(['7zz', 'a', '-t7z', '-mhc=off', '-m0=' + method, '-m1=Copy', base + '/a.7z', base + '/plain'],
               check=True, stdout=subprocess.DEVNULL)
streams = py7zr.SevenZipFile(base + '/a.7z').header.main_streams
assert len(streams.packinfo.packsizes) == 1
raw = open(base + '/a.7z', 'rb').read()
start = 32 + streams.packinfo.packpos
open(base + '/packed', 'wb').write(raw[start:start + streams.packinfo.packsizes[0]])
)";

// `method` is the filter name handed to 7zz and also the suffix of the test's name, so it must
// consist of characters that GoogleTest accepts there.
struct SevenZipCase {
  const char* method;
  BcjKind kind;
};

class BcjSevenZip : public ::testing::TestWithParam<SevenZipCase> {};

// The script writes the original bytes and the stream 7-Zip made of them into a temporary folder.
// Decoding that stream must give back the original, first in one call and then in pieces, where ip
// and the x86 mask have to survive every cut.
TEST_P(BcjSevenZip, DecodesWholeAndInPieces) {
  if (!have_7z_tools()) GTEST_SKIP() << "7zz or py7zr is not installed (tools/setup installs 7zip and python3-py7zr)";
  const auto& c = GetParam();
  sys::testing::TempDir dir;
  ASSERT_TRUE(sys::testing::command_output("/usr/bin/python3 -c " + sys::testing::shell_quote(kSevenZipBranchScript) +
                                           " " + sys::testing::shell_quote(dir.path().string()) + " " + c.method));
  const Bytes plain = read_file(dir.path() / "plain");
  const Bytes packed = read_file(dir.path() / "packed");
  // The filters keep the length and Copy adds nothing, so a difference here means that the wrong
  // range was cut out of the archive.
  ASSERT_EQ(packed.size(), plain.size());
  // Without this check a decoder that does nothing would pass for a filter that found nothing to
  // convert.
  ASSERT_NE(packed, plain) << "7-Zip converted nothing: the data exercises no branch";

  Bytes whole = packed;
  bcj::State st;
  const std::size_t done = bcj::decode(c.kind, st, whole);
  // The longest tail a kind may leave is 15 bytes, one short of an IA-64 bundle. Such a tail was
  // not converted by the encoder either, so the whole buffer can be compared.
  EXPECT_GE(done + 15, whole.size());
  EXPECT_EQ(whole, plain);

  // The fixed seed makes the cuts the same on every run, so a failure can be repeated.
  std::mt19937 rng(47);
  // With at most 8 new bytes per piece, an IA-64 bundle never arrives whole: decode then answers 0
  // and the pending bytes must grow until it fits.
  for (const std::size_t most : {8u, 40u, 700u}) {
    SCOPED_TRACE("pieces of up to " + std::to_string(most) + " bytes");
    Bytes out;
    Bytes pending;
    bcj::State piece_state;
    for (std::size_t pos = 0; pos < packed.size();) {
      // Adding 1 keeps each piece non-empty, so the loop always advances; the minimum stops the
      // last piece at the end of the stream.
      const std::size_t n = std::min<std::size_t>(1 + rng() % most, packed.size() - pos);
      pending.insert(pending.end(), packed.begin() + static_cast<std::ptrdiff_t>(pos),
                     packed.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      // Only the first k bytes are final. They are moved to the output and the rest stays at the
      // front of `pending`, which matches piece_state.ip having advanced by k; dropping or
      // repeating bytes here would shift all later targets.
      const std::size_t k = bcj::decode(c.kind, piece_state, pending);
      out.insert(out.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // At the end of the stream the remaining bytes can no longer form a whole unit and are passed
    // on as they are.
    out.insert(out.end(), pending.begin(), pending.end());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both large buffers.
    EXPECT_TRUE(out == plain);
  }
}

// All eight kinds are listed, each under the name 7-Zip uses for its filter.
INSTANTIATE_TEST_SUITE_P(Kinds, BcjSevenZip,
                         ::testing::Values(SevenZipCase{"BCJ", BcjKind::X86}, SevenZipCase{"ARM", BcjKind::Arm},
                                           SevenZipCase{"ARMT", BcjKind::ArmThumb}, SevenZipCase{"ARM64", BcjKind::Arm64},
                                           SevenZipCase{"PPC", BcjKind::PowerPc}, SevenZipCase{"SPARC", BcjKind::Sparc},
                                           SevenZipCase{"IA64", BcjKind::Ia64}, SevenZipCase{"RISCV", BcjKind::RiscV}),
                         [](const auto& p) { return std::string(p.param.method); });

}  // namespace
}  // namespace clean_codecs::testing
