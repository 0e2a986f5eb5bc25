// Archives written by the archive writer and read back by the reader: every combination the
// writer offers, volumes given in shuffled order, and damage made to real archives.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core-crypto/suite_registry.hpp"
#include "core-format/archive_fixture.hpp"
#include "core-format/reader.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"

namespace core_format::reader {
namespace {

using fixture::ByteVec;
using fixture::sources_of;
using testing_support::cheap_registry;

// Also the default for open and failure, so a test passes a password only when it wants the wrong
// one.
constexpr std::string_view kPassword = "tiny kettle";

// Unlocks with one password through the cipher suite of the registry the archive was written
// with (cheap hidden-mode profiles).
fixture::PasswordUnlocker registry_unlocker(std::string_view password) {
  return fixture::PasswordUnlocker(
      *core_crypto::Suite::create(core_crypto::suite::suite_table(
          cheap_registry().format(), core_crypto::suite::SuiteSettings::from_defaults(cheap_registry().defaults()))),
      password);
}

// Overrides only write_all, so the buffers come from ByteWriter's own take_buffer and write_owned,
// which end in write_all. Each piece is appended, so one Collect serves one entry: reusing it
// would join two contents.
class Collect final : public ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  ByteVec data;
};

// What write put into an archive, kept as the expected values for what the reader returns.
struct Written {
  std::vector<ByteVec> volumes;
  // In the order write adds them; the round-trip test relies on index 1 being small.txt inside the
  // folder.
  std::vector<std::pair<index::EntryId, ByteVec>> files;  // id and content
  index::EntryId dir = 0;
  WriteSummary summary;
};

// One combination of writer options. The tests fill it by position, so a new field belongs at the
// end and the existing order must stay.
struct Shape {
  std::string name;
  bool encrypted = false;
  bool hidden = false;
  // Used only when `encrypted` is set; an unencrypted archive is expected to report suite 0
  // whatever stands here.
  std::uint16_t suite = 2;
  bool index_copy = false;
  // The size limit handed to the sink; with none, the tests take the whole archive from volume 0.
  std::optional<std::uint64_t> volume_size;
};

EntryMeta named(std::string name) {
  EntryMeta meta;
  meta.name = std::move(name);
  return meta;
}

WriterOptions options_of(const Shape& shape) {
  WriterOptions options;
  options.created = 1'700'000'000'000'000'000;
  // Chunks of 2^16 = 65536 bytes. The file sizes in write count on this: 2 * 65536 + 77 bytes make
  // three chunks, the last of 77 bytes, and 65536 bytes make exactly one.
  options.chunk_size_log2 = 16;
  options.index_copy = shape.index_copy;
  options.hidden = shape.hidden;
  // Password, cost profile and suite are set together or not at all. The profile "test" has to
  // exist in the cheap registry's defaults, where the peek test looks up its cost.
  if (shape.encrypted) {
    options.password = *core_crypto::Password::create(kPassword);
    options.kdf_profile = "test";
    options.suite = shape.suite;
  }
  return options;
}

// A folder with files in it and beside it: empty, small, several chunks, exactly one chunk, and
// one already compressed (stored raw).
Written write(const Shape& shape) {
  testing_support::MemorySink memory;
  auto writer = ArchiveWriter::create(memory.sink(shape.volume_size), options_of(shape), cheap_registry());
  // EXPECT rather than ASSERT here and below: a failing ASSERT returns without a value, which a
  // function returning Written cannot do.
  EXPECT_TRUE(writer) << writer.error().display();
  Written out;
  auto dir = writer->add_dir(0, named("folder"));
  EXPECT_TRUE(dir);
  out.dir = *dir;
  // The ZIP local file signature, followed by 5000 bytes of generated content, so that the entry
  // looks like an already packed file.
  ByteVec zip = {'P', 'K', 3, 4};
  const auto noise = fixture::content(5000, 8);
  zip.insert(zip.end(), noise.begin(), noise.end());
  // Parent 0 is the top level and *dir the folder made above, so the entries cover both places.
  const std::vector<std::tuple<index::EntryId, std::string, ByteVec>> files = {
      {0, "empty", {}},
      {*dir, "small.txt", fixture::content(1000, 1)},
      {*dir, "three-chunks.bin", fixture::content(2 * 65536 + 77, 2)},
      {0, "exact.bin", fixture::content(65536, 3)},
      {*dir, "packed.zip", zip},
  };
  for (const auto& [parent, name, bytes] : files) {
    testing_support::MemorySource source(bytes, 7000);
    auto id = writer->add_file(parent, named(name), source);
    EXPECT_TRUE(id) << id.error().display();
    out.files.emplace_back(*id, bytes);
  }
  // Finishing consumes the writer, and the volumes are copied out of the sink only after it, when
  // the trailer and the end records have been written.
  auto summary = std::move(*writer).finish();
  EXPECT_TRUE(summary) << summary.error().display();
  out.summary = *summary;
  out.volumes = memory.volumes->contents();
  return out;
}

// The unlocker lives only for this call, while the returned reader goes on being used: keys are
// obtained during opening and later reads do not ask again.
sys::Result<ArchiveReader, OpenError> open(const std::vector<ByteVec>& volumes, std::string_view password = kPassword) {
  const auto unlocker = registry_unlocker(password);
  return ArchiveReader::open(sources_of(volumes), unlocker, cheap_registry());
}

class ReaderRoundTrip : public testing::TestWithParam<Shape> {};

// Runs once per Shape: writes an archive, opens it from its volumes, compares the reader's facts
// with the shape and the writer's summary, then reads and verifies each file.
TEST_P(ReaderRoundTrip, ReadsBackWhatWasWrittenByteForByte) {
  const Shape& shape = GetParam();
  const Written written = write(shape);
  ASSERT_EQ(written.volumes.size(), written.summary.volumes);
  // At least three volumes, so that the shuffle has an order to disturb and the stream really
  // crosses volume borders.
  if (shape.volume_size) {
    ASSERT_GT(written.volumes.size(), 2U);
  }
  std::vector<ByteVec> volumes = written.volumes;
  // Volumes with tails can be put in order by the reader. A hidden set has to be given in its
  // right order, so it is left alone. The fixed seed repeats the same shuffle on each run.
  if (!shape.hidden) std::shuffle(volumes.begin(), volumes.end(), std::mt19937(11));  // hidden sets have no tails

  // Built here instead of through open, because the test needs the unlocker's call counter
  // afterwards.
  const auto unlocker = registry_unlocker(kPassword);
  auto reader = ArchiveReader::open(sources_of(volumes), unlocker, cheap_registry());
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_TRUE(reader->warnings().empty());
  // One password request for an encrypted archive, hidden ones included, and none for an
  // unencrypted one.
  EXPECT_EQ(unlocker.calls.load(), shape.encrypted ? 1 : 0);
  EXPECT_EQ(reader->hidden(), shape.hidden);
  EXPECT_EQ(reader->encrypted(), shape.encrypted);
  EXPECT_EQ(reader->header().crypto_suite, shape.encrypted ? shape.suite : 0);
  EXPECT_EQ(reader->header().archive_id, written.summary.archive_id);
  EXPECT_EQ(reader->stream().len(), written.summary.stream_len);
  EXPECT_EQ(reader->trailer().index_copy_off.has_value(), shape.index_copy);
  EXPECT_EQ(reader->index().entries.size(), written.summary.entries);
  EXPECT_EQ(reader->creator(), reader->spec().creator);

  for (const auto& [id, bytes] : written.files) {
    SCOPED_TRACE(id);
    Collect out;
    auto stats = reader->read_entry(id, out);
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_EQ(out.data, bytes);
    EXPECT_EQ(stats->size, bytes.size());
    // Runs the read's checks again without an output, so both ways through the reader are tried on
    // the same entry.
    EXPECT_TRUE(reader->verify_entry(id));
  }
  // Entry 1 is small.txt in the folder; its path is listed from the top level down and leaves out
  // the root.
  const auto path = reader->index().path(written.files[1].first);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (std::vector<std::string_view>{"folder", "small.txt"}));
}

