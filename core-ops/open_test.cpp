/*
 * Runs the functions of core-ops/open.hpp against real files in a temporary folder. Own archives
 * come from the archive writer, which fills memory that is then written out as volume files;
 * foreign files are short byte patterns put together by hand, plus one zip made by Python. The
 * fixtures build on each other: a base with folder, log clock, environment and progress, then one
 * that opens archives and counts password derivations, then one that also writes recovery records.
 * Writer and reader work from the same cheap registry, so names, tags and key derivation settings
 * agree. Error conversion and signature matching are checked as tables of cases, and recovery
 * reports are read back from the log and the event sink.
 */
#include "core-ops/open.hpp"

#include "core-crypto/error.hpp"
#include "core-format/fixed.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/test_support.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::open {
namespace {

namespace fs = std::filesystem;
namespace ce = core_crypto::error;
using core_format::OpenError;
using core_format::testing_support::cheap_registry;
using ByteVec = std::vector<std::uint8_t>;
using core_ops::testing::TempDir;

// The wrong-password cases use this text with one letter added, so a near miss has to fail as
// well.
constexpr std::string_view kPassword = "tiny kettle";

ByteVec bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The length goes along with the pointer, so zero bytes inside the data reach the file instead of
// ending the text.
void write_bytes(const fs::path& path, const ByteVec& bytes) {
  testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Overwrites in place and grows the buffer with zeros when the text reaches past its end: 5
// letters at offset 257 of a 100-byte buffer give 262 bytes. An offset equal to the size therefore
// appends. The buffer is taken by value, so the caller's copy stays as it was.
ByteVec with_at(ByteVec bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// The eight bytes that mark an own archive at offset 0. They are enough for sniff to answer none,
// even when a foreign signature follows further in.
ByteVec prologue_magic() { return {0x8A, 'K', 'S', 'X', 0x0D, 0x0A, 0x1A, 0x0A}; }

// What write_archive is to produce. Either flag makes it set the password, and without a volume
// size the result is expected to be a single file.
struct Shape {
  bool encrypted = false;
  bool hidden = false;
  std::optional<std::uint64_t> volume_size;
};
const Shape kPlain{false, false, std::nullopt};
const Shape kEncrypted{true, false, std::nullopt};
const Shape kHidden{false, true, std::nullopt};
// The content is 20000 bytes of noise, which does not shrink. Two volumes of 8192 hold at most
// 16384 bytes, so a third is needed. Tests that index set[2] still assert the count first.
const Shape kSplit{false, false, 8192};  // three volumes or more

// Writes a small archive with the archive writer into `dir` under `stem`: stem.kstx, or
// stem.001.kstx … when it is cut into volumes. Gives the files in volume order.
std::vector<fs::path> write_archive(const fs::path& dir, const std::string& stem, const Shape& shape) {
  namespace cf = core_format;
  // The fixture's environment is created from this same registry. An archive written with another
  // one could differ in its tags or lack the key derivation profile used below.
  const auto& registry = cheap_registry();
  cf::testing_support::MemorySink memory;
  cf::writer::WriterOptions options;
  // Chunks of 65536 bytes, so the 20000 bytes of the entry fit into one.
  options.chunk_size_log2 = 16;
  options.hidden = shape.hidden;
  // A hidden archive needs the password too, although its shape does not set the encrypted flag.
  if (shape.encrypted || shape.hidden) {
    options.password = *core_crypto::Password::create(kPassword);
    options.kdf_profile = "test";
  }
  auto writer = cf::writer::ArchiveWriter::create(memory.sink(shape.volume_size), std::move(options), registry);
  EXPECT_TRUE(writer) << writer.error().display();
  cf::writer::EntryMeta meta;
  meta.name = "notes.txt";
  cf::testing_support::MemorySource source(cf::testing_support::noise(20000, 3));
  EXPECT_TRUE(writer->add_file(0, meta, source));
  // finish is called on a moved writer and uses it up, so nothing may be added after this.
  auto finished = std::move(*writer).finish();
  EXPECT_TRUE(finished) << finished.error().display();
  // Taken after finish, because the last volume is complete only then.
  const auto volumes = memory.volumes->contents();
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // The index handed to volume_file_name counts from 0 while the names count from 001: index 0
    // gives stem.001.kstx. A set of one volume gets no number at all.
    paths.push_back(volumes.size() == 1
                        ? dir / (stem + ".kstx")
                        : dir / cf::volume::volume_file_name(stem, static_cast<std::uint32_t>(i), registry));
    write_bytes(paths.back(), volumes[i]);
  }
  return paths;
}

// Shared ownership is what Protect takes, and it lets a case table hold the password next to the
// path it belongs to.
std::shared_ptr<const core_crypto::Password> password(std::string_view text) {
  return std::make_shared<const core_crypto::Password>(*core_crypto::Password::create(text));
}

// Each test gets a fresh object, so folders, counters and logs do not carry over from one test to
// the next. Members are initialised in the order they are declared: the clock has to stand above
// the environment, whose log process takes it.
class OpenFixture : public ::testing::Test {
 protected:
  sys::testing::TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Env env = Env::create(cheap_registry(), "0.3.3",
                        std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env()));
  // The token is never cancelled here, so an opening runs to its end or to its own error.
  recovery::RecProgress progress{CancelToken{}};
};

// ---- sniff

class SniffTest : public OpenFixture {};

// The cases share one file name without an extension, so the answer can come from the content
// alone. format_of has to agree with sniff in each case.
TEST_F(SniffTest, NamesForeignFormatsOnlyByListedSignaturesOfRegularFiles) {
  ByteVec tar(512, 0);
  tar = with_at(tar, 0, "notes.txt");
  // The magic covers bytes 257 to 261, well inside the 512-byte header block.
  tar = with_at(tar, 257, "ustar");
  // Carries both marks: the own prologue at 0 and the tar magic at 257. If the foreign signatures
  // were asked first, an own archive with such bytes by chance would be taken for a tar.
  ByteVec own_then_tar = prologue_magic();
  own_then_tar.resize(600, 0x20);
  own_then_tar = with_at(own_then_tar, 257, "ustar");
  // The word is repeated through 100 bytes. A tar signature needs 257 + 5 = 262 bytes, so the file
  // ends before the place where it counts, however often the word appears earlier.
  ByteVec short_ustar;
  while (short_ustar.size() < 100) short_ustar = with_at(short_ustar, short_ustar.size(), "ustar");
  short_ustar.resize(100);
  // A volume of an own set whose slice happens to begin like a zip file.
  core_format::fixed::VolTail tail;
  // The tail has to fit the file it closes: slice_len is 40 because exactly 40 bytes are written
  // in front of it. The zip mark at the start must then lose to the valid tail.
  tail.volume_index = 1;
  tail.slice_len = 40;
  ByteVec volume = with_at(ByteVec(40, 7), 0, "PK\x03\x04");
  const auto tail_bytes = tail.encode();
  volume.insert(volume.end(), tail_bytes.begin(), tail_bytes.end());

  // A header of the old layout: no magic, only its checksum (the field counted as spaces).
  auto old_tar = [](int adjust, std::string_view type) {
    ByteVec header(600, 0);
    header = with_at(header, 0, "notes.txt");
    header = with_at(header, 100, "0000644");
    header = with_at(header, 124, "00000000005");
    header = with_at(header, 156, type);
    // The checksum field is eight bytes wide and lies inside the block being summed. It is filled
    // with spaces before the sum and gets its digits afterwards; summing after the digits were in
    // place would give another number.
    header = with_at(header, 148, "        ");
    unsigned sum = 0;
    // The sum covers the 512 bytes of the header block. The 88 bytes behind it are there only to
    // make the file longer than one block.
    for (std::size_t i = 0; i < 512; ++i) sum += header[i];
    // An adjust of 1 writes a sum that is one too high, for the case that must not pass as tar.
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    const std::string field = fmt::format("{:06o}", static_cast<unsigned>(static_cast<int>(sum) + adjust));
    header = with_at(header, 148, field);
    // The digits fill bytes 148 to 153. Byte 154 ends them with a zero and byte 155 keeps a space
    // from the fill above.
    header[154] = 0;
    return header;
  };
  // The empty tar type is a real zero byte, so its view is given the length 1; built from the
  // literal alone it would be empty and write nothing. The lz4 and png rows carry genuine
  // signatures and still expect none, because a format counts only when the settings list it.
  const struct {
    std::string name;
    ByteVec bytes;
    std::optional<std::string> format;
  } cases[] = {
      {"tar by ustar at 257", tar, "tar"},
      {"tar without magic by its header checksum", old_tar(0, "0"), "tar"},
      {"tar without magic, type left empty", old_tar(0, std::string_view("\0", 1)), "tar"},
      {"a checksum one off is no tar", old_tar(1, "0"), std::nullopt},
      {"a type no tar knows is no tar", old_tar(0, "Q"), std::nullopt},
      {"prologue wins over a later foreign signature", own_then_tar, std::nullopt},
      {"100 bytes are never tar", short_ustar, std::nullopt},
      {"zip", with_at(ByteVec(64, 0), 0, "PK\x03\x04"), "zip"},
      {"gzip", ByteVec{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3}, "gzip"},
      {"7z", with_at(ByteVec(32, 0), 0, "7z\xBC\xAF\x27\x1C"), "7z"},
      {"lz4 is not listed", ByteVec{0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7, 0, 0, 0}, std::nullopt},
      {"png is not listed", ByteVec{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, std::nullopt},
      {"a volume with a valid tail", volume, std::nullopt},
      {"empty", {}, std::nullopt},
      {"text", bytes_of("just some words, nothing more"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "sample";
    write_bytes(path, c.bytes);
    EXPECT_EQ(sniff(path, env.registry), c.format);
    EXPECT_EQ(foreign::format_of(path, env.registry), c.format);
  }
  // A path that does not exist and a folder both answer none rather than raising an error.
  EXPECT_EQ(sniff(dir / "missing", env.registry), std::nullopt);
  EXPECT_EQ(sniff(dir.path(), env.registry), std::nullopt);
}

// Takes a set as the writer really cuts it, so volumes after the first are covered with their true
// first and last bytes.
TEST_F(SniffTest, AnOwnArchiveAndEachOfItsVolumesAreNoForeignFile) {
  for (const auto& path : write_archive(dir.path(), "own", kSplit)) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(sniff(path, env.registry), std::nullopt);
  }
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. sniff runs
// on its own thread so that a hang becomes a failed test after ten seconds instead of a stuck run.
TEST_F(SniffTest, AFifoAnswersNoneAtOnce) {
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The async policy forces a thread. A deferred call would not start until get, and wait_for
  // would never report it ready.
  auto answer = std::async(std::launch::async, [&] { return sniff(fifo, env.registry); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "sniff waits on a FIFO";
    // Give the blocked reader a writer and then an end, so the test ends rather than hangs.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The open for writing does not block and fails when no reader is waiting, so the descriptor
    // can be negative. Closing it gives the reader its end of file.
    if (writer >= 0) ::close(writer);
  }
  // Has to come after the release above, since get waits for the thread without a limit.
  EXPECT_EQ(answer.get(), std::nullopt);
}

// One signature is moved to an offset of 10^15. Reading up to the farthest signature would then
// ask for a petabyte, while the file holds 64 bytes; the zip mark at offset 0 must still be found.
TEST_F(SniffTest, AHugeSignatureOffsetReadsNoMoreThanTheFile) {
  const auto registry = testing::registry_with(
      testing::replaced(std::string(registry::embedded::defaults()), "offset = 257,", "offset = 1000000000000000,"),
      std::string(registry::embedded::messages_uk()));
  const auto path = dir / "sample.zip";
  write_bytes(path, with_at(ByteVec(64, 0), 0, "PK\x03\x04"));
  EXPECT_EQ(sniff(path, registry), "zip");
}

// Works on bytes in memory with made-up signatures, so list order, the filter by name and the
// length check are tested apart from any file.
TEST(MatchSignature, TakesTheFirstListedSignatureThatFitsInTheBytesRead) {
  const auto registry = testing::registry_in();
  using registry::units::Magic;
  // The bytes AA 00 fit lz4 first, but that name is not in the settings, and zip fails because
  // byte 1 is not BB, so tar from the second list is the answer. With AA BB both zip and tar fit,
  // and zip wins because its list comes first. gzip needs bytes 2 and 3: three bytes are too few,
  // four fit exactly.
  const std::vector<Magic> first = {{"lz4", 0, {0xAA}}, {"zip", 1, {0xBB}}};
  const std::vector<Magic> second = {{"tar", 0, {0xAA}}, {"gzip", 2, {0xCC, 0xDD}}};
  // These are views, so both vectors have to live as long as this array is used.
  const std::span<const Magic> lists[] = {first, second};
  const struct {
    std::string name;
    ByteVec bytes;
    std::optional<std::string> format;
  } cases[] = {
      {"an unlisted name is passed over", {0xAA, 0x00}, "tar"},
      {"the earlier list wins", {0xAA, 0xBB}, "zip"},
      {"reaching past the end does not match", {0x00, 0x00, 0xCC}, std::nullopt},
      {"fitting exactly matches", {0x00, 0x00, 0xCC, 0xDD}, "gzip"},
      {"nothing read", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_signature(lists, registry.defaults(), c.bytes), c.format);
  }
}

// ---- archive_stem

TEST(ArchiveStem, DropsTheExtensionAndAThreeDigitVolumeNumber) {
  const auto registry = testing::registry_in();
  // A number is dropped only with exactly three digits, so .01 stays, and only the last extension
  // goes, so photo.tar.gz keeps .tar. A leading dot belongs to the name, which is why .kstx and
  // .profile come back whole. .001.kstx keeps .001, as nothing would be left without it. A path
  // that ends in a slash has no file name and gives an empty stem.
  const std::pair<std::string, std::string> cases[] = {
      {"backup.001.kstx", "backup"}, {"backup.kstx", "backup"},     {"backup.01.kstx", "backup.01"},
      {"photo.tar.gz", "photo.tar"}, {".kstx", ".kstx"},            {".profile", ".profile"},
      {"dir/backup", "backup"},      {"dir/.001.kstx", ".001"},     {"dir/", ""},
  };
  // None of these files exist: the stem is worked out from the path text.
  for (const auto& [name, stem] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(archive_stem(name, registry), stem);
  }
}

// ---- locate and open_archive

// Lists nothing and says why.
class RefusingReader final : public foreign::ForeignReader {
 public:
  foreign::Result<std::vector<foreign::ForeignItem>> list(const fs::path&, std::string_view format,
                                                          const core_crypto::Password* password) const override {
    // Notes the format and whether a password came along, so a test can tell that the reader was
    // really asked, and with what.
    listed = std::string(format) + (password == nullptr ? " without password" : " with password");
    // This reason is unlike the one the other methods give. Finding it in the final error shows
    // that it came from this call.
    return sys::fail(foreign::ForeignError::damaged("central directory missing"));
  }
  foreign::Result<std::uint64_t> read(const fs::path&, std::string_view, const core_crypto::Password*, std::size_t,
                                      foreign::ByteSink&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const fs::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t>, std::uint64_t, const foreign::Consumer&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  [[nodiscard]] bool can_create() const override { return false; }
  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate&, std::span<const foreign::ForeignNewEntry>,
                                                 const foreign::CreateSources&, foreign::Output&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  // Written from list, which is const in the interface, so the field has to be mutable.
  mutable std::string listed;
};

// Gives the text of the first argument with that name. A marker stands in for an absent one, so a
// comparison fails with a readable value.
std::string arg(const OpError& error, std::string_view name) {
  for (const auto& a : error.args) {
    if (a.name == name) return std::string(a.text);
  }
  return "<none>";
}

class LocateTest : public OpenFixture {};

// Starts from the middle volume. The result must still begin with the first one and match the
// order in which the writer cut them.
TEST_F(LocateTest, FindsEveryVolumeFromAnyOfThem) {
  const auto volumes = write_archive(dir.path(), "set", kSplit);
  ASSERT_GE(volumes.size(), 3U);
  auto found = locate(volumes[1], env);
  ASSERT_TRUE(found) << found.error().detail;
  EXPECT_EQ(*found, volumes);
}

// The path appears twice in the error: as an argument for the user's message and as the detail.
TEST_F(LocateTest, AMissingPathIsAUsageError) {
  const auto missing = dir / "gone.kstx";
  auto found = locate(missing, env);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, FailKind::Usage);
  EXPECT_EQ(found.error().msg_id, "error.target_unavailable");
  EXPECT_EQ(arg(found.error(), "path"), missing.string());
  EXPECT_EQ(found.error().detail, missing.string());
  // A folder is no archive either.
  auto folder = locate(dir.path(), env);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, FailKind::Usage);
}

// For a foreign file locate turns to the foreign reader and lets it explain itself. The reader's
// reason goes into the detail, while the key and the kind stay those of an unsupported format.
TEST_F(LocateTest, AForeignFileIsUnavailableWithTheReadersReason) {
  const auto path = dir / "photos.zip";
  write_bytes(path, with_at(ByteVec(64, 0), 0, "PK\x03\x04"));
  auto reader = std::make_shared<RefusingReader>();
  // The test keeps its own pointer to the reader, so it can look at what was recorded after the
  // call.
  const Env with_reader = Env::with_foreign(env, reader);
  auto found = locate(path, with_reader);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, FailKind::NotSupported);
  EXPECT_EQ(found.error().msg_id, "ops.foreign_unavailable");
  EXPECT_EQ(arg(found.error(), "format"), "zip");
  EXPECT_EQ(found.error().detail, foreign::ForeignError::damaged("central directory missing").display());
  // locate has no password to give, so the reader must be asked without one.
  EXPECT_EQ(reader->listed, "zip without password");
}

class OpenArchiveTest : public OpenFixture {
 protected:
  // Opens through the public function with the fixture's environment and progress. The repair
  // argument is fixed to false, so a repair can be triggered only by the request's own flag. The
  // derivation counter is handed over on each call.
  sys::Result<OpenedArchive, OpError> open(const fs::path& path, std::shared_ptr<const core_crypto::Password> pw,
                                           bool repair_first = false) {
    Protect protect;
    protect.password = std::move(pw);
    protect.repair_first = repair_first;
    return open_archive(path, protect, env, false, progress, &derivations);
  }
  // A test that opens more than once and expects a count for each opening has to reset this in
  // between.
  std::atomic<std::uint64_t> derivations{0};
};

// Starts from the last volume, so both the reported list and the size must come from the whole set
// and not from the given file. With no password in play the derivation count has to stay at zero.
TEST_F(OpenArchiveTest, OpensAPlainSetWithItsVolumesAndSize) {
  const auto volumes = write_archive(dir.path(), "plain", kSplit);
  auto opened = open(volumes.back(), nullptr);
  ASSERT_TRUE(opened) << opened.error().detail;
  EXPECT_EQ(opened->volumes, volumes);
  std::uint64_t bytes = 0;
  for (const auto& volume : volumes) bytes += fs::file_size(volume);
  EXPECT_EQ(opened->bytes, bytes);
  EXPECT_TRUE(opened->recovery.empty());
  EXPECT_EQ(opened->reader.index().entries.size(), 1U);
  EXPECT_EQ(derivations.load(), 0U);
}

TEST_F(OpenArchiveTest, DerivesThePasswordOncePerOpening) {
  const auto volumes = write_archive(dir.path(), "locked", kEncrypted);
  auto opened = open(volumes.front(), password(kPassword));
  ASSERT_TRUE(opened) << opened.error().detail;
  EXPECT_TRUE(opened->reader.encrypted());
  // Deriving a key is slow on purpose, so a second derivation in the same opening would double the
  // wait.
  EXPECT_EQ(derivations.load(), 1U);
}

// The archives are made by the writer and then spoiled, so each error travels the whole way from
// the reader to the user's key.
TEST_F(OpenArchiveTest, FailuresOfRealArchivesGetTheirKeyAndKind) {
  const auto locked = write_archive(dir.path(), "locked", kEncrypted);
  const auto hidden = write_archive(dir.path(), "hidden", kHidden);
  const auto set = write_archive(dir.path(), "set", kSplit);
  ASSERT_GE(set.size(), 3U);
  // Removes a middle volume: the set can still be entered through its third volume, but it has a
  // gap.
  fs::remove(set[1]);
  const auto whole = write_archive(dir.path(), "cut", kPlain);
  // Half the file keeps the beginning and loses the end, so the archive is recognised as an own
  // one and then found damaged.
  fs::resize_file(whole.front(), fs::file_size(whole.front()) / 2);
  const auto zip = dir / "photos.zip";
  write_bytes(zip, with_at(ByteVec(64, 0), 0, "PK\x03\x04"));

  // A hidden archive has no readable header, so a wrong password cannot be told apart from a newer
  // format, and without a password it cannot be told apart from an unknown file. Both still get
  // the WrongPassword kind, because another password may help.
  const struct {
    std::string name;
    fs::path path;
    std::shared_ptr<const core_crypto::Password> password;
    std::string_view msg_id;
    FailKind kind;
  } cases[] = {
      // Without a password none was wrong: the archive needs one. The kind stays, so a front end
      // knows a password would help.
      {"encrypted without password", locked.front(), nullptr, "error.password_needed", FailKind::WrongPassword},
      {"wrong password", locked.front(), password("tiny kettles"), "error.wrong_password", FailKind::WrongPassword},
      {"hidden with a wrong password", hidden.front(), password("tiny kettles"), "error.wrong_password_or_newer",
       FailKind::WrongPassword},
      {"hidden without a password", hidden.front(), nullptr, "error.unknown_or_hidden", FailKind::WrongPassword},
      {"second volume missing", set[2], nullptr, "error.damaged", FailKind::Damaged},
      {"truncated", whole.front(), nullptr, "error.damaged", FailKind::Damaged},
      {"zip", zip, nullptr, "ops.foreign_unavailable", FailKind::NotSupported},
      {"missing", dir / "none.kstx", nullptr, "error.target_unavailable", FailKind::Usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.path, c.password);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().msg_id, c.msg_id) << opened.error().detail;
    EXPECT_EQ(opened.error().kind, c.kind);
  }
}

// locate itself succeeds here although the set has a gap. It returns the first volume, and the
// reader then reports the damage, which is how the same situation ends in error.damaged in the
// table above.
TEST_F(OpenArchiveTest, TheMissingSecondVolumeLeavesTheFirstAloneForTheReader) {
  const auto set = write_archive(dir.path(), "set", kSplit);
  fs::remove(set[1]);
  auto found = locate(set[2], env);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<fs::path>{set[0]});
}

// ---- repair before opening

class OpenRepairTest : public OpenArchiveTest {
 protected:
  // A set of three volumes or more, each with a recovery record.
  std::vector<fs::path> write_recorded(const std::string& stem) {
    namespace cf = core_format;
    const auto& registry = cheap_registry();
    cf::testing_support::MemorySink memory;
    // The entry is 100000 bytes of noise. Two volumes of 40000 hold at most 80000 bytes, so there
    // are at least three.
    auto sink = memory.sink(std::uint64_t{40000});
    auto record = recovery::RsRecovery::create(registry, 5, false, dir.path(), "op", recovery::RecProgress(CancelToken{}));
    EXPECT_TRUE(record);
    // The record has to be attached before the sink is moved into the writer below; after that
    // this sink is no longer the one in use.
    sink.set_recovery(std::move(*record));
    cf::writer::WriterOptions options;
    options.chunk_size_log2 = 16;
    auto writer = cf::writer::ArchiveWriter::create(std::move(sink), std::move(options), registry);
    EXPECT_TRUE(writer) << writer.error().display();
    cf::writer::EntryMeta meta;
    meta.name = "data.bin";
    cf::testing_support::MemorySource source(cf::testing_support::noise(100000, 9));
    EXPECT_TRUE(writer->add_file(0, meta, source));
    EXPECT_TRUE(std::move(*writer).finish());
    std::vector<fs::path> paths;
    const auto volumes = memory.volumes->contents();
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      paths.push_back(dir / cf::volume::volume_file_name(stem, static_cast<std::uint32_t>(i), registry));
      write_bytes(paths.back(), volumes[i]);
    }
    return paths;
  }
};

