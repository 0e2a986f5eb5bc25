/*
 * Takes password slots through parameter encoding, Argon2id, wrapping and unlocking, mostly at
 * tiny costs so that one test can afford many derivations. The Slots fixture holds one suite, one
 * FMK and two passwords, and its header() and wrap() make headers and slots that fit together. The
 * Unlocking table then spoils chosen parts of them and names the error expected. TestWatch plays a
 * caller that follows the progress, cancels, or reports little free memory.
 */
#include "core-crypto/slot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/test_tools.hpp"
#include "core-crypto/unlock.hpp"
#include "core-crypto/apart.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::KdfProfile;
using core_crypto::KeySlot;
using core_crypto::Password;
using core_crypto::PasswordParams;
using core_crypto::SlotHeader;
using core_crypto::suite::Suite;
using kx_test::hex;
namespace error = core_crypto::error;
using Bytes = std::vector<std::uint8_t>;

TEST(PasswordParams, EncodesSaltAndLittleEndianCosts) {
  const Bytes salt = kx_test::pattern_bytes(16, 1);
  const Bytes encoded = PasswordParams{salt, 262144, 3, 1}.encode();
  Bytes expected = salt;
  // 262144 is 0x00040000, so its lowest byte comes first as 00 00 04 00; 3 and 1 follow in the
  // same way.
  for (const int b : {0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}) {
    expected.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(encoded, expected);
  auto decoded = PasswordParams::decode(encoded, 16);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->salt, salt);
  EXPECT_EQ(decoded->m_kib, 262144u);
  EXPECT_EQ(decoded->t, 3u);
  EXPECT_EQ(decoded->p, 1u);
  // The right length is 16 + 12 = 28. These are one byte short, one byte long and empty.
  for (const std::size_t length : {std::size_t{27}, std::size_t{29}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(PasswordParams::decode(Bytes(length), 16).error(), (CryptoError{error::SlotDamaged{"довжина params"}}));
  }
}

// The key-encryption key against the reference command-line tool, for a password given with a
// decomposed accent (the tool gets the NFC bytes).
TEST(Argon2id, KeyEqualsTheArgon2Tool) {
  if (!kx_test::have_tool("argon2")) GTEST_SKIP() << "argon2 not installed (tools/setup installs it)";
  const std::string salt = "0123456789abcdef";
  // The bytes 65 CC 81 are a plain e and a combining acute accent. The tool below gets C3 A9, the
  // single composed character, so the keys agree only if Password::create composes the text.
  auto password = Password::create("caf\x65\xcc\x81 au lait");
  ASSERT_TRUE(password);
  // The lowest memory and passes allowed, and then a larger pair, so a mix-up of the two costs
  // would show.
  for (const auto& [m_kib, t] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 1}, {64, 3}}) {
    SCOPED_TRACE(std::to_string(m_kib) + " KiB, t " + std::to_string(t));
    auto key = core_crypto::slot::argon2id_key(*password, Bytes(salt.begin(), salt.end()), m_kib, t);
    ASSERT_TRUE(key);
    // `-k` takes the memory in KiB, as m_kib does, and `-r` prints only the key in hex.
    auto out = kx_test::run("printf 'caf\\303\\251 au lait' | argon2 " + salt + " -id -v 13 -t " + std::to_string(t) +
                            " -k " + std::to_string(m_kib) + " -p 1 -l 32 -r");
    ASSERT_TRUE(out);
    // 32 key bytes make 64 hex digits; cutting there drops the line end that the tool prints.
    EXPECT_EQ(out->substr(0, 64), hex(key->bytes()));
  }
}

TEST(Argon2id, SaltMustBeSixteenBytes) {
  auto password = Password::create("x");
  EXPECT_EQ(core_crypto::slot::argon2id_key(*password, Bytes(15), 8, 1).error(),
            (CryptoError{error::Length{"солі Argon2id", 15, 16}}));
}

