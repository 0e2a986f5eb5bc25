#pragma once

// A .xz file decoded block by block on several threads. A file written by a multi-threaded
// encoder is a sequence of blocks whose sizes its index records, so each block can be decoded on
// its own: the decoder of one thread could not keep up with the writing of the decoded stream.
// Every block is checked as the sequential decoder checks it (header, data, check, and its sizes
// against the index); whatever this path cannot take, or finds damaged, it leaves to the
// sequential decoder, which reports it as it always has.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace foreign::helper {

struct XzBlock {
  std::uint64_t offset = 0;        // of the block header in the file
  std::uint64_t unpadded = 0;      // header, data and check, as the index records it
  std::uint64_t uncompressed = 0;  // as the index records it
  std::array<std::uint8_t, 12> stream_header{};  // of the stream the block belongs to
};

// The blocks of the .xz streams (and stream padding) that make up the whole of `size` bytes of
// `fd`, in file order, as their indexes give them. None when the end of the file is not the end
// of such streams, or an index or stream header does not agree with its footer.
std::optional<std::vector<XzBlock>> xz_block_map(int fd, std::uint64_t size);

struct XzParallelLimits {
  unsigned threads = 1;          // the most threads to decode on
  std::uint64_t memory = 0;      // for the decoders of all threads together
  std::uint64_t output_max = 0;  // the most decoded bytes to write
};

// How many threads the blocks may be decoded on within `limits`; below 2 the sequential
// decoder does as well.
unsigned xz_parallel_threads(std::span<const XzBlock> blocks, const XzParallelLimits& limits);

// Decodes `blocks` of `in_fd` on `threads` threads, each block written to `out_fd` at its place
// in the decoded stream, which starts at offset 0. Answers the bytes of the stream, or none when
// a block failed to decode or check, no thread or buffer could be had, or a write failed (what
// was written is then of no use).
std::optional<std::uint64_t> decode_xz_blocks(int in_fd, std::span<const XzBlock> blocks, int out_fd,
                                              unsigned threads, std::uint64_t memory);

}  // namespace foreign::helper
