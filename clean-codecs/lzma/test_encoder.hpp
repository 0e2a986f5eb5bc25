/*
 * Turns symbols chosen by the caller into range-coded LZMA bytes while keeping the plain output
 * they stand for. The symbol methods code their decisions through encode_bit() and
 * encode_direct(), which narrow low_ and range_, and shift_low() moves finished bytes into out_.
 * history_ is at once the match window, the source of literal contexts and positions, and the
 * expected result. finish() restarts only the range coder, so model and history run on until
 * reset_state() or reset_dictionary() clears them.
 */
#pragma once

// A small LZMA encoder for the tests: it writes exactly the symbols a test asks for (a match at
// distance 1 before anything was written, an end marker before the declared size …), which no
// real encoder would produce. Same model as the decoder: one probability table, the twelve
// states, four repeated distances. Literals, new matches, short repeats and the end marker only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "clean-codecs/lzma/decoder.hpp"

namespace clean_codecs::lzma::testing {

class TestEncoder {
 public:
  explicit TestEncoder(Properties props = {}) : props_(props), probs_(prob_count(props), 1024) {}

  void literal(std::uint8_t byte) {
    encode_bit(kIsMatch + (state_ << 4) + pos_state(), 0);
    const std::uint32_t prev = history_.empty() ? 0 : history_.back();
    // With lc = 3, lp = 0 and a previous byte of 0x61 the context is 0x61 >> 5 = 3, which picks
    // the fourth table of 0x300 probabilities.
    const std::uint32_t context = ((static_cast<std::uint32_t>(history_.size()) & ((1u << props_.lp) - 1))
                                   << props_.lc) + (prev >> (8 - props_.lc));
    const std::size_t base = kFixedProbs + 0x300 * std::size_t{context};
    std::uint32_t symbol = 1;
    // States from 7 up mean the last symbol was a copy; the byte at rep0 then steers the table
    // choice until the first bit that differs from it.
    bool matched = state_ >= 7;
    std::uint32_t match_byte = matched ? at(rep_[0] + 1) : 0;
    for (int i = 7; i >= 0; --i) {
      const std::uint32_t b = (byte >> i) & 1;
      if (matched) {
        const std::uint32_t match_bit = (match_byte >> i) & 1;
        encode_bit(base + ((1 + match_bit) << 8) + symbol, b);
        matched = match_bit == b;
      } else {
        encode_bit(base + symbol, b);
      }
      symbol = (symbol << 1) | b;
    }
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    history_.push_back(byte);
  }

  // A new match: `distance` ≥ 1 bytes back, `length` 2 to 273.
  void match(std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + (state_ << 4) + ps, 1);
    encode_bit(kIsRep + state_, 0);
    encode_length(kLenCoder, length - 2, ps);
    state_ = state_ < 7 ? 7 : 10;
    encode_distance(distance - 1, length - 2);
    // rep_ holds distances less one, hence the + 1 wherever at() reads through it.
    rep_ = {distance - 1, rep_[0], rep_[1], rep_[2]};
    // Copying byte by byte lets a match overlap itself: distance 1, length 3 after 'a' appends
    // 'aaa'.
    for (std::uint32_t i = 0; i < length; ++i) history_.push_back(at(distance));
  }

