#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sys/stream.hpp"

namespace foreign::helper {

// The helper's output descriptor, written without owning it. When it is a pipe, large ranges
// (entry data) are lent to the pipe with vmsplice instead of copied into it: they are copied into
// pages of a ring of our own, which costs far less than the kernel's copy into fresh pipe pages,
// and the reader copies out of our pages as it would out of the pipe's.
//
// A lent page must not change until the reader has taken it. The pipe holds at most one page per
// slot and `capacity / page` slots, so once the writer has lent that many pages after a given
// one, that page has left the pipe. The ring is sized so that it is never reused sooner. This
// holds as long as the reader reads (does not splice the pages onward) and leaves the pipe's size
// alone, which the client does.
class StdoutWriter final : public sys::ByteWriter {
 public:
  // Ranges this large and larger are lent; smaller ones are written.
  static constexpr std::size_t kLendFrom = 64 * 1024;
  // Lent in pieces of at most this many bytes, so the ring stays small.
  static constexpr std::size_t kPieceBytes = 256 * 1024;

  // Asks the pipe's capacity now, while fcntl is still allowed: a descriptor that is not a pipe
  // is only ever written.
  explicit StdoutWriter(int fd = 1);
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;
  ~StdoutWriter() override = default;

  sys::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  sys::IoResult<void> write_both(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
  sys::IoResult<void> flush() override { return {}; }

  // Whether large ranges still go out by lending (false once the system refused it).
  [[nodiscard]] bool lending() const { return ring_pages_ > 0; }

 private:
  sys::IoResult<void> lend(std::span<const std::uint8_t> bytes);
  sys::IoResult<void> lend_piece(std::span<const std::uint8_t> piece);
  void stop_lending();

  // The ring's pages, mapped at the first lending. Unmapped at the end, never handed back to the
  // allocator: pages still in the pipe then stay as they were lent.
  struct Ring {
    std::uint8_t* pages = nullptr;
    std::size_t bytes = 0;
    Ring() = default;
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    ~Ring();
  };

  int fd_;
  std::size_t page_ = 0;
  std::size_t ring_pages_ = 0;  // 0: not lending
  std::size_t next_page_ = 0;
  Ring ring_;
};

}  // namespace foreign::helper
