#pragma once

// The .lzma ("alone") stream: a 13-byte header (properties byte, dictionary size u32 LE,
// uncompressed size u64 LE with all bits set for unknown) followed by raw LZMA data.

#include <array>
#include <cstdint>
#include <optional>

#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/step.hpp"

namespace clean_codecs::lzma {

class AloneDecoder {
 public:
  static constexpr std::size_t kHeaderSize = 13;

  // `mem_limit` bounds the decoder the header asks for; it is checked once the header is read.
  explicit AloneDecoder(std::uint64_t mem_limit) : mem_limit_(mem_limit) {}

  // The memory a stream with these properties and dictionary size needs: probability tables,
  // the window (at least 4 KiB) and the decoder's fixed parts.
  static std::uint64_t memory_estimate(Properties props, std::uint32_t dict_size);

  // `finish`: no more input will come, so a step that can make no progress is Buf.
  StepResult decode(InBytes in, OutBytes out, bool finish);

 private:
  Result<void> start(InBytes header);

  std::uint64_t mem_limit_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::size_t header_have_ = 0;
  std::optional<LzmaDecoder> lzma_;
};

}  // namespace clean_codecs::lzma
