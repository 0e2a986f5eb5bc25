/*
 * Decodes an LZMA2 stream as a state machine that can stop between any two bytes and resume on the
 * next call. decode() reads a control byte, take_control() checks it and sets the header length,
 * and start_chunk() takes sizes and properties from the collected header. The chunk body then goes
 * through lzma_, whether compressed or stored, while need_dict_reset_ and need_props_ carry the
 * stream's demands from chunk to chunk.
 */
#include "clean-codecs/lzma2/decoder.hpp"

#include <algorithm>

namespace clean_codecs::lzma2 {

namespace {

using control::kDictReset;
using control::kEnd;
using control::kLzma;
using control::kNewProps;
using control::kStateReset;
using control::kStored;
using control::kStoredReset;
constexpr unsigned kMaxLcPlusLp = 4;

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

Result<Lzma2Decoder> Lzma2Decoder::create(std::uint32_t dict_size) {
  // Placeholder properties: need_props_ keeps any LZMA chunk from starting until the stream has
  // set its own.
  auto lzma = lzma::LzmaDecoder::create(lzma::Properties{0, 0, 0}, dict_size, std::nullopt);
  if (!lzma) return sys::fail(lzma.error());
  return Lzma2Decoder(std::move(*lzma));
}

Result<void> Lzma2Decoder::take_control(std::uint8_t control) {
  if (control == kStoredReset || control >= kDictReset) {
    lzma_.reset_dictionary();
    need_dict_reset_ = false;
  } else if (need_dict_reset_) {
    return sys::fail(CodecFailure::data());
  }
  if (control > kStored && control < kLzma) return sys::fail(CodecFailure::data());
  control_ = control;
  // Two size bytes for a stored chunk, four for LZMA, and a fifth for the property byte.
  header_need_ = control < kLzma ? 2 : control < kNewProps ? 4 : 5;
  header_have_ = 0;
  seq_ = Seq::Header;
  return {};
}

Result<void> Lzma2Decoder::start_chunk() {
  if (control_ < kLzma) {
    chunk_left_ = be16(header_.data()) + 1;
    seq_ = Seq::Stored;
    return {};
  }
  // Sizes are stored less one. The low five control bits extend this one to 21 bits, so control
  // 0x81 with 0x00 0x00 means 65,537 bytes.
  const std::uint32_t unpacked = ((std::uint32_t{control_} & 0x1F) << 16) + be16(header_.data()) + 1;
  const std::uint32_t packed = be16(header_.data() + 2) + 1;
  if (control_ >= kNewProps) {
    const auto props = lzma::Properties::from_byte(header_[4]);
    if (!props || props->lc + props->lp > kMaxLcPlusLp) return sys::fail(CodecFailure::data());
    if (auto set = lzma_.set_properties(*props); !set) return set;
    need_props_ = false;
  } else if (need_props_) {
    return sys::fail(CodecFailure::data());
  } else if (control_ >= kStateReset) {
    lzma_.reset_state();
  }
  lzma_.start_chunk(unpacked);
  chunk_left_ = packed;
  seq_ = Seq::Lzma;
  return {};
}

StepResult Lzma2Decoder::decode(InBytes in, OutBytes out) {
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  for (;;) {
    switch (seq_) {
      case Seq::Ended:
        return Step{in_pos, out_pos, true};
      case Seq::Control: {
        if (in_pos == in.size()) return Step{in_pos, out_pos, false};
        const std::uint8_t control = in[in_pos++];
        if (control == kEnd) {
          seq_ = Seq::Ended;
          return Step{in_pos, out_pos, true};
        }
        if (auto taken = take_control(control); !taken) return sys::fail(taken.error());
        break;
      }
      case Seq::Header: {
        while (header_have_ < header_need_ && in_pos < in.size()) header_[header_have_++] = in[in_pos++];
        if (header_have_ < header_need_) return Step{in_pos, out_pos, false};
        if (auto started = start_chunk(); !started) return sys::fail(started.error());
        break;
      }
      case Seq::Lzma: {
        const std::size_t left = in.size() - in_pos;
        const std::size_t given = std::min<std::size_t>(left, chunk_left_);
        // The slice stops at the chunk's end so that following chunks are never read as LZMA data;
        // the flag tells whether it gets that far.
        auto step = lzma_.decode(in.subspan(in_pos, given), left >= chunk_left_, out.subspan(out_pos));
        if (!step) return step;
        in_pos += step->consumed;
        out_pos += step->produced;
        if (step->ended) {
          // The data must end exactly on the stated packed size; chunk_left_ has not yet been
          // reduced by this step.
          if (step->consumed != chunk_left_) return sys::fail(CodecFailure::data());
          seq_ = Seq::Control;
          break;
        }
        chunk_left_ -= static_cast<std::uint32_t>(step->consumed);
        // No progress means that more input or output space is needed; looping again would never
        // end.
        if (step->consumed == 0 && step->produced == 0) return Step{in_pos, out_pos, false};
        break;
      }
      case Seq::Stored: {
        const std::size_t n = std::min({in.size() - in_pos, std::size_t{chunk_left_}, out.size() - out_pos});
        // chunk_left_ is at least 1 here, so zero means that input or output ran out.
        if (n == 0) return Step{in_pos, out_pos, false};
        lzma_.append_raw(in.subspan(in_pos, n), out.data() + out_pos);
        in_pos += n;
        out_pos += n;
        chunk_left_ -= static_cast<std::uint32_t>(n);
        if (chunk_left_ == 0) seq_ = Seq::Control;
        break;
      }
    }
  }
}

}  // namespace clean_codecs::lzma2
