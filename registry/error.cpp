/*
 * Builds registry errors and turns them into text in two ways. The factories go through make() and
 * fill just the fields their kind uses; the rest stay empty, so errors of one kind are equal when
 * those fields are. display() has its Ukrainian wording built in and needs no message table, so it
 * can also report a fault in such a table, while shown() renders the same facts through the
 * messages it is given. A new kind needs a branch in both.
 */
#include "registry/error.hpp"

#include "registry/messages.hpp"

#include <fmt/format.h>

#include <utility>

namespace registry {

namespace {

RegistryError make(RegistryError::Kind kind, std::string file) {
  RegistryError error;
  error.kind = kind;
  error.file = std::move(file);
  return error;
}

}  // namespace

RegistryError RegistryError::io(std::string file, std::string message) {
  RegistryError error = make(Kind::Io, std::move(file));
  error.message = std::move(message);
  return error;
}

RegistryError RegistryError::toml(std::string file, std::string message) {
  RegistryError error = make(Kind::Toml, std::move(file));
  error.message = std::move(message);
  return error;
}

RegistryError RegistryError::not_editable(std::string file, std::string key) {
  RegistryError error = make(Kind::NotEditable, std::move(file));
  error.key = std::move(key);
  return error;
}

RegistryError RegistryError::unknown_key(std::string file, std::string key) {
  RegistryError error = make(Kind::UnknownKey, std::move(file));
  error.key = std::move(key);
  return error;
}

RegistryError RegistryError::wrong_type(std::string file, std::string key, std::string expected) {
  RegistryError error = make(Kind::WrongType, std::move(file));
  error.key = std::move(key);
  error.expected = std::move(expected);
  return error;
}

RegistryError RegistryError::invalid(std::string file, std::vector<std::string> errors) {
  RegistryError error = make(Kind::Invalid, std::move(file));
  error.errors = std::move(errors);
  return error;
}

std::string RegistryError::shown(const messages::Messages& messages) const {
  // There is no default label, so compilers that warn about unhandled enumerators can point out a
  // kind without a branch.
  switch (kind) {
    case Kind::Io: return messages.render("error.settings_read", {{"file", file}, {"detail", message}});
    case Kind::Toml: return messages.render("error.settings_syntax", {{"file", file}, {"detail", message}});
    case Kind::NotEditable: return messages.render("error.settings_locked", {{"file", file}, {"key", key}});
    case Kind::UnknownKey: return messages.render("error.settings_unknown", {{"file", file}, {"key", key}});
    case Kind::WrongType:
      // The names in braces are the placeholders the message text refers to; the wanted type goes
      // in as "type", not as "expected".
      return messages.render("error.settings_type", {{"file", file}, {"key", key}, {"type", expected}});
    case Kind::Invalid:
      // Findings "a" and "b" become the single detail "a; b", in the order they were found.
      return messages.render("error.settings_values", {{"file", file}, {"detail", fmt::format("{}", fmt::join(errors, "; "))}});
  }
  return file;
}

std::string RegistryError::display() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("{}: не вдалося прочитати: {}", file, message);
    case Kind::Toml:
      return fmt::format("{}: помилка TOML: {}", file, message);
    case Kind::NotEditable:
      return fmt::format("{}: ключ `{}` не можна змінювати", file, key);
    case Kind::UnknownKey:
      return fmt::format("{}: невідомий ключ `{}`", file, key);
    case Kind::WrongType:
      return fmt::format("{}: ключ `{}` має бути типу {}", file, key, expected);
    case Kind::Invalid:
      return fmt::format("{}: {}", file, fmt::join(errors, "; "));
  }
  // Reached only if kind holds none of the listed values; the file name is then the whole text.
  return file;
}

}  // namespace registry
