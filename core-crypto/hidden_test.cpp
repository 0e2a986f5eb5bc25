/*
 * Checks hidden heads by writing them with HiddenTables and reading them back with
 * Suite::open_hidden. The fixture supplies a suite with cheap key derivation costs, a password, a
 * random key and a head() helper that seals one slot. The tests then alter the bytes, the profile
 * table or the version and compare the exact error. Offsets are worked out by hand from a 16-byte
 * salt and 256-byte entries, so they depend on the profile sizes in the fixture table.
 */
#include "core-crypto/hidden.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::HiddenSlot;
using core_crypto::HiddenTables;
using core_crypto::Password;
using core_crypto::suite::Suite;
using kx_test::hex;
namespace error = core_crypto::error;
using Bytes = std::vector<std::uint8_t>;

// 2064 bytes: copy 1 starts at 16 and copy 2 at 1040.
constexpr std::size_t kHead = 16 + 2 * 4 * 256;  // salt and two copies of four 256-byte entries
constexpr std::size_t kEntry = 256;

class Hidden : public testing::Test {
 protected:
  Suite suite = *Suite::create(kx_test::cheap_suite_table());
  Password password = *Password::create("hidden words");
  Fmk fmk = *Fmk::generate();

  // Field values differ from each other so that swapped fields show up. The eight distinct bytes
  // of required_features expose a wrong byte order, and 1 << 40 exposes an offset cut to 32 bits.
  // The returned slot only views the fixture's key.
  HiddenSlot slot(std::uint16_t major = 1) const {
    HiddenSlot s;
    s.fmk = fmk.bytes();
    s.required_features = 0x0102030405060708;
    s.header_off = 2064;
    s.header_len = 300;
    s.trailer_off = 1ull << 40;
    s.trailer_len = 77;
    s.recovery_off = 5000;
    s.recovery_len = 6000;
    s.major = major;
    s.minor = 3;
    for (std::size_t i = 0; i < 24; ++i) {
      // Header nonce bytes run from 0 to 23 and trailer nonce bytes from 100 to 123, so the two
      // cannot be mistaken for each other.
      s.header_nonce[i] = static_cast<std::uint8_t>(i);
      s.trailer_nonce[i] = static_cast<std::uint8_t>(100 + i);
    }
    return s;
  }

  // A head with one slot in it, and that slot's index.
  std::pair<Bytes, std::uint16_t> head(const Suite& writer, const std::string& profile, std::uint16_t major = 1) const {
    auto tables = writer.hidden_tables(profile);
    EXPECT_TRUE(tables) << tables.error().display();
    auto index = tables->add(password, slot(major));
    EXPECT_TRUE(index) << index.error().display();
    auto bytes = std::move(*tables).finish();
    EXPECT_TRUE(bytes);
    return {*bytes, *index};
  }
};

// The full round trip. Both copies are intact, so the search stops in the first one and copy is 0.
TEST_F(Hidden, SlotOpensWithEveryField) {
  const auto [bytes, index] = head(suite, "H1");
  ASSERT_EQ(bytes.size(), kHead);
  auto open = suite.open_hidden(bytes, password);
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(open->name, "H1");
  EXPECT_EQ(open->profile_id, 1);
  EXPECT_EQ(open->copy, 0);
  EXPECT_EQ(open->index, index);
  EXPECT_EQ(open->head_len, kHead);
  EXPECT_EQ(open->suite_id, 2);
  EXPECT_EQ(hex(open->fmk.bytes()), hex(fmk.bytes()));
  const HiddenSlot s = slot();
  EXPECT_EQ(open->required_features, s.required_features);
  EXPECT_EQ(open->major, 1);
  EXPECT_EQ(open->minor, 3);
  EXPECT_EQ(open->header_off, s.header_off);
  EXPECT_EQ(open->header_len, s.header_len);
  EXPECT_EQ(open->header_nonce, s.header_nonce);
  EXPECT_EQ(open->trailer_off, s.trailer_off);
  EXPECT_EQ(open->trailer_len, s.trailer_len);
  EXPECT_EQ(open->trailer_nonce, s.trailer_nonce);
  EXPECT_EQ(open->recovery_off, s.recovery_off);
  EXPECT_EQ(open->recovery_len, s.recovery_len);
}

