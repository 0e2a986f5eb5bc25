#pragma once

// Tests only: the Unicode Consortium's normalization conformance data (NormalizationTest.txt),
// read from Debian's unicode-data package, plain or compressed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sys/test_support.hpp"
#include "sys/utf8.hpp"

namespace sys::testing {

// One test line: its number in the file and its five columns as UTF-8 text.
struct NormalizationLine {
  int number = 0;
  std::array<std::string, 5> columns;  // source, NFC, NFD, NFKC, NFKD
};

// "1E0A 0323" → the UTF-8 text of those code points.
inline std::string code_points_to_utf8(const std::string& field) {
  std::istringstream in(field);
  std::string out;
  for (std::string hex; in >> hex;) sys::utf8::append(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

inline std::vector<NormalizationLine> parse_normalization_test(const std::string& data) {
  std::vector<NormalizationLine> lines;
  std::istringstream in(data);
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (text.empty() || text[0] == '#' || text[0] == '@') continue;
    NormalizationLine line{number, {}};
    std::size_t start = 0;
    for (auto& column : line.columns) {
      const std::size_t end = text.find(';', start);
      column = code_points_to_utf8(text.substr(start, end - start));
      start = end + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

inline constexpr const char* kNormalizationTestSkip =
    "NormalizationTest.txt not found (install unicode-data, and bzip2 for its compressed copy)";

// The lines of the installed file, or none when it (or bzip2 for the compressed copy) is absent.
inline std::vector<NormalizationLine> normalization_test_lines() {
  const std::filesystem::path plain = "/usr/share/unicode/NormalizationTest.txt";
  const std::filesystem::path compressed = "/usr/share/unicode/NormalizationTest.txt.bz2";
  std::optional<std::string> data;
  if (std::filesystem::exists(plain)) {
    std::ifstream in(plain, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    data = text.str();
  } else if (std::filesystem::exists(compressed) && have_tool("bzip2")) {
    data = command_output("bzip2 -dc " + shell_quote(compressed.string()));
  }
  return data ? parse_normalization_test(*data) : std::vector<NormalizationLine>{};
}

}  // namespace sys::testing
