/*
 * Builds the error values of the recovery code and turns them into text on demand. Each factory
 * fills only the fields that its kind needs and leaves the others at their defaults, so a reader
 * must look at the kind before trusting a field. No text is composed when an error is made:
 * display() does that later from the stored numbers and strings. An I/O failure is nested, a
 * RecError holding an IoError, and its text ends with the inner one's.
 */
#include "core-recovery/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace core_recovery {

IoError IoError::from_errno(int errno_value) {
  // The message stays empty on purpose: display() returns a non-empty message first and would
  // otherwise never reach the errno text.
  return {IoErrorKind::Os, errno_value, {}};
}
IoError IoError::unexpected_eof(std::string message) {
  return {IoErrorKind::UnexpectedEof, 0, std::move(message)};
}
IoError IoError::write_zero(std::string message) {
  return {IoErrorKind::WriteZero, 0, std::move(message)};
}
IoError IoError::other(std::string message) {
  return {IoErrorKind::Other, 0, std::move(message)};
}

// A stored message wins over the kind. The fixed texts below serve only errors built with an empty
// message, so unexpected_eof("") shows "unexpected end of file".
std::string IoError::display() const {
  if (!message.empty()) return message;
  switch (kind) {
    case IoErrorKind::Os:
      return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Other:
      break;
  }
  return "other error";
}

RecError RecError::registry_mismatch(std::string message) {
  // A default RecError already has the kind RegistryMismatch, so a factory that forgot to set its
  // kind would pass for this error.
  RecError e;
  e.kind = RecErrorKind::RegistryMismatch;
  e.message = std::move(message);
  return e;
}
RecError RecError::not_preset(std::uint8_t pct, std::vector<std::uint8_t> presets) {
  RecError e;
  e.kind = RecErrorKind::NotPreset;
  e.pct = pct;
  e.presets = std::move(presets);
  return e;
}
RecError RecError::io_failure(std::string what, std::uint64_t offset, IoError source) {
  RecError e;
  e.kind = RecErrorKind::Io;
  e.what = std::move(what);
  e.offset = offset;
  e.io = std::move(source);
  return e;
}
RecError RecError::crypto_failure(core_crypto::CryptoError failure) {
  RecError e;
  e.kind = RecErrorKind::Crypto;
  e.crypto = std::move(failure);
  return e;
}
RecError RecError::header(std::string message) {
  RecError e;
  e.kind = RecErrorKind::Header;
  e.message = std::move(message);
  return e;
}
RecError RecError::unknown_critical(std::uint64_t tag) {
  RecError e;
  e.kind = RecErrorKind::UnknownCritical;
  // The same field holds the id of a Variant error; only the kind tells the two apart.
  e.value = tag;
  return e;
}
RecError RecError::variant(std::uint64_t id) {
  RecError e;
  e.kind = RecErrorKind::Variant;
  e.value = id;
  return e;
}
RecError RecError::bad_geometry(std::string message) {
  RecError e;
  e.kind = RecErrorKind::BadGeometry;
  e.message = std::move(message);
  return e;
}
RecError RecError::both_copies() {
  RecError e;
  e.kind = RecErrorKind::BothCopies;
  return e;
}
RecError RecError::hidden_needs_keys() {
  RecError e;
  e.kind = RecErrorKind::HiddenNeedsKeys;
  return e;
}
RecError RecError::parity_short(std::uint64_t lost_count, std::uint64_t intact_count) {
  RecError e;
  e.kind = RecErrorKind::ParityShort;
  e.lost = lost_count;
  e.intact = intact_count;
  return e;
}
RecError RecError::cancelled() {
  RecError e;
  e.kind = RecErrorKind::Cancelled;
  return e;
}
RecError RecError::worker_panic() {
  RecError e;
  e.kind = RecErrorKind::WorkerPanic;
  return e;
}

std::string RecError::display() const {
  switch (kind) {
    case RecErrorKind::RegistryMismatch:
      return fmt::format("реєстр не узгоджений з відновленням: {}", message);
    case RecErrorKind::NotPreset: {
      // Widened copies make the percentages print as plain integers, for example "[0, 1, 3, 5, 10,
      // 20]".
      std::vector<unsigned> shown(presets.begin(), presets.end());
      return fmt::format("відсоток відновлення {} не з пресетів реєстру [{}]", unsigned{pct},
                         fmt::join(shown, ", "));
    }
    case RecErrorKind::Io:
      return fmt::format("{}: зсув {}: {}", what, offset, io.display());
    case RecErrorKind::Crypto:
      // The optional may be empty if the error was not built by crypto_failure(); the text then
      // ends after the prefix.
      return fmt::format("криптографія: {}", crypto ? crypto->display() : std::string());
    case RecErrorKind::Header:
      return fmt::format("RecHeader: {}", message);
    case RecErrorKind::UnknownCritical:
      // The tag is printed in upper-case hexadecimal, so 31 appears as 0x1F.
      return fmt::format("RecHeader: невідомий критичний тег 0x{:X}", value);
    case RecErrorKind::Variant:
      return fmt::format("варіант Reed\u2013Solomon {} не підтримується", value);
    case RecErrorKind::BadGeometry:
      return fmt::format("геометрія відновлення: {}", message);
    case RecErrorKind::BothCopies:
      return "обидві копії RecHeader пошкоджені або не відповідають архіву";
    case RecErrorKind::HiddenNeedsKeys:
      return "прихований режим: відновлення потребує ключів";
    case RecErrorKind::ParityShort:
      return fmt::format("томи парності: втрачено {}, цілих томів парності {}", lost, intact);
    case RecErrorKind::Cancelled:
      return "операцію скасовано";
    case RecErrorKind::WorkerPanic:
      return "потік обробки завершився аварійно";
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

}  // namespace core_recovery
