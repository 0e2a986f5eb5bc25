/*
 * Turns the method numbers in the 7z and zip readers' error texts into names a user can recognise.
 * The text is searched for a few fixed phrases, the number after a phrase is parsed, and one of
 * two constant tables gives its name. A number without a row is still shown, in hexadecimal for 7z
 * and in decimal for zip, while a text without a usable number gives an empty string. The phrases
 * must match the readers' wording exactly, including case and spaces.
 */
#include "foreign/helper/methods.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace foreign::helper {

namespace {

struct Named {
  std::uint64_t id;
  std::string_view name;
};

// As 7-Zip lists them (its Methods.txt), the filters under their own short names.
constexpr std::array kSevenZip = {
    Named{0x00, "Copy"},        Named{0x03, "Delta"},        Named{0x04, "BCJ"},
    Named{0x05, "PPC"},         Named{0x06, "IA64"},         Named{0x07, "ARM"},
    Named{0x08, "ARMT"},        Named{0x09, "SPARC"},        Named{0x0A, "ARM64"},
    Named{0x0B, "RISCV"},       Named{0x21, "LZMA2"},        Named{0x030101, "LZMA"},
    Named{0x03030103, "BCJ"},   Named{0x0303011B, "BCJ2"},   Named{0x03030205, "PPC"},
    Named{0x03030401, "IA64"},  Named{0x03030501, "ARM"},    Named{0x03030701, "ARMT"},
    Named{0x03030805, "SPARC"}, Named{0x030401, "PPMd"},     Named{0x040108, "Deflate"},
    Named{0x040109, "Deflate64"}, Named{0x040202, "BZip2"},  Named{0x04F71101, "Zstd"},
    Named{0x04F71102, "Brotli"}, Named{0x04F71104, "LZ4"},   Named{0x04F71105, "LZ5"},
    Named{0x04F71106, "Lizard"}, Named{0x06F10701, "7zAES"},
};

// The zip methods of the format's own note.
constexpr std::array kZip = {
    Named{0, "Store"},     Named{1, "Shrink"},     Named{2, "Reduce"},     Named{3, "Reduce"},
    Named{4, "Reduce"},    Named{5, "Reduce"},     Named{6, "Implode"},    Named{8, "Deflate"},
    Named{9, "Deflate64"}, Named{10, "PKWARE DCL Implode"}, Named{12, "BZip2"}, Named{14, "LZMA"},
    Named{16, "IBM z/OS CMPSC"}, Named{18, "IBM TERSE"}, Named{19, "IBM LZ77"}, Named{93, "Zstd"},
    Named{94, "MP3"},      Named{95, "XZ"},        Named{96, "JPEG"},      Named{97, "WavPack"},
    Named{98, "PPMd"},
};

// The first matching row wins, so an id may appear once per table, in any position; a name may
// repeat, as "BCJ" does for 0x04 and 0x03030103. The view returned points at a string literal and
// stays valid.
template <std::size_t N>
std::optional<std::string_view> find(const std::array<Named, N>& table, std::uint64_t id) {
  for (const Named& row : table) {
    if (row.id == id) return row.name;
  }
  return std::nullopt;
}

// The number written in `base` right after `prefix` in `text`, and what follows it.
std::optional<std::pair<std::uint64_t, std::string_view>> number_after(std::string_view text, std::string_view prefix,
                                                                      int base) {
  const auto at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + prefix.size());
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  // Covers a prefix with no digit after it and a number too large for 64 bits. For "3030401 for
  // 40108" in base 16, parsing stops at the space and returns 0x3030401 with " for 40108" left
  // over.
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return std::pair{value, rest.substr(static_cast<std::size_t>(end - rest.data()))};
}

}  // namespace

std::string sevenzip_method_name(std::uint64_t id) {
  if (auto name = find(kSevenZip, id)) return std::string(*name);
  return fmt::format("0x{:X}", id);
}

std::string zip_method_name(std::uint64_t number) {
  if (auto name = find(kZip, number)) return std::string(*name);
  return std::to_string(number);
}

std::string unsupported_method(std::string_view reader_text) {
  // The 7z reader: a coder it lacks, or a filter it does not chain with that coder.
  for (const std::string_view prefix : {"Unknown codec ID: ", "Unexpected codec ID: "}) {
    // The readers print ids in hexadecimal without "0x", so "40109" is 0x040109, Deflate64.
    if (auto found = number_after(reader_text, prefix, 16)) return sevenzip_method_name(found->first);
  }
  if (auto filter = number_after(reader_text, "Unsupported filter ", 16)) {
    // Searched only in what follows the filter's number. Without a coder there, the filter alone
    // is not reported and the checks below go on.
    if (auto coder = number_after(filter->second, " for ", 16))
      return fmt::format("{} + {}", sevenzip_method_name(filter->first), sevenzip_method_name(coder->first));
  }
  // The zip reader writes the number and its own name of the method: "(9: deflation-64-bit)".
  if (reader_text.find("Unsupported ZIP compression method") != std::string_view::npos) {
    // Only the first parenthesis counts, and the colon must follow the digits directly: "(9:
    // deflation-64-bit)" gives 9, "(deflation-64-bit)" gives nothing.
    if (auto found = number_after(reader_text, "(", 10); found && found->second.starts_with(":"))
      return zip_method_name(found->first);
  }
  return {};
}

}  // namespace foreign::helper
