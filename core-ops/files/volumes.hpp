#pragma once

// Volume files on disk for the archive writer: each new volume is created under its hidden
// temporary name and listed in the run's `Created` list the moment it exists.

#include "core-format/volume.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/naming.hpp"
#include "registry/registry.hpp"
#include "sys/unique_fd.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace core_ops::files {

// One open volume file, read and written by position only, so it keeps no file offset.
// Appends are gathered into pieces of about a mebibyte, which a thread of the volume's own
// writes in order while the caller goes on preparing the next: an archive of many small files
// would otherwise cost system calls per chunk, and a fast pack would wait on the page cache's
// copying. Whatever reads or positions the file (reading, a positional write, a flush, its
// length when not known) first waits until every byte appended is written, so nothing but an
// append can tell. A piece that could not be written is the error of the next call that
// appends, positions, reads or flushes. Used by one caller thread at a time.
class FileVolume final : public core_format::volume::VolumeFile {
 public:
  // `end`: the file's length when it is known (0 for a file just created).
  explicit FileVolume(sys::UniqueFd file, std::optional<std::uint64_t> end = std::nullopt);
  FileVolume(const FileVolume&) = delete;
  FileVolume& operator=(const FileVolume&) = delete;
  // Writes what is still gathered; a failure then goes unreported (a volume is complete only
  // once flushed, and one that is not is discarded).
  ~FileVolume() override;

  core_format::IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  // From the file's metadata when it is not known yet; 0 when that cannot be read.
  [[nodiscard]] std::uint64_t len() const override;
  core_format::IoResult<void> append(core_format::volume::Bytes bytes) override;
  core_format::IoResult<void> write_at(std::uint64_t offset, core_format::volume::Bytes bytes) override;
  // Forces the file to the device: a volume is complete only once it survives a crash, before
  // the commit puts it in place of the user's old archive.
  core_format::IoResult<void> flush() override;
  // Waits until every appended byte is written to the file, not for the device.
  core_format::IoResult<void> publish() override { return settle(); }

  [[nodiscard]] int fd() const { return file_.get(); }

 private:
  struct Piece {
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
  };
  // Hands the gathered bytes to the writing thread, to be written at the file's end.
  core_format::IoResult<void> hand_over() const;
  // Hands over what is gathered and waits until every piece is written; gives the failure
  // of any piece.
  core_format::IoResult<void> settle() const;
  core_format::IoResult<std::uint64_t> end() const;
  void write_pieces(const std::stop_token& stop) const;

  sys::UniqueFd file_;
  // The file's length with every piece handed over written, gathered bytes not counted.
  mutable std::optional<std::uint64_t> end_;
  mutable std::vector<std::uint8_t> gathered_;  // appended, not yet handed over
  mutable std::mutex mutex_;
  mutable std::condition_variable_any queued_;   // the writing thread waits for pieces
  mutable std::condition_variable written_;      // the caller waits for room or for the end
  mutable std::deque<Piece> pieces_;             // handed over, oldest first
  mutable bool writing_ = false;                 // the thread is writing the front piece
  mutable std::optional<core_format::IoError> failed_;
  mutable std::vector<std::vector<std::uint8_t>> spare_;  // written pieces' buffers, for reuse
  mutable std::jthread writer_;  // last: joined before the pieces go; started with the first piece
};

class FileVolumes final : public core_format::volume::VolumeFactory {
 public:
  FileVolumes(VolumeNaming naming, registry::Registry registry, SharedCreated created)
      : naming_(std::move(naming)), registry_(std::move(registry)), created_(std::move(created)) {}

  // A new temporary volume (create-new, 0666 before the umask), listed once it exists.
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> create(std::uint32_t index) override;
  // The temporary volume of this index opened again; the list is not consulted.
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> reopen(std::uint32_t index) override;

  [[nodiscard]] const VolumeNaming& naming() const { return naming_; }
  [[nodiscard]] const SharedCreated& created() const { return created_; }

 private:
  VolumeNaming naming_;
  registry::Registry registry_;
  SharedCreated created_;
};

}  // namespace core_ops::files
