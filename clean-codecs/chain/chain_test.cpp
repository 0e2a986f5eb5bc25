// The filter chain: the property table, the shapes and memory estimates it accepts, delta and
// branch stages over hand-made stored LZMA2 streams, and xz's raw streams with its filters.

#include "clean-codecs/chain/chain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {
namespace {

using chain::Chain;
using chain::FilterList;
using chain::FilterSpec;
using FailKind = CodecFailure::Kind;

// The default dictionary equals the smallest window the estimate counts, so the expected memory
// figures can use 4096 directly.
FilterSpec lzma2_spec(std::uint32_t dict = 4096) {
  FilterSpec f;
  f.kind = FilterSpec::Kind::Lzma2;
  f.dict_size = dict;
  return f;
}

FilterSpec lzma1_spec(lzma::Properties props = {}, std::uint32_t dict = 4096) {
  FilterSpec f;
  f.kind = FilterSpec::Kind::Lzma1;
  f.props = props;
  f.dict_size = dict;
  return f;
}

// Takes the real distance, 1 to 256, not the property byte, which is one less.
FilterSpec delta_spec(std::uint32_t distance) {
  FilterSpec f;
  f.kind = FilterSpec::Kind::Delta;
  f.distance = distance;
  return f;
}

// start is the address the converter assumes for the first byte; it changes the result because
// branch targets are converted relative to their position.
FilterSpec branch_spec(bcj::Kind arch, std::uint32_t start = 0) {
  FilterSpec f;
  f.kind = FilterSpec::Kind::Branch;
  f.arch = arch;
  f.start_offset = start;
  return f;
}

// --- The property table ---

struct PropsCase {
  const char* name;
  std::uint64_t id;
  Bytes props;
  std::optional<FilterSpec> expected;  // none: Options
};

class FilterProps : public ::testing::TestWithParam<PropsCase> {};

// A refused case must fail with Options in particular, and an accepted one must equal the spec
// built by the helpers above, so a field set by mistake also shows up.
TEST_P(FilterProps, DecodesOrRefuses) {
  const auto& c = GetParam();
  auto spec = FilterSpec::from_props(c.id, c.props);
  if (!c.expected) {
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().kind(), FailKind::Options);
    // Leaves here because a refused result holds no spec to compare.
    return;
  }
  ASSERT_TRUE(spec) << spec.error().display();
  EXPECT_EQ(*spec, *c.expected);
}

