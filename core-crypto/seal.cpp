// Subkeys, the key commitment, the sealed pieces of the container and the keystream.

#include <algorithm>
#include <cstring>
#include <limits>

#include <sodium/crypto_stream_xchacha20.h>

#include "core-crypto/hash.hpp"
#include "core-crypto/sodium.hpp"
#include "core-crypto/suite.hpp"

namespace core_crypto::suite {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The test file's figures are 24 bytes for this nonce and 16 for the tag, so a piece that carries
// its nonce in front is 40 bytes longer than its plaintext, and one whose nonce is kept apart is
// 16 bytes longer.
constexpr std::size_t kNonce = aead::kNonceLength;
constexpr std::size_t kTag = aead::kTagLength;

CryptoError auth_failed() { return CryptoError{error::AuthFailed{}}; }

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Writes sizeof(Int) bytes, lowest first, so the width follows the argument's type: a 16-bit 258
// becomes 02 01. These bytes go into associated data, so changing a field's type would stop pieces
// sealed before from opening.
template <class Int>
void append_le(Bytes& out, Int value) {
  for (std::size_t i = 0; i < sizeof(Int); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Result<aead::Nonce> random_nonce() {
  aead::Nonce nonce{};
  // A failed fill must end the seal here, because going on would encrypt under the all-zero nonce
  // set above.
  if (auto filled = sodium::random_fill(nonce); !filled) return sys::fail(filled.error());
  return nonce;
}

// Seals a copy of `plain` under a fresh random nonce: ciphertext ‖ tag, and the nonce.
Result<SealedWithNonce> seal_fresh(SuiteKind kind, std::string_view gcm_context, const Guarded& key, ByteView ad,
                                   ByteView plain) {
  auto nonce = random_nonce();
  if (!nonce) return sys::fail(nonce.error());
  // The copy of the plaintext is encrypted in place, so the caller's bytes stay as they were and
  // no second buffer is needed.
  SealedWithNonce out{Bytes(plain.begin(), plain.end()), *nonce};
  auto tag = aead::aead_seal(kind, gcm_context, key, out.nonce, ad, out.sealed);
  if (!tag) {
    // After a failure the buffer may still hold plaintext, so it is wiped before its memory is
    // released.
    sodium::memzero(out.sealed);
    return sys::fail(tag.error());
  }
  append(out.sealed, *tag);
  return out;
}

// Opens ciphertext ‖ tag with a known nonce into a new vector; a failure wipes the copy.
Result<Bytes> open_copy(SuiteKind kind, std::string_view gcm_context, const Guarded& key, ByteView nonce, ByteView ad,
                        ByteView sealed) {
  // This check must come first: for input shorter than a tag, both the end iterator below and
  // last(kTag) would reach before the start of the data.
  if (sealed.size() < kTag) return sys::fail(auth_failed());
  Bytes plain(sealed.begin(), sealed.end() - kTag);
  auto opened = aead::aead_open(kind, gcm_context, key, nonce, ad, plain, sealed.last(kTag));
  if (!opened) {
    sodium::memzero(plain);
    return sys::fail(opened.error());
  }
  return plain;
}

// nonce ‖ ciphertext ‖ tag.
Result<Bytes> seal_with_nonce_in_front(SuiteKind kind, std::string_view gcm_context, const Guarded& key, ByteView ad,
                                       ByteView plain) {
  auto sealed = seal_fresh(kind, gcm_context, key, ad, plain);
  if (!sealed) return sys::fail(sealed.error());
  // The nonce is stored in clear ahead of the ciphertext, since the opener needs it before it can
  // decrypt.
  Bytes out(sealed->nonce.begin(), sealed->nonce.end());
  append(out, sealed->sealed);
  return out;
}

Result<Bytes> open_with_nonce_in_front(SuiteKind kind, std::string_view gcm_context, const Guarded& key, ByteView ad,
                                       ByteView sealed) {
  // Too short for a nonce and a tag counts as a failed authentication, not as a length error. It
  // also has to be known before first() and subspan() cut the input; open_copy's own check covers
  // the tag alone.
  if (sealed.size() < kNonce + kTag) return sys::fail(auth_failed());
  return open_copy(kind, gcm_context, key, sealed.first(kNonce), ad, sealed.subspan(kNonce));
}

Bytes joined(ByteView prefix, ByteView archive_id) {
  Bytes ad(prefix.begin(), prefix.end());
  append(ad, archive_id);
  return ad;
}

}  // namespace

// --- Subkeys and key commitment ---------------------------------------------------------------

Result<Subkeys> Suite::subkeys(const Fmk& fmk) const {
  // The input is the same for the four calls and the context string alone tells the results apart,
  // so two equal contexts would give two equal subkeys.
  auto derive = [&fmk](const std::string& context) {
    return kdf::derive_guarded(hash::kDigestLength, context, {fmk.bytes()});
  };
  auto dk = derive(contexts_.dk);
  if (!dk) return sys::fail(dk.error());
  auto mk = derive(contexts_.mk);
  if (!mk) return sys::fail(mk.error());
  auto rk = derive(contexts_.rk);
  if (!rk) return sys::fail(rk.error());
  auto pk = derive(contexts_.pk);
  if (!pk) return sys::fail(pk.error());
  // The four results are moved in by position, so this order has to match the order of the members
  // in Subkeys; a swap would still compile.
  return Subkeys{std::move(*dk), std::move(*mk), std::move(*rk), std::move(*pk)};
}

std::array<std::uint8_t, 32> Suite::key_commit(const Fmk& fmk) const {
  // Hashes the same bytes as the subkeys but under a context of its own, and returns a plain array
  // instead of guarded memory.
  return Hasher::derive_key(contexts_.commit).update(fmk.bytes()).finalize();
}

// --- Chunks -----------------------------------------------------------------------------------

Result<void> Suite::check_archive_id(ByteView archive_id) const {
  if (archive_id.size() != archive_id_len_) {
    return sys::fail(CryptoError{error::Length{"archive_id", archive_id.size(), archive_id_len_}});
  }
  return {};
}

std::size_t Suite::key_scratch_len() const {
  // XChaCha needs no expanded GCM context, hence no scratch. For AES this is the room one context
  // takes, and a caller can size the Scratch it passes to entry_key by it.
  return active_.kind == SuiteKind::XChaCha ? 0 : sodium::GcmContext::kScratchLength;
}

Result<EntryKey> Suite::entry_key(const Guarded& key, ByteView entry_nonce, Scratch* scratch) const {
  if (entry_nonce.size() != entry_nonce_len_) {
    return sys::fail(CryptoError{error::Length{"entry_nonce", entry_nonce.size(), entry_nonce_len_}});
  }
  // The chunk nonce is the entry nonce and an 8-byte chunk index.
  if (entry_nonce.size() + 8 != kNonce) {
    return sys::fail(CryptoError{error::Length{"nonce", entry_nonce.size() + 8, kNonce}});
  }
  auto prepared =
      aead::AeadKey::prepare(active_.kind, contexts_.gcm_subkey, key, entry_nonce.first(aead::kPrefixLength), scratch);
  if (!prepared) return sys::fail(prepared.error());
  // The entry key keeps its own copy of the entry nonce, so the caller's view need not outlive
  // this call. seal_chunk_checked and open_chunk_checked read it back for each chunk.
  return EntryKey(std::move(*prepared), Bytes(entry_nonce.begin(), entry_nonce.end()));
}

namespace {

// Puts the chunk index, lowest byte first, after the entry nonce: with a 16-byte entry nonce,
// index 258 sets bytes 16 and 17 to 02 and 01 and leaves bytes 18 to 23 zero. Two chunks of one
// entry must not share an index, or they would be sealed under the same key and nonce.
aead::Nonce chunk_nonce(ByteView entry_nonce, std::uint64_t chunk_index) {
  aead::Nonce nonce{};
  std::copy(entry_nonce.begin(), entry_nonce.end(), nonce.begin());
  for (std::size_t i = 0; i < 8; ++i) nonce[entry_nonce.size() + i] = static_cast<std::uint8_t>(chunk_index >> (8 * i));
  return nonce;
}

// The layout is data prefix, archive id, entry id, chunk index, last flag, raw flag, with no
// separators or lengths. That stays unambiguous because check_archive_id fixes the id's length and
// the other fields have fixed widths. Sealer and opener must build the same bytes, so any change
// in order or width makes existing chunks fail to open.
Bytes chunk_ad(ByteView data_ad, const ChunkRef& chunk) {
  Bytes ad = joined(data_ad, chunk.archive_id);
  append_le(ad, chunk.entry_id);
  append_le(ad, chunk.chunk_index);
  ad.push_back(chunk.last);
  ad.push_back(chunk.raw);
  return ad;
}

}  // namespace

// Expects an archive id whose length the caller has already checked. The data is encrypted in
// place and grows by the tag, so 1000 bytes become 1016.
Result<void> Suite::seal_chunk_checked(const EntryKey& key, const ChunkRef& chunk, Bytes& data) const {
  const auto nonce = chunk_nonce(key.entry_nonce(), chunk.chunk_index);
  auto tag = key.key_.seal(nonce, chunk_ad(ad_.data, chunk), data);
  if (!tag) return sys::fail(tag.error());
  append(data, *tag);
  return {};
}

Result<void> Suite::open_chunk_checked(const EntryKey& key, const ChunkRef& chunk, Bytes& data) const {
  auto refuse = [&data](CryptoError error) -> Result<void> {
    // clear() only sets the size to zero, so the bytes are wiped first. The caller gets an empty
    // vector and cannot mistake refused data for plaintext.
    sodium::memzero(data);
    data.clear();
    return sys::fail(std::move(error));
  };
  if (data.size() < kTag) return refuse(auth_failed());
  const auto nonce = chunk_nonce(key.entry_nonce(), chunk.chunk_index);
  // For 1016 bytes the body is 1000 and the tag is the last 16. The subtraction cannot wrap,
  // because shorter input was refused above.
  const std::size_t body = data.size() - kTag;
  const std::array<std::uint8_t, kTag> tag = [&data, body] {
    std::array<std::uint8_t, kTag> out{};
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(body), data.end(), out.begin());
    return out;
  }();
  auto opened = key.key_.open(nonce, chunk_ad(ad_.data, chunk), std::span(data).first(body), tag);
  if (!opened) return refuse(opened.error());
  // Drops the tag only once it has been verified, leaving just the plaintext.
  data.resize(body);
  return {};
}

Result<void> Suite::seal_chunk(const EntryKey& key, const ChunkRef& chunk, Bytes& data) const {
  // Runs before the data is touched, so a wrong id length returns with the caller's buffer
  // unchanged.
  if (auto ok = check_archive_id(chunk.archive_id); !ok) return ok;
  return seal_chunk_checked(key, chunk, data);
}

Result<void> Suite::open_chunk(const EntryKey& key, const ChunkRef& chunk, Bytes& data) const {
  if (auto ok = check_archive_id(chunk.archive_id); !ok) return ok;
  return open_chunk_checked(key, chunk, data);
}

Result<void> Suite::seal_chunk(const Guarded& key, ByteView entry_nonce, const ChunkRef& chunk, Bytes& data) const {
  // Checks the archive id early, so that no key is derived for a call that must fail anyway. It is
  // done only when the nonce length is right: if both are wrong, entry_key reports the nonce
  // error, and that order of errors is kept.
  if (entry_nonce.size() == entry_nonce_len_ && entry_nonce.size() + 8 == kNonce) {
    if (auto ok = check_archive_id(chunk.archive_id); !ok) return ok;
  }
  auto prepared = entry_key(key, entry_nonce);
  if (!prepared) return sys::fail(prepared.error());
  return seal_chunk(*prepared, chunk, data);
}

Result<void> Suite::open_chunk(const Guarded& key, ByteView entry_nonce, const ChunkRef& chunk, Bytes& data) const {
  if (entry_nonce.size() == entry_nonce_len_ && entry_nonce.size() + 8 == kNonce) {
    if (auto ok = check_archive_id(chunk.archive_id); !ok) return ok;
  }
  auto prepared = entry_key(key, entry_nonce);
  if (!prepared) {
    // A key that could not be prepared ends like a failed open, with the data wiped and emptied.
    // The archive id check above returns earlier and leaves the data as it was.
    sodium::memzero(data);
    data.clear();
    return sys::fail(prepared.error());
  }
  return open_chunk(*prepared, chunk, data);
}

// --- Groups, trailer, headers ------------------------------------------------------------------

Result<Bytes> Suite::seal_group(const Guarded& key, ByteView archive_id, ByteView plain) const {
  if (auto ok = check_archive_id(archive_id); !ok) return sys::fail(ok.error());
  // The archive id is part of the associated data, so a group moved into an archive with another
  // id does not open.
  return seal_with_nonce_in_front(active_.kind, contexts_.gcm_subkey, key, joined(ad_.seal, archive_id), plain);
}

Result<Bytes> Suite::open_group(const Guarded& key, ByteView archive_id, ByteView sealed) const {
  if (auto ok = check_archive_id(archive_id); !ok) return sys::fail(ok.error());
  return open_with_nonce_in_front(active_.kind, contexts_.gcm_subkey, key, joined(ad_.seal, archive_id), sealed);
}

Result<SealedWithNonce> Suite::seal_trailer(const Guarded& key, ByteView archive_id, ByteView plain) const {
  if (auto ok = check_archive_id(archive_id); !ok) return sys::fail(ok.error());
  // The nonce comes back beside the sealed bytes instead of in front of them, and the caller must
  // keep it and hand it to open_trailer.
  return seal_fresh(active_.kind, contexts_.gcm_subkey, key, joined(ad_.trailer, archive_id), plain);
}

Result<Bytes> Suite::open_trailer(const Guarded& key, ByteView archive_id, ByteView nonce, ByteView sealed) const {
  if (auto ok = check_archive_id(archive_id); !ok) return sys::fail(ok.error());
  // The nonce is an argument of its own here, so a wrong size is a length error; a short sealed
  // part is still a failed authentication, from open_copy.
  if (nonce.size() != kNonce) return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonce}});
  return open_copy(active_.kind, contexts_.gcm_subkey, key, nonce, joined(ad_.trailer, archive_id), sealed);
}

