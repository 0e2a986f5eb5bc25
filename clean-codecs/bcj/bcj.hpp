#pragma once

// The decoding direction of the single-stream branch converters: executables are stored with
// the targets of their calls and jumps made absolute, which compresses better; decoding makes
// them relative again. One call converts a buffer in place and answers how many bytes from its
// front are final. The rest (a branch that may be cut at the end) must be presented again at the
// front of the next call, or passed on unconverted when the stream ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace clean_codecs::bcj {

enum class Kind : std::uint8_t {
  X86 = 0,
  Arm = 1,
  ArmThumb = 2,
  Arm64 = 3,
  PowerPc = 4,
  Sparc = 5,
  Ia64 = 6,
  RiscV = 7,
};

// What the caller keeps between calls: `ip` starts at the stream's start offset and advances by
// every processed count (modulo 2^32); `state` is x86's previous-opcode mask (0 to 7) and is
// left alone by the other kinds. Both start at the start offset and 0 once per stream.
struct State {
  std::uint32_t ip = 0;
  std::uint32_t state = 0;
  bool operator==(const State&) const = default;
};

// The kind a 7z method id names (0x03030103 x86 … 0x0B RISC-V), if it names one.
[[nodiscard]] std::optional<Kind> kind_from_method(std::uint64_t method_id);
// The kind an .xz or raw-chain filter id names (0x04 x86 … 0x0B RISC-V), if it names one.
[[nodiscard]] std::optional<Kind> kind_from_filter(std::uint64_t filter_id);

// Converts `buf` in place and answers the bytes processed. Never allocates, never fails.
std::size_t decode(Kind kind, State& state, std::span<std::uint8_t> buf) noexcept;

}  // namespace clean_codecs::bcj
