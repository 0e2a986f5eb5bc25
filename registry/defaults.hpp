#pragma once

// The typed settings record: one field per section of the settings table, read from the
// merged table (embedded defaults with the user's editable keys laid over them). Every other
// part of the program reads its settings as plain fields of it.

#include "registry/defaults/app.hpp"
#include "registry/defaults/cli.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/defaults/extract.hpp"
#include "registry/defaults/foreign.hpp"
#include "registry/defaults/journals.hpp"
#include "registry/defaults/menu.hpp"
#include "registry/defaults/metadata.hpp"
#include "registry/defaults/names.hpp"
#include "registry/defaults/platform.hpp"
#include "registry/defaults/portable.hpp"
#include "registry/defaults/update.hpp"
#include "registry/defaults/user.hpp"
#include "registry/defaults/volumes.hpp"
#include "registry/defaults/writing.hpp"
#include "registry/record.hpp"
#include "sys/result.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace registry {
struct RegistryError;
}  // namespace registry

namespace registry::format {
class FormatConsts;
}  // namespace registry::format

namespace registry::defaults {

struct Defaults {
  User user;
  ModeSection mode;
  std::map<std::string, ModeProfile> modes;
  ProfileSection profile;
  std::map<std::string, Profile> profiles;
  Formats formats;
  Junk junk;
  Compress compress;
  Kdf kdf;
  HiddenDefaults hidden;
  CryptoDefaults crypto;
  Padding padding;
  RecoveryDefaults recovery;
  Volumes volumes;
  Limits limits;
  Extract extract;
  Threads threads;
  Types types;
  Meta meta;
  Links links;
  Ads ads;
  Motw motw;
  Quarantine quarantine;
  Names names;
  Salvage salvage;
  Log log;
  History history;
  KeysDefaults keys;
  Undo undo;
  Foreign foreign;
  std::map<std::string, FsProfile> fs;
  Suggest suggest;
  Cli cli;
  Estimate estimate;
  App app;
  Update update;
  Platforms platform;
  Portable portable;
  Package package;
  OpenWith open_with;
  Menu menu;
  Testing testing;

  // The record of the embedded format and defaults tables alone: no user settings, catalogue,
  // folders or measurements. For the helper process, which must not read files.
  static sys::Result<Defaults, RegistryError> embedded();
  // The same over a format table the caller parsed already (the helper compares its protocol
  // numbers first).
  static sys::Result<Defaults, RegistryError> embedded(const format::FormatConsts& format);

  // Reads the merged settings table; the first fault ends the read with its key path.
  static record::Result<Defaults> deserialize(const toml::node& value);

  // Checks the record against itself and the format table: appends one text per finding, in
  // a fixed order, and never stops early. Nothing found leaves `errors` as it was.
  void validate(const format::FormatConsts& format, std::vector<std::string>& errors) const;

  // Entries of [modes], [profiles] and [kdf.profiles] by id, compared byte for byte; none
  // when absent. Whether a mode is enabled is the caller's concern.
  [[nodiscard]] const ModeProfile* find_mode(std::string_view id) const;
  [[nodiscard]] const Profile* find_profile(std::string_view id) const;
  [[nodiscard]] const KdfProfile* find_kdf_profile(std::string_view id) const;

  friend bool operator==(const Defaults&, const Defaults&) = default;
};
inline auto record_fields(record::Of<Defaults>) {
  using record::field;
  using D = Defaults;
  return record::fields<D>(
      "Defaults", field("user", &D::user), field("mode", &D::mode), field("modes", &D::modes),
      field("profile", &D::profile), field("profiles", &D::profiles),
      field("formats", &D::formats), field("junk", &D::junk), field("compress", &D::compress),
      field("kdf", &D::kdf), field("hidden", &D::hidden), field("crypto", &D::crypto),
      field("padding", &D::padding), field("recovery", &D::recovery),
      field("volumes", &D::volumes), field("limits", &D::limits), field("extract", &D::extract),
      field("threads", &D::threads), field("types", &D::types), field("meta", &D::meta),
      field("links", &D::links), field("ads", &D::ads), field("motw", &D::motw),
      field("quarantine", &D::quarantine), field("names", &D::names),
      field("salvage", &D::salvage), field("log", &D::log), field("history", &D::history),
      field("keys", &D::keys), field("undo", &D::undo), field("foreign", &D::foreign),
      field("fs", &D::fs), field("suggest", &D::suggest), field("cli", &D::cli),
      field("estimate", &D::estimate), field("app", &D::app), field("update", &D::update),
      field("platform", &D::platform), field("portable", &D::portable),
      field("package", &D::package), field("open_with", &D::open_with),
      field("menu", &D::menu), field("testing", &D::testing));
}

}  // namespace registry::defaults
