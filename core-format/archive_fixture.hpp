/*
 * Assembles a whole archive in memory, record by record, for tests to read back or damage. Builder
 * prepares the keys in its constructor; one build call then appends the head, the entries' chunks,
 * the index and the trailer to built_.stream, in that order, because the index and trailer store
 * offsets, lengths or hashes of what came before. Hidden mode reserves its head first and fills it
 * in last. The finished stream is cut into volumes and moved out together with the recorded
 * offsets. PasswordUnlocker opens such archives and counts the attempts.
 */
#pragma once

// Tests only: small archives assembled from the record encoders, with every offset the reader
// checks kept at hand so a test can damage exactly one record. Normal (plain or encrypted) and
// hidden mode, an optional index copy, and volume files cut from the stream.

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/unlock.hpp"
#include "core-format/fixed.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/header.hpp"
#include "core-format/index.hpp"
#include "core-format/io.hpp"
#include "core-format/trailer.hpp"
#include "registry/registry.hpp"

namespace core_format::fixture {

using ByteVec = std::vector<std::uint8_t>;

// The sources keep the order of `files`, so Built::volumes can be passed as it stands and volume i
// becomes source i.
inline std::vector<SharedReadAt> sources_of(const std::vector<ByteVec>& files) {
  std::vector<SharedReadAt> out;
  for (const auto& file : files) out.push_back(std::make_shared<MemoryAt>(file));
  return out;
}

// Deterministic bytes that compress somewhat.
inline ByteVec content(std::size_t size, std::uint32_t seed) {
  ByteVec out(size);
  std::uint32_t x = seed * 2654435761U + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245U + 12345U;
    // Bytes at multiples of 7 are pseudo-random; the others hold the number of their 64-byte
    // block, cut to 8 bits. Byte 130 is 2, since 130 % 7 is 4 and 130 / 64 is 2. The runs
    // compress, while the random bytes keep the result from shrinking to almost nothing.
    out[i] = static_cast<std::uint8_t>((i % 7 == 0) ? (x >> 16) : (i / 64));
  }
  return out;
}

// Unlocks with one password through a cipher suite (a cheap one unless given); counts the calls.
class PasswordUnlocker final : public core_crypto::Unlocker {
 public:
  explicit PasswordUnlocker(std::string_view password)
      : PasswordUnlocker(*core_crypto::Suite::create(kx_test::cheap_suite_table()), password) {}
  PasswordUnlocker(core_crypto::Suite suite, std::string_view password)
      : unlocker_(std::move(suite), *core_crypto::Password::create(password)) {}
  sys::Result<core_crypto::Fmk, core_crypto::CryptoError> unlock(std::span<const core_crypto::KeySlot> slots,
                                                                 const core_crypto::SlotHeader& header) const override {
    // Counted before the call, so a failed attempt counts as well.
    ++calls;
    return unlocker_.unlock(slots, header);
  }
  sys::Result<core_crypto::HiddenOpen, core_crypto::CryptoError> unlock_hidden(
      std::span<const std::uint8_t> head) const override {
    ++calls;
    return unlocker_.unlock_hidden(head);
  }
  // Mutable because the unlock methods are const, and atomic so that no count is lost between
  // threads.
  mutable std::atomic<int> calls{0};

 private:
  core_crypto::PasswordUnlocker unlocker_;
};

struct Options {
  std::optional<std::string> password;  // encrypted when set
  // Needs `password` as well: the hidden path dereferences keys_, fmk_ and password_, which are
  // filled only when one is set.
  bool hidden = false;
  bool index_copy = false;
  // Takes effect only with a password; a plain archive records suite 0.
  std::uint16_t suite = 2;
  std::uint8_t chunk_log2 = 16;
  std::uint8_t id_seed = 0xA0;  // the archive id's first byte; the rest count up from it
  // Must be above zero, since volume_count divides by it. The volume tail comes on top of this
  // length.
  std::optional<std::uint64_t> slice_len;  // volumes of this many stream bytes
  // Needs a password too, because the group is sealed with the master subkey set.
  std::optional<ByteVec> sealed;           // the caller's group, sealed into the header
  // Changes to records before they are encoded (and checked or sealed), for damage that a
  // byte flip cannot make.
  std::function<void(fixed::Prologue&)> edit_prologue;
  // In normal mode this runs after the key slot is wrapped, so a changed archive id, commitment or
  // suite no longer matches what the slot was wrapped with.
  std::function<void(Header&)> edit_header;
  std::function<void(Trailer&)> edit_trailer;
  // Normal mode only. It runs in each round of write_trailer, so it may be called more than once
  // for one archive.
  std::function<void(fixed::End&)> edit_end;
  // Hidden mode only, and likewise called once per round of write_trailer.
  std::function<void(core_crypto::HiddenSlot&)> edit_hidden_slot;
  // Changes to the index entries before the index is encoded; its hashes are computed after.
  std::function<void(std::vector<index::Entry>&)> edit_entries;
};

