/*
 * Parses TOML text and converts its nodes into plain values, or into errors that say what was
 * found, what was expected and where. `parse_document` supplies the table, the `read_*` functions
 * test a node's type and return its value, and on a mismatch the message builders describe the
 * node and attach its source position. An `Error` gathers message, position, key path and document
 * on its way up, and `display` turns them into text for the user. The quoting helpers at the top
 * serve both these messages and the byte strings of `registry::text`.
 */
#include "registry/record.hpp"
#include "registry/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace registry::record {
namespace {

// Lines count from 1. The result is a view into `document` without its line ending, also for CRLF,
// and is empty when the document has fewer lines.
std::string_view line_of(std::string_view document, std::uint32_t line_number) {
  std::size_t start = 0;
  for (std::uint32_t line = 1; line < line_number; ++line) {
    const std::size_t newline = document.find('\n', start);
    if (newline == std::string_view::npos) return {};
    start = newline + 1;
  }
  std::string_view line = document.substr(start);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes long,
// counts as one. Columns are compared with this count and not with byte lengths.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  return count;
}

// Characters that a quoted text shows as \u{hex}: controls, and characters that print
// nothing visible or could disguise the text (format characters, separators other than the
// plain space, private use, unassigned, and a combining mark that would sit on the quote).
bool shown_escaped(UChar32 c, bool first) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return first;
    default:
      return false;
  }
}

// The reader reports an oversized integer just after its literal; the position of the
// literal itself is more helpful. Literals are ASCII, so columns and bytes agree here.
Position literal_before(std::string_view document, Position after) {
  // For `a = 99999999999999999999` with the reported column 25, `begin` starts at byte 24 and
  // walks back over the 20 digits to 4, which gives a span from column 5 up to, but not including,
  // column 25.
  const std::string_view line = line_of(document, after.line);
  std::size_t begin = std::min<std::size_t>(after.column - 1, line.size());
  const std::size_t end = begin;
  const auto in_literal = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '+' || c == '-';
  };
  while (begin > 0 && in_literal(line[begin - 1])) --begin;
  // Keeps the reported position when no literal ends there, or when earlier non-ASCII text makes
  // byte offsets differ from columns.
  if (begin == end || code_points(line.substr(0, end)) != end) return after;
  return Position{after.line, static_cast<std::uint32_t>(begin + 1), after.line,
                  static_cast<std::uint32_t>(end + 1)};
}

// Replaces any position the error already has, unlike `detail::at`, which keeps it.
Error positioned_at(Error error, const toml::node& value) {
  error.position = position_of(value.source());
  return error;
}

// Shared by the quoting of texts and of byte strings (paths), which differ only in how an
// ill-formed sequence shows.
std::string quote(std::string_view text, bool hex_bytes) {
  std::string out = "\"";
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  bool first = true;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    // Moves `offset` past one character and sets `c` to a negative value for an ill-formed
    // sequence, so `start` to `offset` is the stretch of bytes just read.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0 && hex_bytes) {
          for (std::int32_t i = start; i < offset; ++i)
            out += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]));
        } else if (c < 0 || shown_escaped(c, first)) {
          out += fmt::format("\\u{{{:x}}}", c < 0 ? 0xFFFD : c);
        } else {
          out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    first = false;
  }
  return out + "\"";
}

}  // namespace

