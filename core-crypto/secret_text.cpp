/*
 * Implements a growable secret text buffer on the ordinary heap. Replacing, growing, moving over
 * and destroying all go through one wipe, which zeroes the full capacity before freeing it. Size
 * never exceeds capacity, and a buffer exists whenever capacity is above zero.
 */
#include "core-crypto/secret_text.hpp"

#include "core-crypto/sodium.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace core_crypto::secret_text {

SecretText::~SecretText() { wipe(); }

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretText& SecretText::operator=(std::string_view text) {
  if (text.size() <= capacity_) {
    // In place; memmove because the text may be a part of this one.
    if (!text.empty()) std::memmove(data_.get(), text.data(), text.size());
    // Replacing 8 bytes with 3 zeroes bytes 3 to 7, the rest of the old text.
    if (size_ > text.size()) sodium::memzero(std::span(data_.get() + text.size(), size_ - text.size()));
    size_ = text.size();
    return *this;
  }
  // Allocated before the wipe, so a throwing allocation leaves the old text intact.
  auto fresh = std::make_unique<char[]>(text.size());
  std::memcpy(fresh.get(), text.data(), text.size());
  wipe();
  data_ = std::move(fresh);
  size_ = text.size();
  capacity_ = text.size();
  return *this;
}

void SecretText::wipe() {
  if (data_) sodium::memzero(std::span(data_.get(), capacity_));
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void SecretText::grow_to(std::size_t capacity) {
  auto bigger = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  // wipe resets size_, so the length is saved first.
  const std::size_t kept = size_;
  wipe();
  data_ = std::move(bigger);
  size_ = kept;
  capacity_ = capacity;
}

void SecretText::push_back(char c) {
  // Capacity goes 0, 64, 128 and so on; the 65th character triggers the second step.
  if (size_ == capacity_) grow_to(std::max<std::size_t>(64, capacity_ * 2));
  data_[size_++] = c;
}

// "ab\r\n" becomes "ab", each dropped byte being zeroed; line ends inside the text stay.
void SecretText::trim_line_end() {
  while (size_ > 0 && (data_[size_ - 1] == '\n' || data_[size_ - 1] == '\r')) {
    data_[--size_] = 0;
  }
}

}  // namespace core_crypto::secret_text
