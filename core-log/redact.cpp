/*
 * Replaces hidden texts in a string before it is logged. Each hidden text makes one pass over the
 * result of the pass before.
 */
#include "core-log/redact.hpp"

namespace core_log {
namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Marks every character boundary: before each character and once at the end.
std::string mark_boundaries(std::string_view text, std::string_view mark) {
  std::string out;
  // Upper bound: one mark per byte and one at the end, reached when all characters are single
  // bytes.
  out.reserve(text.size() + mark.size() * (text.size() + 1));
  for (const char c : text) {
    if (!is_continuation(c)) out += mark;
    out += c;
  }
  out += mark;
  return out;
}

std::string replace_all(std::string_view text, std::string_view hidden, std::string_view mark) {
  // An empty search text is found at once without moving forward, so the loop below would not end.
  if (hidden.empty()) return mark_boundaries(text, mark);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(hidden); at != std::string_view::npos;
       at = text.find(hidden, from)) {
    out.append(text.substr(from, at - from));
    out.append(mark);
    from = at + hidden.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string Redactor::redact(std::string_view text) const {
  std::string current(text);
  for (const core_crypto::Guarded& hidden : sensitive_) {
    const auto bytes = hidden.bytes();
    const std::string_view needle(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    current = replace_all(current, needle, mark_);
  }
  return current;
}

}  // namespace core_log
