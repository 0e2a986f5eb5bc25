#pragma once

// Small builders for protocol tests: bytes from hexadecimal text and hand-made TLV records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace foreign::proto::testing {

using ByteVec = std::vector<std::uint8_t>;

// "06 03 aa bb cc" → those bytes; spaces are ignored.
inline ByteVec hex(std::string_view text) {
  ByteVec bytes;
  std::string digits;
  for (const char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

inline std::string to_hex(const ByteVec& bytes) { return fmt::format("{:02X}", fmt::join(bytes, " ")); }

inline ByteVec text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One record with a tag and a length below 128, exactly as given: no order or repeat rules.
inline ByteVec rec(std::uint8_t tag, const ByteVec& value) {
  ByteVec out = {tag, static_cast<std::uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace foreign::proto::testing
