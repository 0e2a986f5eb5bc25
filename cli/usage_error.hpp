#pragma once

// A refused command line as one translated line.

#include <cstdint>
#include <string>
#include <utility>

namespace CLI {
class ParseError;
}  // namespace CLI

namespace cli {

class Ui;

struct ParseError {
  enum class Kind : std::uint8_t {
    Unknown,  // an option, argument or command the tree does not have
    Value,    // a value its argument does not take
    Missing,  // a required argument or the command is absent
    Usage,    // anything else: repeated, too few values, text that is not UTF-8
  };
  ParseError() = default;
  ParseError(Kind kind_, std::string arg_, std::string value_ = {})
      : kind(kind_), arg(std::move(arg_)), value(std::move(value_)) {}

  Kind kind = Kind::Usage;
  std::string arg;    // the argument concerned; may be empty
  std::string value;  // Value: the value it was given

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The class of an error the parser itself raised. Its text is never used: it is English.
[[nodiscard]] ParseError::Kind kind_of(const CLI::ParseError& error);

// "cli.err_unknown" or "cli.err_missing" with {arg}, "cli.err_value" with {option} and {value};
// "cli.err_usage" for the other errors and whenever no argument is named.
[[nodiscard]] std::string usage_error(const Ui& ui, const ParseError& error);

}  // namespace cli
