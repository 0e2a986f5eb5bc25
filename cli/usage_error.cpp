/*
 * Sorts an exception raised by CLI11 into one of four kinds by its dynamic type, and separately
 * turns a kind plus argument name into one translated line through Ui.
 */
#include "cli/usage_error.hpp"

#include "cli/ui.hpp"

#include <CLI/CLI.hpp>

namespace cli {

ParseError::Kind kind_of(const CLI::ParseError& error) {
  using Kind = ParseError::Kind;
  // Each test names a CLI11 subclass; whatever matches none of them ends as Usage.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return Kind::Unknown;
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr ||
      dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return Kind::Value;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return Kind::Missing;
  return Kind::Usage;
}

std::string usage_error(const Ui& ui, const ParseError& error) {
  // With no argument to name, the kind is ignored and the general text is used.
  if (error.arg.empty()) return ui.t("cli.err_usage");
  switch (error.kind) {
    case ParseError::Kind::Unknown:
      return ui.r("cli.err_unknown", {{"arg", error.arg}});
    case ParseError::Kind::Value:
      return ui.r("cli.err_value", {{"option", error.arg}, {"value", error.value}});
    case ParseError::Kind::Missing:
      return ui.r("cli.err_missing", {{"arg", error.arg}});
    case ParseError::Kind::Usage:
      break;
  }
  return ui.r("cli.err_usage", {{"arg", error.arg}});
}

}  // namespace cli
