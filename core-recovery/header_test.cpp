/*
 * Checks the header's exact byte layout, its round trip, the refusal of damaged or malformed
 * input, and the length framing of its two copies. The fixture builds a configuration around a
 * fake hash that records its inputs, so tests can see what was hashed and can seal edited bodies
 * again. Most malformed cases start from one valid 42-byte body and break a single rule. The last
 * test swaps in the real hash and compares the result with an external tool.
 */
#include "core-recovery/header.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-crypto/test_tools.hpp"
#include "core-recovery/test_support.hpp"

namespace core_recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The configuration is rebuilt for each test from the shipped sources, with only the hash
// replaced.
class RecHeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    auto sources = testing_support::shipped_sources();
    sources.hash_prefix = hash_;
    auto created = RecConfig::create(sources);
    ASSERT_TRUE(created);
    config_ = *created;
  }

  // Re-seals edited header bytes so that only the edit, not the check, decides the outcome.
  Bytes resealed(Bytes body) const {
    // The literal bytes 0x7F and 0x10 are the check's tag and its length of 16. They are written
    // out here rather than taken from the configuration, so a changed check record needs a change
    // here too.
    Bytes check(16);
    hash_(body, check);
    body.push_back(0x7F);
    body.push_back(0x10);
    body.insert(body.end(), check.begin(), check.end());
    return body;
  }

  // The 18 bytes cut off are the check record: one tag byte, one length byte and 16 hash bytes.
  // The header must be at least that long.
  static Bytes body_of(const Bytes& header) { return Bytes(header.begin(), header.end() - 18); }

  testing_support::FakeHash hash_;
  RecConfig config_;
  // Consistent by design: 1048576 / 31488 is about 33.3, which rounds up to 34 blocks, and these
  // fill one stripe of 34 data and 2 parity blocks.
  const Geometry reference_{34, 1048576, 31488, 34, 2};
};

TEST_F(RecHeaderTest, EncodesTheReferenceGeometry) {
  const auto header = RecHeader::encode(config_, reference_);
  ASSERT_TRUE(header);
  const Bytes expected_body = {
      0x01, 0x04, 0x00, 0x7B, 0x00, 0x00,                                // block_size 31488
      0x03, 0x08, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // data_blocks 34
      0x05, 0x04, 0x22, 0x00, 0x00, 0x00,                                // stripe_data 34
      0x07, 0x04, 0x02, 0x00, 0x00, 0x00,                                // stripe_parity 2
      0x09, 0x02, 0x01, 0x00,                                            // rs_variant 1
      0x0B, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,        // covered_len 2^20
  };
  ASSERT_EQ(header->size(), 60u);
  EXPECT_EQ(body_of(*header), expected_body);
  EXPECT_EQ((*header)[42], 0x7F);
  EXPECT_EQ((*header)[43], 0x10);
  // The check covers exactly the bytes before its own record.
  ASSERT_FALSE(hash_.inputs->empty());
  // This has to run before resealed is called below, because that call hashes the same bytes
  // itself and would become the latest recorded input.
  EXPECT_EQ(hash_.inputs->back(), expected_body);
  EXPECT_EQ(*header, resealed(expected_body));

  const auto decoded = RecHeader::decode(config_, *header);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, reference_);
}

TEST_F(RecHeaderTest, AnyChangedByteBeforeTheCheckIsCaught) {
  const Bytes header = *RecHeader::encode(config_, reference_);
  // Only failure is asserted, as different rules catch different bytes. Flipping byte 1 makes the
  // first length 5 instead of 4, refused at once; flipping byte 0 makes tag 0, an unknown even tag
  // that is skipped, so a later step must refuse.
  for (std::size_t i = 0; i < 42; ++i) {
    SCOPED_TRACE(i);
    Bytes damaged = header;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(RecHeader::decode(config_, damaged));
  }
  Bytes bad_check = header;
  // Byte 50 lies inside the hash, which occupies bytes 44 to 59, so all records still parse and
  // the comparison itself must fail.
  bad_check[50] ^= 0x80;
  EXPECT_EQ(RecHeader::decode(config_, bad_check).error().display(), "RecHeader: rec_check не збігся");
}

struct DecodeCase {
  const char* name;
  std::function<Bytes(const Bytes& body, const Bytes& header)> make;
  const char* display;  // empty: decodes to the reference geometry
};

