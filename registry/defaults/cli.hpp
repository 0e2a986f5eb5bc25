#pragma once

// The command line's own settings, its exit codes, and the limits the recipient suggestions
// compare an output file with.

#include "registry/record.hpp"

#include <cstdint>
#include <string>

namespace registry::defaults {

// [suggest]
struct Suggest {
  std::string mail_preset;  // a volume preset: the size limit of mail
  std::string fs_profile;   // a file-system profile: the file-size limit of a removable drive

  friend bool operator==(const Suggest&, const Suggest&) = default;
};
inline auto record_fields(record::Of<Suggest>) {
  using record::field;
  return record::fields<Suggest>("Suggest", field("mail_preset", &Suggest::mail_preset),
                                 field("fs_profile", &Suggest::fs_profile));
}

// [cli.exit]: the exit status for each outcome of a run.
struct ExitCodes {
  std::uint8_t ok = 0;
  std::uint8_t partial = 0;
  std::uint8_t usage = 0;
  std::uint8_t failed = 0;
  std::uint8_t wrong_password = 0;
  std::uint8_t damaged = 0;
  std::uint8_t cancelled = 0;
  std::uint8_t needs_newer = 0;
  std::uint8_t no_space = 0;
  std::uint8_t not_supported = 0;
  std::uint8_t declined = 0;

  friend bool operator==(const ExitCodes&, const ExitCodes&) = default;
};
inline auto record_fields(record::Of<ExitCodes>) {
  using record::field;
  using X = ExitCodes;
  return record::fields<X>(
      "ExitCodes", field("ok", &X::ok), field("partial", &X::partial), field("usage", &X::usage),
      field("failed", &X::failed), field("wrong_password", &X::wrong_password),
      field("damaged", &X::damaged), field("cancelled", &X::cancelled),
      field("needs_newer", &X::needs_newer), field("no_space", &X::no_space),
      field("not_supported", &X::not_supported), field("declined", &X::declined));
}

// [cli]
struct Cli {
  std::string settings_name;     // the user's settings file in the configuration folder
  std::uint64_t progress_ms = 0;  // least time between two redraws of the progress line
  ExitCodes exit;

  friend bool operator==(const Cli&, const Cli&) = default;
};
inline auto record_fields(record::Of<Cli>) {
  using record::field;
  return record::fields<Cli>("Cli", field("settings_name", &Cli::settings_name),
                             field("progress_ms", &Cli::progress_ms), field("exit", &Cli::exit));
}

}  // namespace registry::defaults