// The shape's name becomes the test's suffix, so it must be unique and hold only letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Writer, ReaderRoundTrip,
    testing::Values(Shape{"Plain", false, false, 2, false, std::nullopt},
                    Shape{"PlainVolumesWithCopy", false, false, 2, true, 12000},
                    Shape{"XChaCha", true, false, 1, false, std::nullopt},
                    Shape{"AesWithCopy", true, false, 2, true, std::nullopt},
                    Shape{"XChaChaVolumes", true, false, 1, false, 10000},
                    Shape{"AesVolumesWithCopy", true, false, 2, true, 16000},
                    Shape{"HiddenAes", true, true, 2, false, std::nullopt},
                    Shape{"HiddenXChaChaWithCopy", true, true, 1, true, std::nullopt},
                    Shape{"HiddenVolumes", true, true, 2, false, 20000}),
    [](const auto& p) { return p.param.name; });

// ---- Damage to real archives ----------------------------------------------------------------

ByteVec flipped(ByteVec bytes, std::uint64_t at) {
  // XOR with 0x10 inverts one bit, so the byte surely changes. The archive is taken by value,
  // which leaves the caller's copy whole for the next row, and at() throws on an offset outside
  // it.
  bytes.at(static_cast<std::size_t>(at)) ^= 0x10;
  return bytes;
}

