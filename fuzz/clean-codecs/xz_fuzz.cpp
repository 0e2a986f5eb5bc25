// Arbitrary bytes as an .xz stream behind one byte: bit 0 allows concatenated streams, bit 1
// skips block checks, the rest picks the feeding pattern. Block chains are bounded by 8 MiB
// (a damaged header may ask for gigabytes; the limit's own path is cheap).

#include <cstddef>
#include <cstdint>

#include "clean-codecs/xz/decoder.hpp"
#include "drive.hpp"

using namespace clean_codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool concatenated = (data[0] & 1) != 0;
  const bool ignore_check = (data[0] & 2) != 0;
  const auto seed = static_cast<std::uint8_t>(data[0] & 0xFC);
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  auto run = [&](std::uint8_t feed) {
    xz::XzDecoder d(std::uint64_t{8} << 20, concatenated, ignore_check);
    return fuzz::drive([&](InBytes in, OutBytes out, bool last) { return d.decode(in, out, last); }, input, feed);
  };
  fuzz::require_same_when_both_end(run(0), run(seed == 0 ? 0x15 : seed | 1));
  return 0;
}
