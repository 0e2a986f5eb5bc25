/*
 * Decides whether the web site has a newer release for this system and what may be done with it.
 * `check` fetches the manifest under a size limit, parses it, picks one entry, compares versions
 * and only then examines the entry's address and file name. The outcome is a failure, nothing new,
 * or a release whose `install` flag says whether it may be installed in place. Failures are
 * returned and logged rather than thrown by this code, and the order of the log records follows
 * the order of the steps.
 */
#include "app/update/check.hpp"

#include <algorithm>

#include "app/update/manifest.hpp"
#include "app/update/version.hpp"
#include "core-crypto/sign.hpp"
#include "registry/dirs.hpp"
#include "registry/platform.hpp"
#include "registry/text.hpp"
#include "registry/units.hpp"

namespace app::update {

namespace {

constexpr auto kRun = core_log::LogStep::Run;

CheckOutcome failed() { return {CheckOutcome::Kind::Failed, std::nullopt}; }
CheckOutcome nothing_new() { return {CheckOutcome::Kind::NothingNew, std::nullopt}; }

// A plain name in the update folder: nothing hidden, no folder, no control character.
bool safe_file_name(std::string_view name) {
  // An empty name has to be refused here, since the tests below find nothing wrong with it. The
  // leading dot also covers "." and "..".
  if (name.empty() || name.starts_with('.')) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; }) &&
         std::ranges::none_of(registry::text::characters(name), [](const registry::text::Character& ch) {
           // Characters are tested decoded, not as bytes: a control such as U+0085 takes two bytes
           // in UTF-8, and neither is that value alone.
           return ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F);
         });
}

// The entry of this system and whether it belongs to the running edition.
std::optional<std::pair<const Entry*, bool>> choose(const Manifest& manifest, const std::optional<std::string>& os,
                                                    bool portable_layout) {
  if (!os) return std::nullopt;
  if (portable_layout) {
    if (const auto found = manifest.portable.find(*os); found != manifest.portable.end())
      return std::pair{&found->second, true};
  }
  // A portable run gets here when its own table has no build for this system. It is still told
  // about the release, but the flag is false, which later rules out an install.
  if (const auto found = manifest.files.find(*os); found != manifest.files.end())
    return std::pair{&found->second, !portable_layout};
  return std::nullopt;
}

// Whether this run can put a release in place of itself: a portable folder's programs, or an
// application bundle. Programs installed anywhere else (a build tree, a system folder) are
// replaced by whoever put them there, so the window offers the download page, never an Install
// that could only hand the file to the system's opener.
bool replaces_itself(const registry::Registry& registry) {
  if (registry.live().layout.is_portable()) return true;
  const auto& machine = registry.live().machine;
  const auto exe = machine ? machine->executable() : std::nullopt;
  return exe && registry::dirs::bundle(*exe, registry.defaults().portable);
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> public_key(const registry::Registry& registry) {
  const std::string_view text = registry::units::trim(registry.defaults().update.public_key);
  if (text.empty()) return std::nullopt;
  const auto bytes = core_crypto::sign::base64_decode(text);
  // The length must be exact, because the bytes are copied into a fixed array of 32.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

How how(const registry::Registry& registry) {
  // Tested first, so `Off` wins when both features are switched off.
  if (registry.feature_off("update")) return How::Off;
  if (registry.feature_off("update_install")) return How::Page;
  return How::Install;
}

CheckOutcome check(const Fetch& fetch, const CheckContext& context, core_log::OpLog& log,
                   const CancelTest& cancelled) {
  const auto& settings = context.registry.defaults().update;
  const std::string url = site_url(context.homepage, settings.manifest);
  log.step(kRun, std::nullopt, "update.check", {{"url", url}});
  if (const auto proxy = fetch.proxy(url)) log.step(kRun, std::nullopt, "update.proxy", {{"proxy", *proxy}});

  const std::uint64_t max = settings.manifest_max.bytes;
  std::string body;
  // The default argument leaves `cancelled` empty, so a test that never stops takes its place.
  // `max` bounds both the request and the sink that fills `body`.
  const auto fetched = fetch.get(url, max, cancelled ? cancelled : CancelTest([] { return false; }),
                                 bounded_sink(body, max));
  if (!fetched) {
    log.error(kRun, std::nullopt, "update.fetch_failed", {{"url", url}}, fetched.error());
    return failed();
  }
  const auto manifest = parse_manifest(body);
  if (!manifest) {
    log.error(kRun, std::nullopt, "update.bad_manifest", {}, manifest.error());
    return failed();
  }

  const bool portable_layout = context.registry.live().layout.is_portable();
  // The entry is a pointer into `manifest`, which must therefore live until the release is built.
  const auto chosen = choose(*manifest, context.os_key, portable_layout);
  if (!chosen) {
    // The record names the platform rather than `os_key`, which may be none here.
    log.step(kRun, std::nullopt, "update.no_build", {{"os", registry::platform_key()}});
    return nothing_new();
  }
  const auto& [entry, this_edition] = *chosen;
  log.step(kRun, std::nullopt, "update.found", {{"version", entry->version}, {"current", context.running}});
  // This comes before the address and name are examined, so a faulty entry that is not newer ends
  // as nothing new, not as a failure.
  if (!newer(context.running, entry->version)) return nothing_new();

  const auto resolved = resolve(context.homepage, entry->url);
  if (!resolved || !safe_file_name(entry->file)) {
    log.error(kRun, std::nullopt, "update.bad_manifest", {}, entry->url + " " + entry->file);
    return failed();
  }

  // Only presence is tested: a hash, a signature and a usable key. Nothing is verified here, and a
  // lack of any is no failure; the release is still found, with `install` false.
  const bool is_signed = entry->sha256 && entry->sig && public_key(context.registry);
  if (!is_signed) log.step(kRun, std::nullopt, "update.unsigned");
  Release release{entry->version, *resolved, entry->file, site_url(context.homepage, settings.page),
                  entry->sha256, entry->sig, entry->size,
                  how(context.registry) == How::Install && this_edition && is_signed &&
                      replaces_itself(context.registry)};
  return {CheckOutcome::Kind::Found, std::move(release)};
}

}  // namespace app::update
