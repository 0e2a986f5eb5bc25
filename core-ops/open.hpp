#pragma once

// Where every operation that reads an archive starts: telling an own archive from a foreign one
// by its first and last bytes, finding the volumes of a set, the quick questions the front ends
// ask without a password, opening an own archive with an unlocker that derives each key once,
// and the words the user gets when opening fails or a repair ran first.

#include "core-format/error.hpp"
#include "core-format/reader.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/event.hpp"
#include "core-ops/recovery/state.hpp"
#include "core-ops/spec.hpp"
#include "registry/defaults.hpp"
#include "registry/registry.hpp"
#include "registry/units.hpp"
#include "sys/result.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace core_ops {
class RunCtx;
}  // namespace core_ops

namespace core_ops::recovery {
class RecProgress;
}  // namespace core_ops::recovery

namespace core_ops::open {

struct OpenedArchive {
  core_format::reader::ArchiveReader reader;
  std::vector<RecoveryState> recovery;         // empty unless a repair ran before opening
  std::vector<std::filesystem::path> volumes;  // as located and opened, in volume order
  std::uint64_t bytes = 0;                     // all volume files (saturating)
};

// The name of the foreign format of the file, or none: for an own archive or volume, for
// anything but a regular file, and for a file no signature of a listed format matches. A tar
// header of the old layout, without magic, is known by its checksum when "tar" is listed. Never
// waits on the file and reads no more than it holds.
[[nodiscard]] std::optional<std::string> sniff(const std::filesystem::path& path, const registry::Registry& registry);

// The name of the first signature, in list order, whose name is one of [foreign].formats and
// whose bytes stand in `bytes` at its offset. A signature reaching past `bytes` does not match.
[[nodiscard]] std::optional<std::string> match_signature(
    std::span<const std::span<const registry::units::Magic>> lists, const registry::defaults::Defaults& settings,
    std::span<const std::uint8_t> bytes);

// All volumes of the set the path belongs to; a missing volume or a foreign file fails.
[[nodiscard]] sys::Result<std::vector<std::filesystem::path>, OpError> locate(const std::filesystem::path& path,
                                                                             const Env& env);

// Opens an own archive with the request's password. With `repair` or the request's repair-first
// the volumes are checked and repaired first, through the same unlocker as the reader.
// `derivations`, when given, counts the password derivations this opening ran. Key slots are
// tried in a child process each (core-crypto/apart.hpp): the progress's cancel token stops the
// opening at once, `sink` (when given) hears which slot is tried, and a slot that asks more
// memory than the machine has free is refused.
[[nodiscard]] sys::Result<OpenedArchive, OpError> open_archive(const std::filesystem::path& path,
                                                               const Protect& protect, const Env& env, bool repair,
                                                               const recovery::RecProgress& progress,
                                                               std::atomic<std::uint64_t>* derivations = nullptr,
                                                               EventSink* sink = nullptr,
                                                               core_format::index::IndexForm form =
                                                                   core_format::index::IndexForm::Table);

// The error the user gets when the container refuses to open `archive`. A key the conversion
// picks for one entry (a codec failure reading the index) names the archive.
[[nodiscard]] OpError open_error(const core_format::OpenError& error, const std::filesystem::path& archive);

// A warning and a log step per volume whose record found damage.
void report_recovery(RunCtx& ctx, std::span<const RecoveryState> states);

// The archive id in the set's header (the key of saved passwords); none for a file without a
// readable header, a possibly hidden archive included.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> archive_id(const std::filesystem::path& path,
                                                                    const registry::Registry& registry);

// Whether opening asks for a password: an encrypted header, or no prologue at all (possibly a
// hidden archive) unless the file is foreign.
[[nodiscard]] bool needs_password(const std::filesystem::path& path, const registry::Registry& registry);

// The base name that folders and files derived from the archive take: backup for
// backup.001.kstx and backup.kstx, photo.tar for photo.tar.gz.
[[nodiscard]] std::string archive_stem(const std::filesystem::path& path, const registry::Registry& registry);

}  // namespace core_ops::open

namespace core_ops::foreign {
// The foreign format of a file, for the front ends deciding how to open it (open::sniff).
[[nodiscard]] inline std::optional<std::string> format_of(const std::filesystem::path& path,
                                                          const registry::Registry& registry) {
  return open::sniff(path, registry);
}
}  // namespace core_ops::foreign

namespace core_ops {
using open::OpenedArchive;
}  // namespace core_ops
