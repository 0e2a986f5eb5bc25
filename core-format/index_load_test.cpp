/*
 * Loads an index from a memory stream and compares the outcome with exact text, so both the layer
 * that refuses damage and its wording are pinned. A test encodes entries, compresses them, seals
 * them when encryption is on and describes the result in a trailer; the fixture's load then runs
 * load_index and turns success or error into a string. The two failure tests load an undamaged
 * index first, so a later refusal comes from what the case changed.
 */
#include "core-format/index_load.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core-codec/test_support.hpp"
#include "core-format/archive_fixture.hpp"
#include "core-format/test_support.hpp"

namespace core_format::index_load {
namespace {

using fixture::ByteVec;

// Shared by the zstd window, the codec set, the chunk geometry and the seal pieces, which have to
// agree on chunks of 65536 bytes.
constexpr std::uint8_t kLog2 = 16;

// Makes one frame in a single call, in a buffer of zstd's worst-case size that is then cut to the
// bytes written. A larger window_log, or a frame without its content size, gives load_index
// something to refuse.
ByteVec compress(const ByteVec& plain, int window_log = kLog2, bool content_size = true) {
  ByteVec out(ZSTD_compressBound(plain.size()));
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  out.resize(ZSTD_compress2(ctx, out.data(), out.size(), plain.data(), plain.size()));
  ZSTD_freeCCtx(ctx);
  return out;
}

// next_entry_id is 2 because it has to lie above the largest id, here 1.
ByteVec plain_index() {
  index::Entry entry;
  entry.entry_id = 1;
  entry.kind = index::EntryKind::Dir;
  entry.name = "folder";
  return *index::encode_index({entry}, 2);
}

// One index at offset 0 of a stream that ends where the trailer would begin.
class IndexLoad : public testing::Test {
 protected:
  std::array<std::uint8_t, 16> archive_id{};
  core_crypto::Suite suite = *core_crypto::Suite::create(kx_test::cheap_suite_table());
  // Has to follow suite: members are initialised in declaration order, and the subkeys are derived
  // from it.
  core_crypto::Subkeys keys = *suite.subkeys(*core_crypto::Fmk::generate());
  index::IndexContext context{std::make_shared<const Spec>(testing_support::shipped_spec()),
                              core_codec::testing_support::codec_set(kLog2),
                              *core_codec::ChunkGeometry::create(kLog2, {}), 0, 0, false};

  // A trailer describing `stored` as the index of `plain`.
  static Trailer trailer_of(const ByteVec& plain, const ByteVec& stored) {
    Trailer t;
    t.index_stored_len = stored.size();
    t.index_plain_len = plain.size();
    // Taken over the plain bytes, so it can be checked only after decompression; offset, nonce and
    // stored hash keep their defaults for a test to set.
    t.root_hash = core_crypto::hash::hash(plain);
    return t;
  }

  // The compressed index sealed in pieces of one chunk.
  ByteVec seal(const ByteVec& compressed, const std::array<std::uint8_t, 16>& nonce) const {
    ByteVec stored;
    const std::size_t chunk = std::size_t{1} << kLog2;
    // Piece number and last flag go into each seal: 65537 compressed bytes give piece 0 of 65536
    // bytes with flag 0, then piece 1 of one byte with flag 1.
    for (std::size_t at = 0, i = 0; at < compressed.size(); at += chunk, ++i) {
      ByteVec piece(compressed.begin() + static_cast<std::ptrdiff_t>(at),
                    compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), at + chunk)));
      // The >= also marks a piece that stops exactly at the end, so no empty closing piece is
      // needed.
      const bool last = at + chunk >= compressed.size();
      EXPECT_TRUE(suite.seal_chunk(keys.mk, nonce, {archive_id, index::kIndexId, i, static_cast<std::uint8_t>(last), 0}, piece));
      stored.insert(stored.end(), piece.begin(), piece.end());
    }
    return stored;
  }

  std::string load(const ByteVec& stream, const Trailer& trailer, bool encrypted = false) {
    const MemoryAt source(stream);
    context.encrypted = encrypted;
    // The keys and context.encrypted switch together. IndexSource holds references, so the stream,
    // trailer and context have to outlive the call.
    const IndexSource from{source, trailer, archive_id, suite, encrypted ? &keys : nullptr, stream.size(), context};
    auto loaded = load_index(from, trailer.index_off);
    return loaded ? "loaded" : loaded.error().display();
  }
};

