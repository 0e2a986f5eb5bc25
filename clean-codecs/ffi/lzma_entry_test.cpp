/*
 * Runs the liblzma-style C entry points over streams packed by the xz and lzip tools or assembled
 * by build(), and checks the return code, the output and the number of input bytes taken. Most
 * tests create a decoder on a zeroed lzma_stream, pass it to decode(), which loops over lzma_code,
 * and release it with lzma_end; decode_xz() bundles these steps for .xz input. Tests about the
 * exact call at which a code appears call lzma_code themselves. Tests that need a tool skip when
 * it is not installed, while those on build() run regardless. The last test changes the
 * process-wide codec limit, which decoders created later would see, so it has to put it back.
 */
#include "clean-codecs/ffi/lzma.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/test_support.hpp"
#include "clean-codecs/xz/test_streams.hpp"

namespace clean_codecs::testing {
namespace {

// As the decoder's own memlimit argument this refuses nothing. The process-wide codec limit still
// applies beside it, as the last test shows.
constexpr std::uint64_t kNoLimit = UINT64_MAX;

// `ret` is the code of the last lzma_code call, `output` everything delivered up to and including
// that call, and `consumed` the input bytes really taken, which can be fewer than were offered.
struct Outcome {
  lzma_ret ret = LZMA_OK;
  Bytes output;
  std::size_t consumed = 0;
};

// Decodes as libarchive's read filters do: 64 KiB of output space per call, input in pieces of
// `piece` bytes, LZMA_RUN while more input is to come and LZMA_FINISH once it is all given
// (or LZMA_RUN throughout with `run_only`). Stops at the first code other than LZMA_OK.
Outcome decode(lzma_stream& strm, const Bytes& input, std::size_t piece = std::size_t{1} << 30, bool run_only = false) {
  Outcome r;
  Bytes block(65536);
  // Bounds the loop, so a decoder that answers LZMA_OK forever without progress ends the test with
  // LZMA_OK in `ret` instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    // Each round starts at the first byte not yet taken, so input the decoder left is offered
    // again. With 2500 bytes, a piece of 1000 and every piece fully taken, the rounds give 1000,
    // 1000 and 500, and only the third counts as last. Once all input is taken, `given` is 0 and
    // further rounds just drain output.
    const std::size_t given = std::min(piece, input.size() - r.consumed);
    strm.next_in = input.data() + r.consumed;
    strm.avail_in = given;
    strm.next_out = block.data();
    strm.avail_out = block.size();
    const bool last = r.consumed + given == input.size();
    r.ret = lzma_code(&strm, last && !run_only ? LZMA_FINISH : LZMA_RUN);
    // avail_in now holds what the decoder left over, so the difference is what it took.
    r.consumed += given - strm.avail_in;
    // avail_out is the unused tail of the block. The filled part has to be copied now, because the
    // next round writes over the same block.
    r.output.insert(r.output.end(), block.begin(), block.end() - static_cast<std::ptrdiff_t>(strm.avail_out));
    if (r.ret != LZMA_OK) break;
  }
  return r;
}

// Uses EXPECT_EQ because ASSERT_EQ contains a plain return and cannot stand in a function that
// returns a value. A failed creation is therefore recorded and the run still continues.
Outcome decode_xz(const Bytes& input, std::uint32_t flags = LZMA_CONCATENATED, std::uint64_t limit = kNoLimit) {
  lzma_stream strm{};
  EXPECT_EQ(lzma_stream_decoder(&strm, limit, flags), LZMA_OK);
  Outcome r = decode(strm, input);
  lzma_end(&strm);
  return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// std::mt19937 is fully specified by the standard, so a seed gives the same bytes on every run and
// platform.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

class XzEntry : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies may rely on xz being
  // there.
  void SetUp() override {
    if (!have_xz()) GTEST_SKIP() << "xz (xz-utils) is not installed";
  }
  // When xz fails, this records the failure and returns empty bytes rather than stopping the test,
  // so a follow-on decode error may appear next to the real cause.
  Bytes xz(const Bytes& plain, const std::string& args = "") {
    auto packed = xz_compress(plain, args);
    EXPECT_TRUE(packed) << "xz " << args;
    return packed.value_or(Bytes{});
  }
};

TEST_F(XzEntry, EachCheckOfXzDecodes) {
  const Bytes plain = sample_plain(300000, 11);
  for (const char* check : {"none", "crc32", "crc64", "sha256"}) {
    SCOPED_TRACE(check);
    const Bytes packed = xz(plain, std::string("--check=") + check);
    // Both modes reach LZMA_STREAM_END here because decode() sends LZMA_FINISH with the last
    // piece. The 300000 plain bytes need at least five calls at 65536 bytes of output each, so the
    // decoder also has to resume in mid-stream.
    for (const std::uint32_t flags : {0u, LZMA_CONCATENATED}) {
      const Outcome r = decode_xz(packed, flags);
      EXPECT_EQ(r.ret, LZMA_STREAM_END);
      EXPECT_EQ(r.output, plain);
      EXPECT_EQ(r.consumed, packed.size());
    }
    // Small pieces of input, as a pipe delivers them.
    const Outcome r = [&] {
      lzma_stream strm{};
      EXPECT_EQ(lzma_stream_decoder(&strm, kNoLimit, LZMA_CONCATENATED), LZMA_OK);
      Outcome run = decode(strm, packed, 1000);
      lzma_end(&strm);
      return run;
    }();
    EXPECT_EQ(r.ret, LZMA_STREAM_END);
    EXPECT_EQ(r.output, plain);
  }
}

TEST_F(XzEntry, ConcatenationPaddingAndTrailingBytes) {
  const Bytes p1 = sample_plain(40000, 1);
  const Bytes p2 = sample_plain(30000, 2);
  const Bytes s1 = xz(p1, "--check=crc64");
  const Bytes s2 = xz(p2, "--check=crc32");
  const Bytes both = cat({p1, p2});
  const Bytes garbage(40, 0x47);

  struct Case {
    const char* name;
    Bytes input;
    std::uint32_t flags;
    lzma_ret ret;
    // Left empty where the case makes no claim: after an error, the amount already delivered is
    // not compared.
    std::optional<Bytes> output;
    std::optional<std::size_t> consumed;
  };
  // Padding counts only in multiples of four zero bytes: eight are accepted and included in
  // `consumed`, three are a data error. With flags 0 the decoder stops at the first footer, so
  // whatever follows is neither read nor judged.
  const std::vector<Case> cases = {
      {"two streams, concatenated", cat({s1, s2}), LZMA_CONCATENATED, LZMA_STREAM_END, both, s1.size() + s2.size()},
      {"two streams, single: the second stays unconsumed", cat({s1, s2}), 0, LZMA_STREAM_END, p1, s1.size()},
      {"four padding zeros between", cat({s1, Bytes(4, 0), s2}), LZMA_CONCATENATED, LZMA_STREAM_END, both, {}},
      {"eight padding zeros at the end", cat({s1, Bytes(8, 0)}), LZMA_CONCATENATED, LZMA_STREAM_END, p1, s1.size() + 8},
      {"three padding zeros between", cat({s1, Bytes(3, 0), s2}), LZMA_CONCATENATED, LZMA_DATA_ERROR, {}, {}},
      {"three padding zeros at the end", cat({s1, Bytes(3, 0)}), LZMA_CONCATENATED, LZMA_DATA_ERROR, {}, {}},
      {"garbage after a concatenated stream", cat({s1, garbage}), LZMA_CONCATENATED, LZMA_DATA_ERROR, {}, {}},
      {"garbage after a single stream stays", cat({s1, garbage}), 0, LZMA_STREAM_END, p1, s1.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = decode_xz(c.input, c.flags);
    EXPECT_EQ(r.ret, c.ret);
    if (c.output) {
      EXPECT_EQ(r.output, *c.output);
    }
    if (c.consumed) {
      EXPECT_EQ(r.consumed, *c.consumed);
    }
  }
}

TEST_F(XzEntry, NotXzIsFormatOnceTwelveBytesAreRead) {
  const Bytes input = sample_plain(100, 3);
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, LZMA_CONCATENATED), LZMA_OK);
  Bytes out(100);
  strm.next_in = input.data();
  // One byte short of the 12-byte stream header: the decoder takes all eleven and gives no verdict
  // yet, although they are not the start of an .xz stream.
  strm.avail_in = 11;
  strm.next_out = out.data();
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_OK);
  EXPECT_EQ(strm.total_in, 11u);
  // next_in is not set again, since lzma_code has moved it on by 11. The 50 bytes offered now end
  // at offset 61, inside the 100-byte input.
  strm.avail_in = 50;
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_FORMAT_ERROR);
  lzma_end(&strm);
}