// Worked values: a delta byte of 255 means distance 256. The start bytes 10 00 00 01 are
// little-endian, giving 0x01000010. An LZMA2 byte b means (2 | (b & 1)) << (b / 2 + 11), so 0
// gives 4096 and 19 gives 3 << 20; 40 stands for 0xFFFFFFFF and 41 is out of range. The LZMA1 byte
// 93 is 2 * 45 + 3, hence lc 3, lp 0, pb 2, while 225 is 5 * 45 and would need pb 5, above the
// limit of 4.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterProps,
    ::testing::Values(PropsCase{"Delta1", 0x03, {0}, delta_spec(1)}, PropsCase{"Delta256", 0x03, {255}, delta_spec(256)},
                      PropsCase{"DeltaTwoBytes", 0x03, {1, 2}, std::nullopt},
                      PropsCase{"X86NoProps", 0x04, {}, branch_spec(bcj::Kind::X86)},
                      PropsCase{"PowerPcStart", 0x05, {0x10, 0, 0, 1}, branch_spec(bcj::Kind::PowerPc, 0x01000010)},
                      PropsCase{"RiscV", 0x0B, {}, branch_spec(bcj::Kind::RiscV)},
                      PropsCase{"BranchTwoBytes", 0x07, {1, 2}, std::nullopt},
                      PropsCase{"Lzma2Smallest", 0x21, {0}, lzma2_spec(4096)},
                      PropsCase{"Lzma2Odd", 0x21, {19}, lzma2_spec(3u << 20)},
                      PropsCase{"Lzma2Byte39", 0x21, {39}, lzma2_spec(3u << 30)},
                      PropsCase{"Lzma2Byte40", 0x21, {40}, lzma2_spec(0xFFFFFFFF)},
                      PropsCase{"Lzma2Byte41", 0x21, {41}, std::nullopt},
                      PropsCase{"Lzma2NoProps", 0x21, {}, std::nullopt},
                      PropsCase{"Lzma1", 0x4000000000000001, {93, 0, 0, 1, 0}, lzma1_spec({3, 0, 2}, 1 << 16)},
                      PropsCase{"Lzma1Byte225", 0x4000000000000001, {225, 0, 0, 1, 0}, std::nullopt},
                      PropsCase{"Lzma1FourBytes", 0x4000000000000001, {93, 0, 0, 1}, std::nullopt},
                      PropsCase{"UnknownId", 0x0C, {}, std::nullopt}, PropsCase{"Bcj2Id", 0x0303011B, {}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Shapes and memory ---

struct ShapeCase {
  const char* name;
  // Listed from the output side inwards, so the LZMA filter comes last in a valid case.
  FilterList filters;
  std::uint64_t limit;
  // Empty when the chain must be created.
  std::optional<CodecFailure> failure;
};

class ChainCreate : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ChainCreate, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto chain = Chain::create(c.filters, c.limit);
  if (!c.failure) {
    EXPECT_TRUE(chain) << chain.error().display();
    return;
  }
  ASSERT_FALSE(chain);
  // Compares the whole failure, so for a memory refusal the estimate it carries must match as well
  // as its kind.
  EXPECT_EQ(chain.error(), *c.failure);
}

constexpr std::uint64_t kLzma2SmallEstimate = 4096 + 61038;
// All 64 bits set, so the limit never causes the refusal in the shape cases.
constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

// The limit is inclusive: delta with the small LZMA2 needs 65134 + 256 = 65390 bytes, which passes
// at a limit of 65390 and fails at 65389. The largest dictionary brings the sum to 4295028333,
// which no longer fits in 32 bits. For Lzma1Estimate, lc 8 and lp 4 give 1536 << 12 = 6291456, the
// dictionary of 1 is raised to 4096, and the branch buffer adds 4096, for 6336110 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, ChainCreate,
    ::testing::Values(
        ShapeCase{"Lzma2Alone", {lzma2_spec()}, kUnlimited, std::nullopt},
        ShapeCase{"DeltaX86Lzma2", {delta_spec(4), branch_spec(bcj::Kind::X86), lzma2_spec()}, kUnlimited, std::nullopt},
        ShapeCase{"ThreeStagesLzma1",
                  {delta_spec(1), branch_spec(bcj::Kind::Arm), branch_spec(bcj::Kind::Sparc), lzma1_spec()},
                  kUnlimited,
                  std::nullopt},
        ShapeCase{"LzmaNotLast", {lzma2_spec(), delta_spec(1)}, kUnlimited, CodecFailure::options()},
        ShapeCase{"TwoLzmaFilters", {lzma1_spec(), lzma2_spec()}, kUnlimited, CodecFailure::options()},
        ShapeCase{"NoFilters", {}, kUnlimited, CodecFailure::options()},
        ShapeCase{"FiveFilters",
                  {delta_spec(1), delta_spec(2), delta_spec(3), delta_spec(4), lzma2_spec()},
                  kUnlimited,
                  CodecFailure::options()},
        ShapeCase{"LargestLzma2Dictionary",
                  {lzma2_spec(0xFFFFFFFF)},
                  0xFFFFFFFFull + 61038 - 1,
                  CodecFailure::mem_limit(0xFFFFFFFFull + 61038)},
        ShapeCase{"EstimateEqualToLimit", {delta_spec(2), lzma2_spec()}, kLzma2SmallEstimate + 256, std::nullopt},
        ShapeCase{"EstimateOneAboveLimit",
                  {delta_spec(2), lzma2_spec()},
                  kLzma2SmallEstimate + 255,
                  CodecFailure::mem_limit(kLzma2SmallEstimate + 256)},
        ShapeCase{"Lzma1Estimate",
                  {branch_spec(bcj::Kind::X86), lzma1_spec({8, 4, 0}, 1)},
                  4096 + (1536ull << 12) + 4096 + 36462 - 1,
                  CodecFailure::mem_limit(4096 + (1536ull << 12) + 4096 + 36462)}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Stages over stored LZMA2 chunks, whose payload passes to the stages unchanged ---

Bytes stored_lzma2(const Bytes& payload) {
  // Wraps the payload in uncompressed chunks, each with a control byte and a two-byte size; an
  // empty payload yields just the end marker.
  Bytes out;
  // A chunk holds at most 65536 bytes, because its size minus one has to fit in 16 bits.
  for (std::size_t at = 0; at < payload.size(); at += 0x10000) {
    const std::size_t n = std::min<std::size_t>(0x10000, payload.size() - at);
    // The first chunk resets the dictionary, as an LZMA2 stream must; later ones carry on with it.
    out.push_back(at == 0 ? 0x01 : 0x02);
    // The size goes in big-endian, less one: 5000 bytes are written as 13 87, which is 4999.
    out.push_back(static_cast<std::uint8_t>((n - 1) >> 8));
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0x00);
  return out;
}

// A chain that cannot be created is reported through the same failure field as a decoding error,
// so callers have one place to check.
Decoded decode_chain(const FilterList& filters, InBytes packed, Feed feed) {
  auto chain = Chain::create(filters, kUnlimited);
  if (!chain) {
    Decoded d;
    d.failure = chain.error();
    return d;
  }
  // The third argument from drive is ignored because Chain::decode takes only input and output.
  return drive([&](InBytes in, OutBytes out, bool) { return chain->decode(in, out); }, packed, feed);
}

// The numbers are the input and output piece sizes. Output pieces of 13 and 1 are shorter than a
// 32-byte delta run and so stay on the byte path, while 5000 is more than the 4096-byte branch
// buffer holds, so one call may need several refills.
const Feed kChainFeeds[] = {{"Whole", kWhole, kWhole}, {"OddPieces", 7, 13}, {"ByteOut", 5, 1}, {"LargeOut", 300, 5000}};

class DeltaStageDecode : public ::testing::TestWithParam<std::uint32_t> {};

// The payload is taken as differences, and the expected output comes from the plain one-byte rule,
// which knows nothing of runs or a ring.
TEST_P(DeltaStageDecode, MatchesTheByteRule) {
  const std::uint32_t distance = GetParam();
  Bytes payload(5000);
  // The i >> 5 term keeps the pattern from repeating every 256 bytes, so reading a ring slot one
  // lap off gives a wrong result.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
  Bytes expected = payload;
  // Bytes before the first full distance stay as they are, since the history starts as zeros.
  for (std::size_t i = distance; i < expected.size(); ++i)
    expected[i] = static_cast<std::uint8_t>(expected[i] + expected[i - distance]);
  const Bytes packed = stored_lzma2(payload);
  for (const Feed& feed : kChainFeeds) {
    SCOPED_TRACE(feed.name);
    const auto d = decode_chain({delta_spec(distance), lzma2_spec()}, packed, feed);
    ASSERT_FALSE(d.failure) << d.failure->display();
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.output, expected);
  }
}

// 31 stays on the byte path, 32 is the first distance that allows runs, and 256 is stored as 0.
// Distances that are no multiple of 32 make the read and write positions meet the ring's end at
// different times.
INSTANTIATE_TEST_SUITE_P(Distances, DeltaStageDecode, ::testing::Values(1u, 2u, 31u, 32u, 33u, 200u, 224u, 225u, 255u, 256u),
                         [](const auto& p) { return "Distance" + std::to_string(p.param); });

TEST(BranchStage, HandsOutAnInstructionCutByTheEndUnconverted) {
  Bytes payload(4000, 0x90);
  const Bytes call = {0xE8, 0x00, 0x00, 0x00, 0x00};
  payload.insert(payload.end(), call.begin(), call.end());
  payload.insert(payload.end(), {0xE8, 0x10, 0x00});  // operand cut short by the end
  // Copied with both E8 opcodes in place; just the four operand bytes of the complete call are
  // changed below, so the cut one at 4005 has to come out untouched.
  Bytes expected = payload;
  // The call at 4000 becomes relative: 0 − (4000 + 5).
  const std::uint32_t rel = 0u - 4005u;
  // The operand is little-endian: 0 - 4005 is 0xFFFFF05B, stored as 5B F0 FF FF.
  for (int k = 0; k < 4; ++k) expected[4001 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(rel >> (8 * k));
  const Bytes packed = stored_lzma2(payload);
  for (const Feed& feed : kChainFeeds) {
    SCOPED_TRACE(feed.name);
    const auto d = decode_chain({branch_spec(bcj::Kind::X86), lzma2_spec()}, packed, feed);
    ASSERT_FALSE(d.failure) << d.failure->display();
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.output, expected);
  }
}

// The Data failure arises in the innermost decoder and has to pass through both the branch and the
// delta stage without changing kind.
TEST(BranchStage, PassesDecoderFailuresThrough) {
  const Bytes corrupt = {0x03, 0x00, 0x00, 0x00};  // not a valid first control byte
  const auto d = decode_chain({delta_spec(1), branch_spec(bcj::Kind::Arm), lzma2_spec()}, corrupt, kChainFeeds[0]);
  ASSERT_TRUE(d.failure);
  EXPECT_EQ(d.failure->kind(), FailKind::Data);
}

// --- xz's raw streams ---

// Machine code of this system (the xz program) followed by words in which the opcodes and
// operand bytes of every processor kind are frequent.
const char* kCodeScript = R"(
import random, sys
rnd = random.Random(47)
code = open('/usr/bin/xz', 'rb').read()[4096:4096 + 40000]
hot = [0x00, 0xFF, 0xE8, 0xE9, 0xEB, 0x0F, 0x80, 0x94, 0x90, 0x48, 0x01, 0x40, 0x7F, 0xC0, 0xF0, 0xF8, 0xEF, 0x17, 0x97, 0x67, 0x03, 0x10]
words = bytes(rnd.choice(hot) if rnd.random() < 0.7 else rnd.randrange(256) for _ in range(60000))
open(sys.argv[1] + '/plain', 'wb').write(code + words)
)";

