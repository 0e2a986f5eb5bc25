/*
 * Turns a crypto error into the Ukrainian message shown for it. The error holds one of several
 * detail types in a variant; display visits it with a set of lambdas, one per type, and formats
 * the fields that type carries.
 */
#include "core-crypto/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core_crypto::error {
namespace {

// Inherits the call operator of each lambda, so overload resolution on the detail's type picks the
// handler.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler deduce the lambda types, which have no names that could be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// A detail type without a matching lambda does not compile, so a new error needs its text here.
// std::visit also needs one return type throughout: lambdas that return a bare literal name
// std::string, since they would otherwise return a character pointer.
std::string CryptoError::display() const {
  return std::visit(
      Overloaded{
          [](const SodiumInit&) -> std::string { return "libsodium не ініціалізувався"; },
          [](const SecureAlloc& e) {
            return fmt::format("не вдалося виділити захищену памʼять: {} Б", e.length);
          },
          [](const Registry& e) {
            return fmt::format("реєстр не узгоджений з криптографією: {}", e.text);
          },
          [](const Length& e) {
            // The caller's noun lands inside the sentence, so it must be in the right grammatical
            // case: "тегу AEAD" with 15 and 16 gives "неправильна довжина тегу AEAD: 15 Б,
            // очікується 16 Б".
            return fmt::format("неправильна довжина {}: {} Б, очікується {} Б", e.what, e.got,
                               e.expected);
          },
          [](const WrongPassword&) -> std::string { return "невірний пароль"; },
          [](const HiddenNotFound&) -> std::string {
            return "невірний пароль або архів створено новішою версією програми";
          },
          [](const ReservedSlotType& e) {
            return fmt::format("тип слота {} зарезервовано, ця версія його не підтримує",
                               e.slot_type);
          },
          [](const UnknownSlotType& e) { return fmt::format("невідомий тип слота {}", e.slot_type); },
          [](const NoUsableSlot& e) {
            // Types 3 and 5 print as [3, 5]; an empty list prints as [].
            return fmt::format("придатних слотів немає; потрібна новіша версія для типів [{}]",
                               fmt::join(e.slot_types, ", "));
          },
          [](const Version& e) {
            return fmt::format("архів версії {}, підтримується до {}", e.archive_major,
                               e.supported_major);
          },
          [](const KdfBounds& e) {
            return fmt::format("параметри Argon2id поза межами: m = {} KiB, t = {}, p = {}",
                               e.m_kib, e.t, e.p);
          },
          [](const KdfParallelism& e) {
            return fmt::format("Argon2id з p = {} не підтримується, лише p = {}", e.p,
                               e.supported_p);
          },
          [](const KdfFailed&) -> std::string { return "Argon2id не виконався"; },
          [](const SlotDamaged& e) { return fmt::format("слот пошкоджено: {}", e.what); },
          [](const TooManySlots& e) { return fmt::format("слотів {}, межа {}", e.count, e.limit); },
          [](const NoSlots&) -> std::string { return "слотів немає"; },
          [](const NoKeyCommit&) -> std::string { return "у Header немає key_commit"; },
          [](const AuthFailed&) -> std::string { return "перевірка автентичності не пройшла"; },
          [](const HiddenFull& e) {
            return fmt::format("прихована таблиця: усі слоти ({}) зайняті", e.slot_count);
          },
          [](const UnknownProfile& e) { return fmt::format("невідомий профіль «{}»", e.name); },
          [](const UnsupportedSuite& e) {
            return fmt::format("набір шифрів {} ця версія не підтримує", e.suite_id);
          },
          [](const Cancelled&) -> std::string { return "перевірку пароля скасовано"; },
          [](const KdfMemory& e) {
            // Both amounts are in bytes, while the bounds message above prints m in KiB: 4 GiB is
            // 4294967296 here and 4194304 there.
            return fmt::format("Argon2id потребує {} Б памʼяті, доступно {} Б", e.need, e.available);
          },
      },
      detail_);
}

}  // namespace core_crypto::error
