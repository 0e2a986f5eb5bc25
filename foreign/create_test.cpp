// Creation through stand-in helpers whose writer name picks what they do (foreign/fake_helper.cpp):
// "echo" sends every content byte back and describes the input in its done record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core-fs/test_support.hpp"
#include "foreign/client.hpp"
#include "sys/test_support.hpp"

namespace foreign {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An output in memory that counts its seeks.
class MemoryOutput final : public CreateOutput {
 public:
  // Writes at the current position as a file would, growing the buffer only when the bytes run
  // past its end. After 100 bytes and a seek to 0, a write of 32 replaces the first 32 and the
  // size stays 100, which the head test relies on.
  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (fail_with) return tl::unexpected(*fail_with);
    if (bytes_.size() < position_ + bytes.size()) bytes_.resize(position_ + bytes.size());
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += bytes.size();
    return {};
  }
  sys::IoResult<void> flush() override {
    ++flushes;
    return {};
  }
  // A position past the end is accepted; the next write then fills the gap with zeros through the
  // resize.
  sys::IoResult<void> seek(std::uint64_t position) override {
    ++seeks;
    position_ = static_cast<std::size_t>(position);
    return {};
  }
  [[nodiscard]] std::string text() const { return {bytes_.begin(), bytes_.end()}; }
  [[nodiscard]] std::size_t position() const { return position_; }

