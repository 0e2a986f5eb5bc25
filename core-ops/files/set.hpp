#pragma once

// An existing volume set on disk: finding its volumes from any one of them, opening them for
// the container reader, and presenting them to the recovery code as one positional file.

#include "core-format/io.hpp"
#include "core-recovery/io.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace registry {
class Registry;
}

namespace core_ops::files {

// The volumes of the set `path` belongs to, in order, probed from the first; the path alone
// when its name is not a numbered volume name or the first volume is missing. Never empty.
[[nodiscard]] std::vector<std::filesystem::path> discover(const std::filesystem::path& path,
                                                          const registry::Registry& registry);

// One reader per path, in order; the first failure is returned and nothing stays open.
[[nodiscard]] core_format::IoResult<std::vector<core_format::SharedReadAt>> open_set(
    const std::vector<std::filesystem::path>& paths);

// The sum of the lengths (saturating); paths whose metadata cannot be read count nothing.
[[nodiscard]] std::uint64_t total_len(const std::vector<std::filesystem::path>& paths);

// Files read and written as one, end to end.
class MultiFile final : public core_recovery::ReadWriteAt {
 public:
  struct Part {
    std::uint64_t start = 0;  // saturating sum of the lengths before
    sys::UniqueFd file;
    std::uint64_t len = 0;
  };

  // Opens each path (never creating it), for writing too when `writable`.
  [[nodiscard]] static sys::IoResult<MultiFile> open(const std::vector<std::filesystem::path>& paths, bool writable);

  core_recovery::IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  core_recovery::IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override;

  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] const std::vector<Part>& parts() const { return parts_; }

 private:
  // Calls `transfer(part, offset in part, offset in the request, length)` for each piece.
  template <class Transfer>
  core_recovery::IoResult walk(std::uint64_t offset, std::uint64_t n, Transfer transfer) const;

  std::vector<Part> parts_;
  std::uint64_t total_ = 0;
};

}  // namespace core_ops::files
