// AES-256-GCM, kept apart from the plain libsodium calls so that a program using only those
// (the foreign-format helper) does not link OpenSSL, whose loading costs every start.

#include "core-crypto/sodium.hpp"

#include "core-crypto/evp.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <sodium/crypto_aead_aes256gcm.h>

namespace core_crypto::sodium {

namespace {

// libsodium wants its expanded key 16-byte aligned; guarded regions end at a page boundary,
// so the state is placed at the first aligned address inside a slightly larger region.
constexpr std::size_t kStateAlign = 16;
// Up to 15 bytes can be lost to alignment: a region whose address is 1 modulo 16 starts its state
// 15 bytes in, and the state still fits exactly.
constexpr std::size_t kStateRegion = sizeof(crypto_aead_aes256gcm_state) + kStateAlign - 1;

// Steps forward to the next multiple of 16. An address that is 8 modulo 16 gives offset 8; one
// already aligned gives 16 - 0 = 16, which the outer modulo turns into 0. The offset is counted in
// elements of P, so P must be a byte type.
template <class P>
P* align_state(P* region) {
  const auto address = reinterpret_cast<std::uintptr_t>(region);
  const auto offset = (kStateAlign - address % kStateAlign) % kStateAlign;
  return region + offset;
}

// Scratch memory holds the raw key first and the state region right after it. create_in cuts the
// loan by this layout, so the lengths have to change together.
static_assert(GcmContext::kScratchLength == GcmContext::kKeyLength + kStateRegion);

const crypto_aead_aes256gcm_state* state_of(const void* state) {
  return static_cast<const crypto_aead_aes256gcm_state*>(state);
}

CryptoError unavailable() { return CryptoError{error::Registry{"AES-256-GCM недоступний на цьому процесорі"}}; }
CryptoError portable_unavailable() {
  return CryptoError{error::Registry{"AES-256-GCM без інструкцій AES: бібліотеку libcrypto не завантажено"}};
}

// Expands `key` into `region` (kStateRegion bytes, zeroed first) at its first aligned address.
Result<const void*> expand_into(std::span<std::uint8_t> region, std::span<const std::uint8_t> key) {
  std::memset(region.data(), 0, region.size());
  auto* expanded = reinterpret_cast<crypto_aead_aes256gcm_state*>(align_state(region.data()));
  // The key is passed as a bare pointer, so its length has to be settled earlier: create compares
  // it with kKeyLength, and create_in cuts exactly that many bytes.
  if (crypto_aead_aes256gcm_beforenm(expanded, key.data()) != 0) return sys::fail(unavailable());
  return static_cast<const void*>(expanded);
}

// libsodium declares its buffer arguments non-null even for zero lengths; an empty buffer is
// handed over as a pointer to `placeholder`, which is never read or written.
std::uint8_t* non_null(std::span<std::uint8_t> buffer, std::uint8_t& placeholder) {
  return buffer.empty() ? &placeholder : buffer.data();
}

CryptoError auth_failed() { return CryptoError{error::AuthFailed{}}; }

// libsodium takes the nonce without a length and would read its fixed size whatever the span
// holds, so both seal_detached and open_detached run this before touching the buffer.
Result<void> check_lengths(std::span<const std::uint8_t> nonce) {
  if (nonce.size() != GcmContext::kNonceLength) {
    return sys::fail(CryptoError{error::Length{"nonce GCM", nonce.size(), GcmContext::kNonceLength}});
  }
  return {};
}

// The portable path: OpenSSL's AES-256-GCM, which picks its own code for the processor (its
// vector-permute AES where there are no AES instructions). Works in place (OpenSSL allows output == input), so no extra copy of the plaintext is made.
struct EvpCtxFree {
  // The free function is itself looked up at run time, so the deleter carries the table. The table
  // lives as long as the process and outlasts any context.
  const evp::Library* library;
  void operator()(EVP_CIPHER_CTX* ctx) const { library->ctx_free(ctx); }
};
using EvpCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCtxFree>;

enum class Direction { Encrypt, Decrypt };

// OpenSSL takes int lengths; longer inputs go through in pieces.
constexpr std::size_t kEvpPiece = std::size_t{1} << 30;

// Feeds `length` bytes through the cipher. A null `out` tells OpenSSL that the input is associated
// data, which is authenticated but produces no output. With 2.5 GiB the loop makes three calls, of
// 1, 1 and 0.5 GiB; with zero length it makes none and succeeds.
bool evp_update(const evp::Library& lib, EVP_CIPHER_CTX* ctx, Direction direction, std::uint8_t* out,
                const std::uint8_t* in, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(kEvpPiece, length - done);
    int written = 0;
    const int ok = direction == Direction::Encrypt
                       ? lib.encrypt_update(ctx, out ? out + done : nullptr, &written, in + done,
                                            static_cast<int>(piece))
                       : lib.decrypt_update(ctx, out ? out + done : nullptr, &written, in + done,
                                            static_cast<int>(piece));
    if (ok != 1) return false;
    // Progress is counted by the input piece, not by `written`: GCM works as a stream, so each
    // update yields as many bytes as it takes in.
    done += piece;
  }
  return true;
}

// Returns a context that has absorbed the associated data and is ready for the message, or an
// empty pointer if any step failed. evp_seal and evp_open test that pointer before going on.
EvpCtx evp_start(const evp::Library& lib, Direction direction, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad) {
  EvpCtx ctx(lib.ctx_new(), EvpCtxFree{&lib});
  if (!ctx) return ctx;
  const auto init = direction == Direction::Encrypt ? lib.encrypt_init : lib.decrypt_init;
  // The order matters. The cipher is chosen first, because the nonce length is a setting of that
  // cipher; the length is set before the call that reads the nonce; and the associated data has to
  // go in before the first message byte.
  if (init(ctx.get(), lib.aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      lib.ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      !evp_update(lib, ctx.get(), direction, nullptr, ad.data(), ad.size())) {
    ctx.reset();
  }
  return ctx;
}

bool evp_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> ad, std::span<std::uint8_t> buffer,
              GcmContext::Tag& tag) {
  // Dereferenced without a test because create and create_in refuse to build a portable context
  // when the library is null, and the loaded pointer does not change afterwards.
  const evp::Library& lib = *evp::library();
  auto ctx = evp_start(lib, Direction::Encrypt, key, nonce, ad);
  int written = 0;
  // The tag exists only once the final call has closed the message, so it is fetched last. The
  // final call gets no output buffer since GCM has no trailing block to write.
  return ctx && evp_update(lib, ctx.get(), Direction::Encrypt, buffer.data(), buffer.data(), buffer.size()) &&
         lib.encrypt_final(ctx.get(), nullptr, &written) == 1 &&
         lib.ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

// Decrypts in place and only then compares the tag, inside the final call. When this returns false
// the buffer may already hold unverified plaintext, which open_detached wipes.
bool evp_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> ad, std::span<std::uint8_t> buffer,
              std::span<const std::uint8_t> tag) {
  const evp::Library& lib = *evp::library();
  auto ctx = evp_start(lib, Direction::Decrypt, key, nonce, ad);
  // The control call takes a non-const pointer, so the tag is copied into a local array. The copy
  // relies on open_detached having checked that the tag is exactly kTagLength bytes.
  GcmContext::Tag expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  int written = 0;
  return ctx && evp_update(lib, ctx.get(), Direction::Decrypt, buffer.data(), buffer.data(), buffer.size()) &&
         lib.ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) == 1 &&
         lib.decrypt_final(ctx.get(), nullptr, &written) == 1;
}

}  // namespace

