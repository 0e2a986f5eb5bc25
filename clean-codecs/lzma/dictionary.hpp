#pragma once

// The history window of an LZMA decoder: every decoded byte is appended, and matches copy from
// it. Its size is fixed when the decoder is created (never rounded, at least 4 KiB) and it is
// allocated in full at once, so decoding allocates nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "clean-codecs/step.hpp"

namespace clean_codecs::lzma {

class Dictionary {
 public:
  static constexpr std::size_t kMinSize = 4096;

  // A window of max(declared_size, 4096) bytes, or Alloc.
  static Result<Dictionary> create(std::uint32_t declared_size);

  [[nodiscard]] std::size_t ring_size() const { return ring_; }
  // Bytes held so far: grows to the ring size, then stays there.
  [[nodiscard]] std::size_t filled() const { return filled_; }
  // Bytes appended since the last reset.
  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] bool empty() const { return total_ == 0; }

  // Forgets the history (the buffer's bytes stay, but nothing may refer to them).
  void reset() {
    pos_ = 0;
    filled_ = 0;
    total_ = 0;
  }

  // Whether a match may copy from `distance` bytes back (1 = the last byte).
  [[nodiscard]] bool reaches(std::uint64_t distance) const {
    return distance >= 1 && distance <= ring_ && distance <= total_;
  }

  // The byte `distance` back, 1 ≤ distance ≤ ring size.
  [[nodiscard]] std::uint8_t back(std::size_t distance) const {
    return buf_[pos_ >= distance ? pos_ - distance : pos_ + ring_ - distance];
  }

  void put(std::uint8_t byte) {
    buf_[pos_] = byte;
    if (++pos_ == ring_) pos_ = 0;
    if (filled_ < ring_) ++filled_;
    ++total_;
  }

  // Appends `length` bytes copied from `distance` back (which reaches()) and writes them to `out`.
  void copy_match(std::size_t distance, std::size_t length, std::uint8_t* out);

  // Appends raw bytes and writes them to `out`.
  void append(InBytes bytes, std::uint8_t* out);

  // For a decoder that writes into the window itself: the buffer, where the next byte goes, and
  // `commit` to take `count` bytes written there (not past the ring's end) into the history.
  [[nodiscard]] std::uint8_t* data() { return buf_.get(); }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  void commit(std::size_t count) { advance(count); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t[], Free>;

  Dictionary(Buffer buf, std::size_t ring) : buf_(std::move(buf)), ring_(ring) {}
  void advance(std::size_t count);

  Buffer buf_;
  std::size_t ring_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace clean_codecs::lzma
