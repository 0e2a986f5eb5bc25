#pragma once

// Volume files on disk for the archive writer: each new volume is created under its hidden
// temporary name and listed in the run's `Created` list the moment it exists.

#include "core-format/volume.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/naming.hpp"
#include "registry/registry.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace core_ops::files {

// One open volume file, read and written by position only, so it keeps no file offset.
// Appends are gathered and written in pieces of about a mebibyte: an archive of many small
// files would otherwise cost system calls per chunk. Whatever reads or positions the file
// (reading, its length, a positional write, a flush) writes the gathered bytes first, so
// nothing but an append can tell. Used by one thread at a time.
class FileVolume final : public core_format::volume::VolumeFile {
 public:
  // `end`: the file's length when it is known (0 for a file just created).
  explicit FileVolume(sys::UniqueFd file, std::optional<std::uint64_t> end = std::nullopt)
      : file_(std::move(file)), end_(end) {}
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

  [[nodiscard]] int fd() const { return file_.get(); }

 private:
  // Writes the gathered bytes at the file's end.
  core_format::IoResult<void> drain() const;
  core_format::IoResult<std::uint64_t> end() const;

  sys::UniqueFd file_;
  mutable std::optional<std::uint64_t> end_;      // the file's length, gathered bytes not counted
  mutable std::vector<std::uint8_t> gathered_;  // appended, not yet written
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
