// Decodes arbitrary bytes as a stored zstd chunk and checks the decoder's promise: it either
// fails leaving the buffer empty, or gives exactly the expected number of bytes, which encode
// back into a chunk that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core-codec/codec.hpp"
#include "embedded/format.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

struct Fixture {
  registry::format::SharedFormatConsts format;
  std::shared_ptr<const core_codec::CodecSet> set;
  Fixture() {
    auto parsed = registry::format::FormatConsts::parse(registry::embedded::format());
    require(parsed.has_value());
    format = *parsed;
    auto made = core_codec::CodecSet::create(*format, core_codec::CodecSettings{}, 16);
    require(made.has_value());
    set = std::make_shared<const core_codec::CodecSet>(std::move(*made));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  if (size < 3) return 0;
  // The first two bytes choose the expected length (up to the chunk size), the third the flags.
  const std::uint64_t expected = (std::uint64_t{data[0]} | (std::uint64_t{data[1]} << 8)) + (data[2] & 1U);
  const bool raw = (data[2] & 2U) != 0;
  const std::uint16_t codec = (data[2] & 4U) != 0 ? fixture.set->store_id() : fixture.set->zstd_id();
  const core_codec::Bytes stored(data + 3, size - 3);

  core_codec::ChunkDecoder decoder(fixture.set, std::uint64_t{1} << 16);
  core_codec::Buffer out;
  auto decoded = decoder.decode(codec, raw, stored, expected, out);
  if (!decoded) {
    require(out.empty());
    return 0;
  }
  require(out.size() == expected);
  core_codec::CodecChoice choice{std::nullopt, 1, fixture.set->zstd_id(), 16};
  auto encoder = core_codec::ChunkEncoder::create(*fixture.set, choice);
  require(encoder.has_value());
  auto encoded = encoder->encode(out);
  require(encoded.has_value());
  core_codec::Buffer again;
  require(decoder.decode(encoder->codec(), encoded->raw, encoded->bytes, expected, again).has_value());
  require(again == out);
  return 0;
}
