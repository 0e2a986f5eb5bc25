#pragma once

// The command tree of the program: its commands, their arguments by id, value names, headings
// and help texts from the catalogue, and one parse of a command line into the values of the
// chosen command, a help or version text to show, or a usage error.

#include "cli/usage_error.hpp"
#include "core-ops/profiles.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// The values of one parsed command line, by argument id. Options given before the command
// and after it land in the same place.
class Matches {
 public:
  [[nodiscard]] const std::string& command() const { return command_; }
  [[nodiscard]] bool flag(std::string_view id) const { return flags_.contains(id); }
  // The value of a one-value argument; none when absent.
  [[nodiscard]] std::optional<std::string> value(std::string_view id) const;
  // Every value of the argument in the order given; empty when absent.
  [[nodiscard]] std::vector<std::string> values(std::string_view id) const;
  [[nodiscard]] bool has(std::string_view id) const { return values_.contains(id); }
  // A numeric argument, already range-checked by the parse.
  [[nodiscard]] std::optional<std::uint64_t> number(std::string_view id) const;

 private:
  friend class Command;
  std::string command_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::set<std::string, std::less<>> flags_;
};

// A help or version request: the text goes to standard output and the program ends well.
struct ShowText {
  std::string text;
};

using Parsed = std::variant<Matches, ShowText, ParseError>;

class Command {
 public:
  // The tree in the registry's language, with the lists of its help texts from the settings
  // and the names of `profiles`.
  Command(const registry::Registry& registry, const core_ops::UserProfiles& profiles);
  ~Command();
  Command(Command&&) noexcept;
  Command& operator=(Command&&) noexcept;

  // One parse of the arguments after the program name; a tree parses once.
  [[nodiscard]] Parsed parse(const std::vector<std::string>& args);

  // The help of the root (empty name) or of one command; none for an unknown name.
  [[nodiscard]] std::optional<std::string> help(std::string_view command = {}) const;
  // The program's name, the build's version and a line end.
  [[nodiscard]] std::string version() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The tree with the user profiles of profiles.toml in the configuration folder.
[[nodiscard]] Command command(const registry::Registry& registry);

}  // namespace cli
