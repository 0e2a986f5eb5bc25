/*
 * Checks that chunks survive encoding and decoding, that malformed ones are refused, and that
 * codec choice, precompressed detection and chunk arithmetic hold at their limits. The codec tests
 * build a set for one chunk size with codec_set and make an encoder or decoder over it. They feed
 * it text that compresses, random bytes that do not, or a frame assembled by hand. The encoder's
 * raw flag travels with the bytes into the decoder, which needs it to tell a stored copy from a
 * frame.
 */
#include "core-codec/codec.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core-codec/test_support.hpp"

namespace core_codec {
namespace {

using testing_support::codec_set;
using testing_support::shipped_settings;

// Adds 56 bytes per pass and cuts the overshoot: 1000 bytes take 18 passes and lose 8. The fixed
// seed gives the same text on each call, so lengths compressed separately can be compared.
Buffer text_like(std::size_t size) {
  Buffer out;
  const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
  std::mt19937 rng(7);
  while (out.size() < size) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
  }
  out.resize(size);
  return out;
}

Buffer random_bytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Buffer out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Takes the chunk size from the set, because create refuses a choice of another size; tests of
// that refusal call create directly.
ChunkEncoder encoder(const CodecSet& set, std::int32_t level = 6) {
  CodecChoice choice{std::nullopt, level, set.zstd_id(), static_cast<std::uint8_t>(set.window_log())};
  auto made = ChunkEncoder::create(set, choice);
  EXPECT_TRUE(made) << made.error().display();
  return std::move(*made);
}

// A hand-made frame of one raw block, so the header fields can be set freely.
Buffer crafted_frame(const Buffer& content, std::uint8_t window_exponent, bool with_content_size = true) {
  Buffer frame = {0x28, 0xB5, 0x2F, 0xFD};
  frame.push_back(with_content_size ? 0x80 : 0x00);  // 4-byte content size (or none), not single-segment
  frame.push_back(static_cast<std::uint8_t>(window_exponent << 3));  // window 2^(10 + exponent)
  if (with_content_size) {
    for (int k = 0; k < 4; ++k) frame.push_back(static_cast<std::uint8_t>(content.size() >> (8 * k)));
  }
  // The block header is 24 bits, low byte first: bit 0 marks the last block, bits 1 and 2 stay 0
  // for raw, and the size starts at bit 3. For 100 bytes that is 1 + 800 = 801, or 21 03 00 in
  // hex.
  const std::uint32_t block = 1U | static_cast<std::uint32_t>(content.size() << 3);  // last, raw
  for (int k = 0; k < 3; ++k) frame.push_back(static_cast<std::uint8_t>(block >> (8 * k)));
  frame.insert(frame.end(), content.begin(), content.end());
  return frame;
}

// Returns the command's standard output. A pipe that cannot be opened gives an empty string and
// the exit status is dropped, so callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(ChunkEncoder, FrameIsReadByTheZstdProgram) {
  if (std::system("zstd --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "zstd not installed";
  auto set = codec_set();
  const Buffer plain = text_like(300000);
  auto encoded = encoder(*set).encode(plain);
  ASSERT_TRUE(encoded);
  // A raw chunk has no frame around it, so the zstd program could not read it.
  ASSERT_FALSE(encoded->raw);

  const auto dir = std::filesystem::temp_directory_path() / ("kx-codec-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "chunk.zst";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // zstd opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encoded->bytes.data()),
                                              static_cast<std::streamsize>(encoded->bytes.size()));
  const std::string listing = run("zstd -lv '" + path.string() + "' 2>&1");
  EXPECT_NE(listing.find("Frames: 1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Decompressed Size: 293 KiB (300000 B)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Check: None"), std::string::npos) << listing;
  EXPECT_NE(listing.find("DictID: 0"), std::string::npos) << listing;
  const std::string restored = run("zstd -q -d -c '" + path.string() + "'");
  EXPECT_EQ(restored, std::string(plain.begin(), plain.end()));
  std::filesystem::remove_all(dir);
}

// 65536 bytes is exactly the largest chunk this decoder accepts. Empty and one-byte inputs are
// expected raw because a frame's own header would make them longer.
TEST(ChunkEncoder, RoundTripsThroughTheDecoder) {
  auto set = codec_set(16);
  ChunkDecoder decoder(set, 1 << 16);
  const ChunkEncoder enc = encoder(*set, 3);
  struct Case { const char* what; Buffer plain; bool raw; };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"one byte", {0x41}, true},
      {"text", text_like(65536), false},
      {"random", random_bytes(65536), true},
      {"short last chunk", text_like(1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoded = enc.encode(c.plain);
    ASSERT_TRUE(encoded) << encoded.error().display();
    EXPECT_EQ(encoded->raw, c.raw);
    // Stale bytes show that decode replaces the output and does not append to it.
    Buffer out = {1, 2, 3};
    auto decoded = decoder.decode(enc.codec(), encoded->raw, encoded->bytes, c.plain.size(), out);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(out, c.plain);
  }
}

// Sets the ratio so that the limit falls exactly on the compressed length or one byte above it. If
// the text shrank to 600 bytes, 600 / 65536 gives a limit of 600, which 600 is not below, so the
// chunk stays raw; 601 / 65536 keeps the frame.
TEST(ChunkEncoder, KeepsCompressedOutputOnlyBelowTheRatio) {
  // A power-of-two plain length makes length × ratio exact in binary floating point.
  const Buffer plain = text_like(1 << 16);
  Buffer reference;
  ASSERT_TRUE(codec_set(16)->get(1).value()->compress(plain, 6, reference));
  const double compressed = static_cast<double>(reference.size());
  struct Case { const char* what; double ratio; bool raw; };
  const std::vector<Case> cases = {
      {"output exactly at length × ratio is stored raw", compressed / (1 << 16), true},
      {"one byte below length × ratio is kept", (compressed + 1) / (1 << 16), false},
      {"default ratio on text", 0.97, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CodecSettings settings = shipped_settings();
    settings.keep_ratio = c.ratio;
    auto set = codec_set(16, settings);
    auto encoded = encoder(*set, 6).encode(plain);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->raw, c.raw);
    EXPECT_EQ(encoded->bytes.size(), c.raw ? plain.size() : reference.size());
  }
}

// A choice of 2^27 also differs from the set's 2^16, yet the range error is the one expected, so
// the range must be checked before the match with the set.
TEST(ChunkEncoder, RefusesOversizedChunksAndMismatchedChoices) {
  auto set = codec_set(16);
  EXPECT_EQ(encoder(*set).encode(Buffer((1 << 16) + 1)).error(), CodecError::chunk_too_large(65537, 65536));
  auto mismatch = ChunkEncoder::create(*set, CodecChoice{std::nullopt, 1, set->zstd_id(), 20});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "реєстр: розмір чанка вибору 2^20 ≠ набору кодеків 2^16");
  auto out_of_range = ChunkEncoder::create(*set, CodecChoice{std::nullopt, 1, set->zstd_id(), 27});
  EXPECT_EQ(out_of_range.error().display(), "розмір чанка 2^27 поза межами 2^16…2^26");
  auto store = ChunkEncoder::create(*set, CodecChoice{std::nullopt, 1, set->store_id(), 16});
  ASSERT_TRUE(store);
  auto stored = store->encode(text_like(4000));
  EXPECT_TRUE(stored->raw);
}

TEST(ChunkDecoder, RefusesMalformedChunks) {
  auto set = codec_set(16);
  ChunkDecoder decoder(set, 1 << 16);
  const Buffer plain = text_like(5000);
  const Buffer frame = encoder(*set).encode(plain)->bytes;
  Buffer with_extra = frame;
  with_extra.push_back(0);
  Buffer two_frames = frame;
  two_frames.insert(two_frames.end(), frame.begin(), frame.end());
  Buffer bad_magic = frame;
  bad_magic[0] ^= 1;
  const Buffer small = text_like(100);

  struct Case {
    const char* what;
    std::uint16_t codec;
    bool raw;
    Buffer stored;
    std::uint64_t expected;
    std::string error;
  };
  // The compressed length depends on the zstd library, so the expected text is built from the
  // frame at hand.
  const std::string extra = fmt::format("збережений чанк пошкоджено: кадр {} Б, а чанк {} Б: зайві байти або кілька кадрів",
                                        frame.size(), frame.size() + 1);
  const std::string doubled = fmt::format("збережений чанк пошкоджено: кадр {} Б, а чанк {} Б: зайві байти або кілька кадрів",
                                          frame.size(), 2 * frame.size());
  // The limit on the expected length comes first: the frame declares 5000 bytes, yet a claim of
  // 65537 is reported as too large, not as a mismatch. Window exponent 7 means 2^17, twice the
  // decoder's limit, and the message after the prefix there is libzstd's own wording.
  const std::vector<Case> cases = {
      {"expected above chunk size", 1, false, frame, 65537, "чанк 65537 Б більший за межу 65536 Б"},
      {"raw of another length", 1, true, plain, 4999, "після розпакування 5000 Б, очікувалось 4999 Б"},
      {"one extra byte", 1, false, with_extra, 5000, extra},
      {"two frames", 1, false, two_frames, 5000, doubled},
      {"no frame magic", 1, false, bad_magic, 5000, "збережений чанк пошкоджено: немає сигнатури кадру zstd"},
      {"content size differs", 1, false, frame, 4000, "збережений чанк пошкоджено: кадр заявляє 5000 Б, очікувалось 4000 Б"},
      {"no content size", 1, false, crafted_frame(small, 6, false), 100, "збережений чанк пошкоджено: кадр без розміру вмісту"},
      {"window above the chunk size", 1, false, crafted_frame(small, 7), 100,
       "збережений чанк пошкоджено: Frame requires too much memory for decoding"},
      {"reserved dictionary codec", 2, false, frame, 5000, "словники zstd не підтримано (функція «zstd_dict»)"},
      {"unknown codec", 7, false, frame, 5000, "невідомий кодек 7"},
      {"store of another length", 0, false, plain, 4999, "після розпакування 5000 Б, очікувалось 4999 Б"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The byte put in beforehand must be gone after a refusal.
    Buffer out = {9};
    auto decoded = decoder.decode(c.codec, c.raw, c.stored, c.expected, out);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), c.error);
    EXPECT_TRUE(out.empty());
  }
}