TEST_F(XzEntry, DamagedDataUnderSha256IsDataUnlessChecksAreIgnored) {
  // Random bytes stay stored in LZMA2, so a changed byte reaches the output unnoticed by LZMA2
  // and only the check can catch it.
  const Bytes plain = random_bytes(50000, 7);
  Bytes packed = xz(plain, "--check=sha256");
  // The middle of the file lies well inside the stored data, away from the headers, index and
  // footer, whose own checks would report the change.
  packed[packed.size() / 2] ^= 0x01;
  EXPECT_EQ(decode_xz(packed).ret, LZMA_DATA_ERROR);
  const Outcome ignored = decode_xz(packed, LZMA_CONCATENATED | LZMA_IGNORE_CHECK);
  EXPECT_EQ(ignored.ret, LZMA_STREAM_END);
  // Stored chunks keep their lengths, so a flipped bit changes the content but not the size.
  ASSERT_EQ(ignored.output.size(), plain.size());
  EXPECT_NE(ignored.output, plain);
}

TEST(XzEntryBuilt, UnverifiedCheckIdsAreSkippedByTheirPublishedSizes) {
  const Bytes plain = sample_plain(3000, 4);
  // The ids left out, 0, 1, 4 and 10, are none, CRC32, CRC64 and SHA-256, which the xz-made
  // streams above cover. Two blocks are used because a wrongly sized check field would put the
  // start of the second block in the wrong place.
  for (const int id : {2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15}) {
    SCOPED_TRACE(id);
    const Outcome r = decode_xz(build(static_cast<std::uint8_t>(id), {plain, plain}));
    EXPECT_EQ(r.ret, LZMA_STREAM_END);
    EXPECT_EQ(r.output, cat({plain, plain}));
  }
}