// Members are public: the rows of the unlock table build their slots through them.
class Slots : public testing::Test {
 public:
  // This table sets the limits that the unlock rows probe: 64 KiB, 2 passes and 64 slots are
  // accepted, and one more of each is refused.
  Suite suite = *Suite::create(kx_test::cheap_suite_table());
  Fmk fmk = *Fmk::generate();
  Password right = *Password::create("right horse battery");
  Password other = *Password::create("other staple");
  Bytes archive_id = kx_test::pattern_bytes(16, 5);

  // The commitment is computed from the fixture's own FMK, so an unlocked slot passes the last
  // check unless a test alters the header.
  SlotHeader header(std::uint16_t suite_id = 2) const {
    const auto commit = suite.key_commit(fmk);
    return {archive_id, Bytes(commit.begin(), commit.end()), suite_id};
  }
  // `index` is sealed into the slot, so it has to equal the place the slot will take in the list,
  // unless a test wants the mismatch.
  KeySlot wrap(const Password& password, std::size_t index, KdfProfile profile = kx_test::cheap_kdf(),
               std::uint16_t suite_id = 2) const {
    auto slot = suite.wrap_password(fmk, password, profile, header(suite_id), index);
    EXPECT_TRUE(slot) << slot.error().display();
    return *slot;
  }
};

TEST_F(Slots, WrapAndUnwrapUnderBothSuites) {
  // Both AEAD suites are run, since the stored sizes must be the same under either.
  for (const std::uint16_t suite_id : {std::uint16_t{1}, std::uint16_t{2}}) {
    SCOPED_TRACE(suite_id);
    const KeySlot slot = wrap(right, 0, kx_test::cheap_kdf(), suite_id);
    EXPECT_EQ(slot.slot_type, 1);
    // 16 bytes of salt and 12 of costs.
    EXPECT_EQ(slot.params.size(), 28u);
    EXPECT_EQ(slot.wrap_nonce.size(), 24u);
    // The sealed 32-byte FMK followed by its 16-byte tag.
    EXPECT_EQ(slot.wrapped_fmk.size(), 48u);
    auto opened = suite.unwrap_slot(slot, 0, right, header(suite_id));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(hex(opened->bytes()), hex(fmk.bytes()));
    EXPECT_EQ(suite.unwrap_slot(slot, 0, other, header(suite_id)).error(), CryptoError{error::WrongPassword{}});
  }
  // Fresh salt and nonce each time.
  const KeySlot a = wrap(right, 0);
  const KeySlot b = wrap(right, 0);
  // The params differ through the salt alone, as both slots use the same costs.
  EXPECT_NE(a.params, b.params);
  EXPECT_NE(a.wrap_nonce, b.wrap_nonce);
  EXPECT_NE(a.wrapped_fmk, b.wrapped_fmk);
}

TEST_F(Slots, WrapRefusesBadProfilesAndSuites) {
  // The profile reads as m_kib, t, p: two lanes are refused here, and 7 KiB, one below the
  // minimum, on the next line.
  EXPECT_EQ(suite.wrap_password(fmk, right, {8, 1, 2}, header(), 0).error(), (CryptoError{error::KdfParallelism{2, 1}}));
  EXPECT_EQ(suite.wrap_password(fmk, right, {7, 1, 1}, header(), 0).error(), (CryptoError{error::KdfBounds{7, 1, 1}}));
  EXPECT_EQ(suite.wrap_password(fmk, right, kx_test::cheap_kdf(), header(0), 0).error(),
            (CryptoError{error::UnsupportedSuite{0}}));
  // The archive id is bound into each slot, so one of the wrong length stops the wrapping and does
  // not yield a slot.
  SlotHeader short_id = header();
  short_id.archive_id.pop_back();
  EXPECT_EQ(suite.wrap_password(fmk, right, kx_test::cheap_kdf(), short_id, 0).error(),
            (CryptoError{error::Length{"archive_id", 15, 16}}));
}

