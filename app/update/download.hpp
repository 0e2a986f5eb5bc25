#pragma once
// The download of a found release into the update folder, proven before anything runs it: the
// announced size, its SHA-256 and an Ed25519 signature by the release-signing key. Only a file
// that passed all three reaches its final name.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "app/update/release.hpp"
#include "app/update/transfer.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace app::update {

// Why a download or the installation after it did not succeed.
enum class Fail : std::uint8_t {
  Download = 0,   // not fetched, written, synced, read back or moved to its final name
  Verify = 1,     // unsigned, too large, of the wrong size, or its hash or signature is wrong
  Launch = 2,     // (installation) the plan, the helper or the opener could not be started
  Apply = 3,      // (installation) any other failure of unpacking, checking or staging
  Cancelled = 4,  // the user cancelled
};

// Bytes received so far and the release's size.
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Fetches the release into `folder` as "<file>.part", then verifies it and renames it to
// "<file>". Every failure after the transfer began removes the partial file and writes one
// record to `log`. `cancelled` is asked for every block, by the downloader while nothing
// arrives, and once more after the transfer, so it must be safe to call from two threads.
[[nodiscard]] sys::Result<std::filesystem::path, Fail> download(const Fetch& fetch, const registry::Registry& registry,
                                                                const Release& release,
                                                                const std::filesystem::path& folder,
                                                                const Progress& progress,
                                                                const CancelTest& cancelled, core_log::OpLog& log);

// The checks of a downloaded file, in order: the bytes written against the release's size, the
// digest against its sha256 (letter case and surrounding white space aside), and the signature
// over the file's content as it now lies on disk.
[[nodiscard]] sys::Result<void, Fail> verify(const std::filesystem::path& partial, std::uint64_t written,
                                             std::span<const std::uint8_t, 32> digest, std::string_view sha256,
                                             std::string_view sig, std::span<const std::uint8_t, 32> public_key,
                                             const Release& release, core_log::OpLog& log);

// Whether `sig` (Base64, as a manifest or a ".sig" file holds it) is the key's signature over
// the file's content; an unreadable file is the read's error, a malformed signature no.
[[nodiscard]] sys::IoResult<bool> signed_by(const std::filesystem::path& file, std::string_view sig,
                                            std::span<const std::uint8_t, 32> public_key);

}  // namespace app::update
