/*
 * Archives are built in memory by the fixture's Builder, opened with ArchiveReader or peek, and
 * checked for their contents, their warnings or the exact text of their error. Most tests take the
 * same path: Options go through build over files() to a Built, whose volumes feed open_files and
 * whose offsets tell where to aim damage. Faults enter in two ways: an edit hook in Options
 * changes a structure while the archive is being built, or a byte of the finished volume is
 * flipped. Entry ids in Built stand in the order of files(), so the tests pick entries by
 * position.
 */
#include "core-format/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "core-crypto/hash.hpp"
#include "core-format/archive_fixture.hpp"

namespace core_format::reader {
namespace {

using fixture::Builder;
using fixture::Built;
using fixture::ByteVec;
using fixture::Options;
using fixture::PasswordUnlocker;
using fixture::sources_of;

using Warnings = std::vector<OpenWarning>;
using error::open_warning::EntriesSkipped;
using error::open_warning::SealedHeaderUnreadable;
using error::open_warning::UsedIndexCopy;
using error::open_warning::VolTailIgnored;
using error::open_warning::VolumeCountMismatch;

// Both encrypted() and open_files use it, so plain archives are opened with an unlocker that holds
// a password as well; ReaderShapes checks that it is not called for them.
constexpr std::string_view kPassword = "correct horse";

// Collects what it is given.
class Collect final : public ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++writes;
    return {};
  }
  ByteVec data;
  // Counts calls, not bytes. expect_contents compares it with the reader's chunk_count, so
  // splitting a chunk over two writes, or making a write for an empty entry, would fail there.
  int writes = 0;
};

// Refuses every write.
class Refuse final : public ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t>) override {
    // The kind of error matters little: EntryFailures checks only the prefix that read_entry puts
    // before it.
    return sys::fail(IoError::os(std::make_error_code(std::errc::no_space_on_device)));
  }
};

// Collects the chunks as stored.
class CollectChunks final : public ChunkWriter {
 public:
  PieceBytes take_buffer(std::size_t size) override {
    // Reserves capacity only and does not fill the buffer.
    PieceBytes buffer;
    buffer.reserve(size);
    return buffer;
  }
  IoResult<void> write_chunk(StoredChunk chunk) override {
    // Arrival order is kept, and read_stored joins the plain bytes in that order without sorting.
    chunks.push_back(std::move(chunk));
    return {};
  }
  std::vector<StoredChunk> chunks;
};

// An entry read as a caller that decodes its chunks elsewhere does: stored, then each chunk
// decoded, then the digest of the whole checked. The plain bytes, or the error's text.
sys::Result<ByteVec, std::string> read_stored(const ArchiveReader& reader, index::EntryId id) {
  CollectChunks out;
  auto read = reader.read_entry_stored(id, out);
  if (!read) return sys::fail(read.error().display());
  // The reader's own count must agree with what reached the writer, so a chunk lost on the way is
  // reported before any decoding.
  if (read->chunk_count != out.chunks.size()) return sys::fail(std::string("chunk count"));
  ByteVec plain;
  for (const auto& chunk : out.chunks) {
    // A raw chunk is stored uncompressed, so its bytes are already the plain ones and must not go
    // through a codec.
    if (chunk.raw) {
      plain.insert(plain.end(), chunk.bytes.begin(), chunk.bytes.end());
      continue;
    }
    // decode_chunk fills a buffer that must already have its final size, hence plain_len here and
    // not a reserve.
    ByteVec decoded(chunk.plain_len);
    auto done = reader.decode_chunk(chunk.codec, chunk.bytes, decoded);
    if (!done) return sys::fail(done.error().display());
    plain.insert(plain.end(), decoded.begin(), decoded.end());
  }
  const auto digest = core_crypto::hash::hash(plain);
  // The digest covers the joined plain bytes, not single chunks, so it can be taken only after the
  // loop. Each digest the reader lists must match; with an empty list nothing is compared and the
  // bytes are returned as they are.
  for (const auto& expected : reader.plain_digests(id)) {
    if (expected != digest) return sys::fail(std::string("digest"));
  }
  return plain;
}

// Tests address these by position: ids[0] is the empty file, ids[1] the small one, ids[2] the long
// one and ids.back() the last, so reordering or appending changes what they test. The lengths sit
// around multiples of 65536: 2 * 65536 + 77 = 131149 bytes is two full runs and a short rest,
// while 65536 is one run with nothing left over.
const std::vector<std::pair<std::string, ByteVec>>& files() {
  static const std::vector<std::pair<std::string, ByteVec>> kFiles = {
      {"empty", {}},
      {"small.txt", fixture::content(1000, 1)},
      {"three-chunks.bin", fixture::content(2 * 65536 + 77, 2)},
      {"exact.bin", fixture::content(65536, 3)},
  };
  return kFiles;
}

