#pragma once

// A platform I/O failure as the recovery code reports it: an errno from the system, or one of
// the few conditions the positional helpers raise themselves.

#include <string>

namespace core_recovery {

enum class IoErrorKind {
  Os,             // errno holds the system's error
  UnexpectedEof,  // a read ended before its buffer was full
  WriteZero,      // a write accepted no bytes
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int errno_value = 0;
  std::string message;  // empty: the kind's own description

  static IoError from_errno(int errno_value);
  static IoError unexpected_eof(std::string message = {});
  static IoError write_zero(std::string message);
  static IoError other(std::string message);

  [[nodiscard]] std::string display() const;
};

}  // namespace core_recovery
