#pragma once

// Running outside an ordinary installation (the portable edition, a packaged install), how the
// application offers itself as an opener of archives, and the fixed machine measurements that
// make tests independent of the machine.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace registry::defaults {

// [portable]
struct Portable {
  std::string marker_ext;      // the marker is the command-line program's name + "." + this
  std::string data_dir;        // all state of the portable layout
  std::string bundle_ext;
  std::string bundle_exe_dir;  // inside a bundle, "/"-separated
  std::vector<std::string> disabled;  // features switched off, compared byte for byte
  bool saved_passwords = false;
  std::string passwords_name;  // in the data folder

  friend bool operator==(const Portable&, const Portable&) = default;
};
inline auto record_fields(record::Of<Portable>) {
  using record::field;
  using P = Portable;
  return record::fields<P>("Portable", field("marker_ext", &P::marker_ext),
                           field("data_dir", &P::data_dir), field("bundle_ext", &P::bundle_ext),
                           field("bundle_exe_dir", &P::bundle_exe_dir),
                           field("disabled", &P::disabled),
                           field("saved_passwords", &P::saved_passwords),
                           field("passwords_name", &P::passwords_name));
}

// [package]
struct Package {
  std::vector<std::string> disabled;

  friend bool operator==(const Package&, const Package&) = default;
};
inline auto record_fields(record::Of<Package>) {
  return record::fields<Package>("Package", record::field("disabled", &Package::disabled));
}

// One archive type the application offers to open.
struct OpenType {
  std::vector<std::string> ext;    // without the dot
  std::optional<std::string> uti;  // none: known to the system by extension only
  std::vector<std::string> mime;   // the freedesktop names and aliases; empty: not offered there

  friend bool operator==(const OpenType&, const OpenType&) = default;
};
inline auto record_fields(record::Of<OpenType>) {
  using record::field;
  return record::fields<OpenType>("OpenType", field("ext", &OpenType::ext),
                                  field("uti", &OpenType::uti).defaults_to(std::nullopt),
                                  field("mime", &OpenType::mime).defaults_to({}));
}

// [open_with]. The Windows texts hold {name} (the product) and {ext}; no code of this build
// expands them.
struct OpenWith {
  std::string prog_id;
  std::string own_prog_id;
  std::string windows_classes;
  std::string windows_registered;
  std::string windows_capabilities;
  std::string windows_default_page;
  std::uint64_t macos_wait_secs = 0;  // per type, for the system's answer (on Linux: per xdg-mime run)
  std::vector<OpenType> types;
  std::string own_mime;  // the freedesktop name of the own format

  friend bool operator==(const OpenWith&, const OpenWith&) = default;
};
inline auto record_fields(record::Of<OpenWith>) {
  using record::field;
  using O = OpenWith;
  return record::fields<O>("OpenWith", field("prog_id", &O::prog_id),
                           field("own_prog_id", &O::own_prog_id),
                           field("windows_classes", &O::windows_classes),
                           field("windows_registered", &O::windows_registered),
                           field("windows_capabilities", &O::windows_capabilities),
                           field("windows_default_page", &O::windows_default_page),
                           field("macos_wait_secs", &O::macos_wait_secs), field("types", &O::types),
                           field("own_mime", &O::own_mime));
}

// [testing]: measurements used in place of the live ones by the registry's test mode.
struct Testing {
  std::uint64_t cores = 0;
  units::ByteSize ram_total;
  units::ByteSize ram_free;

  friend bool operator==(const Testing&, const Testing&) = default;
};
inline auto record_fields(record::Of<Testing>) {
  using record::field;
  return record::fields<Testing>("Testing", field("cores", &Testing::cores).usize(),
                                 field("ram_total", &Testing::ram_total),
                                 field("ram_free", &Testing::ram_free));
}

}  // namespace registry::defaults
