// Arbitrary bytes as a raw LZMA stream: the first byte picks the properties, the second the
// window, the third the feeding pattern, the fourth whether a size is declared. Decoding must
// stop, stay within a declared size, and agree between whole and piecewise feeding.

#include <cstddef>
#include <cstdint>

#include "clean-codecs/lzma/decoder.hpp"
#include "drive.hpp"

using namespace clean_codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto props = lzma::Properties::from_byte(static_cast<std::uint8_t>(data[0] % 225));
  const std::uint32_t dict = std::uint32_t{1} << (data[1] % 17);
  const std::uint8_t seed = data[2];
  const std::optional<std::uint64_t> declared =
      data[3] & 1 ? std::optional<std::uint64_t>(data[3] * 97u) : std::nullopt;
  const std::span<const std::uint8_t> input(data + 4, size - 4);

  auto run = [&](std::uint8_t feed) {
    auto d = lzma::LzmaDecoder::create(*props, dict, declared);
    fuzz::require(d.has_value());
    return fuzz::drive([&](InBytes in, OutBytes out, bool last) { return d->decode(in, last, out); }, input, feed);
  };
  const fuzz::Outcome whole = run(0);
  if (declared) fuzz::require(whole.output.size() <= *declared);
  fuzz::require_same_when_both_end(whole, run(seed == 0 ? 1 : seed));
  return 0;
}
