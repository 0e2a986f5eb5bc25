#pragma once

// Which file metadata is kept, how links are restored, and what happens to alternate streams,
// download-origin marks and the quarantine attribute. All five sections are user-editable.

#include "registry/record.hpp"

#include <cstdint>

namespace registry::defaults {

// [meta]: one switch per kind of metadata, captured when archiving and restored when
// extracting.
struct Meta {
  bool btime = false;
  bool atime = false;
  bool unix_mode = false;
  bool win_attrs = false;  // never read or set on this system
  bool xattr = false;
  bool acl = false;

  friend bool operator==(const Meta&, const Meta&) = default;
};
inline auto record_fields(record::Of<Meta>) {
  using record::field;
  return record::fields<Meta>("Meta", field("btime", &Meta::btime), field("atime", &Meta::atime),
                              field("unix_mode", &Meta::unix_mode),
                              field("win_attrs", &Meta::win_attrs), field("xattr", &Meta::xattr),
                              field("acl", &Meta::acl));
}

// relative_inside: only relative targets that stay inside the extraction folder.
enum class SymlinkPolicy : std::uint8_t { relative_inside, skip };
inline auto record_variants(record::Of<SymlinkPolicy>) {
  return record::variants<SymlinkPolicy>(
      "SymlinkPolicy", {{"relative_inside", SymlinkPolicy::relative_inside}, {"skip", SymlinkPolicy::skip}});
}

// inside: linked to the already extracted entry it names.
enum class HardlinkPolicy : std::uint8_t { inside, skip };
inline auto record_variants(record::Of<HardlinkPolicy>) {
  return record::variants<HardlinkPolicy>(
      "HardlinkPolicy", {{"inside", HardlinkPolicy::inside}, {"skip", HardlinkPolicy::skip}});
}

enum class MotwMode : std::uint8_t { all, risky, off };
inline auto record_variants(record::Of<MotwMode>) {
  return record::variants<MotwMode>(
      "MotwMode", {{"all", MotwMode::all}, {"risky", MotwMode::risky}, {"off", MotwMode::off}});
}

// [links]
struct Links {
  SymlinkPolicy symlinks = SymlinkPolicy::relative_inside;
  HardlinkPolicy hardlinks = HardlinkPolicy::inside;

  friend bool operator==(const Links&, const Links&) = default;
};
inline auto record_fields(record::Of<Links>) {
  using record::field;
  return record::fields<Links>("Links", field("symlinks", &Links::symlinks),
                               field("hardlinks", &Links::hardlinks));
}

// [ads]
struct Ads {
  bool keep = false;  // alternate streams are skipped on this system whatever it says

  friend bool operator==(const Ads&, const Ads&) = default;
};
inline auto record_fields(record::Of<Ads>) {
  return record::fields<Ads>("Ads", record::field("keep", &Ads::keep));
}

// [motw]: the download-origin mark.
struct Motw {
  MotwMode mode = MotwMode::all;
  std::uint8_t min_zone = 0;

  friend bool operator==(const Motw&, const Motw&) = default;
};
inline auto record_fields(record::Of<Motw>) {
  using record::field;
  return record::fields<Motw>("Motw", field("mode", &Motw::mode), field("min_zone", &Motw::min_zone));
}

// [quarantine]
struct Quarantine {
  bool propagate = false;  // extracted files take the archive's quarantine value, if it has one

  friend bool operator==(const Quarantine&, const Quarantine&) = default;
};
inline auto record_fields(record::Of<Quarantine>) {
  return record::fields<Quarantine>("Quarantine", record::field("propagate", &Quarantine::propagate));
}

}  // namespace registry::defaults
