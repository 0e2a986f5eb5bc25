/*
 * Gathers the 13 header bytes over as many calls as they take, checks the memory they ask for
 * against the limit, then builds an LzmaDecoder and hands it the remaining input. That decoder is
 * always told more input may come, so running dry is judged here and reported as Buf.
 */
#include "clean-codecs/lzma/alone.hpp"

#include <algorithm>
#include <cstring>

namespace clean_codecs::lzma {

namespace {

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
constexpr std::uint64_t kFixedMemory = 36462;  // the decoder's own records and buffers

template <class T>
T read_le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

}  // namespace

std::uint64_t AloneDecoder::memory_estimate(Properties props, std::uint32_t dict_size) {
  // Each literal context has 768 two-byte probabilities, 1536 bytes, and every bit of lc + lp
  // doubles the number of contexts.
  return (std::uint64_t{1536} << (props.lc + props.lp)) +
         std::max<std::uint64_t>(dict_size, Dictionary::kMinSize) + kFixedMemory;
}

Result<void> AloneDecoder::start(InBytes header) {
  const auto props = Properties::from_byte(header[0]);
  if (!props) return sys::fail(CodecFailure::format());
  const auto dict_size = read_le<std::uint32_t>(header.data() + 1);
  const auto size = read_le<std::uint64_t>(header.data() + 5);
  const std::uint64_t estimate = memory_estimate(*props, dict_size);
  if (estimate > mem_limit_) return sys::fail(CodecFailure::mem_limit(estimate));
  auto decoder = LzmaDecoder::create(*props, dict_size,
                                     size == kUnknownSize ? std::nullopt : std::optional(size));
  if (!decoder) return sys::fail(decoder.error());
  lzma_.emplace(std::move(*decoder));
  return {};
}

StepResult AloneDecoder::decode(InBytes in, OutBytes out, bool finish) {
  std::size_t taken = 0;
  // A refused header leaves lzma_ empty with all 13 bytes held, so a later call takes nothing and
  // checks the same header again.
  if (!lzma_) {
    taken = std::min(kHeaderSize - header_have_, in.size());
    if (taken > 0) std::memcpy(header_.data() + header_have_, in.data(), taken);
    header_have_ += taken;
    if (header_have_ < kHeaderSize) {
      if (finish) return sys::fail(CodecFailure::buf());
      return Step{taken, 0, false};
    }
    if (auto started = start(header_); !started) return sys::fail(started.error());
  }
  auto step = lzma_->decode(in.subspan(taken), false, out);
  if (!step) return step;
  step->consumed += taken;
  // Header bytes count as progress, so a call that merely completes the header is not a stall.
  if (finish && !out.empty() && !step->ended && step->consumed == 0 && step->produced == 0) {
    return sys::fail(CodecFailure::buf());
  }
  return step;
}

}  // namespace clean_codecs::lzma
