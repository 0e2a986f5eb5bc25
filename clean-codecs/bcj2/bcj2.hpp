#pragma once

// The four-stream x86 converter: a main stream of code whose call and jump targets were taken
// out, the targets of E8 calls, the targets of E9 and 0F 8x jumps (both big-endian absolute),
// and a range-coded stream of one bit per candidate opcode saying whether its target was taken
// out. Decoding can stop after any output byte; an address that does not fit is held back in
// the state and goes out first on the next call.

#include <array>
#include <cstddef>
#include <cstdint>

#include "clean-codecs/step.hpp"

namespace clean_codecs::bcj2 {

struct Stream {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t consumed = 0;  // advanced by the decoder
};

enum StreamIndex : std::size_t { kMain = 0, kCall = 1, kJump = 2, kRangeCoder = 3 };
using Streams = std::array<Stream, 4>;

struct Bcj2State {
  static constexpr std::size_t kProbs = 258;
  static constexpr std::uint32_t kNotStarted = 0;
  static constexpr std::uint32_t kCopying = 1;
  static constexpr std::uint32_t kOpcodeBase = 256;  // + the opcode whose selector bit is next

  std::size_t held_count = 0;
  std::array<std::uint16_t, kProbs> probs{};
  std::uint32_t range = 0;
  std::uint32_t code = 0;
  std::uint32_t state = kNotStarted;
  std::uint32_t out_pos = 0;
  std::array<std::uint8_t, 4> held{};
  std::uint8_t prev_byte = 0;

  // Bytes written to `out`, or Data when the range-coder stream starts with fewer than five
  // bytes or runs out, or a taken branch finds fewer than four address bytes. The state stays
  // as far as the decoder got, so it can be written back even then.
  Result<std::size_t> decode(Streams& streams, OutBytes out);

 private:
  bool start(Stream& rc);
  void emit_held(OutBytes out, std::size_t& produced);
  // Copies main-stream bytes until a candidate opcode; answers whether one was met.
  bool copy_plain(Stream& main, OutBytes out, std::size_t& produced);
  // The selector bit of `opcode`, or -1 when the range-coder stream runs out.
  int decode_bit(std::uint8_t opcode, Stream& rc);
};

}  // namespace clean_codecs::bcj2
