/*
 * Writes archives into memory through the writer and checks them with a second reader that walks
 * the produced bytes record by record. `read_back` is the hub: it joins the volumes or opens the
 * hidden stream, decodes header and trailer, then hands the index to `open_index` and the file
 * data to `read_contents`. Writer and reader share one registry and one password, so those must
 * stay in step. Finishing consumes the writer, and the full read back comes only after that. The
 * remaining tests cover refused entries, a failing source or sink, inconsistent options, and ends
 * that fall across volume boundaries.
 */
#include "core-format/writer.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>

#include "core-crypto/hash.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/fixed.hpp"
#include "core-format/header.hpp"
#include "core-format/trailer.hpp"
#include "core-format/writer_test_support.hpp"

namespace core_format::writer {
namespace {

using testing_support::ByteVec;
using testing_support::MemorySink;
using testing_support::MemorySource;
using testing_support::noise;
using testing_support::text_bytes;
using testing_support::RecordShape;

// 2^16 = 65,536 bytes, the lower end of the range that the chunk size message in
// `RefusesInconsistentOptionsWithTheirMessages` names. Small chunks let modest inputs span
// several: 150,000 bytes give two full chunks and one of 18,928.
constexpr std::uint8_t kChunkLog2 = 16;
constexpr std::uint64_t kChunk = std::uint64_t{1} << kChunkLog2;
constexpr std::int64_t kCreated = 1'700'000'000'123'456'789;
constexpr std::string_view kPassword = "correct horse battery";

const registry::Registry& test_registry() { return testing_support::cheap_registry(); }

// Throws on failure because the fatal gtest assertions work only in functions returning void. A
// throw stops the running test, whereas an EXPECT here would still have to return some password.
core_crypto::Password password() {
  auto made = core_crypto::Password::create(kPassword);
  if (!made) throw std::runtime_error(made.error().display());
  return std::move(*made);
}

// Builds the suite from the format table and default settings of a registry. It is not yet tied to
// the suite of a particular archive: `read_back` narrows it with `for_id` once it knows the id.
core_crypto::Suite suite_of(const registry::Registry& registry) {
  auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) throw std::runtime_error(suite.error().display());
  return std::move(*suite);
}

// `Case::suite` is a position in this list, and the list is fetched anew by `all_cases` and by the
// test body, so both rely on getting the ids in the same order.
std::vector<std::uint16_t> suite_ids() { return suite_of(test_registry()).known_ids(); }

std::string test_spec_creator() {
  auto spec = Spec::create(test_registry());
  return spec ? spec->creator : std::string();
}

// The fixed mtime is what the round trip later expects in the index for each kind of entry, links
// and folders included.
EntryMeta named(std::string name) {
  EntryMeta meta;
  meta.name = std::move(name);
  meta.mtime = kCreated;
  meta.unix_mode = 0644;
  return meta;
}

// --- A structural reader: every record, check and tail of what the writer wrote -------------

struct ReadBack {
  Header header;
  Trailer trailer;
  index::Index index;
  std::map<EntryId, ByteVec> contents;
  std::uint64_t stream_len = 0;
  // Taken from the prologue in normal mode and from the opened hidden record in hidden mode, so
  // tests can compare one field for both.
  std::uint64_t required_features = 0;
  std::uint64_t recovery_len = 0;  // hidden mode's stream record
  std::size_t files = 0;
};

// The defaults describe a normal archive with no volume limit and no recovery records, so `{}` is
// enough for the plain cases. Some tests fill it by position, so the order of the fields matters.
struct Expect {
  bool hidden = false;
  std::optional<std::uint64_t> volume_size;
  std::optional<RecordShape> recovery;
};

// A range past the end is recorded as a failure and yields an empty vector instead of reading out
// of bounds. The reader can then go on, and the later comparisons fail too.
ByteVec slice_of(const ByteVec& bytes, std::uint64_t offset, std::uint64_t len) {
  EXPECT_LE(offset + len, bytes.size());
  if (offset + len > bytes.size()) return {};
  return ByteVec(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + len));
}

// The slices of a normal-mode set, with every tail and volume record checked.
ByteVec join_volumes(const std::vector<ByteVec>& files, const ArchiveId& id, const Expect& expect) {
  // Grows by one slice per file, so its size is the offset at which the next slice has to start.
  // That is what `slice_off` is compared with below.
  ByteVec stream;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("volume " + std::to_string(i));
    const auto& file = files[i];
    if (expect.volume_size) {
      EXPECT_LE(file.size(), *expect.volume_size);
    }
    // `last` needs a count no larger than the span, so a file shorter than a tail is passed whole
    // and decoding is left to refuse it.
    auto tail = fixed::VolTail::decode(std::span(file).last(std::min<std::size_t>(file.size(), fixed::kVolTailLen)));
    // The operands streamed after a gtest check are evaluated only when it fails, so `error()` is
    // not called on a good result. The same pattern is used throughout this reader.
    EXPECT_TRUE(tail) << tail.error().display();
    if (!tail) return {};
    EXPECT_EQ(tail->archive_id, id);
    EXPECT_EQ(tail->volume_index, i);
    // Comparing two booleans checks both directions: the last file must carry the flag and no
    // earlier file may.
    EXPECT_EQ((tail->flags & fixed::VolTail::kLast) != 0, i + 1 == files.size());
    EXPECT_EQ(tail->slice_off, stream.size());
    // A volume is its slice, then its recovery record, then the tail, with nothing in between or
    // left over.
    EXPECT_EQ(tail->slice_len + tail->recovery_len + fixed::kVolTailLen, file.size());
    EXPECT_EQ((tail->flags & fixed::VolTail::kHasRecovery) != 0, tail->recovery_len > 0);
    const ByteVec slice = slice_of(file, 0, tail->slice_len);
    // The record length follows from the slice it protects, so a short last volume can have
    // another length than the full ones. Without recovery the wanted length is 0 and the
    // comparison of contents below is between empty ranges.
    const std::uint64_t want_rec = expect.recovery ? expect.recovery->len(slice.size()) : 0;
    EXPECT_EQ(tail->recovery_len, want_rec);
    EXPECT_EQ(slice_of(file, slice.size(), tail->recovery_len),
              testing_support::expected_record(slice, tail->recovery_len, false));
    stream.insert(stream.end(), slice.begin(), slice.end());
  }
  return stream;
}

