// Hidden-mode slot tables: filling the two table copies of a head and finding a password's slot.

#include "core-crypto/hidden.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sodium/randombytes.h>

#include "core-crypto/sodium.hpp"
#include "core-crypto/suite.hpp"

namespace core_crypto::hidden {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Place = suite::HiddenLayout::Place;

// Builds the head of a hidden archive and searches such a head for an entry that a password opens.
// When writing, Suite::hidden_tables draws a salt, add derives a key from it and the password and
// seals the slot into both copies, and finish joins salt and copies. When reading, open_hidden
// repeats the same derivation and tries entries until one authenticates, then read_slot decodes
// it. Both sides share hidden_ad, hidden_slot_key, hidden_tables_len and the HiddenLayout offsets,
// so changing one of these changes which heads can be read back.
constexpr std::size_t kNonce = aead::kNonceLength;

CryptoError layout_error() { return CryptoError{error::Registry{"розкладка прихованого слота"}}; }

// Associated data that ties a sealed entry to its place: the suite's prefix, the index low byte
// first (258 gives 02 01), then the profile id. Writer and reader must build the same bytes or the
// tag does not verify.
Bytes hidden_ad(const suite::Suite& suite, std::uint16_t index, std::uint8_t profile_id) {
  Bytes ad = suite.ad().hide;
  ad.push_back(static_cast<std::uint8_t>(index));
  ad.push_back(static_cast<std::uint8_t>(index >> 8));
  ad.push_back(profile_id);
  return ad;
}

// The place must be exactly as wide as the value. Comparing with total - offset, after checking
// offset <= total, keeps a huge offset from wrapping the sum.
bool fits(const Place& place, std::size_t width, std::size_t total) {
  return place.size == width && place.offset <= total && width <= total - place.offset;
}

template <class Int>
Result<void> put_int(std::span<std::uint8_t> plain, const Place& place, Int value) {
  if (!fits(place, sizeof(Int), plain.size())) return sys::fail(layout_error());
  // Least significant byte first whatever the host's byte order: 0x0102 is stored as 02 01, which
  // get_int reverses.
  for (std::size_t i = 0; i < sizeof(Int); ++i) plain[place.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return {};
}

Result<void> put_bytes(std::span<std::uint8_t> plain, const Place& place, std::span<const std::uint8_t> bytes) {
  if (!fits(place, bytes.size(), plain.size())) return sys::fail(layout_error());
  std::memcpy(plain.data() + place.offset, bytes.data(), bytes.size());
  return {};
}

template <class Int>
Result<Int> get_int(std::span<const std::uint8_t> plain, const Place& place) {
  if (!fits(place, sizeof(Int), plain.size())) return sys::fail(layout_error());
  Int value = 0;
  // The byte is widened to Int before the shift, since a 64-bit field shifts by up to 56 bits.
  for (std::size_t i = 0; i < sizeof(Int); ++i) value = static_cast<Int>(value | static_cast<Int>(Int{plain[place.offset + i]} << (8 * i)));
  return value;
}

Result<Nonce> get_nonce(std::span<const std::uint8_t> plain, const Place& place) {
  if (!fits(place, Nonce{}.size(), plain.size())) return sys::fail(layout_error());
  Nonce nonce{};
  std::memcpy(nonce.data(), plain.data() + place.offset, nonce.size());
  return nonce;
}

// Writes every field of `slot` into the zero-filled plaintext.
Result<void> encode_slot(const suite::HiddenLayout& layout, const HiddenSlot& slot, std::span<std::uint8_t> plain) {
  // All the writes run while the list is being built; the loop then returns the first failure in
  // list order. A failed call can therefore leave `plain` partly filled, key included, and the
  // caller has to wipe it.
  for (auto step : {put_int(plain, layout.major, slot.major), put_int(plain, layout.minor, slot.minor),
                    put_int(plain, layout.required_features, slot.required_features),
                    put_bytes(plain, layout.fmk, slot.fmk), put_int(plain, layout.header_off, slot.header_off),
                    put_int(plain, layout.header_len, slot.header_len),
                    put_bytes(plain, layout.header_nonce, slot.header_nonce),
                    put_int(plain, layout.trailer_off, slot.trailer_off),
                    put_int(plain, layout.trailer_len, slot.trailer_len),
                    put_bytes(plain, layout.trailer_nonce, slot.trailer_nonce),
                    put_int(plain, layout.recovery_off, slot.recovery_off),
                    put_int(plain, layout.recovery_len, slot.recovery_len)}) {
    if (!step) return step;
  }
  return {};
}

// nonce ‖ sealed plaintext ‖ tag under the write suite.
Result<Bytes> seal_slot(const suite::Suite& suite, const Guarded& key, std::span<const std::uint8_t> ad,
                        std::span<const std::uint8_t> plain) {
  Bytes out(kNonce, 0);
  if (auto filled = sodium::random_fill(out); !filled) return sys::fail(filled.error());
  const std::size_t body = out.size();
  // The plaintext goes in behind the nonce and is encrypted in place, so the buffer needs no
  // second copy of the key material.
  out.insert(out.end(), plain.begin(), plain.end());
  auto tag = aead::aead_seal(suite.active().kind, suite.contexts().gcm_subkey, key, std::span(out).first(kNonce), ad,
                             std::span(out).subspan(body));
  // After a failed seal the buffer may still hold the plaintext with its key, so it is wiped
  // before being released.
  if (!tag) {
    sodium::memzero(out);
    return sys::fail(tag.error());
  }
  out.insert(out.end(), tag->begin(), tag->end());
  return out;
}

}  // namespace

// The tables are sized from profile_, not from the parameter, which has been moved from by then.
// This relies on profile_ being declared before first_ and second_.
HiddenTables::HiddenTables(const suite::Suite& suite, HiddenProfile profile, Bytes salt)
    : suite_(&suite),
      profile_(std::move(profile)),
      salt_(std::move(salt)),
      first_(static_cast<std::size_t>(profile_.slots)),
      second_(static_cast<std::size_t>(profile_.slots)) {}

// Collects the free indexes, draws one, derives the slot key, and stores the two sealed entries
// only once both exist, so a failure leaves the tables as they were. The password is not compared
// with earlier ones, so one password may fill several slots.
Result<std::uint16_t> HiddenTables::add(const Password& password, const HiddenSlot& slot) {
  std::vector<std::size_t> free_indexes;
  for (std::size_t i = 0; i < first_.size(); ++i) {
    if (first_[i].empty()) free_indexes.push_back(i);
  }
  // randombytes_uniform takes a 32-bit bound; a count of 2^32 would be cut to 0 by the cast below.
  if (free_indexes.size() >= (std::uint64_t{1} << 32)) return sys::fail(CryptoError{error::Registry{"слотів забагато"}});
  if (free_indexes.empty()) return sys::fail(CryptoError{error::HiddenFull{profile_.slots}});
  // libsodium has to be initialised before its random generator is used.
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  const std::size_t position = randombytes_uniform(static_cast<std::uint32_t>(free_indexes.size()));
  if (position >= free_indexes.size()) return sys::fail(CryptoError{error::Registry{"вибір слота"}});
  const std::size_t index = free_indexes[position];
  // The index is sealed as two bytes and returned as u16, so a larger one would be truncated and
  // name another slot.
  if (index > std::numeric_limits<std::uint16_t>::max()) {
    return sys::fail(CryptoError{error::Registry{"номер слота поза u16"}});
  }
  if (auto ok = suite_->check_kdf(profile_.m_kib, profile_.t, profile_.p); !ok) return sys::fail(ok.error());
  auto key = suite_->hidden_slot_key(profile_, salt_, password);
  if (!key) return sys::fail(key.error());

  Bytes plain(suite_->hidden_layout().total, 0);
  // The index counts within one copy, so both copies share this associated data; open_hidden gets
  // the same value back with i % slots.
  const auto ad = hidden_ad(*suite_, static_cast<std::uint16_t>(index), profile_.id);
  // Wrapped in a lambda so that every outcome, early errors included, passes through the wipe of
  // `plain` below.
  auto sealed = [&]() -> Result<std::pair<Bytes, Bytes>> {
    if (auto encoded = encode_slot(suite_->hidden_layout(), slot, plain); !encoded) return sys::fail(encoded.error());
    auto one = seal_slot(*suite_, *key, ad, plain);
    if (!one) return sys::fail(one.error());
    auto two = seal_slot(*suite_, *key, ad, plain);
    if (!two) return sys::fail(two.error());
    return std::pair{std::move(*one), std::move(*two)};
  }();
  sodium::memzero(plain);
  if (!sealed) return sys::fail(sealed.error());
  first_[index] = std::move(sealed->first);
  second_[index] = std::move(sealed->second);
  return static_cast<std::uint16_t>(index);
}

// Callable only on an rvalue, as in std::move(tables).finish(). The computed length serves to
// reserve space and to refuse sizes that overflow.
Result<Bytes> HiddenTables::finish() && {
  auto length = suite_->hidden_tables_len(profile_);
  if (!length) return sys::fail(length.error());
  Bytes head;
  head.reserve(static_cast<std::size_t>(*length));
  head.insert(head.end(), salt_.begin(), salt_.end());
  for (const auto* copy : {&first_, &second_}) {
    for (const auto& entry : *copy) {
      if (!entry.empty()) {
        head.insert(head.end(), entry.begin(), entry.end());
        continue;
      }
      // The reader steps through the head by slot_len, so filler has exactly that length, and a
      // sealed entry must be just as long for later entries to be found.
      Bytes filler(static_cast<std::size_t>(profile_.slot_len));
      if (auto filled = sodium::random_fill(filler); !filled) return sys::fail(filled.error());
      head.insert(head.end(), filler.begin(), filler.end());
    }
  }
  return head;
}

}  // namespace core_crypto::hidden