// The records of a one-file normal archive, found from its end.
struct Layout {
  std::uint64_t stream_len = 0;  // the file less its tail
  std::uint64_t end_at = 0;
  std::uint64_t trailer_at = 0;
  std::uint64_t header_len = 0;
};

// Walks back from the end: volume tail, then End, then the trailer, whose length End gives. This
// holds for a single volume only, where offsets in the stream are also offsets in the file.
Layout layout_of(const ByteVec& file) {
  Layout l;
  l.stream_len = file.size() - fixed::kVolTailLen;
  l.end_at = l.stream_len - fixed::kEndLen;
  const auto end = fixed::End::decode(std::span(file).subspan(static_cast<std::size_t>(l.end_at)));
  EXPECT_TRUE(end);
  l.trailer_at = l.end_at - end->trailer_len;
  l.header_len = fixed::Prologue::decode(file)->header_len;
  return l;
}

// An archive that opens gives "opened", so a row whose damage goes unnoticed fails with a readable
// difference.
std::string failure(const std::vector<ByteVec>& volumes, std::string_view password = kPassword) {
  auto reader = open(volumes, password);
  return reader ? std::string("opened") : reader.error().display();
}

// Rewrites the prologue with `edit` applied, its check made anew.
ByteVec with_prologue(ByteVec file, const std::function<void(fixed::Prologue&)>& edit) {
  // Encoding makes the check match the edited fields, so the reader passes the checksum and
  // reaches the later check that the row is about.
  auto prologue = *fixed::Prologue::decode(file);
  edit(prologue);
  const auto bytes = prologue.encode();
  std::copy(bytes.begin(), bytes.end(), file.begin());
  return file;
}

// Like with_prologue, for the End record. Only that record is replaced; the trailer's bytes stay
// where they were, even if `edit` changes their stated length.
ByteVec with_end(ByteVec file, const std::function<void(fixed::End&)>& edit) {
  const Layout l = layout_of(file);
  auto end = *fixed::End::decode(std::span(file).subspan(static_cast<std::size_t>(l.end_at)));
  edit(end);
  const auto bytes = end.encode();
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(l.end_at));
  return file;
}