// Turns the stored index back into its plain bytes: unseals it piece by piece when there are keys,
// then decompresses it as one zstd frame. Null `keys` means an unencrypted archive, whose stored
// bytes are already the frame and whose trailer must have no index nonce.
ByteVec open_index(const core_crypto::Suite& suite, const core_crypto::Subkeys* keys, const ArchiveId& id,
                   const Trailer& trailer, const ByteVec& stored, std::uint64_t index_id) {
  ByteVec compressed;
  if (keys == nullptr) {
    EXPECT_FALSE(trailer.index_nonce);
    compressed = stored;
  } else {
    EXPECT_TRUE(trailer.index_nonce);
    if (!trailer.index_nonce) return {};
    // A sealed piece is one chunk of compressed bytes plus a 16-byte tag, 65,552 in all. For
    // 140,000 stored bytes the rounding up gives (140,000 + 65,551) / 65,552 = 3 pieces, the last
    // of them 8,896 bytes long.
    const std::size_t piece = kChunk + 16;
    const std::size_t pieces = (stored.size() + piece - 1) / piece;
    for (std::size_t i = 0; i < pieces; ++i) {
      ByteVec bytes = slice_of(stored, i * piece, std::min(piece, stored.size() - i * piece));
      // The index is sealed like a file whose entry id is the reserved `index_id`. The piece
      // number and the last-piece flag are part of what is opened, so pieces in another order or a
      // missing end do not pass.
      const core_crypto::ChunkRef ref{id, index_id, i, static_cast<std::uint8_t>(i + 1 == pieces), 0};
      EXPECT_TRUE(suite.open_chunk(keys->mk, *trailer.index_nonce, ref, bytes)) << "index piece " << i;
      compressed.insert(compressed.end(), bytes.begin(), bytes.end());
    }
  }
  // The frame has to state its content size. When a size is missing or unreadable zstd returns one
  // of two huge marker values, which fail this comparison as well.
  const auto declared = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  EXPECT_EQ(declared, trailer.index_plain_len);
  ByteVec plain(static_cast<std::size_t>(trailer.index_plain_len));
  const auto n = ZSTD_decompress(plain.data(), plain.size(), compressed.data(), compressed.size());
  EXPECT_FALSE(ZSTD_isError(n));
  EXPECT_EQ(n, plain.size());
  // The root hash covers the plain index. The hash of the stored bytes is a separate trailer
  // field, which `read_back` checks before calling here.
  EXPECT_EQ(core_crypto::hash::hash(plain), trailer.root_hash);
  return plain;
}

// Reassembles each file and alternate stream from its chunks and checks size, stored hash and
// plain hash. Other kinds have no data and are only checked for faults. The contents are collected
// by entry id, so that a test can compare them with what it added.
void read_contents(ReadBack& out, const ByteVec& stream, const core_crypto::Suite& suite,
                   const core_crypto::Subkeys* keys, const std::shared_ptr<const core_codec::CodecSet>& codecs) {
  const core_codec::ChunkDecoder decoder(codecs, kChunk);
  for (const auto& entry : out.index.entries) {
    SCOPED_TRACE("entry " + entry.name);
    EXPECT_FALSE(entry.fault.any()) << entry.fault.message;
    if (entry.kind != index::EntryKind::File && entry.kind != index::EntryKind::AltStream) continue;
    ByteVec plain;
    core_crypto::Hasher stored_hash;
    // Only the start of a file's data is recorded. Its chunks lie back to back, so each position
    // is the sum of the stored lengths before it.
    std::uint64_t at = entry.data_off;
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
      ByteVec piece = slice_of(stream, at, entry.chunks[i].stored_len);
      at += entry.chunks[i].stored_len;
      // Has to come before the chunk is opened: the stored hash covers the bytes as they lie in
      // the archive, sealed and with their tags, and `open_chunk` works on `piece` in place.
      stored_hash.update(piece);
      if (keys != nullptr) {
        // Rebuilds the chunk's place from the index: archive, entry, chunk number, whether it is
        // the last, and whether it is raw. If the writer sealed with other values than it
        // recorded, opening fails here.
        const core_crypto::ChunkRef ref{out.header.archive_id, entry.entry_id, i,
                                        static_cast<std::uint8_t>(i + 1 == entry.chunks.size()),
                                        static_cast<std::uint8_t>(entry.chunks[i].raw)};
        EXPECT_TRUE(entry.entry_nonce);
        if (!entry.entry_nonce) return;
        EXPECT_TRUE(suite.open_chunk(keys->dk, *entry.entry_nonce, ref, piece)) << "chunk " << i;
      } else {
        EXPECT_FALSE(entry.entry_nonce);
      }
      // Every chunk but the last is full. An entry of 150,000 bytes gives 65,536, 65,536 and then
      // min(65,536, 150,000 - 131,072) = 18,928.
      const std::uint64_t len = std::min(kChunk, entry.size - i * kChunk);
      ByteVec decoded;
      auto done = decoder.decode(entry.codec.value_or(0), entry.chunks[i].raw, piece, len, decoded);
      EXPECT_TRUE(done) << done.error().display();
      plain.insert(plain.end(), decoded.begin(), decoded.end());
    }
    EXPECT_EQ(plain.size(), entry.size);
    EXPECT_EQ(stored_hash.finalize(), entry.stored_hash);
    EXPECT_EQ(core_crypto::hash::hash(plain), entry.plain_hash);
    out.contents[entry.entry_id] = std::move(plain);
  }
}

