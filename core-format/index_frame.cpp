/*
 * Decompresses one zstd frame piece by piece and holds it to a length declared outside it. Opening
 * checks the frame's extent and header before any content is decoded. Each read resumes where the
 * last one stopped, through the consumed and produced counts and the zstd context. The caller must
 * read until it gets 0, because the total is compared with the declared length only once the frame
 * has ended.
 */
#include "core-format/index_frame.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the window size of the frame
#include <zstd.h>

#include <algorithm>

#include "sys/checked.hpp"

namespace core_format::index {

namespace {

sys::Unexpected<FormatError> frame_damaged(std::string message) {
  return sys::fail(FormatError::invalid(Region::Index, std::move(message)));
}

constexpr const char* kFrameDamaged = "кадр zstd індексу пошкоджено";

}  // namespace

void FrameReader::Free::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

sys::Result<FrameReader, FormatError> FrameReader::open(std::span<const std::uint8_t> frame, std::uint64_t plain_len,
                                                        std::uint8_t log2) {
  const std::size_t frame_len = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  // zstd measures just the first frame, so the equality refuses trailing bytes or a second frame.
  if (ZSTD_isError(frame_len) != 0 || frame_len != frame.size()) return frame_damaged(kFrameDamaged);
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Both sentinels are huge 64-bit values, which an equally huge plain_len would otherwise match.
  if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content != plain_len) {
    return frame_damaged("розмір вмісту кадру ≠ index_plain_len");
  }
  std::unique_ptr<ZSTD_DCtx_s, Free> ctx(ZSTD_createDCtx());
  if (!ctx) return frame_damaged("декодер zstd");
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, log2)) != 0) return frame_damaged("вікно zstd");
  // The decoder does not hold every frame to that limit: check the declared window too.
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0 || header.windowSize > (std::uint64_t{1} << log2)) {
    return frame_damaged(kFrameDamaged);
  }
  return FrameReader(frame, plain_len, std::move(ctx));
}

sys::Result<std::size_t, FormatError> FrameReader::read(std::span<std::uint8_t> out) {
  // One byte beyond the declared length is enough to tell a frame that runs long.
  const std::uint64_t cap = sys::checked::saturating_add(plain_len_, std::uint64_t{1});
  while (true) {
    if (ended_) {
      if (produced_ != plain_len_) return frame_damaged("розмір індексу ≠ index_plain_len");
      return std::size_t{0};
    }
    // With plain_len_ 100 the cap is 101: a 101st byte leaves room 0, and the length check then
    // fails. An empty `out` also gives room 0, so it must not be passed before the end.
    const std::uint64_t room = std::min<std::uint64_t>(out.size(), cap - produced_);
    if (room == 0) {
      ended_ = true;
      continue;
    }
    ZSTD_inBuffer in{frame_.data(), frame_.size(), consumed_};
    ZSTD_outBuffer piece{out.data(), static_cast<std::size_t>(room), 0};
    const std::size_t rc = ZSTD_decompressStream(ctx_.get(), &piece, &in);
    consumed_ = in.pos;
    produced_ += piece.pos;
    if (ZSTD_isError(rc) != 0) return frame_damaged(kFrameDamaged);
    if (rc == 0) {
      ended_ = true;
    } else if (piece.pos == 0 && in.pos == in.size) {
      // Input is used up, nothing came out and the frame is incomplete: looping again would never
      // end.
      return frame_damaged(kFrameDamaged);
    }
    if (piece.pos > 0) return piece.pos;
  }
}

}  // namespace core_format::index