// With repair first the key is needed twice, once for the check and once for the reader. Both go
// through one unlocker, so the count must be 1; separate unlocking would give 2. write_archive
// attaches no recovery record, yet one state comes back for the single volume.
TEST_F(OpenRepairTest, CheckAndReaderShareOneDerivation) {
  const auto locked = write_archive(dir.path(), "locked", kEncrypted);
  const auto hidden = write_archive(dir.path(), "hidden", kHidden);
  const struct {
    std::string name;
    fs::path path;
    std::size_t states;
    bool hidden;
  } cases[] = {{"normal", locked.front(), 1, false}, {"hidden", hidden.front(), 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter adds up over openings, so without this the second case would see 2.
    derivations = 0;
    auto opened = open(c.path, password(kPassword), true);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(opened->reader.hidden(), c.hidden);
    EXPECT_EQ(opened->recovery.size(), c.states);
    EXPECT_EQ(derivations.load(), 1U);
  }
}

TEST_F(OpenRepairTest, ARepairedVolumeIsReportedAndTheArchiveOpens) {
  const auto volumes = write_recorded("rec");
  ASSERT_GE(volumes.size(), 3U);
  {
    // Opened for reading and writing together, which keeps the existing content; writing alone
    // would cut the file to nothing. The block around it closes the file, so the changed byte is
    // on disk before the archive is opened.
    std::fstream file(volumes[1], std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(1000);
    char byte = 0;
    file.read(&byte, 1);
    // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
    byte = static_cast<char>(byte ^ 0x5A);
    // Reading moved the position to 1001. The seek goes back to the same byte, and a file stream
    // needs one between a read and a write anyway.
    file.seekp(1000);
    file.write(&byte, 1);
  }
  auto opened = open(volumes.front(), nullptr, true);
  ASSERT_TRUE(opened) << opened.error().detail;
  // One state for each volume, the undamaged ones included, so the index into this list is also
  // the volume index.
  ASSERT_EQ(opened->recovery.size(), volumes.size());
  EXPECT_EQ(opened->recovery[1].volume, 1U);
  EXPECT_GT(opened->recovery[1].damaged_blocks, 0U);
  EXPECT_GT(opened->recovery[1].repaired_blocks, 0U);
  EXPECT_EQ(opened->recovery[0].damaged_blocks, 0U);
  // Opening alone does not prove that the content is whole. This checks the entry's data after the
  // repair.
  EXPECT_TRUE(opened->reader.verify_entry(opened->reader.index().entries.front().entry_id));

  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  auto log = core_log::OpLog::open_at(process, core_log::testing::config("en"), dir / "logs", "test",
                                      "Kestrix 0.3.3", clock->now());
  // Drops the events, since this test looks at the log and not at the front end.
  class Quiet final : public EventSink {
   public:
    void event(const Event&) override {}
  } sink;
  RunCtx ctx{log, sink, CancelToken{}, Op{3}};
  report_recovery(ctx, opened->recovery);
  (void)ctx.finish(Output{});
  // Key and volume are joined, so one comparison covers the order, the volume number and the
  // silence about undamaged volumes. The number counts from 0: 1 is the file that was changed.
  std::vector<std::string> keys;
  for (const auto& line : core_log::testing::read_lines(*log->path())) {
    const auto record = nlohmann::json::parse(line);
    // A record without a message key yields an empty string here and is passed over by the prefix
    // test.
    const std::string key = record.value("msg_id", "");
    if (key.starts_with("recovery.")) keys.push_back(key + "@" + record.value("entry", ""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"recovery.damaged@1", "recovery.repaired@1"}));
}

// ---- open_error

TEST(OpenError, EveryKindGetsTheKeyAndFailureKindOfItsTable) {
  using core_codec::CodecError;
  using core_format::FormatError;
  using core_format::Region;
  // Key and kind are chosen separately. A format error and an I/O error share error.damaged but
  // differ in kind. The codec rows are all Failed, while their keys split into unsupported,
  // settings and damage; a chunk size out of range counts against the archive and not against an
  // entry.
  const struct {
    std::string name;
    OpenError error;
    std::string_view msg_id;
    FailKind kind;
  } cases[] = {
      {"format", OpenError::format(FormatError::check(Region::Header)), "error.damaged", FailKind::Damaged},
      {"io", OpenError::format(FormatError::io(std::make_error_code(std::errc::io_error))), "error.damaged",
       FailKind::Failed},
      {"version", OpenError::newer_version(3, 1), "app.update_required", FailKind::NeedsNewer},
      {"features", OpenError::unsupported_features({40, 41}), "app.update_required_features", FailKind::NeedsNewer},
      {"needs newer", OpenError::needs_newer("типи слотів [9]"), "app.update_required", FailKind::NeedsNewer},
      {"wrong password", OpenError::wrong_password(), "error.wrong_password", FailKind::WrongPassword},
      {"wrong password or newer", OpenError::wrong_password_or_newer(), "error.wrong_password_or_newer",
       FailKind::WrongPassword},
      {"missing volume", OpenError::missing_volume(2), "error.damaged", FailKind::Damaged},
      {"volumes mismatch", OpenError::volumes_mismatch("id"), "error.damaged", FailKind::Damaged},
      {"registry", OpenError::registry("no tag"), "error.settings_invalid", FailKind::Failed},
      {"codec unknown", OpenError::codec(CodecError::unknown_codec(9)), "error.entry_unsupported", FailKind::Failed},
      {"codec newer", OpenError::codec(CodecError::needs_newer("lz", 9)), "error.entry_unsupported", FailKind::Failed},
      {"codec dict", OpenError::codec(CodecError::dict_unsupported("dict")), "error.entry_unsupported",
       FailKind::Failed},
      {"codec registry", OpenError::codec(CodecError::registry_mismatch("x")), "error.settings_invalid",
       FailKind::Failed},
      {"codec chunk size", OpenError::codec(CodecError::chunk_size_out_of_range(40, 12, 24)), "error.damaged",
       FailKind::Failed},
      {"codec too large", OpenError::codec(CodecError::chunk_too_large(9, 8)), "error.entry_damaged", FailKind::Failed},
      {"codec out of range", OpenError::codec(CodecError::chunk_out_of_range(9, 8)), "error.entry_damaged",
       FailKind::Failed},
      {"codec corrupt", OpenError::codec(CodecError::corrupt("x")), "error.entry_damaged", FailKind::Failed},
      {"codec size", OpenError::codec(CodecError::size_mismatch(9, 8)), "error.entry_damaged", FailKind::Failed},
      {"codec compress", OpenError::codec(CodecError::compress_failed("x")), "error.entry_damaged", FailKind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path passed here also fills the name in messages that were written for a single entry.
    const OpError error = open_error(c.error, "photos.001.kstx");
    EXPECT_EQ(error.msg_id, c.msg_id);
    EXPECT_EQ(error.kind, c.kind);
    // The technical text of the source error is kept unchanged, whichever key the user sees.
    EXPECT_EQ(error.detail, c.error.display());
    // Keys made for one entry ("File damaged: {name}") name the archive.
    EXPECT_EQ(testing::languages_left_unfilled(error.msg_id, error.args), std::vector<std::string>{});
  }
  const OpError features = open_error(OpenError::unsupported_features({40, 41}), "photos.001.kstx");
  ASSERT_FALSE(features.args.empty());
  EXPECT_EQ(features.args[0].name, "features");
  const OpError index = open_error(OpenError::codec(CodecError::corrupt("x")), "photos.001.kstx");
  // Renders the message to the end, which shows that the archive's name really lands in the place
  // of the entry's name.
  EXPECT_EQ(testing::english_registry().messages().render(index.msg_id, index.args), "File damaged: photos.001.kstx");
}

TEST(OpenError, CryptographyFailuresTakeTheCryptographyKeyWithKindFailed) {
  // The kind is Failed in each row, even for WrongPassword and HiddenNotFound. The kind
  // WrongPassword comes from the container's own wrong-password errors, not from a cryptography
  // error wrapped in one.
  const struct {
    ce::Detail detail;
    std::string_view msg_id;
  } cases[] = {
      {ce::SodiumInit{}, "error.crypto_unavailable"},
      {ce::SecureAlloc{32}, "error.crypto_unavailable"},
      {ce::Registry{"x"}, "error.settings_invalid"},
      {ce::Length{"nonce", 3, 24}, "error.damaged"},
      {ce::WrongPassword{}, "error.wrong_password"},
      {ce::HiddenNotFound{}, "error.wrong_password_or_newer"},
      {ce::ReservedSlotType{0}, "app.update_required"},
      {ce::UnknownSlotType{7}, "app.update_required"},
      {ce::NoUsableSlot{{7}}, "app.update_required"},
      {ce::Version{3, 1}, "app.update_required"},
      {ce::KdfBounds{1, 1, 1}, "error.damaged"},
      {ce::KdfParallelism{4, 1}, "app.update_required"},
      {ce::KdfFailed{}, "error.kdf_failed"},
      {ce::SlotDamaged{"params"}, "error.damaged"},
      {ce::TooManySlots{99, 64}, "error.damaged"},
      {ce::NoSlots{}, "error.damaged"},
      {ce::NoKeyCommit{}, "error.damaged"},
      {ce::AuthFailed{}, "error.damaged"},
      {ce::HiddenFull{4}, "error.damaged"},
      {ce::UnknownProfile{"H9"}, "error.settings_invalid"},
      {ce::UnsupportedSuite{9}, "app.update_required"},
      {ce::Cancelled{}, "summary.failed"},
      {ce::KdfMemory{1 << 30, 1 << 20}, "error.kdf_failed"},
  };
  // Ties the table to the variant: a new alternative in Detail fails here until it gets a row. It
  // compares the counts, so a row listed twice in place of another would go unnoticed.
  ASSERT_EQ(std::size(cases), std::variant_size_v<ce::Detail>);
  for (const auto& c : cases) {
    const core_crypto::CryptoError crypto(c.detail);
    SCOPED_TRACE(crypto.display());
    const OpError error = open_error(OpenError::crypto(crypto), "a.kstx");
    EXPECT_EQ(error.msg_id, c.msg_id);
    EXPECT_EQ(error.kind, FailKind::Failed);
  }
}

// ---- quick questions without a password

class NeedsPasswordTest : public OpenFixture {};

// The answers must come without unlocking anything. Noise counts as needing a password because it
// has no prologue and matches no foreign signature, which is just how a hidden archive looks. A
// path that does not exist needs none.
TEST_F(NeedsPasswordTest, AnswersFromTheHeaderWithoutAPassword) {
  const auto plain = write_archive(dir.path(), "plain", kPlain);
  const auto locked = write_archive(dir.path(), "locked", kEncrypted);
  const auto hidden = write_archive(dir.path(), "hidden", kHidden);
  const auto noise = dir / "noise.bin";
  write_bytes(noise, core_format::testing_support::noise(4096, 5));

  EXPECT_FALSE(needs_password(plain.front(), env.registry));
  EXPECT_TRUE(needs_password(locked.front(), env.registry));
  EXPECT_TRUE(needs_password(hidden.front(), env.registry));
  EXPECT_TRUE(needs_password(noise, env.registry));  // could be a hidden archive
  EXPECT_FALSE(needs_password(dir / "missing.kstx", env.registry));

  // Reads the id directly from the header, as a second source to compare with. It works only for
  // files with a readable header, since std::get throws when peek gives another alternative.
  const auto read_header = [](const fs::path& path) {
    auto set = core_ops::files::open_set({path});
    auto peeked = core_format::reader::peek(*set, cheap_registry());
    return std::get<core_format::reader::PeekNormal>(*peeked).header.archive_id;
  };
  EXPECT_EQ(archive_id(plain.front(), env.registry), read_header(plain.front()));
  EXPECT_EQ(archive_id(locked.front(), env.registry), read_header(locked.front()));
  // Two archives must have different ids. Otherwise the password saved for one would be offered
  // for the other.
  EXPECT_NE(archive_id(plain.front(), env.registry), archive_id(locked.front(), env.registry));
  EXPECT_EQ(archive_id(hidden.front(), env.registry), std::nullopt);
  EXPECT_EQ(archive_id(noise, env.registry), std::nullopt);
}

// Uses a zip from an independent writer, where the other tests have four signature bytes and
// zeros. Without Python at this path the test is skipped and does not fail.
TEST_F(NeedsPasswordTest, AZipFileWrittenByPythonNeedsNone) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed (tools/setup installs it)";
  const auto zip = dir / "notes.zip";
  const auto made = sys::testing::command_output(
      "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); "
      "z.writestr(\"a.txt\", \"hello\" * 100); z.close()' " +
      sys::testing::shell_quote(zip.string()) + " && echo ok");
  ASSERT_TRUE(made);
  EXPECT_EQ(sniff(zip, env.registry), "zip");
  EXPECT_FALSE(needs_password(zip, env.registry));
  EXPECT_EQ(archive_id(zip, env.registry), std::nullopt);
}

// Asks both questions in turn on one thread, since each of them has to open the path by itself.
TEST_F(NeedsPasswordTest, AFifoIsAnsweredWithoutWaiting) {
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async,
                           [&] { return std::pair(needs_password(fifo, env.registry), archive_id(fifo, env.registry)); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the quick questions wait on a FIFO";
    // Two rounds, one for each question that may be waiting on the FIFO.
    for (int i = 0; i < 2; ++i) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
  }
  const auto [needs, id] = answer.get();
  // The FIFO has no prologue either, but it is no regular file, so it cannot be a hidden archive
  // and gets the same answers as a missing one.
  EXPECT_FALSE(needs);
  EXPECT_EQ(id, std::nullopt);
}

// ---- report_recovery

class ReportRecoveryTest : public ::testing::Test {
 protected:
  // Reads the log back, one JSON object per line, and keeps those whose key starts with recovery.
  // Other lines the run writes do not disturb the counts. The tests call it after finish.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> lines;
    for (const auto& line : core_log::testing::read_lines(*log->path())) {
      auto record = nlohmann::json::parse(line);
      // The key is looked up with contains first: indexing a record that lacks it would insert a
      // null, and turning that into a string throws.
      if (record.contains("msg_id") && std::string(record["msg_id"]).starts_with("recovery."))
        lines.push_back(std::move(record));
    }
    return lines;
  }

  class Sink final : public EventSink {
   public:
    void event(const Event& event) override {
      // The event carries a reference, so the notice is copied to stay readable after the call
      // returns.
      if (const auto* notice = std::get_if<event::NoticeRef>(&event)) notices.push_back(notice->get());
    }
    std::vector<Notice> notices;
  };

  // The order of these members matters: the log needs the folder, the clock and the process, and
  // the run context takes the log, the sink and the token. The context is declared last and so is
  // destroyed first, while the things it uses still exist.
  sys::testing::TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  std::shared_ptr<core_log::OpLog> log = core_log::OpLog::open_at(process, core_log::testing::config("en"),
                                                                  dir / "logs", "test", "Kestrix 0.3.3", clock->now());
  Sink sink;
  CancelToken cancel;
  RunCtx ctx{log, sink, cancel, Op{3}};
};

TEST_F(ReportRecoveryTest, WarnsAndStepsForDamagedVolumesOnly) {
  // Covers a clean volume, full repair (3 of 3), a volume without a record, and partial repair (1
  // of 2) with no volume number. Two of them are damaged and each gives a warning and a log step,
  // which makes the 4 records expected below.
  const std::vector<RecoveryState> states = {
      {.volume = 0, .has_record = true},
      {.volume = 1, .has_record = true, .damaged_blocks = 3, .repaired_blocks = 3},
      {.volume = 2, .has_record = false},
      {.volume = std::nullopt, .has_record = true, .damaged_blocks = 2, .repaired_blocks = 1},
  };
  report_recovery(ctx, states);
  (void)ctx.finish(Output{});

  const auto found = records();
  ASSERT_EQ(found.size(), 4U);
  const struct {
    std::string lvl, msg_id;
    std::optional<std::string> entry;
    std::string msg;
  } expected[] = {
      {"warn", "recovery.damaged", "1", "3"},
      {"info", "recovery.repaired", "1", "3"},
      {"warn", "recovery.damaged", std::nullopt, "2"},
      {"info", "recovery.repaired", std::nullopt, "1"},
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i]["lvl"], expected[i].lvl);
    EXPECT_EQ(found[i]["msg_id"], expected[i].msg_id);
    EXPECT_EQ(found[i]["step"], "what");
    // A state without a volume number must not name one. Whether the log leaves the field out or
    // writes null is left open.
    if (expected[i].entry) {
      EXPECT_EQ(found[i]["entry"], *expected[i].entry);
    } else {
      EXPECT_TRUE(!found[i].contains("entry") || found[i]["entry"].is_null());
    }
    // Looks for the block count in the text and not for the whole sentence, so the wording can
    // change without breaking the test.
    EXPECT_NE(std::string(found[i]["msg"]).find(expected[i].msg), std::string::npos);
  }
  // Only the warnings reach the front end.
  ASSERT_EQ(sink.notices.size(), 2U);
  EXPECT_EQ(sink.notices[0].msg_id, "recovery.damaged");
  // The volume number travels as text and counts from 0, the same as in the log.
  EXPECT_EQ(sink.notices[0].entry, "1");
}

// A volume whose record found no damage and a volume without a record must both stay silent, in
// the log and at the front end.
TEST_F(ReportRecoveryTest, CleanVolumesProduceNothing) {
  const std::vector<RecoveryState> states = {{.volume = 0, .has_record = true}, {.volume = 1}};
  report_recovery(ctx, states);
  (void)ctx.finish(Output{});
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(sink.notices.empty());
}

}  // namespace
}  // namespace core_ops::open