bool aes_gcm_hardware_available() {
  // libsodium answers "no" until it has been initialised and has probed the processor.
  return init().has_value() && crypto_aead_aes256gcm_is_available() == 1;
}

// Builds a context that owns its key. The portable form keeps just the key and a null state
// pointer, and that null is what later sends sealing and opening to OpenSSL. The hardware form
// also owns a second guarded region with the expanded key.
Result<GcmContext> GcmContext::create(bool portable, Guarded key) {
  if (auto ready = init(); !ready) return sys::fail(ready.error());
  if (key.size() != kKeyLength) {
    return sys::fail(CryptoError{error::Length{"ключа GCM", key.size(), kKeyLength}});
  }
  // This view is taken before `key` is moved into the context, so it depends on a moved Guarded
  // keeping its bytes at the same address.
  const auto key_view = key.bytes();
  if (portable) {
    if (evp::library() == nullptr) return sys::fail(portable_unavailable());
    return GcmContext(Owned{std::move(key), std::nullopt}, key_view, nullptr);
  }
  if (crypto_aead_aes256gcm_is_available() != 1) return sys::fail(unavailable());
  // The aligned address is known only inside the callback that fills the region, so it is carried
  // out through this variable. It points into the region that `state` then owns.
  const void* expanded = nullptr;
  auto state = Guarded::create(kStateRegion, [&](std::span<std::uint8_t> region) -> Result<void> {
    auto made = expand_into(region, key.bytes());
    if (!made) return sys::fail(made.error());
    expanded = *made;
    return {};
  });
  if (!state) return sys::fail(state.error());
  return GcmContext(Owned{std::move(key), std::move(*state)}, key_view, expanded);
}

