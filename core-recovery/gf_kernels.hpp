#pragma once

// Kernels behind the shard operations of gf.hpp; private to core-recovery.
//
// Multiplying by a fixed field element is linear over GF(2), so the product of an element
// splits into the products of its four nibbles. The vectorised kernels look those up sixteen
// at a time with byte shuffles: eight 16-entry tables (low and high result byte for each
// nibble position) per multiplier.

#include <cstddef>
#include <cstdint>

#include "core-recovery/gf.hpp"

namespace core_recovery::gf::detail {

struct NibbleTables {
  alignas(16) std::uint8_t lo[4][16];
  alignas(16) std::uint8_t hi[4][16];
};

NibbleTables nibble_tables(const GfTables& t, std::uint16_t log_m);

bool cpu_has_avx2();

// All lengths are multiples of kGroupBytes.
void xor_avx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len);
void mul_avx2(std::uint8_t* data, std::size_t len, const NibbleTables& m);
// dst ^= src · m
void mul_add_avx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, const NibbleTables& m);
// b ^= a, then a ^= b · m (the inverse transform's butterfly)
void ifft_butterfly_avx2(std::uint8_t* a, std::uint8_t* b, std::size_t len, const NibbleTables& m);
// a ^= b · m, then b ^= a (the forward transform's butterfly)
void fft_butterfly_avx2(std::uint8_t* a, std::uint8_t* b, std::size_t len, const NibbleTables& m);

}  // namespace core_recovery::gf::detail
