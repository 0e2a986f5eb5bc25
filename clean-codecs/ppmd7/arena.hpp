#pragma once

// The memory of one PPMd model: a zero-filled block of model size + 13 bytes addressed by 32-bit
// byte offsets, with offset 0 standing for "none". Offset 0 itself is never allocated, the text
// area grows upward from offset 1 and units of 12 bytes are taken from the top; the 12 bytes
// above the top of the units area serve as a scratch node while free blocks are glued.
//
// Every read and write is checked against the block's length. A reference outside it cannot
// come from a sound model, so instead of trusting offsets the way a pointer-based decoder does,
// a bad one sets a sticky fault flag, reads as zero and writes nothing; the decoding step looks
// at the flag when the symbol is done and turns it into an error. Loops that follow references
// are bounded separately, so a faulted model always stops.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace clean_codecs::ppmd7 {

// Records are little-endian; loads and stores copy them whole.
static_assert(std::endian::native == std::endian::little, "the arena accessors assume a little-endian host");

inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr unsigned kNumIndexes = 38;
// Offset 0 (none) below the text area and one scratch unit above the units area.
inline constexpr std::uint32_t kArenaExtra = 1 + kUnitSize;

class Arena {
 public:
  // A zero-filled arena for a model of `model_size` bytes; none when memory cannot be had.
  static std::optional<Arena> create(std::uint32_t model_size);

  [[nodiscard]] std::uint32_t length() const { return length_; }
  [[nodiscard]] bool fault() const { return fault_; }
  void set_fault() { fault_ = true; }
  void clear_fault() { fault_ = false; }

  std::uint8_t u8(std::uint32_t off) {
    if (off >= length_) return bad<std::uint8_t>();
    return data_[off];
  }
  std::uint16_t u16(std::uint32_t off) {
    if (!fits(off, 2)) return bad<std::uint16_t>();
    std::uint16_t v;
    std::memcpy(&v, data_.get() + off, 2);
    return v;
  }
  std::uint32_t u32(std::uint32_t off) {
    if (!fits(off, 4)) return bad<std::uint32_t>();
    std::uint32_t v;
    std::memcpy(&v, data_.get() + off, 4);
    return v;
  }
  void set_u8(std::uint32_t off, std::uint32_t v) {
    if (off >= length_) return set_fault();
    data_[off] = static_cast<std::uint8_t>(v);
  }
  void set_u16(std::uint32_t off, std::uint32_t v) {
    if (!fits(off, 2)) return set_fault();
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(data_.get() + off, &w, 2);
  }
  void set_u32(std::uint32_t off, std::uint32_t v) {
    if (!fits(off, 4)) return set_fault();
    std::memcpy(data_.get() + off, &v, 4);
  }
  // A hint that `off` is read soon; nothing when it lies outside.
  void prefetch(std::uint32_t off) const {
    if (off < length_) __builtin_prefetch(data_.get() + off);
  }
  // Copies `len` bytes inside the arena; the ranges may overlap.
  void move(std::uint32_t dst, std::uint32_t src, std::uint32_t len) {
    if (!fits(dst, len) || !fits(src, len)) return set_fault();
    std::memmove(data_.get() + dst, data_.get() + src, len);
  }
  // The bytes [off, off + len) for a loop over a whole record array, checked once; null (and a
  // fault) when they are not all inside the arena.
  const std::uint8_t* view(std::uint32_t off, std::uint32_t len) {
    if (!fits(off, len)) return set_fault(), nullptr;
    return data_.get() + off;
  }
  // Copies one 6-byte state record.
  void move_state(std::uint32_t dst, std::uint32_t src) {
    if (!fits(dst, 6) || !fits(src, 6)) return set_fault();
    std::uint8_t tmp[6];
    std::memcpy(tmp, data_.get() + src, 6);
    std::memcpy(data_.get() + dst, tmp, 6);
  }
  // Exchanges two 6-byte state records.
  void swap_states(std::uint32_t x, std::uint32_t y) {
    if (!fits(x, 6) || !fits(y, 6)) return set_fault();
    std::uint8_t tmp[6];
    std::memcpy(tmp, data_.get() + x, 6);
    std::memmove(data_.get() + x, data_.get() + y, 6);
    std::memcpy(data_.get() + y, tmp, 6);
  }
  // Whether [off, off + len) lies inside the arena.
  [[nodiscard]] bool fits(std::uint32_t off, std::uint32_t len) const {
    return std::uint64_t{off} + len <= length_;
  }

 private:
  // Releases the block: a mapping of `mapped` bytes, or a heap block when that is 0.
  struct Free {
    std::size_t mapped = 0;
    void operator()(std::uint8_t* p) const;
  };
  Arena(std::uint8_t* data, std::size_t mapped, std::uint32_t length) : data_(data, Free{mapped}), length_(length) {}
  template <class T>
  T bad() {
    fault_ = true;
    return 0;
  }

  std::unique_ptr<std::uint8_t[], Free> data_;
  std::uint32_t length_ = 0;
  bool fault_ = false;
};