// Reads a whole archive and checks how its records fit together. A step that cannot go on returns
// what was gathered so far; the failure has already been recorded by its EXPECT, so callers may
// get a partly filled result and see follow-up failures.
ReadBack read_back(const std::vector<ByteVec>& files, const ArchiveId& id, const Expect& expect) {
  const auto& registry = test_registry();
  auto spec = Spec::create(registry);
  EXPECT_TRUE(spec);
  ReadBack out;
  out.files = files.size();
  core_crypto::Suite suite = suite_of(registry);
  std::optional<core_crypto::Subkeys> keys;
  // In both modes this ends up as one contiguous run of bytes, and the offsets in header, trailer
  // and index all refer to it, not to positions in a volume file.
  ByteVec stream;
  std::uint64_t data_start = 0;
  ByteVec trailer_plain;
  auto trailer_form = trailer::Form::Plain;

  if (!expect.hidden) {
    stream = join_volumes(files, id, expect);
    auto prologue = fixed::Prologue::decode(stream);
    EXPECT_TRUE(prologue) << prologue.error().display();
    if (!prologue) return out;
    out.required_features = prologue->required_features;
    // The header follows the 32-byte prologue directly, and file data begins where the header
    // ends.
    auto header = Header::decode(slice_of(stream, 32, prologue->header_len), header::Mode::Normal, *spec);
    EXPECT_TRUE(header) << header.error().display();
    if (!header) return out;
    out.header = *header;
    data_start = 32 + prologue->header_len;
    // A normal archive is found from its end: the fixed-size end record gives the length of the
    // trailer, which lies immediately before it.
    auto end = fixed::End::decode(std::span(stream).last(fixed::kEndLen));
    EXPECT_TRUE(end);
    if (!end) return out;
    const ByteVec trailer_bytes = slice_of(stream, stream.size() - fixed::kEndLen - end->trailer_len, end->trailer_len);
    // Suite 0 marks an unencrypted archive. It must then have no key slots and an all-zero trailer
    // nonce, and its trailer is stored as plain bytes.
    if (header->crypto_suite == 0) {
      EXPECT_TRUE(header->key_slots.empty());
      EXPECT_EQ(end->trailer_nonce, decltype(end->trailer_nonce){});
      trailer_plain = trailer_bytes;
    } else {
      suite = *suite.for_id(header->crypto_suite);
      std::vector<core_crypto::KeySlot> slots;
      for (const auto& slot : header->key_slots) {
        slots.push_back({slot.params, slot.wrap_nonce, slot.wrapped_fmk, slot.slot_type});
      }
      // The slots are unlocked against the archive id, the key commitment and the suite id, so
      // these are taken from the id the writer reported and from the decoded header.
      const core_crypto::SlotHeader slot_header{ByteVec(id.begin(), id.end()), header->key_commit,
                                                header->crypto_suite};
      auto fmk = suite.unlock_slots(slots, password(), slot_header);
      EXPECT_TRUE(fmk) << fmk.error().display();
      if (!fmk) return out;
      keys = std::move(*suite.subkeys(*fmk));
      auto opened = suite.open_trailer(keys->mk, id, end->trailer_nonce, trailer_bytes);
      EXPECT_TRUE(opened) << opened.error().display();
      if (!opened) return out;
      trailer_plain = std::move(*opened);
      trailer_form = trailer::Form::Sealed;
    }
  } else {
    for (const auto& file : files) {
      if (expect.volume_size) {
        EXPECT_LE(file.size(), *expect.volume_size);
      }
      // The volumes of a hidden archive are bare slices. A tail that decodes here would mark the
      // file as a volume, so for this mode the refusal is the wanted result.
      EXPECT_FALSE(fixed::VolTail::decode(std::span(file).last(std::min<std::size_t>(file.size(), 64))));
      stream.insert(stream.end(), file.begin(), file.end());
    }
    // Given nothing but the stream and the password, this yields the suite, the key, the nonces
    // and the offsets and lengths of the records. The steps after it depend on those values, since
    // there is no prologue or end record to consult.
    auto opened = suite.open_hidden(stream, password());
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return out;
    suite = *suite.for_id(opened->suite_id);
    keys = std::move(*suite.subkeys(opened->fmk));
    out.required_features = opened->required_features;
    auto header_plain = suite.open_hidden_header(keys->mk, opened->header_nonce,
                                                 slice_of(stream, opened->header_off, opened->header_len));
    EXPECT_TRUE(header_plain);
    if (!header_plain) return out;
    auto header = Header::decode(*header_plain, header::Mode::Hidden, *spec);
    EXPECT_TRUE(header) << header.error().display();
    if (!header) return out;
    out.header = *header;
    // Hidden mode holds the required features both in the opened record and in the header, and the
    // two must agree.
    EXPECT_EQ(header->required_features, opened->required_features);
    data_start = opened->header_off + opened->header_len;
    auto trailer = suite.open_trailer(keys->mk, id, opened->trailer_nonce,
                                      slice_of(stream, opened->trailer_off, opened->trailer_len));
    EXPECT_TRUE(trailer);
    if (!trailer) return out;
    trailer_plain = std::move(*trailer);
    trailer_form = trailer::Form::Sealed;
    out.recovery_len = opened->recovery_len;
    // The hidden recovery record is a single one for the stream. It starts right after the trailer
    // and is computed over everything before itself. When there is none its offset must be 0 too.
    if (opened->recovery_len > 0) {
      const std::uint64_t covered = opened->trailer_off + opened->trailer_len;
      EXPECT_EQ(opened->recovery_off, covered);
      EXPECT_EQ(slice_of(stream, covered, opened->recovery_len),
                testing_support::expected_record(slice_of(stream, 0, covered), opened->recovery_len, true));
    } else {
      EXPECT_EQ(opened->recovery_off, 0U);
    }
  }

  out.stream_len = stream.size();
  auto trailer = Trailer::decode(trailer_plain, trailer_form, *spec);
  EXPECT_TRUE(trailer) << trailer.error().display();
  if (!trailer) return out;
  out.trailer = *trailer;
  EXPECT_EQ(trailer->volume_count, files.size());
  // The data region is a start and a length. It runs from the end of the header to the start of
  // the index, so data of a file that failed halfway still lies inside it.
  EXPECT_EQ(trailer->data_region, (std::pair{data_start, trailer->index_off - data_start}));
  const ByteVec stored = slice_of(stream, trailer->index_off, trailer->index_stored_len);
  EXPECT_EQ(trailer->index_stored_hash, core_crypto::hash::hash(stored));
  std::uint64_t index_end = trailer->index_off + stored.size();
  // The copy is byte for byte the stored index and follows it without a gap. It is not sealed a
  // second time, so one nonce and one hash serve both.
  if (trailer->index_copy_off) {
    EXPECT_EQ(*trailer->index_copy_off, index_end);
    EXPECT_EQ(slice_of(stream, *trailer->index_copy_off, stored.size()), stored);
    index_end += stored.size();
  }
  if (!expect.hidden) {
    // Accounts for every byte at the end of a normal stream: index, optional copy, trailer and end
    // record. An encrypted trailer is 16 bytes longer than its plain form because of its tag.
    // Hidden streams are left out since padding, and possibly a recovery record, follows their
    // trailer.
    EXPECT_EQ(index_end + trailer_plain.size() + (keys ? 16 : 0) + fixed::kEndLen, stream.size());
  }
  const ByteVec plain = open_index(suite, keys ? &*keys : nullptr, id, *trailer, stored, registry.format().index_id);
  const auto codec_settings = core_codec::CodecSettings::from_defaults(registry.defaults());
  auto codecs = std::make_shared<const core_codec::CodecSet>(
      *core_codec::CodecSet::create(registry.format(), codec_settings, kChunkLog2));
  // The decoder is given the bounds of the data region and whether the archive is encrypted, so
  // entries are judged against the layout found above and not by their own fields alone.
  const index::IndexContext context{std::make_shared<const Spec>(*spec), codecs,
                                    *core_codec::ChunkGeometry::create(kChunkLog2, codecs->settings()), data_start,
                                    trailer->index_off, keys.has_value()};
  auto decoded = index::decode_index(plain, context);
  EXPECT_TRUE(decoded) << decoded.error().display();
  if (!decoded) return out;
  out.index = std::move(*decoded);
  EXPECT_TRUE(out.index.unreadable.empty());
  read_contents(out, stream, suite, keys ? &*keys : nullptr, codecs);
  return out;
}