// Where each record of the built stream lies.
struct Built {
  // The stream before cutting, without volume tails. The offsets below count from its start, not
  // from the start of a volume file.
  ByteVec stream;
  std::vector<ByteVec> volumes;
  std::vector<index::EntryId> ids;
  std::uint64_t header_off = 0, header_len = 0;
  std::uint64_t data_start = 0;
  std::uint64_t index_off = 0, index_stored_len = 0;
  std::optional<std::uint64_t> index_copy_off;
  // The trailer alone: the End record or hidden padding after it is not counted.
  std::uint64_t trailer_off = 0, trailer_len = 0;
  std::array<std::uint8_t, 16> archive_id{};
};

// One entry of an archive built from raw fields: any name, parent, kind, link and mode, as no
// writer would take them.
struct RawEntry {
  std::string name;
  index::EntryId parent = 0;  // ids are positions counted from 1
  index::EntryKind kind = index::EntryKind::File;
  ByteVec data;  // files only
  std::optional<index::Link> link;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> mtime;
};

class Builder {
 public:
  explicit Builder(Options options)
      : options_(std::move(options)),
        registry_(registry::Registry::fixed()),
        spec_(*Spec::create(registry_)),
        suite_(*core_crypto::Suite::create(kx_test::cheap_suite_table())),
        codecs_(*core_codec::CodecSet::create(registry_.format(), core_codec::CodecSettings::from_defaults(registry_.defaults()),
                                              options_.chunk_log2)) {
    // The default seed gives A0 to AF. The cast wraps, so a seed of 0xF8 runs F8 to FF and then 00
    // to 07.
    for (std::size_t i = 0; i < built_.archive_id.size(); ++i) built_.archive_id[i] = static_cast<std::uint8_t>(options_.id_seed + i);
    if (options_.password) {
      // The suite has to be switched before the subkeys are derived, so that they and all later
      // sealing use the same suite.
      suite_ = *suite_.for_id(options_.suite);
      fmk_ = *core_crypto::Fmk::generate();
      keys_ = *suite_.subkeys(*fmk_);
      password_ = *core_crypto::Password::create(*options_.password);
    }
  }

  // Files at the top level; the returned ids follow their order.
  Built build(const std::vector<std::pair<std::string, ByteVec>>& files) {
    write_head();
    built_.data_start = built_.stream.size();
    std::vector<index::Entry> entries;
    // The id is taken before the entry is appended, so the first file gets 1 and the second 2.
    for (const auto& [name, bytes] : files) entries.push_back(write_file(name, bytes, entries.size() + 1));
    write_index_and_trailer(entries);
    cut_volumes();
    // built_ is moved out, so each Builder is good for a single build.
    return std::move(built_);
  }

  // Entries exactly as given; entry i has the id i + 1.
  Built build_raw(const std::vector<RawEntry>& raw) {
    write_head();
    built_.data_start = built_.stream.size();
    std::vector<index::Entry> entries;
    for (const auto& r : raw) {
      const bool file = r.kind == index::EntryKind::File;
      // Other kinds go through write_file with no bytes, so they add nothing to the stream but
      // still get an id and a data offset.
      index::Entry e = write_file(r.name, file ? r.data : ByteVec{}, entries.size() + 1);
      if (!file) {
        // write_file sets both hashes even for empty data, so they are cleared again for entries
        // that are not files.
        e.plain_hash.reset();
        e.stored_hash.reset();
      }
      e.parent_id = r.parent;
      e.kind = r.kind;
      e.link = r.link;
      e.unix_mode = r.mode;
      e.mtime = r.mtime;
      entries.push_back(std::move(e));
    }
    write_index_and_trailer(entries);
    cut_volumes();
    return std::move(built_);
  }

  [[nodiscard]] const Spec& spec() const { return spec_; }
  [[nodiscard]] const registry::Registry& registry() const { return registry_; }

 private:
  [[nodiscard]] bool encrypted() const { return options_.password.has_value(); }
  [[nodiscard]] std::uint64_t required() const {
    // Bit 0 marks encryption and bit 1 slicing: an encrypted archive cut into volumes gives 3, a
    // plain single file 0.
    return (encrypted() ? 1U : 0U) | (options_.slice_len ? 2U : 0U);
  }
  void put(std::span<const std::uint8_t> bytes) { built_.stream.insert(built_.stream.end(), bytes.begin(), bytes.end()); }

