/*
 * Fills placeholders in one pass from left to right, copying the text between them unchanged.
 * `expand` cuts the handled part off its view after each pair of braces, and `expand_args` runs it
 * on each argument and gives up the whole list at the first error.
 */
#include "app/apply/expand.hpp"

#include <algorithm>

namespace app::apply {

namespace {

constexpr std::string_view kEnvPrefix = "env:";

}  // namespace

sys::Result<std::string, std::string> expand(std::string_view text, const Vars& vars,
                                             const registry::EnvLookup& env) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    // The name may itself hold "{": only the first "}" closes it.
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // The list is searched before the prefix is looked at, so an entry named `env:X` hides the
    // environment variable X.
    const auto var = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (var != vars.end()) {
      out += var->second;
    } else if (name.starts_with(kEnvPrefix)) {
      const std::string_view variable = name.substr(kEnvPrefix.size());
      auto value = env(variable);
      if (!value) return sys::fail("немає змінної " + std::string(variable));
      out += *value;
    } else {
      // An unknown name is copied with its braces: `{a}{b}` with only a=x gives `x{b}`.
      out.append(text.substr(open, close - open + 1));
    }
    // The rest starts after the closing brace, and values go straight to `out`, so they are not
    // scanned.
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

sys::Result<std::vector<std::string>, std::string> expand_args(const std::vector<std::string>& args,
                                                               const Vars& vars,
                                                               const registry::EnvLookup& env) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    auto expanded = expand(arg, vars, env);
    if (!expanded) return sys::fail(std::move(expanded.error()));
    out.push_back(std::move(*expanded));
  }
  return out;
}

}  // namespace app::apply