// One row: the slots of a header, the password tried, and the outcome of unlocking.
struct UnlockCase {
  std::string name;
  // A function rather than a list, because the table is built before a fixture exists, and the
  // slots need that fixture's FMK and passwords.
  std::function<std::vector<KeySlot>(const Slots&)> slots;
  // False tries the fixture's `other` password instead.
  bool use_right = true;
  // Runs after the slots are wrapped, so they stay bound to the unchanged header.
  std::function<void(SlotHeader&)> header_change;  // may be empty
  std::optional<CryptoError> expected;  // none: the FMK comes back
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const UnlockCase& row, std::ostream* out) { *out << row.name; }

// Replaces the costs and keeps the salt. The sealed key is left as it was, so the slot would not
// open under the new costs; the rows that use this expect a refusal before that point.
KeySlot with_params(KeySlot slot, std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  auto params = PasswordParams::decode(slot.params, 16);
  slot.params = PasswordParams{params->salt, m_kib, t, p}.encode();
  return slot;
}

// The type is examined before anything else in the slot, so the rest can stay valid.
KeySlot of_type(KeySlot slot, std::uint16_t type) {
  slot.slot_type = type;
  return slot;
}

// Gives each table row a fixture of its own, with a new FMK.
class Unlocking : public Slots, public testing::WithParamInterface<UnlockCase> {};