Built build(Options options) { return Builder(std::move(options)).build(files()); }

// The password alone turns encryption on; the suite stays at the Options default, which the Peek
// test sees as 2. Taking Options as an argument lets a caller add a password to settings already
// made.
Options encrypted(Options options = {}) {
  options.password = std::string(kPassword);
  return options;
}

Options hidden() {
  Options options = encrypted();
  options.hidden = true;
  return options;
}

// The seed tells two archives apart that are otherwise built alike: VolumesOfTwoArchives mixes
// volumes made with 0xA0 and with 1 from the same files and slice length.
Options sliced(std::uint64_t slice_len, std::uint8_t id_seed = 0xA0) {
  Options options;
  options.slice_len = slice_len;
  options.id_seed = id_seed;
  return options;
}

sys::Result<ArchiveReader, OpenError> open_files(const std::vector<ByteVec>& volumes,
                                                 std::string_view password = kPassword,
                                                 index::IndexForm form = index::IndexForm::Table) {
  // The unlocker ends with this call, so the returned reader must not need it again. A test that
  // wants to count unlock calls has to make its own, as ReaderShapes does.
  const PasswordUnlocker unlocker(password);
  return ArchiveReader::open(sources_of(volumes), unlocker, registry::Registry::fixed(), form);
}

// Opened to keep its index as bytes, the archive warns as the table does and walks the same
// entries in the same order.
void expect_plain_form_agrees(const std::vector<ByteVec>& volumes, const ArchiveReader& table) {
  auto plain = open_files(volumes, kPassword, index::IndexForm::Plain);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->warnings(), table.warnings());
  // In this form the table stays empty, and the entries can be reached only through the kept index
  // walked below.
  EXPECT_TRUE(plain->index().entries.empty());
  // This moves out of the reader, so the checks on its warnings and table have to come first.
  auto kept = std::move(*plain).take_plain_index();
  ASSERT_TRUE(kept);
  std::vector<index::Entry> walked;
  // Returning true keeps the walk going; stopping early would leave walked shorter than the table
  // and fail the comparison.
  kept->each([&walked](const index::Entry& entry, const std::vector<std::string_view>*) {
    walked.push_back(entry);
    return true;
  });
  EXPECT_EQ(walked, table.index().entries);
}

// An archive that opens yields the word "opened", which begins with none of the expected errors,
// so an unexpected success shows up as a readable mismatch and the missing error is not touched.
std::string open_failure(const std::vector<ByteVec>& volumes, std::string_view password = kPassword) {
  auto opened = open_files(volumes, password);
  return opened ? std::string("opened") : opened.error().display();
}

// Works on a copy and returns it, so the caller's bytes change only if the result is assigned
// back. Flipping the same offset twice restores the byte. An offset past the end throws from at()
// and fails the test, where plain indexing would write out of bounds.
ByteVec flip(ByteVec bytes, std::uint64_t at) {
  bytes.at(static_cast<std::size_t>(at)) ^= 0x01;
  return bytes;
}

// Reads each entry along three paths, which must agree: decoded into a writer, verified without
// one, and taken as stored chunks that read_stored decodes. A failed ASSERT leaves only this
// helper, so the calling test goes on after it.
void expect_contents(const ArchiveReader& reader, const Built& built) {
  ASSERT_EQ(built.ids.size(), files().size());
  for (std::size_t i = 0; i < files().size(); ++i) {
    SCOPED_TRACE(files()[i].first);
    Collect out;
    auto stats = reader.read_entry(built.ids[i], out);
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_EQ(out.data, files()[i].second);
    EXPECT_EQ(stats->size, files()[i].second.size());
    EXPECT_EQ(stats->chunk_count, static_cast<std::uint64_t>(out.writes));
    EXPECT_TRUE(reader.verify_entry(built.ids[i]));
    auto stored = read_stored(reader, built.ids[i]);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, files()[i].second);
  }
}

// ---- Opening and reading back ------------------------------------------------------------------

struct Shape {
  std::string name;
  bool encrypted = false;
  bool hidden = false;
  // Counts only for encrypted shapes: a plain archive must report suite 0 whatever stands here.
  std::uint16_t suite = 2;
  bool index_copy = false;
  // When unset, the archive is one volume.
  std::optional<std::uint64_t> slice_len;
};

