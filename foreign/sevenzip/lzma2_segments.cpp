#include "foreign/sevenzip/lzma2_segments.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "clean-codecs/lzma2/decoder.hpp"

namespace foreign::sevenzip {
namespace {

namespace control = clean_codecs::lzma2::control;
// Headers are read through a small window: chunks of a real stream lie tens of KiB apart, so
// reading their bodies too (a window of a MiB) made the walk cost as much as reading the whole
// stream, while a stream of tiny chunks still takes one read per window, not one per header.
constexpr std::size_t kHeaderWindow = 4096;

// Bytes of the stream by position, positions only growing.
class Window {
 public:
  Window(const ReadAt& read_at, PackedStream stream) : read_at_(read_at), stream_(stream) {}

  // `n` bytes at `pos` of the stream, false past its end or when reading failed.
  bool get(std::uint64_t pos, std::size_t n, std::uint8_t* out) {
    if (pos > stream_.size || n > stream_.size - pos) return false;
    if (pos < start_ || pos + n > start_ + bytes_.size()) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderWindow, stream_.size - pos));
      bytes_.resize(size);
      if (!read_at_(stream_.offset + pos, bytes_)) return false;
      start_ = pos;
    }
    std::memcpy(out, bytes_.data() + (pos - start_), n);
    return true;
  }

 private:
  const ReadAt& read_at_;
  PackedStream stream_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
};

struct Chunk {
  std::uint8_t control = 0;
  std::uint64_t size = 0;      // header and data
  std::uint64_t unpacked = 0;
};

std::optional<Chunk> read_chunk(Window& window, std::uint64_t pos) {
  std::array<std::uint8_t, 6> h{};
  if (!window.get(pos, 1, h.data())) return std::nullopt;
  Chunk c{h[0], 1, 0};
  if (c.control == control::kEnd) return c;
  if (c.control == control::kStoredReset || c.control == control::kStored) {
    if (!window.get(pos, 3, h.data())) return std::nullopt;
    c.unpacked = ((std::uint64_t{h[1]} << 8) | h[2]) + 1;
    c.size = 3 + c.unpacked;
    return c;
  }
  if (c.control < control::kLzma) return std::nullopt;
  const std::size_t header = c.control >= control::kNewProps ? 6 : 5;
  if (!window.get(pos, header, h.data())) return std::nullopt;
  c.unpacked = ((std::uint64_t{c.control} & 0x1F) << 16) + ((std::uint64_t{h[1]} << 8) | h[2]) + 1;
  c.size = header + ((std::uint64_t{h[3]} << 8) | h[4]) + 1;
  return c;
}

}  // namespace

std::optional<std::vector<Lzma2Segment>> lzma2_segments(const ReadAt& read_at, PackedStream stream,
                                                        std::uint64_t unpacked, std::uint64_t min_unpacked,
                                                        std::size_t max_segments) {
  Window window(read_at, stream);
  std::vector<Lzma2Segment> segments;
  std::uint64_t pos = 0;
  std::uint64_t total = 0;
  // The last segment was cut at a dictionary reset and waits for its first LZMA chunk to show
  // whether it brings its own properties.
  bool needs_props = false;
  for (;;) {
    const auto chunk = read_chunk(window, pos);
    if (!chunk) return std::nullopt;
    if (chunk->control == control::kEnd) break;
    const bool dict_reset = chunk->control == control::kStoredReset || chunk->control >= control::kDictReset;
    if (segments.empty() && !dict_reset) return std::nullopt;
    if (dict_reset && (segments.empty() || segments.back().unpacked >= min_unpacked)) {
      if (segments.size() == max_segments) return std::nullopt;
      segments.push_back({pos, 0, 0});
      needs_props = segments.size() > 1;
    }
    if (needs_props && chunk->control >= control::kLzma) {
      needs_props = false;
      if (chunk->control < control::kNewProps) {
        // It would take the properties of the chunks before it: not a cut after all.
        const Lzma2Segment joined = segments.back();
        segments.pop_back();
        segments.back().packed += joined.packed;
        segments.back().unpacked += joined.unpacked;
      }
    }
    if (chunk->unpacked > unpacked - total) return std::nullopt;
    total += chunk->unpacked;
    segments.back().packed += chunk->size;
    segments.back().unpacked += chunk->unpacked;
    pos += chunk->size;
  }
  if (total != unpacked || segments.empty()) return std::nullopt;
  segments.back().packed += 1;  // the end mark
  return segments;
}

}  // namespace foreign::sevenzip
