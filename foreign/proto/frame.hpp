#pragma once

// The frame layer of the helper protocol: a varint id, a varint length and that many value
// bytes, with nothing between frames. It never skips or resynchronises: after an error the
// stream is abandoned.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foreign/proto/error.hpp"
#include "sys/io.hpp"
#include "sys/stream.hpp"

namespace foreign::proto {

struct Frame {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> value;
  bool operator==(const Frame&) const = default;
};

// One varint read byte by byte: nothing when the input ends before its first byte, Truncated
// when it ends after that, Field for a varint the TLV codec refuses (a tenth byte with its top
// bit set is refused as soon as it is read).
Result<std::optional<std::uint64_t>> read_varint(sys::ByteReader& reader);

// One frame whose value holds at most `limit` bytes: nothing for a clean end of input before
// the frame, TooLarge before any value byte is read, Truncated for input that ends inside it.
Result<std::optional<Frame>> read_frame(sys::ByteReader& reader, std::uint64_t limit);
// Values of at most this many bytes are read into an allocation of their own.
inline constexpr std::uint64_t kFrameStorageFrom = 4096;
// The same, with a value above 4 KiB read into the allocation of `storage`, which is then left
// empty (a smaller value leaves it alone): a reader of many large data frames then neither
// allocates nor clears memory for each one.
Result<std::optional<Frame>> read_frame(sys::ByteReader& reader, std::uint64_t limit,
                                        std::vector<std::uint8_t>& storage);

// Writes the id and length as one small piece and then the value; does not flush.
sys::IoResult<void> write_frame(sys::ByteWriter& writer, std::uint64_t id, std::span<const std::uint8_t> value);

}  // namespace foreign::proto
