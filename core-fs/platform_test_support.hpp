#pragma once

// Settings with the embedded defaults, relative paths, a scratch mount and a process without
// privileges, for the tests of metadata, origin marks and the platform.

#include "core-fs/meta.hpp"
#include "core-fs/names.hpp"
#include "core-fs/origin.hpp"
#include "core-fs/path.hpp"
#include "core-fs/test_support.hpp"
#include "sys/test_support.hpp"

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace core_fs::testing {

inline MetaSettings default_meta_settings() {
  MetaSettings s;
  s.btime = false;
  s.atime = false;
  s.unix_mode = true;
  s.win_attrs = true;
  s.xattr = true;
  s.acl = false;
  s.xattr_prefixes = {"user."};
  s.xattr_max = 1048576;
  s.mode_mask = 0777;
  s.attrs_mask = 0x27;
  return s;
}

inline OriginSettings default_origin_settings() {
  OriginSettings s;
  s.zone_keys = {"Zone.Identifier", "ZoneTransfer", "ZoneId", "ReferrerUrl", "HostUrl"};
  s.risky_extensions = default_settings().types.risky_extensions;
  s.propagate = true;
  s.mode = MotwMode::All;
  s.min_zone = 3;
  return s;
}

inline RelPath rel(std::string_view text) {
  const auto rules = NameRules::from_settings(default_settings());
  auto path = path::sanitize_path(text, rules);
  if (!path) throw std::runtime_error("bad test path");
  return *path;
}

// A file system mounted for one test and unmounted when the test ends, also when it fails.
class ScratchMount {
 public:
  ScratchMount(const std::filesystem::path& where, const char* type) : where_(where) {
    std::filesystem::create_directories(where_);
    mounted_ = ::mount(type, where_.c_str(), type, 0, nullptr) == 0;
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  ~ScratchMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// The user "nobody" of Debian.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Runs `work` in a child process that has given up root for nobody; the child's exit status is
// what `work` returns (0 for success). -1 when the child could not start or did not exit.
inline int run_as_nobody(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
      ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string getfattr_value(const std::filesystem::path& path, const std::string& name) {
  return sys::testing::command_output("getfattr --absolute-names --only-values -n " +
                                      sys::testing::shell_quote(name) + " " +
                                      sys::testing::shell_quote(path.string()) + " 2>/dev/null")
      .value_or("<absent>");
}

}  // namespace core_fs::testing
