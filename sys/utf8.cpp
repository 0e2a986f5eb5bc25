/*
 * Walks the input sequence by sequence, copying well-formed ones unchanged; each step advances at
 * least one byte, so the loop ends.
 */
#include "sys/utf8.hpp"

namespace sys::utf8 {

std::string decode_lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, i);
    if (sequence.valid) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
    } else {
      text.append(kReplacement);
    }
    i += sequence.length;
  }
  return text;
}

}  // namespace sys::utf8
