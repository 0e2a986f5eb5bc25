#include "core-format/error.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core_format::error {

std::string_view region_name(Region region) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "Prologue", "Header", "KeySlot", "HiddenSlots", "Data",     "Index",  "IndexCopy",
      "Trailer",  "End",    "VolTail", "Recovery",    "Stream",   "Parity",
  };
  return kNames.at(static_cast<std::size_t>(region));
}

FormatError FormatError::tlv(Region region, tlv::TlvError error) {
  FormatError out(Kind::Tlv, region);
  out.tlv_ = std::move(error);
  return out;
}

FormatError FormatError::invalid(Region region, std::string message) {
  FormatError out(Kind::Invalid, region);
  out.message_ = std::move(message);
  return out;
}

FormatError FormatError::check(Region region) { return FormatError(Kind::Check, region); }

FormatError FormatError::limit(std::string_view name, std::uint64_t value, std::uint64_t max) {
  FormatError out(Kind::Limit);
  out.limit_name_ = name;
  out.value_ = value;
  out.max_ = max;
  return out;
}

FormatError FormatError::unknown_critical(Region region, std::vector<std::uint64_t> tags) {
  FormatError out(Kind::UnknownCritical, region);
  out.tags_ = std::move(tags);
  return out;
}

FormatError FormatError::io(std::error_code error) {
  FormatError out(Kind::Io);
  out.io_ = error;
  return out;
}

std::string decimal_list(const std::vector<std::uint64_t>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

std::string FormatError::display() const {
  const std::string_view region = region_name(region_);
  switch (kind_) {
    case Kind::Tlv: return fmt::format("{}: {}", region, tlv_.display());
    case Kind::Invalid: return fmt::format("{}: {}", region, message_);
    case Kind::Check: return fmt::format("{}: контрольна сума не збіглася", region);
    case Kind::Limit: return fmt::format("{}: {} понад межу {}", limit_name_, value_, max_);
    case Kind::UnknownCritical:
      return fmt::format("{}: невідомі критичні теги {}", region, decimal_list(tags_));
    case Kind::Io: return fmt::format("читання: {}", io_.message());
  }
  return {};
}

}  // namespace core_format::error