// Joins the keys from the outermost inwards: "fs", "ext4", "names" gives "fs.ext4.names".
std::string Error::dotted_path() const {
  std::string out;
  for (const auto& key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

// The source excerpt needs both a position and the document. If either is absent, the message
// stands alone, followed by the key path when there is one.
std::string Error::display() const {
  std::string out;
  if (position && !document.empty()) {
    const std::uint32_t line_number = position->line;
    const std::uint32_t column = position->column;
    const std::string_view line = line_of(document, line_number);
    const std::string number = std::to_string(line_number);
    const std::string gutter(number.size() + 1, ' ');
    // Carets run under the span on this line: at least one, never past the end of the line.
    const std::size_t line_end = code_points(line) + 1;
    // The end column is exclusive. A span that ends on another line is marked up to the end of
    // this one. On a line of 8 characters `line_end` is 9, so a span from 5 to 25 is cut to 9 and
    // gets four carets.
    std::size_t span_end = position->end_line == line_number ? position->end_column : line_end;
    span_end = std::min(span_end, line_end);
    const std::size_t carets = span_end > column ? span_end - column : 1;
    out += fmt::format("TOML parse error at line {}, column {}\n", line_number, column);
    out += gutter + "|\n";
    out += number + " | " + std::string(line) + "\n";
    // The `column` blanks are the one that follows the bar in the line above plus the `column` - 1
    // characters before the span, which puts the first caret under its first character.
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
  }
  out += message + "\n";
  if (!path.empty()) out += "in `" + dotted_path() + "`\n";
  return out;
}

// Gives a decimal text without an exponent that always shows a fraction for finite values, so 1
// reads "1.0" and cannot be mistaken for an integer.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits come from the scientific form; the fixed form would print every
  // digit of the binary value.
  char buffer[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot be
  // too small and the error code needs no check.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // The exponent text carries a sign and leading zeros, such as "+01" or "-03", and `std::stoi`
  // accepts both.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits += c;
  // digits = d0 d1 d2 ... with the decimal point after d0, scaled by 10^exponent.
  const long point = 1L + exponent;  // digits before the decimal point
  // 0.0015 arrives as 1.5e-03: the digits are "15" and `point` is -2, so two zeros go between "0."
  // and the digits.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 arrives as 1.5e+03: `point` is 4 with two digits, so two zeros are added before ".0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 arrives as 1.25e+01: `point` is 2, which splits "125" into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Writes dates and times in TOML's own notation. Other node types give an empty string, so callers
// test the type first.
std::string datetime_text(const toml::node& value) {
  const auto date_text = [](const toml::date& d) {
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  };
  const auto time_text = [](const toml::time& t) {
    std::string out = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    if (t.nanosecond != 0) {
      // Padding to nine digits keeps the leading zeros: 1000000 ns becomes "001000000" and then
      // ".001". The trimming loop stops because a non-zero count has a non-zero digit.
      std::string fraction = fmt::format("{:09}", t.nanosecond);
      while (fraction.back() == '0') fraction.pop_back();
      out += "." + fraction;
    }
    return out;
  };
  if (const auto* d = value.as_date()) return date_text(d->get());
  if (const auto* t = value.as_time()) return time_text(t->get());
  if (const auto* dt = value.as_date_time()) {
    const auto& v = dt->get();
    std::string out = date_text(v.date) + "T" + time_text(v.time);
    // A date-time without an offset is a local one and gets no suffix.
    if (v.offset) {
      const int minutes = v.offset->minutes;
      if (minutes == 0) {
        out += "Z";
      } else {
        // Splits the absolute value so that the sign appears once: -90 minutes becomes "-01:30".
        const int magnitude = std::abs(minutes);
        out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
      }
    }
    return out;
  }
  return {};
}

std::string quoted(std::string_view text) { return quote(text, false); }

// Supplies the "found" half of the type and value errors. Dates and times are described as strings
// because `read_text` accepts them as such, and arrays and tables are named without their content.
std::string describe(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", value.as_boolean()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", value.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(value.as_floating_point()->get()));
    case toml::node_type::string:
      return "string " + quoted(value.as_string()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "string " + quoted(datetime_text(value));
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::none:
      break;
  }
  return "unit";
}

// Expects at least one name, as an empty list would give a bare "one of ". Three names read "one
// of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string_view>& names) {
  const auto quote = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return quote(names[0]);
  if (names.size() == 2) return quote(names[0]) + " or " + quote(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(names[i]);
  }
  return out;
}

std::optional<Position> position_of(const toml::source_region& region) {
  if (region.begin.line == 0) return std::nullopt;
  return Position{region.begin.line, region.begin.column, region.end.line, region.end.column};
}

Error invalid_type(const toml::node& value, std::string_view expected) {
  return positioned_at(
      Error::from_message(fmt::format("invalid type: {}, expected {}", describe(value), expected)),
      value);
}

// For a value of the right type that lies outside the accepted range; a wrong type goes through
// `invalid_type`.
Error invalid_value(const toml::node& value, std::string_view expected) {
  return positioned_at(
      Error::from_message(fmt::format("invalid value: {}, expected {}", describe(value), expected)),
      value);
}

// Has no node to point at, so the position stays unset until a caller adds one.
Error invalid_length(std::size_t n, std::string_view expected) {
  return Error::from_message(fmt::format("invalid length {}, expected {}", n, expected));
}

Error unknown_field(std::string_view key, const std::vector<std::string_view>& keys) {
  // An empty list needs its own wording because `name_list` cannot express it.
  if (keys.empty()) return Error::from_message(fmt::format("unknown field `{}`, there are no fields", key));
  return Error::from_message(fmt::format("unknown field `{}`, expected {}", key, name_list(keys)));
}

Error missing_field(std::string_view key) {
  return Error::from_message(fmt::format("missing field `{}`", key));
}

Error unknown_variant(std::string_view text, const std::vector<std::string_view>& names) {
  if (names.empty()) return Error::from_message(fmt::format("unknown variant `{}`, there are no variants", text));
  return Error::from_message(fmt::format("unknown variant `{}`, expected {}", text, name_list(names)));
}

// An unquoted date such as 1979-05-27 is a date node in TOML and is accepted here as the text
// "1979-05-27".
Result<std::string> read_text(const toml::node& value) {
  if (const auto* text = value.as_string()) return text->get();
  if (value.is_date() || value.is_time() || value.is_date_time()) return datetime_text(value);
  return sys::fail(invalid_type(value, "a string"));
}

// Converts the parser's exception into a failed `Result`, so callers deal with one kind of error
// only.
Result<toml::table> parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& failure) {
    std::string message(failure.description());
    // The reader's own wording for an integer literal beyond 64 bits is replaced by the
    // message users of the tables know.
    const bool overflow = message.find("is not representable in 64 bits") != std::string::npos;
    if (overflow) message = "integer number overflowed";
    Error error = Error::from_message(std::move(message));
    error.position = position_of(failure.source());
    if (overflow && error.position) error.position = literal_before(text, *error.position);
    // The error takes its own copy of the text, because `display` may run after the caller's
    // buffer is gone.
    error.document = std::string(text);
    return sys::fail(std::move(error));
  }
}

