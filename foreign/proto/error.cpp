/*
 * Builds the one-line Ukrainian text of a protocol error, filling in just the numbers, name or
 * nested error that its kind stores.
 */
#include "foreign/proto/error.hpp"

#include <fmt/format.h>

namespace foreign::proto {

std::string ProtoError::display() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("канал: {}", io_.message());
    case Kind::Truncated: return "кадр обірвано";
    case Kind::TooLarge: return fmt::format("кадр {} Б більший за межу {} Б", first_, second_);
    case Kind::UnknownFrame: return fmt::format("невідомий тип кадру 0x{:X}", first_);
    case Kind::BadValue: return fmt::format("невідоме значення {}: {}", name_, first_);
    case Kind::Version: return fmt::format("версія протоколу {}, очікувано {}", first_, second_);
    case Kind::Field: return fmt::format("поле кадру: {}", tlv_.display());
    case Kind::Unexpected: return fmt::format("неочікуваний кадр 0x{:X}", first_);
  }
  // Reached only if kind_ holds none of the values listed above.
  return {};
}

}  // namespace foreign::proto