  int seeks = 0;
  int flushes = 0;
  // While set, each write returns this error and stores nothing; flush and seek still succeed.
  std::optional<std::error_code> fail_with;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// `present` bytes of `fill`, then an end or `error`; reads of at most 100 KiB.
class PatternReader final : public sys::ByteReader {
 public:
  PatternReader(std::uint64_t present, char fill, std::optional<std::error_code> error = std::nullopt)
      : left_(present), fill_(fill), error_(error) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // The error shows up only after every present byte has been delivered, and again on each later
    // read. Without an error the zero count is the end of the source, which the pump takes as a
    // source that ended early if bytes are still owed.
    if (left_ == 0) {
      if (error_) return tl::unexpected(*error_);
      return std::size_t{0};
    }
    // A read may return less than was asked, so the pump has to go by the returned count and not
    // by the size of its buffer.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({left_, out.size(), 100 * 1024}));
    std::fill_n(out.begin(), n, static_cast<std::uint8_t>(fill_));
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
  char fill_;
  std::optional<std::error_code> error_;
};

// `size` is what the opener announces and the header carries, `present` what the reader really
// delivers. A smaller `present` plays a file that shrank, a larger one a file that grew.
struct Source {
  std::uint64_t size = 0;
  std::uint64_t present = 0;
  std::optional<std::error_code> error;       // after the present bytes
  std::optional<std::error_code> open_error;  // the opener's answer
};

// `time` is in nanoseconds since 1970 and may be negative; without it the header carries no mtime.
CreateItem item(std::string name, proto::EntryKind kind, std::uint32_t mode, std::optional<std::int64_t> time = std::nullopt,
                std::optional<std::string> link = std::nullopt) {
  return CreateItem{.time = time, .name = std::move(name), .link = std::move(link), .mode = mode, .kind = kind};
}

CreateItem file(std::string name) { return item(std::move(name), proto::EntryKind::File, 0644); }

// Size and content agree, so the pump's one-byte probe after the last byte finds the end and
// records no failure.
Source whole(std::uint64_t size) { return Source{size, size, std::nullopt, std::nullopt}; }
Source unopenable(std::error_code error) { return Source{0, 0, std::nullopt, error}; }

// GoogleTest builds a new fixture object for each test, so `opened_` starts empty there, but it
// adds up over several create() calls within one test.
class FakeCreate : public ::testing::Test {
 protected:
  ForeignClient client(ClientSettings settings = {}) const {
    return ForeignClient(KX_FAKE_HELPER, settings, core_fs::testing::default_settings());
  }
  // The opener over `sources` by position; remembers the positions it was asked for.
  SourceOpener opener(std::vector<Source> sources) {
    // The lambda keeps `this`, so it must not outlive the fixture. The sources are looked up by
    // the item's position, and at() throws for a missing one: a list needs a slot, if only {},
    // before any file that is to be opened.
    return [this, sources = std::move(sources)](std::size_t i) -> sys::IoResult<OpenedSource> {
      opened_.push_back(i);
      const Source& s = sources.at(i);
      if (s.open_error) return tl::unexpected(*s.open_error);
      return OpenedSource{std::make_unique<PatternReader>(s.present, 'x', s.error), s.size};
    };
  }
  // Positions in the order of the calls. The pump runs on the thread that called create(), so no
  // lock is needed.
  std::vector<std::size_t> opened_;
};

CreateSpec spec(std::string writer) {
  CreateSpec s;
  s.writer = std::move(writer);
  return s;
}

// Whatever the source does, the entry must come out at its announced length. With 8 announced and
// 3 present, the first read gives 3 bytes, the second fails, the pump sends 5 zeros and closes the
// entry with 8 sent, then records the failure.
TEST_F(FakeCreate, SourcesThatChangeWhileReadKeepTheirAnnouncedSize) {
  const std::uint64_t mib = 1 << 20;
  const struct Case {
    const char* name;
    Source source;
    std::uint64_t zeros;
    std::string failure;
  } cases[] = {
      {"shrinks from 10 MiB to 4 MiB", {10 * mib, 4 * mib, std::nullopt, std::nullopt}, 6 * mib,
       "джерело: файл закінчився раніше за свій розмір"},
      {"read error after 3 bytes", {8, 3, std::make_error_code(std::errc::io_error), std::nullopt}, 5,
       "джерело: " + std::make_error_code(std::errc::io_error).message()},
      {"grows from 5 bytes to 2 MiB", {5, 2 * mib, std::nullopt, std::nullopt}, 0,
       "джерело: файл збільшився під час читання"},
      {"stays as announced", {3 * mib, 3 * mib, std::nullopt, std::nullopt}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOutput output;
    const CreateItem items[] = {file("f")};
    auto created = client().create(spec("echo"), items, opener({c.source}), output);
    ASSERT_TRUE(created) << created.error().display();
    const std::string out = output.text();
    ASSERT_EQ(out.size(), c.source.size);
    // The announced size less the padding is the part that came from the source: 10 - 6 = 4 MiB
    // for the file that shrank, and all 5 bytes for the one that grew, whose surplus is never
    // sent.
    const auto kept = static_cast<std::size_t>(c.source.size - c.zeros);
    EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept), 'x'), static_cast<long>(kept));
    EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), '\0'), static_cast<long>(c.zeros));
    // This is the helper's own account of its input, so it shows that the padding went through the
    // pipe as ordinary data and that the end record gave the full size.
    EXPECT_THAT(created->format_detail,
                HasSubstr("end 0 " + std::to_string(c.source.size) + " zeros=" + std::to_string(c.zeros)));
    EXPECT_EQ(created->bytes, c.source.size);
    EXPECT_EQ(created->entries, 1u);
    if (c.failure.empty()) {
      EXPECT_TRUE(created->failures.empty());
    } else {
      // Fatal on a mismatch, since the next lines index the first element.
      ASSERT_EQ(created->failures.size(), 1u);
      EXPECT_EQ(created->failures[0].index, 0u);
      EXPECT_EQ(created->failures[0].name, "f");
      EXPECT_EQ(created->failures[0].problem.kind(), EntryProblem::Kind::Source);
      EXPECT_EQ(created->failures[0].detail, c.failure);
    }
  }
}

