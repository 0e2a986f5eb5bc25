#include "core-format/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_format::error {
namespace {

TEST(FormatErrorDisplay, EachVariantNamesItsRegionOrLimit) {
  const std::vector<std::pair<FormatError, std::string>> cases = {
      {FormatError::check(Region::Trailer), "Trailer: контрольна сума не збіглася"},
      {FormatError::unknown_critical(Region::Header, {33, 69}), "Header: невідомі критичні теги [33, 69]"},
      {FormatError::invalid(Region::VolTail, "коротше за VolTail"), "VolTail: коротше за VolTail"},
      {FormatError::tlv(Region::HiddenSlots, tlv::TlvError::missing(0x7F)),
       "HiddenSlots: немає обовʼязкового тегу 0x7F"},
      {FormatError::limit("slots_max", 65, 64), "slots_max: 65 понад межу 64"},
      {FormatError::io(std::make_error_code(std::errc::io_error)),
       "читання: " + std::make_error_code(std::errc::io_error).message()},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(FormatErrorDisplay, RegionNamesFollowTheirNumbers) {
  const std::vector<std::string> names = {"Prologue", "Header",   "KeySlot", "HiddenSlots", "Data",
                                          "Index",    "IndexCopy", "Trailer", "End",        "VolTail",
                                          "Recovery", "Stream",   "Parity"};
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(region_name(static_cast<Region>(i)), names[i]);
}

}  // namespace
}  // namespace core_format::error
