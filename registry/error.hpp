#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace registry {

// The one error of loading and checking the embedded tables and the user's settings.
// `file` always names the table or settings file the error is about.
struct RegistryError {
  enum class Kind : std::uint8_t { Io, Toml, NotEditable, UnknownKey, WrongType, Invalid };

  Kind kind = Kind::Invalid;
  std::string file;
  std::string message;              // Io: the system's error text; Toml: the reader's text
  std::string key;                  // NotEditable, UnknownKey, WrongType: dotted path
  std::string expected;             // WrongType: the wanted type's name
  std::vector<std::string> errors;  // Invalid: every finding, in check order

  static RegistryError io(std::string file, std::string message);
  static RegistryError toml(std::string file, std::string message);
  static RegistryError not_editable(std::string file, std::string key);
  static RegistryError unknown_key(std::string file, std::string key);
  static RegistryError wrong_type(std::string file, std::string key, std::string expected);
  static RegistryError invalid(std::string file, std::vector<std::string> errors);

  std::string display() const;

  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

}  // namespace registry