// Skipped items leave gaps in the numbering instead of moving the rest up. Items 1 and 5 are
// refused for their kind, item 2 because its opener fails, all before a header is sent, so the
// helper sees 0, 3 and 4.
TEST_F(FakeCreate, ItemsThatCannotBeSentKeepTheIndexesOfTheOthers) {
  const std::vector<CreateItem> items = {
      item("a", proto::EntryKind::File, 0640, 1'700'000'000'123'456'789),
      item("h", proto::EntryKind::Hardlink, 0644, std::nullopt, "a"),
      file("gone"),
      item("d", proto::EntryKind::Dir, 0755),
      // A time before 1970 splits into whole seconds rounded down and a positive remainder.
      item("l", proto::EntryKind::Symlink, 0777, -1, "t"),
      item("fifo", proto::EntryKind::Other, 0644),
  };
  const auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  MemoryOutput output;
  auto created = client().create(spec("echo"), items,
                                 opener({whole(2), {}, unopenable(enoent), {}, {}, {}}), output);
  ASSERT_TRUE(created) << created.error().display();
  // The opener is asked for regular files alone: the directory and the symlink are sent without a
  // source, and the hard link and the fifo are refused first.
  EXPECT_THAT(opened_, ElementsAre(0u, 2u));
  // Modes are printed in decimal: 0640 is 416, 0755 is 493, 0777 is 511. The time -1 divides into
  // 0 seconds and -1 nanoseconds; the pump borrows a second, which gives -1 and 999999999.
  EXPECT_EQ(created->format_detail,
            "entry 0 a kind=0 size=2 mtime=1700000000.123456789 mode=416 link=-\n"
            "end 0 2 zeros=0\n"
            "entry 3 d kind=1 size=- mtime=- mode=493 link=-\n"
            "end 3 0 zeros=0\n"
            "entry 4 l kind=2 size=- mtime=-1.999999999 mode=511 link=t\n"
            "end 4 0 zeros=0\n");
  const EntryProblem unsupported(EntryProblem::Kind::FeatureUnsupported);
  EXPECT_THAT(created->failures,
              ElementsAre(EntryFailure{1, "h", unsupported, "можливість формату не підтримується"},
                          EntryFailure{2, "gone", EntryProblem::source(enoent), "джерело: " + enoent.message()},
                          EntryFailure{5, "fifo", unsupported, "можливість формату не підтримується"}));
  // The engine comes from the helper's hello, while format and filters come from its done record.
  EXPECT_EQ(created->engine, "fake 1");
  EXPECT_EQ(created->format, "fake");
  EXPECT_THAT(created->filters, ElementsAre("f1", "f2"));
  // Entries are counted from the end records the helper sends back, so the three items that were
  // never sent are not among them.
  EXPECT_EQ(created->entries, 3u);
}

TEST_F(FakeCreate, CancelBeforeTheFirstItemSendsNothingAndKillsTheHelper) {
  // The stand-in waits for input that never ends: only the kill lets the call return.
  std::atomic<int> asked{0};
  CreateSpec s = spec("echo");
  s.cancelled = [&] {
    ++asked;
    return true;
  };
  MemoryOutput output;
  const CreateItem items[] = {file("a"), file("b")};
  auto created = client().create(s, items, opener({whole(1), whole(1)}), output);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), ForeignError::cancelled());
  // The pump asks about cancelling before it opens an item, so not even the first source is
  // touched.
  EXPECT_TRUE(opened_.empty());
  // One question is enough: the first yes ends the loop, and the second item is never considered.
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(output.text(), "");
}

TEST_F(FakeCreate, CancelBetweenItemsStopsThere) {
  int asked = 0;
  CreateSpec s = spec("echo");
  // The pump asks once before each item: the first answer is 1 > 1, no, so "a" is sent; the second
  // is 2 > 1, yes, so "b" is never opened. Reads that succeed do not ask, so the content of "a"
  // does not shift the count.
  s.cancelled = [&] { return ++asked > 1; };
  MemoryOutput output;
  const CreateItem items[] = {file("a"), file("b")};
  auto created = client().create(s, items, opener({whole(1), whole(1)}), output);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), ForeignError::cancelled());
  EXPECT_THAT(opened_, ElementsAre(0u));
}

TEST_F(FakeCreate, HelperThatGivesUpMidPumpReportsItsOwnError) {
  // 8 MiB cannot fit the pipe, so the pump's writes fail once the helper is gone.
  MemoryOutput output;
  const CreateItem items[] = {file("big"), file("next")};
  auto created = client().create(spec("fatal-mid"), items, opener({whole(8 << 20), whole(1)}), output);
  ASSERT_FALSE(created);
  // The pump merely sees a failed write. create() looks at the reader's result first, so the
  // caller gets the reason from the helper's fatal frame and not the general message about input
  // closed early.
  EXPECT_EQ(created.error(), ForeignError::detailed(ForeignError::Kind::WriteFailed, "disk on fire"));
}