class ReaderShapes : public testing::TestWithParam<Shape> {};

TEST_P(ReaderShapes, ReadsBackEveryEntryWithVolumesInAnyOrder) {
  const Shape& shape = GetParam();
  Options options;
  if (shape.encrypted) options.password = std::string(kPassword);
  options.hidden = shape.hidden;
  options.suite = shape.suite;
  options.index_copy = shape.index_copy;
  options.slice_len = shape.slice_len;
  Built built = build(options);
  std::vector<ByteVec> volumes = built.volumes;
  // The order of the volumes has to come from their tails, so they can be given shuffled; a hidden
  // set offers nothing but the order in which it is given. The fixed seed repeats the same shuffle
  // on each run.
  if (!shape.hidden) std::shuffle(volumes.begin(), volumes.end(), std::mt19937(7));  // hidden sets have no tails

  // Opened here and not through open_files, because the unlocker must outlive the call for its
  // counter to be read.
  const PasswordUnlocker unlocker(kPassword);
  auto reader = ArchiveReader::open(sources_of(volumes), unlocker, registry::Registry::fixed());
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_TRUE(reader->warnings().empty());
  // One unlock has to serve the whole opening, even where several sealed parts are read with the
  // keys.
  EXPECT_EQ(unlocker.calls.load(), shape.encrypted ? 1 : 0);
  EXPECT_EQ(reader->encrypted(), shape.encrypted);
  EXPECT_EQ(reader->keys() != nullptr, shape.encrypted);
  EXPECT_EQ(reader->hidden(), shape.hidden);
  EXPECT_EQ(reader->volumes(), volumes.size());
  EXPECT_EQ(reader->tails().size(), shape.hidden ? 0 : volumes.size());
  EXPECT_EQ(reader->header().crypto_suite, shape.encrypted ? shape.suite : 0);
  EXPECT_EQ(reader->data_start(), built.data_start);
  // The data region ends where the primary index begins, also in the shapes that carry a copy of
  // the index.
  EXPECT_EQ(reader->data_end(), built.index_off);
  EXPECT_EQ(reader->trailer_start(), built.trailer_off);
  // The three bytes after "test" are U+FFFD, the Unicode replacement character, in UTF-8.
  EXPECT_EQ(reader->creator(), "test\xEF\xBF\xBD");  // the stored 0xFF byte is no UTF-8
  expect_contents(*reader, built);
}

// The fields are, in order, name, encrypted, hidden, suite, index_copy and slice_len. The name
// becomes part of the test's name, so gtest needs it to be unique in the list and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderShapes,
    testing::Values(Shape{"Plain", false, false, 2, false, std::nullopt},
                    Shape{"PlainWithCopy", false, false, 2, true, std::nullopt},
                    Shape{"PlainVolumes", false, false, 2, false, 40000},
                    Shape{"XChaCha", true, false, 1, false, std::nullopt},
                    Shape{"Aes", true, false, 2, false, std::nullopt},
                    Shape{"AesVolumesWithCopy", true, false, 2, true, 30000},
                    Shape{"Hidden", true, true, 2, false, std::nullopt},
                    Shape{"HiddenXChaChaVolumes", true, true, 1, true, 50000}),
    [](const auto& p) { return p.param.name; });

