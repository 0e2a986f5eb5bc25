/*
 * Builds file-system errors and turns them into display text. Each factory sets the kind and the
 * fields that belong to it, leaving the rest at their defaults, and display() reads only the
 * fields of the current kind.
 */
#include "core-fs/error.hpp"

#include <fmt/format.h>

namespace core_fs {

FsError FsError::of_path(PathReject reject) {
  FsError e;
  e.kind = Kind::Path;
  e.reject = std::move(reject);
  return e;
}

FsError FsError::io(std::string path, std::string operation, std::error_code error) {
  FsError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.operation = std::move(operation);
  e.error = error;
  return e;
}

FsError FsError::not_supported(std::string what) {
  FsError e;
  e.kind = Kind::Unsupported;
  e.unsupported = std::move(what);
  return e;
}

std::string FsError::display() const {
  switch (kind) {
    case Kind::Path: return fmt::format("шлях відхилено: {}", reject.display());
    case Kind::Io: return fmt::format("{} «{}»: {}", operation, path, error.message());
    case Kind::Unsupported: return fmt::format("не підтримано на цій платформі: {}", unsupported);
  }
  // Reached only if kind holds a value outside its enumerators.
  return "невідома помилка файлової системи";
}

}  // namespace core_fs
