#pragma once

// Positional reads over an archive stream: one file, a window onto another source, or the
// slices of several volume files joined end to end. No source has a cursor, so one source can
// serve several reading threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "sys/result.hpp"
#include "sys/unique_fd.hpp"

namespace core_format {

class IoError {
 public:
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidData, Os, Other };

  static IoError out_of_range() { return {Kind::UnexpectedEof, {}, "читання за межами джерела"}; }
  static IoError too_long() { return {Kind::InvalidData, {}, "довжина понад межу"}; }
  static IoError unexpected_eof(std::string text) { return {Kind::UnexpectedEof, {}, std::move(text)}; }
  static IoError os(std::error_code code) { return {Kind::Os, code, {}}; }
  // A failure of the writing side that no system call reported (a volume limit, a short record).
  static IoError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::error_code code() const { return code_; }
  [[nodiscard]] std::string display() const { return kind_ == Kind::Os ? code_.message() : text_; }

  bool operator==(const IoError&) const = default;

 private:
  IoError(Kind kind, std::error_code code, std::string text)
      : kind_(kind), code_(code), text_(std::move(text)) {}
  Kind kind_;
  std::error_code code_;
  std::string text_;
};

template <class T>
using IoResult = sys::Result<T, IoError>;

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // Fills all of `out` from `position`, or fails.
  virtual IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const = 0;
  [[nodiscard]] virtual std::uint64_t len() const = 0;
  [[nodiscard]] bool is_empty() const { return len() == 0; }
};

using SharedReadAt = std::shared_ptr<const ReadAt>;

// An open file whose length is taken once, when it is wrapped: later growth is not seen.
class FileAt final : public ReadAt {
 public:
  static IoResult<FileAt> create(sys::UniqueFd file);
  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  [[nodiscard]] std::uint64_t len() const override { return len_; }

 private:
  FileAt(sys::UniqueFd file, std::uint64_t len) : file_(std::move(file)), len_(len) {}
  sys::UniqueFd file_;
  std::uint64_t len_;
};

// Bytes held in memory, shared with whoever made them (an archive written to memory, a test).
class MemoryAt final : public ReadAt {
 public:
  explicit MemoryAt(std::vector<std::uint8_t> bytes);
  explicit MemoryAt(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  [[nodiscard]] std::uint64_t len() const override { return bytes_->size(); }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Bytes offset … offset + len − 1 of another source.
class Window final : public ReadAt {
 public:
  // Nothing when the range does not lie within the source.
  static std::unique_ptr<Window> create(std::unique_ptr<const ReadAt> inner, std::uint64_t offset,
                                        std::uint64_t len);
  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  [[nodiscard]] std::uint64_t len() const override { return len_; }

 private:
  Window(std::unique_ptr<const ReadAt> inner, std::uint64_t offset, std::uint64_t len)
      : inner_(std::move(inner)), offset_(offset), len_(len) {}
  std::unique_ptr<const ReadAt> inner_;
  std::uint64_t offset_;
  std::uint64_t len_;
};

// Slices of sources read one after another as one stream. Filled by `push` before it is
// shared; read-only afterwards.
class Concat final : public ReadAt {
 public:
  struct Part {
    SharedReadAt source;
    std::uint64_t start;   // in the joined stream
    std::uint64_t len;
    std::uint64_t offset;  // in the source
  };

  // Appends bytes offset … offset + len − 1 of `source`; false (and no change) when that range
  // is not within the source or the joined length would overflow. An empty slice is accepted
  // and not stored.
  bool push(SharedReadAt source, std::uint64_t offset, std::uint64_t len);

  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override;
  [[nodiscard]] std::uint64_t len() const override { return total_; }
  [[nodiscard]] const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
  std::uint64_t total_ = 0;
};

// A new buffer of exactly `len` bytes from `position`, refused above `max` before anything is
// allocated.
IoResult<std::vector<std::uint8_t>> read_vec(const ReadAt& source, std::uint64_t position,
                                             std::uint64_t len, std::uint64_t max);

}  // namespace core_format
