/*
 * Checks that the unlockers derive no more often than needed and hand out independent keys. The
 * fixture wraps one random key under a password, both in a key slot and in a hidden head, and the
 * tests ask an unlocker for it repeatedly. The shared derivations counter tells a cached answer
 * from a fresh derivation, since both return the same key bytes. A last test covers the unlocker
 * that has no password.
 */
#include "core-ops/unlock.hpp"

#include "core-crypto/suite_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace core_ops::unlock {
namespace {

using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::HiddenSlot;
using core_crypto::KeySlot;
using core_crypto::Password;
using core_crypto::SlotHeader;
using core_crypto::Suite;
namespace ce = core_crypto::error;
using Bytes = std::vector<std::uint8_t>;

// Builds one archive's worth of slots and header around a random key. GoogleTest makes a new
// fixture for each test, so the derivation counter starts at 0 every time.
class CachedUnlockerTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so suite, password and fmk are ready here.
  // The header has to be complete before wrap_password, which takes it as an input together with
  // the key.
  CachedUnlockerTest() {
    header.archive_id = Bytes(16, 0x5A);
    header.crypto_suite = suite.active().id;
    const auto commit = suite.key_commit(fmk);
    header.key_commit = Bytes(commit.begin(), commit.end());
    slots.push_back(*suite.wrap_password(fmk, password, kx_test::cheap_kdf(), header, 0));
  }

  // A hidden head holding one slot of `password`.
  Bytes hidden_head() const {
    HiddenSlot slot;
    slot.fmk = fmk.bytes();
    // The offsets and lengths all differ from one another, so that a mix-up of two of them in
    // clone_hidden shows in the test of the copied fields.
    slot.header_off = 2064;
    slot.header_len = 300;
    slot.trailer_off = 9000;
    slot.trailer_len = 77;
    slot.recovery_off = 5000;
    slot.recovery_len = 600;
    slot.major = 1;
    auto tables = suite.hidden_tables("H1");
    EXPECT_TRUE(tables);
    EXPECT_TRUE(tables->add(password, slot));
    return *std::move(*tables).finish();
  }

  static Bytes bytes_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

  // Results are dereferenced without a check throughout the fixture: it counts on the setup
  // succeeding.
  Suite suite = *Suite::create(kx_test::cheap_suite_table());
  Password password = *Password::create("kettle on the hob");
  Password wrong = *Password::create("kettle off the hob");
  Fmk fmk = *Fmk::generate();
  SlotHeader header;
  std::vector<KeySlot> slots;
  std::atomic<std::uint64_t> derivations{0};
};

TEST_F(CachedUnlockerTest, DerivesTheKeyOnceAndHandsOutSeparateCopies) {
  const CachedUnlocker unlocker(suite, password, &derivations);
  auto first = unlocker.unlock(slots, header);
  auto second = unlocker.unlock(slots, header);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  // Two requests but one derivation: the second answer came from the cache.
  EXPECT_EQ(derivations.load(), 1U);
  EXPECT_EQ(bytes_of(first->bytes()), bytes_of(fmk.bytes()));
  EXPECT_EQ(bytes_of(second->bytes()), bytes_of(fmk.bytes()));
  // Each copy has its own guarded memory: dropping one leaves the other intact.
  EXPECT_NE(first->bytes().data(), second->bytes().data());
  // Assigning a failure destroys the first key, so the next line would catch a second key that
  // shared its memory.
  first = sys::fail(CryptoError{ce::WrongPassword{}});
  EXPECT_EQ(bytes_of(second->bytes()), bytes_of(fmk.bytes()));
}

TEST_F(CachedUnlockerTest, ThreadsAskingAtOnceShareOneDerivation) {
  const CachedUnlocker unlocker(suite, password, &derivations);
  std::atomic<int> opened{0};
  {
    // The jthreads join when this block ends, so the checks below run after all four have
    // finished. Without a lock held through the derivation, several threads could find the cache
    // empty and the counter would pass 1.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        auto key = unlocker.unlock(slots, header);
        if (key && bytes_of(key->bytes()) == bytes_of(fmk.bytes())) ++opened;
      });
    }
  }
  EXPECT_EQ(opened.load(), 4);
  EXPECT_EQ(derivations.load(), 1U);
}

TEST_F(CachedUnlockerTest, AFailureIsReturnedAndNothingIsCached) {
  const CachedUnlocker unlocker(suite, wrong, &derivations);
  for (int i = 0; i < 2; ++i) {
    auto key = unlocker.unlock(slots, header);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), CryptoError::Kind::WrongPassword);
  }
  // A failed attempt is tried again: the wrong password is no key to remember.
  EXPECT_EQ(derivations.load(), 2U);
  const auto head = hidden_head();
  // Both hidden searches derive as well, which takes the counter from 2 to 4.
  EXPECT_EQ(unlocker.unlock_hidden(head).error().kind(), CryptoError::Kind::HiddenNotFound);
  EXPECT_EQ(unlocker.unlock_hidden(head).error().kind(), CryptoError::Kind::HiddenNotFound);
  EXPECT_EQ(derivations.load(), 4U);
}

TEST_F(CachedUnlockerTest, OpensAHiddenHeadOnceAndCopiesEveryField) {
  const auto head = hidden_head();
  const CachedUnlocker unlocker(suite, password, &derivations);
  auto first = unlocker.unlock_hidden(head);
  auto second = unlocker.unlock_hidden(head);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(derivations.load(), 1U);
  // The first result is what the suite opened; the second has been through clone_hidden twice,
  // once into the cache and once out of it.
  for (const auto* opened : {&*first, &*second}) {
    EXPECT_EQ(opened->name, "H1");
    EXPECT_EQ(bytes_of(opened->fmk.bytes()), bytes_of(fmk.bytes()));
    EXPECT_EQ(opened->header_off, 2064U);
    EXPECT_EQ(opened->header_len, 300U);
    EXPECT_EQ(opened->trailer_off, 9000U);
    EXPECT_EQ(opened->trailer_len, 77U);
    EXPECT_EQ(opened->recovery_off, 5000U);
    EXPECT_EQ(opened->recovery_len, 600U);
    // The test does not choose these values itself, so the cached copy is compared with the first
    // result instead.
    EXPECT_EQ(opened->suite_id, first->suite_id);
    EXPECT_EQ(opened->head_len, first->head_len);
    EXPECT_EQ(opened->index, first->index);
    EXPECT_EQ(opened->copy, first->copy);
  }
  EXPECT_NE(first->fmk.bytes().data(), second->fmk.bytes().data());
  // The slot cache and the hidden cache are apart: unlocking slots still derives.
  ASSERT_TRUE(unlocker.unlock(slots, header));
  EXPECT_EQ(derivations.load(), 2U);
}

// The slot is default-made and the head is filler, because the answer does not depend on either.
TEST(NoPassword, FailsAsAWrongPasswordForSlotsAndAsWrongPasswordOrNewerForAHiddenHead) {
  const NoPassword unlocker;
  const std::vector<KeySlot> slots(1);
  const Bytes head(64, 0x11);
  EXPECT_EQ(unlocker.unlock(slots, SlotHeader{}).error().kind(), CryptoError::Kind::WrongPassword);
  EXPECT_EQ(unlocker.unlock_hidden(head).error().kind(), CryptoError::Kind::HiddenNotFound);
}

}  // namespace
}  // namespace core_ops::unlock
