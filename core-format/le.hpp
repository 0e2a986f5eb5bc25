#pragma once

// Little-endian integers at byte offsets, the container's one integer byte order.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core_format::le {

template <std::unsigned_integral T>
void store(std::span<std::uint8_t> out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads sizeof(T) bytes at `at`; the caller has checked they exist.
template <std::unsigned_integral T>
T load(std::span<const std::uint8_t> in, std::size_t at = 0) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{in[at + i]} << (8 * i));
  return value;
}

template <std::unsigned_integral T>
void append(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace core_format::le
