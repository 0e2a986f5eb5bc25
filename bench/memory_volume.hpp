#pragma once

// Archive volumes held in memory, for benchmarks that write an archive to read it back: one
// growing byte vector a volume, and a factory whose every volume is one shared file.

#include "core-format/volume.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kx_bench {

class MemoryFile final : public core_format::volume::VolumeFile {
 public:
  using ByteVec = std::vector<std::uint8_t>;

  explicit MemoryFile(std::shared_ptr<ByteVec> bytes) : bytes_(std::move(bytes)) {}
  core_format::IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override {
    if (position > bytes_->size() || out.size() > bytes_->size() - position)
      return sys::fail(core_format::IoError::out_of_range());
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
    return {};
  }
  [[nodiscard]] std::uint64_t len() const override { return bytes_->size(); }
  core_format::IoResult<void> append(core_format::volume::Bytes bytes) override {
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return {};
  }
  core_format::IoResult<void> write_at(std::uint64_t offset, core_format::volume::Bytes bytes) override {
    if (offset > bytes_->size() || bytes.size() > bytes_->size() - offset)
      return sys::fail(core_format::IoError::out_of_range());
    std::copy(bytes.begin(), bytes.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  core_format::IoResult<void> flush() override { return {}; }

 private:
  std::shared_ptr<ByteVec> bytes_;
};

// Every volume the writer asks for is the one file: for archives written in one volume.
class MemoryFactory final : public core_format::volume::VolumeFactory {
 public:
  explicit MemoryFactory(std::shared_ptr<MemoryFile::ByteVec> file) : file_(std::move(file)) {}
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> create(std::uint32_t) override {
    return std::make_unique<MemoryFile>(file_);
  }
  core_format::IoResult<std::unique_ptr<core_format::volume::VolumeFile>> reopen(std::uint32_t) override {
    return std::make_unique<MemoryFile>(file_);
  }

 private:
  std::shared_ptr<MemoryFile::ByteVec> file_;
};

}  // namespace kx_bench
