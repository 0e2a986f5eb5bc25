#pragma once

// Writing one file of an extraction: settling a collision, moving a replaced file into the
// undo stash, creating the new file where nothing stands, filling it from the archive while
// hashing and counting, forcing it to the device, then its metadata and the journal.

#include "core-crypto/hash.hpp"
#include "core-format/reader.hpp"
#include "core-ops/extract/context.hpp"
#include "core-ops/foreign.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace core_ops::extract {

// The writer a data source fills: every buffer is written, hashed and counted in one pass.
class Sink final : public core_format::reader::ByteWriter {
 public:
  Sink(RunCtx& ctx, int fd) : ctx_(ctx), fd_(fd) {}

  core_format::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;

  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] core_crypto::hash::Digest digest() const { return hasher_.finalize(); }
  // The system's error of the write that failed, if one did.
  [[nodiscard]] std::error_code write_error() const { return write_error_; }

 private:
  core_crypto::Hasher hasher_;
  RunCtx& ctx_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::error_code write_error_;
};

// Why a data source failed: its text for the log and the key the user sees.
struct SourceFailure {
  std::string text;
  std::string msg_id;
};

using DataSource = std::function<sys::Result<void, SourceFailure>(Sink&)>;

// The text of a sink error that stands for a cancellation.
inline constexpr std::string_view kCancelText = "cancel";

[[nodiscard]] DataSource read_own(const core_format::reader::ArchiveReader& reader, EntryId id);
[[nodiscard]] DataSource read_foreign(foreign::ReadStream& stream);

// Whether `candidate` beside the other entries of `parent` is taken; a name the path rules
// refuse counts as taken.
[[nodiscard]] bool name_taken(const ExtractCtx& ex, const RelPath& parent, std::string_view candidate);

// True when the run must stop: it was cancelled while the file was written, or the disk is full
// (then `ex.stopped` says so); false otherwise, also after a skip or an entry error, which it
// reports itself.
[[nodiscard]] bool write_file(ExtractCtx& ex, const Entry& entry, const RelPath& parent, std::string disk_name,
                              std::string_view path_text, const DataSource& source);

}  // namespace core_ops::extract
