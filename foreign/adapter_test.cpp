/*
 * Checks the adapter between the core operations and the foreign-format helper in three layers.
 * The first tests call the mapping functions directly with hand-made errors, listings and file
 * headers. The FakeAdapter tests then run whole operations through a fake helper program, with
 * small in-memory or descriptor-backed sources and sinks on the caller's side. The last tests run
 * the built helper, have other programs check its archives and read them back, and skip where a
 * needed program is absent. Entries are addressed by position throughout: an item's place in a
 * listing is the index given to read and extract, and the key under which collected contents are
 * kept.
 */
#include "foreign/adapter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core-fs/path.hpp"
#include "core-fs/test_support.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

namespace foreign {
namespace {

namespace cf = core_ops::foreign;
using core_ops::FailKind;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// ---- the tables ----

TEST(ForeignMapErr, EveryClientErrorHasItsKeyAndKind) {
  // The same errno in the system category; make_error_code gives the generic one. Two error_code
  // values of different categories do not compare equal, so a mapping that compared codes directly
  // would recognize one of the two full-disk rows and report the other as a plain failure.
  const auto enospc_system = std::error_code(ENOSPC, std::system_category());
  const struct Case {
    ForeignError error;
    std::string_view key;
    // The kind can depend on what the error carries, not just on its own kind: limit(total(5)) is
    // NoSpace, while the entry, count and memory limits share its key but are Failed. TargetWrite
    // splits the same way, by its error code.
    FailKind kind;
  } cases[] = {
      {ForeignError::helper_missing("/x/kestrix-foreign"), "error.foreign_helper_missing", FailKind::NotSupported},
      {ForeignError::io(ForeignError::Kind::Start, std::make_error_code(std::errc::permission_denied)),
       "error.foreign_start", FailKind::Failed},
      {ForeignError::io(ForeignError::Kind::Open, std::make_error_code(std::errc::no_such_file_or_directory)),
       "error.foreign_read", FailKind::Failed},
      {ForeignError::detailed(ForeignError::Kind::Unsupported, "d"), "error.foreign_unsupported", FailKind::NotSupported},
      {ForeignError::detailed(ForeignError::Kind::FeatureUnsupported, "d"), "error.foreign_feature_unsupported",
       FailKind::NotSupported},
      {ForeignError::encrypted_unsupported("rar", "d"), "error.foreign_encrypted_unsupported", FailKind::NotSupported},
      {ForeignError::detailed(ForeignError::Kind::NeedsPassword, "d"), "error.foreign_needs_password",
       FailKind::WrongPassword},
      {ForeignError::detailed(ForeignError::Kind::WrongPassword, "d"), "error.wrong_password", FailKind::WrongPassword},
      {ForeignError::detailed(ForeignError::Kind::Corrupt, "d"), "error.damaged", FailKind::Damaged},
      {ForeignError::detailed(ForeignError::Kind::ReadError, "d"), "error.foreign_read", FailKind::Failed},
      {ForeignError::limit(LimitKind::total(5)), "error.foreign_limit", FailKind::NoSpace},
      {ForeignError::limit(LimitKind::entry(5)), "error.foreign_limit", FailKind::Failed},
      {ForeignError::limit(LimitKind::count(5)), "error.foreign_limit", FailKind::Failed},
      {ForeignError::limit(LimitKind::memory()), "error.foreign_limit", FailKind::Failed},
      {ForeignError::timeout(600), "error.foreign_timeout", FailKind::Failed},
      {ForeignError::crashed("signal 11", "tail"), "error.foreign_crashed", FailKind::Failed},
      {ForeignError::detailed(ForeignError::Kind::Protocol, "d"), "error.foreign_crashed", FailKind::Failed},
      {ForeignError::detailed(ForeignError::Kind::Sandbox, "d"), "error.foreign_start", FailKind::Failed},
      {ForeignError::detailed(ForeignError::Kind::Internal, "d"), "error.foreign_crashed", FailKind::Failed},
      {ForeignError::io(ForeignError::Kind::Channel, std::make_error_code(std::errc::broken_pipe)),
       "error.foreign_read", FailKind::Failed},
      {ForeignError::detailed(ForeignError::Kind::WriteFailed, "d"), "error.foreign_write", FailKind::Failed},
      {ForeignError::io(ForeignError::Kind::TargetWrite, std::make_error_code(std::errc::no_space_on_device)),
       "error.target_write", FailKind::NoSpace},
      {ForeignError::io(ForeignError::Kind::TargetWrite, enospc_system), "error.target_write", FailKind::NoSpace},
      {ForeignError::io(ForeignError::Kind::TargetWrite, std::make_error_code(std::errc::io_error)),
       "error.target_write", FailKind::Failed},
      {ForeignError::cancelled(), "summary.failed", FailKind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    const cf::ForeignError mapped = map_err(c.error);
    EXPECT_EQ(mapped.kind(), cf::ForeignError::Kind::Mapped);
    EXPECT_EQ(mapped.msg_id(), c.key);
    EXPECT_EQ(mapped.fail_kind(), c.kind);
    // The text is the client's own message, a colon and the raw detail, joined without regard to
    // whether the detail adds anything.
    EXPECT_EQ(mapped.display(), c.error.display() + ": " + c.error.raw());
  }
  // The helper's detail follows the client's own text; without one the text repeats.
  EXPECT_EQ(map_err(ForeignError::detailed(ForeignError::Kind::Corrupt, "bad crc")).display(),
            "архів пошкоджено: bad crc");
  // A cancelled error carries no separate detail, so raw() answers the display text and the joined
  // message says it twice.
  EXPECT_EQ(map_err(ForeignError::cancelled()).display(), "скасовано: скасовано");
}

// One key table serves two paths: create_failure_key names an entry that failed during creation,
// and entry_error uses the same key for a failed single read and adds the failure kind. Each row
// is checked through both, so the two cannot drift apart.
TEST(ForeignMapErr, EntryProblemsHaveKeysAndTheKindsASingleReadReports) {
  const struct Case {
    EntryProblem problem;
    std::string_view key;
    // The kind as a single read reports it. The key alone does not settle it: OutOfMemory and
    // too_large(10) share error.foreign_limit, yet the first is Failed and the second NoSpace.
    FailKind read_kind;
  } cases[] = {
      {EntryProblem(EntryProblem::Kind::NeedsPassword), "error.foreign_needs_password", FailKind::WrongPassword},
      {EntryProblem(EntryProblem::Kind::WrongPassword), "error.wrong_password", FailKind::WrongPassword},
      {EntryProblem(EntryProblem::Kind::EncryptedUnsupported), "error.foreign_encrypted_unsupported",
       FailKind::NotSupported},
      // Named by the entry: an archive may hold many files of a method this build lacks.
      {EntryProblem(EntryProblem::Kind::FeatureUnsupported), "error.entry_feature_unsupported",
       FailKind::NotSupported},
      {EntryProblem(EntryProblem::Kind::Corrupt), "error.entry_damaged", FailKind::Damaged},
      {EntryProblem(EntryProblem::Kind::ReadError), "error.foreign_read", FailKind::Failed},
      {EntryProblem(EntryProblem::Kind::OutOfMemory), "error.foreign_limit", FailKind::Failed},
      {EntryProblem::too_large(10), "error.foreign_limit", FailKind::NoSpace},
      {EntryProblem(EntryProblem::Kind::LongerThanDeclared), "error.entry_damaged", FailKind::Damaged},
      {EntryProblem(EntryProblem::Kind::ShorterThanDeclared), "error.entry_damaged", FailKind::Damaged},
      {EntryProblem::write(std::make_error_code(std::errc::io_error)), "error.target_unavailable", FailKind::Failed},
      {EntryProblem::source(std::make_error_code(std::errc::io_error)), "error.source_read", FailKind::Failed},
      {EntryProblem(EntryProblem::Kind::Rejected), "error.foreign_write_entry", FailKind::Failed},
      {EntryProblem(EntryProblem::Kind::Helper), "error.foreign_read", FailKind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem.display());
    EXPECT_EQ(create_failure_key(c.problem), c.key);
    // The entry's detail "why" must end up after the problem's own text in the message; the index
    // and the name do not appear in it.
    const auto error = entry_error(EntryFailure{3, "x", c.problem, "why"});
    EXPECT_EQ(error.msg_id(), c.key);
    EXPECT_EQ(error.fail_kind(), c.read_kind);
    EXPECT_EQ(error.display(), c.problem.display() + ": why");
    // As an operation reports it, every placeholder of the key is filled in every language.
    const auto reported = core_ops::OpError::from_foreign(error, "/x/a.zip", "zip");
    // An empty list means that no language was left with an open placeholder. Comparing with an
    // empty vector makes a failure print the languages concerned.
    EXPECT_EQ(core_ops::testing::languages_left_unfilled(reported.msg_id, reported.args), std::vector<std::string>{});
  }
}

// ---- through stand-in helpers ----

class Memory final : public cf::ByteSink {
 public:
  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    // The error is checked before the bytes are taken, so a failing sink stays empty, as a target
    // that refused the write would.
    if (fail_with) return tl::unexpected(*fail_with);
    text.append(bytes.begin(), bytes.end());
    return {};
  }
  std::string text;
  // While set, the result of each write; unset, the sink accepts everything.
  std::optional<std::error_code> fail_with;
};

// Writes to a descriptor; seeks with lseek.
class FdOutput final : public cf::Output {
 public:
  // Takes the descriptor over; the tests open the file in the call itself and keep no handle to
  // it.
  explicit FdOutput(sys::UniqueFd fd) : fd_(std::move(fd)) {}
  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    // The writer takes ownership of the descriptor it is given, so it gets a duplicate and fd_
    // stays open for the next call. Duplicates share one file offset: a write goes on where the
    // last one ended, and a seek through fd_ moves the next write too.
    sys::FdWriter writer(sys::UniqueFd(::dup(fd_.get())));
    return writer.write_all(bytes);
  }
  sys::IoResult<void> seek(std::uint64_t position) override {
    // The position counts from the start of the file, not from the current offset, which is what
    // SEEK_SET gives.
    if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0) return tl::unexpected(sys::last_error());
    return {};
  }