// Builds a context inside borrowed memory. The caller must already have put the key in the first
// kKeyLength bytes. The loan moves into the context, which keeps using that memory. A larger
// region is accepted, and its tail is left alone.
Result<GcmContext> GcmContext::create_in(bool portable, Scratch::Loan loan) {
  if (auto ready = init(); !ready) return sys::fail(ready.error());
  const auto region = loan.bytes();
  if (region.size() < kScratchLength) {
    return sys::fail(CryptoError{error::Length{"scratch GCM", region.size(), kScratchLength}});
  }
  const auto key_view = region.first(kKeyLength);
  if (portable) {
    if (evp::library() == nullptr) return sys::fail(portable_unavailable());
    return GcmContext(std::move(loan), key_view, nullptr);
  }
  if (crypto_aead_aes256gcm_is_available() != 1) return sys::fail(unavailable());
  // The state region begins after the key, so zeroing it in expand_into cannot erase the key being
  // expanded.
  auto expanded = expand_into(region.subspan(kKeyLength, kStateRegion), key_view);
  if (!expanded) return sys::fail(expanded.error());
  return GcmContext(std::move(loan), key_view, *expanded);
}

// Encrypts `buffer` in place and returns the tag separately, so the ciphertext is as long as the
// plaintext. GCM requires a fresh nonce for each message under one key, and choosing it is up to
// the caller.
Result<GcmContext::Tag> GcmContext::seal_detached(std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> ad,
                                                  std::span<std::uint8_t> buffer) const {
  if (auto ok = check_lengths(nonce); !ok) return sys::fail(ok.error());
  Tag tag{};
  if (state_ == nullptr) {
    if (!evp_seal(key_, nonce, ad, buffer, tag)) {
      // A failure midway can leave the buffer part plaintext and part ciphertext, so the whole of
      // it is cleared.
      memzero(buffer);
      return sys::fail(auth_failed());
    }
    return tag;
  }
  unsigned long long tag_length = 0;
  std::uint8_t placeholder = 0;
  std::uint8_t* data = non_null(buffer, placeholder);
  if (crypto_aead_aes256gcm_encrypt_detached_afternm(data, tag.data(), &tag_length, data,
                                                     buffer.size(), ad.data(),
                                                     ad.size(), nullptr, nonce.data(),
                                                     state_of(state_)) != 0) {
    return sys::fail(auth_failed());
  }
  if (tag_length != kTagLength) {
    return sys::fail(CryptoError{error::Length{"тегу GCM", tag_length, kTagLength}});
  }
  return tag;
}

Result<void> GcmContext::open_detached(std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> ad,
                                       std::span<std::uint8_t> buffer,
                                       std::span<const std::uint8_t> tag) const {
  if (auto ok = check_lengths(nonce); !ok) return ok;
  // Both paths depend on this length: libsodium reads the tag through a bare pointer, and evp_open
  // copies it into a fixed array. A refusal here leaves the buffer as it was.
  if (tag.size() != kTagLength) {
    return sys::fail(CryptoError{error::Length{"тегу GCM", tag.size(), kTagLength}});
  }
  std::uint8_t placeholder = 0;
  std::uint8_t* data = non_null(buffer, placeholder);
  const bool opened =
      state_ != nullptr ? crypto_aead_aes256gcm_decrypt_detached_afternm(
                              data, nullptr, data, buffer.size(), tag.data(), ad.data(),
                              ad.size(), nonce.data(), state_of(state_)) == 0
                        : evp_open(key_, nonce, ad, buffer, tag);
  if (!opened) {
    // After a failed check the buffer is zeros, so neither plaintext nor ciphertext is left. A
    // caller that wants to try another key has to keep its own copy of the ciphertext.
    memzero(buffer);
    return sys::fail(auth_failed());
  }
  return {};
}

}  // namespace core_crypto::sodium
