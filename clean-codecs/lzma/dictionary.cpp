#include "clean-codecs/lzma/dictionary.hpp"

#include <algorithm>
#include <cstring>

namespace clean_codecs::lzma {

Result<Dictionary> Dictionary::create(std::uint32_t declared_size) {
  const std::size_t ring = std::max<std::size_t>(declared_size, kMinSize);
  // Zero-filled (calloc takes fresh zero pages lazily, so a large window costs nothing until it
  // is used): a corrupt stream that reads history it never wrote sees zeros, not old memory.
  Buffer buf(static_cast<std::uint8_t*>(std::calloc(ring, 1)));
  if (!buf) return sys::fail(CodecFailure::alloc());
  return Dictionary(std::move(buf), ring);
}

void Dictionary::advance(std::size_t count) {
  pos_ += count;
  if (pos_ == ring_) pos_ = 0;
  filled_ = std::min(ring_, filled_ + count);
  total_ += count;
}

void Dictionary::copy_match(std::size_t distance, std::size_t length, std::uint8_t* out) {
  std::uint8_t* buf = buf_.get();
  while (length > 0) {
    const std::size_t src = pos_ >= distance ? pos_ - distance : pos_ + ring_ - distance;
    const std::size_t run = std::min({length, ring_ - src, ring_ - pos_});
    const std::size_t gap = src < pos_ ? pos_ - src : src - pos_;
    if (gap >= run) {
      std::memcpy(buf + pos_, buf + src, run);
    } else {
      // Source and destination overlap: a forward byte copy repeats the short period, as LZ77 means.
      for (std::size_t i = 0; i < run; ++i) buf[pos_ + i] = buf[src + i];
    }
    std::memcpy(out, buf + pos_, run);
    out += run;
    length -= run;
    advance(run);
  }
}

void Dictionary::append(InBytes bytes, std::uint8_t* out) {
  while (!bytes.empty()) {
    const std::size_t run = std::min(bytes.size(), ring_ - pos_);
    std::memcpy(buf_.get() + pos_, bytes.data(), run);
    std::memcpy(out, bytes.data(), run);
    out += run;
    bytes = bytes.subspan(run);
    advance(run);
  }
}

}  // namespace clean_codecs::lzma