 private:
  sys::UniqueFd fd_;
};

// Reads a text the caller keeps alive.
class TextStream final : public cf::ReadStream {
 public:
  // The text is moved in and belongs to the stream, so a stream stays readable whatever becomes of
  // the string it was made from.
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // Never more than is left, so at_ cannot pass the end. A text of 5 bytes read through a buffer
    // of 4 gives 4, then 1, then 0, and the 0 is what tells the reader that the data ended.
    const std::size_t n = std::min(out.size(), text_.size() - at_);
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Sources for a creation, found by the entry's position. Directories take a place in the list too,
// so a test puts an empty text where a directory stands; otherwise the files after it would get
// their neighbour's data.
class TextSources final : public cf::CreateSources {
 public:
  explicit TextSources(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  sys::IoResult<cf::SourceData> open(std::size_t index) const override {
    if (index >= texts_.size()) return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    // A new stream for each call, starting at the first byte, together with the exact size of the
    // text. Opening the same index again therefore does not continue an earlier read.
    return cf::SourceData{std::make_unique<TextStream>(texts_[index]), texts_[index].size()};
  }

 private:
  std::vector<std::string> texts_;
};

// Reads every wanted entry whole into a map by position.
struct CollectByIndex {
  // A pointer and not a map, because the consumer may be copied on its way into extract and the
  // copies must fill the caller's map. That map has to outlive the extraction.
  std::map<std::size_t, std::string>* contents;
  sys::IoResult<void> operator()(std::size_t index, cf::ReadStream& data) const {
    std::string text;
    std::uint8_t buffer[4096];
    for (;;) {
      auto n = data.read(buffer);
      // A read error leaves before the map is touched, so an entry that broke off halfway has no
      // place in the contents.
      if (!n) return tl::unexpected(n.error());
      if (*n == 0) break;
      // Appends just the n bytes this read delivered; the rest of the buffer may hold bytes of an
      // earlier, longer read.
      text.append(buffer, buffer + *n);
    }
    (*contents)[index] = text;
    return {};
  }
};

// Runs the adapter against the fake helper program. An archive here is a file holding a single
// word, and the tests choose the helper's answer by that word, or by the writer name when they
// create.
class FakeAdapter : public ::testing::Test {
 protected:
  std::filesystem::path archive(const std::string& word) {
    auto path = dir_ / (word + ".fake");
    // The temporary stream is closed at the end of this statement, so the word is on disk before
    // the path is returned. Asking for the same word twice rewrites the same file, which lets a
    // test call archive("gap") once to list and again to extract.
    std::ofstream(path) << word << '\n';
    return path;
  }
  // The path is a parameter so that a test can name a helper that does not exist; the fixed
  // registry and default settings keep the results independent of the user's configuration.
  static ForeignAdapter adapter(std::filesystem::path helper = KX_FAKE_HELPER) {
    return ForeignAdapter(ForeignClient(std::move(helper), {}, core_fs::testing::default_settings()),
                          registry::Registry::fixed());
  }
  // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
  sys::testing::TempDir dir_;
};

// newc cpio keeps a link set's data with its last name, which names the link it belongs to;
// the earlier empty names of the set are links, not empty files. An empty file of its own, or
// one whose name a link with data does not name, stays a file.
TEST(ForeignItems, EmptyNamesOfALinkSetWhoseDataComesLaterAreSkippedLinks) {
  const auto rules = core_fs::NameRules::from_settings(core_fs::testing::default_settings());
  const auto entry = [&](std::uint64_t index, std::string_view name, proto::EntryKind kind, std::uint64_t size,
                         std::optional<std::string_view> link) {
    ForeignEntry e;
    e.index = index;
    e.name = std::string(name);
    e.raw_path.assign(name.begin(), name.end());
    e.path = core_fs::path::sanitize_path(name, rules);
    e.kind = kind;
    e.size = size;
    // Set only when a link is given: an absent raw_link means the entry names no link, which
    // differs from naming an empty one.
    if (link) e.raw_link = std::vector<std::uint8_t>(link->begin(), link->end());
    return e;
  };
  ListOutcome listing;
  // Entry 3 "c" has 6 bytes and names "b", so the empty file "b" at 0 is a name of that link set
  // and is skipped. "empty" at 2 is named by nobody and stays. "whole" at 4 is named by "copy",
  // but it has 5 bytes of its own, so it stays a file as well.
  listing.entries = {entry(0, "b", proto::EntryKind::File, 0, std::nullopt),
                     entry(1, "a", proto::EntryKind::Hardlink, 0, "b"),
                     entry(2, "empty", proto::EntryKind::File, 0, std::nullopt),
                     entry(3, "c", proto::EntryKind::File, 6, "b"),
                     entry(4, "whole", proto::EntryKind::File, 5, std::nullopt),
                     entry(5, "copy", proto::EntryKind::File, 5, "whole")};
  const auto items = items_of(listing);
  ASSERT_TRUE(items) << items.error().display();
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  // Path and skip reason are taken in listing order, so the comparison also proves that no entry
  // was dropped or moved.
  for (const auto& item : *items) seen.emplace_back(item.path, item.skip);
  using Named = std::pair<std::string, std::optional<std::string>>;
  EXPECT_THAT(seen, ElementsAre(Named{"b", "warn.link_skipped"}, Named{"a", "warn.link_skipped"},
                                Named{"empty", std::nullopt}, Named{"c", std::nullopt}, Named{"whole", std::nullopt},
                                Named{"copy", std::nullopt}));
}

TEST(ForeignSplitSets, PartsOfSetsOtherProgramsSplitAreKnown) {
  sys::testing::TempDir dir;
  const auto write = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
    // Pads with zeros to at least 64 bytes, so a check that reads a header does not meet the end
    // of the file first; longer input is kept whole. Bytes not given in a case therefore read as
    // 0.
    bytes.resize(std::max<std::size_t>(bytes.size(), 64), 0);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  };
  const std::vector<std::uint8_t> rar4 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73};
  const std::vector<std::uint8_t> rar5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 1, 2, 3, 4};
  // Takes the start by value, so appending changes a copy and the same signature can begin several
  // cases.
  auto with = [](std::vector<std::uint8_t> bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
  };
  const std::vector<std::uint8_t> seven = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  // The second parts have to exist before the cases run, since a first part counts as split only
  // with its neighbour there. Two widths are tried, .002 and .0002; "u" gets no second part and
  // must not be refused.
  write("s.7z.002", seven);
  write("t.7z.0002", seven);
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool split;
  } cases[] = {
      {"s.7z.001", seven, true},
      {"t.7z.0001", seven, true},
      {"u.7z.001", seven, false},  // no second part beside it
      {"s.7z", seven, false},
      {"r4-volume.rar", with(rar4, {0x01, 0x00}), true},
      {"r4-single.rar", with(rar4, {0x00, 0x00}), false},
      // size, type 1 (main), header flags 0, archive flags 1 (volume) or 0.
      {"r5-volume.rar", with(rar5, {0x06, 0x01, 0x00, 0x01}), true},
      {"r5-single.rar", with(rar5, {0x06, 0x01, 0x00, 0x00}), false},
      // header flag 1: an extra area size comes before the archive flags.
      {"r5-extra.rar", with(rar5, {0x08, 0x01, 0x01, 0x05, 0x01}), true},
      {"r5-file-header.rar", with(rar5, {0x06, 0x02, 0x00, 0x01}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written as its case is checked, and the earlier ones stay in the directory.
    // "s.7z" is thus checked with "s.7z.001" and "s.7z.002" beside it and is still whole, because
    // its own name carries no part number.
    EXPECT_EQ(split_by_other_program(write(c.name, c.bytes)), c.split);
  }
}

TEST_F(FakeAdapter, WithoutAHelperNothingCanBeCreatedAndListingIsNotSupported) {
  // Building an adapter on a path with nothing behind it succeeds; the missing helper shows up
  // when the adapter is used, as false from can_create and as an error from list.
  const auto missing = adapter(dir_ / "kestrix-foreign");
  EXPECT_FALSE(missing.can_create());
  // The archive itself exists, so the failure can only come from the helper's absence.
  auto listed = missing.list(archive("four"), "zip", nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().msg_id(), "error.foreign_helper_missing");
  EXPECT_EQ(listed.error().fail_kind(), FailKind::NotSupported);
  EXPECT_TRUE(adapter().can_create());
}

TEST_F(FakeAdapter, HelperIsLookedForBesideTheRunningProgram) {
  auto found = ForeignAdapter::beside_current_exe(registry::Registry::fixed());
  ASSERT_TRUE(found.has_value());
  // The expected path is worked out independently from the link Linux keeps to the running
  // program. Only paths are compared; whether a helper stands there plays no part.
  EXPECT_EQ(found->client().helper_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrix-foreign");
}

TEST_F(FakeAdapter, ListedItemsCarryWhyExtractionSkipsThem) {
  auto listed = adapter().list(archive("odd"), "zip", nullptr);
  ASSERT_TRUE(listed) << listed.error().display();
  // The arguments are in a handier order than the fields: the item starts with the modification
  // time, left out here, and has the size before the skip reason.
  const auto item = [](std::string path, std::optional<std::string> skip, bool dir, bool encrypted, std::uint64_t size) {
    return cf::ForeignItem{std::nullopt, std::move(path), size, std::move(skip), dir, encrypted};
  };
  // A skipped entry stays in the listing with its reason instead of being left out, so the
  // positions remain those of the helper. The current directory appears twice with different
  // results: "./" is a directory and passes, "." is not and counts as an unsafe path.
  EXPECT_THAT(*listed, ElementsAre(item("../etc/passwd", "warn.path_unsafe", false, false, 4),
                                   item("link", "warn.link_skipped", false, false, 0),
                                   item("hard", "warn.link_skipped", false, false, 0),
                                   item("dev", "warn.path_unsafe", false, false, 0), item("d", std::nullopt, true, false, 0),
                                   item("d/secret", std::nullopt, false, true, 7), item("./", std::nullopt, true, false, 0),
                                   item(".", "warn.path_unsafe", false, false, 0)));
}

TEST_F(FakeAdapter, UnreadableHeaderKeepsItsPlaceInTheListing) {
  const auto a = adapter();
  auto listed = a.list(archive("gap"), "zip", nullptr);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 5u);
  // With no readable name, the item is called by its position, so place 2 becomes "#2".
  EXPECT_EQ((*listed)[2].path, "#2");
  EXPECT_EQ((*listed)[2].skip, "error.entry_damaged");
  EXPECT_EQ((*listed)[3].path, "d");
  EXPECT_EQ((*listed)[4].path, "e");

  std::map<std::size_t, std::string> contents;
  // Positions from the listing above. They reach "d" and "e" because the unreadable entry keeps
  // place 2; had it been dropped, "d" would be 2, and 3 would fetch the wrong entry.
  const std::size_t wanted[] = {3, 4};
  auto extracted = a.extract(archive("gap"), "zip", nullptr, wanted, 1 << 20, CollectByIndex{&contents});
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_EQ(contents, (std::map<std::size_t, std::string>{{3, "content of d"}, {4, "content of e"}}));
}

TEST_F(FakeAdapter, EntryNumbersThatSkipAPlaceAreAProtocolError) {
  auto listed = adapter().list(archive("misnumbered"), "zip", nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().msg_id(), "error.foreign_crashed");
  // The key is the one a crashed helper gets, so the key cannot tell the two apart; the start of
  // the text shows that it was the numbering that was refused.
  EXPECT_THAT(listed.error().display(), StartsWith("порушено протокол обміну: "));
}

TEST_F(FakeAdapter, NothingWantedReachesNoConsumer) {
  int calls = 0;
  // An empty selection succeeds without handing over any entry; it does not mean that everything
  // is wanted.
  auto extracted = adapter().extract(archive("gap"), "zip", nullptr, {}, 1 << 20,
                                     [&](std::size_t, cf::ReadStream&) -> sys::IoResult<void> {
                                       ++calls;
                                       return {};
                                     });
  EXPECT_TRUE(extracted);
  EXPECT_EQ(calls, 0);
}

TEST_F(FakeAdapter, WrongPasswordForOneEntryFailsTheExtraction) {
  std::map<std::size_t, std::string> contents;
  const std::size_t both[] = {0, 1};
  // Entry 0 fails on its password, and this fails the whole extraction instead of being passed
  // over as a single bad entry.
  auto extracted = adapter().extract(archive("pwentry"), "zip", nullptr, both, 1 << 20, CollectByIndex{&contents});
  ASSERT_FALSE(extracted);
  // The comparison covers the text, the key and the kind together, including the helper's own
  // detail after the colon.
  EXPECT_EQ(extracted.error(), cf::ForeignError::mapped("невірний пароль: bad pw", "error.wrong_password",
                                                        FailKind::WrongPassword));
  const std::size_t plain[] = {1};
  // The failed run may already have delivered an entry, so the map is emptied; what it holds
  // afterwards comes from the second extraction alone.
  contents.clear();
  // The same archive without a password succeeds when the entry that needs one is not wanted: a
  // password problem counts only for entries asked for.
  ASSERT_TRUE(adapter().extract(archive("pwentry"), "zip", nullptr, plain, 1 << 20, CollectByIndex{&contents}));
  EXPECT_EQ(contents, (std::map<std::size_t, std::string>{{1, "abc"}}));
}

TEST_F(FakeAdapter, SingleReadAnswersTheBytesOrWhyThereAreNone) {
  const auto a = adapter();
  {
    SCOPED_TRACE("a whole entry");
    Memory sink;
    auto read = a.read(archive("data"), "zip", nullptr, 1, sink);
    ASSERT_TRUE(read) << read.error().display();
    // The result is the number of bytes read, which must agree with the 3 bytes of "abc" that
    // reached the sink.
    EXPECT_EQ(*read, 3u);
    EXPECT_EQ(sink.text, "abc");
  }
  {
    SCOPED_TRACE("an entry longer than it said");
    Memory sink;
    auto read = a.read(archive("data"), "zip", nullptr, 0, sink);
    ASSERT_FALSE(read);
    // Only the error is checked: the damage shows while data is arriving, so the sink may have
    // received bytes by then.
    EXPECT_EQ(read.error().msg_id(), "error.entry_damaged");
    EXPECT_EQ(read.error().fail_kind(), FailKind::Damaged);
  }
  {
    SCOPED_TRACE("an entry that never came");
    Memory sink;
    auto read = a.read(archive("data"), "zip", nullptr, 7, sink);
    ASSERT_FALSE(read);
    // The helper finished without sending entry 7. This must be an error naming the entry and not
    // a successful read of 0 bytes, which would look like an empty file.
    EXPECT_EQ(read.error(), cf::ForeignError::mapped("запис 7 не надійшов", "error.foreign_read", FailKind::Failed));
  }
  {
    SCOPED_TRACE("a header the helper could not read");
    Memory sink;
    auto read = a.read(archive("gap"), "zip", nullptr, 2, sink);
    ASSERT_FALSE(read);
    // The same key that the listing gives this place as its skip reason, so both ways to the entry
    // agree.
    EXPECT_EQ(read.error().msg_id(), "error.entry_damaged");
  }
  {
    SCOPED_TRACE("a full sink");
    Memory sink;
    sink.fail_with = std::make_error_code(std::errc::no_space_on_device);
    auto read = a.read(archive("data"), "zip", nullptr, 1, sink);
    ASSERT_FALSE(read);
    // The sink's own error decides: the target is reported as unwritable for lack of space,
    // although the entry itself was sound.
    EXPECT_EQ(read.error().msg_id(), "error.target_write");
    EXPECT_EQ(read.error().fail_kind(), FailKind::NoSpace);
  }
}

cf::ForeignCreate create_settings(std::string_view format, std::string writer) {
  cf::ForeignCreate settings;
  // Starts from what the registry would use for the format, so the format must be one it can
  // write: the result is dereferenced without a check. Just the writer is replaced, since the fake
  // helper takes its instructions from that name.
  settings.settings = *registry::Registry::fixed().defaults().formats.write_format(format);
  settings.settings.writer = std::move(writer);
  return settings;
}

TEST_F(FakeAdapter, EncryptionIsAskedForOnlyWithAPassword) {
  const auto a = adapter();
  const TextSources none({});
  {
    SCOPED_TRACE("zip without password");
    FdOutput out(sys::UniqueFd(::open((dir_ / "a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
    auto created = a.create(create_settings("zip", "report"), {}, none, out);
    ASSERT_TRUE(created) << created.error().display();
    // With the writer "report" the helper describes the settings it received, and "-" marks one
    // that was not given. Only the start is compared because the description goes on after it.
    EXPECT_THAT(created->description, StartsWith("cpu=600/601;enc=-;writer=report;filter=-;method=-;level=-;password=-;"));
  }
  {
    SCOPED_TRACE("zip with password");
    auto settings = create_settings("zip", "report");
    auto password = core_crypto::Password::create("pw");
    ASSERT_TRUE(password);
    // The settings hold the password by shared pointer. Leaving that pointer null, as the other
    // two blocks do, is what makes a creation unencrypted.
    settings.password = std::make_shared<core_crypto::Password>(std::move(*password));
    settings.method = "deflate";
    settings.level = 6;
    // The total size raises the time limit: 5 MiB turns cpu=600/601 of the other blocks into
    // cpu=605/606, one more for each MiB, and the second number stays one above the first.
    settings.total = 5 << 20;
    FdOutput out(sys::UniqueFd(::open((dir_ / "b").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
    auto created = a.create(settings, {}, none, out);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_THAT(created->description,
                StartsWith("cpu=605/606;enc=aes256;writer=report;filter=-;method=deflate;level=6;password=pw;"));
  }
  {
    SCOPED_TRACE("tar.gz");
    FdOutput out(sys::UniqueFd(::open((dir_ / "c").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
    auto created = a.create(create_settings("tar.gz", "report"), {}, none, out);
    ASSERT_TRUE(created) << created.error().display();
    // The gzip filter comes from the format's own settings; the test does not set it.
    EXPECT_THAT(created->description, StartsWith("cpu=600/601;enc=-;writer=report;filter=gzip;"));
  }
}

TEST_F(FakeAdapter, CreationReportsItsFailuresWithKeysAndItsSummary) {
  const std::vector<cf::ForeignNewEntry> entries = {
      {std::nullopt, "a", cf::ForeignNewEntry::File{}, 0644},
      {std::nullopt, "d", cf::ForeignNewEntry::Dir{}, 0755},
      {std::nullopt, "b", cf::ForeignNewEntry::File{}, 0644},
  };
  // Index 1 is the directory "d" and gets an empty text, so "BB" lines up with the file "b" at
  // index 2.
  const TextSources sources({"A", "", "BB"});
  FdOutput out(sys::UniqueFd(::open((dir_ / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
  auto created = adapter().create(create_settings("zip", "reject"), entries, sources, out);
  // Entries that fail do not fail the creation: the call succeeds and lists them with the outcome.
  ASSERT_TRUE(created) << created.error().display();
  // The last failure names entry 9 although just three were given. It is reported like the others,
  // so code that uses the index to look up an entry has to check the range first.
  EXPECT_THAT(created->failures,
              ElementsAre(cf::CreateFailure{"запис не прийнято: late", "error.foreign_write_entry", 1},
                          cf::CreateFailure{"запис не прийнято: no room", "error.foreign_write_entry", 2},
                          cf::CreateFailure{"помилка процесу читання: stray", "error.foreign_read", 9}));
  EXPECT_EQ(created->description, "fake f1,f2 fake 1; ");
  // 1 byte of "A", none for the directory and 2 of "BB" make 3, the length of the file read back
  // below. The refused entry's bytes count too, because they had already gone to the output.
  EXPECT_EQ(created->bytes, 3u);
  std::ifstream written(dir_ / "out");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "ABB");
}

TEST_F(FakeAdapter, FullDiskWhileWritingTheArchiveIsNoSpace) {
  const std::vector<cf::ForeignNewEntry> entries = {{std::nullopt, "a", cf::ForeignNewEntry::File{}, 0644}};
  const TextSources sources({"some content"});
  // On Linux this device opens normally and answers each write with ENOSPC, which gives a full
  // disk without filling one.
  FdOutput out(sys::UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  auto created = adapter().create(create_settings("zip", "echo"), entries, sources, out);
  // A failing output ends the whole creation with an error; it is not listed among the failures of
  // single entries.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().msg_id(), "error.target_write");
  EXPECT_EQ(created.error().fail_kind(), FailKind::NoSpace);
}


// ---- through the real helper ----

bool have(const std::string& tool) {
  // The shell's own lookup, with exit status 0 when the program is found. The name goes into the
  // command line as it stands, so callers pass plain program names.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(RealHelperCreate, ArchivesPassOtherProgramsChecksAndReadBackTheSame) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  const ForeignAdapter adapter(ForeignClient(helper, {}, core_fs::testing::default_settings()),
                               registry::Registry::fixed());

  std::string text;
  // Repetitive text that compresses well; the loop stops at the first line that brings it to
  // 200,000 bytes or more.
  for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i) + " of some text\n";
  std::string noise(300'000, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. Random bytes
  // hardly compress, which covers the opposite case to the text above.
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  // Nanoseconds, about 1.7e18 and so well inside 64 bits. A whole number of seconds comes back
  // unchanged from formats that store no finer time, which the exact comparison of mtime below
  // relies on.
  const std::int64_t time = 1'700'000'000LL * 1'000'000'000LL;
  const std::vector<cf::ForeignNewEntry> entries = {
      {time, "docs", cf::ForeignNewEntry::Dir{}, 0755},
      {time, "docs/a.txt", cf::ForeignNewEntry::File{}, 0644},
      {time, "b.bin", cf::ForeignNewEntry::File{}, 0600},
      {time, "empty.txt", cf::ForeignNewEntry::File{}, 0644},
  };
  const TextSources sources({"", text, noise, ""});
  // Files only, by name: the directory has no contents to read back and is left out of the
  // extraction below.
  const std::map<std::string, std::string> expected = {{"docs/a.txt", text}, {"b.bin", noise}, {"empty.txt", ""}};

  const struct Case {
    const char* name;
    std::string format;
    std::optional<std::string> method;
    std::optional<std::string> password;
    std::string tool;
    std::string check;  // {} is the archive
  } cases[] = {
      {"zip deflate", "zip", "deflate", std::nullopt, "unzip", "unzip -tq {}"},
      {"zip store", "zip", "store", std::nullopt, "unzip", "unzip -tq {}"},
      {"zip aes", "zip", "deflate", "s3cret", "7zz", "7zz t -ps3cret {}"},
      {"tar", "tar", std::nullopt, std::nullopt, "bsdtar", "bsdtar -tf {}"},
      {"tar.gz", "tar.gz", std::nullopt, std::nullopt, "gzip", "gzip -t {}"},
      {"tar.zst", "tar.zst", std::nullopt, std::nullopt, "zstd", "zstd -qt {}"},
      {"7z", "7z", std::nullopt, std::nullopt, "7zz", "7zz t {}"},
  };
  sys::testing::TempDir dir;
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!have(c.tool)) {
      // A missing tool passes over its own case and not the rest; the names are gathered for one
      // message at the end.
      missing += " " + c.tool;
      continue;
    }
    const auto path = dir / (std::string("a.") + c.format);
    cf::ForeignCreate settings;
    settings.settings = *registry::Registry::fixed().defaults().formats.write_format(c.format);
    settings.method = c.method;
    // A case without a method takes the format's default, and if the format has none either, the
    // setting stays empty.
    if (!settings.method) {
      if (auto method = settings.settings.method(std::nullopt)) settings.method = std::string(*method);
    }
    std::shared_ptr<core_crypto::Password> password;
    if (c.password) {
      auto made = core_crypto::Password::create(*c.password);
      ASSERT_TRUE(made);
      // Kept here as well as in the settings, because listing and extraction need it later. Where
      // the case has no password this pointer stays null, and get() then passes on that there is
      // none.
      password = std::make_shared<core_crypto::Password>(std::move(*made));
      settings.password = password;
    }
    // The directory and the empty file add nothing, so these two sizes are the whole input.
    settings.total = text.size() + noise.size();
    {
      // The three zip cases share the path a.zip. Without O_TRUNC a shorter archive would keep the
      // tail of the longer one before it. The surrounding block closes the output before other
      // programs open the file.
      FdOutput out(sys::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
      auto created = adapter.create(settings, entries, sources, out);
      ASSERT_TRUE(created) << created.error().display();
      EXPECT_TRUE(created->failures.empty());
      // The count is the size of the finished archive, not of the data that went in.
      EXPECT_EQ(created->bytes, std::filesystem::file_size(path));
    }
    std::string check = c.check;
    check.replace(check.find("{}"), 2, path.string());
    EXPECT_EQ(std::system((check + " >/dev/null 2>&1").c_str()), 0) << check;

    auto listed = adapter.list(path, c.format, password.get());
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::size_t> wanted;
    std::map<std::size_t, std::string> names;
    // Names are remembered by position, so the test does not depend on the order in which the
    // archive stores its entries.
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const auto& item = (*listed)[i];
      EXPECT_FALSE(item.skip) << item.path;
      EXPECT_EQ(item.mtime, time) << item.path;
      if (item.is_dir) continue;
      // An empty file has nothing to encrypt.
      EXPECT_EQ(item.encrypted, c.password.has_value() && item.size > 0) << item.path;
      wanted.push_back(i);
      names[i] = item.path;
    }
    std::map<std::size_t, std::string> contents;
    // 1 << 30 bytes of free space is far above the half megabyte of content, so the space limit
    // plays no part.
    auto extracted = adapter.extract(path, c.format, password.get(), wanted, 1 << 30, CollectByIndex{&contents});
    ASSERT_TRUE(extracted) << extracted.error().display();
    std::map<std::string, std::string> got;
    for (const auto& [i, content] : contents) got[names[i]] = content;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, and with them half a
    // megabyte of content, on a mismatch.
    EXPECT_TRUE(got == expected) << "read back " << got.size() << " files";
    if (c.password) {
      contents.clear();
      // The positions found with the password are used again without it. The extraction has to
      // fail for the password and must not deliver encrypted bytes as if they were contents.
      auto refused = adapter.extract(path, c.format, nullptr, wanted, 1 << 30, CollectByIndex{&contents});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().fail_kind(), FailKind::WrongPassword) << refused.error().display();
    }
  }
  // Skipping at the end keeps the results of the cases that ran: a failure recorded above still
  // fails the test, and the skip only marks that some were not checked.
  if (!missing.empty()) GTEST_SKIP() << "not checked, not installed (tools/setup installs them):" << missing;
}

// Extraction writes no link from a foreign archive, so its listing wants no link targets: a 7z,
// which keeps them in its data, is then listed from its header alone. Here its data do not
// decode at all (the folder's first byte zeroed): the listing still names every item, the link
// a skipped link, and only the extraction finds the damage.
TEST(RealHelperList, SevenZipListingForExtractionDecodesNoData) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!have("7zz")) GTEST_SKIP() << "7zz is not installed (tools/setup installs it)";
  const ForeignAdapter adapter(ForeignClient(helper, {}, core_fs::testing::default_settings()),
                               registry::Registry::fixed());
  sys::testing::TempDir dir;
  // The option -snl stores the link as a link instead of the file it points to. The dd step
  // overwrites the byte at offset 32, right after the fixed 7z start header, and notrunc keeps the
  // rest of the archive. The steps are joined with &&, so a failure in one gives a nonzero status.
  const std::string make = "cd '" + dir.path().string() +
                           "' && printf 'contents of f' > f && ln -s f s && 7zz a -bd -snl -m0=LZMA2 a.7z f s >/dev/null"
                           " && printf '\\000' | dd of=a.7z bs=1 seek=32 conv=notrunc status=none";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  // Both listings must succeed and agree, although the one meant for display may want the link's
  // target, which cannot be decoded here.
  for (const bool for_extraction : {true, false}) {
    SCOPED_TRACE(for_extraction ? "for extraction" : "to show");
    auto listed = for_extraction ? adapter.list_for_extraction(dir / "a.7z", "7z", nullptr)
                                 : adapter.list(dir / "a.7z", "7z", nullptr);
    ASSERT_TRUE(listed) << listed.error().display();
    std::map<std::string, std::optional<std::string>> skips;
    for (const auto& item : *listed) skips[item.path] = item.skip;
    EXPECT_EQ(skips, (std::map<std::string, std::optional<std::string>>{{"f", std::nullopt},
                                                                         {"s", "warn.link_skipped"}}));
  }
  auto listed = adapter.list_for_extraction(dir / "a.7z", "7z", nullptr);
  ASSERT_TRUE(listed);
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    // The position is looked up by name, since the order in which 7zz stores the two is not fixed
    // by the test.
    if ((*listed)[i].path == "f") wanted.push_back(i);
  }
  std::map<std::size_t, std::string> contents;
  auto extracted = adapter.extract(dir / "a.7z", "7z", nullptr, wanted, 1 << 30, CollectByIndex{&contents});
  // Three results are accepted: an error, no entry delivered, or contents that differ. Ruled out
  // is success with the original text, which would mean that the data was not damaged at all. The
  // check for an empty map must come before begin() is read.
  EXPECT_TRUE(!extracted || contents.empty() || contents.begin()->second != "contents of f");
}

}  // namespace
}  // namespace foreign
