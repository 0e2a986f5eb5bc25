#pragma once

// How a downloaded update is installed: the update helper's timings, the program's switches,
// the names of the staged copy, the backup and the work folders, the bundle's property-list
// keys, and the system commands of each step.

#include "registry/platform.hpp"
#include "registry/record.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// A command line per system name ("macos", "linux", …): the program first, then its arguments.
using SystemCommands = std::map<std::string, std::vector<std::string>>;

// The command line of one system (the running one unless told otherwise); empty when the
// table has none, which runs nothing.
[[nodiscard]] std::vector<std::string> os_cmd(const SystemCommands& commands,
                                              std::string_view system = platform_key());

// [update.apply]. Templates: {pid} in the work names, {name} (the running bundle's file name)
// in staged_name and backup_name, and in the commands {image}, {mount}, {app}, {from}, {to},
// {zip}, {dir} and {env:NAME}.
struct Apply {
  std::uint64_t wait_secs = 0;    // for the program to quit, and for each retried move
  std::uint64_t poll_ms = 0;      // between two attempts at a move
  std::uint64_t notice_secs = 0;  // the "updated" notice closes itself after this
  std::vector<std::string> installer_args;  // Windows installer; {relaunch}
  std::string relaunch_switch;
  std::string apply_arg;
  std::string expect_arg;
  std::string helper_arg;
  std::string staged_name;
  std::string backup_name;
  std::string plan_name;
  std::string mount_dir;
  std::string stage_dir;
  std::string helper_dir;
  std::string plist;
  std::string plist_id;       // must match between the running and the new bundle
  std::string plist_version;  // must equal the expected version
  std::vector<std::string> version_args;
  SystemCommands attach;
  SystemCommands detach;
  SystemCommands verify;
  SystemCommands copy;
  SystemCommands unzip;
  SystemCommands list;  // the zip's entry names, one a line, read before it is unpacked
  SystemCommands relaunch;

  friend bool operator==(const Apply&, const Apply&) = default;
};
inline auto record_fields(record::Of<Apply>) {
  using record::field;
  using A = Apply;
  return record::fields<A>(
      "Apply", field("wait_secs", &A::wait_secs), field("poll_ms", &A::poll_ms),
      field("notice_secs", &A::notice_secs), field("installer_args", &A::installer_args),
      field("relaunch_switch", &A::relaunch_switch), field("apply_arg", &A::apply_arg),
      field("expect_arg", &A::expect_arg), field("helper_arg", &A::helper_arg),
      field("staged_name", &A::staged_name), field("backup_name", &A::backup_name),
      field("plan_name", &A::plan_name), field("mount_dir", &A::mount_dir),
      field("stage_dir", &A::stage_dir), field("helper_dir", &A::helper_dir),
      field("plist", &A::plist), field("plist_id", &A::plist_id),
      field("plist_version", &A::plist_version), field("version_args", &A::version_args),
      field("attach", &A::attach).defaults_to({}), field("detach", &A::detach).defaults_to({}),
      field("verify", &A::verify).defaults_to({}), field("copy", &A::copy).defaults_to({}),
      field("unzip", &A::unzip).defaults_to({}), field("list", &A::list).defaults_to({}),
      field("relaunch", &A::relaunch).defaults_to({}));
}

}  // namespace registry::defaults
