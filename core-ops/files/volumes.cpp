#include "core-ops/files/volumes.hpp"

#include "sys/io.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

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
// Appends are gathered into pieces of this many bytes before they are handed over.
constexpr std::size_t kGatherMax = std::size_t{1} << 20;
// Pieces handed over and not yet written, at most: a caller faster than the disk waits rather
// than holding the archive in memory.
constexpr std::size_t kPiecesInFlight = 4;
// Buffers of written pieces kept for the next ones.
constexpr std::size_t kSparePieces = 2;
}  // namespace

FileVolume::FileVolume(sys::UniqueFd file, std::optional<std::uint64_t> end) : file_(std::move(file)), end_(end) {}

FileVolume::~FileVolume() { (void)settle(); }

IoResult<std::uint64_t> FileVolume::end() const {
  if (!end_) {
    auto status = sys::status_of_fd(file_.get());
    if (!status) return sys::fail(IoError::os(status.error()));
    end_ = status->size;
  }
  return *end_;
}

void FileVolume::write_pieces(const std::stop_token& stop) const {
  std::unique_lock lock(mutex_);
  while (queued_.wait(lock, stop, [this] { return !pieces_.empty(); })) {
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    writing_ = true;
    // After a failure the pieces behind it are let go: the volume is broken either way, and
    // its writer stops at the error.
    const bool skip = failed_.has_value();
    lock.unlock();
    auto written = skip ? IoResult<void>{} : pwrite_all(file_.get(), piece.offset, piece.bytes);
    // The device starts on each piece as it lands, so the flush that completes the volume
    // finds little left to wait for.
    if (written) sys::start_writeback(file_.get(), piece.offset, piece.bytes.size());
    lock.lock();
    writing_ = false;
    if (!written && !failed_) failed_ = std::move(written).error();
    if (spare_.size() < kSparePieces) {
      piece.bytes.clear();
      spare_.push_back(std::move(piece.bytes));
    }
    written_.notify_all();
  }
}

IoResult<void> FileVolume::hand_over() const {
  std::unique_lock lock(mutex_);
  // A volume that lost a piece stays broken: every later call gives that failure.
  if (failed_) {
    gathered_.clear();
    return sys::fail(*failed_);
  }
  if (gathered_.empty()) return {};
  // The length is unknown only while no piece is on its way: the file's status is then true.
  auto at = end();
  if (!at) return sys::fail(std::move(at).error());
  written_.wait(lock, [this] { return pieces_.size() < kPiecesInFlight; });
  Piece piece{std::move(gathered_), *at};
  end_ = *at + piece.bytes.size();
  gathered_ = std::vector<std::uint8_t>();
  if (!spare_.empty()) {
    gathered_ = std::move(spare_.back());
    spare_.pop_back();
  }
  if (!writer_.joinable()) {
    try {
      writer_ = std::jthread([this](const std::stop_token& stop) { write_pieces(stop); });
    } catch (const std::system_error&) {
      // No thread to be had: this piece is written here.
      lock.unlock();
      auto written = pwrite_all(file_.get(), piece.offset, piece.bytes);
      if (!written) failed_ = written.error();
      return written;
    }
  }
  pieces_.push_back(std::move(piece));
  lock.unlock();
  queued_.notify_one();
  return {};
}

IoResult<void> FileVolume::settle() const {
  auto handed = hand_over();
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return pieces_.empty() && !writing_; });
  if (!handed) return handed;
  if (failed_) return sys::fail(*failed_);
  return {};
}

IoResult<void> FileVolume::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (auto settled = settle(); !settled) return settled;
  return pread_all(file_.get(), position, out);
}

std::uint64_t FileVolume::len() const {
  if (end_) return *end_ + gathered_.size();
  (void)settle();
  auto status = sys::status_of_fd(file_.get());
  return status ? status->size + gathered_.size() : 0;
}

IoResult<void> FileVolume::append(core_format::volume::Bytes bytes) {
  while (!bytes.empty()) {
    if (gathered_.capacity() < kGatherMax) gathered_.reserve(kGatherMax);
    const std::size_t take = std::min(bytes.size(), kGatherMax - gathered_.size());
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (gathered_.size() == kGatherMax) {
      if (auto handed = hand_over(); !handed) return handed;
    }
  }
  return {};
}

IoResult<void> FileVolume::write_at(std::uint64_t offset, core_format::volume::Bytes bytes) {
  if (auto settled = settle(); !settled) return settled;
  auto written = pwrite_all(file_.get(), offset, bytes);
  if (written && end_ && offset + bytes.size() > *end_) end_ = offset + bytes.size();
  return written;
}

IoResult<void> FileVolume::flush() {
  if (auto settled = settle(); !settled) return settled;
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
