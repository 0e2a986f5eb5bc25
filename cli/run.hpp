#pragma once

// The whole life of one `kestrix` invocation: tables, command line, the user's settings, the
// request, planning (with one question for a password when it helps), confirmation, the run
// with its progress line and interrupt handler, the result and the exit code.

#include "cli/ui.hpp"
#include "registry/lang.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct RunInput {
  std::vector<std::string> args;  // after the program name, as the system gave them
  registry::EnvLookup env;        // the process environment
  registry::LoadInput texts;      // the built-in tables; its user settings are ignored
  Stream* out = nullptr;          // none: standard output
  Stream* err = nullptr;          // none: standard error
};

// The built-in tables of the program.
[[nodiscard]] registry::LoadInput embedded_texts();

// Never fails: every failure is a message and an exit code.
[[nodiscard]] std::uint8_t run(const RunInput& input);

}  // namespace cli
