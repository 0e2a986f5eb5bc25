// Arbitrary bytes opened as a 7z archive; every entry is selected and read to its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foreign/sevenzip/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto read_at = [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    // The size is compared with what remains after the offset, because offset plus size could wrap
    // for a huge offset and let the copy run outside the input.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
  auto reader = foreign::sevenzip::Reader::open(read_at, size);
  if (!reader) return 0;
  std::vector<std::uint8_t> buffer(4096);
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    if (!reader->select(i)) continue;
    for (;;) {
      auto got = reader->read(buffer);
      // An error ends only this entry, as the zero count at its end does; the outer loop still
      // tries the next one.
      if (!got || *got == 0) break;
    }
  }
  return 0;
}
