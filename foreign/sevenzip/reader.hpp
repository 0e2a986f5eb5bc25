#pragma once

// Reading a 7z archive: the start header, the (possibly packed) header with its pack, unpack,
// substreams and files info, and the files' contents in archive order, folder by folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foreign/sevenzip/folder_decoder.hpp"
#include "foreign/sevenzip/read_error.hpp"
#include "sys/result.hpp"

namespace foreign::sevenzip {

// One file of the archive as its header describes it.
struct ReadEntry {
  std::u16string name;  // UTF-16LE in the archive, separators as stored
  bool has_stream = false;
  bool is_dir = false;
  bool is_anti = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint64_t> ctime;  // FILETIME
  std::optional<std::uint64_t> atime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::size_t> folder;  // the folder holding its stream
  bool encrypted = false;             // its folder has an encryption coder

  // The Unix mode: from the attributes' high half when they carry one, else a regular file or
  // directory with the usual permissions.
  [[nodiscard]] std::uint32_t mode() const;
  [[nodiscard]] bool is_symlink() const;
};

struct Archive {
  std::uint64_t pack_pos = 0;  // after the start header
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<ReadEntry> entries;
  bool has_encrypted = false;
};

// The byte-level parse, for archives already in memory: `header` is the plain header (kHeader ...).
sys::Result<Archive, ReadError> parse_header(std::span<const std::uint8_t> header);

class Reader {
 public:
  // Reads the start header and the header at its end; `size` is the archive's length.
  static sys::Result<Reader, ReadError> open(ReadAt read_at, std::uint64_t size);

  [[nodiscard]] const Archive& archive() const { return archive_; }
  [[nodiscard]] const std::vector<ReadEntry>& entries() const { return archive_.entries; }

  // Makes entry `index` the current one; entries are taken in order (a later one skips the
  // streams between). An encrypted entry gives the encryption error and stays unreadable.
  sys::Result<void, ReadError> select(std::size_t index);
  // The current entry's next bytes; 0 at its end. Its CRC is checked at the end.
  sys::Result<std::size_t, ReadError> read(std::span<std::uint8_t> out);
  // The threads and memory the folders opened from now on may be decoded with.
  void set_threads(const DecodeThreads& threads) { threads_ = threads; }

 private:
  Reader(ReadAt read_at, Archive archive) : read_at_(std::move(read_at)), archive_(std::move(archive)) {}
  sys::Result<void, ReadError> open_folder(std::size_t folder);
  sys::Result<void, ReadError> skip(std::uint64_t bytes);

  ReadAt read_at_;
  Archive archive_;
  std::unique_ptr<FolderDecoder> decoder_;
  std::optional<std::size_t> folder_;       // the folder decoder_ reads
  std::optional<std::size_t> next_stream_;  // entry whose stream the decoder is at
  std::optional<std::size_t> current_;
  std::uint64_t left_ = 0;
  std::uint32_t crc_ = 0;
  DecodeThreads threads_;
};

}  // namespace foreign::sevenzip
