#pragma once

// A failure of one file operation of the volume code: the system's code and the path it
// concerned, so a run can name the file in its error.

#include <filesystem>
#include <string>
#include <system_error>

#include "sys/result.hpp"

namespace core_ops::files {

struct FileError {
  std::filesystem::path path;
  std::error_code code;

  // "{path}: {system text}"
  [[nodiscard]] std::string display() const { return path.string() + ": " + code.message(); }

  friend bool operator==(const FileError&, const FileError&) = default;
};

template <class T>
using FileResult = sys::Result<T, FileError>;

}  // namespace core_ops::files
