#pragma once

// Registries, a Ui that writes into strings, and small reports for the command-line tests.

#include "cli/ui.hpp"
#include "registry/registry.hpp"

#include <memory>
#include <string_view>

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

}  // namespace cli::testing