// Each row of the opening failures that damage to a written archive can produce, in the order
// they are checked; later rows damage records that earlier checks pass over.
TEST(ReaderRoundTripDamage, FailuresInTheirOrder) {
  const ByteVec plain = write({"Plain", false, false, 2, false, std::nullopt}).volumes.at(0);
  const ByteVec sealed = write({"Aes", true, false, 2, false, std::nullopt}).volumes.at(0);
  const Layout p = layout_of(plain);
  const Layout s = layout_of(sealed);
  const auto split = write({"Volumes", false, false, 2, false, 12000}).volumes;
  const auto other = write({"Volumes", false, false, 2, false, 12000}).volumes;  // another random id
  struct Row {
    std::string name;
    std::vector<ByteVec> volumes;
    std::string error;
    std::string_view password = kPassword;
  };
  // Must come before the rows, which index up to split[2] while they are built.
  ASSERT_GE(split.size(), 3U);
  // Messages are compared word for word. The limit row uses 2^20 + 1 = 1048577, one above the
  // limit; 1000000 is below it but longer than the stream, so the next check answers. Setting 1U
  // << 3 is reported as feature 3. A trailer_len of end_at - 40 makes the trailer start at 40,
  // inside the header that begins at 32. Without split[1], volume 1 is missing, as volumes count
  // from 0.
  const std::vector<Row> rows = {
      {"VolumesOfTwoArchives", {split[0], other[1], split[2]}, "томи не узгоджені: томи різних архівів"},
      {"MissingVolume", {split[0], split[2]}, "немає тому 1"},
      {"PrologueCheck", {flipped(plain, 20)}, "Prologue: контрольна сума не збіглася"},
      {"NewerMajor", {with_prologue(plain, [](auto& x) { x.major = 2; })}, "архів версії 2, ця програма читає до 1"},
      {"UnsupportedFeature", {with_prologue(plain, [](auto& x) { x.required_features |= 1U << 3; })},
       "архів потребує функцій [3]"},
      {"HeaderAboveLimit", {with_prologue(plain, [](auto& x) { x.header_len = (1U << 20) + 1; })},
       "довжина: 1048577 понад межу 1048576"},
      {"HeaderBeyondStream", {with_prologue(plain, [](auto& x) { x.header_len = 1000000; })}, "Header: поза межами потоку"},
      {"HeaderCheck", {flipped(plain, 32 + p.header_len - 2)}, "Header: контрольна сума не збіглася"},
      {"EncryptionBitWithoutSuite", {with_prologue(plain, [](auto& x) { x.required_features |= 1; })},
       "Header: crypto_suite не відповідає біту encryption"},
      {"EndCheck", {flipped(plain, p.end_at + 40)}, "End: контрольна сума не збіглася"},
      {"TrailerIntoHeader", {with_end(plain, [&](auto& e) { e.trailer_len = static_cast<std::uint32_t>(p.end_at - 40); })},
       "Trailer: trailer_len"},
      {"TrailerCheck", {flipped(plain, p.end_at - 3)}, "Trailer: контрольна сума не збіглася"},
      {"WrongPassword", {sealed}, "невірний пароль", "wrong kettle"},
      {"TrailerSeal", {flipped(sealed, s.trailer_at + 2)}, "Trailer: контрольна сума не збіглася"},
      {"IndexDamaged", {flipped(plain, p.trailer_at - 5)}, "Index: контрольна сума не збіглася"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure(row.volumes, row.password), row.error);
  }
}

// A hidden archive cannot tell a wrong password from an unknown newer format, so one message names
// both. Without a password, peek can only say that the archive may be hidden.
TEST(ReaderRoundTripDamage, HiddenArchiveWithWrongPasswordOrNone) {
  const auto volumes = write({"Hidden", true, true, 2, false, std::nullopt}).volumes;
  EXPECT_EQ(failure(volumes, "wrong kettle"), "невірний пароль або архів створено новішою версією програми");
  auto peeked = peek(sources_of(volumes), cheap_registry());
  ASSERT_TRUE(peeked);
  EXPECT_TRUE(std::holds_alternative<PeekMaybeHidden>(*peeked));
}