  Header header() const {
    Header h;
    h.archive_id = built_.archive_id;
    h.optional_features = options_.index_copy ? (1U << 5) : 0U;
    h.crypto_suite = encrypted() ? options_.suite : 0;
    h.created = 1'700'000'000'000'000'000;
    h.chunk_size_log2 = options_.chunk_log2;
    // The byte 0xFF cannot occur in UTF-8, so a reader that treats this field as text will trip
    // over it.
    h.creator = ByteVec{'t', 'e', 's', 't', 0xFF};
    if (options_.sealed) h.sealed = *suite_.seal_group(keys_->mk, built_.archive_id, *options_.sealed);
    return h;
  }

  void write_head() {
    Header h = header();
    if (options_.hidden) {
      head_len_ = *suite_.hidden_tables_len(suite_.hidden_profiles().at(0));
      // Zeros hold the place of the slot tables, which can be built only once the trailer's offset
      // and nonce are known. Reserving the full length now keeps the offsets recorded from here on
      // valid.
      built_.stream.assign(head_len_, 0);
      // This mode writes no prologue, so the version and required features travel inside the
      // sealed header instead.
      h.version = {1, 0};
      h.required_features = required();
      if (options_.edit_header) options_.edit_header(h);
      auto plain = *h.encode(header::Mode::Hidden, spec_);
      auto sealed = *suite_.seal_hidden_header(keys_->mk, plain);
      // Kept for finish_hidden, which stores it in the slot; without it the header could not be
      // opened.
      header_nonce_ = sealed.nonce;
      built_.header_off = built_.stream.size();
      built_.header_len = sealed.sealed.size();
      put(sealed.sealed);
      return;
    }
    if (encrypted()) {
      const auto commit = suite_.key_commit(*fmk_);
      h.key_commit = ByteVec(commit.begin(), commit.end());
      // The slot is wrapped against the archive id, commitment and suite, so all three must be
      // final in `h` before this point.
      const core_crypto::SlotHeader sh{ByteVec(h.archive_id.begin(), h.archive_id.end()), h.key_commit, h.crypto_suite};
      auto slot = *suite_.wrap_password(*fmk_, *password_, kx_test::cheap_kdf(), sh, 0);
      h.key_slots.push_back({slot.slot_type, slot.params, slot.wrap_nonce, slot.wrapped_fmk});
    }
    if (options_.edit_header) options_.edit_header(h);
    auto bytes = *h.encode(header::Mode::Normal, spec_);
    // The length is taken from the encoded header, after edit_header. A later edit_prologue can
    // therefore make the two disagree, while built_.header_len keeps the real length.
    fixed::Prologue prologue{1, 0, required(), static_cast<std::uint32_t>(bytes.size())};
    if (options_.edit_prologue) options_.edit_prologue(prologue);
    put(prologue.encode());
    built_.header_off = fixed::kPrologueLen;
    built_.header_len = bytes.size();
    put(bytes);
  }

  // Appends the entry's stored chunks to the stream and returns its index record. An empty file
  // gets no codec, nonce or chunks, only the hashes of no data.
  index::Entry write_file(const std::string& name, const ByteVec& bytes, index::EntryId id) {
    index::Entry e;
    e.entry_id = id;
    e.name = name;
    e.size = bytes.size();
    e.data_off = built_.stream.size();
    built_.ids.push_back(id);
    core_crypto::Hasher plain_hash;
    core_crypto::Hasher stored_hash;
    if (!bytes.empty()) {
      e.codec = codecs_.zstd_id();
      auto encoder = *core_codec::ChunkEncoder::create(codecs_, {std::nullopt, 3, codecs_.zstd_id(), options_.chunk_log2});
      std::optional<std::vector<std::uint8_t>> nonce;
      if (encrypted()) {
        nonce = *suite_.new_entry_nonce();
        e.entry_nonce.emplace();
        std::copy(nonce->begin(), nonce->end(), e.entry_nonce->begin());
      }
      const std::size_t chunk = std::size_t{1} << options_.chunk_log2;
      // With chunk_log2 16, a file of 150000 bytes is cut at 0, 65536 and 131072, and the last
      // piece has 18928 bytes. A file of exactly 131072 bytes ends with its second chunk marked
      // last, with no empty chunk after it.
      for (std::size_t at = 0, i = 0; at < bytes.size(); at += chunk, ++i) {
        const std::span<const std::uint8_t> plain(bytes.data() + at, std::min(chunk, bytes.size() - at));
        auto encoded = *encoder.encode(plain);
        if (nonce) {
          const bool last = at + chunk >= bytes.size();
          // Sealing works on encoded.bytes in place and takes in the entry id, the chunk's
          // position and its flags. It must come before the stored hash, the chunk length and put,
          // which all describe the sealed bytes.
          EXPECT_TRUE(suite_.seal_chunk(keys_->dk, *nonce,
                                        {built_.archive_id, id, i, static_cast<std::uint8_t>(last),
                                         static_cast<std::uint8_t>(encoded.raw)},
                                        encoded.bytes));
        }
        plain_hash.update(plain);
        stored_hash.update(encoded.bytes);
        e.chunks.push_back({encoded.bytes.size(), encoded.raw});
        put(encoded.bytes);
      }
    }
    e.plain_hash = plain_hash.finalize();
    e.stored_hash = stored_hash.finalize();
    return e;
  }

