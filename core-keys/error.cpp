/*
 * Words each KeysError by its kind: a wrapped crypto error speaks for itself, and the store kinds
 * put a prefix before their text.
 */
#include "core-keys/error.hpp"

namespace core_keys {

std::string KeysError::display() const {
  switch (kind_) {
    case Kind::Crypto: return crypto_ ? crypto_->display() : std::string();
    case Kind::Unavailable: return "збереження паролів недоступне";
    case Kind::Locked: return "сховище заблоковане";
    case Kind::NoMaster: return "головний пароль не задано";
    case Kind::WrongMaster: return "невірний головний пароль";
    case Kind::OsStore: return "сховище ОС: " + text_;
    case Kind::File: return "файл сховища: " + text_;
  }
  // Reached only by a value outside the enumeration.
  return {};
}

}  // namespace core_keys