struct XzCase {
  const char* name;
  // Must describe the same chain as filters, because a raw stream has no header from which a
  // mismatch could be noticed.
  std::string options;
  FilterList filters;
};

class XzRawChain : public ::testing::TestWithParam<XzCase> {};

// Compresses the generated file with xz and expects this chain to restore it exactly in three ways
// of feeding.
TEST_P(XzRawChain, DecodesToTheSource) {
  if (!sys::testing::have_tool("xz")) GTEST_SKIP() << "xz is not installed (tools/setup installs xz-utils)";
  const auto& c = GetParam();
  sys::testing::TempDir dir;
  const std::string base = sys::testing::shell_quote(dir.path().string());
  ASSERT_TRUE(sys::testing::command_output("/usr/bin/python3 -c " + sys::testing::shell_quote(kCodeScript) + " " + base));
  ASSERT_TRUE(sys::testing::command_output("xz --format=raw " + c.options + " -c " + base + "/plain > " + base + "/packed"));
  const Bytes plain = read_file(dir.path() / "plain");
  const Bytes packed = read_file(dir.path() / "packed");
  for (const Feed& feed : {kChainFeeds[0], kChainFeeds[1], kChainFeeds[3]}) {
    SCOPED_TRACE(feed.name);
    const auto d = decode_chain(c.filters, packed, feed);
    ASSERT_FALSE(d.failure) << d.failure->display();
    EXPECT_TRUE(d.ended);
    // Leftover packed bytes fail the test even when the output is right, since the chain has to
    // find the end in the data itself.
    EXPECT_EQ(d.consumed, packed.size());
    // Compared inside EXPECT_TRUE so that a mismatch reports two sizes rather than printing both
    // buffers.
    EXPECT_TRUE(d.output == plain) << "decoded " << d.output.size() << " of " << plain.size() << " bytes";
  }
}