  void write_index_and_trailer(std::vector<index::Entry> entries) {
    // The chunks are already sealed and written here, so an edited id, offset or size changes only
    // what the index claims.
    if (options_.edit_entries) options_.edit_entries(entries);
    // Ids count from 1, so three entries pass 4, one above the highest id in use.
    const auto plain = *index::encode_index(entries, entries.size() + 1);
    // The bound leaves enough room for the single compress call to finish; the buffer is then cut
    // to the size it returns.
    ByteVec compressed(ZSTD_compressBound(plain.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, options_.chunk_log2);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    compressed.resize(ZSTD_compress2(cctx, compressed.data(), compressed.size(), plain.data(), plain.size()));
    ZSTD_freeCCtx(cctx);

    Trailer t;
    t.index_plain_len = plain.size();
    t.root_hash = core_crypto::hash::hash(plain);
    ByteVec stored;
    if (encrypted()) {
      const auto nonce = *suite_.new_entry_nonce();
      t.index_nonce.emplace();
      std::copy(nonce.begin(), nonce.end(), t.index_nonce->begin());
      const std::size_t chunk = std::size_t{1} << options_.chunk_log2;
      for (std::size_t at = 0, i = 0; at < compressed.size(); at += chunk, ++i) {
        ByteVec piece(compressed.begin() + static_cast<std::ptrdiff_t>(at),
                      compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), at + chunk)));
        const bool last = at + chunk >= compressed.size();
        // The index is cut into chunks like a file, but sealed with `mk` instead of `dk` and under
        // kIndexId in place of an entry id.
        EXPECT_TRUE(suite_.seal_chunk(keys_->mk, nonce,
                                      {built_.archive_id, index::kIndexId, i, static_cast<std::uint8_t>(last), 0}, piece));
        stored.insert(stored.end(), piece.begin(), piece.end());
      }
    } else {
      stored = compressed;
    }
    t.index_off = built_.stream.size();
    t.index_stored_len = stored.size();
    t.index_stored_hash = core_crypto::hash::hash(stored);
    // Start and length, not start and end: the region stops where the index begins.
    t.data_region = std::pair{built_.data_start, t.index_off - built_.data_start};
    put(stored);
    if (options_.index_copy) {
      t.index_copy_off = built_.stream.size();
      // The same stored bytes are written again, so one nonce, length and hash serve both copies.
      put(stored);
    }
    built_.index_off = t.index_off;
    built_.index_stored_len = stored.size();
    built_.index_copy_off = t.index_copy_off;
    t.volume_count = 1;  // set again below once the count is known
    write_trailer(t);
  }

  [[nodiscard]] std::uint64_t volume_count(std::uint64_t stream_len) const {
    if (!options_.slice_len) return 1;
    // Rounds up: 1000 stream bytes in slices of 400 give (1000 + 399) / 400 = 3 volumes.
    return std::max<std::uint64_t>(1, (stream_len + *options_.slice_len - 1) / *options_.slice_len);
  }

  // The trailer stores the volume count, yet its own size and what follows it help to decide that
  // count. So it is written with a guess, the count is worked out from the full stream, and it is
  // rewritten until both agree. An edit_trailer change to volume_count is overwritten if it
  // differs from the computed count.
  void write_trailer(Trailer t) {
    if (options_.edit_trailer) options_.edit_trailer(t);
    const std::size_t before = built_.stream.size();
    for (int round = 0; round < 4; ++round) {
      // Drops the trailer of the previous round with its End record or hidden padding, so that
      // rounds do not pile up.
      built_.stream.resize(before);
      built_.trailer_off = before;
      // Stays all zero for a plain archive, and the End record then carries it that way.
      std::array<std::uint8_t, 24> nonce{};
      if (encrypted()) {
        auto plain = *t.encode(trailer::Form::Sealed, spec_);
        auto sealed = *suite_.seal_trailer(keys_->mk, built_.archive_id, plain);
        nonce = sealed.nonce;
        built_.trailer_len = sealed.sealed.size();
        put(sealed.sealed);
      } else {
        auto plain = *t.encode(trailer::Form::Plain, spec_);
        built_.trailer_len = plain.size();
        put(plain);
      }
      if (options_.hidden) {
        finish_hidden(nonce);
      } else {
        fixed::End end{static_cast<std::uint32_t>(built_.trailer_len), nonce};
        if (options_.edit_end) options_.edit_end(end);
        put(end.encode());
      }
      const std::uint64_t count = volume_count(built_.stream.size());
      if (count == t.volume_count) return;
      t.volume_count = count;
    }
    ADD_FAILURE() << "volume count does not settle";
  }

  // The slot carries what the prologue and End record tell a reader in normal mode: where the
  // header and trailer lie, their lengths and nonces, plus the key itself.
  void finish_hidden(const std::array<std::uint8_t, 24>& trailer_nonce) {
    core_crypto::HiddenSlot slot;
    slot.fmk = fmk_->bytes();
    slot.required_features = required();
    slot.header_off = built_.header_off;
    slot.header_nonce = header_nonce_;
    slot.header_len = static_cast<std::uint32_t>(built_.header_len);
    slot.trailer_off = built_.trailer_off;
    slot.trailer_nonce = trailer_nonce;
    slot.trailer_len = static_cast<std::uint32_t>(built_.trailer_len);
    slot.major = 1;
    if (options_.edit_hidden_slot) options_.edit_hidden_slot(slot);
    auto tables = *suite_.hidden_tables("H1");
    EXPECT_TRUE(tables.add(*password_, slot));
    const auto head = *std::move(tables).finish();
    // Overwrites the zeros reserved by write_head, so the finished tables must not be longer than
    // that space or they would run into the sealed header.
    std::copy(head.begin(), head.end(), built_.stream.begin());
    // Some padding, as a finished hidden archive has.
    built_.stream.resize(built_.stream.size() + 100, 0x5A);
  }

  void cut_volumes() {
    const ByteVec& s = built_.stream;
    if (!options_.slice_len) {
      // The tail goes on a copy, so built_.stream stays free of volume tails.
      ByteVec file = s;
      if (!options_.hidden) append_tail(file, 0, 0, s.size(), true);
      built_.volumes.push_back(std::move(file));
      return;
    }
    const std::uint64_t slice = *options_.slice_len;
    const std::uint64_t count = volume_count(s.size());
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t off = i * slice;
      // The last slice takes what is left: with 1000 bytes and slices of 400, volume 2 starts at
      // 800 and has 200.
      const std::uint64_t len = std::min<std::uint64_t>(slice, s.size() - off);
      ByteVec file(s.begin() + static_cast<std::ptrdiff_t>(off), s.begin() + static_cast<std::ptrdiff_t>(off + len));
      if (!options_.hidden) append_tail(file, static_cast<std::uint32_t>(i), off, len, i + 1 == count);
      built_.volumes.push_back(std::move(file));
    }
  }

  // Offset and length describe the slice of the stream, without the tail's own bytes. The last
  // flag is set on the final volume, which for an uncut archive is also the first.
  void append_tail(ByteVec& file, std::uint32_t index, std::uint64_t off, std::uint64_t len, bool last) const {
    fixed::VolTail tail;
    tail.archive_id = built_.archive_id;
    tail.volume_index = index;
    tail.flags = last ? fixed::VolTail::kLast : 0;
    tail.slice_off = off;
    tail.slice_len = len;
    const auto bytes = tail.encode();
    file.insert(file.end(), bytes.begin(), bytes.end());
  }

  // Members are initialised in this order: spec_ and codecs_ read registry_, and codecs_ also
  // reads options_, so those two must stay ahead of them.
  Options options_;
  registry::Registry registry_;
  Spec spec_;
  core_crypto::Suite suite_;
  core_codec::CodecSet codecs_;
  // These three stay empty for a plain archive, so they may be dereferenced only where a password
  // is set.
  std::optional<core_crypto::Fmk> fmk_;
  std::optional<core_crypto::Subkeys> keys_;
  std::optional<core_crypto::Password> password_;
  std::array<std::uint8_t, 24> header_nonce_{};
  std::uint64_t head_len_ = 0;
  Built built_;
};

}  // namespace core_format::fixture
