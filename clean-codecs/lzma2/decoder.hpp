#pragma once

// LZMA2: a sequence of chunks, each either LZMA data (with optional state, property and
// dictionary resets) or stored bytes, ended by a 0x00 control byte. The first chunk must reset
// the dictionary and the first LZMA chunk must carry properties; lc + lp may not exceed 4.

#include <array>
#include <cstdint>

#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/step.hpp"

namespace clean_codecs::lzma2 {

// Chunk control bytes: the end, stored chunks with and without a dictionary reset, and LZMA
// chunks from the given value up (a reset of the state, then new properties, then the dictionary
// too).
namespace control {
inline constexpr std::uint8_t kEnd = 0x00;
inline constexpr std::uint8_t kStoredReset = 0x01;
inline constexpr std::uint8_t kStored = 0x02;
inline constexpr std::uint8_t kLzma = 0x80;
inline constexpr std::uint8_t kStateReset = 0xA0;
inline constexpr std::uint8_t kNewProps = 0xC0;
inline constexpr std::uint8_t kDictReset = 0xE0;
}  // namespace control

class Lzma2Decoder {
 public:
  // The window is max(dict_size, 4096) bytes, allocated at once.
  static Result<Lzma2Decoder> create(std::uint32_t dict_size);

  StepResult decode(InBytes in, OutBytes out);

 private:
  enum class Seq : std::uint8_t { Control, Header, Lzma, Stored, Ended };

  explicit Lzma2Decoder(lzma::LzmaDecoder lzma) : lzma_(std::move(lzma)) {}
  Result<void> take_control(std::uint8_t control);
  Result<void> start_chunk();

  lzma::LzmaDecoder lzma_;
  Seq seq_ = Seq::Control;
  std::uint32_t chunk_left_ = 0;  // compressed bytes of an LZMA chunk, or stored bytes
  std::uint8_t control_ = 0;
  std::array<std::uint8_t, 5> header_{};
  std::size_t header_need_ = 0;
  std::size_t header_have_ = 0;
  bool need_dict_reset_ = true;
  bool need_props_ = true;
};

}  // namespace clean_codecs::lzma2
