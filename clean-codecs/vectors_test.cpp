// Streams of independent encoders, made at test time, decode to their plain data however the
// input and the output space are cut into pieces: Python's lzma module (.lzma with unknown and
// known size, raw LZMA with several lc/lp/pb, raw LZMA2 with several dictionaries) and 7-Zip for
// lc above 4, which liblzma refuses.

#include <gtest/gtest.h>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/lzma/alone.hpp"
#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/lzma2/decoder.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {
namespace {

// Selects two things that must agree: the encoder call in make and the decoder that reads its
// result. AloneKnownSize uses the same encoder output as Alone and differs by the size that make
// patches into the header.
enum class VectorKind : std::uint8_t { Alone, AloneKnownSize, RawLzma, RawLzma2, SevenZip, SevenZipLzma2 };

struct Vector {
  const char* name;
  VectorKind kind;
  std::string filters;  // Python filter list, or the 7-Zip method
  // Used by the raw kinds, whose streams have no header to carry these values. The other kinds
  // leave props and dict at zero and take the settings from the filters or the stream itself.
  lzma::Properties props;
  std::uint32_t dict;
  // Length of the plain data asked of the encoder script; the test fails if the plain file has
  // another length.
  std::size_t size;
};

std::string lzma1(lzma::Properties p, std::uint32_t dict) {
  return "[{'id': lzma.FILTER_LZMA1, 'lc': " + std::to_string(p.lc) + ", 'lp': " + std::to_string(p.lp) +
         ", 'pb': " + std::to_string(p.pb) + ", 'dict_size': " + std::to_string(dict) + "}]";
}

std::string lzma2(lzma::Properties p, std::uint32_t dict) {
  return "[{'id': lzma.FILTER_LZMA2, 'lc': " + std::to_string(p.lc) + ", 'lp': " + std::to_string(p.lp) +
         ", 'pb': " + std::to_string(p.pb) + ", 'dict_size': " + std::to_string(dict) + "}]";
}

// Each raw entry keeps lc + lp at 4 or less, the liblzma limit, while the 7-Zip LZMA entries start
// at lc 5. The raw sizes of 100000 and 150000 bytes exceed the 4 KiB, 8 KiB and 64 KiB
// dictionaries, so the window has to wrap there; with 1 MiB and 8 MiB it never fills.
std::vector<Vector> vectors() {
  using P = lzma::Properties;
  return {
      {"AloneUnknownSize", VectorKind::Alone, "", {}, 0, 200000},
      {"AloneSmallDictionary", VectorKind::Alone, lzma1(P{3, 0, 2}, 4096), {}, 0, 100000},
      {"AloneKnownSize", VectorKind::AloneKnownSize, "", {}, 0, 100000},
      {"RawLc0Lp0Pb0", VectorKind::RawLzma, "", P{0, 0, 0}, 1 << 16, 100000},
      {"RawLc3Lp0Pb2", VectorKind::RawLzma, "", P{3, 0, 2}, 1 << 20, 100000},
      {"RawLc4Lp0Pb4", VectorKind::RawLzma, "", P{4, 0, 4}, 1 << 16, 100000},
      {"RawLc1Lp3Pb1", VectorKind::RawLzma, "", P{1, 3, 1}, 8192, 100000},
      {"RawLc0Lp4Pb0", VectorKind::RawLzma, "", P{0, 4, 0}, 1 << 16, 100000},
      {"Lzma2Dict4KiB", VectorKind::RawLzma2, "", P{3, 0, 2}, 4096, 150000},
      {"Lzma2Dict64KiB", VectorKind::RawLzma2, "", P{3, 0, 2}, 1 << 16, 150000},
      {"Lzma2Dict8MiB", VectorKind::RawLzma2, "", P{3, 0, 2}, 8 << 20, 150000},
      {"Lzma2Lc1Lp3Pb0", VectorKind::RawLzma2, "", P{1, 3, 0}, 1 << 20, 150000},
      {"SevenZipLc5", VectorKind::SevenZip, "LZMA:lc5:d64k", {}, 0, 100000},
      {"SevenZipLc6Lp2", VectorKind::SevenZip, "LZMA:lc6:lp2:d1m", {}, 0, 100000},
      {"SevenZipLc8Lp4", VectorKind::SevenZip, "LZMA:lc8:lp4:pb0:d64k", {}, 0, 60000},
      {"SevenZipLc7Pb4", VectorKind::SevenZip, "LZMA:lc7:pb4:d4k", {}, 0, 60000},
      // 7-Zip's LZMA2 stores incompressible chunks and continues the coder state after them.
      {"SevenZipLzma2StoredChunks", VectorKind::SevenZipLzma2, "LZMA2:d64k", {}, 0, 200000},
  };
}

// Single bytes put a break at every position of one side. 37 and 1001 share no factor, so in the
// last feed the input and output breaks drift against each other.
constexpr Feed kFeeds[] = {
    {"Whole", kWhole, kWhole},
    {"OneByteIn", 1, kWhole},
    {"OneByteOut", kWhole, 1},
    {"OddPieces", 37, 1001},
};

// Runs the encoder for this kind, then reads back the files "plain" and "packed" that it left in
// dir. A failed encoder gives nullopt, and neither file is read.
std::optional<Made> make(const Vector& v, const sys::testing::TempDir& dir) {
  bool ok = false;
  switch (v.kind) {
    case VectorKind::Alone:
    case VectorKind::AloneKnownSize:
      ok = python_vector(dir, "FORMAT_ALONE", v.filters, 1, v.size);
      break;
    case VectorKind::RawLzma:
      ok = python_vector(dir, "FORMAT_RAW", lzma1(v.props, v.dict), 2, v.size);
      break;
    case VectorKind::RawLzma2:
      ok = python_vector(dir, "FORMAT_RAW", lzma2(v.props, v.dict), 3, v.size);
      break;
    case VectorKind::SevenZip:
      ok = seven_zip_vector(dir, v.filters, 4, v.size);
      break;
    case VectorKind::SevenZipLzma2:
      ok = seven_zip_vector(dir, v.filters, 5, v.size, 50);
      break;
  }
  if (!ok) return std::nullopt;
  Made m{read_file(dir / "plain"), read_file(dir / "packed")};
  // An .lzma header is one properties byte, four dictionary bytes and then the size,
  // little-endian, at offsets 5 to 12. For 100000 (0x186A0) the loop writes A0 86 01 and five
  // zeros; all eight bytes must be replaced, since "unknown" is all ones.
  if (v.kind == VectorKind::AloneKnownSize) {
    // The encoder writes "unknown"; declaring the true size leaves its end marker unread.
    for (int i = 0; i < 8; ++i) m.packed[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m.plain.size() >> (8 * i));
  }
  return m;
}

// Gives a new decoder on each call. The lambda owns it through a shared_ptr, so copies of the step
// advance one common state, and a used step cannot start another stream.
StepFn decoder_for(const Vector& v) {
  switch (v.kind) {
    case VectorKind::Alone:
    case VectorKind::AloneKnownSize:
    case VectorKind::SevenZip: {
      auto d = std::make_shared<lzma::AloneDecoder>(ffi::kNoMemLimit);
      return [d](InBytes in, OutBytes out, bool last) { return d->decode(in, out, last); };
    }
    // Nothing in a raw stream tells its settings, so props and dict must be the ones lzma1 wrote
    // into the encoder's filter list.
    case VectorKind::RawLzma: {
      auto d = std::make_shared<lzma::LzmaDecoder>(*lzma::LzmaDecoder::create(v.props, v.dict, std::nullopt));
      return [d](InBytes in, OutBytes out, bool) { return d->decode(in, false, out); };
    }
    // LZMA2 chunk headers carry lc, lp and pb, so only the dictionary size has to be passed in.
    case VectorKind::RawLzma2: {
      auto d = std::make_shared<lzma2::Lzma2Decoder>(*lzma2::Lzma2Decoder::create(v.dict));
      return [d](InBytes in, OutBytes out, bool) { return d->decode(in, out); };
    }
    // This dictionary size comes from the packed data, which is not at hand here; the test calls
    // lzma2_with_property_byte instead.
    case VectorKind::SevenZipLzma2:
      break;
  }
  return {};
}

// A 7-Zip LZMA2 stream: its property byte gives the dictionary, 2 or 3 times a power of two.
StepFn lzma2_with_property_byte(std::uint8_t props) {
  // The low bit picks 2 or 3 and the other bits the shift: byte 8 gives 2 << 15 = 64 KiB, byte 9
  // gives 3 << 15 = 96 KiB.
  const auto dict = static_cast<std::uint32_t>((2u | (props & 1u)) << (props / 2 + 11));
  auto d = std::make_shared<lzma2::Lzma2Decoder>(*lzma2::Lzma2Decoder::create(dict));
  return [d](InBytes in, OutBytes out, bool) { return d->decode(in, out); };
}

class OracleVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(OracleVectors, DecodeAlikeInAnyPieces) {
  const Vector& v = GetParam();
  const bool seven_zip = v.kind == VectorKind::SevenZip || v.kind == VectorKind::SevenZipLzma2;
  if (seven_zip ? !have_7z_tools() : !have_python_lzma()) {
    GTEST_SKIP() << (seven_zip ? "7zz or python3-py7zr is not installed (tools/setup installs them)"
                               : "/usr/bin/python3 with lzma is not available");
  }
  sys::testing::TempDir dir;
  auto made = make(v, dir);
  ASSERT_TRUE(made) << "the encoder failed";
  ASSERT_EQ(made->plain.size(), v.size);
  InBytes packed = made->packed;
  if (v.kind == VectorKind::SevenZipLzma2) {
    // The property byte is not part of the chunk sequence, so the decoder must start after it.
    // made->packed keeps it for the dictionary size below.
    packed = packed.subspan(1);
    const Bytes controls = read_file(dir / "controls");
    // Control bytes 0x01 and 0x02 mark stored chunks, with and without a dictionary reset. Without
    // this check the vector could pass while holding compressed chunks alone.
    ASSERT_TRUE(std::any_of(controls.begin(), controls.end(), [](std::uint8_t c) { return c == 0x01 || c == 0x02; }))
        << "the stream has no stored chunk to test";
  }
  for (const Feed& feed : kFeeds) {
    SCOPED_TRACE(feed.name);
    const StepFn step = v.kind == VectorKind::SevenZipLzma2 ? lzma2_with_property_byte(made->packed[0]) : decoder_for(v);
    const Decoded d = drive(step, packed, feed);
    ASSERT_FALSE(d.failure) << d.failure->display();
    EXPECT_TRUE(d.ended);
    // Compared as a bool, so a mismatch reports a length rather than printing both buffers.
    EXPECT_TRUE(d.output == made->plain) << "output of " << d.output.size() << " bytes differs";
    // With a declared size the decoder stops at the last plain byte, so the marker must remain in
    // the input. Every other kind must use up its input exactly.
    if (v.kind == VectorKind::AloneKnownSize) {
      EXPECT_LT(d.consumed, made->packed.size()) << "the end marker after the known size was read";
    } else {
      EXPECT_EQ(d.consumed, packed.size());
    }
  }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Encoders, OracleVectors, ::testing::ValuesIn(vectors()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clean_codecs::testing