// The passing side of the window limit: exponent 6 gives 2^(10 + 6) = 65536, equal to the chunk
// size, where 7 is refused.
TEST(ChunkDecoder, AcceptsAFrameWhoseWindowIsTheChunkSize) {
  auto set = codec_set(16);
  ChunkDecoder decoder(set, 1 << 16);
  const Buffer content = text_like(100);
  Buffer out;
  ASSERT_TRUE(decoder.decode(1, false, crafted_frame(content, 6), 100, out));  // 2^16 window
  EXPECT_EQ(out, content);
}

TEST(CodecSet, LooksUpCodecsByTheTableIds) {
  auto set = codec_set();
  EXPECT_EQ(set->get(0).value()->id(), 0);
  EXPECT_EQ(set->get(1).value()->id(), 1);
  EXPECT_EQ(set->get(2).error(), CodecError::dict_unsupported("zstd_dict"));
  EXPECT_EQ(set->get(7).error(), CodecError::unknown_codec(7));
  // 15 and 27 lie just outside the allowed 16 to 26. Shifting a 64-bit size by 64 is undefined, so
  // that value must be refused before a size is computed from it.
  for (const std::uint8_t log2 : {std::uint8_t{15}, std::uint8_t{27}, std::uint8_t{64}}) {
    SCOPED_TRACE(log2);
    auto made = CodecSet::create(testing_support::shipped_format(), shipped_settings(), log2);
    EXPECT_EQ(made.error(), CodecError::chunk_size_out_of_range(log2, 16, 26));
  }
}

