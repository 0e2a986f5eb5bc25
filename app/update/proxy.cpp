#include "app/update/proxy.hpp"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>

#include "registry/units.hpp"
#include "sys/process.hpp"
#include "sys/utf8.hpp"

namespace app::fetch {

namespace {

constexpr std::string_view kHttpsScheme = "https://";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// A decimal port: digits with an optional leading "+", at most 65535.
std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(registry::units::trim(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An exception of the proxy list covers the host: "*.D" and ".D" cover D and every name below.
bool exception_covers(std::string_view pattern, std::string_view host) {
  std::string_view rest;
  if (pattern.starts_with("*.")) {
    rest = pattern.substr(2);
  } else if (pattern.starts_with('.')) {
    rest = pattern.substr(1);
  } else {
    return wildcard_match(pattern, host);
  }
  return wildcard_match(rest, host) || wildcard_match("*." + std::string(rest), host);
}

// ---- the environment, as curl reads it

// A variable as curl takes it: an empty value is no value.
std::optional<std::string> env_value(const registry::EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

constexpr std::array<std::string_view, 4> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

std::optional<std::string> chosen_proxy_variable(const registry::EnvLookup& env) {
  for (const std::string_view name : kProxyVariables) {
    if (auto value = env_value(env, name)) return value;
  }
  return std::nullopt;
}

// A proxy address's authority ("user:pw@host:port"): the scheme and any path cut off.
std::string_view proxy_authority(std::string_view value) {
  if (const std::size_t scheme = value.find("://"); scheme != std::string_view::npos)
    value.remove_prefix(scheme + 3);
  return value.substr(0, value.find('/'));
}

// The host of an https URL as curl matches it against no_proxy: user-info and port left out,
// brackets of an IPv6 address removed.
std::optional<std::string> request_host(std::string_view url) {
  if (!url.starts_with(kHttpsScheme)) return std::nullopt;
  std::string_view authority = url.substr(kHttpsScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// An address inside a network written as "address" or "address/bits"; bits 0 means all of them.
template <std::size_t N>
bool in_network(const std::array<std::uint8_t, N>& address, int family, std::string_view network) {
  unsigned bits = 0;
  if (const std::size_t slash = network.find('/'); slash != std::string_view::npos) {
    // As atoi reads it: leading digits, anything else ends the number.
    for (const char c : network.substr(slash + 1)) {
      if (c < '0' || c > '9' || bits > N * 8) break;
      bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    network = network.substr(0, slash);
  }
  if (bits > N * 8) return false;
  if (bits == 0) bits = N * 8;
  std::array<std::uint8_t, N> other{};
  if (::inet_pton(family, std::string(network).c_str(), other.data()) != 1) return false;
  const std::size_t whole = bits / 8;
  if (std::memcmp(address.data(), other.data(), whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (address[whole] & mask) == (other[whole] & mask);
}

// curl's no_proxy rules: "*" alone covers everything; a name covers itself and the names below
// it (a leading or trailing dot ignored, letters in any case); an address or a network
// "address/bits" covers addresses. Patterns are separated by commas with blanks around them.
bool no_proxy_covers(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  enum class Kind { Name, V4, V6 } kind = Kind::Name;
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  std::string name(host);
  if (name.starts_with('[')) {
    name = name.substr(1, name.size() - 2);
    if (::inet_pton(AF_INET6, name.c_str(), v6.data()) != 1) return false;
    kind = Kind::V6;
  } else if (::inet_pton(AF_INET, name.c_str(), v4.data()) == 1) {
    kind = Kind::V4;
  } else if (name.ends_with('.')) {
    name.pop_back();
  }
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && blank(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !blank(list[at]) && list[at] != ',') ++at;
    std::string_view token = list.substr(start, at - start);
    if (!token.empty()) {
      bool match = false;
      if (kind == Kind::Name) {
        if (token.ends_with('.')) token.remove_suffix(1);
        if (token.starts_with('.')) token.remove_prefix(1);
        if (token.size() == name.size()) {
          match = ascii_iequal(token, name);
        } else if (token.size() < name.size()) {
          const std::size_t tail = name.size() - token.size();
          match = name[tail - 1] == '.' && ascii_iequal(token, std::string_view(name).substr(tail));
        }
      } else {
        match = kind == Kind::V4 ? in_network(v4, AF_INET, token) : in_network(v6, AF_INET6, token);
      }
      if (match) return true;
    }
    while (at < list.size() && blank(list[at])) ++at;
    if (at >= list.size() || list[at] != ',') break;  // a list goes on only after a comma
    while (at < list.size() && list[at] == ',') ++at;
  }
  return false;
}

}  // namespace

std::optional<std::string> proxy_for(std::span<const std::string> command, std::string_view url) {
  if (command.empty()) return std::nullopt;
  const auto parts = split_url(url);
  if (!parts) return std::nullopt;
  auto run = sys::spawn(command, {.in = sys::Stdio::Null, .out = sys::Stdio::Pipe, .err = sys::Stdio::Null});
  if (!run) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (true) {
    const auto got = sys::retry_on_eintr([&] { return ::read(run->stdout_read.get(), buffer, sizeof buffer); });
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  run->stdout_read.reset();
  const auto status = run->child.wait();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  const auto text = sys::utf8::decode_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
  return scutil_proxy(text, parts->host);
}

std::optional<std::string> scutil_proxy(std::string_view text, std::string_view host) {
  std::map<std::string, std::string, std::less<>> settings;
  std::vector<std::string> exceptions;
  bool in_exceptions = false;
  for (const std::string_view line : lines_of(text)) {
    if (in_exceptions) {
      if (line.starts_with('}')) {
        in_exceptions = false;
      } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        exceptions.push_back(ascii_lower(registry::units::trim(line.substr(colon + 1))));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = registry::units::trim(line.substr(0, colon));
    const std::string_view value = registry::units::trim(line.substr(colon + 1));
    if (key == "ExceptionsList" && value.starts_with("<array>")) {
      in_exceptions = true;
    } else {
      settings.insert_or_assign(std::string(key), std::string(value));
    }
  }
  const auto setting = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  };
  if (setting("HTTPSEnable") != "1") return std::nullopt;
  const auto proxy = setting("HTTPSProxy");
  if (!proxy || proxy->empty()) return std::nullopt;
  const std::string lower_host = ascii_lower(host);
  if (setting("ExcludeSimpleHostnames") == "1" && lower_host.find('.') == std::string::npos) return std::nullopt;
  for (const std::string& pattern : exceptions) {
    if (exception_covers(pattern, lower_host)) return std::nullopt;
  }
  std::string answer(*proxy);
  if (const auto port_text = setting("HTTPSPort")) {
    if (const auto port = port_of(*port_text)) answer += ":" + std::to_string(*port);
  }
  return answer;
}

bool wildcard_match(std::string_view pattern, std::string_view host) {
  std::vector<std::string_view> pieces;
  for (std::string_view rest = pattern;;) {
    const std::size_t star = rest.find('*');
    pieces.push_back(rest.substr(0, star));
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
  if (pieces.size() == 1) return host == pattern;
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  if (host.size() < first.size() + last.size() || !host.starts_with(first) || !host.ends_with(last)) return false;
  std::string_view middle = host.substr(first.size(), host.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = middle.find(pieces[i]);
    if (found == std::string_view::npos) return false;
    middle.remove_prefix(found + pieces[i].size());
  }
  return true;
}

std::optional<UrlParts> split_url(std::string_view url) {
  if (!url.starts_with(kHttpsScheme)) return std::nullopt;
  const std::string_view rest = url.substr(kHttpsScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  UrlParts parts;
  parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto port = port_of(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    parts.port = *port;
    parts.host = authority.substr(0, colon);
  } else {
    parts.host = authority;
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

std::optional<std::string> env_proxy(const registry::EnvLookup& env, std::string_view url) {
  const auto host = request_host(url);
  if (!host || host->empty()) return std::nullopt;
  auto no_proxy = env_value(env, "no_proxy");
  if (!no_proxy) no_proxy = env_value(env, "NO_PROXY");
  if (no_proxy && no_proxy_covers(*no_proxy, *host)) return std::nullopt;
  const auto value = chosen_proxy_variable(env);
  if (!value) return std::nullopt;
  std::string_view authority = proxy_authority(*value);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::vector<std::string> env_proxy_secrets(const registry::EnvLookup& env) {
  std::vector<std::string> secrets;
  for (const std::string_view name : kProxyVariables) {
    const auto value = env_value(env, name);
    if (!value) continue;
    // Up to the last "@" of the whole value: a password may hold "/" that nobody encoded.
    std::string_view rest = *value;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    const std::size_t at = rest.rfind('@');
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view user_info = rest.substr(0, at);
    secrets.emplace_back(user_info);
    if (const std::size_t colon = user_info.find(':'); colon != std::string_view::npos && colon + 1 < user_info.size())
      secrets.emplace_back(user_info.substr(colon + 1));
  }
  std::stable_sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return secrets;
}

}  // namespace app::fetch
