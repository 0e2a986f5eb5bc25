#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace registry {

// A failure to load the tables. Every variant names the file it is about, and the display
// text starts with that name so the user sees at once which table or settings file is wrong.
struct RegistryError {
  enum class Kind {
    Io,           // the settings file exists but cannot be read
    Toml,         // a table or the settings file cannot be read as TOML or as its records
    NotEditable,  // the settings file sets a key the user may not change
    UnknownKey,   // the settings file sets a key the defaults do not have
    WrongType,    // the settings file gives a key a value of another type
    Invalid,      // the content was read but fails its checks; every finding is listed
  };

  Kind kind = Kind::Invalid;
  std::string file;
  std::error_code io;               // Io
  std::string message;              // Toml: the reader's rendered error
  std::string key;                  // NotEditable, UnknownKey, WrongType: dotted path
  std::string expected;             // WrongType: the type name
  std::vector<std::string> errors;  // Invalid: at least one finding, in check order

  static RegistryError io_error(std::string file, std::error_code error);
  static RegistryError toml(std::string file, std::string message);
  static RegistryError not_editable(std::string file, std::string key);
  static RegistryError unknown_key(std::string file, std::string key);
  static RegistryError wrong_type(std::string file, std::string key, std::string expected);
  static RegistryError invalid(std::string file, std::vector<std::string> errors);

  [[nodiscard]] std::string display() const;
};

}  // namespace registry
