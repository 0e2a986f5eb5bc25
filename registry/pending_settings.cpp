/*
 * Turns the merged settings table into one typed `Settings` value, section by section. The
 * `record_fields` overloads pair key names with struct members, `read_at` finds a dotted path and
 * converts the node there, and the macro stores the result or leaves the calling function with the
 * error. Nothing is shared between calls, and the first failure ends the read.
 */
#include "registry/pending_settings.hpp"

#include "registry/platform.hpp"

namespace registry::pending {

inline auto record_fields(record::Of<DirBase>) {
  using record::field;
  return record::fields<DirBase>("DirBase", field("env", &DirBase::env), field("sub", &DirBase::sub));
}

inline auto record_fields(record::Of<FsProfile>) {
  using record::field;
  using F = FsProfile;
  return record::fields<F>("FsProfile", field("names", &F::names), field("xattr", &F::xattr),
                           field("ads", &F::ads), field("hardlinks", &F::hardlinks),
                           field("symlinks", &F::symlinks), field("case_sensitive", &F::case_sensitive),
                           field("max_file_size", &F::max_file_size));
}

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

inline auto record_fields(record::Of<PlatformDirs>) {
  using record::field;
  using P = PlatformDirs;
  // Unknown keys are let through so that the system's table may hold more than these three lists.
  return record::fields<P>("PlatformDirs", field("log_base", &P::log_base),
                           field("data_base", &P::data_base), field("config_base", &P::config_base))
      .ignoring_unknown_keys();
}

namespace {

struct UserOnly {
  std::vector<std::string> editable;
};
inline auto record_fields(record::Of<UserOnly>) {
  return record::fields<UserOnly>("UserOnly", record::field("editable", &UserOnly::editable))
      .ignoring_unknown_keys();
}

template <class T>
record::Result<T> read_at(const toml::table& merged, std::string_view path) {
  // In toml++ the node pointer is null when some part of the dotted path does not exist. There is
  // then no node to take a position from, so the error names the full path instead.
  const toml::node* value = merged.at_path(path).node();
  if (value == nullptr) return sys::fail(record::Error::from_message("missing field `" + std::string(path) + "`"));
  return record::read<T>(*value, record::Dialect::settings);
}

}  // namespace

record::Result<std::vector<std::string>> read_user_only(const toml::node& user) {
  auto read = record::read<UserOnly>(user, record::Dialect::settings);
  if (!read) return sys::fail(read.error());
  return std::move(read->editable);
}

// Contains a `return`, so it works only inside a function that returns a `Result` and has `merged`
// in scope. The loop that runs once makes the expansion a single statement and keeps `value` local
// to each use.
#define KX_READ(target, type, path)                  \
  do {                                               \
    auto value = read_at<type>(merged, path);        \
    if (!value) return sys::fail(value.error());     \
    target = std::move(*value);                      \
  } while (false)

record::Result<Settings> read_pending_settings(const toml::table& merged) {
  Settings s;
  KX_READ(s.volumes_order, std::vector<std::string>, "volumes.order");
  KX_READ(s.threads_max, std::uint64_t, "threads.max");
  KX_READ(s.threads_mem_budget_pct, std::uint8_t, "threads.mem_budget_pct");
  KX_READ(s.extract_reserve, units::ByteSize, "extract.reserve");
  KX_READ(s.testing_cores, std::uint64_t, "testing.cores");
  KX_READ(s.testing_ram_total, units::ByteSize, "testing.ram_total");
  KX_READ(s.testing_ram_free, units::ByteSize, "testing.ram_free");
  using Profiles = std::map<std::string, FsProfile>;
  // The map type needs the alias: the comma between its template arguments would split the macro
  // argument in two.
  KX_READ(s.fs, Profiles, "fs");
  // With the key "linux" the path is "platform.linux". The joined string is a temporary that lives
  // until `read_at` has returned.
  KX_READ(s.platform, PlatformDirs, "platform." + std::string(platform_key()));
  KX_READ(s.portable, Portable, "portable");
  KX_READ(s.package_disabled, std::vector<std::string>, "package.disabled");
  return s;
}

#undef KX_READ

}  // namespace registry::pending