Result<SealedWithNonce> Suite::seal_hidden_header(const Guarded& key, ByteView plain) const {
  // The associated data is the fixed header prefix alone. No archive id goes in, so none is needed
  // to open the header.
  return seal_fresh(active_.kind, contexts_.gcm_subkey, key, ad_.header, plain);
}

Result<Bytes> Suite::open_hidden_header(const Guarded& key, ByteView nonce, ByteView sealed) const {
  if (nonce.size() != kNonce) return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonce}});
  return open_copy(active_.kind, contexts_.gcm_subkey, key, nonce, ad_.header, sealed);
}

Result<Bytes> Suite::seal_recovery_header(const Guarded& key, ByteView plain) const {
  return seal_with_nonce_in_front(active_.kind, contexts_.gcm_subkey, key, ad_.recovery, plain);
}

Result<Bytes> Suite::open_recovery_header(const Guarded& key, ByteView sealed) const {
  return open_with_nonce_in_front(active_.kind, contexts_.gcm_subkey, key, ad_.recovery, sealed);
}

Result<Bytes> Suite::slot_ad(ByteView archive_id, std::uint16_t index) const {
  if (auto ok = check_archive_id(archive_id); !ok) return sys::fail(ok.error());
  Bytes ad = joined(ad_.slot, archive_id);
  // The index takes two bytes, lowest first, after the prefix and the id, so slots of one archive
  // get different associated data.
  append_le(ad, index);
  return ad;
}

