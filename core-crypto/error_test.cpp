/*
 * Pins the Ukrainian text that display() gives for each error kind, and the link between a
 * CryptoError's payload and its kind. The first test walks a table that pairs a payload with its
 * full expected message. The second checks kind(), as() and equality on a few chosen payloads. A
 * new kind or a reworded message needs its row changed here, since texts are compared whole.
 */
#include "core-crypto/error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using core_crypto::CryptoError;
namespace error = core_crypto::error;

// Every diagnostic with its payload in place; the apostrophe of "памʼять" is U+02BC.
TEST(CryptoError, DisplayTexts) {
  struct Case {
    error::Detail detail;
    std::string text;
  };
  // Each alternative of Detail has a row, and NoUsableSlot has two, so both a single type and a
  // comma-separated list are covered. The values 65535 and 4294967295 are the maxima of their
  // 16-bit and 32-bit fields and must print as unsigned numbers.
  const std::vector<Case> cases = {
      {error::SodiumInit{}, "libsodium не ініціалізувався"},
      {error::SecureAlloc{32}, "не вдалося виділити захищену пам\u02BCять: 32 Б"},
      {error::Registry{"неправильний base64"}, "реєстр не узгоджений з криптографією: неправильний base64"},
      {error::Length{"nonce GCM", 11, 12}, "неправильна довжина nonce GCM: 11 Б, очікується 12 Б"},
      {error::WrongPassword{}, "невірний пароль"},
      {error::HiddenNotFound{}, "невірний пароль або архів створено новішою версією програми"},
      {error::ReservedSlotType{3}, "тип слота 3 зарезервовано, ця версія його не підтримує"},
      {error::UnknownSlotType{65535}, "невідомий тип слота 65535"},
      {error::NoUsableSlot{{2, 5}}, "придатних слотів немає; потрібна новіша версія для типів [2, 5]"},
      {error::NoUsableSlot{{7}}, "придатних слотів немає; потрібна новіша версія для типів [7]"},
      {error::Version{3, 1}, "архів версії 3, підтримується до 1"},
      {error::KdfBounds{8, 0, 4294967295}, "параметри Argon2id поза межами: m = 8 KiB, t = 0, p = 4294967295"},
      {error::KdfParallelism{4, 1}, "Argon2id з p = 4 не підтримується, лише p = 1"},
      {error::KdfFailed{}, "Argon2id не виконався"},
      {error::SlotDamaged{"wrap_nonce"}, "слот пошкоджено: wrap_nonce"},
      {error::TooManySlots{33, 32}, "слотів 33, межа 32"},
      {error::NoSlots{}, "слотів немає"},
      {error::NoKeyCommit{}, "у Header немає key_commit"},
      {error::AuthFailed{}, "перевірка автентичності не пройшла"},
      {error::HiddenFull{8}, "прихована таблиця: усі слоти (8) зайняті"},
      {error::UnknownProfile{"H3"}, "невідомий профіль «H3»"},
      {error::UnsupportedSuite{9}, "набір шифрів 9 ця версія не підтримує"},
      {error::Cancelled{}, "перевірку пароля скасовано"},
      {error::KdfMemory{1073741824, 536870912}, "Argon2id потребує 1073741824 Б пам\u02BCяті, доступно 536870912 Б"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CryptoError(c.detail).display(), c.text);
  }
}

// kind() casts the variant index, and the static_assert in the header compares only the number of
// kinds. Two swapped names would still compile, so this looks at the mapping itself.
TEST(CryptoError, KindFollowsThePayload) {
  EXPECT_EQ(CryptoError(error::AuthFailed{}).kind(), CryptoError::Kind::AuthFailed);
  EXPECT_EQ(CryptoError(error::UnsupportedSuite{1}).kind(), CryptoError::Kind::UnsupportedSuite);
  EXPECT_EQ(CryptoError(error::Length{"x", 1, 2}).as<error::Length>().expected, 2u);
  // Both sides have the same kind and the same numbers, so only the `what` text can make them
  // differ.
  EXPECT_NE(CryptoError(error::Length{"x", 1, 2}), CryptoError(error::Length{"y", 1, 2}));
}

}  // namespace
