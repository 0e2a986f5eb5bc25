#pragma once

// Failures of the 7z reader. The texts are the archive library's own English messages (it shows
// them as its error string), so the helper's classification can match them.

#include <string>
#include <utility>

#include "foreign/sevenzip/error.hpp"

namespace foreign::sevenzip {

// The archive library's number for a malformed archive (EILSEQ on Linux).
inline constexpr int kErrnoFileFormat = 84;

struct ReadError {
  enum class Kind {
    damaged,      // the archive's bytes are wrong or cut short
    unsupported,  // a method or layout this build does not decode
    encrypted,    // an encryption coder; the entry is flagged, the archive noted
    no_memory,
    source,       // the byte source failed
  };

  Kind kind = Kind::damaged;
  std::string detail;
  Status result = Status::fatal;

  [[nodiscard]] int errnum() const;
  [[nodiscard]] std::string display() const { return detail; }

  static ReadError damaged(std::string text = "Damaged 7-Zip archive") {
    return {Kind::damaged, std::move(text), Status::fatal};
  }
  static ReadError unsupported(std::string text, Status result = Status::failed) {
    return {Kind::unsupported, std::move(text), result};
  }
};

}  // namespace foreign::sevenzip