// Where a range decoder gets its bytes: one at a time, 0 once the source is exhausted.
struct ByteReader {
  std::uint8_t (*read)(void* ctx) = nullptr;
  void* ctx = nullptr;
  std::uint8_t next() const { return read == nullptr ? std::uint8_t{0} : read(ctx); }
};

// The registers of a range decoder; `low` is used by the carry-less kind only.
struct RangeRegs {
  std::uint32_t range = 0;
  std::uint32_t code = 0;
  std::uint32_t low = 0;
};

inline constexpr std::uint32_t kTop = 1u << 24;
inline constexpr std::uint32_t kBot = 1u << 15;

// The coder of 7z PPMd folders: code is kept relative to the bottom of the range.
class RangeDecoder7z {
 public:
  RangeDecoder7z(RangeRegs& regs, ByteReader in) : r_(regs), in_(in) {}
  bool bad() const { return bad_; }
  // The count inside `total`; a total the range cannot be split into is a fault.
  std::uint32_t threshold(std::uint32_t total) {
    if (total == 0 || total > r_.range) return fail();
    r_.range /= total;
    return r_.code / r_.range;
  }
  void decode(std::uint32_t start, std::uint32_t size) {
    r_.code -= start * r_.range;
    r_.range *= size;
    normalize();
  }
  // Bit 0 when the code lies below size0 parts of `total`.
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
    const std::uint32_t bound = (r_.range / total) * size0;
    unsigned bit;
    if (r_.code < bound) {
      bit = 0;
      r_.range = bound;
    } else {
      bit = 1;
      r_.code -= bound;
      r_.range -= bound;
    }
    normalize();
    return bit;
  }

 private:
  void normalize() {
    while (r_.range < kTop) {
      if (r_.range == 0) {
        bad_ = true;
        return;
      }
      r_.code = (r_.code << 8) | in_.next();
      r_.range <<= 8;
    }
  }
  std::uint32_t fail() {
    bad_ = true;
    return 0;
  }
  RangeRegs& r_;
  ByteReader in_;
  bool bad_ = false;
};

// The carry-less coder of RAR PPMd blocks and of PPMd8: code is absolute, low is tracked, and
// the range is cut back whenever low and low + range straddle a byte boundary.
class RangeDecoderRar {
 public:
  RangeDecoderRar(RangeRegs& regs, ByteReader in) : r_(regs), in_(in) {}
  bool bad() const { return bad_; }
  std::uint32_t threshold(std::uint32_t total) {
    if (total == 0 || total > r_.range) return fail();
    r_.range /= total;
    return (r_.code - r_.low) / r_.range;
  }
  void decode(std::uint32_t start, std::uint32_t size) {
    r_.low += start * r_.range;
    r_.range *= size;
    normalize();
  }
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
    const std::uint32_t count = threshold(total);
    if (bad_) return 0;
    if (count < size0) {
      decode(0, size0);
      return 0;
    }
    decode(size0, total - size0);
    return 1;
  }

 private:
  void normalize() {
    for (;;) {
      if ((r_.low ^ (r_.low + r_.range)) >= kTop) {
        if (r_.range >= kBot) return;
        r_.range = (0u - r_.low) & (kBot - 1);
      }
      // A range cut back to nothing would shift forever without changing anything.
      if (r_.range == 0) {
        bad_ = true;
        return;
      }
      r_.code = (r_.code << 8) | in_.next();
      r_.range <<= 8;
      r_.low <<= 8;
    }
  }
  std::uint32_t fail() {
    bad_ = true;
    return 0;
  }
  RangeRegs& r_;
  ByteReader in_;
  bool bad_ = false;
};

// Secondary escape estimation context.
struct See {
  std::uint16_t summ = 0;
  std::uint8_t shift = 0;
  std::uint8_t count = 0;

  // Takes out the current estimate and answers it (at least 1).
  std::uint32_t mean() {
    const unsigned r = static_cast<unsigned>(summ >> shift);
    summ = static_cast<std::uint16_t>(summ - r);
    return r + (r == 0 ? 1u : 0u);
  }
  void update() {
    if (shift < 7 && --count == 0) {
      summ = static_cast<std::uint16_t>(summ << 1);
      count = static_cast<std::uint8_t>(3u << shift++);
    }
  }
};

inline constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
inline constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                 0x64A1, 0x5ABC, 0x6632, 0x6051};
inline constexpr std::uint32_t kBinScale = 1u << 14;
inline constexpr unsigned kMaxFreq = 124;

inline std::uint16_t bin_update0(std::uint16_t prob) {
  return static_cast<std::uint16_t>(prob + (1u << 7) - ((prob + 32u) >> 7));
}
inline std::uint16_t bin_update1(std::uint16_t prob) {
  return static_cast<std::uint16_t>(prob - ((prob + 32u) >> 7));
}

// Unit-count ↔ size-index tables shared by both models.
struct UnitTables {
  std::uint8_t indx2units[kNumIndexes]{};
  std::uint8_t units2indx[128]{};
  constexpr UnitTables() {
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      do {
        units2indx[k++] = static_cast<std::uint8_t>(i);
      } while (--step);
      indx2units[i] = static_cast<std::uint8_t>(k);
    }
  }
};
inline constexpr UnitTables kUnits{};

}  // namespace clean_codecs::ppmd7
