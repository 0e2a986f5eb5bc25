#pragma once

// How names are written to disk and renamed on collision, which characters make a name
// suspicious, how salvaged entries are named, and what each kind of file system can hold.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace registry::defaults {

// [names]
struct Names {
  bool restore_nfd = false;     // write names recorded decomposed as decomposed again
  std::string rename_pattern;   // {stem}, {n} and {ext}
  std::uint32_t rename_max = 0;  // highest counter tried
  std::vector<units::CharRange> hidden_chars;  // a name holding one of these is flagged

  friend bool operator==(const Names&, const Names&) = default;
};
inline auto record_fields(record::Of<Names>) {
  using record::field;
  return record::fields<Names>("Names", field("restore_nfd", &Names::restore_nfd),
                               field("rename_pattern", &Names::rename_pattern),
                               field("rename_max", &Names::rename_max),
                               field("hidden_chars", &Names::hidden_chars));
}

// [salvage]
struct Salvage {
  std::string name_prefix;
  std::uint8_t name_width = 0;  // digits of the number

  friend bool operator==(const Salvage&, const Salvage&) = default;
};
inline auto record_fields(record::Of<Salvage>) {
  using record::field;
  return record::fields<Salvage>("Salvage", field("name_prefix", &Salvage::name_prefix),
                                 field("name_width", &Salvage::name_width));
}

// [fs.<id>]: what one kind of file system holds.
struct FsProfile {
  std::vector<std::string> names;  // the system's type names, lower case, that select it
  bool xattr = false;
  bool ads = false;
  bool hardlinks = false;
  bool symlinks = false;
  std::optional<bool> case_sensitive;  // none: it depends on the volume
  units::ByteSize max_file_size;       // 0: no practical limit

  friend bool operator==(const FsProfile&, const FsProfile&) = default;
};
inline auto record_fields(record::Of<FsProfile>) {
  using record::field;
  using F = FsProfile;
  return record::fields<F>("FsProfile", field("names", &F::names), field("xattr", &F::xattr),
                           field("ads", &F::ads), field("hardlinks", &F::hardlinks),
                           field("symlinks", &F::symlinks),
                           field("case_sensitive", &F::case_sensitive),
                           field("max_file_size", &F::max_file_size));
}

}  // namespace registry::defaults