// The content decides over the name: a PNG signature in picture.txt selects store. The mode's
// level and chunk size are still carried into the choice.
TEST(CodecSet, ChoosesStoreForCompressedDataAndZstdOtherwise) {
  auto set = codec_set();
  registry::defaults::ModeProfile mode{6, 6, 20, true};
  const Buffer png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  auto by_signature = set->choose(png, "picture.txt", mode);
  EXPECT_EQ(by_signature.codec, set->store_id());
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(by_signature.reason, (PrecompressedBy{PrecompressedBy::Kind::Signature, "png"}));
  EXPECT_EQ(by_signature.level, 6);
  EXPECT_EQ(by_signature.chunk_size_log2, 20);
  auto plain = set->choose(text_like(100), "notes.txt", mode);
  EXPECT_EQ(plain.codec, set->zstd_id());
  EXPECT_FALSE(plain.reason);
}

TEST(DetectPrecompressed, SignaturesFirstThenTheLastExtension) {
  const Precompressed table = shipped_settings().precompressed;
  using K = PrecompressedBy::Kind;
  const Buffer riff_webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  // The mark at offset 8 is 4 bytes long, so it needs 12 bytes of head; with 11 it must count as
  // no match.
  const Buffer riff_short(riff_webp.begin(), riff_webp.end() - 1);
  const Buffer mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
  struct Case {
    const char* what;
    Buffer head;
    std::string name;
    std::optional<PrecompressedBy> expected;
  };
  // Only the text after the last dot counts, whatever its case: backup.tar.gz gives gz, while
  // photo.jpg.txt gives nothing. A dot at the start or end leaves no extension.
  const std::vector<Case> cases = {
      {"signature wins over the name", {0x28, 0xB5, 0x2F, 0xFD, 1}, "notes.txt", PrecompressedBy{K::Signature, "zstd"}},
      {"signature at offset 8", riff_webp, "x", PrecompressedBy{K::Signature, "webp"}},
      {"head too short for offset 8 falls to the name", riff_short, "image.webp", PrecompressedBy{K::Extension, "webp"}},
      {"head too short and no extension", riff_short, "image", std::nullopt},
      {"signature at offset 4", mp4, "clip", PrecompressedBy{K::Signature, "isobmff"}},
      {"upper-case extension", {}, "PHOTO.JPG", PrecompressedBy{K::Extension, "jpg"}},
      {"last extension counts", {}, "backup.tar.gz", PrecompressedBy{K::Extension, "gz"}},
      {"only the last extension", {}, "photo.jpg.txt", std::nullopt},
      {"dot at position 0", {}, ".zip", std::nullopt},
      {"dot at the end", {}, "archive.", std::nullopt},
      {"no dot", {}, "zip", std::nullopt},
      {"unknown extension", {}, "notes.txt", std::nullopt},
      {"empty name and head", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detect_precompressed(c.head, c.name, table), c.expected);
  }
}