std::vector<UnlockCase> unlock_cases() {
  using E = CryptoError;
  // Shared by the rows in which at least one slot was tested against the password and rejected it.
  const auto wrong = E{error::WrongPassword{}};
  // Rows with one fault show which error it gives; rows with several show which error wins. In
  // SlotMovedToAnotherIndex the right slot was wrapped for index 0 but stands at index 1, so its
  // tag fails just as under a wrong password.
  return {
      {"FirstOfTwoPasswords", [](const Slots& f) { return std::vector{f.wrap(f.right, 0), f.wrap(f.other, 1)}; }, true, {}, std::nullopt},
      {"SecondOfTwoPasswords", [](const Slots& f) { return std::vector{f.wrap(f.other, 0), f.wrap(f.right, 1)}; }, true, {}, std::nullopt},
      {"WrongPassword", [](const Slots& f) { return std::vector{f.wrap(f.right, 0)}; }, false, {}, wrong},
      {"SlotMovedToAnotherIndex", [](const Slots& f) { return std::vector{f.wrap(f.other, 0), f.wrap(f.right, 0)}; },
       true, {}, wrong},
      {"OtherArchiveId", [](const Slots& f) { return std::vector{f.wrap(f.right, 0)}; }, true,
       [](SlotHeader& h) { h.archive_id[3] ^= 1; }, wrong},
      {"CommitmentDiffersByOneBit", [](const Slots& f) { return std::vector{f.wrap(f.right, 0)}; }, true,
       [](SlotHeader& h) { (*h.key_commit)[31] ^= 1; }, wrong},
      {"ReservedTypeAndAWrongPassword",
       [](const Slots& f) { return std::vector{of_type(f.wrap(f.right, 0), 3), f.wrap(f.right, 1)}; }, false, {}, wrong},
      {"ReservedTypeBeforeTheRightSlot",
       [](const Slots& f) { return std::vector{of_type(f.wrap(f.right, 0), 5), f.wrap(f.right, 1)}; }, true, {}, std::nullopt},
      {"OnlyUnusableTypes",
       [](const Slots& f) { return std::vector{of_type(f.wrap(f.right, 0), 2), of_type(f.wrap(f.right, 1), 9)}; }, true,
       {}, E{error::NoUsableSlot{{2, 9}}}},
      {"DamagedParamsAndAWrongPassword",
       [](const Slots& f) {
         // The first slot leaves a remembered damage, but the second is derived and rejects the
         // password, and a rejection ranks higher.
         auto damaged = f.wrap(f.other, 0);
         damaged.params.pop_back();
         return std::vector{damaged, f.wrap(f.other, 1)};
       },
       true, {}, wrong},
      {"DamagedParamsAlone",
       [](const Slots& f) {
         auto damaged = f.wrap(f.right, 0);
         // 27 bytes of params instead of 28. With no other slot to try, the damage itself is the
         // answer.
         damaged.params.pop_back();
         return std::vector{damaged};
       },
       true, {}, E{error::SlotDamaged{"довжина params"}}},
      {"FirstDamageIsReportedBeforeUnusableTypes",
       [](const Slots& f) {
         // Slot 0 has a reserved type and is only noted. Slot 1 has a 23-byte nonce, the first
         // damage, and is remembered. Slot 2 asks for two lanes, but something is remembered
         // already, so the nonce is what gets reported.
         auto short_nonce = f.wrap(f.right, 1);
         short_nonce.wrap_nonce.pop_back();
         return std::vector{of_type(f.wrap(f.right, 0), 4), short_nonce, with_params(f.wrap(f.right, 2), 8, 1, 2)};
       },
       true, {}, E{error::SlotDamaged{"wrap_nonce"}}},
      {"ShortWrappedKey",
       [](const Slots& f) {
         auto slot = f.wrap(f.right, 0);
         // 47 bytes, one short of the sealed key and its tag.
         slot.wrapped_fmk.pop_back();
         return std::vector{slot};
       },
       true, {}, E{error::SlotDamaged{"wrapped_fmk"}}},
      {"TwoLanes", [](const Slots& f) { return std::vector{with_params(f.wrap(f.right, 0), 8, 1, 2)}; }, true, {},
       E{error::KdfParallelism{2, 1}}},
      {"SevenKiB", [](const Slots& f) { return std::vector{with_params(f.wrap(f.right, 0), 7, 1, 1)}; }, true, {},
       E{error::KdfBounds{7, 1, 1}}},
      {"NoPasses", [](const Slots& f) { return std::vector{with_params(f.wrap(f.right, 0), 8, 0, 1)}; }, true, {},
       E{error::KdfBounds{8, 0, 1}}},
      {"MemoryAboveTheLimit", [](const Slots& f) { return std::vector{with_params(f.wrap(f.right, 0), 65, 1, 1)}; },
       true, {}, E{error::KdfBounds{65, 1, 1}}},
      {"PassesAboveTheLimit", [](const Slots& f) { return std::vector{with_params(f.wrap(f.right, 0), 8, 3, 1)}; },
       true, {}, E{error::KdfBounds{8, 3, 1}}},
      {"CostsAtTheLimits", [](const Slots& f) { return std::vector{f.wrap(f.right, 0, {64, 2, 1})}; }, true, {}, std::nullopt},
      {"SixtyFourSlots",
       [](const Slots& f) {
         std::vector<KeySlot> slots;
         // The right slot comes last, at index 63, so exactly the allowed number of slots is both
         // accepted and searched to the end.
         for (std::size_t i = 0; i < 63; ++i) slots.push_back(f.wrap(f.other, i));
         slots.push_back(f.wrap(f.right, 63));
         return slots;
       },
       true, {}, std::nullopt},
      // Refused before any Argon2id run: these slots would cost far more than the limits allow.
      {"SixtyFiveSlots",
       [](const Slots& f) { return std::vector<KeySlot>(65, with_params(f.wrap(f.right, 0), 1u << 30, 1, 1)); }, true,
       {}, E{error::TooManySlots{65, 64}}},
      {"NoKeyCommit", [](const Slots& f) { return std::vector{f.wrap(f.right, 0)}; }, true,
       [](SlotHeader& h) { h.key_commit.reset(); }, E{error::NoKeyCommit{}}},
      {"UnsupportedSuite", [](const Slots& f) { return std::vector{f.wrap(f.right, 0)}; }, true,
       [](SlotHeader& h) { h.crypto_suite = 7; }, E{error::UnsupportedSuite{7}}},
      {"NoSlots", [](const Slots&) { return std::vector<KeySlot>{}; }, true, {}, E{error::NoSlots{}}},
  };
}

