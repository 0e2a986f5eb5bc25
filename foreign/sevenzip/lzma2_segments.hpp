#pragma once

// The independent segments of an LZMA2 stream. A multi-threaded encoder cuts its input into
// blocks and starts each with a chunk that resets the dictionary, the state and the properties;
// every chunk header gives its packed and unpacked sizes, so the cuts and the segments' sizes are
// found by reading the headers alone, and each segment can then be decoded on its own.

#include <cstdint>
#include <optional>
#include <vector>

#include "foreign/sevenzip/folder_decoder.hpp"

namespace foreign::sevenzip {

struct Lzma2Segment {
  std::uint64_t offset = 0;    // of its first chunk, from the start of the stream
  std::uint64_t packed = 0;    // its chunks; the last segment's include the end mark
  std::uint64_t unpacked = 0;  // what its chunks decode to
};

// The segments of the LZMA2 stream `stream`, each at least `min_unpacked` bytes decoded (but the
// last): a cut is taken only where a dictionary reset is followed by new properties before the
// next LZMA chunk, so that a fresh decoder gives what the decoder of the whole stream gives.
// None when the headers do not lead to an end mark within the stream, their sizes do not add up
// to `unpacked`, the stream cannot be read, or the segments would number more than
// `max_segments`: the sequential decoder takes those and reports whatever is wrong with them.
std::optional<std::vector<Lzma2Segment>> lzma2_segments(const ReadAt& read_at, PackedStream stream,
                                                        std::uint64_t unpacked, std::uint64_t min_unpacked,
                                                        std::size_t max_segments);

}  // namespace foreign::sevenzip