// --- Archives of every kind ---------------------------------------------------------------------

struct Corpus {
  struct Item {
    EntryId id;
    index::EntryKind kind;
    ByteVec content;
  };
  std::vector<Item> items;
};

// Folders, text over several chunks, an incompressible file of exactly two chunks, an empty
// file, a file that is already compressed, links, an alternate stream and a decomposed name.
Corpus add_corpus(ArchiveWriter& writer) {
  // The order of the calls fixes the positions the round trip test looks at: 0 docs, 1 a.txt, 2
  // exact.bin, 3 empty, 4 photo.dat, 5 link, 6 hard, 7 the alternate stream, 8 the accented name.
  // Append new entries at the end, or adjust those checks.
  Corpus corpus;
  // A refused entry is recorded as a failure and gets id 0, so the corpus keeps its length and the
  // positions of the later entries do not shift.
  auto add = [&](sys::Result<EntryId, EntryError> id, index::EntryKind kind, ByteVec content = {}) {
    EXPECT_TRUE(id) << id.error().display();
    corpus.items.push_back({id.value_or(0), kind, std::move(content)});
    return id.value_or(0);
  };
  using K = index::EntryKind;
  const EntryId docs = add(writer.add_dir(0, named("docs")), K::Dir);
  ByteVec text = text_bytes(150'000);
  MemorySource text_source(text, 4000);
  const EntryId a = add(writer.add_file(docs, named("a.txt"), text_source), K::File, text);
  // Exactly 131,072 bytes, to catch a writer that ends such a file with an empty third chunk or
  // does not mark the second as last.
  ByteVec exact = noise(2 * kChunk, 1);
  MemorySource exact_source(exact);
  add(writer.add_file(docs, named("exact.bin"), exact_source), K::File, exact);
  MemorySource empty_source({});
  add(writer.add_file(0, named("empty"), empty_source), K::File, {});
  ByteVec photo = noise(70'000, 2);
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // Only the opening bytes imitate a JPEG; the rest stays noise. The round trip expects codec 0
  // and raw chunks for this entry despite its neutral `.dat` name.
  std::copy(jpeg.begin(), jpeg.end(), photo.begin());
  MemorySource photo_source(photo, 777);
  add(writer.add_file(0, named("photo.dat"), photo_source), K::File, photo);
  const std::string target = "docs/a.txt";
  add(writer.add_symlink(0, named("link"), ByteVec(target.begin(), target.end())), K::Symlink);
  add(writer.add_hardlink(docs, named("hard"), a), K::Hardlink);
  ByteVec stream_bytes = text_bytes(300);
  MemorySource stream_source(stream_bytes);
  add(writer.add_alt_stream(a, named("Zone.Identifier"), stream_source), K::AltStream, stream_bytes);
  MemorySource cafe_source(text_bytes(10));
  add(writer.add_file(docs, named("cafe\xCC\x81"), cafe_source), K::File, text_bytes(10));
  return corpus;
}

struct Case {
  bool hidden = false;
  std::optional<std::size_t> suite;  // index into the known suites; none: unencrypted
  bool volumes = false;
  bool index_copy = false;
  bool recovery = false;
};

// gtest requires names that are unique and made of letters, digits and underscores, so each field
// of the case adds its own word. A hidden case with every option on is called
// `HiddenSuite0VolumesIndexCopyRecovery`.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string name = c.hidden ? "Hidden" : "Normal";
  name += c.suite ? "Suite" + std::to_string(*c.suite) : "Plain";
  name += c.volumes ? "Volumes" : "OneFile";
  if (c.index_copy) name += "IndexCopy";
  if (c.recovery) name += "Recovery";
  return name;
}

// Every combination of mode, suite, volumes, index copy and recovery. The suite loop runs one step
// past the last id to stand for no encryption. With two suites that makes 3 * 8 normal and 2 * 8
// hidden cases, 40 in all.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  const std::size_t suites = suite_ids().size();
  for (const bool hidden : {false, true}) {
    for (std::size_t s = 0; s <= suites; ++s) {
      if (hidden && s == suites) continue;  // hidden archives are always encrypted
      for (const bool volumes : {false, true}) {
        for (const bool copy : {false, true}) {
          for (const bool rec : {false, true}) {
            cases.push_back({hidden, s < suites ? std::optional(s) : std::nullopt, volumes, copy, rec});
          }
        }
      }
    }
  }
  return cases;
}

class ArchiveKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArchiveKinds, WrittenArchiveReadsBackRecordForRecord) {
  const Case c = GetParam();
  const auto& registry = test_registry();
  // 50,000 is less than one chunk, so a full raw chunk has to cross at least one volume boundary.
  const std::optional<std::uint64_t> volume_size = c.volumes ? std::optional<std::uint64_t>(50'000) : std::nullopt;
  const RecordShape shape = testing_support::geometry_shape(3, c.hidden);

  MemorySink memory;
  auto sink = memory.sink(volume_size);
  // Has to be set before the sink is moved into the writer below.
  if (c.recovery) sink.set_recovery(std::make_unique<testing_support::StubRecovery>(shape, c.hidden));
  WriterOptions options;
  options.created = kCreated;
  options.chunk_size_log2 = kChunkLog2;
  options.index_copy = c.index_copy;
  options.hidden = c.hidden;
  options.kdf_profile = "test";
  if (c.suite) {
    options.password = password();
    options.suite = suite_ids()[*c.suite];
  }
  auto writer = ArchiveWriter::create(std::move(sink), std::move(options), registry);
  ASSERT_TRUE(writer) << writer.error().display();
  // Read now because `finish` takes the writer as an rvalue; the id is needed afterwards to open
  // the seals and check the tails.
  const ArchiveId id = writer->archive_id();
  if (c.hidden) {
    // The head that finishing replaces by the slot tables.
    const ByteVec head = memory.volumes->joined();
    ASSERT_GE(head.size(), 2064U);
    EXPECT_EQ(ByteVec(head.begin(), head.begin() + 2064), ByteVec(2064, 0));
  }
  const Corpus corpus = add_corpus(*writer);
  auto summary = std::move(*writer).finish();
  ASSERT_TRUE(summary) << summary.error().display();

  Expect expect;
  expect.hidden = c.hidden;
  expect.volume_size = volume_size;
  // These are the per-volume records that `join_volumes` expects. Hidden mode has one record
  // inside the stream instead, which `read_back` finds by itself and reports through
  // `recovery_len`.
  if (c.recovery && !c.hidden) expect.recovery = shape;
  const auto files = memory.volumes->contents();
  const ReadBack back = read_back(files, id, expect);

  // What the summary says matches what is there.
  std::uint64_t bytes = 0;
  // Adds up whole files, tails and recovery records included. This is why `bytes_out` and
  // `stream_len` are checked separately: the stream counts the slices alone.
  for (const auto& file : files) bytes += file.size();
  EXPECT_EQ(summary->archive_id, id);
  EXPECT_EQ(summary->bytes_out, bytes);
  EXPECT_EQ(summary->volumes, files.size());
  EXPECT_EQ(summary->stream_len, back.stream_len);
  EXPECT_EQ(summary->entries, corpus.items.size());
  EXPECT_EQ(summary->index_plain_len, back.trailer.index_plain_len);
  EXPECT_EQ(summary->index_stored_len, back.trailer.index_stored_len);
  if (c.volumes) {
    // The noise of two files alone is 131,072 + 70,000 = 201,072 bytes and does not compress, so
    // at 50,000 bytes a volume there are at least five files.
    EXPECT_GT(files.size(), 3U);
  } else {
    EXPECT_EQ(files.size(), 1U);
  }

  // Header fields and feature bits.
  EXPECT_EQ(back.header.archive_id, id);
  EXPECT_EQ(back.header.created, kCreated);
  EXPECT_EQ(back.header.chunk_size_log2, kChunkLog2);
  EXPECT_EQ(back.header.crypto_suite, c.suite ? suite_ids()[*c.suite] : 0);
  // Encryption is bit 0 and several volumes bit 1: an encrypted archive in volumes needs 1 | 2 =
  // 3. The values are written out here, not looked up, so a changed format table shows up as a
  // failure.
  const std::uint64_t required = (c.suite ? 1U : 0U) | (c.volumes ? 2U : 0U);
  EXPECT_EQ(back.required_features, required);
  // Recovery is bit 2 and the index copy bit 5, so both together give 4 | 32 = 36. Hidden and
  // normal archives set these alike.
  const std::uint64_t optional = (c.recovery ? 1U << 2 : 0U) | (c.index_copy ? 1U << 5 : 0U);
  EXPECT_EQ(back.header.optional_features, optional);
  EXPECT_EQ(back.trailer.index_copy_off.has_value(), c.index_copy);
  EXPECT_EQ(back.recovery_len > 0, c.hidden && c.recovery);

  // Every entry as added.
  ASSERT_EQ(back.index.entries.size(), corpus.items.size());
  for (std::size_t i = 0; i < corpus.items.size(); ++i) {
    const auto& item = corpus.items[i];
    const auto& entry = back.index.entries[i];
    SCOPED_TRACE("entry " + entry.name);
    EXPECT_EQ(entry.entry_id, item.id);
    EXPECT_EQ(entry.kind, item.kind);
    EXPECT_EQ(entry.mtime, kCreated);
    if (item.kind == index::EntryKind::File || item.kind == index::EntryKind::AltStream) {
      EXPECT_EQ(back.contents.at(item.id), item.content);
    }
  }
  const auto& entries = back.index.entries;
  EXPECT_EQ(entries[2].chunks.size(), 2U);  // exactly two chunks
  EXPECT_TRUE(entries[2].chunks[0].raw && entries[2].chunks[1].raw);
  EXPECT_TRUE(entries[3].chunks.empty());  // the empty file
  EXPECT_EQ(entries[3].plain_hash, core_crypto::hash::hash({}));
  // With no chunks there is nothing to seal, so the stored hash is that of empty input even in an
  // encrypted archive.
  EXPECT_EQ(entries[3].stored_hash, entries[3].plain_hash);
  EXPECT_FALSE(entries[3].codec);
  EXPECT_EQ(entries[4].codec, 0);  // the already compressed file is stored
  for (const auto& chunk : entries[4].chunks) EXPECT_TRUE(chunk.raw);
  EXPECT_EQ(entries[1].codec, 1);
  EXPECT_FALSE(entries[1].chunks[0].raw);
  EXPECT_EQ(entries[5].link, index::Link(index::SymlinkTarget{"docs/a.txt"}));
  EXPECT_EQ(entries[6].link, index::Link(index::HardlinkTarget{entries[1].entry_id}));
  EXPECT_EQ(entries[7].parent_id, entries[1].entry_id);
  EXPECT_EQ(entries[8].name, "caf\xC3\xA9");
  EXPECT_EQ(entries[8].name_form, 1);

  if (c.hidden) {
    const auto& padding = registry.defaults().padding;
    // Padding the final length once more must change nothing, which shows that the stream already
    // has a permitted length. The check below pins down what that means: one of the buckets, or a
    // multiple of the last one.
    EXPECT_EQ(padding.padded_len(back.stream_len), back.stream_len);
    bool bucket = false;
    for (const auto& size : padding.buckets) bucket = bucket || size.bytes == back.stream_len;
    EXPECT_TRUE(bucket || back.stream_len % padding.buckets.back().bytes == 0);
    const ByteVec joined = memory.volumes->joined();
    // Random bytes would hold about 2,064 / 256 = 8 zeros in the head, while an untouched
    // placeholder holds 2,064. A limit of 40 separates the two with ample room for chance.
    const auto zeros = std::count(joined.begin(), joined.begin() + 2064, std::uint8_t{0});
    EXPECT_LT(zeros, 40) << "the head still looks like the placeholder";
  } else {
    EXPECT_TRUE(fixed::Prologue::has_magic(memory.volumes->joined()));
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, ArchiveKinds, ::testing::ValuesIn(all_cases()), case_name);

// --- Entries ---------------------------------------------------------------------------------------

struct Fixture {
  // Shares its `volumes` with the sink given to the writer, so a test can look at the bytes or
  // plant a failure while the writer is in use.
  MemorySink memory;
  ArchiveWriter writer;

  // Overrides the creation time and KDF profile of the options passed in, but keeps a chunk size
  // the caller chose. A writer that cannot be created throws, since there would be no fixture to
  // return.
  static Fixture make(WriterOptions options = {}, std::optional<std::uint64_t> volume_size = std::nullopt) {
    MemorySink memory;
    options.created = kCreated;
    if (!options.chunk_size_log2) options.chunk_size_log2 = kChunkLog2;
    options.kdf_profile = "test";
    auto writer = ArchiveWriter::create(memory.sink(volume_size), std::move(options), test_registry());
    if (!writer) throw std::runtime_error(writer.error().display());
    return {memory, std::move(*writer)};
  }
};

TEST(WriterEntries, RefusedParentsAndTargetsLeaveTheWriterUsableAndSkipTheirId) {
  auto f = Fixture::make();
  const EntryId dir = *f.writer.add_dir(0, named("dir"));
  MemorySource content(text_bytes(10));
  const EntryId file = *f.writer.add_file(dir, named("file"), content);
  const EntryId link = *f.writer.add_symlink(dir, named("link"), ByteVec{'x'});
  struct Refusal {
    std::string what;
    sys::Result<EntryId, EntryError> result;
    std::uint64_t named_id;
  };
  MemorySource more(text_bytes(5));
  // Building this list makes the calls, one after another in the order written, on the same
  // writer. Each refusal therefore also shows that the ones before it did no harm.
  const std::vector<Refusal> refusals = {
      {"child of a file", f.writer.add_dir(file, named("x")), file},
      {"child of a link", f.writer.add_dir(link, named("x")), link},
      {"unknown parent", f.writer.add_dir(99, named("x")), 99},
      {"stream of a folder", f.writer.add_alt_stream(dir, named("s"), more), dir},
      {"hard link to a folder", f.writer.add_hardlink(0, named("h"), dir), dir},
      {"hard link to a link", f.writer.add_hardlink(0, named("h"), link), link},
      {"hard link to nothing", f.writer.add_hardlink(0, named("h"), 77), 77},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ASSERT_FALSE(refusal.result);
    EXPECT_EQ(refusal.result.error().kind(), EntryError::Kind::BadParent);
    EXPECT_EQ(refusal.result.error().display(), "неприпустимий батьківський запис " + std::to_string(refusal.named_id));
  }
  // Refused before an id was given: the next entry takes the next id.
  auto next = f.writer.add_dir(dir, named("next"));
  ASSERT_TRUE(next);
  // The three accepted entries have ids 1 to 3, so the next one is 4: seven refusals used up none.
  // Compare `SourceAndCodecFailuresLeaveTheWriterUsable`, where a file that fails later does cost
  // its id.
  EXPECT_EQ(*next, link + 1);
  EXPECT_FALSE(f.writer.poisoned());
  auto summary = std::move(f.writer).finish();
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->entries, 4U);
  const auto back = read_back(f.memory.volumes->contents(), summary->archive_id, {});
  ASSERT_EQ(back.index.entries.size(), 4U);
  EXPECT_EQ(back.index.next_entry_id, *next + 1);
}

TEST(WriterEntries, NamesAreStoredComposedWithTheFormTheyCameIn) {
  auto f = Fixture::make();
  struct NameCase {
    std::string given;
    std::optional<std::uint8_t> explicit_form;
    std::string stored;
    std::uint8_t form;
  };
  // Form 0 is a name that came composed, 1 decomposed, 2 a mixture; a form given by the caller is
  // kept as it is, although the name is still composed. The literal of the mixed case is split in
  // two because `e` is a hex digit and would otherwise be read as part of the escape before it.
  // Several cases store the same name under the same parent, which the writer accepts.
  const std::vector<NameCase> cases = {
      {"plain", std::nullopt, "plain", 0},
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9", 0},
      {"cafe\xCC\x81", std::nullopt, "caf\xC3\xA9", 1},
      // Neither composed nor decomposed: a composed letter beside a decomposed one.
      {"\xC3\xA9" "e\xCC\x81", std::nullopt, "\xC3\xA9\xC3\xA9", 2},
      {"cafe\xCC\x81", std::uint8_t{5}, "caf\xC3\xA9", 5},
  };
  for (const auto& c : cases) {
    EntryMeta meta = named(c.given);
    meta.name_form = c.explicit_form;
    ASSERT_TRUE(f.writer.add_dir(0, meta));
  }
  auto summary = std::move(f.writer).finish();
  ASSERT_TRUE(summary);
  const auto back = read_back(f.memory.volumes->contents(), summary->archive_id, {});
  ASSERT_EQ(back.index.entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(back.index.entries[i].name, cases[i].stored) << i;
    EXPECT_EQ(back.index.entries[i].name_form, cases[i].form) << i;
  }
}

TEST(WriterEntries, BadNamesDeepTreesAndLargeAttributesAreRefused) {
  auto f = Fixture::make();
  const std::pair<std::string, std::string_view> bad_names[] = {
      {"", "порожнє імʼя"}, {"a/b", "імʼя містить / або NUL"}, {"..", "імʼя . або .."},
      {std::string(1025, 'n'), "імʼя довше за межу"}};
  for (const auto& [name, reason] : bad_names) {
    auto refused = f.writer.add_dir(0, named(name));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "неприпустиме імʼя: " + std::string(reason));
  }
  // Built as bytes because the NUL must be part of the target; a C string would end at it.
  const ByteVec nul_target = {'a', 0, 'b'};
  auto symlink = f.writer.add_symlink(0, named("l"), nul_target);
  ASSERT_FALSE(symlink);
  EXPECT_EQ(symlink.error().display(), "неприпустиме імʼя: ціль посилання містить NUL");

