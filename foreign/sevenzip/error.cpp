/*
 * Maps a writer failure's kind to the archive library's result code and to an error number through
 * two independent switches: misuse is failed with EINVAL, while output is fatal with kErrnoMisc.
 */
#include "foreign/sevenzip/error.hpp"

#include <cerrno>

namespace foreign::sevenzip {

Status WriteError::status() const {
  switch (kind) {
    case Kind::unsupported_method:
    case Kind::unknown_method:
    case Kind::bad_option_value:
    case Kind::bad_entry:
    case Kind::misuse:
      return Status::failed;
    case Kind::coder_start:
    case Kind::coder:
    case Kind::output:
    case Kind::no_memory:
    case Kind::broken:
      return Status::fatal;
  }
  return Status::fatal;
}

int WriteError::errnum() const {
  switch (kind) {
    case Kind::no_memory:
      return ENOMEM;
    case Kind::misuse:
      return EINVAL;
    default:
      return kErrnoMisc;
  }
}

}  // namespace foreign::sevenzip
