#include "foreign/sevenzip/header.hpp"

#include <zlib.h>

#include <algorithm>

#include "sys/checked.hpp"

namespace foreign::sevenzip {

namespace {

// Property ids of the header.
enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kNames = 0x11,
  kCTime = 0x12,
  kATime = 0x13,
  kMTime = 0x14,
  kAttributes = 0x15,
};

constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600ULL;

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A bit per item, the first item in the highest bit of the first byte.
std::vector<std::uint8_t> bit_field(const std::vector<bool>& bits) {
  std::vector<std::uint8_t> field((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) field[i / 8] = static_cast<std::uint8_t>(field[i / 8] | (0x80u >> (i % 8)));
  }
  return field;
}

// A files-info property: its id, the size of its body, the body.
void append_property(std::vector<std::uint8_t>& out, Id id, const std::vector<std::uint8_t>& body) {
  out.push_back(id);
  append_number(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// A time property, written only when some file has that time; files without it are marked in
// a defined-bits field.
void append_times(std::vector<std::uint8_t>& out, Id id, std::span<const FileRecord> files,
                  std::optional<std::uint64_t> FileRecord::*time) {
  std::vector<bool> defined;
  defined.reserve(files.size());
  for (const FileRecord& file : files) defined.push_back((file.*time).has_value());
  const auto count = static_cast<std::size_t>(std::count(defined.begin(), defined.end(), true));
  if (count == 0) return;
  std::vector<std::uint8_t> body;
  if (count == files.size()) {
    body.push_back(1);
  } else {
    body.push_back(0);
    const auto field = bit_field(defined);
    body.insert(body.end(), field.begin(), field.end());
  }
  body.push_back(0);  // not external
  for (const FileRecord& file : files) {
    if (file.*time) append_le(body, *(file.*time), 8);
  }
  append_property(out, id, body);
}

void append_streams_info(std::vector<std::uint8_t>& out, std::span<const FileRecord> files,
                         const FolderRecord& folder) {
  out.push_back(kMainStreamsInfo);

  out.push_back(kPackInfo);
  append_number(out, 0);  // the packed stream starts right after the start header
  append_number(out, 1);
  out.push_back(kSize);
  append_number(out, folder.packed_size);
  out.push_back(kEnd);

  out.push_back(kUnpackInfo);
  out.push_back(kFolder);
  append_number(out, 1);
  out.push_back(0);  // not external
  append_number(out, 1);  // coders in the folder
  const bool has_properties = !folder.properties.empty();
  out.push_back(static_cast<std::uint8_t>(folder.coder_id.size() | (has_properties ? 0x20u : 0u)));
  out.insert(out.end(), folder.coder_id.begin(), folder.coder_id.end());
  if (has_properties) {
    append_number(out, folder.properties.size());
    out.insert(out.end(), folder.properties.begin(), folder.properties.end());
  }
  out.push_back(kCodersUnpackSize);
  append_number(out, folder.unpacked_size);
  out.push_back(kEnd);

  // Each file with a stream is one sub-stream of the folder; the last one's size follows from
  // the folder's, and every CRC is given here since the folder has none of its own.
  std::vector<const FileRecord*> streams;
  for (const FileRecord& file : files) {
    if (file.has_stream) streams.push_back(&file);
  }
  out.push_back(kSubStreamsInfo);
  out.push_back(kNumUnpackStream);
  append_number(out, streams.size());
  if (streams.size() > 1) {
    out.push_back(kSize);
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) append_number(out, streams[i]->size);
  }
  out.push_back(kCrc);
  out.push_back(1);  // all defined
  for (const FileRecord* file : streams) append_le(out, file->crc, 4);
  out.push_back(kEnd);

  out.push_back(kEnd);
}

void append_files_info(std::vector<std::uint8_t>& out, std::span<const FileRecord> files) {
  out.push_back(kFilesInfo);
  append_number(out, files.size());

  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;  // one bit per file without a stream: set when it is no folder
  for (const FileRecord& file : files) {
    empty_stream.push_back(!file.has_stream);
    if (!file.has_stream) empty_file.push_back(!file.is_dir);
  }
  if (!empty_file.empty()) {
    append_property(out, kEmptyStream, bit_field(empty_stream));
    if (std::find(empty_file.begin(), empty_file.end(), true) != empty_file.end())
      append_property(out, kEmptyFile, bit_field(empty_file));
  }

  std::vector<std::uint8_t> names{0};  // not external
  for (const FileRecord& file : files) {
    for (const char16_t unit : file.name) append_le(names, unit, 2);
    append_le(names, 0, 2);
  }
  append_property(out, kNames, names);

  append_times(out, kCTime, files, &FileRecord::ctime);
  append_times(out, kATime, files, &FileRecord::atime);
  append_times(out, kMTime, files, &FileRecord::mtime);

  std::vector<std::uint8_t> attributes{1, 0};  // all defined, not external
  for (const FileRecord& file : files) append_le(attributes, file.attributes, 4);
  append_property(out, kAttributes, attributes);

  out.push_back(kEnd);
}

}  // namespace

void append_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // With n bytes after the first, the number has 7n + 7 bits (n < 8) or all 64 (n = 8).
  int extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  const auto marker = static_cast<std::uint8_t>(0xFF00u >> extra);
  const std::uint64_t high = extra == 8 ? 0 : value >> (8 * extra);
  out.push_back(static_cast<std::uint8_t>(marker | high));
  append_le(out, value, extra);
}

std::vector<std::uint8_t> build_header(std::span<const FileRecord> files,
                                       const std::optional<FolderRecord>& folder) {
  std::vector<std::uint8_t> out;
  out.push_back(kHeader);
  if (folder) append_streams_info(out, files, *folder);
  append_files_info(out, files);
  out.push_back(kEnd);
  return out;
}

StartHeader make_start_header(std::uint64_t offset, std::uint64_t size, std::uint32_t crc) {
  StartHeader head{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 3};
  std::vector<std::uint8_t> tail;
  append_le(tail, offset, 8);
  append_le(tail, size, 8);
  append_le(tail, crc, 4);
  std::copy(tail.begin(), tail.end(), head.begin() + 12);
  const std::uint32_t tail_crc = crc32(0, tail);
  for (int i = 0; i < 4; ++i) head[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(tail_crc >> (8 * i));
  return head;
}

std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::uint64_t since_1601 = 0;
  if (seconds >= 0) {
    since_1601 = static_cast<std::uint64_t>(seconds) + kSecondsFrom1601To1970;
  } else {
    const std::uint64_t before_1970 = std::uint64_t{0} - static_cast<std::uint64_t>(seconds);
    if (before_1970 > kSecondsFrom1601To1970) return 0;
    since_1601 = kSecondsFrom1601To1970 - before_1970;
  }
  return sys::checked::saturating_add(sys::checked::saturating_mul(since_1601, std::uint64_t{10'000'000}),
                                      std::uint64_t{nanoseconds / 100});
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace foreign::sevenzip