  EntryId parent = 0;
  // An entry directly under the root has depth 1, so the loop fills the tree to exactly the
  // permitted 512 levels and the folder after it would be level 513.
  for (int depth = 1; depth <= 512; ++depth) {
    auto dir = f.writer.add_dir(parent, named("d"));
    ASSERT_TRUE(dir) << depth;
    parent = *dir;
  }
  auto too_deep = f.writer.add_dir(parent, named("d"));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(), "depth_max: 513 понад межу 512");

  EntryMeta attrs = named("attrs");
  attrs.xattrs.push_back({ByteVec(10, 'k'), ByteVec((1U << 20) - 11, 'v')});  // 1 + 10 + value = 1 MiB
  EXPECT_TRUE(f.writer.add_dir(0, attrs));
  // The value was 1,048,565 bytes, which with the key and one more byte made exactly 1,048,576.
  // One byte more is refused, so this pair of calls pins the limit on both sides.
  attrs.xattrs[0].value.push_back('v');
  auto too_large = f.writer.add_dir(0, attrs);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().display(), "xattr_max: 1048577 понад межу 1048576");
  EXPECT_TRUE(std::move(f.writer).finish());
}

TEST(WriterEntries, SourceAndCodecFailuresLeaveTheWriterUsable) {
  auto f = Fixture::make();
  MemorySource failing(text_bytes(3 * kChunk), 1000);
  // The failure comes at byte 65,541 of 196,608, in the middle of the file. What was already
  // written stays in the stream, but no entry refers to it.
  failing.fail_at = kChunk + 5;  // after the first chunk went out
  auto read_failed = f.writer.add_file(0, named("bad"), failing);
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error().kind(), EntryError::Kind::ReadSource);
  EXPECT_EQ(read_failed.error().display(), "читання джерела: " + std::make_error_code(std::errc::io_error).message());

  MemorySource forced(text_bytes(100));
  auto unknown_codec = f.writer.add_file(0, named("forced"), forced, std::uint16_t{7});
  ASSERT_FALSE(unknown_codec);
  EXPECT_EQ(unknown_codec.error().display(), "кодек: невідомий кодек 7");

  // An interrupted read is retried; a forced store codec keeps compressible text raw.
  MemorySource interrupted(text_bytes(1000), 100);
  interrupted.interrupt = true;
  auto stored = f.writer.add_file(0, named("stored"), interrupted, std::uint16_t{0});
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_FALSE(f.writer.poisoned());
  auto summary = std::move(f.writer).finish();
  ASSERT_TRUE(summary);
  const auto back = read_back(f.memory.volumes->contents(), summary->archive_id, {});
  ASSERT_EQ(back.index.entries.size(), 1U);
  // Both failed files had already been given ids, 1 and 2, so the accepted one gets 3. The gap is
  // allowed: the index simply holds one entry.
  EXPECT_EQ(back.index.entries[0].entry_id, 3U);
  EXPECT_EQ(back.index.entries[0].codec, 0);
  EXPECT_TRUE(back.index.entries[0].chunks[0].raw);
  EXPECT_EQ(back.contents.at(3), text_bytes(1000));
}