namespace detail {

Error at(Error error, const toml::node& value) {
  // A position set deeper down is more exact than that of the enclosing value, so it stays.
  if (!error.position) error.position = position_of(value.source());
  return error;
}

Result<bool> read_bool(const toml::node& value) {
  if (const auto* flag = value.as_boolean()) return flag->get();
  return sys::fail(invalid_type(value, "a boolean"));
}

// Both bounds are inclusive. With 0 and 255, the value 300 fails with "invalid value: integer
// `300`", while the text "300" fails as an invalid type.
Result<std::int64_t> read_integer(const toml::node& value, std::string_view type_name,
                                  std::int64_t min, std::int64_t max) {
  const auto* integer = value.as_integer();
  if (integer == nullptr) return sys::fail(invalid_type(value, type_name));
  const std::int64_t number = integer->get();
  if (number < min || number > max) return sys::fail(invalid_value(value, type_name));
  return number;
}

Result<double> read_f64(const toml::node& value) {
  if (const auto* real = value.as_floating_point()) return real->get();
  // An integer literal is accepted for a float field, so `1` reads as 1.0. Beyond 2^53 the
  // conversion may round.
  if (const auto* integer = value.as_integer()) return static_cast<double>(integer->get());
  return sys::fail(invalid_type(value, "f64"));
}

}  // namespace detail

