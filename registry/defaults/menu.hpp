#pragma once

// The settings record of the two context-menu commands (compress, extract here): registry
// keys on Windows, Finder Services on macOS, a KDE service menu and Nautilus scripts on Linux. Templates stay as written; {name}, {ext} and {ask}
// are filled where the commands are registered.

#include "registry/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace registry::defaults {

// [menu]
struct Menu {
  bool enabled = false;
  std::string compress_arg;  // program argument of a compress request
  std::string extract_arg;   // program argument of an extract request
  std::uint64_t gather_ms = 0;       // Windows: a selection is complete after this quiet time
  std::uint64_t gather_poll_ms = 0;
  std::uint64_t gather_stale_s = 0;  // older handed-over paths are leftovers
  std::string gather_dir;
  std::string gather_lock;
  std::string windows_compress;
  std::string windows_extract;
  std::string windows_multi;
  std::string windows_choice_key;
  std::string windows_choice_name;
  std::string windows_choice_on;
  std::string windows_choice_off;
  std::string macos_compress;  // message names of the Finder Services
  std::string macos_extract;
  std::vector<std::string> macos_compress_types;
  std::string macos_settings;
  std::string linux_service_menu;  // below the share folder: the KDE service menu
  std::string linux_scripts;       // below the share folder: the Nautilus scripts folder

  friend bool operator==(const Menu&, const Menu&) = default;
};
inline auto record_fields(record::Of<Menu>) {
  using record::field;
  return record::fields<Menu>(
      "Menu", field("enabled", &Menu::enabled), field("compress_arg", &Menu::compress_arg),
      field("extract_arg", &Menu::extract_arg), field("gather_ms", &Menu::gather_ms),
      field("gather_poll_ms", &Menu::gather_poll_ms),
      field("gather_stale_s", &Menu::gather_stale_s), field("gather_dir", &Menu::gather_dir),
      field("gather_lock", &Menu::gather_lock), field("windows_compress", &Menu::windows_compress),
      field("windows_extract", &Menu::windows_extract),
      field("windows_multi", &Menu::windows_multi),
      field("windows_choice_key", &Menu::windows_choice_key),
      field("windows_choice_name", &Menu::windows_choice_name),
      field("windows_choice_on", &Menu::windows_choice_on),
      field("windows_choice_off", &Menu::windows_choice_off),
      field("macos_compress", &Menu::macos_compress), field("macos_extract", &Menu::macos_extract),
      field("macos_compress_types", &Menu::macos_compress_types),
      field("macos_settings", &Menu::macos_settings),
      field("linux_service_menu", &Menu::linux_service_menu), field("linux_scripts", &Menu::linux_scripts));
}

}  // namespace registry::defaults
