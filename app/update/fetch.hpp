#pragma once
// The system downloader: every request of the self-update runs the system's curl, so TLS,
// certificates, redirects and the proxy of the environment are the system's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/transfer.hpp"
#include "registry/lang.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace app::fetch {

// What the downloader takes from the settings.
struct Settings {
  std::string agent;                    // the product name, for "{agent}"
  std::vector<std::string> fetch;       // the command template, program first
  std::vector<std::string> proxy_cmd;   // prints the system's proxy settings; empty: none
  std::vector<std::string> proxy_args;  // added when a proxy applies, with "{proxy}"
  std::uint64_t connect = 0;            // "{connect}", seconds
  std::uint64_t stall = 0;              // "{stall}", seconds
  std::uint64_t cancel_poll_ms = 0;     // how often a silent transfer asks the cancel test
  std::string redaction_mark;           // stands for proxy credentials in failure texts

  // [update] of the settings, this system's proxy command and the product name.
  [[nodiscard]] static Settings of(const registry::Registry& registry);
};

class System final : public update::Fetch {
 public:
  // `env` is the environment the transfer tool inherits; it is read only to name the proxy in
  // the log and to keep its credentials out of failure texts.
  System(Settings settings, registry::EnvLookup env) : settings_(std::move(settings)), env_(std::move(env)) {}
  [[nodiscard]] static System create(const registry::Registry& registry, registry::EnvLookup env) {
    return System(Settings::of(registry), std::move(env));
  }

  // Runs the tool once for `url`. The failure texts: "не HTTPS: " and the URL; "зупинено" after
  // a cancel or a stop of the sink; "update.fetch порожній" for an empty command; the program,
  // ": " and the system's text when it could not start; the program, ": ", its exit status
  // and its trimmed error output when it failed.
  [[nodiscard]] sys::Result<void, std::string> get(std::string_view url, std::uint64_t limit,
                                                   const update::CancelTest& cancelled,
                                                   const update::Sink& sink) const override;
  [[nodiscard]] std::optional<std::string> proxy(std::string_view url) const override;

  // The command line of a request, placeholders filled, proxy arguments added when a proxy
  // command names one; empty when the template is.
  [[nodiscard]] std::vector<std::string> command(std::string_view url, std::uint64_t limit) const;

 private:
  [[nodiscard]] std::string without_proxy_credentials(std::string text) const;

  Settings settings_;
  registry::EnvLookup env_;
};

}  // namespace app::fetch