TEST_F(RecHeaderTest, RefusesMalformedHeaders) {
  auto insert_at = [](Bytes body, std::size_t at, Bytes record) {
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
    return body;
  };
  auto seal = [this](Bytes body) { return resealed(std::move(body)); };
  // The edits rely on where records start in the body: block_size at 0, data_blocks at 6,
  // stripe_data at 16, stripe_parity at 22, rs_variant at 28, covered_len at 32. Values begin two
  // bytes later, so x[30] is the low byte of rs_variant and x[8] that of data_blocks, where 0x23
  // means 35. Inserted tags 0x0C and 0x0D follow 0x0B, which keeps the order rising. Cases left
  // unsealed are refused while parsing, before the hash is compared.
  const DecodeCase cases[] = {
      {"empty", [](const Bytes&, const Bytes&) { return Bytes{}; }, "RecHeader: немає rec_check"},
      {"unknown even tag skipped", [&](const Bytes& b, const Bytes&) { return seal(insert_at(b, b.size(), {0x0C, 0x02, 0xAA, 0xBB})); }, ""},
      {"unknown odd tag", [&](const Bytes& b, const Bytes&) { return seal(insert_at(b, b.size(), {0x0D, 0x01, 0xAA})); },
       "RecHeader: невідомий критичний тег 0xD"},
      {"byte after check", [](const Bytes&, const Bytes& h) { Bytes x = h; x.push_back(0); return x; },
       "RecHeader: rec_check не останній або іншої довжини"},
      {"short check", [](const Bytes& b, const Bytes&) { Bytes x = b; x.insert(x.end(), {0x7F, 0x0F}); x.resize(x.size() + 15); return x; },
       "RecHeader: rec_check не останній або іншої довжини"},
      {"two block_size records", [&](const Bytes& b, const Bytes&) { return seal(insert_at(b, 6, {0x01, 0x04, 0, 0x7B, 0, 0})); },
       "RecHeader: теги не за зростанням або повторюються"},
      {"no check", [](const Bytes& b, const Bytes&) { return b; }, "RecHeader: немає rec_check"},
      {"length past end", [](const Bytes& b, const Bytes&) { Bytes x(b.begin(), b.begin() + 4); x[1] = 0x10; return x; },
       "RecHeader: довжина за межами групи"},
      {"truncated tag", [](const Bytes&, const Bytes&) { return Bytes{0x81}; }, "RecHeader: тег"},
      {"non-minimal tag", [](const Bytes&, const Bytes&) { return Bytes{0x81, 0x00, 0x00}; }, "RecHeader: тег"},
      {"truncated length", [](const Bytes&, const Bytes&) { return Bytes{0x01}; }, "RecHeader: довжина"},
      {"wrong width", [&](const Bytes& b, const Bytes&) {
         Bytes x = b;
         x[1] = 0x02;
         // The value loses two bytes to match its new length of 2. The records after it therefore
         // still line up, and only the configured width of 4 is violated.
         x.erase(x.begin() + 4, x.begin() + 6);
         return seal(x);
       }, "RecHeader: неправильна довжина значення"},
      {"missing field", [&](const Bytes& b, const Bytes&) { return seal(Bytes(b.begin() + 6, b.end())); },
       "RecHeader: бракує обовʼязкових полів"},
      {"variant 2", [&](const Bytes& b, const Bytes&) { Bytes x = b; x[30] = 2; return seal(x); },
       "варіант Reed\u2013Solomon 2 не підтримується"},
      {"geometry", [&](const Bytes& b, const Bytes&) { Bytes x = b; x[8] = 0x23; return seal(x); },
       "геометрія відновлення: data_blocks 35 ≠ ceil(1048576 / 31488)"},
  };
  const Bytes header = *RecHeader::encode(config_, reference_);
  const Bytes body = body_of(header);
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = RecHeader::decode(config_, c.make(body, header));
    if (std::string(c.display).empty()) {
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(*decoded, reference_);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().display(), c.display);
    }
  }
}

TEST_F(RecHeaderTest, ValueTooWideForItsFieldIsRefused) {
  RecConfig narrow = config_;
  narrow.fields.block_size.width = 2;  // 31488 fits, 65536 does not
  EXPECT_TRUE(RecHeader::encode(narrow, reference_));
  // 1048576 / 65536 is exactly 16 blocks, so this geometry is consistent and only the two-byte
  // field, which ends at 65535, stands in the way.
  const Geometry big{16, 1048576, 65536, 16, 1};
  EXPECT_EQ(RecHeader::encode(narrow, big).error().display(), "геометрія відновлення: значення 65536 не вміщується в 2 Б");
}

// Both copies are 60 + 4 = 64 bytes, and the length 60 is stored low byte first as 3C 00 00 00,
// before the header in one and after it in the other.
TEST(HeaderCopy, FramesTheHeaderWithItsLength) {
  const Bytes header(60, 0xAB);
  const auto first = header_copy(header, true);
  const auto second = header_copy(header, false);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 64u);
  ASSERT_EQ(second->size(), 64u);
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 4), (Bytes{0x3C, 0, 0, 0}));
  EXPECT_EQ(Bytes(first->begin() + 4, first->end()), header);
  EXPECT_EQ(Bytes(second->begin(), second->begin() + 60), header);
  EXPECT_EQ(Bytes(second->end() - 4, second->end()), (Bytes{0x3C, 0, 0, 0}));
}

// With the real BLAKE3 behind the seam, the check record holds the first 16 bytes of the
// hash of everything before it, as an independent BLAKE3 computes them.
TEST(RecHeaderCheck, CheckBytesAreTheBlake3PrefixOfTheBody) {
  if (!kx_test::have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  auto sources = testing_support::shipped_sources();
  sources.hash_prefix = [](std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    // A failed assertion here returns only from the lambda; the test goes on and meets the wrong
    // check bytes later.
    ASSERT_TRUE(core_crypto::hash::hash_prefix(data, out));
  };
  const auto config = RecConfig::create(sources);
  ASSERT_TRUE(config);
  const auto header = RecHeader::encode(*config, Geometry{34, 1048576, 31488, 34, 2});
  ASSERT_TRUE(header);
  ASSERT_EQ(header->size(), 60u);

  const std::span<const std::uint8_t> body(header->data(), 42);
  kx_test::TempDir dir;
  // The tool is asked for 16 bytes of output without the file name, so it prints just the hex
  // digits and a newline, which the comparison below adds.
  const auto expected = kx_test::run("b3sum --no-names -l 16 " + dir.write("body", body));
  ASSERT_TRUE(expected);
  // Offset 44 skips the 42 body bytes and the check's tag and length.
  EXPECT_EQ(kx_test::hex(std::span<const std::uint8_t>(header->data() + 44, 16)) + "\n", *expected);
  EXPECT_TRUE(RecHeader::decode(*config, *header));
}

}  // namespace
}  // namespace core_recovery