TEST_F(FakeCreate, HeadIsPatchedAtTheStartOnlyWhenThereIsOne) {
  const CreateItem items[] = {file("f")};
  {
    SCOPED_TRACE("with a head");
    MemoryOutput output;
    auto created = client().create(spec("echo-head"), items, opener({whole(100)}), output);
    ASSERT_TRUE(created) << created.error().display();
    // The helper streams 100 bytes of content and then hands over a 32-byte head with its done
    // record. The head overwrites the first 32 bytes, leaving 100 - 32 = 68 of the content.
    EXPECT_EQ(output.text(), std::string(32, 'H') + std::string(68, 'x'));
    // After the patch create() seeks back to the end of the archive, so the output is not left in
    // the middle. That is the second of the two seeks; the first goes to 0.
    EXPECT_EQ(output.position(), 100u);
    EXPECT_EQ(output.seeks, 2);
    // The single flush comes after the patch, so the head is covered by it too.
    EXPECT_EQ(output.flushes, 1);
  }
  {
    SCOPED_TRACE("without");
    MemoryOutput output;
    auto created = client().create(spec("echo"), items, opener({whole(100)}), output);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(output.text(), std::string(100, 'x'));
    // Without a head the output is written strictly forward, so such an archive needs no seekable
    // target.
    EXPECT_EQ(output.seeks, 0);
  }
}

TEST_F(FakeCreate, FailuresAreSortedByIndexWithThePumpsFirst) {
  const std::vector<CreateItem> items = {
file("a"), item("h", proto::EntryKind::Hardlink, 0644), file("b")};
  MemoryOutput output;
  auto created = client().create(spec("reject"), items, opener({whole(1), {}, whole(1)}), output);
  ASSERT_TRUE(created) << created.error().display();
  const EntryProblem rejected(EntryProblem::Kind::Rejected);
  // Item 1 has two failures: the pump's own and the helper's. The pump's go into the list first
  // and the sort is stable, so they keep that order. Index 9 lies beyond the three items, so there
  // is no name to fill in and it stays empty.
  EXPECT_THAT(created->failures,
              ElementsAre(EntryFailure{1, "h", EntryProblem(EntryProblem::Kind::FeatureUnsupported),
                                       "можливість формату не підтримується"},
                          EntryFailure{1, "h", rejected, "late"}, EntryFailure{2, "b", rejected, "no room"},
                          EntryFailure{9, "", EntryProblem(EntryProblem::Kind::Helper), "stray"}));
}

// The item list is empty on purpose: the allowance is worked out from the announced total of 10
// GiB, not from what is sent. With no zstd filter, the level also reaches the helper unchanged.
TEST_F(FakeCreate, ProcessorAllowanceGrowsWithTheSources) {
  CreateSpec s = spec("report");
  s.total_bytes = 10ULL << 30;
  s.method = "deflate";
  s.level = 9;
  MemoryOutput output;
  auto created = client().create(s, {}, opener({}), output);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_THAT(created->format, StartsWith("cpu=10840/10841;enc=-;writer=report;filter=-;method=deflate;level=9;"
                                          "password=-;codec_mem=536870900"));
}

TEST_F(FakeCreate, OutputWriteFailureIsTheTargetsError) {
  MemoryOutput output;
  output.fail_with = std::make_error_code(std::errc::no_space_on_device);
  const CreateItem items[] = {file("f")};
  auto created = client().create(spec("echo"), items, opener({whole(10)}), output);
  ASSERT_FALSE(created);
  // Ten bytes may all be sent before the write fails, or the pump may fail as well; create()
  // returns the reader's error in both cases, so the outcome does not depend on timing.
  EXPECT_EQ(created.error(), ForeignError::io(ForeignError::Kind::TargetWrite, *output.fail_with));
}

// A whole zstd stream's content; none when it is damaged or cut short.
std::optional<std::string> unzstd(const std::string& compressed) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string plain;
  std::vector<char> room(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::size_t left = 0;
  bool more = true;
  while (more) {  // a full output may leave decoded bytes behind once every input byte is in
    ZSTD_outBuffer out{room.data(), room.size(), 0};
    // The result is 0 once a frame is fully decoded and handed out, otherwise a hint that more
    // input is wanted. That is why a nonzero value after the last byte means a stream cut short.
    left = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(left)) return std::nullopt;
    plain.append(room.data(), out.pos);
    more = in.pos < in.size || out.pos == out.size;
  }
  if (left != 0) return std::nullopt;
  return plain;
}

// A zstd frame's descriptor byte (after the four magic bytes) holds its content-checksum flag.
bool has_content_checksum(const std::string& frame) {
  return frame.size() > 4 && (static_cast<std::uint8_t>(frame[4]) & 0x04U) != 0;
}

