#pragma once

// The raw LZMA decoder: range coder, literal coder with lc/lp context bits, the twelve-state
// machine, four repeated distances, lengths 2 to 273, distance slots with alignment bits and the
// end-of-payload marker. It serves the .lzma decoder (known or unknown size), LZMA2 (one chunk
// at a time, strict end) and the last stage of a raw filter chain.
//
// Input may arrive in pieces of any size. While at least 32 input bytes remain, symbols are
// decoded straight from the caller's bytes (no symbol needs that many). The last bytes of a piece
// go through a 64-byte staging buffer: a symbol that runs out of staged bytes is undone (every
// probability it changed is restored from a log) and decoded again once more input arrives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "clean-codecs/lzma/dictionary.hpp"
#include "clean-codecs/step.hpp"

namespace clean_codecs::lzma {

// Literal context bits, literal position bits, position bits.
struct Properties {
  std::uint8_t lc = 3;
  std::uint8_t lp = 0;
  std::uint8_t pb = 2;

  static constexpr std::uint8_t kMaxByte = 224;  // (4 × 5 + 4) × 9 + 8
  // From the one-byte form (pb × 5 + lp) × 9 + lc; none above 224.
  static std::optional<Properties> from_byte(std::uint8_t byte);
  bool operator==(const Properties&) const = default;
};

// Probabilities before the literal coder, and per literal context.
inline constexpr std::size_t kFixedProbs = 1847;
inline constexpr std::size_t kLiteralProbs = 0x300;
[[nodiscard]] constexpr std::size_t prob_count(Properties p) {
  return kFixedProbs + (kLiteralProbs << (p.lc + p.lp));
}

namespace detail {
template <bool kLogged>
struct Cursor;
struct Symbol;

// The probabilities a staged symbol changed, with their earlier values, to undo it.
struct UndoLog {
  static constexpr std::size_t kMax = 64;
  struct Entry {
    std::uint32_t index;
    std::uint16_t value;
  };
  std::array<Entry, kMax> entries;
  std::size_t count = 0;
};
}  // namespace detail

class LzmaDecoder {
 public:
  // lc ≤ 8, lp ≤ 4 and pb ≤ 4 (else Options); the dictionary is max(dict_size, 4096) bytes. No
  // expected size means the stream ends with its end marker.
  static Result<LzmaDecoder> create(Properties props, std::uint32_t dict_size,
                                    std::optional<std::uint64_t> expected_size);

  // `final_input`: the caller has no input beyond `in`, so a symbol cut short is corrupt.
  StepResult decode(InBytes in, bool final_input, OutBytes out);

  // --- What LZMA2 needs between chunks ---
  // All probabilities to their start, state 0, repeated distances 0.
  void reset_state();
  // New lc/lp/pb (the table grows if needed, else Alloc), then reset_state().
  Result<void> set_properties(Properties props);
  void reset_dictionary() { dict_.reset(); }
  // The next chunk: `expected_size` bytes that must end exactly with a clean range coder, which
  // starts afresh.
  void start_chunk(std::uint64_t expected_size);
  // Bytes of an uncompressed chunk: into the history and to `out`.
  void append_raw(InBytes bytes, std::uint8_t* out) { dict_.append(bytes, out); }

  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] const Dictionary& dictionary() const { return dict_; }

  LzmaDecoder(LzmaDecoder&&) noexcept = default;
  LzmaDecoder& operator=(LzmaDecoder&&) noexcept = default;
  ~LzmaDecoder() = default;

 private:
  static constexpr std::size_t kStageSize = 64;
  static constexpr std::size_t kDirectMin = 32;

  struct Free {
    void operator()(std::uint16_t* p) const { std::free(p); }
  };
  using Probs = std::unique_ptr<std::uint16_t[], Free>;

  // The coder's registers: what a symbol changes besides probabilities and the window.
  struct Registers {
    std::uint32_t range = 0;
    std::uint32_t code = 0;
    std::uint32_t state = 0;
    std::array<std::uint32_t, 4> rep{};  // distances minus one
  };

  enum class Applied : std::uint8_t { Continue, Ended, Corrupt };

  LzmaDecoder(Dictionary dict, Probs probs, std::size_t prob_capacity);
  void set_masks(Properties props);
  bool initialize_range_coder(InBytes in, std::size_t& in_pos, bool final_input, bool& corrupt);
  template <bool kLogged>
  detail::Symbol decode_symbol(detail::Cursor<kLogged>& c) const;
  Applied apply(const detail::Symbol& s, OutBytes out, std::size_t& out_pos, Registers& regs);
  void copy_pending(OutBytes out, std::size_t& out_pos, std::uint32_t rep0);
  // Decodes symbols straight from the caller's bytes into the window while at least 32 remain,
  // then copies what it wrote to `out`.
  Applied run_direct(InBytes in, std::size_t& in_pos, OutBytes out, std::size_t& out_pos);
  // One symbol decoded on trial from the staging buffer topped up with the caller's bytes; every
  // probability it changed is logged, so `roll_back` undoes it.
  struct Trial;
  Trial try_staged(InBytes in, std::size_t in_pos);
  void roll_back();
  // Keeps all the bytes the trial took, to be continued when more input comes.
  void keep_staged(const Trial& t, std::size_t& in_pos);
  // Drops the bytes the symbol used, from the stage and then the caller's input, and keeps its
  // registers.
  void accept(const Trial& t, std::size_t& in_pos);
  // With the output full and the size unknown, reads an end marker if one comes next.
  Applied take_end_marker(InBytes in, std::size_t& in_pos, bool final_input);
  // Decodes one symbol through the staging buffer; Continue with nothing decoded when it waits
  // for input (`waiting` set).
  Applied run_staged(InBytes in, std::size_t& in_pos, bool final_input, OutBytes out,
                     std::size_t& out_pos, bool& waiting);

  Dictionary dict_;
  Probs probs_;
  std::size_t prob_capacity_;
  std::size_t prob_size_ = 0;
  Properties props_;
  std::uint32_t lp_mask_ = 0;
  std::uint32_t pb_mask_ = 0;

  std::optional<std::uint64_t> remaining_;  // output still allowed when the size is known
  Registers regs_;
  bool rc_ready_ = false;
  std::uint8_t init_count_ = 0;
  std::array<std::uint8_t, 5> init_bytes_{};
  std::uint32_t pending_ = 0;  // bytes of the current match not yet copied
  std::array<std::uint8_t, kStageSize> stage_{};
  std::size_t staged_ = 0;
  std::unique_ptr<detail::UndoLog> undo_;
  bool strict_end_ = false;
  bool ended_ = false;
};

}  // namespace clean_codecs::lzma
