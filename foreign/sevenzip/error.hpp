#pragma once

// Failures of the 7z writer. The texts are the writer's library messages (the archive library
// shows them as its own error string), so they stay in the library's English wording.

#include <string>

namespace foreign::sevenzip {

// The archive library's result codes, which the C interface hands on unchanged.
enum class Status : int { ok = 0, warn = -20, failed = -25, fatal = -30 };

// Error numbers the archive library uses beside errno values.
inline constexpr int kErrnoMisc = -1;

struct WriteError {
  enum class Kind {
    unsupported_method,  // a known method this build cannot encode
    unknown_method,
    bad_option_value,    // an option value out of range or not a number
    bad_entry,           // an entry the format cannot hold; the writer stays usable
    coder_start,         // the data coder could not be started
    coder,               // the coder failed while encoding
    output,              // the output refused bytes; its own error says why
    no_memory,
    misuse,              // a call out of order
    broken,              // an earlier failure left the archive unfinishable
  };

  Kind kind;
  std::string detail;  // the full message; empty for output and broken

  // The archive library's result for this failure: an entry or option refusal is failed and
  // leaves the writer usable, everything else is fatal.
  [[nodiscard]] Status status() const;
  [[nodiscard]] int errnum() const;
  [[nodiscard]] std::string display() const { return detail; }
};

}  // namespace foreign::sevenzip