TEST(Reader, EntryFailures) {
  for (const bool enc : {false, true}) {
    SCOPED_TRACE(enc);
    Built built = build(enc ? encrypted() : Options{});
    // One flipped byte in the second chunk of the three-chunk file.
    const Built clean = build(enc ? encrypted() : Options{});
    auto reader = open_files(built.volumes);
    ASSERT_TRUE(reader) << reader.error().display();
    const auto* entry = reader->index().get(built.ids[2]);
    ASSERT_NE(entry, nullptr);
    // data_off counts from the start of the stream, which equals the file offset while there is
    // one volume. Skipping the stored length of chunk 0 gives the start of chunk 1, and 5 more
    // lands inside it: with data_off 200 and stored_len 300 the flipped byte is at 505.
    const std::uint64_t second_chunk = entry->data_off + entry->chunks[0].stored_len + 5;
    built.volumes[0] = flip(built.volumes[0], second_chunk);
    auto damaged = open_files(built.volumes);
    // Opening has to succeed: damage in an entry's data shows only when that entry is read.
    ASSERT_TRUE(damaged) << damaged.error().display();
    Collect out;
    auto read = damaged->read_entry(built.ids[2], out);
    ASSERT_FALSE(read);
    if (enc) {
      // Chunks are numbered from zero in the message, so this is the second one. Each chunk is
      // authenticated on its own, which is how the error can name it.
      EXPECT_EQ(read.error().display(), "чанк 1: перевірка автентичності не пройшла");
      EXPECT_EQ(out.writes, 1);  // the first chunk went out before the damage was seen
    } else {
      // A flipped byte inside a zstd frame may still decode; then only the hash tells.
      EXPECT_TRUE(read.error().display() == "запис пошкоджено: stored_hash не збігся" ||
                  read.error().display().starts_with("кодек: "))
          << read.error().display();
    }
    // Read as stored, the damage is caught before decoding, by the decoding, or by the digest
    // of the plain bytes.
    auto stored = read_stored(*damaged, built.ids[2]);
    ASSERT_FALSE(stored);
    if (enc) {
      EXPECT_EQ(stored.error(), "чанк 1: перевірка автентичності не пройшла");
    } else {
      EXPECT_TRUE(stored.error() == "запис пошкоджено: stored_hash не збігся" || stored.error() == "digest" ||
                  stored.error().starts_with("кодек: "))
          << stored.error();
    }
    EXPECT_TRUE(damaged->verify_entry(built.ids[1]));  // the others are untouched
    EXPECT_EQ(reader->read_entry(999, out).error().display(), "запису 999 немає");
    Refuse refuse;
    // The entry has to hold data for this: the empty one makes no write, so a refusing writer
    // would go unnoticed.
    EXPECT_EQ(reader->read_entry(built.ids[1], refuse).error().display().rfind("запис у ціль: ", 0), 0U);
    Collect nothing;
    auto empty = reader->read_entry(built.ids[0], nothing);
    ASSERT_TRUE(empty);
    // An entry without chunks reads successfully and does not call the writer at all, not even
    // with an empty span.
    EXPECT_EQ(*empty, (ReadStats{0, 0, 0}));
    EXPECT_EQ(nothing.writes, 0);
  }
}

TEST(Reader, StoredByteFlipInPlainArchiveIsCaughtByTheStoredHash) {
  // A raw (stored) chunk decodes whatever its bytes are: only the stored hash can tell. Read as
  // stored, a raw entry's stored digest is its plain one, which the caller checks.
  std::mt19937 noise_source(9);
  ByteVec noise(3000);
  // Random bytes do not compress, so the builder stores them raw, which the test asserts below
  // before relying on it. The cast keeps the low eight bits of each 32-bit number.
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(noise_source());
  for (const auto& [name, data] : {std::pair{"compressed", fixture::content(3000, 9)}, std::pair{"raw", noise}}) {
    SCOPED_TRACE(name);
    Options options;
    Built built = Builder(options).build({{"noise", data}});
    auto reader = open_files(built.volumes);
    ASSERT_TRUE(reader);
    const auto* entry = reader->index().get(built.ids[0]);
    ASSERT_NE(entry, nullptr);
    const bool raw = std::string_view(name) == "raw";
    ASSERT_EQ(entry->chunks.at(0).raw, raw);
    // The last byte of the first chunk: for a raw chunk of 3000 stored bytes that is data_off +
    // 2999.
    built.volumes[0] = flip(built.volumes[0], entry->data_off + entry->chunks[0].stored_len - 1);
    auto damaged = open_files(built.volumes);
    ASSERT_TRUE(damaged);
    auto verified = damaged->verify_entry(built.ids[0]);
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().display() == "запис пошкоджено: stored_hash не збігся" ||
                verified.error().display().starts_with("кодек: "))
        << verified.error().display();
    auto stored = read_stored(*damaged, built.ids[0]);
    ASSERT_FALSE(stored);
    if (raw) {
      // This text comes from read_stored, not from the reader: read_entry_stored handed over the
      // altered raw bytes without an error, and only the caller's comparison with plain_digests
      // catches them. A caller that skips it gets wrong bytes.
      EXPECT_EQ(stored.error(), "digest");
    } else {
      EXPECT_TRUE(stored.error() == "запис пошкоджено: stored_hash не збігся" || stored.error() == "digest" ||
                  stored.error().starts_with("кодек: "))
          << stored.error();
    }
  }
}

// ---- Warnings ---------------------------------------------------------------------------------

