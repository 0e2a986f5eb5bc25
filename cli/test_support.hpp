#pragma once

// Registries, a Ui that writes into strings, and small reports for the command-line tests.

#include "cli/command.hpp"
#include "cli/ui.hpp"
#include "cli/usage_error.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli::testing {

// The embedded tables with the interface language `code`.
inline registry::Registry registry_in(std::string_view code) {
  auto registry = registry::Registry::fixed();
  registry.localize(code);
  return registry;
}

// A Ui whose standard output and standard error are strings.
struct CapturedUi {
  explicit CapturedUi(std::string_view code = "en", bool json = false)
      : ui(registry_in(code), json, out, err) {}
  StringStream out;
  StringStream err;
  Ui ui;
};

// The matches of a command line that must parse; anything else fails the test, showing the
// usage error or saying that a text was shown instead.
inline Matches matches_of(const Ui& ui, const std::vector<std::string>& args) {
  Command tree(ui.registry(), core_ops::UserProfiles{});
  Parsed parsed = tree.parse(args);
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    ADD_FAILURE() << usage_error(ui, *error);
  } else if (!std::holds_alternative<Matches>(parsed)) {
    ADD_FAILURE() << "shown a text instead of running";
  }
  return std::holds_alternative<Matches>(parsed) ? std::get<Matches>(parsed) : Matches{};
}

}  // namespace cli::testing
