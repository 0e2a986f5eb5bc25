// Our decoders beside Debian's liblzma on the same bytes: both must agree on whether the stream
// decodes, and on its output when it does. The first byte picks the decoder (.lzma, raw LZMA,
// raw LZMA2, .xz), the next ones its parameters; the rest is the stream.
//
// Known differences left out: lc + lp above 4 (accepted here, refused by liblzma); .lzma windows
// not of the form 2^n or 2^n + 2^(n-1) (liblzma rounds them up, this decoder does not), so the
// window here is always 2^n; and a .lzma stream with a declared size ends here as soon as that
// size is reached, while liblzma also wants a clean range coder or an end marker after it.
// For .xz: blocks whose chain this side or liblzma refuses (unsupported options, over the
// memory limit, whose estimates differ) are not compared, nor streams naming LZMA1, whose
// blocks liblzma also ends by their declared size.

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <optional>
#include <vector>

#include "clean-codecs/lzma/alone.hpp"
#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/lzma2/decoder.hpp"
#include "clean-codecs/xz/decoder.hpp"
#include "drive.hpp"

using namespace clean_codecs;

namespace {

struct Reference {
  std::vector<std::uint8_t> output;
  bool ended = false;
  bool capped = false;
};

Reference run_liblzma(lzma_stream& strm, std::span<const std::uint8_t> input, lzma_ret* last = nullptr) {
  Reference r;
  // One buffer for all runs: clearing megabytes on every run would dominate the fuzzer's time.
  static std::vector<std::uint8_t> buffer(fuzz::kOutMax + 1);
  strm.next_in = input.data();
  strm.avail_in = input.size();
  strm.next_out = buffer.data();
  strm.avail_out = buffer.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && strm.avail_out > 0) ret = lzma_code(&strm, LZMA_FINISH);
  r.ended = ret == LZMA_STREAM_END;
  if (last != nullptr) *last = ret;
  r.capped = strm.avail_out == 0;
  r.output.assign(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(strm.avail_out));
  lzma_end(&strm);
  return r;
}

void compare(const fuzz::Outcome& ours, const Reference& theirs,
             std::optional<std::uint64_t> declared = std::nullopt) {
  if (theirs.capped || ours.output.size() > fuzz::kOutMax) return;
  if (declared && ours.ended && !theirs.ended) {
    fuzz::require(ours.output.size() == *declared);
    return;
  }
  fuzz::require(ours.ended == theirs.ended);
  if (ours.ended) fuzz::require(ours.output == theirs.output);
}

constexpr std::uint64_t kXzLimit = std::uint64_t{16} << 20;

bool names_lzma1(std::span<const std::uint8_t> stream) {
  static constexpr std::uint8_t kId[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40};
  return std::search(stream.begin(), stream.end(), std::begin(kId), std::end(kId)) != stream.end();
}

void compare_xz(std::span<const std::uint8_t> stream, std::uint8_t flag_byte) {
  if (names_lzma1(stream)) return;
  const std::uint32_t flags = flag_byte & (LZMA_CONCATENATED | LZMA_IGNORE_CHECK);
  xz::XzDecoder ours(kXzLimit, (flags & LZMA_CONCATENATED) != 0, (flags & LZMA_IGNORE_CHECK) != 0);
  bool refused = false;
  const fuzz::Outcome o = fuzz::drive(
      [&](InBytes in, OutBytes out, bool last) {
        auto r = ours.decode(in, out, last);
        if (!r) {
          const auto k = r.error().kind();
          refused = k == CodecFailure::Kind::Options || k == CodecFailure::Kind::MemLimit;
        }
        return r;
      },
      stream, 0);
  lzma_stream strm = LZMA_STREAM_INIT;
  fuzz::require(lzma_stream_decoder(&strm, kXzLimit, flags) == LZMA_OK);
  lzma_ret ret = LZMA_OK;
  const Reference theirs = run_liblzma(strm, stream, &ret);
  if (refused || ret == LZMA_OPTIONS_ERROR || ret == LZMA_MEMLIMIT_ERROR) return;
  compare(o, theirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const unsigned mode = data[0] % 4;
  if (mode == 3) {
    compare_xz(std::span<const std::uint8_t>(data + 4, size - 4), data[1]);
    return 0;
  }
  const auto props = *lzma::Properties::from_byte(static_cast<std::uint8_t>(data[1] % 225));
  if (props.lc + props.lp > 4) return 0;
  const std::uint32_t dict = std::uint32_t{1} << (12 + data[2] % 5);
  const std::span<const std::uint8_t> body(data + 4, size - 4);
  lzma_stream strm = LZMA_STREAM_INIT;

  if (mode == 0) {
    std::vector<std::uint8_t> stream{static_cast<std::uint8_t>((props.pb * 5 + props.lp) * 9 + props.lc)};
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<std::uint8_t>(dict >> (8 * i)));
    const std::uint64_t declared = data[3] & 1 ? std::uint64_t{data[3]} * 37 : ~std::uint64_t{0};
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
    stream.insert(stream.end(), body.begin(), body.end());
    lzma::AloneDecoder ours(~std::uint64_t{0});
    const fuzz::Outcome o = fuzz::drive(
        [&](InBytes in, OutBytes out, bool last) { return ours.decode(in, out, last); }, stream, 0);
    fuzz::require(lzma_alone_decoder(&strm, UINT64_MAX) == LZMA_OK);
    compare(o, run_liblzma(strm, stream),
            declared == ~std::uint64_t{0} ? std::nullopt : std::optional<std::uint64_t>(declared));
    return 0;
  }

  lzma_options_lzma options{};
  options.dict_size = dict;
  options.lc = props.lc;
  options.lp = props.lp;
  options.pb = props.pb;
  const lzma_filter filters[2] = {{mode == 1 ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  fuzz::Outcome o;
  if (mode == 1) {
    auto ours = lzma::LzmaDecoder::create(props, dict, std::nullopt);
    fuzz::require(ours.has_value());
    o = fuzz::drive([&](InBytes in, OutBytes out, bool last) { return ours->decode(in, last, out); }, body, 0);
  } else {
    auto ours = lzma2::Lzma2Decoder::create(dict);
    fuzz::require(ours.has_value());
    o = fuzz::drive([&](InBytes in, OutBytes out, bool) { return ours->decode(in, out); }, body, 0);
  }
  fuzz::require(lzma_raw_decoder(&strm, filters) == LZMA_OK);
  compare(o, run_liblzma(strm, body));
  return 0;
}