TEST_F(XzEntry, StreamWithoutBlocksIsEmpty) {
  // For empty input xz writes a header, an index without records and a footer, so the index comes
  // where a first block header could stand.
  const Outcome r = decode_xz(xz({}));
  EXPECT_EQ(r.ret, LZMA_STREAM_END);
  EXPECT_TRUE(r.output.empty());
}

TEST(XzEntryBuilt, FaultsInIndexAndBlockHeaders) {
  const Bytes plain = sample_plain(5000, 8);
  Bytes long_props;  // LZMA2 says 200 property bytes in a header that holds far fewer
  long_props = block_header({0x00, 0x21, 0xC8, 0x01, 0x00});
  Bytes past = stream_header(1);
  past.insert(past.end(), long_props.begin(), long_props.end());
  // Leaves input after the bad header, so the expected code cannot come from running out of bytes.
  past.resize(past.size() + 64, 0);

  struct Case {
    const char* name;
    Bytes input;
    lzma_ret ret;
  };
  // Each callback alters one property of an otherwise valid stream. The control row shows that the
  // unaltered stream decodes, so an error in the other rows comes from the alteration.
  const std::vector<Case> cases = {
      {"index lists one block too many", build(1, {plain}, [](BuiltStream& s) { s.extra_index_records = 1; }),
       LZMA_DATA_ERROR},
      {"index has a wrong uncompressed size", build(1, {plain}, [](BuiltStream& s) { s.index_size_delta = 1; }),
       LZMA_DATA_ERROR},
      {"properties past the block header", past, LZMA_OPTIONS_ERROR},
      {"unknown filter", build(1, {plain}, [](BuiltStream& s) { s.extra_filter = {0x7F, 0x00}; }), LZMA_OPTIONS_ERROR},
      {"the control", build(1, {plain}), LZMA_STREAM_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_xz(c.input).ret, c.ret);
  }
}

