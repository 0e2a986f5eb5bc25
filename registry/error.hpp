#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace registry {

namespace messages {
class Messages;
}  // namespace messages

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

  // The diagnostic text, for logs and the embedded tables' own faults.
  std::string display() const;
  // The same in the interface language of `messages`, for a user whose settings file it is
  // about; what the reader said of the text (a TOML fault, the findings) is kept as it is.
  std::string shown(const messages::Messages& messages) const;

  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

}  // namespace registry
