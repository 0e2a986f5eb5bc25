// Arbitrary bytes as raw LZMA2: the first byte picks the window, the second the feeding pattern.

#include <cstddef>
#include <cstdint>

#include "clean-codecs/lzma2/decoder.hpp"
#include "drive.hpp"

using namespace clean_codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t dict = std::uint32_t{1} << (data[0] % 17);
  const std::uint8_t seed = data[1];
  const std::span<const std::uint8_t> input(data + 2, size - 2);

  auto run = [&](std::uint8_t feed) {
    auto d = lzma2::Lzma2Decoder::create(dict);
    fuzz::require(d.has_value());
    return fuzz::drive([&](InBytes in, OutBytes out, bool) { return d->decode(in, out); }, input, feed);
  };
  fuzz::require_same_when_both_end(run(0), run(seed == 0 ? 1 : seed));
  return 0;
}
