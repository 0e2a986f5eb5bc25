#pragma once

// What extraction does to every item that depends on the operating system: map its name for the
// disk, restore its metadata, mark its origin. The platform is fixed when the program is built:
// `Platform` is the set of operations and `Native` the one implementation compiled in.

#include "core-fs/error.hpp"
#include "core-fs/meta.hpp"
#include "core-fs/names.hpp"
#include "core-fs/origin.hpp"
#include "core-fs/path.hpp"
#include "core-fs/settings.hpp"
#include "sys/result.hpp"
#include "sys/root.hpp"

#include <concepts>
#include <string_view>
#include <vector>

namespace core_fs {

template <class P>
concept Platform = requires(const P& platform, const sys::Root& root, const RelPath& rel,
                            const FileMeta& meta, const MetaPolicy& policy, const Origin& origin,
                            std::string_view name) {
  { platform.apply_meta(root, rel, meta, policy) } -> std::same_as<std::vector<FsWarning>>;
  // Metadata and origin mark together, the mark set while the file can still take it.
  { platform.apply_meta(root, rel, meta, policy, origin) } -> std::same_as<std::vector<FsWarning>>;
  // The same on a file the caller made and holds open, through its descriptor.
  { platform.apply_meta_to_file(0, rel, meta, policy) } -> std::same_as<std::vector<FsWarning>>;
  { platform.apply_meta_to_file(0, rel, meta, policy, origin) } -> std::same_as<std::vector<FsWarning>>;
  { platform.mark_origin(root, rel, origin) } -> std::same_as<sys::Result<void, FsError>>;
  { platform.map_name(name) } -> std::same_as<sys::Result<MappedName, PathReject>>;
};

// Built once per extraction run and only read afterwards; may be shared between threads.
class Native {
 public:
  // Names stay as they are on this platform; only the component check applies.
  static constexpr bool kKeepNames = true;
  // A name that would need changes is mapped, not refused.
  static constexpr bool kStrictNames = false;

  Native(NameRules name_rules, OriginPolicy origin_policy)
      : name_rules_(std::move(name_rules)), origin_policy_(std::move(origin_policy)) {}
  [[nodiscard]] static Native from_settings(const FsSettings& fs, const OriginSettings& origin) {
    return Native(NameRules::from_settings(fs), OriginPolicy::from_settings(origin));
  }

  [[nodiscard]] std::vector<FsWarning> apply_meta(const sys::Root& root, const RelPath& rel,
                                                  const FileMeta& meta,
                                                  const MetaPolicy& policy) const;
  [[nodiscard]] std::vector<FsWarning> apply_meta(const sys::Root& root, const RelPath& rel,
                                                  const FileMeta& meta, const MetaPolicy& policy,
                                                  const Origin& origin) const;
  [[nodiscard]] std::vector<FsWarning> apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta,
                                                          const MetaPolicy& policy) const;
  [[nodiscard]] std::vector<FsWarning> apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta,
                                                          const MetaPolicy& policy, const Origin& origin) const;
  [[nodiscard]] sys::Result<void, FsError> mark_origin(const sys::Root& root, const RelPath& rel,
                                                       const Origin& origin) const;
  [[nodiscard]] sys::Result<MappedName, PathReject> map_name(std::string_view name) const;

  [[nodiscard]] const NameRules& name_rules() const { return name_rules_; }
  [[nodiscard]] const OriginPolicy& origin_policy() const { return origin_policy_; }

 private:
  NameRules name_rules_;
  OriginPolicy origin_policy_;
};

static_assert(Platform<Native>);

}  // namespace core_fs
