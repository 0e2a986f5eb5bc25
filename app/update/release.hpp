#pragma once
// What a successful update check found: handed unchanged to the window, the download and the
// installation.

#include <cstdint>
#include <optional>
#include <string>

namespace app::update {

struct Release {
  std::string version;  // the build's version as published
  std::string url;      // where the file is fetched: always an absolute https address
  std::string file;     // the plain name the file is saved under
  std::string page;     // the download page
  std::optional<std::string> sha256;
  std::optional<std::string> sig;  // Ed25519 signature of the whole file, Base64
  std::uint64_t size = 0;
  bool install = false;  // false: the window offers only the download page

  friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace app::update