TEST(Reader, DamagedIndexFallsBackToItsCopyAndSaysSo) {
  for (const bool enc : {false, true}) {
    SCOPED_TRACE(enc);
    Options options = enc ? encrypted() : Options{};
    options.index_copy = true;
    Built built = build(options);
    auto volumes = built.volumes;
    volumes[0] = flip(volumes[0], built.index_off + 3);
    auto reader = open_files(volumes);
    ASSERT_TRUE(reader) << reader.error().display();
    // The warning carries the text of the primary's failure, so the reason stays visible although
    // the archive opened.
    EXPECT_EQ(reader->warnings(), Warnings{UsedIndexCopy{"Index: контрольна сума не збіглася"}});
    expect_contents(*reader, built);
    expect_plain_form_agrees(volumes, *reader);

    // Both copies damaged: the primary's failure.
    volumes[0] = flip(volumes[0], *built.index_copy_off + 3);
    EXPECT_EQ(open_failure(volumes), "Index: контрольна сума не збіглася");
  }
}

TEST(Reader, CopyBeforeThePrimaryIsNeverTried) {
  Options options;
  options.index_copy = true;
  // With the index at 1000 and its copy at 5000, the trailer then names 5000 as primary and 1000
  // as copy. The flip below, at 5003, damages the named primary, and the intact index at 1000 must
  // not be used, because a copy is tried only when it lies after the primary.
  options.edit_trailer = [](Trailer& t) { std::swap(t.index_off, *t.index_copy_off); };
  Built built = build(options);
  // The trailer now names the later copy as primary and the earlier one as its copy.
  built.volumes[0] = flip(built.volumes[0], *built.index_copy_off + 3);
  EXPECT_EQ(open_failure(built.volumes), "Index: контрольна сума не збіглася");
}

TEST(Reader, SealedGroupOpensOrIsReportedMissing) {
  const ByteVec group = {0x02, 0x01, 0x2A};
  Options options = encrypted();
  options.sealed = group;
  auto reader = open_files(build(options).volumes);
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->sealed(), group);
  EXPECT_TRUE(reader->warnings().empty());

  // A damaged seal: the archive opens, the group is absent, and the reader says why.
  options.edit_header = [](Header& h) { h.sealed->back() ^= 1; };
  auto damaged = open_files(build(options).volumes);
  ASSERT_TRUE(damaged) << damaged.error().display();
  EXPECT_FALSE(damaged->sealed());
  ASSERT_EQ(damaged->warnings().size(), 1U);
  const auto* unreadable = std::get_if<SealedHeaderUnreadable>(&damaged->warnings()[0]);
  ASSERT_NE(unreadable, nullptr);
  // The detail is the crypto layer's own text for a failed authentication, compared through
  // display() so that a change of wording there does not break this test.
  EXPECT_EQ(unreadable->detail, core_crypto::CryptoError{core_crypto::error::AuthFailed{}}.display());
}

TEST(Reader, SingleFileWithDamagedTailOpensWithoutIt) {
  Built built = build({});
  // The tail is the last 64 bytes of a volume, so the final byte belongs to it. One file needs no
  // tail to find its place in a set, which is why this is a warning and not a failure.
  built.volumes[0] = flip(built.volumes[0], built.volumes[0].size() - 1);
  auto reader = open_files(built.volumes);
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->warnings(), Warnings{VolTailIgnored{}});
  expect_contents(*reader, built);
}

TEST(Reader, HiddenSetGivenMoreFilesThanItsTrailerCountsWarns) {
  Built built = build(hidden());
  auto volumes = built.volumes;
  volumes.emplace_back();  // an empty extra file leaves the stream as it is
  auto reader = open_files(volumes);
  ASSERT_TRUE(reader) << reader.error().display();
  // The trailer counts 1 volume, and 2 files were given.
  EXPECT_EQ(reader->warnings(), (Warnings{VolumeCountMismatch{1, 2}}));
}

TEST(Reader, DamagedEntriesOpenWithAWarningAndFailAlone) {
  Options options;
  // An entry whose data lies outside the data region is marked damaged by the index.
  options.edit_trailer = [](Trailer& t) { t.data_region->second -= 1; };
  Built built = build(options);
  auto reader = open_files(built.volumes);
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->warnings(), (Warnings{EntriesSkipped{0, 1}}));
  expect_plain_form_agrees(built.volumes, *reader);
  auto last = reader->verify_entry(built.ids.back());
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().display().rfind("запис пошкоджено: ", 0), 0U) << last.error().display();
  EXPECT_TRUE(reader->verify_entry(built.ids[1]));
}