// Chunks are full except for a shorter last one: 2^20 + 1 bytes make chunk 0 of 2^20 and chunk 1
// of 1 byte. A size of 0 has no chunks, so even index 0 fails. The largest 64-bit size ends in
// chunk 2^44 - 1 with 2^20 - 1 bytes; rounding up by adding before dividing would overflow there.
TEST(ChunkGeometry, ChunkLengthsAndBounds) {
  auto geometry = ChunkGeometry::create(20, shipped_settings());
  ASSERT_TRUE(geometry);
  const std::uint64_t mib = 1 << 20;
  struct Case { std::uint64_t size; std::uint64_t index; Result<std::uint64_t> expected; };
  const std::vector<Case> cases = {
      {0, 0, sys::fail(CodecError::chunk_out_of_range(0, 0))},
      {mib + 1, 0, mib},
      {mib + 1, 1, 1},
      {mib + 1, 2, sys::fail(CodecError::chunk_out_of_range(2, 2))},
      {mib, 0, mib},
      {5, 0, 5},
      {UINT64_MAX, (UINT64_MAX >> 20), (UINT64_MAX & (mib - 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("size {} index {}", c.size, c.index));
    EXPECT_EQ(geometry->plain_len(c.size, c.index), c.expected);
  }
}

// Builds the errors directly, which pins the order of the arguments: 3 is the index and 2 the
// count.
TEST(CodecError, DisplayTexts) {
  EXPECT_EQ(CodecError::needs_newer("lzma", 9).display(), "кодек «lzma» (9) потребує новішої версії");
  EXPECT_EQ(CodecError::chunk_out_of_range(3, 2).display(), "чанк 3 поза межами запису (2 чанків)");
  EXPECT_EQ(CodecError::compress_failed("x").display(), "стиснення не вдалося: x");
}

}  // namespace
}  // namespace core_codec
