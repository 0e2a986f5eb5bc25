/*
 * Reads and writes frames on byte streams. A read takes the id and the length one byte at a time,
 * checks the length against the limit and only then makes room for the value and fills it; a write
 * sends the two varints together and the value after them. An end of input is clean only before
 * the first byte of a frame.
 */
#include "foreign/proto/frame.hpp"

#include <array>
#include <utility>

#include "core-crypto/sodium.hpp"
#include "core-format/tlv.hpp"

namespace foreign::proto {
namespace tlv = core_format::tlv;

namespace {

enum class ByteRead : std::uint8_t { Got, End };

Result<ByteRead> read_byte(sys::ByteReader& reader, std::uint8_t& byte) {
  auto got = sys::read_full(reader, {&byte, 1});
  if (!got) return sys::fail(ProtoError::io(got.error()));
  return *got == 1 ? ByteRead::Got : ByteRead::End;
}

}  // namespace

Result<std::optional<std::uint64_t>> read_varint(sys::ByteReader& reader) {
  std::array<std::uint8_t, tlv::kVarintMaxLen> bytes{};
  std::size_t count = 0;
  for (;;) {
    // In range, as the loop leaves once the tenth byte has been read.
    std::uint8_t& byte = bytes[count];
    auto read = read_byte(reader, byte);
    if (!read) return sys::fail(read.error());
    if (*read == ByteRead::End) {
      if (count == 0) return std::nullopt;
      return sys::fail(ProtoError::truncated());
    }
    ++count;
    if ((byte & 0x80) == 0) break;
    if (count == tlv::kVarintMaxLen) return sys::fail(ProtoError::field(tlv::TlvError::varint_too_long()));
  }
  // The loop finds only where the varint ends; the codec computes it and refuses forms such as 80
  // 00 for 0.
  auto varint = tlv::read_varint(std::span(bytes.data(), count));
  if (!varint) return sys::fail(ProtoError::field(varint.error()));
  return varint->value;
}

Result<std::optional<Frame>> read_frame(sys::ByteReader& reader, std::uint64_t limit) {
  std::vector<std::uint8_t> none;
  return read_frame(reader, limit, none);
}

Result<std::optional<Frame>> read_frame(sys::ByteReader& reader, std::uint64_t limit,
                                        std::vector<std::uint8_t>& storage) {
  auto id = read_varint(reader);
  if (!id) return sys::fail(id.error());
  if (!*id) return std::nullopt;
  auto length = read_varint(reader);
  if (!length) return sys::fail(length.error());
  // read_varint reports a clean end here, but the id has already been read.
  if (!*length) return sys::fail(ProtoError::truncated());
  // Comes before the resize, so an excessive length allocates nothing.
  if (**length > limit) return sys::fail(ProtoError::too_large(**length, limit));

  // 4097 bytes take over `storage`, 4096 do not; a read that then fails leaves `storage` empty
  // too.
  Frame frame{**id, **length > kFrameStorageFrom ? std::exchange(storage, {}) : std::vector<std::uint8_t>{}};
  // Shrinking keeps the allocation and clears nothing; only bytes beyond the old size are zeroed.
  frame.value.resize(static_cast<std::size_t>(**length));
  auto got = sys::read_full(reader, frame.value);
  if (!got || *got < frame.value.size()) {
    // A password may already be partly in the buffer: it is not left behind in freed memory.
    core_crypto::sodium::memzero(frame.value);
    if (!got) return sys::fail(ProtoError::io(got.error()));
    return sys::fail(ProtoError::truncated());
  }
  return frame;
}

sys::IoResult<void> write_frame(sys::ByteWriter& writer, std::uint64_t id, std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> head;
  head.reserve(2 * tlv::kVarintMaxLen);
  tlv::put_varint(id, head);
  tlv::put_varint(value.size(), head);
  if (auto written = writer.write_all(head); !written) return written;
  return writer.write_all(value);
}

}  // namespace foreign::proto