// --- A failing sink -------------------------------------------------------------------------------

TEST(WriterPoison, SinkFailurePoisonsEveryLaterCall) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    WriterOptions options;
    if (encrypted) options.password = password();
    // On one thread the failing chunk is written during its own add call; on several it may be
    // written during a later one (writer_parallel_test.cpp).
    options.threads = 1;
    auto f = Fixture::make(std::move(options));
    // Leaves room for 65,636 more bytes. The first chunk fits, being 65,536 bytes of raw noise or
    // 65,552 with a tag, and the second does not, so the failure comes when part of the file is
    // already out.
    f.memory.volumes->fail_after_bytes = f.memory.volumes->appended + kChunk + 100;
    MemorySource content(noise(3 * kChunk, 9));
    auto failed = f.writer.add_file(0, named("big"), content);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), EntryError::Kind::Write);
    EXPECT_EQ(failed.error().write_error().kind(), WriteError::Kind::Volume);
    EXPECT_EQ(failed.error().display(), "запис тому: " + testing_support::planted_failure().display());
    EXPECT_TRUE(f.writer.poisoned());

    // Room again on the device changes nothing: the stream already holds a partial entry.
    f.memory.volumes->fail_after_bytes.reset();
    MemorySource again(text_bytes(10));
    const EntryError poisoned = EntryError::write(WriteError::poisoned());
    // Each kind of call must report the poisoned state itself, not the volume error again, and
    // must do so although the device would now accept the bytes.
    EXPECT_EQ(f.writer.add_dir(0, named("d")).error(), poisoned);
    EXPECT_EQ(f.writer.add_file(0, named("f"), again).error(), poisoned);
    EXPECT_EQ(f.writer.add_symlink(0, named("l"), ByteVec{'t'}).error(), poisoned);
    EXPECT_EQ(poisoned.display(), "архів уже зіпсовано попередньою помилкою");
    // Taken after the refused calls and just before finishing, so the comparison below is about
    // `finish` alone.
    const auto bytes_before = f.memory.volumes->appended;
    auto finished = std::move(f.writer).finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), WriteError::poisoned());
    // Nothing after the failure was written: no index, no trailer, no tail.
    EXPECT_EQ(f.memory.volumes->appended, bytes_before);
    EXPECT_FALSE(fixed::VolTail::decode(std::span(*f.memory.volumes->files.back()).last(64)));
  }
}

TEST(WriterPoison, FailureWhileFinishingIsReported) {
  auto f = Fixture::make();
  MemorySource content(text_bytes(1000));
  ASSERT_TRUE(f.writer.add_file(0, named("f"), content));
  // The add has succeeded, and finishing needs far more than 10 bytes. The failure is therefore
  // met for the first time inside `finish`, which reports the volume error and not the poisoned
  // state.
  f.memory.volumes->fail_after_bytes = f.memory.volumes->appended + 10;
  auto finished = std::move(f.writer).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), WriteError::Kind::Volume);
}

// --- Creating -------------------------------------------------------------------------------------