// zstd is compressed on this side: the helper is asked for the plain archive, and the stream
// is the same whatever the number of zstd's workers.
TEST_F(FakeCreate, ZstdIsCompressedHereWithAnyNumberOfWorkers) {
  {
    SCOPED_TRACE("the request");
    CreateSpec s = spec("report");
    s.filter = "zstd";
    s.level = 5;
    MemoryOutput output;
    auto created = client().create(s, {}, opener({}), output);
    ASSERT_TRUE(created) << created.error().display();
    // Filter and level are both cleared from the request, since the level belongs to the
    // compression done on this side; left in, the 5 would be applied to the plain archive's
    // writer.
    EXPECT_THAT(created->format, HasSubstr(";filter=-;method=-;level=-;"));
    EXPECT_THAT(created->filters, ElementsAre("zstd"));
    // Finishing writes a complete frame even if the helper sent no content, so this decodes to an
    // empty string and not to none.
    EXPECT_EQ(unzstd(output.text()), "");
  }
  // At level 1 zstd hands its workers jobs of 2 MiB: five mebibytes make three.
  const std::uint64_t big = 5 << 20;
  const CreateItem items[] = {file("big"), file("small")};
  std::optional<std::string> first;
  // With 1 the worker parameter is left unset and the thread that reads the helper's output
  // compresses; with 4 zstd's own threads do, up to the library's limit.
  for (const std::uint64_t workers : {1U, 4U}) {
    SCOPED_TRACE(workers);
    CreateSpec s = spec("echo");
    s.filter = "zstd";
    s.level = 1;
    s.workers = workers;
    MemoryOutput output;
    auto created = client().create(s, items, opener({whole(big), whole(7)}), output);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_THAT(created->filters, ElementsAre("f1", "f2", "zstd"));
    // For zstd the byte count is that of the compressed stream, replacing the count of plain bytes
    // received from the helper.
    EXPECT_EQ(created->bytes, output.text().size());
    // One repeated byte compresses to almost nothing; the bound here is 5242880 / 100 = 52428
    // bytes.
    EXPECT_LT(created->bytes, big / 100);
    EXPECT_TRUE(has_content_checksum(output.text()));
    EXPECT_EQ(output.seeks, 0);
    auto plain = unzstd(output.text());
    ASSERT_TRUE(plain);
    // Comparing inside EXPECT_TRUE keeps a failure message down to a length, where EXPECT_EQ would
    // print megabytes of text.
    EXPECT_TRUE(*plain == std::string(big + 7, 'x')) << plain->size() << " bytes";
    if (!first) first = std::move(*plain);
    else EXPECT_TRUE(*first == *plain);
  }
}

// A level zstd does not have is refused before any helper starts or any source is read.
TEST_F(FakeCreate, ZstdLevelOutOfRangeIsRefusedBeforeStarting) {
  CreateSpec s = spec("echo");
  s.filter = "zstd";
  // One above the highest level. The range check stands before the pipe, the launch and the
  // compressor, so a refusal leaves nothing to undo.
  s.level = ZSTD_maxCLevel() + 1;
  MemoryOutput output;
  const CreateItem items[] = {file("f")};
  auto created = client().create(s, items, opener({whole(1)}), output);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), ForeignError::detailed(ForeignError::Kind::FeatureUnsupported,
                                                    "compression-level=" + std::to_string(ZSTD_maxCLevel() + 1)));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(output.text(), "");
}

// A helper that fails or a run that is cancelled ends the zstd stream nowhere: the caller gets
// the error, not a short archive that ends as if whole.
TEST_F(FakeCreate, ZstdStreamIsNeverEndedForARunThatFailed) {
  const CreateItem items[] = {file("big"), file("next")};
  const struct Case {
    const char* name;
    const char* writer;
    bool cancel_second;
    ForeignError error;
  } cases[] = {
      {"helper gives up", "fatal-mid", false, ForeignError::detailed(ForeignError::Kind::WriteFailed, "disk on fire")},
      {"cancelled between items", "echo", true, ForeignError::cancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the count starts again for each case.
    int asked = 0;
    CreateSpec s = spec(c.writer);
    s.filter = "zstd";
    s.workers = 4;
    if (c.cancel_second) s.cancelled = [&] { return ++asked > 1; };
    MemoryOutput output;
    auto created = client().create(s, items, opener({whole(8 << 20), whole(1)}), output);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), c.error);
    // Both failures return from create() before finish() is reached, so the frame has no end and
    // the decoder still wants input.
    EXPECT_FALSE(unzstd(output.text()));
  }
}

