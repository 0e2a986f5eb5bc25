#pragma once

// What the file-system operations of this component report: FsError for an operation that
// failed, FsWarning for a metadata step that failed while the item itself stands.

#include "core-fs/path.hpp"

#include <cstdint>
#include <string>
#include <system_error>

namespace core_fs {

struct FsError {
  enum class Kind : std::uint8_t { Path, Io, Unsupported };

  Kind kind = Kind::Io;
  PathReject reject;        // Path
  std::string path;         // Io: the path as displayed
  std::string operation;    // Io: a short fixed word such as "stat", "open", "quarantine"
  std::error_code error;    // Io
  std::string unsupported;  // Unsupported: what is not supported

  static FsError of_path(PathReject reject);
  static FsError io(std::string path, std::string operation, std::error_code error);
  static FsError not_supported(std::string what);

  [[nodiscard]] std::string display() const;
};

// Extraction reports Origin as "warn.origin_not_marked" and every other step as "warn.meta_partial".
enum class MetaStep : std::uint8_t {
  Times = 0,  // status read, creation, modification and access times
  Mode = 1,
  Attributes = 2,  // Windows file attributes
  Xattrs = 3,
  Acl = 4,
  Origin = 5,
};

struct FsWarning {
  std::string path;  // as displayed; for restoring, the relative path joined by "/"
  std::string text;  // the display text of the underlying error
  MetaStep step = MetaStep::Times;
  friend bool operator==(const FsWarning&, const FsWarning&) = default;
};

}  // namespace core_fs
