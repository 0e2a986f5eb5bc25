/*
 * Forwards the parts of extraction that depend on the operating system to the functions in `meta`,
 * `origin` and `names`, adding the rules held since construction. Results come back unchanged:
 * warnings, errors and rejected names are the caller's to handle. No call changes a member.
 */
#include "core-fs/platform.hpp"

namespace core_fs {

std::vector<FsWarning> Native::apply_meta(const sys::Root& root, const RelPath& rel,
                                          const FileMeta& meta, const MetaPolicy& policy) const {
  return meta::apply_meta(root, rel, meta, policy);
}

std::vector<FsWarning> Native::apply_meta(const sys::Root& root, const RelPath& rel,
                                          const FileMeta& meta, const MetaPolicy& policy,
                                          const Origin& origin) const {
  // Passes the origin down together with the stored policy, so that the restoring code can place
  // the mark among its own steps.
  return meta::apply_meta(root, rel, meta, policy, OriginMark{origin, origin_policy_});
}

std::vector<FsWarning> Native::apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta,
                                                  const MetaPolicy& policy) const {
  return meta::apply_meta_to_file(fd, rel, meta, policy);
}

std::vector<FsWarning> Native::apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta,
                                                  const MetaPolicy& policy, const Origin& origin) const {
  return meta::apply_meta_to_file(fd, rel, meta, policy, OriginMark{origin, origin_policy_});
}

sys::Result<void, FsError> Native::mark_origin(const sys::Root& root, const RelPath& rel,
                                               const Origin& origin) const {
  return origin::mark_file(root, rel, origin, origin_policy_);
}

sys::Result<MappedName, PathReject> Native::map_name(std::string_view name) const {
  // Both constants are fixed at compile time; only `name_rules_` varies with the settings.
  return names::map_component(name, name_rules_, kKeepNames, kStrictNames);
}

}  // namespace core_fs