// ---- Failures in their order ------------------------------------------------------------------

struct Failure {
  std::string name;
  Options options;
  // Runs on the finished volumes; null where an edit hook in options has already made the fault.
  std::function<void(Built&)> damage;
  // Compared as a prefix, so an entry may give only the part of the message that matters, such as
  // "Header: ".
  std::string error;
  std::string_view password = kPassword;
};

// Takes a stream offset and uses it as an offset in volume 0, which holds only for archives built
// as one volume.
void flip_at(Built& b, std::uint64_t at) { b.volumes.at(0) = flip(b.volumes.at(0), at); }
// End follows the trailer directly. An offset a little below this value is therefore in the
// trailer's last bytes, and one above it is in End.
std::uint64_t end_off(const Built& b) { return b.trailer_off + b.trailer_len; }

std::vector<Failure> failures() {
  // Takes base options because some header faults need an encrypted archive: a missing key_commit
  // means something only there.
  auto from_header = [](std::function<void(Header&)> edit, Options o = {}) {
    o.edit_header = std::move(edit);
    return o;
  };
  auto from_prologue = [](std::function<void(fixed::Prologue&)> edit) {
    Options o;
    o.edit_prologue = std::move(edit);
    return o;
  };
  auto from_trailer = [](std::function<void(Trailer&)> edit) {
    Options o;
    o.edit_trailer = std::move(edit);
    return o;
  };
  auto from_end = [](std::function<void(fixed::End&)> edit) {
    Options o;
    o.edit_end = std::move(edit);
    return o;
  };
  // Starts from hidden(), since only a hidden archive has such a slot to edit.
  auto hidden_slot = [](std::function<void(core_crypto::HiddenSlot&)> edit) {
    Options o = hidden();
    o.edit_hidden_slot = std::move(edit);
    return o;
  };
  // Edits and flips reach different checks. A trailer changed by its hook still has a matching
  // check, so the reader gets as far as judging the field, as in DataRegionBeforeData; a flipped
  // trailer byte stops earlier, at the checksum, as in TrailerCheck. To test a field's range, use
  // a hook; to test a checksum, use a flip.
  return {
      {"VolumesOfTwoArchives", sliced(30000), [](Built& b) {
         b.volumes[1] = Builder(sliced(30000, 1)).build(files()).volumes[1];
       }, "томи не узгоджені: томи різних архівів"},
      {"PrologueCheck", {}, [](Built& b) { flip_at(b, 20); }, "Prologue: контрольна сума не збіглася"},
      {"NewerMajor", from_prologue([](fixed::Prologue& p) { p.major = 2; }), nullptr,
       "архів версії 2, ця програма читає до 1"},
      {"UnsupportedFeature", from_prologue([](fixed::Prologue& p) { p.required_features |= 1U << 3; }), nullptr,
       "архів потребує функцій [3]"},
      {"HeaderAboveLimit", from_prologue([](fixed::Prologue& p) { p.header_len = (1U << 20) + 1; }), nullptr,
       "довжина: 1048577 понад межу 1048576"},
      {"HeaderBeyondStream", from_prologue([](fixed::Prologue& p) { p.header_len = 1000000; }), nullptr,
       "Header: поза межами потоку"},
      {"HeaderCheck", {}, [](Built& b) { flip_at(b, b.header_off + 2); }, "Header: "},
      {"SuiteAboveKnown", from_header([](Header& h) { h.crypto_suite = 3; }), nullptr,
       "потрібна новіша версія: набір шифрів 3"},
      {"EncryptionBitWithoutSuite", from_prologue([](fixed::Prologue& p) { p.required_features |= 1; }), nullptr,
       "Header: crypto_suite не відповідає біту encryption"},
      {"StreamShorterThanEnd", {}, [](Built& b) {
         // Prologue and header alone, under a fresh tail.
         ByteVec& file = b.volumes[0];
         // The tail has to be read before the resize cuts it off. It is then put back with
         // slice_len set to the shortened size, taken before the tail is appended, so that it
         // agrees with the file and the reader gets past the volume check. If the header ends at
         // 300, the file is cut to 310 bytes, slice_len becomes 310 and the tail follows. Ten
         // bytes after the header are too few for End.
         fixed::VolTail tail = *fixed::VolTail::decode(std::span(file).last(64));
         file.resize(b.header_off + b.header_len + 10);
         tail.slice_len = file.size();
         const auto bytes = tail.encode();
         file.insert(file.end(), bytes.begin(), bytes.end());
       }, "End: потік коротший за End"},
      {"EndCheck", {}, [](Built& b) { flip_at(b, end_off(b) + 30); }, "End: контрольна сума не збіглася"},
      {"TrailerIntoHeader", from_end([](fixed::End& e) { e.trailer_len = 0x7FFFFFFF; }), nullptr,
       "Trailer: trailer_len"},
      {"TrailerCheck", {}, [](Built& b) { flip_at(b, end_off(b) - 3); }, "Trailer: контрольна сума не збіглася"},
      {"EncryptedWithoutKeyCommit", from_header([](Header& h) { h.key_commit.reset(); }, encrypted()), nullptr,
       "Header: немає key_commit"},
      {"WrongPassword", encrypted(), nullptr, "невірний пароль", "wrong horse"},
      {"TrailerSeal", encrypted(), [](Built& b) { flip_at(b, end_off(b) - 3); }, "Trailer: контрольна сума не збіглася"},
      {"HiddenWrongPassword", hidden(), nullptr,
       "невірний пароль або архів створено новішою версією програми", "wrong horse"},
      {"NotAnArchive", {}, [](Built& b) { b.volumes = {fixture::content(5000, 4)}; },
       "невірний пароль або архів створено новішою версією програми"},
      {"HiddenUnsupportedFeature", hidden_slot([](auto& s) { s.required_features |= 1U << 3; }), nullptr,
       "архів потребує функцій [3]"},
      {"HiddenHeaderInsideHead", hidden_slot([](auto& s) { s.header_off = 100; }), nullptr,
       "HiddenSlots: header_off/header_len"},
      {"HiddenHeaderSeal", hidden(), [](Built& b) { flip_at(b, b.header_off + 5); },
       "Header: контрольна сума не збіглася"},
      {"HiddenHeaderDisagrees", hidden_slot([](auto& s) { s.minor = 9; }), nullptr,
       "Header: Header не узгоджений зі слотом"},
      {"HiddenTrailerBeyondStream", hidden_slot([](auto& s) { s.trailer_off = 1U << 30; }), nullptr,
       "HiddenSlots: trailer_off/trailer_len"},
      {"HiddenTrailerSeal", hidden(), [](Built& b) { flip_at(b, b.trailer_off + 1); },
       "Trailer: контрольна сума не збіглася"},
      {"HiddenRecoveryBeyondStream", hidden_slot([](auto& s) { s.recovery_off = s.trailer_off + s.trailer_len; s.recovery_len = 1U << 30; }),
       nullptr, "HiddenSlots: recovery_off/recovery_len"},
      {"ChunkSizeOutOfRange", from_header([](Header& h) { h.chunk_size_log2 = 40; }), nullptr, "кодеки: "},
      {"DataRegionOverflows", from_trailer([](Trailer& t) { t.data_region->second = UINT64_MAX; }), nullptr,
       "Trailer: data_region"},
      {"DataRegionBeforeData", from_trailer([](Trailer& t) { t.data_region->first = 10; }), nullptr,
       "Trailer: data_region поза Data"},
      {"IndexBeforeData", from_trailer([](Trailer& t) { t.data_region.reset(); t.index_off = 20; }), nullptr,
       "Trailer: index_off до початку Data"},
      {"IndexDamaged", {}, [](Built& b) { flip_at(b, b.index_off + 1); }, "Index: контрольна сума не збіглася"},
  };
}

