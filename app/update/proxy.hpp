#pragma once
// Which proxy a request goes through: the macOS proxy tool's dictionary, and on Linux the
// environment variables curl reads itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/lang.hpp"

namespace app::fetch {

// The proxy that the system's proxy command names for `url`: none without a command, for a URL
// that does not split, or when the command fails.
[[nodiscard]] std::optional<std::string> proxy_for(std::span<const std::string> command, std::string_view url);

// The HTTPS proxy in the dictionary the macOS proxy tool prints, for a request to `host`:
// "HTTPSProxy" with ":" and "HTTPSPort" when that is a valid port; none when HTTPS proxying is
// off, the host is simple and simple hosts go direct, or an exception covers the host.
[[nodiscard]] std::optional<std::string> scutil_proxy(std::string_view text, std::string_view host);

// "*" stands for any run of characters; without one the host must equal the pattern.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view host);

struct UrlParts {
  std::string host;
  std::uint16_t port = 443;
  std::string path;

  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};
// An https URL's host, port (443 when none is written) and path ("/" when none).
[[nodiscard]] std::optional<UrlParts> split_url(std::string_view url);

// The proxy curl takes from the environment for an https URL: https_proxy, else HTTPS_PROXY,
// else all_proxy, else ALL_PROXY (empty values count as unset), unless no_proxy (else
// NO_PROXY) covers the host. Answered as host[:port], without scheme or credentials.
[[nodiscard]] std::optional<std::string> env_proxy(const registry::EnvLookup& env, std::string_view url);

// What a text about a request must not show: the user-info ("user:password") and the password
// alone of each proxy variable above that carries credentials, longest first.
[[nodiscard]] std::vector<std::string> env_proxy_secrets(const registry::EnvLookup& env);

}  // namespace app::fetch
