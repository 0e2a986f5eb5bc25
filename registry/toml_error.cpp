/*
 * Turns the exception toml++ throws into an error value whose text shows the faulty source line
 * with a caret under the reported column.
 */
#include "registry/toml_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace registry {
namespace {

// Lines count from 1; a number past the last line gives an empty view.
std::string_view line_at(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t eol = text.find('\n', start);
    if (eol == std::string_view::npos) return {};
    start = eol + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  // With CRLF line ends the '\r' is still attached after the cut at '\n' and would be printed
  // inside the message.
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

std::size_t count_code_points(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters:
  // "жx" is three bytes but two.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string render(const toml::parse_error& error, std::string_view text) {
  const auto line = static_cast<std::size_t>(error.source().begin.line);
  const auto column = static_cast<std::size_t>(error.source().begin.column);
  const std::string_view quoted = line_at(text, line);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  const std::size_t width = count_code_points(quoted);
  // Column 5 puts four blanks before the caret; a column past the line's end is held to its width.
  const std::size_t caret_at = std::min(column == 0 ? 0 : column - 1, width);
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line,
                     column, gutter, number, quoted, gutter, std::string(caret_at, ' '),
                     error.description());
}

}  // namespace

sys::Result<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return sys::fail(render(error, text));
  }
}

}  // namespace registry