TEST_F(XzEntry, DictionaryAboveTheLimitIsMemlimitAtTheBlockHeader) {
  // The dictionary size declared in the block header is what counts against the limit, not the
  // 1000 bytes of data.
  const Bytes packed = xz(sample_plain(1000, 1), "--lzma2=dict=64MiB");
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, std::uint64_t{32} << 20, 0), LZMA_OK);
  Bytes out(4096);
  strm.next_in = packed.data();
  strm.avail_in = 12;  // the stream header only
  strm.next_out = out.data();
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_OK);
  strm.avail_in = packed.size() - 12;
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_MEMLIMIT_ERROR);
  EXPECT_EQ(strm.total_out, 0u);
  lzma_end(&strm);
  // The same stream within a larger limit.
  EXPECT_EQ(decode_xz(packed, 0, std::uint64_t{80} << 20).ret, LZMA_STREAM_END);
}

TEST_F(XzEntry, CutInputUnderFinishIsOkThenBuf) {
  const Bytes plain = sample_plain(100000, 5);
  const Bytes packed = xz(plain);
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, LZMA_CONCATENATED), LZMA_OK);
  Bytes out(plain.size());
  strm.next_in = cut.data();
  strm.avail_in = cut.size();
  strm.next_out = out.data();
  // There is room for the whole plain text, so a lack of output space cannot explain the codes
  // below.
  strm.avail_out = out.size();
  // This call still makes progress by taking the remaining input, so it is LZMA_OK even under
  // LZMA_FINISH. Only the next call, with nothing left to read, reports LZMA_BUF_ERROR.
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_OK);
  EXPECT_EQ(strm.avail_in, 0u);
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_BUF_ERROR);
  // The failure is latched.
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_BUF_ERROR);
  lzma_end(&strm);
}

TEST_F(XzEntry, ConcatenatedEndNeedsFinish) {
  const Bytes plain = sample_plain(1000, 6);
  const Bytes packed = xz(plain);
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, LZMA_CONCATENATED), LZMA_OK);
  Bytes out(2000);
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  // Another stream could follow the footer, so under LZMA_RUN the decoder takes everything and
  // delivers all output but cannot declare the end. LZMA_FINISH tells it that nothing more comes,
  // and repeating that call gives the same answer.
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_OK);
  EXPECT_EQ(strm.total_in, packed.size());
  EXPECT_EQ(strm.total_out, plain.size());
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  lzma_end(&strm);

  // Without concatenation the footer is the end.
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, 0), LZMA_OK);
  // The first run moved these pointers and counts, so the second decoder needs them set afresh.
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_STREAM_END);
  lzma_end(&strm);
}

TEST_F(XzEntry, NoOutputSpaceStillReadsHeaders) {
  const Bytes packed = xz(sample_plain(1000, 6));
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, 0), LZMA_OK);
  // next_out and avail_out stay null and zero from the initialisation, so only progress on the
  // input is possible.
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_RUN), LZMA_OK);
  // Stream header and the block header at least.
  EXPECT_GE(strm.total_in, 12u + 8u);
  EXPECT_EQ(strm.total_out, 0u);
  lzma_end(&strm);
}