// H1 comes first in the table, so H2 is reached only after H1 yields nothing. The profile id in
// the associated data keeps H1 from opening these entries.
TEST_F(Hidden, SecondProfileOpensAfterTheFirstFails) {
  const auto [bytes, index] = head(suite, "H2");
  auto open = suite.open_hidden(bytes, password);
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(open->name, "H2");
  EXPECT_EQ(open->profile_id, 2);
  EXPECT_EQ(open->index, index);
}

TEST_F(Hidden, EverySuiteIsTriedWhenOpening) {
  // The writer seals with suite 1 active, while the reader has another active suite and must find
  // suite 1 in its list.
  const Suite xchacha = *suite.for_id(1);
  const auto [bytes, index] = head(xchacha, "H1");
  auto open = suite.open_hidden(bytes, password);  // active suite: AES
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(open->suite_id, 1);
}

TEST_F(Hidden, DamagedFirstCopyFallsBackToTheSecond) {
  auto [bytes, index] = head(suite, "H1");
  const Bytes garbage = kx_test::pattern_bytes(4 * kEntry, 9);
  // Overwrites bytes 16 to 1039, which is all of copy 1. The salt before it stays intact, since
  // both copies need it to derive the key.
  std::copy(garbage.begin(), garbage.end(), bytes.begin() + 16);
  auto open = suite.open_hidden(bytes, password);
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(open->copy, 1);
  EXPECT_EQ(open->index, index);
  EXPECT_EQ(hex(open->fmk.bytes()), hex(fmk.bytes()));
}

TEST_F(Hidden, WhatDoesNotOpen) {
  const CryptoError not_found{error::HiddenNotFound{}};
  const auto [bytes, index] = head(suite, "H1");
  EXPECT_EQ(suite.open_hidden(bytes, *Password::create("hidden word")).error(), not_found);
  // One byte short of H1's head, so that profile is skipped before any key is derived.
  EXPECT_EQ(suite.open_hidden(std::span(bytes).first(kHead - 1), password).error(), not_found);

  // Both copies of the entry moved to the next index: the index is bound into the seal.
  Bytes moved = bytes;
  // Wraps around within a copy: index 3 moves to 0.
  const std::size_t to = (std::size_t{index} + 1) % 4;
  for (const std::size_t copy : {std::size_t{0}, std::size_t{1}}) {
    // Copy 1 with index 2, for example, is entry 6 and starts at 16 + 6 * 256 = 1552.
    const auto from_at = bytes.begin() + static_cast<std::ptrdiff_t>(16 + (copy * 4 + index) * kEntry);
    std::copy(from_at, from_at + kEntry, moved.begin() + static_cast<std::ptrdiff_t>(16 + (copy * 4 + to) * kEntry));
    // The old place is blanked, otherwise the entry would still open there and the move would
    // prove nothing.
    std::fill(moved.begin() + (from_at - bytes.begin()), moved.begin() + (from_at - bytes.begin()) + kEntry, 0);
  }
  EXPECT_EQ(suite.open_hidden(moved, password).error(), not_found);

  // The same profile costs under another profile id: the id is bound into the seal.
  auto table = kx_test::cheap_suite_table();
  // Only the last byte of the associated data changes, from 1 to 9, and that alone makes the tags
  // fail.
  table.hidden_profiles = {{9, "H1", 4, 256, 8, 1, 1}};
  EXPECT_EQ(Suite::create(table)->open_hidden(bytes, password).error(), not_found);

  // Without profiles the search loop never runs and the answer is still not found.
  table.hidden_profiles.clear();
  EXPECT_EQ(Suite::create(table)->open_hidden(bytes, password).error(), not_found);
}

