/*
 * Implements guarded storage for keys and passwords on libsodium's secure heap. A sealed region is
 * allocated, filled through a callback and then made read-only; keys and passwords each wrap one.
 * Scratch regions stay writable and pass from a mutex-protected free list to a borrower, who lends
 * them out one loan at a time and returns them on destruction. Moving empties the source object,
 * so a region is freed by one owner. Failures come back as results, except in the pool, where
 * borrowing yields an empty holder.
 */
#include "core-crypto/secret.hpp"

#include <climits>
#include <cstring>
#include <ostream>

#include <sodium/randombytes.h>
#include <sodium/utils.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include "core-crypto/sodium.hpp"
#include "sys/utf8.hpp"

namespace core_crypto::secret {

// --- Guarded ---------------------------------------------------------------------------------

Result<Guarded> Guarded::allocate(std::size_t length) {
  // libsodium must be initialised before its secure heap is used, so this check comes ahead of the
  // allocation.
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  // A zero-length secret still gets one byte, so every Guarded owns a real region.
  void* region = sodium_malloc(length == 0 ? 1 : length);
  // The error carries the length asked for, so a failed empty secret reports 0 and not the 1 byte
  // requested from libsodium.
  if (region == nullptr) return sys::fail(CryptoError{error::SecureAlloc{length}});
  return Guarded(static_cast<std::uint8_t*>(region), length);
}

// Called by create once the fill has succeeded; from then on a write through any pointer into the
// region faults.
void Guarded::seal() { sodium_mprotect_readonly(data_); }

// Clearing both fields makes a second call do nothing, so move assignment and the destructor can
// share it.
void Guarded::release() noexcept {
  // sodium_free makes the region writable again, checks its canary and wipes it.
  if (data_ != nullptr) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

Guarded::Guarded(Guarded&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Guarded& Guarded::operator=(Guarded&& other) noexcept {
  // Without this test a self-move would free the region and leave the object empty.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Guarded::~Guarded() { release(); }

Result<Guarded> Guarded::copy_of(std::span<const std::uint8_t> bytes) {
  return create(bytes.size(), [bytes](std::span<std::uint8_t> out) {
    // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  });
}

// --- Scratch ---------------------------------------------------------------------------------

Result<Scratch> Scratch::create(std::size_t length) {
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  void* region = sodium_malloc(length == 0 ? 1 : length);
  if (region == nullptr) return sys::fail(CryptoError{error::SecureAlloc{length}});
  // sodium_malloc does not hand out zeroed memory; clearing it here makes a new region look the
  // same as one whose loan has ended.
  sodium_memzero(region, length == 0 ? 1 : length);
  return Scratch(static_cast<std::uint8_t*>(region), length);
}

Scratch::Scratch(Scratch&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      lent_(std::exchange(other.lent_, false)) {}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
  // The lent flag travels with the region. A Loan points to the Scratch object and not to the
  // memory, so move a Scratch only between loans.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    lent_ = std::exchange(other.lent_, false);
  }
  return *this;
}

Scratch::~Scratch() { release(); }

void Scratch::release() noexcept {
  // sodium_free wipes the region as it releases it.
  if (data_ != nullptr) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

std::optional<Scratch::Loan> Scratch::lend() {
  // A moved-from Scratch has no region and lends nothing, just like one already on loan.
  if (lent_ || data_ == nullptr) return std::nullopt;
  lent_ = true;
  return Loan(*this);
}

Scratch::Loan& Scratch::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    // The loan held so far is wiped and returned before the other one is taken over.
    end();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Scratch::Loan::end() noexcept {
  // A moved-from loan has no owner and so ends nothing; the loan it was moved into does the
  // wiping.
  if (owner_ == nullptr) return;
  // Wiped before the flag is cleared, so the next lend starts from zeros.
  sodium_memzero(owner_->data_, owner_->size_);
  owner_->lent_ = false;
  owner_ = nullptr;
}

ScratchPool::Borrowed ScratchPool::borrow() {
  if (length_ == 0) return Borrowed(this, std::nullopt);
  {
    // The lock covers just the free list. Creating a region happens after it is dropped, so a slow
    // allocation does not hold up other borrowers.
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Scratch scratch = std::move(free_.back());
      free_.pop_back();
      return Borrowed(this, std::move(scratch));
    }
  }
  auto made = Scratch::create(length_);
  // An allocation failure is not reported: the caller sees a null get() and carries on without
  // scratch.
  if (!made) return Borrowed(this, std::nullopt);
  return Borrowed(this, std::move(*made));
}

// Reached from the destructor of Borrowed. The region joins the end of the list, where borrow
// takes from, and stays allocated for reuse.
void ScratchPool::give_back(Scratch scratch) {
  const std::lock_guard lock(mutex_);
  free_.push_back(std::move(scratch));
}

// --- Fmk -------------------------------------------------------------------------------------

Result<Fmk> Fmk::generate() {
  // The random bytes are generated inside the region, so no copy of the key passes through an
  // ordinary buffer here.
  auto key = Guarded::create(kLength, [](std::span<std::uint8_t> out) {
    randombytes_buf(out.data(), out.size());
  });
  if (!key) return sys::fail(key.error());
  return Fmk(std::move(*key));
}

Result<Fmk> Fmk::from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kLength) {
    return sys::fail(CryptoError{error::Length{"секрету", bytes.size(), kLength}});
  }
  auto key = Guarded::copy_of(bytes);
  if (!key) return sys::fail(key.error());
  return Fmk(std::move(*key));
}

// Goes through the length check again, so cloning a moved-from key, which has 0 bytes, fails with
// a Length error.
Result<Fmk> Fmk::try_clone() const { return from_slice(bytes()); }

// --- Password --------------------------------------------------------------------------------

namespace {

// First pass: only counts the bytes of the normalised text, which is discarded.
class CountingSink final : public icu::ByteSink {
 public:
  void Append(const char*, std::int32_t n) override { total += static_cast<std::size_t>(n); }
  std::size_t total = 0;
};

// Second pass: writes the normalised text straight into the guarded region.
class RegionSink final : public icu::ByteSink {
 public:
  explicit RegionSink(std::span<std::uint8_t> region) : region_(region) {}
  void Append(const char* bytes, std::int32_t n) override {
    const auto count = static_cast<std::size_t>(n);
    // written never exceeds the region size, so the subtraction cannot wrap. With 5 bytes of room
    // and 3 written, a chunk of 3 is refused because 3 > 2. The flag then stays set, so no later
    // chunk can land after a gap.
    if (overflow || count > region_.size() - written) {
      overflow = true;
      return;
    }
    std::memcpy(region_.data() + written, bytes, count);
    written += count;
  }
  std::span<std::uint8_t> region_;
  std::size_t written = 0;
  bool overflow = false;
};

CryptoError registry_error(const char* text) { return CryptoError{error::Registry{text}}; }

}  // namespace

Result<Password> Password::create(std::string_view text) {
  // ICU measures text in 32-bit lengths; nothing that long could be held in guarded memory.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return sys::fail(CryptoError{error::SecureAlloc{text.size()}});
  }
  // Checked before normalising, so ill-formed input gets its own error and ICU sees valid text
  // only.
  if (!sys::utf8::is_valid(text)) return sys::fail(registry_error("пароль не UTF-8"));

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return sys::fail(registry_error("нормалізатор NFC недоступний"));
  // The narrowing cast is exact because longer text was refused above. The piece only refers to
  // the caller's text, which both passes read.
  const icu::StringPiece source(text.data(), static_cast<std::int32_t>(text.size()));

  // A guarded region cannot grow, so its exact size must be known first. For "e" followed by
  // U+0301 the input is 3 bytes, but the composed U+00E9 counts as 2.
  CountingSink counter;
  nfc->normalizeUTF8(0, source, counter, nullptr, status);
  if (U_FAILURE(status)) return sys::fail(registry_error("нормалізатор NFC недоступний"));

  auto region = Guarded::create(counter.total, [&](std::span<std::uint8_t> out) -> Result<void> {
    RegionSink sink(out);
    UErrorCode second = U_ZERO_ERROR;
    nfc->normalizeUTF8(0, source, sink, nullptr, second);
    // A short second pass would leave unfilled bytes at the end of the password, and a long one
    // would not fit. Either fails the fill, and create then releases the region unsealed.
    if (U_FAILURE(second) || sink.overflow || sink.written != counter.total) {
      return sys::fail(registry_error("довжина NFC змінилась"));
    }
    return {};
  });
  if (!region) return sys::fail(region.error());
  return Password(std::move(*region));
}

Result<Password> Password::from_utf8(std::span<const std::uint8_t> bytes) {
  return create(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Copies the stored bytes as they are; they are already in NFC and need no second pass.
Result<Password> Password::try_clone() const {
  auto copy = text_.try_clone();
  if (!copy) return sys::fail(copy.error());
  return Password(std::move(*copy));
}

std::ostream& operator<<(std::ostream& out, const Password&) { return out << Password::kDebugText; }

}  // namespace core_crypto::secret
