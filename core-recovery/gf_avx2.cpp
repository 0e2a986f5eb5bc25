/*
 * Walks shards 64 bytes at a time, loading a group's 32 low bytes and 32 high bytes into one
 * register each, so that 32 field elements are handled together. The multiplying kernels first
 * spread the multiplier's nibble tables over registers, once per call, then send each group
 * through the same table lookup. The two butterflies combine that product with XORs in opposite
 * orders, which makes one undo the other for the same multiplier.
 */
#include <immintrin.h>

#include "core-recovery/gf_kernels.hpp"

// Only these functions use AVX2; they are reached after a run-time check of the processor.
#define KX_AVX2 __attribute__((target("avx2")))

namespace core_recovery::gf::detail {
namespace {

// The byte shuffle looks up only within its own 128-bit lane, so each 16-byte table is held twice,
// once per lane.
struct Vectors {
  __m256i lo[4];
  __m256i hi[4];
};

KX_AVX2 inline Vectors load_tables(const NibbleTables& m) {
  Vectors v;
  for (int k = 0; k < 4; ++k) {
    // This load needs 16-byte alignment. The alignas(16) of NibbleTables gives it for the first
    // row, and rows of 16 bytes keep it for the others.
    v.lo[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[k])));
    v.hi[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[k])));
  }
  return v;
}

// Multiplies the 32 elements whose low bytes are in `lo` and high bytes in `hi`.
KX_AVX2 inline void multiply(const Vectors& v, __m256i lo, __m256i hi, __m256i& out_lo, __m256i& out_hi) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i n0 = _mm256_and_si256(lo, mask);
  // There is no byte-wise shift, so the 64-bit one drags in bits of the neighbouring byte and the
  // mask drops them. Indices stay in 0..15; a set top bit would make the shuffle return zero.
  const __m256i n1 = _mm256_and_si256(_mm256_srli_epi64(lo, 4), mask);
  const __m256i n2 = _mm256_and_si256(hi, mask);
  const __m256i n3 = _mm256_and_si256(_mm256_srli_epi64(hi, 4), mask);
  // For the element 0x1234 the nibbles n0..n3 are 4, 3, 2, 1, and the low result byte is lo[0][4]
  // ^ lo[1][3] ^ lo[2][2] ^ lo[3][1].
  out_lo = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(v.lo[0], n0), _mm256_shuffle_epi8(v.lo[1], n1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(v.lo[2], n2), _mm256_shuffle_epi8(v.lo[3], n3)));
  out_hi = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(v.hi[0], n0), _mm256_shuffle_epi8(v.hi[1], n1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(v.hi[2], n2), _mm256_shuffle_epi8(v.hi[3], n3)));
}

KX_AVX2 inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KX_AVX2 inline void store(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

KX_AVX2 void xor_avx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  for (std::size_t off = 0; off < len; off += 32) {
    store(dst + off, _mm256_xor_si256(load(dst + off), load(src + off)));
  }
}

KX_AVX2 void mul_avx2(std::uint8_t* data, std::size_t len, const NibbleTables& m) {
  const Vectors v = load_tables(m);
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    __m256i lo;
    __m256i hi;
    multiply(v, load(data + off), load(data + off + 32), lo, hi);
    store(data + off, lo);
    store(data + off + 32, hi);
  }
}

KX_AVX2 void mul_add_avx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, const NibbleTables& m) {
  const Vectors v = load_tables(m);
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    __m256i lo;
    __m256i hi;
    multiply(v, load(src + off), load(src + off + 32), lo, hi);
    store(dst + off, _mm256_xor_si256(load(dst + off), lo));
    store(dst + off + 32, _mm256_xor_si256(load(dst + off + 32), hi));
  }
}

KX_AVX2 void ifft_butterfly_avx2(std::uint8_t* a, std::uint8_t* b, std::size_t len, const NibbleTables& m) {
  const Vectors v = load_tables(m);
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    const __m256i a_lo = load(a + off);
    const __m256i a_hi = load(a + off + 32);
    // The product below must come from the updated b, so b is XORed with the old a first.
    const __m256i b_lo = _mm256_xor_si256(load(b + off), a_lo);
    const __m256i b_hi = _mm256_xor_si256(load(b + off + 32), a_hi);
    store(b + off, b_lo);
    store(b + off + 32, b_hi);
    __m256i p_lo;
    __m256i p_hi;
    multiply(v, b_lo, b_hi, p_lo, p_hi);
    store(a + off, _mm256_xor_si256(a_lo, p_lo));
    store(a + off + 32, _mm256_xor_si256(a_hi, p_hi));
  }
}

KX_AVX2 void fft_butterfly_avx2(std::uint8_t* a, std::uint8_t* b, std::size_t len, const NibbleTables& m) {
  const Vectors v = load_tables(m);
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    const __m256i b_lo = load(b + off);
    const __m256i b_hi = load(b + off + 32);
    __m256i p_lo;
    __m256i p_hi;
    multiply(v, b_lo, b_hi, p_lo, p_hi);
    // Here the product comes from the old b, and b then takes the new a. After the inverse
    // butterfly this first restores a, then b.
    const __m256i a_lo = _mm256_xor_si256(load(a + off), p_lo);
    const __m256i a_hi = _mm256_xor_si256(load(a + off + 32), p_hi);
    store(a + off, a_lo);
    store(a + off + 32, a_hi);
    store(b + off, _mm256_xor_si256(b_lo, a_lo));
    store(b + off + 32, _mm256_xor_si256(b_hi, a_hi));
  }
}

bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace core_recovery::gf::detail