TEST(WriterCreate, RefusesInconsistentOptionsWithTheirMessages) {
  struct Refusal {
    std::string what;
    std::function<void(WriterOptions&)> set;
    // Empty where only the kind of the error is checked, as for the unknown suite, whose error
    // comes from the crypto layer.
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"disabled mode", [](WriterOptions& o) { o.mode = "max"; }, "налаштування: режим «max» недоступний"},
      {"unknown mode", [](WriterOptions& o) { o.mode = "nope"; }, "налаштування: режим «nope» недоступний"},
      {"hidden without password", [](WriterOptions& o) { o.hidden = true; },
       "налаштування: прихований режим потребує пароля"},
      {"hidden profile without password", [](WriterOptions& o) { o.hidden_profile = "H1"; },
       "налаштування: прихований режим потребує пароля"},
      {"empty password", [](WriterOptions& o) { o.password = *core_crypto::Password::create(""); },
       "налаштування: порожній пароль"},
      {"sealed without password", [](WriterOptions& o) { o.sealed = ByteVec{0x02, 0x01, 0x00}; },
       "налаштування: sealed потребує шифрування"},
      {"sealed not a group",
       [](WriterOptions& o) {
         o.password = password();
         o.sealed = ByteVec{0x02, 0x05};
       },
       "налаштування: sealed: " + tlv::TlvError::len_overflow(2).display()},
      {"unknown KDF profile",
       [](WriterOptions& o) {
         o.password = password();
         o.kdf_profile = "nope";
       },
       "налаштування: профіль KDF «nope» невідомий"},
      {"unknown hidden profile",
       [](WriterOptions& o) {
         o.password = password();
         o.hidden_profile = "H9";
       },
       "налаштування: профіль «H9» невідомий"},
      {"parity with hidden",
       [](WriterOptions& o) {
         o.password = password();
         o.hidden = true;
         o.parity = true;
       },
       "налаштування: томи парності — лише звичайний режим"},
      {"chunk size below range", [](WriterOptions& o) { o.chunk_size_log2 = 15; },
       "кодеки: розмір чанка 2^15 поза межами 2^16…2^26"},
      {"unknown suite",
       [](WriterOptions& o) {
         o.password = password();
         o.suite = 999;
       },
       ""},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    WriterOptions options;
    // Set before `refusal.set`, so that the case with an unknown KDF profile can replace it. Every
    // case starts from fresh options and a fresh sink, so one refusal cannot hide another.
    options.kdf_profile = "test";
    refusal.set(options);
    MemorySink memory;
    auto made = ArchiveWriter::create(memory.sink(), std::move(options), test_registry());
    ASSERT_FALSE(made);
    if (refusal.message.empty()) {
      EXPECT_EQ(made.error().kind(), WriteError::Kind::Crypto);
    } else {
      EXPECT_EQ(made.error().display(), refusal.message);
    }
    EXPECT_EQ(memory.volumes->appended, 0U) << "nothing is written before every check passed";
  }
  MemorySink memory;
  // Here the options are fine and the sink is at fault: a 64-byte volume leaves no space for data
  // beside its tail.
  auto tiny = ArchiveWriter::create(memory.sink(64), WriterOptions{}, test_registry());
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().display(), "налаштування: том 64 Б замалий для VolTail і запису відновлення");
}

TEST(WriterCreate, FeatureBitsFollowTheSinkAndOptions) {
  // A volume size set but one volume written: multi_volume is still required.
  WriterOptions options;
  options.parity = true;
  auto f = Fixture::make(std::move(options), 1'000'000);
  auto summary = std::move(f.writer).finish();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->volumes, 1U);
  const auto back = read_back(f.memory.volumes->contents(), summary->archive_id, {false, 1'000'000, std::nullopt});
  // Bit 1 alone: several volumes are declared because the sink has a volume size, whatever the
  // number of files turns out to be. There is no password, so bit 0 stays clear.
  EXPECT_EQ(back.required_features, 2U);
  // The parity option shows up as optional bit 9, value 512, with no recovery or index copy bit
  // beside it.
  EXPECT_EQ(back.header.optional_features, 1U << 9);
  const std::string creator = test_spec_creator();
  EXPECT_EQ(back.header.creator, ByteVec(creator.begin(), creator.end()));
}

// --- Finishing --------------------------------------------------------------------------------------

// Small volumes put the trailer and end record across volume boundaries at every offset: the
// count the trailer states must match the files written, spill-over volume included.
TEST(WriterFinish, TrailerCountsEveryVolumeWhereverTheEndFalls) {
  for (const bool encrypted : {false, true}) {
    // The trailer states how many volumes there are, including those its own bytes and the end
    // record spill into, so each size puts the boundary elsewhere. Plain archives try all 551
    // sizes from 150 to 700; encrypted ones go in steps of 11, which makes 51.
    for (std::uint64_t size = 150; size <= 700; size += encrypted ? 11 : 1) {
      SCOPED_TRACE((encrypted ? "encrypted, volume " : "plain, volume ") + std::to_string(size));
      WriterOptions options;
      if (encrypted) options.password = password();
      MemorySink memory;
      options.created = kCreated;
      options.kdf_profile = "test";
      options.chunk_size_log2 = kChunkLog2;
      auto writer = ArchiveWriter::create(memory.sink(size), std::move(options), test_registry());
      ASSERT_TRUE(writer);
      MemorySource content(text_bytes(500));
      ASSERT_TRUE(writer->add_file(0, named("f"), content));
      auto summary = std::move(*writer).finish();
      ASSERT_TRUE(summary);
      const auto back = read_back(memory.volumes->contents(), summary->archive_id, {false, size, std::nullopt});
      ASSERT_EQ(back.trailer.volume_count, memory.volumes->files.size());
      // `read_back` reports through EXPECT, which does not stop the test. Leaving at the first bad
      // size keeps one fault from being repeated for hundreds of sizes.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(WriterFinish, EncryptedIndexOfSeveralPiecesIsSealedPieceByPiece) {
  WriterOptions options;
  options.password = password();
  options.index_copy = true;
  auto f = Fixture::make(std::move(options));
  // Random names and attributes do not compress: the index outgrows one chunk.
  for (std::uint64_t i = 0; i < 2000; ++i) {
    // The product wraps modulo 2^64, and since the multiplier is odd the names stay distinct.
    // Sixteen hex digits still carry up to 8 bytes that do not compress, or 16,000 over all
    // entries. Together with 2,000 * 64 = 128,000 bytes of attribute noise that passes the 131,104
    // checked below, which the noise alone would not.
    EntryMeta meta = named(fmt::format("{:016x}", i * 0x9E3779B97F4A7C15ULL));
    meta.xattrs.push_back({ByteVec{'k'}, noise(64, i)});
    ASSERT_TRUE(f.writer.add_dir(0, meta));
  }
  auto summary = std::move(f.writer).finish();
  ASSERT_TRUE(summary);
  EXPECT_GT(summary->index_stored_len, 2 * (kChunk + 16));
  // Every piece but the last is one chunk and its tag.
  EXPECT_NE(summary->index_stored_len % (kChunk + 16), 0U);
  const auto back = read_back(f.memory.volumes->contents(), summary->archive_id, {});
  EXPECT_EQ(back.index.entries.size(), 2000U);
  // The copy begins where the sealed index ends. Its contents are compared in `read_back`.
  EXPECT_EQ(*back.trailer.index_copy_off, back.trailer.index_off + back.trailer.index_stored_len);
}

}  // namespace
}  // namespace core_format::writer