// The real helper's tar, compressed here, is byte for byte the plain tar it writes for the same
// input; zstd and tar read it as such. (One worker or several give the same stream: the stand-in
// test above shows it for a stream long enough to be split.)
TEST(RealHelperCreate, TarZstIsThePlainTarCompressed) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!sys::testing::have_tool("zstd") || !sys::testing::have_tool("tar")) GTEST_SKIP() << "zstd or tar is not installed (tools/setup installs them)";
  const ForeignClient client(helper, {}, core_fs::testing::default_settings());
  const auto registry = registry::Registry::fixed();
  const auto& formats = registry.defaults().formats;

  std::string noise(1 << 20, '\0');
  std::mt19937 random(11);
  // The fixed seed gives the same bytes on each run. Sixteen possible values make four random bits
  // per byte, so the data shrinks to about half at best and the compressed stream stays sizeable.
  for (auto& c : noise) c = static_cast<char>(random() % 16);
  // One fixed time for all items, in nanoseconds: the archive is made twice, and the two tars can
  // match only if their headers do.
  const std::int64_t time = 1'700'000'000LL * 1'000'000'000LL;
  const std::vector<CreateItem> items = {
      item("docs", proto::EntryKind::Dir, 0755, time), item("docs/big.bin", proto::EntryKind::File, 0644, time),
      item("noise.bin", proto::EntryKind::File, 0600, time), item("link", proto::EntryKind::Symlink, 0777, time, "noise.bin")};
  const std::uint64_t big = 3 << 20;
  const SourceOpener open = [&](std::size_t i) -> sys::IoResult<OpenedSource> {
    // Items 1 and 2 are the only regular files, so anything but 1 is noise.bin. Each call makes a
    // new reader, which lets both archives be built with the same opener.
    if (i == 1) return OpenedSource{std::make_unique<PatternReader>(big, 'b'), big};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(noise.data());
    return OpenedSource{std::make_unique<sys::MemoryReader>(std::span(bytes, noise.size())), noise.size()};
  };

  const auto make = [&](const char* format, std::uint64_t workers) {
    const auto* settings = formats.write_format(format);
    EXPECT_TRUE(settings != nullptr) << format;
    CreateSpec spec;
    spec.writer = settings->writer;
    spec.filter = settings->filter;
    spec.workers = workers;
    MemoryOutput output;
    auto created = client.create(spec, items, open, output);
    EXPECT_TRUE(created) << created.error().display();
    EXPECT_TRUE(created && created->failures.empty());
    return output.text();
  };
  sys::testing::TempDir dir;
  const auto save = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // another program opens it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string plain = make("tar", 1);
  // Guards the comparison below against two archives that match because both lack the content.
  ASSERT_GT(plain.size(), big);
  const std::string zst = save("a.tar.zst", make("tar.zst", 4));
  const std::string unpacked = (dir / "a.tar").string();
  // The zstd tool checks the content checksum as it unpacks, so a zero status vouches for more
  // than a readable frame.
  ASSERT_EQ(std::system(("zstd -q -d -c " + zst + " >" + unpacked).c_str()), 0);
  std::ifstream in(unpacked, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == plain) << "differs from the plain tar";
  // The status of a pipeline is that of its last command: grep's 0 means that the listing names
  // the entry.
  EXPECT_EQ(std::system(("tar -tvf " + unpacked + " | grep -q 'docs/big.bin'").c_str()), 0);
}

// Launch and hello both come before the pump starts, so a helper that cannot be started is
// reported while the sources are still untouched.
TEST(ForeignCreateLaunch, MissingHelperFailsBeforeAnySourceIsOpened) {
  ForeignClient client("/nonexistent/kestrix-foreign", {}, core_fs::testing::default_settings());
  bool opened = false;
  struct Nowhere final : CreateOutput {
    sys::IoResult<void> write(std::span<const std::uint8_t>) override { return {}; }
    sys::IoResult<void> flush() override { return {}; }
    sys::IoResult<void> seek(std::uint64_t) override { return {}; }
  } output;
  const CreateItem items[] = {file("f")};
  auto created = client.create(spec("zip"), items,
                               [&](std::size_t) -> sys::IoResult<OpenedSource> {
                                 opened = true;
                                 return tl::unexpected(std::make_error_code(std::errc::io_error));
                               },
                               output);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ForeignError::Kind::HelperMissing);
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace foreign
