#pragma once

// A folder of one LZMA2 coder whose stream a multi-threaded encoder cut into independent
// segments, decoded a segment per thread: one thread's decoder could not keep up with the
// writing of what it decodes. The output is handed on in order as it is decoded, so the caller's
// writing overlaps the decoding, and only as many segments are decoded ahead as the memory bound
// holds (each takes its packed bytes, its decoded bytes and a decoder). A segment that gets no
// thread or memory is decoded on the calling thread when its turn comes; a damaged segment gives
// what the sequential decoder gives: the bytes before the damage, then its error.

#include <memory>
#include <optional>

#include "foreign/sevenzip/folder_decoder.hpp"

namespace foreign::sevenzip {

// The memory a segment takes while it is decoded ahead: packed and decoded bytes and a decoder
// of `dict_size`.
[[nodiscard]] std::uint64_t lzma2_segment_memory(std::uint64_t packed, std::uint64_t unpacked,
                                                 std::uint64_t dict_size);

// The parallel decoder of `coder`'s stream `packed`, `unpacked` bytes long, or none when the
// sequential decoder is the one to use: fewer than two threads or segments, or no two
// consecutive segments fit in `threads.memory` together. `read_at` is called on the calling
// thread only.
std::optional<std::unique_ptr<FolderDecoder>> open_parallel_lzma2(const FolderCoder& coder, PackedStream packed,
                                                                  std::uint64_t unpacked, const ReadAt& read_at,
                                                                  const DecodeThreads& threads);

}  // namespace foreign::sevenzip
