// Arbitrary bytes as a .lzma stream behind one byte that picks the feeding pattern, under an
// 8 MiB memory limit (a damaged header may ask for gigabytes; the limit's own path is cheap).

#include <cstddef>
#include <cstdint>

#include "clean-codecs/lzma/alone.hpp"
#include "drive.hpp"

using namespace clean_codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t seed = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  auto run = [&](std::uint8_t feed) {
    lzma::AloneDecoder d(std::uint64_t{8} << 20);
    return fuzz::drive([&](InBytes in, OutBytes out, bool last) { return d.decode(in, out, last); }, input, feed);
  };
  const fuzz::Outcome whole = run(0);
  if (whole.ended && input.size() >= 13) {
    std::uint64_t declared = 0;
    for (int i = 7; i >= 0; --i) declared = (declared << 8) | input[5 + static_cast<std::size_t>(i)];
    if (declared != ~std::uint64_t{0}) fuzz::require(whole.output.size() == declared);
  }
  fuzz::require_same_when_both_end(whole, run(seed == 0 ? 1 : seed));
  return 0;
}