// 8 MiB, the dictionary size of xz's preset 6; a smaller window could not reach the longest match
// distances the encoder may use.
const std::uint32_t kPreset6 = 8u << 20;

// Each option string and its filter list go in the same order, and values given to xz, such as
// dist=4 or start=4096, are repeated in the spec. The LZMA1 rows use lc 3, lp 0, pb 2, which are
// the preset's settings.
INSTANTIATE_TEST_SUITE_P(
    Table, XzRawChain,
    ::testing::Values(
        XzCase{"Lzma2", "--lzma2=preset=6", {lzma2_spec(kPreset6)}},
        XzCase{"DeltaLzma2", "--delta=dist=4 --lzma2=preset=6", {delta_spec(4), lzma2_spec(kPreset6)}},
        XzCase{"Delta256Lzma2", "--delta=dist=256 --lzma2=preset=6", {delta_spec(256), lzma2_spec(kPreset6)}},
        XzCase{"X86Lzma2", "--x86 --lzma2=preset=6", {branch_spec(bcj::Kind::X86), lzma2_spec(kPreset6)}},
        XzCase{"X86StartLzma2", "--x86=start=4096 --lzma2=preset=6", {branch_spec(bcj::Kind::X86, 4096), lzma2_spec(kPreset6)}},
        XzCase{"ArmLzma2", "--arm --lzma2=preset=6", {branch_spec(bcj::Kind::Arm), lzma2_spec(kPreset6)}},
        XzCase{"ArmThumbLzma2", "--armthumb --lzma2=preset=6", {branch_spec(bcj::Kind::ArmThumb), lzma2_spec(kPreset6)}},
        XzCase{"Arm64Lzma2", "--arm64 --lzma2=preset=6", {branch_spec(bcj::Kind::Arm64), lzma2_spec(kPreset6)}},
        XzCase{"PowerPcLzma2", "--powerpc --lzma2=preset=6", {branch_spec(bcj::Kind::PowerPc), lzma2_spec(kPreset6)}},
        XzCase{"Ia64Lzma2", "--ia64 --lzma2=preset=6", {branch_spec(bcj::Kind::Ia64), lzma2_spec(kPreset6)}},
        XzCase{"SparcLzma2", "--sparc --lzma2=preset=6", {branch_spec(bcj::Kind::Sparc), lzma2_spec(kPreset6)}},
        XzCase{"DeltaX86Lzma2",
               "--delta=dist=2 --x86 --lzma2=preset=6",
               {delta_spec(2), branch_spec(bcj::Kind::X86), lzma2_spec(kPreset6)}},
        XzCase{"Lzma1", "--lzma1=preset=6", {lzma1_spec({3, 0, 2}, kPreset6)}},
        XzCase{"X86Lzma1", "--x86 --lzma1=preset=6", {branch_spec(bcj::Kind::X86), lzma1_spec({3, 0, 2}, kPreset6)}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clean_codecs::testing
