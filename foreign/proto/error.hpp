#pragma once

// The errors of the helper protocol's frame layer and records, shared by both sides.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "core-format/tlv.hpp"
#include "sys/result.hpp"

namespace foreign::proto {

class ProtoError {
 public:
  // In the order of their display texts' table.
  enum class Kind : std::uint8_t { Io, Truncated, TooLarge, UnknownFrame, BadValue, Version, Field, Unexpected };

  // A pipe read or write failed (the end of input is not an error).
  static ProtoError io(std::error_code code) { return ProtoError(Kind::Io, code); }
  // The input ended inside a frame.
  static ProtoError truncated() { return ProtoError(Kind::Truncated); }
  static ProtoError too_large(std::uint64_t length, std::uint64_t limit) {
    return ProtoError(Kind::TooLarge, {}, length, limit);
  }
  static ProtoError unknown_frame(std::uint64_t id) { return ProtoError(Kind::UnknownFrame, {}, id); }
  // An enumerated field ("op", "kind" or "code") out of range.
  static ProtoError bad_value(std::string_view field, std::uint64_t value) {
    return ProtoError(Kind::BadValue, {}, value, 0, std::string(field));
  }
  static ProtoError version(std::uint64_t received, std::uint64_t expected) {
    return ProtoError(Kind::Version, {}, received, expected);
  }
  static ProtoError field(core_format::tlv::TlvError error) {
    ProtoError result(Kind::Field);
    result.tlv_ = std::move(error);
    return result;
  }
  // A known frame the reading side does not accept.
  static ProtoError unexpected(std::uint64_t id) { return ProtoError(Kind::Unexpected, {}, id); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::error_code io_error() const { return io_; }  // Io only
  // TooLarge: the length and the limit; UnknownFrame, Unexpected: the id; BadValue: the value;
  // Version: the received and the expected version.
  [[nodiscard]] std::uint64_t first() const { return first_; }
  [[nodiscard]] std::uint64_t second() const { return second_; }
  [[nodiscard]] const std::string& field_name() const { return name_; }  // BadValue only
  [[nodiscard]] const core_format::tlv::TlvError& tlv() const { return tlv_; }  // Field only

  [[nodiscard]] std::string display() const;

  bool operator==(const ProtoError&) const = default;

 private:
  explicit ProtoError(Kind kind, std::error_code io = {}, std::uint64_t first = 0, std::uint64_t second = 0,
                      std::string name = {})
      : kind_(kind), io_(io), first_(first), second_(second), name_(std::move(name)) {}
  Kind kind_;
  std::error_code io_;
  std::uint64_t first_;
  std::uint64_t second_;
  std::string name_;
  core_format::tlv::TlvError tlv_ = core_format::tlv::TlvError::truncated();
};

template <class T>
using Result = sys::Result<T, ProtoError>;

}  // namespace foreign::proto
