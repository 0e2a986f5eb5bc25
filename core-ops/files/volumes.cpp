#include "core-ops/files/volumes.hpp"

#include "sys/io.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace core_ops::files {

namespace {

using core_format::IoError;
using core_format::IoResult;

constexpr mode_t kVolumeMode = 0666;

IoResult<void> pwrite_all(int fd, std::uint64_t offset, core_format::volume::Bytes bytes) {
  while (!bytes.empty()) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return sys::fail(IoError::too_long());
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::fail(IoError::os(sys::last_error()));
    }
    if (n == 0) return sys::fail(IoError::other("запис не просунувся"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

IoResult<void> pread_all(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return sys::fail(IoError::out_of_range());
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::fail(IoError::os(sys::last_error()));
    }
    if (n == 0) return sys::fail(IoError::out_of_range());
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

IoResult<void> FileVolume::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  return pread_all(file_.get(), position, out);
}

std::uint64_t FileVolume::len() const {
  auto status = sys::status_of_fd(file_.get());
  return status ? status->size : 0;
}

IoResult<void> FileVolume::append(core_format::volume::Bytes bytes) {
  auto status = sys::status_of_fd(file_.get());
  if (!status) return sys::fail(IoError::os(status.error()));
  return pwrite_all(file_.get(), status->size, bytes);
}

IoResult<void> FileVolume::write_at(std::uint64_t offset, core_format::volume::Bytes bytes) {
  return pwrite_all(file_.get(), offset, bytes);
}

IoResult<void> FileVolume::flush() {
  if (auto synced = sys::sync_file(file_.get()); !synced) return sys::fail(IoError::os(synced.error()));
  return {};
}

IoResult<std::unique_ptr<core_format::volume::VolumeFile>> FileVolumes::create(std::uint32_t index) {
  const auto temporary = naming_.temp_path(index);
  created_->note(temporary);
  sys::UniqueFd file(sys::retry_on_eintr([&] {
    return ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kVolumeMode);
  }));
  if (!file) return sys::fail(IoError::os(sys::last_error()));
  created_->add(VolumePaths{temporary, naming_.final_path(index, registry_)});
  return std::make_unique<FileVolume>(std::move(file));
}

IoResult<std::unique_ptr<core_format::volume::VolumeFile>> FileVolumes::reopen(std::uint32_t index) {
  const auto temporary = naming_.temp_path(index);
  sys::UniqueFd file(sys::retry_on_eintr(
      [&] { return ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
  if (!file) return sys::fail(IoError::os(sys::last_error()));
  return std::make_unique<FileVolume>(std::move(file));
}

}  // namespace core_ops::files
