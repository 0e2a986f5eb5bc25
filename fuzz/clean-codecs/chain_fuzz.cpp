// Arbitrary bytes as a raw filter chain stream: the first byte picks the stages in front of
// LZMA2 or LZMA1 (delta, a branch converter of any kind, both), the second the feeding pattern.
// Decoded whole and in pieces, the chain must agree with itself.

#include <cstddef>
#include <cstdint>

#include "clean-codecs/chain/chain.hpp"
#include "drive.hpp"

using namespace clean_codecs;

namespace {

chain::FilterList filters_for(std::uint8_t pick) {
  chain::FilterList filters;
  if ((pick & 1) != 0) {
    chain::FilterSpec delta;
    delta.kind = chain::FilterSpec::Kind::Delta;
    delta.distance = 1u + ((pick >> 4) * 17u);
    filters.push_back(delta);
  }
  if ((pick & 2) != 0) {
    chain::FilterSpec branch;
    branch.kind = chain::FilterSpec::Kind::Branch;
    branch.arch = static_cast<bcj::Kind>((pick >> 2) & 7);
    filters.push_back(branch);
  }
  chain::FilterSpec last;
  last.kind = (pick & 0x80) != 0 ? chain::FilterSpec::Kind::Lzma1 : chain::FilterSpec::Kind::Lzma2;
  last.dict_size = 1 << 16;
  filters.push_back(last);
  return filters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const chain::FilterList filters = filters_for(data[0]);
  const std::uint8_t seed = data[1];
  const std::span<const std::uint8_t> input(data + 2, size - 2);

  auto run = [&](std::uint8_t feed) {
    auto c = chain::Chain::create(filters, std::uint64_t{8} << 20);
    fuzz::require(c.has_value());
    return fuzz::drive([&](InBytes in, OutBytes out, bool) { return c->decode(in, out); }, input, feed);
  };
  fuzz::require_same_when_both_end(run(0), run(seed == 0 ? 1 : seed));
  return 0;
}
