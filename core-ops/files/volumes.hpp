#pragma once

// Volume files on disk for the archive writer: each new volume is created under its hidden
// temporary name and listed in the run's `Created` list the moment it exists.

#include "core-format/volume.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/naming.hpp"
#include "registry/registry.hpp"
#include "sys/unique_fd.hpp"

#include <memory>

namespace core_ops::files {

// One open volume file, read and written by position only, so it keeps no file offset.
class FileVolume final : public core_format::volume::VolumeFile {
 public:
  explicit FileVolume(sys::UniqueFd file) : file_(std::move(file)) {}

  core_format::IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  // From the file's metadata; 0 when it cannot be read.
  [[nodiscard]] std::uint64_t len() const override;
  core_format::IoResult<void> append(core_format::volume::Bytes bytes) override;
  core_format::IoResult<void> write_at(std::uint64_t offset, core_format::volume::Bytes bytes) override;
  // Forces the file to the device: a volume is complete only once it survives a crash, before
  // the commit puts it in place of the user's old archive.
  core_format::IoResult<void> flush() override;

  [[nodiscard]] int fd() const { return file_.get(); }

 private:
  sys::UniqueFd file_;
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
