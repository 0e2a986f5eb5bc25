/*
 * Rebuilds x86 code from four streams by switching between bulk copying and one-bit decisions.
 * decode loops: copy_plain moves main-stream bytes through the next candidate opcode and parks
 * that opcode in state, then decode_bit reads its selector. A 0 bit resumes copying, while a 1 bit
 * takes an absolute address from the call or jump stream, makes it relative to out_pos and sends
 * it out through held. The progress lives in Bcj2State and in the streams' consumed counts, so a
 * call can stop when the output is full and the next one picks up there.
 */
#include "clean-codecs/bcj2/bcj2.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clean_codecs::bcj2 {

namespace {

constexpr std::uint32_t kTop = std::uint32_t{1} << 24;
constexpr unsigned kProbBits = 11;
// 1024 of 2048, so each model starts out with both bit values equally likely.
constexpr std::uint16_t kProbStart = 1 << (kProbBits - 1);
constexpr unsigned kMoveBits = 5;
constexpr std::size_t kRcInit = 5;
constexpr std::size_t kJumpModel = 256;
constexpr std::size_t kCondJumpModel = 257;

bool is_candidate(std::uint8_t prev, std::uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

std::size_t left(const Stream& s) { return s.size - s.consumed; }

// Where the first candidate opcode is among `n` bytes (`prev` being the byte before them), or n.
std::size_t find_candidate(std::uint8_t prev, const std::uint8_t* p, std::size_t n) {
  // The first byte is tested alone because its predecessor lies outside p; n must be at least 1,
  // which copy_plain ensures by returning early on 0.
  if (is_candidate(prev, p[0])) return 0;
  std::size_t i = 1;
#if defined(__SSE2__)
  // Sixteen bytes at a time, each beside the byte before it.
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i x0f = _mm_set1_epi8(0x0F);
  for (; i + 16 <= n; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i call_or_jump = _mm_cmpeq_epi8(_mm_and_si128(cur, fe), e8);
    const __m128i cond_jump =
        _mm_and_si128(_mm_cmpeq_epi8(before, x0f), _mm_cmpeq_epi8(_mm_and_si128(cur, f0), x80));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(call_or_jump, cond_jump)));
    // The lowest set bit is the earliest match: a mask of 0x0010 gives i + 4.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i)
    if (is_candidate(p[i - 1], p[i])) return i;
  return n;
}

}  // namespace

bool Bcj2State::start(Stream& rc) {
  if (left(rc) < kRcInit) return false;
  probs.fill(kProbStart);
  range = 0xFFFFFFFF;
  code = 0;
  // Five bytes pass through a 32-bit code, so the first is shifted out at the top.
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
  const std::uint8_t* const src = main.data + main.consumed;
  const std::size_t n = std::min(out.size() - produced, main.size - main.consumed);
  if (n == 0) return false;
  // Find the first candidate opcode, then move everything up to and including it in one copy.
  const std::size_t at = find_candidate(prev_byte, src, n);
  const std::size_t take = at < n ? at + 1 : n;
  std::memcpy(out.data() + produced, src, take);
  produced += take;
  main.consumed += take;
  out_pos += static_cast<std::uint32_t>(take);
  if (at < n) {
    // The byte before the opcode picks the model of an E8 call, so prev_byte stays on it.
    prev_byte = at > 0 ? src[at - 1] : prev_byte;
    // E8 is stored as 256 + 232 = 488, so a call that ends right after the opcode resumes at its
    // selector bit.
    state = kOpcodeBase + src[at];
    return true;
  }
  prev_byte = src[n - 1];
  return false;
}

int Bcj2State::decode_bit(std::uint8_t opcode, Stream& rc) {
  std::uint16_t& prob = probs[opcode == 0xE8 ? prev_byte : opcode == 0xE9 ? kJumpModel : kCondJumpModel];
  const std::uint32_t bound = (range >> kProbBits) * prob;
  int bit = 0;
  if (code < bound) {
    range = bound;
    // prob is the share of a 0 bit and moves by 1/32 of the remaining distance: 1024 becomes 1056
    // here, or 992 after a 1 bit.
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
  // Checked before any use, since a held_count above 4 would make emit_held read past held.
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
    // out_pos already counts the opcode, so adding 4 gives the operand's end: target 0x2000 at
    // out_pos 0x101 becomes 0x1EFB. Unsigned wraparound covers backward branches.
    target -= out_pos + 4;
    for (std::size_t i = 0; i < 4; ++i) held[i] = static_cast<std::uint8_t>(target >> (8 * i));
    held_count = 4;
    // Can be set before the bytes go out, because held is emptied before copying resumes.
    prev_byte = held[3];
    emit_held(out, produced);
    if (held_count > 0) return produced;
  }
}

}  // namespace clean_codecs::bcj2