// The other callers' roads: .lzma through the alone decoder (the lzma filter and zip's LZMA
// method), raw chains through lzma_properties_decode and lzma_raw_decoder (lzip, 7-Zip).
TEST_F(XzEntry, AloneStreamFromXz) {
  const Bytes plain = sample_plain(80000, 12);
  // The .lzma format carries no integrity check, so comparing the output is what proves the decode
  // right.
  const Bytes packed = xz(plain, "--format=lzma");
  lzma_stream strm{};
  ASSERT_EQ(lzma_alone_decoder(&strm, kNoLimit), LZMA_OK);
  const Outcome r = decode(strm, packed, 333);
  lzma_end(&strm);
  EXPECT_EQ(r.ret, LZMA_STREAM_END);
  EXPECT_EQ(r.output, plain);
}

TEST_F(XzEntry, RawChainsFromXzThroughPropertiesDecode) {
  const Bytes plain = sample_plain(60000, 13);
  struct Case {
    const char* args;
    std::vector<std::pair<lzma_vli, Bytes>> filters;  // id and encoded properties
  };
  // The property bytes restate the xz arguments. For LZMA1, (pb * 5 + lp) * 9 + lc = (2 * 5 + 0) *
  // 9 + 3 = 93 = 0x5D, followed by the dictionary size in little-endian order, 0x00100000 = 1 MiB.
  // For LZMA2, 0x10 = 16 means 2 << (16 / 2 + 11) = 1 MiB. Delta stores the distance minus one, so
  // 4 becomes 3. The x86 filter needs no properties.
  const std::vector<Case> cases = {
      {"--format=raw --lzma1=dict=1MiB,lc=3,lp=0,pb=2", {{LZMA_FILTER_LZMA1, {0x5D, 0x00, 0x00, 0x10, 0x00}}}},
      {"--format=raw --lzma2=dict=1MiB", {{LZMA_FILTER_LZMA2, {0x10}}}},
      {"--format=raw --delta=dist=4 --lzma2=dict=1MiB", {{LZMA_FILTER_DELTA, {0x03}}, {LZMA_FILTER_LZMA2, {0x10}}}},
      {"--format=raw --x86 --lzma2=dict=1MiB", {{LZMA_FILTER_X86, {}}, {LZMA_FILTER_LZMA2, {0x10}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Bytes packed = xz(plain, c.args);
    // One slot more than the longest chain, for the LZMA_VLI_UNKNOWN entry that ends the list.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    std::size_t n = 0;
    for (const auto& [id, props] : c.filters) {
      filters[n].id = id;
      ASSERT_EQ(lzma_properties_decode(&filters[n], nullptr, props.data(), props.size()), LZMA_OK);
      ++n;
    }
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_stream strm{};
    const lzma_ret attached = lzma_raw_decoder(&strm, filters);
    // With a null allocator the options come from malloc and belong to the caller. They are freed
    // before the assertion, so a failed creation does not leak them, and before decoding, so the
    // decoder must not depend on them after its creation. Freeing null is harmless for a filter
    // without options.
    for (std::size_t i = 0; i < n; ++i) std::free(filters[i].options);
    ASSERT_EQ(attached, LZMA_OK);
    // The 7-Zip reader's way: LZMA_RUN only.
    const Outcome r = decode(strm, packed, 4096, true);
    lzma_end(&strm);
    // No call announced the end of the input, so this code has to come from the end marker inside
    // the data.
    EXPECT_EQ(r.ret, LZMA_STREAM_END);
    EXPECT_EQ(r.output, plain);
  }
}

TEST(LzipMember, DecodesTheWayTheLzipFilterDrivesIt) {
  if (!sys::testing::have_tool("lzip")) GTEST_SKIP() << "lzip is not installed";
  const Bytes plain = sample_plain(90000, 14);
  sys::testing::TempDir dir;
  {
    // The enclosing braces close the file, so all bytes are written out before lzip opens it.
    std::ofstream out(dir / "plain", std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  ASSERT_TRUE(sys::testing::command_output("lzip -c " + sys::testing::shell_quote((dir / "plain").string()) + " > " +
                                           sys::testing::shell_quote((dir / "plain.lz").string())));
  const Bytes lz = read_file(dir / "plain.lz");
  // 6 header bytes plus 20 trailer bytes; anything shorter would make the body range below
  // invalid.
  ASSERT_GT(lz.size(), 26u);
  // Header: "LZIP", version, coded dictionary size; trailer: CRC32, data size, member size.
  const unsigned log2dic = lz[5] & 0x1F;
  // The low five bits give a power of two and the top three the number of sixteenths to subtract.
  // For 0x34 that is 1 << 20 = 1048576, less 1 * 65536, giving 983040. The smallest size, 1 << 12,
  // is not reduced.
  std::uint32_t dict = 1u << log2dic;
  if (log2dic > 12) dict -= (dict / 16) * (lz[5] >> 5);
  // An lzip header has no field for lc, lp and pb, because the format fixes them at 3, 0 and 2,
  // hence the constant first byte. The dictionary size follows in little-endian order.
  const Bytes props{0x5D, static_cast<std::uint8_t>(dict), static_cast<std::uint8_t>(dict >> 8),
                    static_cast<std::uint8_t>(dict >> 16), static_cast<std::uint8_t>(dict >> 24)};
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  ASSERT_EQ(lzma_properties_decode(&filters[0], nullptr, props.data(), props.size()), LZMA_OK);
  lzma_stream strm{};
  const lzma_ret attached = lzma_raw_decoder(&strm, filters);
  std::free(filters[0].options);
  ASSERT_EQ(attached, LZMA_OK);
  const Bytes body(lz.begin() + 6, lz.end() - 20);
  const Outcome r = decode(strm, body);
  lzma_end(&strm);
  EXPECT_EQ(r.ret, LZMA_STREAM_END);
  EXPECT_EQ(r.output, plain);
  // The raw decoder sees neither header nor trailer, so comparing the CRC32 is left to its caller,
  // as done here. The trailer stores it little-endian in its first four bytes.
  const std::uint32_t crc = lzma_crc32(r.output.data(), r.output.size(), 0);
  const std::size_t t = lz.size() - 20;
  EXPECT_EQ(crc, std::uint32_t{lz[t]} | std::uint32_t{lz[t + 1]} << 8 | std::uint32_t{lz[t + 2]} << 16 |
                     std::uint32_t{lz[t + 3]} << 24);
}

TEST(LzmaEntryCodecLimit, ReadOnceWhenTheDecoderIsMade) {
  const Bytes plain = sample_plain(2000, 15);
  // The property 18 means 2 << (18 / 2 + 11) = 2 MiB, twice the 1 MiB limit set below.
  const Bytes packed = build(1, {plain}, [](BuiltStream& s) { s.dict_prop = 18; });  // 2 MiB
  lzma_stream strm{};
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, 0), LZMA_OK);
  // Lowered after the decoder exists: this decoder keeps the limit it read.
  ffi::set_mem_limit(std::uint64_t{1} << 20);
  Outcome r = decode(strm, packed);
  lzma_end(&strm);
  EXPECT_EQ(r.ret, LZMA_STREAM_END);
  // A new decoder sees it, even with a higher limit of its own.
  ASSERT_EQ(lzma_stream_decoder(&strm, kNoLimit, 0), LZMA_OK);
  // The refusal shows up here and not at creation, because the dictionary size is known only once
  // the block header is read.
  r = decode(strm, packed);
  lzma_end(&strm);
  // The value is process-wide, so leaving it lowered would affect decoders that later tests create
  // in the same process.
  ffi::set_mem_limit(ffi::kNoMemLimit);
  EXPECT_EQ(r.ret, LZMA_MEMLIMIT_ERROR);
}

}  // namespace
}  // namespace clean_codecs::testing