// Indexes are drawn at random, so the test compares the set rather than the order; four distinct
// values show that no index is handed out twice. The shared password shows that repeats are
// accepted.
TEST_F(Hidden, FourSlotsFillTheTableAndAFifthIsRefused) {
  auto tables = suite.hidden_tables("H1");
  ASSERT_TRUE(tables);
  std::set<std::uint16_t> taken;
  for (int i = 0; i < 4; ++i) {
    auto index = tables->add(password, slot());
    ASSERT_TRUE(index) << index.error().display();
    taken.insert(*index);
  }
  EXPECT_EQ(taken, (std::set<std::uint16_t>{0, 1, 2, 3}));
  auto fifth = tables->add(password, slot());
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), (CryptoError{error::HiddenFull{4}}));
  EXPECT_EQ(fifth.error().display(), "прихована таблиця: усі слоти (4) зайняті");
}

// add seals whatever major it is given; the limit is enforced on reading, where 2 exceeds the
// supported 1.
TEST_F(Hidden, NewerMajorIsReportedAtOnce) {
  const auto [bytes, index] = head(suite, "H1", 2);
  EXPECT_EQ(suite.open_hidden(bytes, password).error(), (CryptoError{error::Version{2, 1}}));
}

TEST_F(Hidden, HeadsShareNeitherSaltNorSlots) {
  const auto [a, ia] = head(suite, "H1");
  const auto [b, ib] = head(suite, "H1");
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  // The two copies of one slot share no bytes either (fresh nonces).
  const auto first = a.begin() + static_cast<std::ptrdiff_t>(16 + ia * kEntry);
  // For index 1 the two copies start at 272 and 1296. Key, plaintext and associated data are equal
  // there, so differing nonces are what make the sealed bytes differ.
  const auto second = a.begin() + static_cast<std::ptrdiff_t>(16 + (4 + ia) * kEntry);
  EXPECT_NE(Bytes(first, first + 24), Bytes(second, second + 24));
  EXPECT_NE(Bytes(first + 24, first + kEntry), Bytes(second + 24, second + kEntry));
}

TEST_F(Hidden, ProfilesAndTheirCosts) {
  auto unknown = suite.hidden_tables("H3");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "невідомий профіль «H3»");

  auto table = kx_test::cheap_suite_table();
  // Suite::create accepts this table; the limit is applied when the profile is used, for writing
  // and for reading alike.
  table.hidden_profiles[0].m_kib = 128;  // above the cheap table's 64 KiB limit
  const Suite costly = *Suite::create(table);
  EXPECT_EQ(costly.hidden_tables("H1").error(), (CryptoError{error::KdfBounds{128, 1, 1}}));
  // The zero-filled head is exactly long enough for H1 not to be skipped, so the cost check is
  // reached and reported before any entry is tried.
  EXPECT_EQ(costly.open_hidden(Bytes(kHead), password).error(), (CryptoError{error::KdfBounds{128, 1, 1}}));
}

TEST(HiddenHead, LengthsOfTheShippedProfilesAndOverflow) {
  const Suite suite = *Suite::create(kx_test::shipped_suite_table());
  for (const auto& profile : suite.hidden_profiles()) EXPECT_EQ(*suite.hidden_tables_len(profile), kHead);
  EXPECT_EQ(*suite.hidden_head_len(), kHead);
  // 2^32 slots of 2^32 bytes come to 2^64 for one copy alone, which would wrap to 0 without the
  // check.
  core_crypto::HiddenProfile huge{1, "H9", 1ull << 32, 1ull << 32, 8, 1, 1};
  EXPECT_EQ(suite.hidden_tables_len(huge).error(), (CryptoError{error::Registry{"розмір прихованих таблиць"}}));
}

}  // namespace
