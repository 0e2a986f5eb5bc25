#pragma once

// Bytes as lower-case hexadecimal text, two digits per byte and no separators.

#include <cstdint>
#include <span>
#include <string>

namespace sys {

inline void hex_into(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

[[nodiscard]] inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  hex_into(out, bytes);
  return out;
}

}  // namespace sys
