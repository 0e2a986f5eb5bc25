#pragma once

// Secrets in guarded memory. Every key and password of the program lives in a `Guarded` region:
// allocated with guard pages, written once, read-only afterwards and wiped when released.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core-crypto/error.hpp"
#include "sys/result.hpp"

namespace core_crypto::secret {

template <class T>
using Result = sys::Result<T, CryptoError>;

// One secret byte string in guarded memory with exactly one owner. Copies only through
// `try_clone`. A zero-length secret still holds one (unused) byte of guarded memory.
class Guarded {
 public:
  Guarded(Guarded&& other) noexcept;
  Guarded& operator=(Guarded&& other) noexcept;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  ~Guarded();

  // Allocates `length` bytes, lets `fill` write them once, then seals them read-only. `fill`
  // takes a `std::span<std::uint8_t>` and returns nothing or a `Result<void>`; when it fails the
  // region is wiped and released and its error returned. Fails with `SodiumInit` or
  // `SecureAlloc` (carrying `length`).
  template <class Fill>
  static Result<Guarded> create(std::size_t length, Fill&& fill);

  // A new region holding a copy of `bytes`.
  static Result<Guarded> copy_of(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

  [[nodiscard]] Result<Guarded> try_clone() const { return copy_of(bytes()); }

 private:
  Guarded(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  static Result<Guarded> allocate(std::size_t length);
  [[nodiscard]] std::span<std::uint8_t> writable() { return {data_, size_}; }
  void seal();
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Guarded memory that is written again and again: taken once for an operation or for one of its
// worker threads and lent for one secret at a time (the one-time key of an entry and its
// expanded form), so that an entry costs no guarded allocation. Allocating, protecting and
// releasing guarded pages are changes of the process's memory map, which stall every other
// thread of the process; a key per entry made that the cost of packing many small files.
// The region has the guard pages, canary and locked pages of a `Guarded` one but stays
// writable; every loan is wiped when it ends, and the region is wiped again when released.
// A scratch region and its loans belong to one thread at a time; a loan must end before its
// region goes.
class Scratch {
 public:
  class Loan;

  // Fails with `SodiumInit` or `SecureAlloc` (carrying `length`).
  static Result<Scratch> create(std::size_t length);
  Scratch(Scratch&& other) noexcept;
  Scratch& operator=(Scratch&& other) noexcept;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  // The whole region for one secret; none while an earlier loan has not ended.
  [[nodiscard]] std::optional<Loan> lend();
  [[nodiscard]] std::size_t size() const { return size_; }
  // What the region holds now (for checking that a loan was wiped).
  [[nodiscard]] std::span<const std::uint8_t> view() const { return {data_, size_}; }

 private:
  Scratch(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool lent_ = false;
};

class Scratch::Loan {
 public:
  Loan(Loan&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Loan& operator=(Loan&& other) noexcept;
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
  // Wipes the region and gives it back.
  ~Loan() { end(); }

  [[nodiscard]] std::span<std::uint8_t> bytes() const { return {owner_->data_, owner_->size_}; }

 private:
  friend class Scratch;
  explicit Loan(Scratch& owner) : owner_(&owner) {}
  void end() noexcept;
  Scratch* owner_;
};

// Scratch regions for the threads of one operation, which come and go: a thread borrows one
// for a piece of work (a region is made when none is free) and gives it back, so the operation
// takes one region per thread working at the same time, however many entries they go through.
// Safe to use from several threads at once.
class ScratchPool {
 public:
  class Borrowed;

  // Regions of `length` bytes; 0: nothing is ever lent (the work needs no scratch).
  explicit ScratchPool(std::size_t length) : length_(length) {}
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;

  // A region for the caller alone until the result goes. It holds none when the length is 0
  // or guarded memory cannot be had; the work then goes without, as it would with no pool.
  [[nodiscard]] Borrowed borrow();

 private:
  void give_back(Scratch scratch);

  std::size_t length_;
  std::mutex mutex_;
  std::vector<Scratch> free_;  // guarded by mutex_
};

class ScratchPool::Borrowed {
 public:
  Borrowed(Borrowed&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), scratch_(std::exchange(other.scratch_, std::nullopt)) {}
  Borrowed& operator=(Borrowed&&) = delete;
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ~Borrowed() {
    if (pool_ != nullptr && scratch_) pool_->give_back(std::move(*scratch_));
  }

  [[nodiscard]] Scratch* get() { return scratch_ ? &*scratch_ : nullptr; }

 private:
  friend class ScratchPool;
  Borrowed(ScratchPool* pool, std::optional<Scratch> scratch) : pool_(pool), scratch_(std::move(scratch)) {}
  ScratchPool* pool_;
  std::optional<Scratch> scratch_;
};

// The archive's file master key: 32 random bytes.
class Fmk {
 public:
  static constexpr std::size_t kLength = 32;

  // A fresh key from the system's random source.
  static Result<Fmk> generate();
  // A key from exactly 32 bytes (`Length` naming "секрету" otherwise).
  static Result<Fmk> from_slice(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return key_.bytes(); }
  [[nodiscard]] Result<Fmk> try_clone() const;

 private:
  explicit Fmk(Guarded key) : key_(std::move(key)) {}
  Guarded key_;
};

// A password as UTF-8 text in Unicode NFC form, so that canonically equivalent inputs (composed
// or decomposed accents) give identical bytes and hence identical keys. The normalised text is
// written straight into guarded memory. It is never shown: streaming or formatting a Password
// prints "Password(приховано)".
class Password {
 public:
  // Normalises UTF-8 `text`. Errors: `Registry` "пароль не UTF-8" for ill-formed input,
  // `SodiumInit`, `SecureAlloc` (the byte length), `Registry` "довжина NFC змінилась".
  static Result<Password> create(std::string_view text);
  // The same for raw bytes (for instance read back from a secret store).
  static Result<Password> from_utf8(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return text_.bytes(); }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] Result<Password> try_clone() const;

  static constexpr std::string_view kDebugText = "Password(приховано)";

 private:
  explicit Password(Guarded text) : text_(std::move(text)) {}
  Guarded text_;
};

std::ostream& operator<<(std::ostream& out, const Password& password);

// ---------------------------------------------------------------------------------------------

template <class Fill>
Result<Guarded> Guarded::create(std::size_t length, Fill&& fill) {
  auto region = allocate(length);
  if (!region) return region;
  using FillResult = std::invoke_result_t<Fill, std::span<std::uint8_t>>;
  if constexpr (std::is_void_v<FillResult>) {
    std::forward<Fill>(fill)(region->writable());
  } else {
    auto filled = std::forward<Fill>(fill)(region->writable());
    if (!filled) return sys::fail(std::move(filled).error());  // region released by its destructor
  }
  region->seal();
  return region;
}

}  // namespace core_crypto::secret

template <>
struct fmt::formatter<core_crypto::secret::Password> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const core_crypto::secret::Password&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(core_crypto::secret::Password::kDebugText, ctx);
  }
};

namespace core_crypto {
using secret::Fmk;
using secret::Guarded;
using secret::Password;
using secret::Scratch;
using secret::ScratchPool;
}  // namespace core_crypto