namespace core_crypto::suite {

namespace {

CryptoError head_size_error() { return CryptoError{error::Registry{"розмір прихованих таблиць"}}; }

// The fields of an opened slot's plaintext, read by the layout.
Result<HiddenOpen> read_slot(const HiddenLayout& layout, std::span<const std::uint8_t> plain) {
  using hidden::get_int;
  using hidden::get_nonce;
  // Every field is read before any result is tested, so one check below covers them all and
  // nothing is dereferenced until it has passed.
  auto major = get_int<std::uint16_t>(plain, layout.major);
  auto minor = get_int<std::uint16_t>(plain, layout.minor);
  auto features = get_int<std::uint64_t>(plain, layout.required_features);
  auto header_off = get_int<std::uint64_t>(plain, layout.header_off);
  auto header_len = get_int<std::uint32_t>(plain, layout.header_len);
  auto header_nonce = get_nonce(plain, layout.header_nonce);
  auto trailer_off = get_int<std::uint64_t>(plain, layout.trailer_off);
  auto trailer_len = get_int<std::uint32_t>(plain, layout.trailer_len);
  auto trailer_nonce = get_nonce(plain, layout.trailer_nonce);
  auto recovery_off = get_int<std::uint64_t>(plain, layout.recovery_off);
  auto recovery_len = get_int<std::uint64_t>(plain, layout.recovery_len);
  // subspan does no bounds checking of its own, so the key's range is verified before the slice is
  // taken.
  const bool fmk_fits = layout.fmk.size == Fmk::kLength && layout.fmk.offset <= plain.size() &&
                        Fmk::kLength <= plain.size() - layout.fmk.offset;
  if (!major || !minor || !features || !header_off || !header_len || !header_nonce || !trailer_off || !trailer_len ||
      !trailer_nonce || !recovery_off || !recovery_len || !fmk_fits) {
    return sys::fail(CryptoError{error::Registry{"розкладка прихованого слота"}});
  }
  auto fmk = Fmk::from_slice(plain.subspan(layout.fmk.offset, Fmk::kLength));
  if (!fmk) return sys::fail(fmk.error());
  // name, copy, head_len, suite_id, index and profile_id are not part of the plaintext;
  // open_hidden fills them in from where the entry was found.
  HiddenOpen open{.name = {},
                  .fmk = std::move(*fmk),
                  .required_features = *features,
                  .major = *major,
                  .minor = *minor,
                  .header_off = *header_off,
                  .header_len = *header_len,
                  .header_nonce = *header_nonce,
                  .trailer_off = *trailer_off,
                  .trailer_len = *trailer_len,
                  .trailer_nonce = *trailer_nonce,
                  .recovery_off = *recovery_off,
                  .recovery_len = *recovery_len};
  return open;
}

}  // namespace

// Runs Argon2id over password and salt with the profile's costs, then passes the result through
// the keyed context for hidden slots. All slots of a head share the salt, so one derivation serves
// every entry of a profile.
Result<Guarded> Suite::hidden_slot_key(const HiddenProfile& profile, std::span<const std::uint8_t> salt,
                                       const Password& password) const {
  auto argon = slot::argon2id_key(password, salt, profile.m_kib, profile.t);
  if (!argon) return sys::fail(argon.error());
  return kdf::derive_guarded(aead::kKeyLength, contexts_.hidden_slot, {argon->bytes()});
}

// Takes the first profile with this name and checks its costs before drawing a salt. Each call
// draws a new salt, and the result keeps a pointer to this Suite.
Result<HiddenTables> Suite::hidden_tables(std::string_view profile_name) const {
  const auto profile = std::find_if(hidden_profiles_.begin(), hidden_profiles_.end(),
                                    [profile_name](const HiddenProfile& p) { return p.name == profile_name; });
  if (profile == hidden_profiles_.end()) return sys::fail(CryptoError{error::UnknownProfile{std::string(profile_name)}});
  if (auto ok = check_kdf(profile->m_kib, profile->t, profile->p); !ok) return sys::fail(ok.error());
  auto salt = sodium::random_vec(salt_len_);
  if (!salt) return sys::fail(salt.error());
  return HiddenTables(*this, *profile, std::move(*salt));
}

// With a 16-byte salt, 4 slots and 256-byte entries this gives 16 + 2 * 4 * 256 = 2064. With slots
// and slot_len both 2^32, the limit for slot_len is 2^31 - 1, so the size is refused before the
// multiplication.
Result<std::uint64_t> Suite::hidden_tables_len(const HiddenProfile& profile) const {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // salt_len + 2 × slots × slot_len, refused rather than wrapped.
  if (profile.slots != 0 && profile.slot_len > kMax / 2 / profile.slots) return sys::fail(head_size_error());
  const std::uint64_t tables = 2 * profile.slots * profile.slot_len;
  if (tables > kMax - salt_len_) return sys::fail(head_size_error());
  return tables + salt_len_;
}

// The longest head among the profiles, so that many bytes cover each of them; 0 without profiles.
// One profile whose size overflows fails the whole call.
Result<std::uint64_t> Suite::hidden_head_len() const {
  std::uint64_t longest = 0;
  for (const auto& profile : hidden_profiles_) {
    auto length = hidden_tables_len(profile);
    if (!length) return length;
    longest = std::max(longest, *length);
  }
  return longest;
}

// Goes through profiles, then copy 1 and copy 2 entry by entry, then the suites, and returns the
// first entry that authenticates. The costly key derivation runs once per profile: 4 slots and 2
// suites mean at most 16 cheap open attempts after it.
Result<HiddenOpen> Suite::open_hidden(std::span<const std::uint8_t> head, const Password& password) const {
  const CryptoError not_found{error::HiddenNotFound{}};
  for (const auto& profile : hidden_profiles_) {
    auto head_len = hidden_tables_len(profile);
    if (!head_len) return sys::fail(head_len.error());
    // Too little data for this profile is not an error, because a later one may have a shorter
    // head.
    if (*head_len > head.size()) continue;
    if (auto ok = check_kdf(profile.m_kib, profile.t, profile.p); !ok) return sys::fail(ok.error());
    auto key = hidden_slot_key(profile, head.first(salt_len_), password);
    if (!key) return sys::fail(key.error());
    const auto slot_len = static_cast<std::size_t>(profile.slot_len);
    const auto slots = static_cast<std::size_t>(profile.slots);
    for (std::size_t i = 0; i < 2 * slots; ++i) {
      // With 4 slots, i = 6 is index 2 of the second copy: 6 % 4 = 2 and 6 / 4 = 1.
      const std::size_t index = i % slots;
      // The length test also keeps the subtraction that sizes `body` from wrapping.
      if (index > std::numeric_limits<std::uint16_t>::max() || slot_len < aead::kNonceLength + aead::kTagLength) continue;
      const auto entry = head.subspan(salt_len_ + i * slot_len, slot_len);
      const auto ad = hidden::hidden_ad(*this, static_cast<std::uint16_t>(index), profile.id);
      // The entry does not say which suite sealed it, so each is tried; the one that succeeds is
      // reported as suite_id.
      for (const auto& suite : suites_) {
        const auto body = entry.subspan(aead::kNonceLength, slot_len - aead::kNonceLength - aead::kTagLength);
        // `head` is read-only, so the ciphertext is copied into guarded memory and decrypted
        // there; the plaintext, which contains the key, appears nowhere else.
        auto opened = Guarded::create(body.size(), [&](std::span<std::uint8_t> plain) -> Result<void> {
          std::copy(body.begin(), body.end(), plain.begin());
          return aead::aead_open(suite.kind, contexts_.gcm_subkey, *key, entry.first(aead::kNonceLength), ad, plain,
                                 entry.last(aead::kTagLength));
        });
        if (!opened) {
          // A failed tag is the normal result for filler, another password's slot or the wrong
          // suite, so the search goes on. Other errors stop it.
          if (opened.error().kind() == CryptoError::Kind::AuthFailed) continue;
          return sys::fail(opened.error());
        }
        auto found = read_slot(hidden_layout_, opened->bytes());
        if (!found) return found;
        // The password has matched by now, so a newer major version is reported as such instead of
        // ending as not found.
        if (found->major > format_major_) {
          return sys::fail(CryptoError{error::Version{found->major, format_major_}});
        }
        found->name = profile.name;
        found->copy = static_cast<std::uint8_t>(i / slots);
        found->head_len = *head_len;
        found->suite_id = suite.id;
        found->index = static_cast<std::uint16_t>(index);
        found->profile_id = profile.id;
        return found;
      }
    }
  }
  return sys::fail(not_found);
}

}  // namespace core_crypto::suite
