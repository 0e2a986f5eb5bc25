#pragma once

// A 7z writer that streams: it sends 32 zero bytes where the start header belongs, then the
// packed data of all entries as the coder makes it, then the plain header, and keeps the real
// start header for whoever owns the output to write over those 32 bytes. It opens no file and
// holds nothing but one output buffer, the coder's state and the file list.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foreign/sevenzip/coder.hpp"
#include "foreign/sevenzip/error.hpp"
#include "foreign/sevenzip/header.hpp"
#include "foreign/sevenzip/pack_buffer.hpp"
#include "sys/result.hpp"

namespace foreign::sevenzip {

enum class EntryKind { file, dir, symlink };

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;
};

struct Entry {
  std::string_view path;  // UTF-8, "/"-separated
  EntryKind kind = EntryKind::file;
  std::uint32_t permissions = 0;  // the low 12 mode bits
  std::uint64_t size = 0;         // content length of a file; ignored for the other kinds
  std::string_view link;          // target of a symbolic link, UTF-8
  std::optional<Timestamp> mtime;
  std::optional<Timestamp> atime;
  std::optional<Timestamp> ctime;
};

// What get_head found.
enum class HeadState {
  ready,        // the archive is closed; the head was copied out
  not_needed,   // nothing went out before the start header, so it is already in place
  not_ready,    // output has begun and the archive is not (successfully) closed
};

class Writer {
 public:
  // Takes each piece of output in order; false means it could not be written.
  using Output = std::function<bool(std::span<const std::uint8_t>)>;

  explicit Writer(Output output);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // "compression", "compression-level" or "threads". Answers false for a key it does not know.
  // Options take effect when the coder starts, at the first entry with content.
  [[nodiscard]] sys::Result<bool, WriteError> set_option(std::string_view key, std::optional<std::string_view> value);

  // Opens the next entry, finishing an open one first. A symbolic link's target is its content
  // and is written here. A refused entry (bad_entry) leaves the writer as it was.
  [[nodiscard]] sys::Result<void, WriteError> begin_entry(const Entry& entry);
  // Takes content of the open entry up to its declared size; answers how much was taken.
  [[nodiscard]] sys::Result<std::size_t, WriteError> write_data(std::span<const std::uint8_t> bytes);
  // Ends the open entry, making up content short of the declared size with zero bytes.
  [[nodiscard]] sys::Result<void, WriteError> finish_entry();
  // Finishes the archive: the coder's last output, then the header.
  [[nodiscard]] sys::Result<void, WriteError> close();

  [[nodiscard]] HeadState get_head(std::span<std::uint8_t, kStartHeaderSize> head) const;

 private:
  sys::Result<void, WriteError> drain(std::span<const std::uint8_t> bytes);
  sys::Result<void, WriteError> pack(std::span<const std::uint8_t> bytes);
  sys::Result<void, WriteError> close_archive();
  sys::Result<void, WriteError> usable() const;
  template <class T>
  sys::Result<T, WriteError> fatal(sys::Result<T, WriteError> result);

  Output output_;
  CoderSettings settings_;
  PackBuffer buffer_;
  std::unique_ptr<Coder> coder_;

  bool started_ = false;     // the placeholder went out
  bool head_ready_ = false;
  StartHeader head_{};
  bool in_header_ = false;   // what goes out now is the header, not packed data
  std::uint64_t packed_size_ = 0;
  std::uint64_t unpacked_size_ = 0;

  std::vector<FileRecord> files_;
  bool entry_open_ = false;
  std::uint64_t remaining_ = 0;  // content the open entry still expects
  std::uint32_t entry_crc_ = 0;

  bool closed_ = false;
  bool broken_ = false;
};

}  // namespace foreign::sevenzip