TEST_F(IndexLoad, PlainIndexFailures) {
  const ByteVec plain = plain_index();
  const ByteVec stored = compress(plain);
  EXPECT_EQ(load(stored, trailer_of(plain, stored)), "loaded");

  struct Row {
    std::string name;
    ByteVec stream;
    std::function<void(Trailer&)> edit;
    std::string error;
  };
  // The row using this also raises index_stored_len by one, so the range fits the stream and the
  // frame check is what notices the byte.
  ByteVec extra = stored;
  extra.push_back(0);
  // 200000 bytes compressed with window log 18 need a window above the 65536 bytes of a chunk.
  const ByteVec noise = fixture::content(200000, 3);
  // Plain bytes thousands of times their stored size outgrow the room made up front: they are
  // decompressed whole and match their hash, and only their records are refused.
  const ByteVec zeros(std::size_t{1} << 18, 0);
  const std::vector<Row> rows = {
      // Refused before anything is read, though the stored range lies beyond the stream too.
      {"PlainAboveLimit", stored, [](Trailer& t) { t.index_plain_len = (1ULL << 30) + 1; t.index_stored_len = 1ULL << 40; },
       "index_plain_max: 1073741825 понад межу 1073741824"},
      {"BeyondTheTrailer", stored, [](Trailer& t) { t.index_off = 1; }, "Index: індекс поза потоком"},
      {"StoredAboveBound", ByteVec(3, 0), [](Trailer& t) { t.index_stored_len = 1ULL << 40; }, "Index: індекс поза потоком"},
      {"StoredHash", stored, [](Trailer& t) { t.index_stored_hash = Trailer{}.root_hash; }, "Index: контрольна сума не збіглася"},
      {"ExtraByteAfterFrame", extra, [&](Trailer& t) { t.index_stored_len = extra.size(); }, "Index: кадр zstd індексу пошкоджено"},
      {"NoContentSize", compress(plain, kLog2, false), [&](Trailer& t) { t.index_stored_len = compress(plain, kLog2, false).size(); },
       "Index: розмір вмісту кадру ≠ index_plain_len"},
      {"OtherContentSize", stored, [](Trailer& t) { t.index_plain_len += 1; }, "Index: розмір вмісту кадру ≠ index_plain_len"},
      {"WindowAboveChunk", compress(noise, 18), [&](Trailer& t) {
         t = trailer_of(noise, compress(noise, 18));
       }, "Index: кадр zstd індексу пошкоджено"},
      {"RootHash", stored, [](Trailer& t) { t.root_hash[0] ^= 1; }, "Index: контрольна сума не збіглася"},
      {"FarAboveItsStoredSize", compress(zeros), [&](Trailer& t) { t = trailer_of(zeros, compress(zeros)); },
       "Index: немає обовʼязкового тегу 0x1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh trailer for each row keeps one row's edit from reaching the next.
    Trailer t = trailer_of(plain, stored);
    row.edit(t);
    EXPECT_EQ(load(row.stream, t), row.error);
  }
}

TEST_F(IndexLoad, SealedIndexFailures) {
  const ByteVec plain = plain_index();
  const std::array<std::uint8_t, 16> nonce{7};
  const ByteVec stored = seal(compress(plain), nonce);
  Trailer good = trailer_of(plain, stored);
  good.index_nonce = nonce;
  EXPECT_EQ(load(stored, good, true), "loaded");

  Trailer no_nonce = good;
  no_nonce.index_nonce.reset();
  EXPECT_EQ(load(stored, no_nonce, true), "Trailer: немає index_nonce");

  // With a 16-byte tag per piece, neither length leaves room for sealed content, so the length
  // itself is refused.
  for (const std::size_t len : {std::size_t{0}, std::size_t{16}}) {
    SCOPED_TRACE(len);
    Trailer tags_only = good;
    tags_only.index_stored_len = len;
    EXPECT_EQ(load(ByteVec(len, 0), tags_only, true), "Index: index_stored_len");
  }

  // A flipped byte fails the seal; with the stored hash recorded the hash sees it first, with
  // the same text.
  const ByteVec damaged = testing_support::flipped(stored, 3, 1);
  EXPECT_EQ(load(damaged, good, true), "Index: контрольна сума не збіглася");
  Trailer hashed = good;
  hashed.index_stored_hash = core_crypto::hash::hash(stored);
  // Shows that the stored hash covers the sealed bytes, not the compressed or plain ones.
  EXPECT_EQ(load(stored, hashed, true), "loaded");
  EXPECT_EQ(load(damaged, hashed, true), "Index: контрольна сума не збіглася");
}

TEST_F(IndexLoad, SealedIndexOfSeveralPieces) {
  // Incompressible entries make a compressed index longer than one chunk.
  std::vector<index::Entry> entries;
  std::mt19937 random(5);
  for (std::uint64_t id = 1; id <= 40; ++id) {
    index::Entry e;
    e.entry_id = id;
    e.kind = index::EntryKind::Dir;
    const ByteVec noise = fixture::content(1000, static_cast<std::uint32_t>(id));
    for (const auto byte : noise) e.name.push_back(static_cast<char>('a' + byte % 26));
    e.name.resize(1000);
    // 40 entries with 4000 random bytes each give 160000 bytes that zstd cannot shrink, so sealing
    // takes at least three pieces.
    ByteVec value(4000);
    for (auto& byte : value) byte = static_cast<std::uint8_t>(random());
    e.xattrs.push_back({{'x'}, value});
    entries.push_back(std::move(e));
  }
  const ByteVec plain = *index::encode_index(entries, 41);
  const ByteVec compressed = compress(plain);
  ASSERT_GT(compressed.size(), std::size_t{1} << kLog2);
  const std::array<std::uint8_t, 16> nonce{9};
  const ByteVec stored = seal(compressed, nonce);
  Trailer t = trailer_of(plain, stored);
  t.index_nonce = nonce;
  EXPECT_EQ(load(stored, t, true), "loaded");
}

}  // namespace
}  // namespace core_format::index_load
