#pragma once

// System calls report failure as a std::error_code of the generic category, so callers can
// compare with std::errc and show the system's own text with message().

#include "sys/result.hpp"

#include <cerrno>
#include <system_error>

namespace sys {

template <class T>
using IoResult = Result<T, std::error_code>;

[[nodiscard]] inline std::error_code error_of(int errnum) {
  return {errnum, std::generic_category()};
}

// The error of the system call that just failed.
[[nodiscard]] inline std::error_code last_error() { return error_of(errno); }

// Repeats a system call while a signal interrupts it.
template <class Call>
auto retry_on_eintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace sys
