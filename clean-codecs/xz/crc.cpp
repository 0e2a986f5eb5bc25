/*
 * Computes both checks from tables built at compile time. Each function takes eight bytes per step
 * while that many remain, then finishes the last zero to seven one at a time. No state is kept
 * between calls; the caller carries the returned value.
 */
#include "clean-codecs/xz/crc.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace clean_codecs::xz {

namespace {

// Table k maps a byte to its remainder k bytes further on, so eight table look-ups replace
// eight rounds of the byte-at-a-time loop.
template <class T, T kPoly>
constexpr std::array<std::array<T, 256>, 8> make_tables() {
  std::array<std::array<T, 256>, 8> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    T r = static_cast<T>(b);
    // Reflected form: the lowest bit leaves first, so the remainder shifts right.
    for (int i = 0; i < 8; ++i) r = (r & 1) != 0 ? static_cast<T>((r >> 1) ^ kPoly) : static_cast<T>(r >> 1);
    t[0][b] = r;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    // Advances the entry of table k - 1 by one more zero byte.
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = static_cast<T>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  }
  return t;
}

constexpr auto kCrc32 = make_tables<std::uint32_t, 0xEDB88320u>();
constexpr auto kCrc64 = make_tables<std::uint64_t, 0xC96C5795D7870F42u>();

// Needs eight readable bytes at p, at any alignment; p[0] becomes the lowest byte on every host.
std::uint64_t load_le64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    std::uint64_t v = 0;
    for (std::size_t i = 8; i-- > 0;) v = (v << 8) | p[i];
    return v;
  }
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  const auto& t = kCrc32;
  std::uint32_t c = ~crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    // The 32-bit value reaches only the first four bytes. The first byte has seven after it, hence
    // t[7]; the last uses t[0].
    const std::uint64_t v = load_le64(p) ^ c;
    c = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
        t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint64_t crc64(std::span<const std::uint8_t> data, std::uint64_t crc) {
  const auto& t = kCrc64;
  std::uint64_t c = ~crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    // Here the running value covers all eight bytes.
    const std::uint64_t v = load_le64(p) ^ c;
    c = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
        t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace clean_codecs::xz