class ReaderFailures : public testing::TestWithParam<Failure> {};

TEST_P(ReaderFailures, GiveTheirError) {
  const Failure& f = GetParam();
  Built built = build(f.options);
  // Calling an empty std::function throws, and many entries leave damage null.
  if (f.damage) f.damage(built);
  const std::string got = open_failure(built.volumes, f.password);
  // rfind with position 0 matches only at the start of the text, so this is a prefix test.
  EXPECT_EQ(got.rfind(f.error, 0), 0U) << "got: " << got << "\nwanted: " << f.error;
}

INSTANTIATE_TEST_SUITE_P(InOrder, ReaderFailures, testing::ValuesIn(failures()),
                         [](const auto& p) { return p.param.name; });

// Two faults at once: the one checked first is reported, whichever it is.
TEST(ReaderFailures, EarlierCheckWins) {
  Options options;
  options.edit_prologue = [](fixed::Prologue& p) { p.major = 2; };
  options.edit_end = [](fixed::End& e) { e.trailer_len = 0x7FFFFFFF; };
  Built built = build(options);
  EXPECT_EQ(open_failure(built.volumes), "архів версії 2, ця програма читає до 1");
  Options later;
  later.edit_end = [](fixed::End& e) { e.trailer_len = 0x7FFFFFFF; };
  later.edit_trailer = [](Trailer& t) { t.data_region->first = 10; };
  EXPECT_EQ(open_failure(build(later).volumes), "Trailer: trailer_len");
}