// --- Keystream ---------------------------------------------------------------------------------

Result<void> Suite::xor_stream(const Guarded& key, ByteView nonce, std::uint64_t counter,
                               std::span<std::uint8_t> buffer) const {
  if (nonce.size() != kNonce) return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonce}});
  if (auto ready = sodium::init(); !ready) return ready;
  if (active_.kind == SuiteKind::XChaCha) {
    // An empty span may have a null data pointer, so it returns before the library call.
    if (buffer.empty()) return {};
    // Input and output are the same buffer, so the keystream is XORed in place. The counter counts
    // 64-byte blocks. The call takes no key length and reads 32 bytes from the key.
    if (crypto_stream_xchacha20_xor_ic(buffer.data(), buffer.data(), buffer.size(), nonce.data(), counter,
                                       key.bytes().data()) != 0) {
      return sys::fail(CryptoError{error::Registry{"потік XChaCha20 не виконався"}});
    }
    return {};
  }
  // AES: GCM's own counter mode over zero blocks, one block per call, with our block counter
  // in the nonce, under a key bound to the whole 24-byte nonce.
  auto stream_key = kdf::derive_guarded(aead::kKeyLength, contexts_.gcm_stream, {key.bytes(), nonce});
  if (!stream_key) return sys::fail(stream_key.error());
  auto gcm = sodium::GcmContext::create(active_.kind == SuiteKind::AesPortable, std::move(*stream_key));
  if (!gcm) return sys::fail(gcm.error());
  // The key depends on the nonce, so the block counter alone has to set the calls apart. Each call
  // yields stream_block_len_ bytes; the tests rely on 64, the same step as an XChaCha20 block.
  Bytes block(stream_block_len_, 0);
  Result<void> outcome{};
  std::uint64_t block_counter = counter;
  for (std::size_t done = 0; done < buffer.size(); done += block.size()) {
    // The counter moves on before a later block, not after each one, so the largest value can
    // still serve a final block: at 2^64 - 1, 64 bytes succeed and 65 fail. Blocks done before the
    // failure have already been XORed into the buffer.
    if (done != 0) {
      if (block_counter == std::numeric_limits<std::uint64_t>::max()) {
        outcome = sys::fail(CryptoError{error::Registry{"лічильник потоку"}});
        break;
      }
      ++block_counter;
    }
    // Sealing overwrites the block with keystream, so it must be zeroed again; otherwise the next
    // result would be mixed with the previous keystream.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    std::array<std::uint8_t, aead::kGcmNonceLength> gcm_nonce{};
    // The counter fills the first eight bytes of the GCM nonce, lowest byte first, and the rest
    // stay zero. The tag is used only to detect failure.
    for (std::size_t i = 0; i < 8; ++i) gcm_nonce[i] = static_cast<std::uint8_t>(block_counter >> (8 * i));
    auto tag = gcm->seal_detached(gcm_nonce, {}, block);
    if (!tag) {
      outcome = sys::fail(tag.error());
      break;
    }
    // The last block may be used in part: 100 bytes take 64 and then 36.
    const std::size_t take = std::min(block.size(), buffer.size() - done);
    for (std::size_t i = 0; i < take; ++i) buffer[done + i] ^= block[i];
  }
  // The loop leaves by break, not by return, so that the leftover keystream is wiped on failures
  // too.
  sodium::memzero(block);
  return outcome;
}

}  // namespace core_crypto::suite
