#pragma once
// The release manifest the product's web site publishes, and the addresses on that site.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "release/site.hpp"
#include "sys/result.hpp"

namespace app::update {

// The product's web site: where the manifest, the list of changes and the download page lie
// (a build option may name a maintainer's own, cmake/KxSite.cmake).
inline constexpr std::string_view kHomepage = kBuildHomepage;

// One build of the manifest.
struct Entry {
  std::string url;
  std::uint64_t size = 0;
  std::string file;
  std::string version;
  std::optional<std::string> sha256;
  std::optional<std::string> sig;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
  std::map<std::string, Entry> files;     // installed edition: OS key → build
  std::map<std::string, Entry> portable;  // portable edition

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Strict JSON: nothing but white space after the value, no top-level member twice, "size" a
// whole number from 0 to 2^64 − 1. A record may also be an array of its fields in order, with
// the optional ones at its end left off. The error is the reader's text.
[[nodiscard]] sys::Result<Manifest, std::string> parse_manifest(std::string_view bytes);

// The homepage without trailing "/", one "/", the path without leading "/".
[[nodiscard]] std::string site_url(std::string_view homepage, std::string_view path);

// An entry's URL as an absolute https address on the homepage's own origin: a URL on that
// origin as it is, a path beginning with one "/" joined to it. None for another host or scheme,
// a ".." segment, white space, control characters or "\".
[[nodiscard]] std::optional<std::string> resolve(std::string_view homepage, std::string_view url);

}  // namespace app::update