TEST_P(Unlocking, OutcomeFollowsTheSlotsAndTheHeader) {
  const auto& row = GetParam();
  // The slots are made first and the header is changed afterwards; the other way round they would
  // be bound to the changed header and the fault would vanish.
  const std::vector<KeySlot> slots = row.slots(*this);
  SlotHeader h = header();
  if (row.header_change) row.header_change(h);
  auto fmk_found = suite.unlock_slots(slots, row.use_right ? right : other, h);
  if (!row.expected) {
    ASSERT_TRUE(fmk_found) << fmk_found.error().display();
    EXPECT_EQ(hex(fmk_found->bytes()), hex(fmk.bytes()));
    return;
  }
  ASSERT_FALSE(fmk_found);
  // The whole error is compared, with the values it carries, not just its kind.
  EXPECT_EQ(fmk_found.error(), *row.expected) << fmk_found.error().display();
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which is why the rows are named in one word.
INSTANTIATE_TEST_SUITE_P(Table, Unlocking, testing::ValuesIn(unlock_cases()),
                         [](const testing::TestParamInfo<UnlockCase>& row) { return row.param.name; });

TEST_F(Slots, UnlockUnderTheXChaChaSuite) {
  // Both slots are sealed under suite 1, and the right one stands second, so a rejected slot has
  // to be passed over here too.
  const std::vector<KeySlot> slots = {wrap(other, 0, kx_test::cheap_kdf(), 1), wrap(right, 1, kx_test::cheap_kdf(), 1)};
  auto found = suite.unlock_slots(slots, right, header(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(hex(found->bytes()), hex(fmk.bytes()));
  // A slot sealed under one suite does not open when the header names the other.
  EXPECT_EQ(suite.unlock_slots(slots, right, header(2)).error(), CryptoError{error::WrongPassword{}});
}

// The unlocker over one password answers as the suite does, and without a password finds
// nothing; a hidden head with no slot for it stays unfound either way.
TEST_F(Slots, PasswordUnlockerUnlocksWithItsPasswordOnly) {
  const std::vector<KeySlot> slots = {wrap(other, 0), wrap(right, 1)};
  // The unlocker takes over its suite and password, so it gets a second suite and a clone, and the
  // fixture's own stay usable.
  const core_crypto::PasswordUnlocker with(*Suite::create(kx_test::cheap_suite_table()), right.try_clone().value());
  auto found = with.unlock(slots, header());
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(hex(found->bytes()), hex(fmk.bytes()));

  const core_crypto::PasswordUnlocker without(*Suite::create(kx_test::cheap_suite_table()), std::nullopt);
  EXPECT_EQ(without.unlock(slots, header()).error(), CryptoError{error::WrongPassword{}});
  const Bytes head = kx_test::pattern_bytes(4096, 9);
  EXPECT_EQ(without.unlock_hidden(head).error(), CryptoError{error::HiddenNotFound{}});
  // Only failure is asked for here, since the head is a plain byte pattern with no slot made for
  // this password.
  EXPECT_FALSE(with.unlock_hidden(head));
}

// A watch that records what it hears and cancels when told to.
class TestWatch final : public core_crypto::UnlockWatch {
 public:
  // The interface's methods are const, so what they record has to be mutable. Slots are counted
  // from 1 here, not from 0 as in the list.
  void trying(std::size_t slot, std::size_t count) const override {
    tried.emplace_back(slot, count);
    if (cancel_at_slot != 0 && slot >= cancel_at_slot) cancel_now = true;
  }
  // Once cancelled, the watch stays cancelled, whichever trigger set it. Counting the questions
  // lets a test cancel in the middle of a derivation.
  [[nodiscard]] bool cancelled() const override {
    ++asked;
    if (cancel_after_asked != 0 && asked >= cancel_after_asked) cancel_now = true;
    return cancel_now;
  }
  [[nodiscard]] std::optional<std::uint64_t> memory_available() const override { return memory; }

  mutable std::vector<std::pair<std::size_t, std::size_t>> tried;
  mutable std::size_t asked = 0;
  mutable bool cancel_now = false;
  std::size_t cancel_at_slot = 0;      // 0: never
  std::size_t cancel_after_asked = 0;  // 0: never
  // Empty means unknown, and then no slot is refused for lack of memory.
  std::optional<std::uint64_t> memory;
};

TEST(Argon2idApart, GivesTheSameKeyAsTheDerivationInProcess) {
  const auto password = *Password::create("apart horse");
  const Bytes salt = kx_test::pattern_bytes(16, 3);
  const TestWatch watch;
  // 64 KiB and 2 passes. A watch with its default settings neither cancels nor limits memory, so
  // the derivation runs to its end.
  auto apart = core_crypto::slot::argon2id_key_apart(password, salt, 64, 2, watch);
  ASSERT_TRUE(apart) << apart.error().display();
  auto here = core_crypto::slot::argon2id_key(password, salt, 64, 2);
  ASSERT_TRUE(here);
  EXPECT_EQ(hex(apart->bytes()), hex(here->bytes()));
  // An error must come back from the separate derivation as well, not only a key.
  EXPECT_EQ(core_crypto::slot::argon2id_key_apart(password, Bytes(15), 64, 2, watch).error().kind(),
            CryptoError::Kind::Length);
}

TEST(Argon2idApart, ACancellationStopsTheDerivation) {
  const auto password = *Password::create("apart horse");
  const Bytes salt = kx_test::pattern_bytes(16, 3);
  // Cancelled before it starts: no process is made.
  TestWatch before;
  before.cancel_now = true;
  EXPECT_EQ(core_crypto::slot::argon2id_key_apart(password, salt, 8, 1, before).error(),
            CryptoError{error::Cancelled{}});
  // Asked once and answered yes, so the call gave up at its first question.
  EXPECT_EQ(before.asked, 1U);
  // Cancelled while a derivation of 64 MiB and 32 passes runs, seconds of work: the child is
  // killed, and the answer is the cancellation, not a key.
  TestWatch during;
  // The first two questions are answered no and the third yes, so the cancellation comes after the
  // derivation has been let go ahead.
  during.cancel_after_asked = 3;
  // Called directly and not through the suite, whose limits of 64 KiB and 2 passes would refuse
  // these costs.
  EXPECT_EQ(core_crypto::slot::argon2id_key_apart(password, salt, 64 * 1024, 32, during).error(),
            CryptoError{error::Cancelled{}});
}

TEST_F(Slots, AWatchedUnlockingTellsEachSlotStopsAndRefusesWhatMemoryCannotTake) {
  std::vector<KeySlot> slots;
  // 63 slots that reject the password make the watch hear of each one before the right slot opens.
  for (std::size_t i = 0; i < 63; ++i) slots.push_back(wrap(other, i));
  slots.push_back(wrap(right, 63));

  TestWatch all;
  auto found = suite.unlock_slots(slots, right, header(), &all);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(hex(found->bytes()), hex(fmk.bytes()));
  ASSERT_EQ(all.tried.size(), 64U);
  EXPECT_EQ(all.tried.front(), (std::pair<std::size_t, std::size_t>{1, 64}));
  EXPECT_EQ(all.tried.back(), (std::pair<std::size_t, std::size_t>{64, 64}));

  // Stopped at the third slot: no later slot is tried, and the answer is not a wrong password.
  TestWatch stop;
  // trying(3, 64) sets the cancellation, and the derivation for that slot then finds it. Cancelled
  // is not an error of a single slot, so the loop ends there.
  stop.cancel_at_slot = 3;
  EXPECT_EQ(suite.unlock_slots(slots, right, header(), &stop).error(), CryptoError{error::Cancelled{}});
  EXPECT_EQ(stop.tried.size(), 3U);

  // A slot of 8 KiB on a machine with 4 KiB free is refused before anything is derived.
  TestWatch small;
  // The slot needs 8 * 1024 = 8192 bytes, more than the 4096 reported.
  small.memory = 4096;
  EXPECT_EQ(suite.unlock_slots(slots, right, header(), &small).error(), (CryptoError{error::KdfMemory{8192, 4096}}));
  // The lack of memory ends the whole search, even though the slot that would open is still ahead.
  EXPECT_EQ(small.tried.size(), 1U);
  // No question about cancelling was asked, which shows that the refusal came before the
  // derivation began.
  EXPECT_EQ(small.asked, 0U);
}

}  // namespace
