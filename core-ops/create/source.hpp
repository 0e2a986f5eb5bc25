#pragma once

// Reading the content of one source file into a new archive. The file is opened only when it
// is still the very file the scan saw, never through a link put in its place; the reader
// counts every byte towards the run's progress and stops at once when the run is cancelled.

#include "core-format/io.hpp"
#include "core-format/writer.hpp"
#include "core-ops/create/scan.hpp"
#include "core-ops/run_ctx.hpp"
#include "sys/result.hpp"
#include "sys/status.hpp"
#include "sys/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace core_ops::create {

// Why a source could not be opened: the system's code, or (code empty) our own text.
struct SourceError {
  std::error_code code;
  std::string text;

  [[nodiscard]] std::string display() const { return text.empty() ? code.message() : text; }
};

// Where the system can reach a scanned item in one call. A path shorter than the system's limit
// is used as it is. A longer one (a deep tree of long names) is reached through its folder,
// opened piece by piece beneath the item's source folder without following any link on the
// way, and the name of the item under that open folder in /proc/self/fd; the folder stays open
// as long as the Reach lives.
struct Reach {
  std::optional<sys::UniqueFd> folder;
  std::filesystem::path path;
};
[[nodiscard]] sys::Result<Reach, std::error_code> reach(const std::vector<Item>& items, std::size_t index);

// The text of a source that is no longer the file the scan saw.
inline constexpr std::string_view kSourceChanged = "файл змінився після перегляду джерел";

// Opens `path` for reading without following a link at its end and without blocking on a
// pipe put in its place; gives it only when it is a regular file with the identity `expected`
// (when given). `status`, when given, receives the status the check read, so that capturing the
// file's metadata need not ask the system again.
[[nodiscard]] sys::Result<sys::UniqueFd, SourceError> open_source(const std::filesystem::path& path,
                                                                 const std::optional<FileId>& expected,
                                                                 sys::Status* status = nullptr);

// The first bytes of a source, read from it before the run reads the rest (see read_ahead.hpp).
// A head is filled by read() at once: its room is not zeroed first.
using HeadBytes = core_format::writer::PlainBytes;

struct SourceHead {
  HeadBytes bytes;
  bool ended = false;                         // the file ends after them
  std::optional<core_format::IoError> error;  // reading stopped with this error after them
};

// Reads `file` from its current position into `head`, at most `max` bytes, until the end, an
// error or `max`, as the run would read it. `end`: the file's length as its status gave it on
// opening; a read that stops short exactly there is its end, without one more read to say so.
void read_head(int file, std::size_t max, SourceHead& head, std::optional<std::uint64_t> end = std::nullopt);

class SourceReader final : public core_format::ByteSource {
 public:
  // `head`: what was already read of the file; it is given out first, then the file is read on.
  SourceReader(RunCtx& ctx, sys::UniqueFd file, SourceHead head = {})
      : ctx_(ctx), file_(std::move(file)), head_(std::move(head)) {}

  // Fails with the text "cancel" once the run is cancelled, without reading. Every read counts
  // towards the run's progress, read ahead or not.
  core_format::IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

  // The head, buffer and all, when it is the whole file and nothing of it was given out yet.
  std::optional<HeadBytes> take_whole(std::size_t max) override;

  // The head's buffer, for another file's head once this one is written.
  [[nodiscard]] HeadBytes take_head_buffer() { return std::move(head_.bytes); }

 private:
  RunCtx& ctx_;
  sys::UniqueFd file_;
  SourceHead head_;
  std::size_t head_at_ = 0;
};

}  // namespace core_ops::create
