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

namespace {
// Appends are gathered up to this many bytes; a longer one goes out at once.
constexpr std::size_t kGatherMax = std::size_t{1} << 20;
}  // namespace

FileVolume::~FileVolume() { (void)drain(); }

IoResult<std::uint64_t> FileVolume::end() const {
  if (!end_) {
    auto status = sys::status_of_fd(file_.get());
    if (!status) return sys::fail(IoError::os(status.error()));
    end_ = status->size;
  }
  return *end_;
}

IoResult<void> FileVolume::drain() const {
  if (gathered_.empty()) return {};
  auto at = end();
  if (!at) return sys::fail(std::move(at).error());
  auto written = pwrite_all(file_.get(), *at, gathered_);
  // Once a write failed the length is no longer known, and what was gathered is dropped: the
  // volume is broken either way, and its writer stops at this error.
  if (!written) {
    end_.reset();
  } else {
    end_ = *at + gathered_.size();
  }
  gathered_.clear();
  return written;
}

IoResult<void> FileVolume::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (auto drained = drain(); !drained) return drained;
  return pread_all(file_.get(), position, out);
}

std::uint64_t FileVolume::len() const {
  if (end_) return *end_ + gathered_.size();
  auto status = sys::status_of_fd(file_.get());
  return status ? status->size + gathered_.size() : 0;
}

IoResult<void> FileVolume::append(core_format::volume::Bytes bytes) {
  if (gathered_.size() + bytes.size() <= kGatherMax) {
    if (gathered_.capacity() < kGatherMax) gathered_.reserve(kGatherMax);
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto drained = drain(); !drained) return drained;
  if (bytes.size() >= kGatherMax) {
    auto at = end();
    if (!at) return sys::fail(std::move(at).error());
    auto written = pwrite_all(file_.get(), *at, bytes);
    if (!written) {
      end_.reset();
      return written;
    }
    end_ = *at + bytes.size();
    return {};
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> FileVolume::write_at(std::uint64_t offset, core_format::volume::Bytes bytes) {
  if (auto drained = drain(); !drained) return drained;
  auto written = pwrite_all(file_.get(), offset, bytes);
  if (written && end_ && offset + bytes.size() > *end_) end_ = offset + bytes.size();
  return written;
}

IoResult<void> FileVolume::flush() {
  if (auto drained = drain(); !drained) return drained;
  if (auto synced = sys::sync_file(file_.get()); !synced) return sys::fail(IoError::os(synced.error()));
  return {};
}

IoResult<std::unique_ptr<core_format::volume::VolumeFile>> FileVolumes::create(std::uint32_t index) {
  const auto temporary = naming_.temp_path(index);
  sys::UniqueFd file(sys::retry_on_eintr([&] {
    return ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kVolumeMode);
  }));
  if (!file) return sys::fail(IoError::os(sys::last_error()));
  created_->add(VolumePaths{temporary, naming_.final_path(index, registry_)});
  return std::make_unique<FileVolume>(std::move(file), 0);
}

IoResult<std::unique_ptr<core_format::volume::VolumeFile>> FileVolumes::reopen(std::uint32_t index) {
  const auto temporary = naming_.temp_path(index);
  sys::UniqueFd file(sys::retry_on_eintr(
      [&] { return ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
  if (!file) return sys::fail(IoError::os(sys::last_error()));
  return std::make_unique<FileVolume>(std::move(file));
}

}  // namespace core_ops::files
