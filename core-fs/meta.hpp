#pragma once

// Times, permissions and extended attributes of files: captured when archiving, put back when
// extracting. Metadata is a courtesy: apart from reading a file's status before capture, every
// failure becomes an FsWarning and the remaining steps still run.
//
// Linux keeps no access control list that the archive format knows (it carries the Windows and
// macOS texts only), so no ACL is captured here and a recorded one is reported, not applied.

#include "core-fs/error.hpp"
#include "core-fs/path.hpp"
#include "sys/result.hpp"
#include "sys/root.hpp"
#include "sys/status.hpp"
#include "sys/xattr.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core_fs {

struct Origin;
struct OriginPolicy;

// The settings the metadata policy is made of, as plain values.
struct MetaSettings {
  // [meta]: which kinds of metadata travel (win_attrs means nothing on this platform).
  bool btime = false;
  bool atime = false;
  bool unix_mode = false;
  bool win_attrs = false;
  bool xattr = false;
  bool acl = false;
  std::vector<std::string> xattr_prefixes;  // [platform.linux].xattr_prefixes
  std::uint64_t xattr_max = 0;              // [limits].xattr_max
  std::uint32_t mode_mask = 0;              // [platform.unix].mode_mask
  std::uint32_t attrs_mask = 0;             // [platform.windows].attrs_mask
};

// Read-only after it is built; may be shared between threads.
struct MetaPolicy {
  std::vector<std::string> xattr_prefixes;  // empty: every attribute
  std::uint64_t xattr_max = 0;  // cap on name plus value bytes of all attributes of one file
  std::uint32_t mode_mask = 0;
  std::uint32_t attrs_mask = 0;
  bool btime = false;
  bool atime = false;
  bool unix_mode = false;
  bool win_attrs = false;
  bool xattr = false;
  bool acl = false;

  [[nodiscard]] static MetaPolicy from_settings(const MetaSettings& settings);
  // True when `name` begins with one of the prefixes, or the list is empty.
  [[nodiscard]] bool selects(std::string_view name) const;
};

namespace meta {
struct Xattr {
  std::string name;  // bytes
  sys::Bytes value;
  friend bool operator==(const Xattr&, const Xattr&) = default;
};
}  // namespace meta

// An access control list in the text form of the platform it came from.
struct AclText {
  std::string text;
  std::uint8_t platform = 0;  // the format table's ACL platform tag
  friend bool operator==(const AclText&, const AclText&) = default;
};

// Times are nanoseconds since 1970-01-01T00:00:00Z, negative before.
struct FileMeta {
  std::optional<std::int64_t> mtime;
  std::optional<std::int64_t> btime;
  std::optional<std::int64_t> atime;
  std::vector<meta::Xattr> xattrs;  // in the order the system listed them
  std::optional<AclText> acl;
  std::optional<std::uint32_t> mode;  // type and permission bits, as the status reports them
  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

struct CapturedMeta {
  FileMeta meta;
  std::vector<FsWarning> warnings;  // in the order they arose
};

// What extraction passes so that a file is marked while it can still be written to.
struct OriginMark {
  const Origin& origin;
  const OriginPolicy& policy;
};

namespace meta {

// Captures the metadata of `path` without following a symbolic link at its end. Fails only when
// its status cannot be read.
[[nodiscard]] sys::Result<CapturedMeta, FsError> read_meta(const std::filesystem::path& path,
                                                           const MetaPolicy& policy);
// The same for a file already open: everything is read through `fd`, so no name is looked up
// again (and what is captured is surely the open file's); `path` only names it in errors and
// warnings.
[[nodiscard]] sys::Result<CapturedMeta, FsError> read_meta_of(int fd, const std::filesystem::path& path,
                                                              const MetaPolicy& policy);
// The same with the open file's status already read (by whoever opened it).
[[nodiscard]] sys::Result<CapturedMeta, FsError> read_meta_of(int fd, const sys::Status& status,
                                                              const std::filesystem::path& path,
                                                              const MetaPolicy& policy);

// Restores `meta` on the item at `rel` inside `root`; never fails as a whole.
//
// With `mark`, the origin mark is set too, on the same open file and before the recorded mode:
// a file restored read-only can no longer take an attribute from an unprivileged process, and
// marking it afterwards would quietly leave it unmarked. A failed mark is a warning of the
// origin step.
//
// Attributes from the archive pass the policy's prefixes; attributes of the privileged
// namespaces and the origin attribute itself are never restored, whatever the prefixes say:
// an archive must not grant file capabilities or forge its own origin mark.
[[nodiscard]] std::vector<FsWarning> apply_meta(const sys::Root& root, const RelPath& rel,
                                                const FileMeta& meta, const MetaPolicy& policy,
                                                const std::optional<OriginMark>& mark = {});

// The same for the regular file the caller made and holds open as `fd` (for writing will do):
// every step works through that descriptor, so nothing is looked up by name and what gets the
// metadata is surely that file, whatever was put at its name meanwhile. `rel` only names it in
// warnings.
[[nodiscard]] std::vector<FsWarning> apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta,
                                                        const MetaPolicy& policy,
                                                        const std::optional<OriginMark>& mark = {});

// An attribute of an archive that apply_meta may write under `policy`.
[[nodiscard]] bool restorable(std::string_view name, const MetaPolicy& policy);

// Nanoseconds since 1970 of a kernel time, absent when they do not fit in 64 bits.
[[nodiscard]] std::optional<std::int64_t> to_nanos(const sys::Timestamp& time);
[[nodiscard]] sys::Timestamp from_nanos(std::int64_t nanos);

}  // namespace meta
}  // namespace core_fs
