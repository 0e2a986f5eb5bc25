#pragma once

// Cutting one archive stream into volume files. Each volume file holds a slice of the stream,
// then (optionally) a recovery record protecting that slice, then a 64-byte tail naming the
// slice; hidden archives get bare slices. The files themselves come from a factory the caller
// supplies, so the same sink writes to disk, to memory in tests, or re-splits a set.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/io.hpp"
#include "core-format/recovery.hpp"
#include "sys/result.hpp"

namespace registry {
class Registry;
}

namespace core_format::volume {

using Bytes = std::span<const std::uint8_t>;
using ArchiveId = std::array<std::uint8_t, 16>;

// One volume file: readable like any source, growing at its end, and patchable in place.
class VolumeFile : public ReadAt {
 public:
  virtual IoResult<void> append(Bytes bytes) = 0;
  virtual IoResult<void> write_at(std::uint64_t offset, Bytes bytes) = 0;
  // Forces every byte to the device.
  virtual IoResult<void> flush() = 0;
  // Makes every byte appended so far readable through any handle on the file (one opened again
  // by the factory included), without waiting for the device to hold it. A file that writes
  // each append at once has nothing to do here; by default it flushes.
  virtual IoResult<void> publish() { return flush(); }
};

class VolumeFactory {
 public:
  virtual ~VolumeFactory() = default;
  // A new, empty volume file of this index.
  virtual IoResult<std::unique_ptr<VolumeFile>> create(std::uint32_t index) = 0;
  // The volume file of this index written earlier in the same run, open for reading and
  // positional writing.
  virtual IoResult<std::unique_ptr<VolumeFile>> reopen(std::uint32_t index) = 0;
};

// Appends whatever is written to a volume file and counts it.
class Counting final : public recovery::ByteWriter {
 public:
  explicit Counting(VolumeFile& file) : file_(&file) {}
  IoResult<void> write(Bytes bytes) override;
  IoResult<void> flush() override;
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  VolumeFile* file_;
  std::uint64_t count_ = 0;
};

struct SinkTotals {
  std::uint64_t bytes_out = 0;  // slices, recovery records and tails of every volume file
  std::uint32_t volumes = 0;
};

class VolumeSink {
 public:
  // No volume size: one volume of any length.
  VolumeSink(std::unique_ptr<VolumeFactory> factory, std::optional<std::uint64_t> volume_size);

  VolumeSink(VolumeSink&&) noexcept = default;
  VolumeSink& operator=(VolumeSink&&) noexcept = default;
  VolumeSink(const VolumeSink&) = delete;
  VolumeSink& operator=(const VolumeSink&) = delete;
  ~VolumeSink() = default;

  // Every volume (normal mode) gets a recovery record from `writer`; replaces an earlier one.
  // Before `prepare`: the slice length depends on the record length.
  VolumeSink&& with_recovery(std::unique_ptr<recovery::RecoveryWriter> writer) &&;
  void set_recovery(std::unique_ptr<recovery::RecoveryWriter> writer);

  // Builds the container constants from the registry and configures the sink with them.
  sys::Result<void, WriteError> prepare(bool tails, const ArchiveId& archive_id, const registry::Registry& registry);
  // Tails (and recovery records) or bare slices, the id every tail carries, and the slice
  // length: the longest slice for which this and every shorter slice, with its record and
  // tail, stays within the volume size.
  sys::Result<void, WriteError> configure(bool tails, const ArchiveId& archive_id, const Spec& spec);

  IoResult<void> write_all(Bytes bytes);
  // Overwrites stream bytes already written, across volume boundaries.
  IoResult<void> overwrite_at(std::uint64_t stream_offset, Bytes bytes);
  // Appends to the stream one record protecting its first `covered` bytes; the length written
  // (0 without a recovery writer).
  sys::Result<std::uint64_t, WriteError> write_stream_recovery(std::uint64_t covered,
                                                               const recovery::Protection* protection);
  // Closes the last volume (opening one first for an empty stream).
  IoResult<SinkTotals> finish() &&;

  [[nodiscard]] std::optional<std::uint64_t> volume_size() const { return volume_size_; }
  [[nodiscard]] std::optional<std::uint64_t> slice_len() const { return slice_len_; }
  [[nodiscard]] bool has_recovery() const { return recovery_ != nullptr; }
  // The record length the attached writer gives for `covered` bytes (0 without one).
  [[nodiscard]] std::uint64_t recovery_len(std::uint64_t covered) const;
  [[nodiscard]] std::uint64_t position() const { return position_; }
  [[nodiscard]] std::uint64_t slice_written() const { return slice_written_; }
  [[nodiscard]] std::uint64_t volumes_opened() const { return starts_.size(); }

 private:
  IoResult<void> open_next();
  IoResult<void> close_current(bool last);
  IoResult<std::uint64_t> append_recovery(std::uint32_t index, std::uint64_t slice);
  [[nodiscard]] std::uint64_t choose_slice(std::uint64_t avail) const;

  std::optional<std::uint64_t> volume_size_;
  std::optional<std::uint64_t> slice_len_;
  std::vector<std::uint64_t> starts_;
  std::unique_ptr<VolumeFactory> factory_;
  std::unique_ptr<recovery::RecoveryWriter> recovery_;
  ArchiveId archive_id_{};
  std::unique_ptr<VolumeFile> current_;
  std::uint64_t slice_written_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t bytes_out_ = 0;
  std::uint32_t max_volumes_ = 0;
  bool tails_ = true;
};

// "photos.001.kstx": the base, the volume number (index + 1) zero-padded to the settings' width
// and never cut, and the archive extension.
[[nodiscard]] std::string volume_file_name(std::string_view base, std::uint32_t index,
                                           const registry::Registry& registry);
[[nodiscard]] std::string volume_file_name(std::string_view base, std::uint32_t index, std::uint8_t width,
                                           std::string_view extension);

}  // namespace core_format::volume
