#pragma once

// The byte layout of a 7z archive's two headers: the 32-byte start header at offset 0 and the
// plain (not packed) header that closes the archive and describes one folder of packed data and
// the files in it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace foreign::sevenzip {

inline constexpr std::size_t kStartHeaderSize = 32;
using StartHeader = std::array<std::uint8_t, kStartHeaderSize>;

// Windows attribute bits as 7z stores them; the high 16 bits carry the Unix mode when
// kAttributeUnixExtension is set.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeUnixExtension = 0x8000;

// One file of the files list, in archive order. Files with a stream take their data, in order,
// from the folder's unpacked output.
struct FileRecord {
  std::u16string name;
  bool has_stream = false;
  bool is_dir = false;
  std::uint64_t size = 0;  // of the stream; 0 without one
  std::uint32_t crc = 0;   // CRC-32 of the stream
  std::uint32_t attributes = 0;
  std::optional<std::uint64_t> ctime;  // FILETIME: 100 ns units since 1601-01-01 UTC
  std::optional<std::uint64_t> atime;
  std::optional<std::uint64_t> mtime;
};

// The single folder: one coder, one packed stream.
struct FolderRecord {
  std::vector<std::uint8_t> coder_id;
  std::vector<std::uint8_t> properties;
  std::uint64_t packed_size = 0;
  std::uint64_t unpacked_size = 0;
};

// The variable-length number of the 7z header: a first byte whose leading one bits count the
// little-endian bytes that follow, the rest of it holding the number's highest bits.
void append_number(std::vector<std::uint8_t>& out, std::uint64_t value);

// The header: kHeader, the streams info of `folder` (left out without one), the files info,
// kEnd. A folder must come with at least one file that has a stream, and the reverse.
[[nodiscard]] std::vector<std::uint8_t> build_header(std::span<const FileRecord> files,
                                                     const std::optional<FolderRecord>& folder);

// The start header for a next header at `offset` bytes after it, `size` bytes long, with `crc`.
[[nodiscard]] StartHeader make_start_header(std::uint64_t offset, std::uint64_t size, std::uint32_t crc);

// Seconds and nanoseconds since 1970 as a FILETIME, held at 0 before 1601 and at the largest
// value past its end.
[[nodiscard]] std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds);

// CRC-32 (the zip and 7z polynomial), continued from `crc`.
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace foreign::sevenzip
