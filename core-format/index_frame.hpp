#pragma once

// The index's zstd frame read as a stream: its plain bytes come out a piece at a time, so the
// index can be checked and walked without ever holding all of its plain bytes.

#include <cstdint>
#include <memory>
#include <span>

#include "core-format/error.hpp"
#include "sys/result.hpp"

struct ZSTD_DCtx_s;

namespace core_format::index {

class FrameReader {
 public:
  // Refuses anything but exactly one frame that declares `plain_len` bytes of content and a
  // window of at most 2^log2 bytes. `frame` must outlive the reader.
  static sys::Result<FrameReader, FormatError> open(std::span<const std::uint8_t> frame, std::uint64_t plain_len,
                                                    std::uint8_t log2);

  // The next plain bytes into `out` (never more than its size); 0 once the frame has ended with
  // exactly its declared length. Damage shows as an error at the piece that reveals it.
  sys::Result<std::size_t, FormatError> read(std::span<std::uint8_t> out);

  [[nodiscard]] std::uint64_t plain_len() const { return plain_len_; }

 private:
  struct Free {
    void operator()(ZSTD_DCtx_s* ctx) const;
  };
  FrameReader(std::span<const std::uint8_t> frame, std::uint64_t plain_len, std::unique_ptr<ZSTD_DCtx_s, Free> ctx)
      : frame_(frame), plain_len_(plain_len), ctx_(std::move(ctx)) {}

  std::span<const std::uint8_t> frame_;
  std::size_t consumed_ = 0;  // of frame_
  std::uint64_t plain_len_ = 0;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
  std::unique_ptr<ZSTD_DCtx_s, Free> ctx_;
};

}  // namespace core_format::index