  // One byte from rep0.
  void short_rep() {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + (state_ << 4) + ps, 1);
    encode_bit(kIsRep + state_, 1);
    encode_bit(kIsRepG0 + state_, 0);
    encode_bit(kIsRep0Long + (state_ << 4) + ps, 0);
    state_ = state_ < 7 ? 9 : 11;
    history_.push_back(at(rep_[0] + 1));
  }

  // A coded distance of 0xFFFFFFFF gives slot 63 with all extra bits set; history_ and rep_ stay
  // as they were.
  void end_marker() {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + (state_ << 4) + ps, 1);
    encode_bit(kIsRep + state_, 0);
    encode_length(kLenCoder, 0, ps);
    state_ = state_ < 7 ? 7 : 10;
    encode_distance(0xFFFFFFFF, 0);
  }

  // The range coder's bytes so far plus its flush. The model stays, so the encoder can go on
  // with a fresh range coder, as the next chunk of LZMA2 does.
  std::vector<std::uint8_t> finish() {
    // Four shifts empty the 32 bits of low_; the fifth finds it zero, which forces out the cached
    // byte and any 0xFF bytes waiting behind it.
    for (int i = 0; i < 5; ++i) shift_low();
    std::vector<std::uint8_t> done = std::move(out_);
    out_.clear();
    low_ = 0;
    range_ = 0xFFFFFFFF;
    cache_ = 0;
    cache_size_ = 1;
    return done;
  }

  // What LZMA2 chunks do between range coders.
  void stored(const std::vector<std::uint8_t>& bytes) { history_.insert(history_.end(), bytes.begin(), bytes.end()); }
  // Also empties plain() and restarts position counting at 0, while probabilities, state and
  // repeated distances stay.
  void reset_dictionary() { history_.clear(); }
  void reset_state() {
    std::fill(probs_.begin(), probs_.end(), std::uint16_t{1024});
    state_ = 0;
    rep_ = {};
  }

  // What the decoder must produce.
  [[nodiscard]] const std::vector<std::uint8_t>& plain() const { return history_; }

 private:
  static constexpr std::size_t kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRep0Long = 240,
                               kPosSlot = 432, kSpecPos = 688, kAlign = 803, kLenCoder = 819;

  std::uint32_t pos_state() const {
    return static_cast<std::uint32_t>(history_.size()) & ((1u << props_.pb) - 1);
  }
  // Reads 0 beyond the start, so a match the history cannot satisfy can still be written.
  std::uint8_t at(std::uint32_t distance) const {
    return distance <= history_.size() ? history_[history_.size() - distance] : 0;
  }

  // A top byte of 0xFF may still turn to 0x00 through a later carry, so it is only counted. Cache
  // 0x12 with cache_size_ 3 and a carry comes out as 0x13, 0x00, 0x00.
  void shift_low() {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<std::uint8_t>(low_ >> 32);
      std::uint8_t temp = cache_;
      do {
        out_.push_back(static_cast<std::uint8_t>(temp + carry));
        temp = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }

  void normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }

  // p is the chance of a 0 in 2048ths: from 1024 a 0 moves it to 1056, a 1 to 992. The shift by 5
  // stops it at 31 and 2017, so neither share of the range is ever empty.
  void encode_bit(std::size_t index, std::uint32_t bit) {
    std::uint16_t& p = probs_[index];
    const std::uint32_t bound = (range_ >> 11) * p;
    if (bit == 0) {
      range_ = bound;
      p = static_cast<std::uint16_t>(p + ((2048 - p) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      p = static_cast<std::uint16_t>(p - (p >> 5));
    }
    normalize();
  }

  // The leading 1 in m gives each bit prefix its own node: value 5 in 3 bits visits nodes 1, 3 and
  // 6.
  void encode_tree(std::size_t base, unsigned bits, std::uint32_t value) {
    std::uint32_t m = 1;
    for (unsigned i = bits; i-- > 0;) {
      const std::uint32_t b = (value >> i) & 1;
      encode_bit(base + m, b);
      m = (m << 1) | b;
    }
  }

  void encode_reverse(std::size_t base, unsigned bits, std::uint32_t value) {
    std::uint32_t m = 1;
    for (unsigned i = 0; i < bits; ++i) {
      const std::uint32_t b = (value >> i) & 1;
      encode_bit(base + m, b);
      m = (m << 1) | b;
    }
  }

  void encode_direct(unsigned bits, std::uint32_t value) {
    for (unsigned i = bits; i-- > 0;) {
      range_ >>= 1;
      if ((value >> i) & 1) low_ += range_;
      normalize();
    }
  }

  void encode_length(std::size_t base, std::uint32_t len, std::uint32_t ps) {
    if (len < 8) {
      encode_bit(base, 0);
      encode_tree(base + 2 + (ps << 3), 3, len);
    } else if (len < 16) {
      encode_bit(base, 1);
      encode_bit(base + 1, 0);
      encode_tree(base + 2 + 128 + (ps << 3), 3, len - 8);
    } else {
      encode_bit(base, 1);
      encode_bit(base + 1, 1);
      encode_tree(base + 2 + 256, 8, len - 16);
    }
  }

  // Distance 43 arrives as 42: top bit 5, slot 10, 4 extra bits over base 32, remainder 10.
  void encode_distance(std::uint32_t dist, std::uint32_t len) {
    std::uint32_t slot = 0;
    if (dist < 4) {
      slot = dist;
    } else {
      const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(dist));
      slot = (top << 1) | ((dist >> (top - 1)) & 1);
    }
    encode_tree(kPosSlot + (std::min<std::uint32_t>(len, 3) << 6), 6, slot);
    if (slot < 4) return;
    const unsigned extra = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << extra;
    const std::uint32_t reduced = dist - base;
    if (slot < 14) {
      // Subtracting slot packs the trees for slots 4 to 13 tightly; their last node is at offset
      // 114, just before kAlign.
      encode_reverse(kSpecPos + base - slot, extra, reduced);
    } else {
      encode_direct(extra - 4, reduced >> 4);
      encode_reverse(kAlign, 4, reduced & 0xF);
    }
  }

  Properties props_;
  std::vector<std::uint16_t> probs_;
  std::uint32_t state_ = 0;
  std::array<std::uint32_t, 4> rep_{};
  std::vector<std::uint8_t> history_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFF;
  std::uint8_t cache_ = 0;
  std::uint64_t cache_size_ = 1;
  std::vector<std::uint8_t> out_;
};

}  // namespace clean_codecs::lzma::testing
