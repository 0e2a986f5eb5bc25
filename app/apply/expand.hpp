#pragma once
// Templates of the installation's commands and file names: "{name}" stands for a variable,
// "{env:NAME}" for an environment variable; anything else in braces stays as written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/lang.hpp"
#include "sys/result.hpp"

namespace app::apply {

// Name and value, in order; the first of a name wins. Values are bytes (paths need not be UTF-8).
using Vars = std::vector<std::pair<std::string, std::string>>;

// The template with its placeholders filled. Values are never scanned again, so a value that
// holds braces stays as it is. The error is "немає змінної " and the name of an environment
// variable that is not set.
[[nodiscard]] sys::Result<std::string, std::string> expand(std::string_view text, const Vars& vars,
                                                           const registry::EnvLookup& env);

// `expand` on each argument in order; the first error ends it.
[[nodiscard]] sys::Result<std::vector<std::string>, std::string> expand_args(
    const std::vector<std::string>& args, const Vars& vars, const registry::EnvLookup& env);

}  // namespace app::apply
