#pragma once

// Secret text while it is being typed or read: a password at the terminal, in a window's
// password field, a line of a password file. It grows a character at a time and is replaced as
// the user types, so it lives in ordinary memory rather than a sealed guarded region; it is
// never copied, and its bytes are overwritten with zeros whenever it is dropped, replaced,
// cleared or grown. A `Password` is made from it only when the secret is used.

#include <cstddef>
#include <memory>
#include <string_view>

namespace core_crypto::secret_text {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { *this = text; }
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Replaces the text; the former bytes are wiped. `text` may point into this text itself.
  SecretText& operator=(std::string_view text);

  void push_back(char c);
  // Drops every "\r" and "\n" at the end.
  void trim_line_end();
  // Wipes the text and releases its memory.
  void clear() { wipe(); }

  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  // Byte for byte; lengths and contents of typed texts are not secret from their typist.
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

 private:
  void wipe();
  // Room for `capacity` bytes, keeping the text; the former buffer is wiped.
  void grow_to(std::size_t capacity);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace core_crypto::secret_text

namespace core_crypto {
using secret_text::SecretText;
}  // namespace core_crypto
