#pragma once

// Parity volumes on disk: finding the parity files that belong to a volume set, writing them
// for a finished set, and rebuilding lost or damaged data volumes from them. Nothing here
// reports events or writes records of its own; callers report what these functions return.

#include "core-format/constants.hpp"
#include "core-format/parity.hpp"
#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/replace.hpp"
#include "core-ops/undo/journal.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/io.hpp"
#include "core-recovery/io_error.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core_ops::parity {

using Hash = core_format::parity::Hash;
using core_format::parity::ParHeader;

// One parity volume found on disk.
struct ParFile {
  std::filesystem::path path;
  std::uint64_t offset = 0;  // where its shard starts
  Hash hash{};               // the shard's digest, as its own header records it
  std::uint32_t index = 0;

  friend bool operator==(const ParFile&, const ParFile&) = default;
};

// A parity set as it lay on disk when it was found.
struct ParSet {
  ParHeader header;
  std::vector<std::filesystem::path> volumes;  // the data volumes' expected paths, in order
  std::vector<ParFile> files;                  // by index, at most one per index

  // Whether `path` names one of the data volumes (both made absolute, compared by component).
  [[nodiscard]] bool contains(const std::filesystem::path& path) const;
  // Whether `path` names one of the parity files, compared the same way once "." and ".."
  // components are resolved lexically.
  [[nodiscard]] bool has_parity_file(const std::filesystem::path& path) const;
};

struct RebuildOutcome {
  std::vector<std::uint32_t> lost;     // missing or damaged data volumes, ascending
  std::vector<std::uint32_t> rebuilt;  // rebuilt and moved into place, in the same order
  std::optional<std::string> journal_error;  // why no undo journal was kept
  std::uint32_t parity_bad = 0;        // parity indices without an intact file
  std::vector<std::uint32_t> missing;  // those of `lost` with no volume file at their place

  friend bool operator==(const RebuildOutcome&, const RebuildOutcome&) = default;
};

// A borrowed open file shifted by `base`, handed to the coding workers. Only positional reads
// and writes, no lock: any number of threads may use one file at once.
class At final : public core_recovery::ReadWriteAt {
 public:
  At(int fd, std::uint64_t base) : fd_(fd), base_(base) {}
  core_recovery::IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  core_recovery::IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override;

 private:
  int fd_;
  std::uint64_t base_;
};

// The BLAKE3 digest of [start, start + length) of an open file, read in pieces of the buffer's
// length. The cancel flag is read before each piece; once set, the hash fails with an
// interrupted error whose text is "скасовано".
[[nodiscard]] sys::Result<Hash, core_recovery::IoError> hash_range(int fd, std::uint64_t start, std::uint64_t length,
                                                                   std::span<std::uint8_t> buffer,
                                                                   const core_recovery::Progress& cancel);

// The next entry of the listing whose name (read lossily as UTF-8) is a parity file name of
// `stem`; entries that cannot be read are skipped. None at the end.
[[nodiscard]] std::optional<std::string> next_parity_name(std::filesystem::directory_iterator& listing,
                                                          std::string_view stem, const core_format::Spec& spec);

// The parity files of `stem` in `folder` ("." when empty), sorted by path; a folder that
// cannot be listed has none.
[[nodiscard]] std::vector<std::filesystem::path> list_parity_files(const std::filesystem::path& folder,
                                                                   std::string_view stem,
                                                                   const registry::Registry& registry);

// The parity set of the volume set `path` belongs to, `path` being any data volume of it or
// any of its parity volumes; none when no usable parity file lies beside it. Unreadable,
// foreign, truncated and misnamed files are passed over.
[[nodiscard]] std::optional<ParSet> find(const std::filesystem::path& path, const Env& env);

// Creates and fills the parity files `parity` (none may exist yet) for the data volumes
// `volumes`. Files created before a failure are left for the caller to discard.
[[nodiscard]] sys::Result<void, OpError> build(const std::vector<std::filesystem::path>& volumes,
                                               const std::vector<std::filesystem::path>& parity, const Env& env,
                                               const core_recovery::Progress& progress);

// Test seams; the defaults change nothing.
struct RebuildSeams {
  // Begins the journal in place of `Journal::begin` with the environment.
  std::function<undo::JournalResult<undo::Journal>()> begin_journal;
  // Asked before a rebuilt volume is forced to the device; an error stands in for the flush's.
  std::function<std::error_code(const std::filesystem::path& temporary)> fail_sync;
  files::ReplaceSeams replace;
};

// Checks every data volume of `set` against its recorded digest and rebuilds the missing and
// damaged ones beside their places under temporary names tagged `op_id`. Only when every
// rebuilt volume checks out do they move in, all or none: the damaged files are set aside
// (into the undo journal `op_id` when one can be kept) and a failure puts everything back.
// `log` receives only what the move-in cannot journal or put back.
[[nodiscard]] sys::Result<RebuildOutcome, OpError> rebuild(const ParSet& set, const Env& env,
                                                           const core_recovery::Progress& progress,
                                                           std::string_view op_id, core_log::OpLog& log,
                                                           const RebuildSeams& seams = {});

// The error a run reports for a failure of the coding.
[[nodiscard]] OpError from_rec_error(const core_recovery::RecError& error);

}  // namespace core_ops::parity