float narrow_to_f32(double value) {
  // Narrowing a finite double beyond the float range is undefined in C++; round to nearest
  // as the hardware would: up to half a float step above the largest float still gives the
  // largest float, anything further gives an infinity.
  constexpr double kMax = std::numeric_limits<float>::max();
  // The largest float is 2^128 - 2^104 and its step is 2^104, so the limit is 2^128 - 2^103, which
  // a double holds exactly.
  constexpr double kOverflow = kMax + 0x1p103;  // half a step above the largest float
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    // A value exactly on the limit becomes an infinity: the largest float has an odd significand,
    // and round-to-nearest sends ties to the even side.
    if (std::fabs(value) >= kOverflow)
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(value) ? -1 : 1));
    return std::copysign(std::numeric_limits<float>::max(), static_cast<float>(std::signbit(value) ? -1 : 1));
  }
  // NaN and infinities also come here, as the range check covers finite values only.
  return static_cast<float>(value);
}

namespace detail {

Result<float> read_f32(const toml::node& value) {
  if (const auto* real = value.as_floating_point()) return narrow_to_f32(real->get());
  // Needs no range check, since a 64-bit integer stays below 2^63, far under the largest float.
  // Converting directly also avoids rounding twice by way of double.
  if (const auto* integer = value.as_integer()) return static_cast<float>(integer->get());
  return sys::fail(invalid_type(value, "f32"));
}

namespace {

// Compares exactly, including letter case. The error has no position yet, so the caller chooses
// whether it points at a value or at a key.
Result<std::size_t> variant_index(std::string_view text, const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return sys::fail(unknown_variant(text, names));
}


}  // namespace

// Returns the index into `names` of the variant chosen. It may be written as a string, or as a
// table whose single key is the name and whose value is an empty table or array: both "a" and { a
// = {} } select `a`.
Result<std::size_t> read_variant(const toml::node& value, const std::vector<std::string_view>& names,
                                 Dialect dialect) {
  if (const auto* text = value.as_string()) {
    auto index = variant_index(text->get(), names);
    if (!index) return sys::fail(positioned_at(std::move(index).error(), value));
    return index;
  }
  if (const auto* table = value.as_table()) {
    if (table->empty())
      return sys::fail(positioned_at(Error::from_message("wanted exactly 1 element, found 0 elements"), value));
    if (table->size() > 1)
      return sys::fail(
          positioned_at(Error::from_message("wanted exactly 1 element, more than 1 element"), value));
    // The iterator owns what it points at, so it must outlive the references taken here.
    const auto entry = table->begin();
    const toml::key& key = entry->first;
    const toml::node& inner = entry->second;
    auto index = variant_index(key.str(), names);
    if (!index) {
      Error error = std::move(index).error();
      // Points at the key, because the unknown name is written there and not in the value behind
      // it.
      error.position = position_of(key.source());
      return sys::fail(std::move(error));
    }
    if (const auto* array = inner.as_array()) {
      if (!array->empty())
        return sys::fail(positioned_at(Error::from_message("expected empty array"), inner));
    } else if (const auto* nested = inner.as_table()) {
      if (!nested->empty())
        return sys::fail(positioned_at(Error::from_message("expected empty table"), inner));
    } else {
      return sys::fail(positioned_at(
          Error::from_message(fmt::format("expected table, found {}", kind_name(inner))), inner));
    }
    return index;
  }
  // The dialect changes only the wording of this last error; the accepted forms are the same in
  // both.
  if (dialect == Dialect::format_table)
    return sys::fail(positioned_at(Error::from_message("wanted string or table"), value));
  return sys::fail(positioned_at(
      Error::from_message("invalid type: unit variant, expected string only"), value));
}

// Builds the expectation text for a record, for example "struct DirBase with 2 elements".
std::string length_text(std::string_view record_name, std::size_t field_count) {
  return fmt::format("struct {} with {} {}", record_name, field_count,
                     field_count == 1 ? "element" : "elements");
}

}  // namespace detail

// Uses TOML's own type names, which differ from the words of `describe`: a table is "table" here
// and "map" there.
std::string_view kind_name(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::none: break;
  }
  return "none";
}

}  // namespace registry::record

namespace registry::text {

// Defined in this file because `quote` sits in an unnamed namespace and cannot be reached from
// another one. Passing true keeps ill-formed bytes readable as \xNN.
std::string quoted_bytes(std::string_view bytes) { return record::quote(bytes, true); }

}  // namespace registry::text