TEST(ReaderRoundTripDamage, DamagedIndexOpensFromItsCopyAndSaysSo) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    const Written written = write({"Copy", encrypted, false, 2, true, std::nullopt});
    const ByteVec& file = written.volumes.at(0);
    auto clean = open({file});
    ASSERT_TRUE(clean) << clean.error().display();
    // The undamaged archive is opened first to learn where the primary index lies. Flipping a byte
    // there leaves the copy intact, so opening has to fall back to it, sealed or not.
    const std::uint64_t primary = clean->trailer().index_off;
    auto reader = open({flipped(file, primary + 1)});
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_EQ(reader->warnings(),
              std::vector<OpenWarning>{error::open_warning::UsedIndexCopy{"Index: контрольна сума не збіглася"}});
    // Reading each file shows that the copy is a full replacement, not just enough to open.
    for (const auto& [id, bytes] : written.files) {
      Collect out;
      ASSERT_TRUE(reader->read_entry(id, out));
      EXPECT_EQ(out.data, bytes);
    }
  }
}

// A damaged sealed group is not fatal: the archive still opens, sealed() is empty and one warning
// tells why.
TEST(ReaderRoundTripDamage, SealedGroupOfTheWriterOpensAndItsDamageIsReported) {
  const ByteVec group = {0x02, 0x01, 0x07};
  WriterOptions options = options_of({"Sealed", true, false, 2, false, std::nullopt});
  options.sealed = group;
  testing_support::MemorySink memory;
  auto writer = ArchiveWriter::create(memory.sink(), std::move(options), cheap_registry());
  ASSERT_TRUE(writer) << writer.error().display();
  // Finished without adding an entry, as the header is all this test looks at.
  ASSERT_TRUE(std::move(*writer).finish());
  const ByteVec file = memory.volumes->contents().at(0);
  auto reader = open({file});
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->sealed(), group);

  // The sealed group's last byte is its tag's; the header is rewritten with a fresh check so
  // only the seal is wrong.
  const auto prologue = *fixed::Prologue::decode(file);
  auto header = *Header::decode(std::span(file).subspan(32, prologue.header_len), header::Mode::Normal,
                                reader->spec());
  header.sealed->back() ^= 1;
  const auto bytes = *header.encode(header::Mode::Normal, reader->spec());
  // The prologue still states the old header length and the records behind the header do not move,
  // so the new header must fill exactly the same bytes.
  ASSERT_EQ(bytes.size(), prologue.header_len);
  ByteVec damaged = file;
  std::copy(bytes.begin(), bytes.end(), damaged.begin() + 32);
  auto opened = open({damaged});
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_FALSE(opened->sealed());
  ASSERT_EQ(opened->warnings().size(), 1U);
  EXPECT_TRUE(std::holds_alternative<error::open_warning::SealedHeaderUnreadable>(opened->warnings()[0]));
}

// The archive has one password, hence one slot, and its cost must be that of the "test" profile it
// was written with. peek reads it without an unlocker.
TEST(ReaderRoundTripDamage, PeekListsTheWrittenSlotCost) {
  const auto volumes = write({"Aes", true, false, 2, false, std::nullopt}).volumes;
  auto peeked = peek(sources_of(volumes), cheap_registry());
  ASSERT_TRUE(peeked) << peeked.error().display();
  const auto* normal = std::get_if<PeekNormal>(&*peeked);
  ASSERT_NE(normal, nullptr);
  const auto& test = cheap_registry().defaults().kdf.profiles.at("test");
  EXPECT_EQ(normal->slot_costs, (std::vector<KdfCost>{{test.m_kib, test.t, test.p}}));
}

}  // namespace
}  // namespace core_format::reader
