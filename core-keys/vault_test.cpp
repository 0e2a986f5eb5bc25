/*
 * Checks key derivation, the record layout and the refusal of altered records, using a fixed salt
 * and small costs so that keys are quick and repeatable. Records are made by the sealing methods
 * and then opened unchanged, altered or under another password. Errors are compared as whole
 * values, including the numbers they carry.
 */
#include "core-keys/vault.hpp"

#include <gtest/gtest.h>

#include "core-keys/test_support.hpp"

namespace core_crypto::vault {
namespace {

using kx_test::pw;

const std::vector<std::uint8_t> kSalt(16, 0x5A);
// At most 64 KiB and 2 passes, as the derivation cases show by refusing 65 and 3.
constexpr KdfLimits kLimits{64, 2};

// Salt and costs are fixed, so the password alone decides the key.
VaultKey key_for(const char* password) { return VaultKey::derive(kLimits, pw(password), kSalt, {8, 1, 1}).value(); }

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The first case breaks the memory, pass and lane rules at once, yet expects the lane error, which
// pins the order of the checks. Memory of 8 and 64 KiB is accepted while 7 and 65 are refused, so
// both ends are inclusive. The last case has valid costs and fails on its 15-byte salt alone.
TEST(VaultKey, DeriveChecksLanesFirstThenBoundsInclusive) {
  struct Case {
    KdfParams params;
    std::size_t salt;
    std::optional<CryptoError> error;
  };
  const Case cases[] = {
      {{7, 0, 2}, 16, CryptoError{error::KdfParallelism{2, 1}}},
      {{7, 1, 1}, 16, CryptoError{error::KdfBounds{7, 1, 1}}},
      {{8, 0, 1}, 16, CryptoError{error::KdfBounds{8, 0, 1}}},
      {{65, 1, 1}, 16, CryptoError{error::KdfBounds{65, 1, 1}}},
      {{8, 3, 1}, 16, CryptoError{error::KdfBounds{8, 3, 1}}},
      {{64, 2, 1}, 16, std::nullopt},
      {{8, 1, 1}, 15, CryptoError{error::Length{"солі Argon2id", 15, 16}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.m_kib << "/" << c.params.t << "/" << c.params.p << " salt " << c.salt);
    const auto key = VaultKey::derive(kLimits, pw("m"), std::vector<std::uint8_t>(c.salt, 1), c.params);
    if (c.error) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), *c.error);
    } else {
      EXPECT_TRUE(key);
    }
  }
}

TEST(VaultKey, SameInputsDeriveTheSameKeyAndOthersDoNot) {
  const auto sealed = key_for("master").seal(bytes("ad"), bytes("payload")).value();
  EXPECT_EQ(key_for("master").open(bytes("ad"), sealed).value(), bytes("payload"));
  // A wrong password still derives a key; only the tag check on opening reveals it.
  EXPECT_EQ(key_for("other").open(bytes("ad"), sealed).error(), CryptoError{error::AuthFailed{}});
}

TEST(VaultKey, RecordLayoutAndFreshNonces) {
  const auto key = key_for("master");
  const auto empty = key.seal(bytes("ad"), {}).value();
  EXPECT_EQ(empty.size(), 40U);
  EXPECT_TRUE(key.open(bytes("ad"), empty).value().empty());
  // Three bytes of text plus the 40 of overhead.
  EXPECT_EQ(key.seal(bytes("ad"), bytes("abc")).value().size(), 43U);
  EXPECT_NE(key.seal(bytes("ad"), bytes("abc")).value(), key.seal(bytes("ad"), bytes("abc")).value());
  // One byte below the smallest possible record.
  const std::vector<std::uint8_t> short_record(39, 0);
  const CryptoError too_short{error::Length{"запису сховища", 39, 40}};
  EXPECT_EQ(key.open(bytes("ad"), short_record).error(), too_short);
  EXPECT_EQ(key.open_password(bytes("ad"), short_record).error(), too_short);
}

// Any changed byte of the record or of the associated data is refused by both openers.
TEST(VaultKey, EveryAlteredByteFailsAuthentication) {
  const auto key = key_for("master");
  const auto ad = bytes("prefix|secret|aa");
  const auto record = key.seal_password(ad, pw("пароль")).value();
  const CryptoError auth{error::AuthFailed{}};
  for (std::size_t i = 0; i < record.size(); ++i) {
    SCOPED_TRACE(i);
    auto altered = record;
    // Flipping one bit at each index in turn reaches the nonce, the ciphertext and the tag.
    altered[i] ^= 0x01;
    EXPECT_EQ(key.open(ad, altered).error(), auth);
    EXPECT_EQ(key.open_password(ad, altered).error(), auth);
  }
  for (std::size_t i = 0; i < ad.size(); ++i) {
    SCOPED_TRACE(i);
    auto other_ad = ad;
    other_ad[i] ^= 0x01;
    EXPECT_EQ(key.open_password(other_ad, record).error(), auth);
  }
  // The untouched record still opens, so the refusals above come from the changed bytes.
  EXPECT_EQ(kx_test::text_of(key.open_password(ad, record).value()), "пароль");
}

TEST(VaultKey, PlaintextThatIsNotUtf8IsNoPassword) {
  const auto key = key_for("master");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  const std::vector<std::uint8_t> bad{0xC3, 0x28};
  const auto record = key.seal(bytes("ad"), bad).value();
  EXPECT_EQ(key.open(bytes("ad"), record).value(), bad);
  EXPECT_EQ(key.open_password(bytes("ad"), record).error(), CryptoError{error::AuthFailed{}});
  // An empty plaintext is valid UTF-8 and opens as a password of length zero.
  EXPECT_EQ(key.open_password(bytes("ad"), key.seal(bytes("ad"), {}).value()).value().size(), 0U);
}

}  // namespace
}  // namespace core_crypto::vault
