#pragma once

// Errors of the container's record decoders: what went wrong and in which region of the
// archive, so damage is reported at the smallest unit that carries it.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core-format/tlv.hpp"

namespace core_format::error {

enum class Region : std::uint8_t {
  Prologue = 0, Header = 1, KeySlot = 2, HiddenSlots = 3, Data = 4, Index = 5, IndexCopy = 6,
  Trailer = 7, End = 8, VolTail = 9, Recovery = 10, Stream = 11, Parity = 12,
};

[[nodiscard]] std::string_view region_name(Region region);

class FormatError {
 public:
  enum class Kind : std::uint8_t { Tlv, Invalid, Check, Limit, UnknownCritical, Io };

  static FormatError tlv(Region region, tlv::TlvError error);
  static FormatError invalid(Region region, std::string message);
  static FormatError check(Region region);
  // `name` is a fixed text of the program.
  static FormatError limit(std::string_view name, std::uint64_t value, std::uint64_t max);
  static FormatError unknown_critical(Region region, std::vector<std::uint64_t> tags);
  static FormatError io(std::error_code error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] Region region() const { return region_; }                // all but Limit, Io
  [[nodiscard]] const tlv::TlvError& tlv_error() const { return tlv_; }   // Tlv
  [[nodiscard]] const std::string& message() const { return message_; }  // Invalid
  [[nodiscard]] std::string_view limit_name() const { return limit_name_; }
  [[nodiscard]] std::uint64_t value() const { return value_; }
  [[nodiscard]] std::uint64_t max() const { return max_; }
  [[nodiscard]] const std::vector<std::uint64_t>& tags() const { return tags_; }
  [[nodiscard]] std::error_code io_error() const { return io_; }

  [[nodiscard]] std::string display() const;

  bool operator==(const FormatError&) const = default;

 private:
  explicit FormatError(Kind kind, Region region = Region::Stream)
      : kind_(kind), region_(region), tlv_(tlv::TlvError::truncated()) {}

  Kind kind_;
  Region region_;
  tlv::TlvError tlv_;
  std::string message_;
  std::string_view limit_name_;
  std::uint64_t value_ = 0;
  std::uint64_t max_ = 0;
  std::vector<std::uint64_t> tags_;
  std::error_code io_;
};

// "[33, 69]": the bracketed decimal list the diagnostics print tag and bit lists as.
[[nodiscard]] std::string decimal_list(const std::vector<std::uint64_t>& values);

}  // namespace core_format::error

namespace core_format {
using error::FormatError;
using error::Region;
}
