// Password key slots: Argon2id, wrapping and unwrapping the file master key, and the order in
// which slots are tried when an archive is opened.

#include "core-crypto/slot.hpp"

#include <algorithm>
#include <cstring>

#include <sodium/crypto_pwhash.h>

#include "core-crypto/sodium.hpp"
#include "core-crypto/suite.hpp"

namespace core_crypto::slot {

namespace {

// Three u32 values of 4 bytes each; with a 16-byte salt the encoded params are 28 bytes long.
constexpr std::size_t kParamsTail = 12;  // m_kib, t, p
constexpr std::size_t kArgonSalt = crypto_pwhash_SALTBYTES;
constexpr std::size_t kKeyLength = 32;
// crypto_pwhash has no argument for the number of lanes and computes with one, so a slot asking
// for more could not be reproduced.
constexpr std::uint32_t kSupportedLanes = 1;
// Argon2 needs at least 8 KiB of memory per lane, and there is one lane.
constexpr std::uint32_t kMinMemoryKib = 8;

// Needs at least 4 bytes. Shifting byte by byte gives the same value on a host of either byte
// order: 00 00 04 00 reads as 4 << 16 = 262144.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// Both wrap_password and unwrap_slot come through here by way of Suite::check_kdf, so a slot is
// not made with costs that the same suite would refuse to open. Both upper limits are inclusive.
Result<void> check_kdf(const KdfLimits& limits, std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  if (p != kSupportedLanes) return sys::fail(CryptoError{error::KdfParallelism{p, kSupportedLanes}});
  if (m_kib < kMinMemoryKib || t < 1 || m_kib > limits.mem_max_kib || t > limits.t_max) {
    return sys::fail(CryptoError{error::KdfBounds{m_kib, t, p}});
  }
  return {};
}

Result<PasswordParams> PasswordParams::decode(std::span<const std::uint8_t> bytes, std::size_t salt_len) {
  // The exact length is settled first, so the slices below cannot run past the end.
  if (bytes.size() != salt_len + kParamsTail) return sys::fail(CryptoError{error::SlotDamaged{"довжина params"}});
  PasswordParams params;
  params.salt.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(salt_len));
  const auto tail = bytes.subspan(salt_len);
  params.m_kib = read_u32(tail.subspan(0, 4));
  params.t = read_u32(tail.subspan(4, 4));
  params.p = read_u32(tail.subspan(8, 4));
  return params;
}

// Writes the salt without its length, so decode has to be told the same salt_len to find where the
// costs begin.
std::vector<std::uint8_t> PasswordParams::encode() const {
  std::vector<std::uint8_t> out(salt.begin(), salt.end());
  append_u32(out, m_kib);
  append_u32(out, t);
  append_u32(out, p);
  return out;
}

Result<Guarded> argon2id_key(const Password& password, std::span<const std::uint8_t> salt, std::uint32_t m_kib,
                             std::uint32_t t) {
  // The key is derived straight into the guarded buffer, so no copy of it passes through ordinary
  // memory here.
  return Guarded::create(kKeyLength, [&](std::span<std::uint8_t> out) -> Result<void> {
    // crypto_pwhash takes the salt as a bare pointer and reads 16 bytes from it; a shorter one
    // would be read past its end.
    if (salt.size() != kArgonSalt) {
      return sys::fail(CryptoError{error::Length{"солі Argon2id", salt.size(), kArgonSalt}});
    }
    // Widened before multiplying: 4194304 KiB times 1024 is 2^32, which would wrap to 0 in 32
    // bits.
    const auto memory = static_cast<std::uint64_t>(m_kib) * 1024;
    // libsodium takes no pointer for an empty password; a placeholder is never read.
    static constexpr char kEmpty = 0;
    const char* text = password.size() == 0 ? &kEmpty : reinterpret_cast<const char*>(password.bytes().data());
    // Fails mostly when the system refuses the memory asked for. The output is wiped before the
    // error is returned.
    if (crypto_pwhash(out.data(), out.size(), text, password.size(), salt.data(), t, static_cast<std::size_t>(memory),
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
      sodium::memzero(out);
      return sys::fail(CryptoError{error::KdfFailed{}});
    }
    return {};
  });
}

}  // namespace core_crypto::slot

namespace core_crypto::suite {

namespace {
constexpr std::size_t kSealedFmk = Fmk::kLength + aead::kTagLength;
}

Result<void> Suite::check_kdf(std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) const {
  return slot::check_kdf(slot::KdfLimits{kdf_mem_max_kib_, kdf_t_max_}, m_kib, t, p);
}

// Derives a key from the password and a fresh salt, then seals the FMK under it with a fresh
// nonce. The archive id and `index` go in as associated data, so `index` must be the slot's final
// place in the header's list: a slot moved elsewhere no longer opens.
Result<KeySlot> Suite::wrap_password(const Fmk& fmk, const Password& password, const KdfProfile& profile,
                                     const SlotHeader& header, std::size_t index) const {
  auto salt = sodium::random_vec(salt_len_);
  if (!salt) return sys::fail(salt.error());
  // Checked before the derivation, which is the costly step.
  if (auto ok = check_kdf(profile.m_kib, profile.t, profile.p); !ok) return sys::fail(ok.error());
  auto kek = slot::argon2id_key(password, *salt, profile.m_kib, profile.t);
  if (!kek) return sys::fail(kek.error());
  KeySlot slot;
  slot.slot_type = password_slot_type_;
  slot.params = PasswordParams{*salt, profile.m_kib, profile.t, profile.p}.encode();
  const SuiteInfo* info = find_suite(header.crypto_suite);
  if (info == nullptr) return sys::fail(CryptoError{error::UnsupportedSuite{header.crypto_suite}});
  auto ad = slot_ad(header.archive_id, static_cast<std::uint16_t>(index));
  if (!ad) return sys::fail(ad.error());
  auto nonce = sodium::random_vec(aead::kNonceLength);
  if (!nonce) return sys::fail(nonce.error());
  // Sealed in place: this vector starts as the plain FMK and ends as its ciphertext, which is why
  // the failure path wipes it.
  std::vector<std::uint8_t> sealed(fmk.bytes().begin(), fmk.bytes().end());
  auto tag = aead::aead_seal(info->kind, contexts_.gcm_subkey, *kek, *nonce, *ad, sealed);
  if (!tag) {
    sodium::memzero(sealed);
    return sys::fail(tag.error());
  }
  // Growing the vector may move it and leave the old block behind, but by now that block holds
  // only ciphertext.
  sealed.insert(sealed.end(), tag->begin(), tag->end());
  slot.wrap_nonce = std::move(*nonce);
  slot.wrapped_fmk = std::move(sealed);
  return slot;
}

// The steps run from cheap to costly: slot type, parameters and costs, free memory, then the
// derivation. Each error kind matters to unlock_slots, which decides by it whether to go on to the
// next slot.
Result<Fmk> Suite::unwrap_slot(const KeySlot& slot, std::size_t index, const Password& password,
                               const SlotHeader& header, const UnlockWatch* watch) const {
  const auto type = std::find_if(slot_types_.begin(), slot_types_.end(),
                                 [&slot](const SlotTypeInfo& info) { return info.id == slot.slot_type; });
  if (type == slot_types_.end()) return sys::fail(CryptoError{error::UnknownSlotType{slot.slot_type}});
  // A type listed in the table but not usable here is reported as reserved; one missing from the
  // table was reported as unknown above.
  if (type->status != Status::V1 || slot.slot_type != password_slot_type_) {
    return sys::fail(CryptoError{error::ReservedSlotType{slot.slot_type}});
  }
  auto params = PasswordParams::decode(slot.params, salt_len_);
  if (!params) return sys::fail(params.error());
  // The costs come from the slot itself, so they are bounded before Argon2id is asked to spend
  // them.
  if (auto ok = check_kdf(params->m_kib, params->t, params->p); !ok) return sys::fail(ok.error());
  if (watch != nullptr) {
    // Refused rather than left to swap for minutes.
    const std::uint64_t need = std::uint64_t{params->m_kib} * 1024;
    // When the watch cannot tell how much memory is free, the derivation goes ahead. A need equal
    // to what is available is accepted too.
    if (const auto available = watch->memory_available(); available && need > *available) {
      return sys::fail(CryptoError{error::KdfMemory{need, *available}});
    }
  }
  // With a watch the derivation takes the route that can be cancelled while it runs.
  auto kek = watch != nullptr ? slot::argon2id_key_apart(password, params->salt, params->m_kib, params->t, *watch)
                              : slot::argon2id_key(password, params->salt, params->m_kib, params->t);
  if (!kek) return sys::fail(kek.error());
  const SuiteInfo* info = find_suite(header.crypto_suite);
  if (info == nullptr) return sys::fail(CryptoError{error::UnsupportedSuite{header.crypto_suite}});
  auto ad = slot_ad(header.archive_id, static_cast<std::uint16_t>(index));
  if (!ad) return sys::fail(ad.error());
  if (slot.wrap_nonce.size() != aead::kNonceLength) return sys::fail(CryptoError{error::SlotDamaged{"wrap_nonce"}});
  // This length must hold before the copy below, which reads 32 bytes, and the tag slice after
  // them.
  if (slot.wrapped_fmk.size() != kSealedFmk) return sys::fail(CryptoError{error::SlotDamaged{"wrapped_fmk"}});
  const auto wrapped = std::span(slot.wrapped_fmk);
  // The ciphertext is copied into guarded memory and opened there, so the plain FMK does not
  // appear in an ordinary buffer.
  auto key = Guarded::create(Fmk::kLength, [&](std::span<std::uint8_t> out) -> Result<void> {
    std::memcpy(out.data(), wrapped.data(), Fmk::kLength);
    auto opened = aead::aead_open(info->kind, contexts_.gcm_subkey, *kek, slot.wrap_nonce, *ad, out,
                                  wrapped.subspan(Fmk::kLength));
    // A failed tag looks the same for a wrong password, a moved slot, another archive id or
    // another suite, so they all come out as WrongPassword.
    if (!opened && opened.error().kind() == CryptoError::Kind::AuthFailed) {
      return sys::fail(CryptoError{error::WrongPassword{}});
    }
    return opened;
  });
  if (!key) return sys::fail(key.error());
  return Fmk::from_slice(key->bytes());
}

// Tries the slots in order and returns the first FMK that matches the header's key commitment.
// Faults of the whole header are settled first, before any derivation is paid for.
Result<Fmk> Suite::unlock_slots(std::span<const KeySlot> slots, const Password& password,
                                const SlotHeader& header, const UnlockWatch* watch) const {
  if (slots.size() > slots_max_) return sys::fail(CryptoError{error::TooManySlots{slots.size(), slots_max_}});
  if (!header.key_commit) return sys::fail(CryptoError{error::NoKeyCommit{}});
  if (find_suite(header.crypto_suite) == nullptr) {
    return sys::fail(CryptoError{error::UnsupportedSuite{header.crypto_suite}});
  }
  if (slots.empty()) return sys::fail(CryptoError{error::NoSlots{}});

  // What the loop learns about failed slots; the returns after it rank these from the most to the
  // least telling.
  bool rejected = false;
  std::optional<CryptoError> remembered;
  std::vector<std::uint16_t> unsupported;
  for (std::size_t index = 0; index < slots.size(); ++index) {
    // The index is bound into a slot as 16 bits, so 65536 would pass for index 0.
    if (index >= 65536) return sys::fail(CryptoError{error::TooManySlots{slots.size(), slots_max_}});
    if (watch != nullptr) watch->trying(index + 1, slots.size());
    auto fmk = unwrap_slot(slots[index], index, password, header, watch);
    if (fmk) {
      // A slot can open and still hold a key that is not this archive's. That counts as a rejected
      // password, and the search goes on.
      const auto commit = key_commit(*fmk);
      // Compared in constant time: the stored value is public, but the candidate is derived
      // from a secret.
      if (header.key_commit->size() == commit.size() && sodium::ct_eq(commit, *header.key_commit)) return fmk;
      rejected = true;
      continue;
    }
    // Errors that concern one slot let the next be tried. The default branch, which takes a
    // cancellation or a lack of memory, ends the search at once.
    switch (fmk.error().kind()) {
      case CryptoError::Kind::WrongPassword:
        rejected = true;
        break;
      case CryptoError::Kind::Length:
      case CryptoError::Kind::KdfBounds:
      case CryptoError::Kind::KdfParallelism:
      case CryptoError::Kind::SlotDamaged:
        // Only the first damage is kept, so the report does not depend on what later slots look
        // like.
        if (!remembered) remembered = fmk.error();
        break;
      case CryptoError::Kind::ReservedSlotType:
        unsupported.push_back(fmk.error().as<error::ReservedSlotType>().slot_type);
        break;
      case CryptoError::Kind::UnknownSlotType:
        unsupported.push_back(fmk.error().as<error::UnknownSlotType>().slot_type);
        break;
      default:
        return sys::fail(fmk.error());
    }
  }
  // One slot that really tested the password outweighs damage and unusable types elsewhere: the
  // user hears that the password was wrong.
  if (rejected) return sys::fail(CryptoError{error::WrongPassword{}});
  if (remembered) return sys::fail(*remembered);
  if (!unsupported.empty()) return sys::fail(CryptoError{error::NoUsableSlot{std::move(unsupported)}});
  return sys::fail(CryptoError{error::NoSlots{}});
}

}  // namespace core_crypto::suite
