#include "registry/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace registry {

namespace {
RegistryError of(RegistryError::Kind kind, std::string file) {
  RegistryError out;
  out.kind = kind;
  out.file = std::move(file);
  return out;
}
}  // namespace

RegistryError RegistryError::io_error(std::string file, std::error_code error) {
  RegistryError out = of(Kind::Io, std::move(file));
  out.io = error;
  return out;
}

RegistryError RegistryError::toml(std::string file, std::string message) {
  RegistryError out = of(Kind::Toml, std::move(file));
  out.message = std::move(message);
  return out;
}

RegistryError RegistryError::not_editable(std::string file, std::string key) {
  RegistryError out = of(Kind::NotEditable, std::move(file));
  out.key = std::move(key);
  return out;
}

RegistryError RegistryError::unknown_key(std::string file, std::string key) {
  RegistryError out = of(Kind::UnknownKey, std::move(file));
  out.key = std::move(key);
  return out;
}

RegistryError RegistryError::wrong_type(std::string file, std::string key, std::string expected) {
  RegistryError out = of(Kind::WrongType, std::move(file));
  out.key = std::move(key);
  out.expected = std::move(expected);
  return out;
}

RegistryError RegistryError::invalid(std::string file, std::vector<std::string> errors) {
  RegistryError out = of(Kind::Invalid, std::move(file));
  out.errors = std::move(errors);
  return out;
}

std::string RegistryError::display() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("{}: не вдалося прочитати: {}", file, io.message());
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
  return {};
}

}  // namespace registry
