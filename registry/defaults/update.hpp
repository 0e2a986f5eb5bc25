#pragma once

// The settings record of the self-update: when to look for a new version, where the release
// files lie on the homepage, size caps and time-outs of downloads, the key that verifies
// release signatures, and the outside commands that download, open a download and report the
// system's proxy.

#include "registry/defaults/update_apply.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// [update]
struct Update {
  bool auto_ = false;  // the key "auto"
  std::uint64_t interval_hours = 0;
  std::string manifest;  // homepage + "/" + manifest
  std::string page;      // homepage + page
  std::map<std::string, std::string> os;  // system → its entry in the manifest
  std::string dir;
  units::ByteSize manifest_max;
  std::string changelog;
  units::ByteSize changelog_max;
  std::string changelog_cache;
  units::ByteSize size_max;
  std::uint64_t connect_secs = 0;
  std::uint64_t stall_secs = 0;
  std::string public_key;  // Ed25519, base64; empty: nothing is installed by itself
  std::string key_env;
  std::string sig_ext;
  SystemCommands launch;
  Apply apply;
  std::vector<std::string> fetch;  // with {url}, {agent}, {max}, {connect}, {stall}
  std::uint64_t cancel_poll_ms = 0;
  SystemCommands proxy;            // may be left out
  std::vector<std::string> proxy_args;  // with {proxy}

  // The entries of the running system (or of `system`): its manifest key, none without one;
  // the command lines that open a download and print the proxy settings, empty without one.
  [[nodiscard]] std::optional<std::string> os_key(std::string_view system = platform_key()) const;
  [[nodiscard]] std::vector<std::string> launch_cmd(std::string_view system = platform_key()) const {
    return os_cmd(launch, system);
  }
  [[nodiscard]] std::vector<std::string> proxy_cmd(std::string_view system = platform_key()) const {
    return os_cmd(proxy, system);
  }

  friend bool operator==(const Update&, const Update&) = default;
};
inline auto record_fields(record::Of<Update>) {
  using record::field;
  return record::fields<Update>(
      "Update", field("auto", &Update::auto_), field("interval_hours", &Update::interval_hours),
      field("manifest", &Update::manifest), field("page", &Update::page),
      field("os", &Update::os), field("dir", &Update::dir),
      field("manifest_max", &Update::manifest_max), field("changelog", &Update::changelog),
      field("changelog_max", &Update::changelog_max),
      field("changelog_cache", &Update::changelog_cache), field("size_max", &Update::size_max),
      field("connect_secs", &Update::connect_secs), field("stall_secs", &Update::stall_secs),
      field("public_key", &Update::public_key), field("key_env", &Update::key_env),
      field("sig_ext", &Update::sig_ext), field("launch", &Update::launch),
      field("apply", &Update::apply), field("fetch", &Update::fetch),
      field("cancel_poll_ms", &Update::cancel_poll_ms),
      field("proxy", &Update::proxy).defaults_to({}), field("proxy_args", &Update::proxy_args));
}

}  // namespace registry::defaults
