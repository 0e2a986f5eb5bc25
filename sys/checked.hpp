#pragma once

// Sizes and offsets read from files go through these helpers: a value that would wrap is
// either refused (std::nullopt) or held at the type's limit, never silently wrapped.

#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace sys::checked {

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> add(T a, T b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> sub(T a, T b) {
  if (b > a) return std::nullopt;
  return static_cast<T>(a - b);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> mul(T a, T b) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T a, T b) {
  return add(a, b).value_or(std::numeric_limits<T>::max());
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_sub(T a, T b) {
  return sub(a, b).value_or(T{0});
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_mul(T a, T b) {
  return mul(a, b).value_or(std::numeric_limits<T>::max());
}

// a / b rounded up; b must not be 0.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T ceil_div(T a, T b) {
  return static_cast<T>(a / b + (a % b != 0 ? 1 : 0));
}

// Converts between integer types, refusing values the target cannot hold.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> narrow(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

}  // namespace sys::checked
