#include "clean-codecs/bcj2/bcj2.hpp"

#include <algorithm>

namespace clean_codecs::bcj2 {

namespace {

constexpr std::uint32_t kTop = std::uint32_t{1} << 24;
constexpr unsigned kProbBits = 11;
constexpr std::uint16_t kProbStart = 1 << (kProbBits - 1);
constexpr unsigned kMoveBits = 5;
constexpr std::size_t kRcInit = 5;
constexpr std::size_t kJumpModel = 256;
constexpr std::size_t kCondJumpModel = 257;

bool is_candidate(std::uint8_t prev, std::uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

std::size_t left(const Stream& s) { return s.size - s.consumed; }

}  // namespace

bool Bcj2State::start(Stream& rc) {
  if (left(rc) < kRcInit) return false;
  probs.fill(kProbStart);
  range = 0xFFFFFFFF;
  code = 0;
  for (std::size_t i = 0; i < kRcInit; ++i) code = (code << 8) | rc.data[rc.consumed++];
  prev_byte = 0;
  state = kCopying;
  return true;
}

void Bcj2State::emit_held(OutBytes out, std::size_t& produced) {
  const std::size_t n = std::min(held_count, out.size() - produced);
  std::copy_n(held.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(produced));
  std::copy(held.begin() + static_cast<std::ptrdiff_t>(n), held.begin() + static_cast<std::ptrdiff_t>(held_count), held.begin());
  held_count -= n;
  produced += n;
  out_pos += static_cast<std::uint32_t>(n);
}

bool Bcj2State::copy_plain(Stream& main, OutBytes out, std::size_t& produced) {
  while (produced < out.size() && main.consumed < main.size) {
    const std::uint8_t b = main.data[main.consumed++];
    out[produced++] = b;
    ++out_pos;
    if (is_candidate(prev_byte, b)) {
      state = kOpcodeBase + b;
      return true;
    }
    prev_byte = b;
  }
  return false;
}

int Bcj2State::decode_bit(std::uint8_t opcode, Stream& rc) {
  std::uint16_t& prob = probs[opcode == 0xE8 ? prev_byte : opcode == 0xE9 ? kJumpModel : kCondJumpModel];
  const std::uint32_t bound = (range >> kProbBits) * prob;
  int bit = 0;
  if (code < bound) {
    range = bound;
    prob = static_cast<std::uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
  } else {
    range -= bound;
    code -= bound;
    prob = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
    bit = 1;
  }
  if (range < kTop) {
    if (rc.consumed == rc.size) return -1;
    range <<= 8;
    code = (code << 8) | rc.data[rc.consumed++];
  }
  return bit;
}

Result<std::size_t> Bcj2State::decode(Streams& streams, OutBytes out) {
  const bool known_state = state <= kCopying || (state >= kOpcodeBase && state < kOpcodeBase + 256);
  if (!known_state || held_count > held.size()) return sys::fail(CodecFailure::data());
  if (state == kNotStarted && !start(streams[kRangeCoder])) return sys::fail(CodecFailure::data());
  std::size_t produced = 0;
  emit_held(out, produced);
  if (held_count > 0) return produced;
  for (;;) {
    if (state == kCopying && !copy_plain(streams[kMain], out, produced)) return produced;
    if (produced == out.size()) return produced;
    const auto opcode = static_cast<std::uint8_t>(state - kOpcodeBase);
    const int bit = decode_bit(opcode, streams[kRangeCoder]);
    if (bit < 0) return sys::fail(CodecFailure::data());
    state = kCopying;
    if (bit == 0) {
      prev_byte = opcode;
      continue;
    }
    Stream& addresses = streams[opcode == 0xE8 ? kCall : kJump];
    if (left(addresses) < 4) return sys::fail(CodecFailure::data());
    std::uint32_t target = 0;
    for (int i = 0; i < 4; ++i) target = (target << 8) | addresses.data[addresses.consumed++];
    target -= out_pos + 4;
    for (std::size_t i = 0; i < 4; ++i) held[i] = static_cast<std::uint8_t>(target >> (8 * i));
    held_count = 4;
    prev_byte = held[3];
    emit_held(out, produced);
    if (held_count > 0) return produced;
  }
}

}  // namespace clean_codecs::bcj2
