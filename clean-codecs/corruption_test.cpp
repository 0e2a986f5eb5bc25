// Damaged streams: cut short anywhere, a cut stream never ends as a success once the caller says
// the input is complete; with a byte changed anywhere, decoding fails or stays within the
// declared size, and always stops (the sanitizer build shows no fault on the way).

#include <gtest/gtest.h>

#include "clean-codecs/lzma/alone.hpp"
#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/lzma2/decoder.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {
namespace {

enum class CorruptKind : std::uint8_t { AloneUnknownSize, AloneKnownSize, RawLzma, RawLzma2 };

struct Damaged {
  const char* name;
  CorruptKind kind;
};

constexpr std::size_t kPlainSize = 20000;
// Raw LZMA has no header to carry these, so they must match what the encoder uses when make()
// names only a dictionary size.
const lzma::Properties kProps{3, 0, 2};

// Has the Python encoder write a plain and a packed file into dir and reads both back; nullopt
// when the encoder fails.
std::optional<Made> make(CorruptKind kind, const sys::testing::TempDir& dir) {
  const std::string lzma1 = "[{'id': lzma.FILTER_LZMA1, 'dict_size': 65536}]";
  const std::string lzma2 = "[{'id': lzma.FILTER_LZMA2, 'dict_size': 65536}]";
  const bool ok = kind == CorruptKind::RawLzma    ? python_vector(dir, "FORMAT_RAW", lzma1, 7, kPlainSize)
                  : kind == CorruptKind::RawLzma2 ? python_vector(dir, "FORMAT_RAW", lzma2, 7, kPlainSize)
                                           : python_vector(dir, "FORMAT_ALONE", lzma1, 7, kPlainSize);
  if (!ok) return std::nullopt;
  Made m{read_file(dir / "plain"), read_file(dir / "packed")};
  if (kind == CorruptKind::AloneKnownSize) {
    // A .lzma header is a property byte, four dictionary bytes and then the size, little-endian,
    // at offsets 5 to 12. The size 20000 is 0x4E20, so the bytes become 0x20, 0x4E and six zeros.
    // The end marker stays in the stream.
    for (std::size_t i = 0; i < 8; ++i) m.packed[5 + i] = static_cast<std::uint8_t>(m.plain.size() >> (8 * i));
  }
  return m;
}

// Each call builds a new decoder, so nothing carries over from one damaged input to the next. The
// closure holds it by shared_ptr, so copies of the closure go on with the same decoder state.
StepFn decoder_for(CorruptKind kind) {
  switch (kind) {
    case CorruptKind::AloneUnknownSize:
    case CorruptKind::AloneKnownSize: {
      // A damaged header may ask for a window of gigabytes; the helper's limit refuses that.
      auto d = std::make_shared<lzma::AloneDecoder>(std::uint64_t{64} << 20);
      return [d](InBytes in, OutBytes out, bool last) { return d->decode(in, out, last); };
    }
    case CorruptKind::RawLzma: {
      auto d = std::make_shared<lzma::LzmaDecoder>(*lzma::LzmaDecoder::create(kProps, 65536, std::nullopt));
      return [d](InBytes in, OutBytes out, bool last) { return d->decode(in, last, out); };
    }
    case CorruptKind::RawLzma2: {
      auto d = std::make_shared<lzma2::Lzma2Decoder>(*lzma2::Lzma2Decoder::create(65536));
      // This decoder is not told that the input is complete, so a cut shows only as a stream that
      // has not ended. That is why the truncation test asks for an error from the .lzma kinds
      // alone.
      return [d](InBytes in, OutBytes out, bool) { return d->decode(in, out); };
    }
  }
  return {};
}

// Every offset near the start (headers, range-coder initialisation), then a spread to the end.
std::vector<std::size_t> offsets(std::size_t size) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 40); ++i) at.push_back(i);
  // A packed size of 12000 gives steps of 100: 40, 140 and so on. The minimum step of 1 keeps the
  // loop moving when the size is below 120. Offsets may repeat, but each is below size.
  for (std::size_t i = 40; i < size; i += std::max<std::size_t>(1, size / 120)) at.push_back(i);
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 8); ++back) at.push_back(size - back);
  return at;
}

class Corruption : public ::testing::TestWithParam<Damaged> {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies can dereference
  // made_ without a check.
  void SetUp() override {
    if (!have_python_lzma()) GTEST_SKIP() << "/usr/bin/python3 with lzma is not available";
    made_ = make(GetParam().kind, dir_);
    ASSERT_TRUE(made_) << "the encoder failed";
  }
  sys::testing::TempDir dir_;
  std::optional<Made> made_;
};

TEST_P(Corruption, TruncatedNeverEndsAsSuccess) {
  const Bytes& packed = made_->packed;
  // Offsets stay below the full size, so at least the last byte is missing each time; a cut of 0
  // is an empty input.
  for (const std::size_t cut : offsets(packed.size())) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Decoded d = drive(decoder_for(GetParam().kind), InBytes(packed).first(cut), {"Whole", kWhole, 1 << 16});
    if (GetParam().kind == CorruptKind::AloneKnownSize && d.ended && !d.failure) {
      // Only the unread end marker after the known size may be missing.
      EXPECT_EQ(d.output, made_->plain);
      continue;
    }
    EXPECT_FALSE(d.ended && !d.failure);
    if (GetParam().kind == CorruptKind::AloneUnknownSize || GetParam().kind == CorruptKind::AloneKnownSize) {
      ASSERT_TRUE(d.failure) << "a cut .lzma stream under finish is an error";
      EXPECT_TRUE(d.failure->kind() == CodecFailure::Kind::Buf || d.failure->kind() == CodecFailure::Kind::Data)
          << d.failure->display();
    }
  }
}

TEST_P(Corruption, FlippedByteFailsOrStaysWithinTheDeclaredSize) {
  // The other kinds declare no size, so 4 MiB serves as their ceiling.
  const std::size_t bound = GetParam().kind == CorruptKind::AloneKnownSize ? kPlainSize : std::size_t{4} << 20;
  for (const std::size_t at : offsets(made_->packed.size())) {
    // The masks flip the lowest bit, the highest bit and all bits. None is zero, so the byte does
    // change.
    for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(flip));
      // A new copy each time keeps the damage to a single byte.
      Bytes damaged = made_->packed;
      damaged[at] ^= flip;
      const Decoded d = drive(decoder_for(GetParam().kind), damaged, {"Whole", kWhole, 1 << 16}, bound);
      // A reported failure is a good outcome here; only a run without one has its output measured.
      if (d.failure) continue;
      EXPECT_LE(d.output.size(), bound);
    }
  }
}

// The name becomes the end of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Streams, Corruption,
                         ::testing::Values(Damaged{"AloneUnknownSize", CorruptKind::AloneUnknownSize},
                                           Damaged{"AloneKnownSize", CorruptKind::AloneKnownSize},
                                           Damaged{"RawLzma", CorruptKind::RawLzma}, Damaged{"RawLzma2", CorruptKind::RawLzma2}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clean_codecs::testing