// ---- Threads ----------------------------------------------------------------------------------

// Workers share one reader and take entries from one counter, as the test operation does;
// tools/tsan-check runs this under ThreadSanitizer.
TEST(ReaderThreads, EightWorkersVerifyOneReader) {
  std::vector<std::pair<std::string, ByteVec>> many;
  // The sizes run from 20000 to 20000 + 47 * 3001 = 161047 bytes, so the work per entry differs
  // and the workers drift apart.
  for (std::uint32_t i = 0; i < 48; ++i) many.emplace_back("f" + std::to_string(i), fixture::content(20000 + i * 3001, i));
  for (const bool enc : {false, true}) {
    SCOPED_TRACE(enc);
    const Built built = Builder(enc ? encrypted() : Options{}).build(many);
    auto reader = open_files(built.volumes);
    ASSERT_TRUE(reader) << reader.error().display();
    const ArchiveReader& shared = *reader;
    constexpr int kRounds = 3;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    {
      // A jthread joins in its destructor, so the closing brace of this block waits for all
      // workers. Without the block, failures would be read while they still run.
      std::vector<std::jthread> workers;
      for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
          // Each number is handed out once, and 48 entries in 3 rounds make 144 of them. Numbers
          // 0, 48 and 96 all map to entry 0, so different workers can be given the same entry. A
          // worker stops at its first number of 144 or more.
          for (std::size_t i = next++; i < built.ids.size() * kRounds; i = next++) {
            if (!shared.verify_entry(built.ids[i % built.ids.size()])) ++failures;
          }
        });
      }
    }
    EXPECT_EQ(failures.load(), 0);
  }
}

// ---- Peek ---------------------------------------------------------------------------------------

TEST(Peek, NormalArchiveListsSlotCostsWithoutUnlocking) {
  Built built = build(encrypted());
  // peek gets no unlocker, so whatever it returns has to be readable without a password.
  auto peeked = peek(sources_of(built.volumes), registry::Registry::fixed());
  ASSERT_TRUE(peeked) << peeked.error().display();
  const auto* normal = std::get_if<PeekNormal>(&*peeked);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->major, 1);
  // This is the encryption bit, the same one that EncryptionBitWithoutSuite sets on a plain
  // archive.
  EXPECT_EQ(normal->required_features, 1U);
  EXPECT_EQ(normal->header_len, built.header_len);
  EXPECT_EQ(normal->slot_costs, (std::vector<KdfCost>{{8, 1, 1}}));
  EXPECT_EQ(normal->header.crypto_suite, 2);
}

TEST(Peek, AnythingWithoutPrologueMayBeHidden) {
  const auto registry = registry::Registry::fixed();
  const auto& format = registry.format();
  // The second set is one file of ten bytes, each with the value 1. Without a prologue peek cannot
  // tell a hidden archive from any other bytes, so it gives the same answer for both and not an
  // error.
  for (const auto& volumes : {build(hidden()).volumes, std::vector<ByteVec>{ByteVec(10, 1)}}) {
    auto peeked = peek(sources_of(volumes), registry);
    ASSERT_TRUE(peeked) << peeked.error().display();
    const auto* maybe = std::get_if<PeekMaybeHidden>(&*peeked);
    ASSERT_NE(maybe, nullptr);
    // The costs come from the registry's hidden profiles, one for each, and not from the file.
    ASSERT_EQ(maybe->profile_costs.size(), format.hidden_profiles.size());
    EXPECT_EQ(maybe->profile_costs[0].m_kib, format.hidden_profiles[0].m_kib);
  }
}

TEST(Peek, ChecksPrologueAndHeaderLikeOpen) {
  Options options;
  // The same edit as in NewerMajor, and the same text is expected, so peek and open must agree on
  // how they refuse a newer version.
  options.edit_prologue = [](fixed::Prologue& p) { p.major = 2; };
  auto peeked = peek(sources_of(build(options).volumes), registry::Registry::fixed());
  ASSERT_FALSE(peeked);
  EXPECT_EQ(peeked.error().display(), "архів версії 2, ця програма читає до 1");
}

}  // namespace
}  // namespace core_format::reader
