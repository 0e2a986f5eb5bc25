/*
 * Runs ForeignClient against two helpers: a scripted fake at KX_FAKE_HELPER, which takes its
 * orders from the first word of the "archive" it is given, and the real kestrix-foreign from
 * KX_BIN_DIR. The fake's tests pin down how a helper is started and confined, how its ends, limits
 * and budgets become errors or failures, and how frames are read ahead. The real helper's tests
 * have other programs make an archive, mostly called "a", in a scratch folder and compare what the
 * client lists and extracts with what those programs read. Listings meet as maps of Seen keyed by
 * a normalised name. Tests of the real helper skip themselves where it or a needed tool is absent.
 */
#include "foreign/client.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core-fs/test_support.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/format/test_variant.hpp"
#include "sys/process.hpp"
#include "sys/test_support.hpp"

namespace foreign {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the listing's order, so ElementsAre on the result checks the order of the entries as well
// as their names. The fake's "report" listing carries its findings in these names.
std::vector<std::string> names(const ListOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& e : outcome.entries) out.push_back(e.name);
  return out;
}

class FakeHelper : public ::testing::Test {
 protected:
  // An "archive" whose first word tells the fake helper what to do.
  std::filesystem::path archive(const std::string& word, std::uint64_t size = 0) {
    // The file is named after the word, so a second call with the same word in one test truncates
    // and rewrites the same file, and a size given earlier is gone.
    auto path = dir_ / (word + ".fake");
    std::ofstream(path) << word << '\n';
    // The stream above is a temporary that closes at its semicolon, so the word is already in the
    // file when it is stretched; the added part reads as zeros after it.
    if (size > 0) std::filesystem::resize_file(path, size);  // sparse: nothing written
    return path;
  }
  ForeignClient client(ClientSettings settings = {}) const {
    // Each call builds a separate client. A test that needs state carried from one operation to
    // the next has to hold on to one client itself.
    return ForeignClient(KX_FAKE_HELPER, settings, core_fs::testing::default_settings());
  }
  // googletest builds a fixture object per test, so each test gets its own folder for its archives
  // and for what the fake leaves beside them.
  sys::testing::TempDir dir_;
};

// Reads the whole entry; the stream's error is the consumer's answer.
struct Collect {
  // A pointer, because the consumer is copied into a std::function: the copies all append to the
  // caller's one vector, which has to outlive the extraction.
  std::vector<std::string>* contents;
  sys::IoResult<void> operator()(const ForeignEntry&, EntryStream& stream) const {
    std::string text;
    // Three bytes only, so that an entry such as "defg" takes at least two reads and the stream
    // has to resume where the last read stopped.
    std::uint8_t buf[3];
    for (;;) {
      auto n = stream.read(buf);
      if (!n) {
        // The "!" marks an entry that ended in an error, after whatever bytes came first: "123!"
        // is three bytes and then a failure, a bare "!" a failure before any byte.
        contents->push_back(text + "!");
        // Handing back the stream's own error lets the client treat it as that entry's failure and
        // go on; an error of the consumer's own making ends the extraction, as
        // ConsumerErrorEndsTheExtraction shows.
        return tl::unexpected(n.error());
      }
      if (*n == 0) break;
      text.append(buf, buf + *n);
    }
    contents->push_back(text);
    return {};
  }
};

// Neither the helper nor the archive exists here, so the error that comes back tells which of the
// two is looked at first.
TEST(ForeignClientLaunch, MissingHelperNamesItsPathAndOpensNothing) {
  sys::testing::TempDir dir;
  ForeignClient client(dir / "kestrix-foreign", {}, core_fs::testing::default_settings());
  auto listed = client.list(dir / "no-such-archive.zip", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ForeignError::helper_missing(dir / "kestrix-foreign"));
}

TEST(ForeignClientLaunch, HelperSitsBesideTheRunningProgram) {
  auto client = ForeignClient::beside_current_exe(registry::Registry::fixed(), core_fs::testing::default_settings());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->helper_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrix-foreign");
  // This client was given a registry and no ClientSettings, so these numbers come from the
  // registry's fixed data; they equal the struct's defaults, 64 << 10 being 65536.
  EXPECT_EQ(client->settings().time_max_secs, 600u);
  EXPECT_EQ(client->settings().stderr_max, 65536u);
}

TEST(ForeignClientLaunch, ExecFailureIsTheStartError) {
  sys::testing::TempDir dir;
  const auto helper = dir / "kestrix-foreign";
  std::ofstream(helper) << "not a program\n";
  // The file exists, so it does not count as missing, but it has no execute bit at all. Linux then
  // refuses exec with EACCES even to root, so the result does not depend on who runs the test.
  std::filesystem::permissions(helper, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(dir / "a.zip") << "x";
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  auto listed = client.list(dir / "a.zip", std::nullopt);
  ASSERT_FALSE(listed);
  // The exec fails in the child, yet its error code has to reach the caller as a Start error and
  // not as a helper that ended early.
  EXPECT_EQ(listed.error(), ForeignError::io(ForeignError::Kind::Start, std::make_error_code(std::errc::permission_denied)));
}

TEST(ForeignClientLaunch, ProcessorAllowanceGrowsWithTheArchive) {
  ClientSettings settings;
  // With write_rate at 1 MiB the allowance is 600 plus the whole MiB moved: 3 MiB gives 603, and
  // one byte less rounds down to 602.
  EXPECT_EQ(cpu_allowance(settings, 0), 600u);
  EXPECT_EQ(cpu_allowance(settings, 3ULL << 20), 603u);
  EXPECT_EQ(cpu_allowance(settings, (3ULL << 20) - 1), 602u);
  settings.time_max_secs = UINT64_MAX;
  // 2^40 bytes at 2^20 a second would add 2^20 seconds to a limit already at its maximum; the sum
  // has to stop at UINT64_MAX, as wrapping would leave a tiny allowance.
  EXPECT_EQ(cpu_allowance(settings, 1ULL << 40), UINT64_MAX);
}

// The file-size limit the helper should see: 0, or this process's own where the build leaves it off.
std::string expected_file_size_limit() {
  // Asks the same question of sys as decides whether the limit can be set at all; where it cannot,
  // the helper inherits this process's limits, which are read below.
  if (sys::file_size_limit_usable()) return "fsize=0/0";
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // The text has to match the fake's own wording letter for letter, including "inf" for no limit.
  auto show = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
  return "fsize=" + show(limit.rlim_cur) + "/" + show(limit.rlim_max);
}

TEST_F(FakeHelper, StartsConfinedWithOnlyItsFourDescriptors) {
  // A descriptor of the front end without close-on-exec must not reach the helper.
  sys::UniqueFd stray(::open("/dev/null", O_RDONLY));
  // Without an open descriptor the check of the descriptor list below would pass and prove
  // nothing.
  ASSERT_TRUE(stray);
  const std::string pw = "pw";
  // The size matters only for the processor limit: 3 MiB adds 3 seconds to the default 600, hence
  // "cpu=603/604" below, the hard limit being one second above the soft one. The password is a
  // borrowed view, so pw has to live through the call.
  auto listed = client().list(archive("report", 3ULL << 20),
                              std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
  ASSERT_TRUE(listed) << listed.error().display();
  // ElementsAre names the whole report in order, so an additional descriptor, argument or changed
  // limit fails here; "env=0" stands for an empty environment.
  EXPECT_THAT(names(*listed),
              ElementsAre("fds=0,1,2,3", "argc=1", std::string("argv0=") + KX_FAKE_HELPER, "env=0",
                          "control=request:1,password:pw,end", "cpu=603/604", expected_file_size_limit(), "core=0/0",
                          "nproc=0/0", "sigint=ignored"));
  // The front end's time zone is the only variable passed on.
  ClientSettings zoned;
  zoned.time_zone = "Europe/Kyiv";
  // archive() rewrites the "report" file at its few bytes, so this run no longer has the 3 MiB
  // size; only the environment entry is looked at.
  auto with_zone = client(zoned).list(archive("report"), std::nullopt);
  ASSERT_TRUE(with_zone) << with_zone.error().display();
  EXPECT_THAT(names(*with_zone), ::testing::Contains("env=TZ=Europe/Kyiv"));
}

// A format table whose protocol numbers are not this build's passes the registry's own checks;
// only the comparison at start can stop a helper that would speak another dialect.
// A listing that keeps the decoded stream may decode on threads, so it alone is spared the
// process-count limit of 0, which would refuse every thread to a user other than root; it gets
// the file-size limit of its kept stream too. Every other start keeps both at 0.
// The sandbox forbids new processes either way; the process-count limit is left as it is only
// where the helper decodes on threads of its own.
TEST_F(FakeHelper, OnlyAListingThatKeepsTheStreamOrAnExtractionMayStartThreads) {
  // A limit the client leaves alone is inherited across fork and exec, so this process's own
  // values are what the fake should report in the unrestricted runs.
  rlimit own{};
  ::getrlimit(RLIMIT_NPROC, &own);
  auto show = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
  const std::string own_nproc = "nproc=" + show(own.rlim_cur) + "/" + show(own.rlim_max);
  ClientSettings settings;
  // A stream is kept only when the settings name a place for it and the listing asks for it. The
  // two listings below share these settings and differ in the flag alone.
  settings.spill_dir = dir_.path();
  auto kept = client(settings).list(archive("report"), std::nullopt, true);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_THAT(names(*kept), ::testing::Contains(own_nproc));
  // Descriptor 4 is the file for the kept stream; its presence shows that the third argument took
  // effect.
  EXPECT_THAT(names(*kept), ::testing::Contains("fds=0,1,2,3,4"));
  auto plain = client(settings).list(archive("report"), std::nullopt, false);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_THAT(names(*plain), ::testing::Contains("nproc=0/0"));
  std::vector<std::string> extracted_facts;
  // An ExtractOutcome holds no entries, so the consumer collects the names that carry the fake's
  // report. It reads no content, which the client accepts.
  auto extracted = client(settings).extract(archive("report"), {}, [&](const ForeignEntry& entry, EntryStream&) {
    extracted_facts.push_back(entry.name);
    return sys::IoResult<void>{};
  });
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_THAT(extracted_facts, ::testing::Contains(own_nproc));
}

TEST_F(FakeHelper, ProtocolNumbersOtherThanThisBuildsStartNoHelper) {
  // The unedited registry is tried first and its helper does run, so the refusal further down can
  // only come from the edited number.
  auto shipped = ClientSettings::from_registry(registry::Registry::fixed());
  EXPECT_EQ(shipped.ipc_mismatch, std::nullopt);
  EXPECT_TRUE(client(shipped).list(archive("four"), std::nullopt));

  // The newlines on both sides pin the edit to a line that is exactly "version = 2"; a longer key
  // or number containing that text is not touched.
  const auto edited = registry::format::testing_variant::make({.edits = {{"\nversion = 2\n", "\nversion = 3\n"}}});
  // Only the format table differs from what is built in; the defaults and the messages are the
  // embedded ones, so loading succeeds and the mismatch shows up later, in the settings.
  auto loaded = registry::Registry::load_texts(registry::LoadInput{edited, registry::embedded::defaults(),
                                                                   registry::embedded::messages_uk(), std::nullopt,
                                                                   true, nullptr});
  ASSERT_TRUE(loaded) << loaded.error().display();
  const auto settings = ClientSettings::from_registry(*loaded);
  ASSERT_TRUE(settings.ipc_mismatch.has_value());
  // The fake helper would list "four"; the error says it never ran.
  auto listed = client(settings).list(archive("four"), std::nullopt);
  ASSERT_FALSE(listed);
  // The message gives the key, then the registry's number, then this build's: 3 from the edit
  // against 2.
  EXPECT_EQ(listed.error(), ForeignError::detailed(ForeignError::Kind::Protocol,
                                                   "протокол не узгоджений з реєстром: ipc.version 3 ≠ 2"));
}

TEST_F(FakeHelper, TerminalInterruptDoesNotKillTheHelper) {
  // The "report" run shows the signal as ignored; this one shows the effect, as the listing has to
  // come through with all four of its entries.
  auto listed = client().list(archive("sigint"), std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->entries.size(), 4u);
}

TEST_F(FakeHelper, EndsAreClassified) {
  struct Case {
    std::string word;
    std::uint64_t time_max;
    ForeignError expected;
  };
  // Errors are compared whole, numbers included: version(3, 2) has the helper's number first and
  // this build's second. Rows with 600 are meant to end by themselves, so that no time limit plays
  // a part in them.
  const std::vector<Case> cases = {
      {"silent", 600, ForeignError::detailed(ForeignError::Kind::Protocol, "потік кадрів обірвано")},
      {"oom", 600, ForeignError::limit(LimitKind::memory())},
      {"version3", 600, ForeignError::from_proto(proto::ProtoError::version(3, 2))},
      // Killed by the watchdog: the kill signal is not reported as a crash.
      {"hang", 2, ForeignError::timeout(2)},
      // Frames keep coming, so only the processor limit stops it.
      {"spin", 1, ForeignError::timeout(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ClientSettings settings;
    // This one number feeds both the watchdog's idle limit and the processor allowance. The
    // archive is a few bytes long, so cpu_allowance adds nothing, and "spin" may use 1 second of
    // processor time.
    settings.time_max_secs = c.time_max;
    auto listed = client(settings).list(archive(c.word), std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.expected) << listed.error().display();
  }
}

TEST_F(FakeHelper, HelperGoneBeforeItsRequestIsAnErrorNotABrokenPipe) {
  // A password larger than a pipe holds keeps the request write blocked until the helper has
  // exited, so the write always meets a pipe without a reader.
  const std::vector<std::uint8_t> password(1 << 18, 'p');
  const auto expected = ForeignError::detailed(ForeignError::Kind::Protocol, "потік кадрів обірвано");
  auto listed = client().list(archive("deaf"), std::span(password));
  ASSERT_FALSE(listed);
  // The failed write is not what the caller hears about: the error is the same "frames cut off"
  // one that a silent helper gives in EndsAreClassified.
  EXPECT_EQ(listed.error(), expected) << listed.error().display();

  // The extraction sends its request and password too, so it has to survive the same broken pipe,
  // and without calling the consumer once.
  ExtractOptions options;
  options.password = password;
  std::vector<std::string> contents;
  auto extracted = client().extract(archive("deaf"), options, Collect{&contents});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), expected) << extracted.error().display();
  EXPECT_TRUE(contents.empty());
}

TEST_F(FakeHelper, UnknownInputIsACrashWithTheDiagnostics) {
  auto listed = client().list(archive("nonsense"), std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), ForeignError::Kind::Crashed);
  // What the helper wrote to its standard error has to end up in the error's detail, where the
  // user can see why it stopped.
  EXPECT_THAT(listed.error().detail(), HasSubstr("unknown archive 'nonsense'"));
}

TEST_F(FakeHelper, SlowButSteadyHelperIsNotTimedOut) {
  ClientSettings settings;
  // The limit is on silence, not on the whole run: each frame that arrives restarts the count, so
  // all 25 entries come through as long as no single gap reaches 2 seconds.
  settings.time_max_secs = 2;
  auto listed = client(settings).list(archive("trickle"), std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->entries.size(), 25u);
}

TEST_F(FakeHelper, KeepsTheHeadOfLongDiagnosticsWithoutBlocking) {
  // Drives a HelperRun by hand instead of calling list(), because only the run gives access to
  // stderr_tail().
  auto c = client();
  // launch() leaves this descriptor with the caller, so it is kept in a variable that lives as
  // long as the run.
  auto fd = sys::UniqueFd(::open(archive("chatter").c_str(), O_RDONLY | O_CLOEXEC));
  auto run = c.launch(fd.get(), proto::Request{}, std::nullopt, 10);
  ASSERT_TRUE(run);
  // The greeting is read before the first next(), as a run sends it ahead of its other frames.
  ASSERT_TRUE((*run)->hello());
  auto done = (*run)->next();
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(std::holds_alternative<proto::Done>(done->value));
  (*run)->finish();
  // Read only after finish(), which stops the thread that collects the diagnostics; before that
  // the text may still be incomplete.
  const std::string& tail = (*run)->stderr_tail();
  // The fake writes 100 blocks of 1 KiB, each a letter and then "x"s.
  std::string head;
  // Builds the first 64 blocks of 1024 bytes, 65536 in all, which is the default stderr_max. The
  // letters start again at "a" with block 26. The other 36 blocks must still be read and dropped,
  // or the helper would block on a full pipe and Done would not arrive.
  for (int i = 0; i < 64; ++i) head += static_cast<char>('a' + i % 26) + std::string(1023, 'x');
  ASSERT_EQ(tail.size(), 65536u);
  // Compared as a bool, so that a mismatch does not print two strings of 64 KiB.
  EXPECT_TRUE(tail == head);
}

TEST_F(FakeHelper, EntryCountLimitStopsTheListing) {
  ClientSettings settings;
  // The limit is inclusive: four entries pass a maximum of 4 and fail one of 3. Going over it
  // fails the listing as a whole; no shortened list comes back.
  settings.entries_max = 3;
  auto listed = client(settings).list(archive("four"), std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ForeignError::limit(LimitKind::count(3)));
  settings.entries_max = 4;
  EXPECT_TRUE(client(settings).list(archive("four"), std::nullopt));
}

TEST_F(FakeHelper, EntryErrorsTakeTheNameOfTheirEntry) {
  auto listed = client().list(archive("eight"), std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->entries.size(), 8u);
  EXPECT_EQ(listed->engine, "fake 1");
  // A failure arrives with an index, and the name is added from the entry it belongs to, here "e5"
  // for index 5. The one at index 0 is expected with an empty name, so code that shows failures
  // has to cope with having none.
  EXPECT_THAT(listed->failures,
              ElementsAre(EntryFailure{5, "e5", EntryProblem(EntryProblem::Kind::Corrupt), "bad block"},
                          EntryFailure{0, "", EntryProblem(EntryProblem::Kind::Corrupt), "bad header"}));
}

TEST_F(FakeHelper, LongerThanDeclaredFailsOnlyThatEntry) {
  std::vector<std::string> contents;
  auto extracted = client().extract(archive("data"), {}, Collect{&contents});
  ASSERT_TRUE(extracted) << extracted.error().display();
  // "long" gives a bare "!": the bytes that break its declared size are not handed over. The two
  // entries after it read normally, so the rest of "long" has to be taken out of the frame stream
  // before the next one starts.
  EXPECT_THAT(contents, ElementsAre("!", "abc", "defg"));
  EXPECT_THAT(extracted->failures,
              ElementsAre(EntryFailure{0, "long", EntryProblem(EntryProblem::Kind::LongerThanDeclared), ""}));
}

TEST_F(FakeHelper, ShorterThanDeclaredFailsOnlyThatEntry) {
  std::vector<std::string> contents;
  auto extracted = client().extract(archive("short"), {}, Collect{&contents});
  ASSERT_TRUE(extracted) << extracted.error().display();
  // The short entry's bytes all arrive, then its end is a failure; a size never declared is
  // not compared with anything.
  EXPECT_THAT(contents, ElementsAre("123!", "xy", ""));
  EXPECT_THAT(extracted->failures,
              ElementsAre(EntryFailure{0, "cut", EntryProblem(EntryProblem::Kind::ShorterThanDeclared), ""}));

  // A consumer that leaves an entry unread is not told the entry was short.
  auto skipped = client().extract(archive("short"), {}, [](const ForeignEntry&, EntryStream&) {
    return sys::IoResult<void>{};
  });
  ASSERT_TRUE(skipped) << skipped.error().display();
  EXPECT_TRUE(skipped->failures.empty());
}

TEST_F(FakeHelper, Budgets) {
  {
    SCOPED_TRACE("total budget 0");
    std::vector<std::string> contents;
    ExtractOptions options;
    // The entry budget stays unlimited, so the total is the limit that is hit. No later entry
    // could succeed either, so this is an error of the whole extraction and not a failure of one
    // entry.
    options.total_budget = 0;
    auto extracted = client().extract(archive("data"), options, Collect{&contents});
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), ForeignError::limit(LimitKind::total(0)));
  }
  {
    SCOPED_TRACE("both budgets 0: each entry fails alone");
    std::vector<std::string> contents;
    ExtractOptions options;
    options.total_budget = 0;
    // Both budgets are now exceeded by the first byte, and the entry's has to be judged first: it
    // costs one entry, while the total would end the run.
    options.entry_budget = 0;
    auto extracted = client().extract(archive("data"), options, Collect{&contents});
    ASSERT_TRUE(extracted) << extracted.error().display();
    // All three entries are counted, "long" too: with a budget of 0 it is reported as too large
    // and not as LongerThanDeclared.
    EXPECT_EQ(extracted->failures.size(), 3u);
    for (const auto& failure : extracted->failures) {
      EXPECT_EQ(failure.problem, EntryProblem::too_large(0));
      // The text is checked once as well, so that the limit appears in it with its unit.
      EXPECT_EQ(failure.problem.display(), "запис більший за 0 Б");
    }
  }
}

TEST_F(FakeHelper, UnreadEntriesAreDiscardedQuietly) {
  std::vector<std::string> seen;
  // The client has to drain each entry the consumer leaves, or the leftover data frames would
  // stand where the next header is expected.
  auto extracted = client().extract(archive("data"), {}, [&](const ForeignEntry& entry, EntryStream&) {
    seen.push_back(entry.name);
    return sys::IoResult<void>{};
  });
  ASSERT_TRUE(extracted) << extracted.error().display();
  // Not even "long" appears here, though reading it fails: an entry nobody read is not judged by
  // its declared size.
  EXPECT_TRUE(extracted->failures.empty());
  EXPECT_THAT(seen, ElementsAre("long", "abc", "defg"));
}

TEST_F(FakeHelper, ConsumerErrorEndsTheExtraction) {
  ClientSettings little_ahead;
  little_ahead.chunk = 16 << 10;  // the frames read ahead soon fill their room and wait
  const struct {
    const char* word;
    ClientSettings settings;
  } cases[] = {{"data", {}}, {"flood", little_ahead}};
  // "data" is the plain case. With "flood" the reading thread may be waiting for room when the
  // consumer gives up, so ending the run has to wake it; otherwise the call would not return.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    int calls = 0;
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    auto extracted = client(c.settings).extract(archive(c.word), {}, [&](const ForeignEntry&, EntryStream&) {
      ++calls;
      return sys::IoResult<void>(tl::unexpected(full));
    });
    ASSERT_FALSE(extracted);
    // The consumer's error code is kept and labelled TargetWrite, since a consumer's job is to
    // write the content somewhere.
    EXPECT_EQ(extracted.error(), ForeignError::io(ForeignError::Kind::TargetWrite, full));
    // A single call shows that no further entry is offered after the refusal, although more frames
    // may already have been read.
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(FakeHelper, HelperSendsOnWhileTheConsumerWrites) {
  // The consumer holds the first entry until the helper has sent all twelve: frames must be
  // read while it waits, or the helper would stay blocked on the full pipe and this never end.
  const auto flood = archive("flood");
  // The fake creates this marker beside its archive once it has sent everything, which lets the
  // consumer learn of it without touching the stream.
  const auto sent = std::filesystem::path(flood.string() + ".sent");
  std::vector<std::string> contents;
  bool saw_all_sent = false;
  auto extracted = client().extract(flood, {}, [&](const ForeignEntry& entry, EntryStream& stream) {
    if (entry.index == 0) {
      // Generous: a loaded machine may take long to run the helper, never this long.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // The deadline turns a broken read-ahead into a failed expectation with saw_all_sent still
      // false, instead of a test that hangs.
      while (!(saw_all_sent = std::filesystem::exists(sent)) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return Collect{&contents}(entry, stream);
  });
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_TRUE(saw_all_sent);
  ASSERT_EQ(contents.size(), 12u);
  // Twelve entries of 256 KiB make 3 MiB, far more than a pipe holds, so the helper could not have
  // finished sending without a reader. The full comparison also shows that reusing frame storage
  // did not mix up the content.
  for (const auto& content : contents) EXPECT_EQ(content, std::string(256 << 10, 'z'));
}

TEST(ForeignEntry, FromHeader) {
  core_fs::FsSettings fs = core_fs::testing::default_settings();
  auto rules = core_fs::NameRules::from_settings(fs);
  core_fs::risks::RiskChecker checker(fs);
  // Every header made here has index 7 and a time of 1 second and 5 nanoseconds; only the path
  // varies.
  auto header = [](std::vector<std::uint8_t> path) {
    proto::EntryHeader h;
    h.path = std::move(path);
    h.index = 7;
    h.mtime = 1;
    h.mtime_nsec = 5;
    return h;
  };
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };

  // Both separators are mixed on purpose: the risk check has to see "c.exe" as the last piece,
  // whichever kind of slash stands before it.
  auto exe = ForeignEntry::from_header(header(bytes("a/b\\c.exe")), rules, checker);
  ASSERT_EQ(exe.risks.size(), 1u);
  EXPECT_EQ(exe.risks[0].kind, core_fs::NameRisk::Kind::Executable);
  EXPECT_EQ(exe.risks[0].extension, "exe");
  // 1 second is 1'000'000'000 nanoseconds, plus the 5 from mtime_nsec.
  EXPECT_EQ(exe.time, 1'000'000'005);
  EXPECT_EQ(exe.index, 7u);

  // Empty pieces are passed over, so "dir/" gives "dir" and not an empty name; "//" has nothing
  // but empty pieces and comes back whole.
  EXPECT_EQ(base_name("dir/"), "dir");
  EXPECT_EQ(base_name("a/b\\c.exe"), "c.exe");
  EXPECT_EQ(base_name("//"), "//");

  auto bad = ForeignEntry::from_header(header({'a', 0xFF, 'b'}), rules, checker);
  // 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split
  // because a "b" right after \xBD would be read as one more hex digit.
  EXPECT_EQ(bad.name, "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(bad.name_utf8);
  EXPECT_TRUE(bad.path.has_value());
  // The original bytes are kept beside the repaired name, which alone could not tell this entry
  // from another whose invalid byte differs.
  EXPECT_EQ(bad.raw_path, (std::vector<std::uint8_t>{'a', 0xFF, 'b'}));

  auto late = header(bytes("x"));
  // Half of INT64_MAX seconds does not fit in 64 bits once turned into nanoseconds, so the entry
  // has no time at all rather than a wrapped one.
  late.mtime = INT64_MAX / 2;
  EXPECT_FALSE(ForeignEntry::from_header(late, rules, checker).time);

  auto traversal = ForeignEntry::from_header(header(bytes("../x")), rules, checker);
  // The entry is still made and can be listed; only its path holds a rejection, so a caller has to
  // check path before using it as a place to write to.
  EXPECT_FALSE(traversal.path.has_value());
}

TEST(ForeignEntry, StreamFileIsNamedAfterTheArchive) {
  // Extensions match in any letter case while the rest of the name keeps its own, so
  // "NOTES.TXT.BZ2" gives "NOTES.TXT". Short forms such as ".TXZ" turn into ".tar". Just one
  // extension is taken off ("two.gz.gz" gives "two.gz"), and ".gz" stays, since nothing would be
  // left of it.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"notes.txt.xz", "notes.txt"}, {"notes.txt.gz", "notes.txt"},   {"NOTES.TXT.BZ2", "NOTES.TXT"},
      {"a.zst", "a"},                {"b.tgz", "b.tar"},               {"b.TXZ", "b.tar"},
      {"c.tar.lz", "c.tar"},         {"d.lzma", "d"},                  {"e.lz4", "e"},
      {"f.tbz2", "f.tar"},           {"plain", "plain"},               {"odd.bin", "odd.bin"},
      {".gz", ".gz"},                {"two.gz.gz", "two.gz"},
  };
  for (const auto& [archive, file] : table) EXPECT_EQ(stream_file_name(archive), file) << archive;
}

// Through the real helper program, when the build made it beside the other programs.
TEST(RealHelper, ListsAZipMadeByPython) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  sys::testing::TempDir dir;
  const auto zip = dir / "t.zip";
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "  z.writestr('a.txt','hello')\n"
      "  z.writestr(zipfile.ZipInfo('d/'),'')\n"
      "  z.writestr('d/\\u0436.txt','x'*1000,compress_type=zipfile.ZIP_DEFLATED)\n";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python is started.
  std::ofstream(dir / "make.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + zip.string()).c_str()), 0);
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  auto listed = client.list(zip, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  // Entries come in the order they were written, and the folder keeps the trailing slash of its
  // stored name.
  EXPECT_THAT(names(*listed), ElementsAre("a.txt", "d/", "d/\xD0\xB6.txt"));
}

// A zip stores local times: the helper converts them in the front end's zone, as bsdtar run
// under the same TZ does, whatever the system's zone is. POSIX zone texts need no zone files.
TEST(RealHelper, LocalTimesFollowTheFrontEndsZone) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  sys::testing::TempDir dir;
  const auto zip = dir / "t.zip";
  std::ofstream(dir / "make.py") << "import zipfile,sys\n"
                                    "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                    "  z.writestr(zipfile.ZipInfo('noon.txt',(2020,6,1,12,0,0)),'x')\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + zip.string()).c_str()), 0);
  // Lists the zip in the given zone and gives the whole seconds of its single entry. Anything
  // unexpected becomes nullopt, which equals none of the times below and so fails the check.
  const auto seconds_in = [&](const std::string& zone) -> std::optional<std::int64_t> {
    ClientSettings settings;
    settings.time_zone = zone;
    auto listed = ForeignClient(helper, settings, core_fs::testing::default_settings()).list(zip, std::nullopt);
    if (!listed || listed->entries.size() != 1 || !listed->entries[0].time) return std::nullopt;
    return *listed->entries[0].time / 1'000'000'000;
  };
  constexpr std::int64_t kNoonUtc = 1'591'012'800;  // 2020-06-01 12:00 UTC
  EXPECT_EQ(seconds_in("UTC0"), kNoonUtc);
  // POSIX zone texts count westward: "XST-9" is nine hours ahead of UTC, so its noon comes 32400
  // seconds earlier, and "YST5" is five hours behind, so its noon comes 18000 seconds later.
  EXPECT_EQ(seconds_in("XST-9"), kNoonUtc - 9 * 3600);
  EXPECT_EQ(seconds_in("YST5"), kNoonUtc + 5 * 3600);

  // bsdtar under the same zone, its times carried into a pax archive as seconds since 1970.
  if (!sys::testing::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed (tools/setup installs libarchive-tools)";
  // TZ is set for bsdtar alone, which turns the entries of t.zip into a pax archive. Python then
  // prints the stored seconds, which no longer depend on a zone.
  const auto seen = sys::testing::command_output(
      "cd " + sys::testing::shell_quote(dir.path().string()) +
      " && TZ=XST-9 bsdtar -cf t.tar --format=pax @t.zip && /usr/bin/python3 -c "
      "\"import tarfile; print(int(tarfile.open('t.tar').getmember('noon.txt').mtime))\"");
  ASSERT_TRUE(seen.has_value());
  // stoll stops at the first character that is not a digit, so the newline printed after the
  // number does no harm.
  EXPECT_EQ(std::stoll(*seen), kNoonUtc - 9 * 3600);
}

// What another reader says about one entry: kind, size of a file, modification second, link.
struct Seen {
  std::string kind;
  // Set for files only: the readers need not agree on a size for folders and links, so it is left
  // out of the comparison there.
  std::optional<std::uint64_t> size;
  std::int64_t mtime = 0;
  std::string link;
  bool operator==(const Seen&) const = default;
};
using Listing = std::map<std::string, Seen>;

// Lets googletest print the two listings in readable form when they differ; "-" stands for a size
// that was left out.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.kind << " size=" << (seen.size ? std::to_string(*seen.size) : "-") << " mtime=" << seen.mtime
             << " link=" << seen.link;
}

std::optional<std::string> run_capture(const std::filesystem::path& dir, const std::string& command) {
  // The && keeps the command from running in another folder when cd fails, and the braces make the
  // redirection cover every part of a compound command. The folder is put in single quotes, so its
  // path must not contain one.
  const std::string full = "cd '" + dir.string() + "' && { " + command + "; } 2>/dev/null";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose gives the shell's wait status, so a command that fails yields nullopt even if it
  // printed something. An empty string therefore means success without output.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool run_ok(const std::filesystem::path& dir, const std::string& command) {
  // The inner braces silence all parts of the command, not just the last; only the exit status is
  // of interest.
  return run_capture(dir, "{ " + command + "; } >/dev/null").has_value();
}

// "command -v" is part of the shell and looks the tool up without running it; the root folder
// serves as a place that exists everywhere.
bool have_tool(const std::string& tool) { return run_ok("/", "command -v " + tool); }

// A stored name as every reader can compare it: no "." or empty components.
std::string normal_name(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  // The <= lets an empty last piece through, as in "d/", where start ends up equal to the size;
  // substr returns an empty string there. "./sub//x/" becomes "sub/x", and "." becomes empty,
  // which the listings leave out.
  while (start <= name.size()) {
    // find gives npos when no slash is left; min turns that into the end of the name.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

// mtree escapes bytes as a backslash and three octal digits.
std::string unvis(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs three more characters after the backslash; a backslash without them, or
    // without a digit behind it, is copied as it stands. "\320\266" gives the bytes D0 B6, one
    // letter in UTF-8.
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      // Three here and one from the loop's own step cover the four characters of the escape.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// bsdtar's reading of the archive, as mtree lines.
std::optional<Listing> bsdtar_listing(const std::filesystem::path& dir) {
  // "@a" makes bsdtar take its entries from the archive instead of from files on disk, and the
  // options cut each line down to the four keywords that Seen can hold.
  auto text = run_capture(dir, "bsdtar --format=mtree --options=!all,type,size,time,link -cf - @a");
  if (!text) return std::nullopt;
  Listing out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // The output has a "#mtree" heading, which is not an entry.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    std::string word;
    words >> name;
    Seen seen;
    while (words >> word) {
      const auto eq = word.find('=');
      const std::string key = word.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
      if (key == "type") seen.kind = value;
      if (key == "size") seen.size = std::stoull(value);
      // The time is printed with a fraction; cutting at the dot leaves whole seconds, the
      // precision at which the readers are compared.
      if (key == "time") seen.mtime = std::stoll(value.substr(0, value.find('.')));
      if (key == "link") seen.link = unvis(value);
    }
    if (seen.kind != "file") seen.size.reset();
    const std::string key = normal_name(unvis(name));
    // The root folder "." has an empty normal name. All three listings drop it, so it does not
    // matter which readers report it.
    if (!key.empty()) out[key] = seen;
  }
  return out;
}

// Python's reading of a zip (zipfile) or a tar, plain or zstd (tarfile), as the same lines. A zip's
// DOS times are local times: the library reads them so, and so does mktime here.
std::optional<Listing> python_listing(const std::filesystem::path& dir, bool zip) {
  // Both scripts open "a" in the scratch folder and print one tab-separated line per entry. A zip
  // keeps a link's target as the entry's content, so it is read from there. The -1 given to mktime
  // lets it work out daylight saving for the date itself.
  const std::string script = zip ? R"(
import stat, sys, time, zipfile
with zipfile.ZipFile('a') as z:
    for i in z.infolist():
        mode = i.external_attr >> 16
        kind = 'dir' if i.is_dir() else 'link' if stat.S_ISLNK(mode) else 'file'
        link = z.read(i).decode() if kind == 'link' else ''
        print(i.filename, kind, i.file_size, int(time.mktime(i.date_time + (0, 0, -1))), link, sep='\t')
)"
                                 : R"(
import io, sys, tarfile
raw = open('a', 'rb').read()
if raw[:4] == b'\x28\xb5\x2f\xfd':
    import zstandard
    raw = zstandard.ZstdDecompressor().stream_reader(io.BytesIO(raw)).read()
with tarfile.open(fileobj=io.BytesIO(raw)) as t:
    for m in t.getmembers():
        kind = 'dir' if m.isdir() else 'link' if m.issym() else 'file'
        print(m.name, kind, m.size, int(m.mtime), m.linkname, sep='\t')
)";
  std::ofstream(dir / "list.py") << script;
  auto text = run_capture(dir, "/usr/bin/python3 list.py");
  // A script that raises, for instance because the zstandard module is not installed, ends with a
  // non-zero status and arrives here as nullopt.
  if (!text) return std::nullopt;
  Listing out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    // Splitting drops an empty last field, so a line without a link target has four parts; the
    // resize puts the fifth back before it is used below.
    fields.resize(5);
    Seen seen{fields[1], std::stoull(fields[2]), std::stoll(fields[3]), fields[4]};
    if (seen.kind != "file") seen.size.reset();
    const std::string key = normal_name(fields[0]);
    if (!key.empty()) out[key] = seen;
  }
  return out;
}

Listing our_listing(const ListOutcome& listed) {
  Listing out;
  for (const auto& entry : listed.entries) {
    Seen seen;
    switch (entry.kind) {
      case proto::EntryKind::File: seen.kind = "file"; break;
      case proto::EntryKind::Dir: seen.kind = "dir"; break;
      case proto::EntryKind::Symlink: seen.kind = "link"; break;
      default: seen.kind = "other"; break;
    }
    if (seen.kind == "file") seen.size = entry.size;
    // Whole seconds again. An entry without a time gets -1, which cannot match the real times of
    // the other readers and so shows up as a difference.
    seen.mtime = entry.time ? *entry.time / 1'000'000'000 : -1;
    seen.link = entry.link.value_or("");
    const std::string key = normal_name(entry.name);
    if (!key.empty()) out[key] = seen;
  }
  return out;
}

void make_tree(const std::filesystem::path& dir) {
  const auto src = dir / "src";
  std::filesystem::create_directories(src / "sub" / "empty-dir");
  std::ofstream(src / "hello.txt") << "hello, foreign world\n";
  std::string noise;
  // A fixed seed makes the content the same on every run, so sizes and cut points in the tables
  // below stay valid.
  std::uint32_t x = 2463534242U;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Seven random bits a byte leave little to squeeze out: 200000 bytes cannot shrink much below
    // 175000, so even the compressed archives are large enough to be cut in the middle.
    noise += static_cast<char>(x & 0x7F);
  }
  std::ofstream(src / "sub" / "bin.dat", std::ios::binary) << noise;
  std::ofstream(src / "sub" / "empty");
  std::ofstream(src / "\xD0\xBF\xD0\xB0\xD0\xBA\xD1\x83\xD0\xBD\xD0\xBE\xD0\xBA.txt") << "utf-8 name\n";
  std::filesystem::create_symlink("hello.txt", src / "link");
  // Comes last, because creating an entry changes the time of its folder. -h sets the link's own
  // time instead of its target's. 1700000000 is 2023-11-14 22:13:20 UTC, the date the zip script
  // uses. A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_TRUE(run_ok(dir, "find src -exec touch -h -d @1700000000 {} +"));
}

// Python's zipfile: a stored and a deflated file, a folder, a symbolic link, a Unicode name.
const char* kZipScript = R"(
import zipfile
def info(name, date=(2023, 11, 14, 22, 13, 20)):
    i = zipfile.ZipInfo(name, date)
    i.create_system = 3
    return i
with zipfile.ZipFile('a', 'w') as z:
    i = info('stored.txt'); i.external_attr = 0o100644 << 16
    z.writestr(i, 'stored bytes\n', compress_type=zipfile.ZIP_STORED)
    i = info('d/'); i.external_attr = (0o40755 << 16) | 0x10
    z.writestr(i, '')
    i = info('d/deflated.bin'); i.external_attr = 0o100644 << 16
    z.writestr(i, bytes(range(256)) * 2000, compress_type=zipfile.ZIP_DEFLATED)
    i = info('d/\u0436\u043e\u0432\u0442\u0438\u0439.txt'); i.external_attr = 0o100644 << 16
    z.writestr(i, 'unicode name\n', compress_type=zipfile.ZIP_DEFLATED)
    i = info('link'); i.external_attr = 0o120777 << 16
    z.writestr(i, 'stored.txt')
)";

// What the extraction of a listed archive delivers, by name.
std::map<std::string, std::string> extract_all(const ForeignClient& client, const std::filesystem::path& archive,
                                               ForeignResult<ExtractOutcome>& outcome) {
  std::map<std::string, std::string> contents;
  outcome = client.extract(archive, {}, [&](const ForeignEntry& entry, EntryStream& stream) {
    // Folders and links get no key in the map, so its size is the number of files delivered.
    if (entry.kind != proto::EntryKind::File) return sys::IoResult<void>{};
    // The key is created before the first read, so that an empty file counts as delivered too.
    std::string& text = contents[entry.name];
    std::uint8_t buf[65536];
    for (;;) {
      auto n = stream.read(buf);
      if (!n) return sys::IoResult<void>(tl::unexpected(n.error()));
      if (*n == 0) return sys::IoResult<void>{};
      text.append(buf, buf + *n);
    }
  });
  return contents;
}

// Through the real helper, on archives other programs make here: the listing equals bsdtar's and
// Python's, and every file extracted equals what bsdtar -xOf gives.
TEST(RealHelper, ListingAndExtractionMatchOtherReaders) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!have_tool("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  struct Case {
    std::string name;
    std::string make;  // in the scratch folder holding src/; makes "a"
    // Three cases in one: true for the zip reader, false for the tar reader, nullopt when Python
    // is not asked, as for cpio.
    std::optional<bool> python_zip;  // which Python reader lists it too, if any
  };
  const std::vector<Case> table = {
      {"zipfile", "/usr/bin/python3 zip.py", true},
      {"pax", "bsdtar -cf a --format pax -C src .", false},
      {"tar.zst", "bsdtar -cf a --format pax --zstd -C src .", false},
      {"cpio newc", "bsdtar -cf a --format newc -C src .", std::nullopt},
  };
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that no "a" from the row before can be listed by mistake.
    sys::testing::TempDir dir;
    make_tree(dir.path());
    std::ofstream(dir / "zip.py") << kZipScript;
    ASSERT_TRUE(run_ok(dir.path(), c.make)) << c.make;

    auto listed = client.list(dir / "a", std::nullopt);
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_TRUE(listed->failures.empty());
    const Listing ours = our_listing(*listed);
    const auto bsdtar = bsdtar_listing(dir.path());
    ASSERT_TRUE(bsdtar.has_value()) << "bsdtar could not list it";
    EXPECT_EQ(ours, *bsdtar);
    if (c.python_zip) {
      const auto python = python_listing(dir.path(), *c.python_zip);
      ASSERT_TRUE(python.has_value()) << "Python could not list it";
      EXPECT_EQ(ours, *python);
    }

    // Starts out as an error, so the check below passes only if extract_all has stored a success.
    ForeignResult<ExtractOutcome> extracted = tl::unexpected(ForeignError::detailed(ForeignError::Kind::Protocol, ""));
    const auto contents = extract_all(client, dir / "a", extracted);
    ASSERT_TRUE(extracted) << extracted.error().display();
    EXPECT_TRUE(extracted->failures.empty());
    std::size_t files = 0;
    // The expected number of files comes from bsdtar and not from the client's own listing, which
    // could be wrong in the same way.
    for (const auto& [name, seen] : *bsdtar) files += seen.kind == "file" ? 1U : 0U;
    EXPECT_EQ(contents.size(), files);
    for (const auto& [name, text] : contents) {
      SCOPED_TRACE(name);
      // The map's keys are names as stored, not normalised, because bsdtar has to find the entry
      // under exactly that name. Single quotes carry it through the shell.
      const auto expected = run_capture(dir.path(), "bsdtar -xOf a '" + name + "'");
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(text, *expected);
    }
  }
}

// A gzip stream is one entry; its bytes are what gzip itself decompresses.
TEST(RealHelper, GzipStreamExtractsAsGzipDecompressesIt) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!have_tool("gzip")) GTEST_SKIP() << "gzip is not installed";
  sys::testing::TempDir dir;
  make_tree(dir.path());
  ASSERT_TRUE(run_ok(dir.path(), "gzip -c src/sub/bin.dat > a"));
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  std::vector<std::string> contents;
  // Collect's three-byte buffer turns the 200000 bytes into at least 66667 reads.
  auto extracted = client.extract(dir / "a", {}, Collect{&contents});
  ASSERT_TRUE(extracted) << extracted.error().display();
  ASSERT_EQ(contents.size(), 1U);
  // run_capture gives an optional; a gzip that failed is nullopt and cannot equal the content.
  EXPECT_EQ(contents[0], run_capture(dir.path(), "gzip -dc a"));
  EXPECT_EQ(extracted->done.filters, std::vector<std::string>{"gzip"});
}

// A listing made for an extraction keeps a compressed tar's decoded stream, and the extraction
// that follows reads it instead of the archive: only when the stream is whole, within its cap,
// and the archive is still the file listed. What is delivered is the same either way.
TEST(RealHelper, ExtractionReadsTheStreamItsListingKept) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  for (const char* tool : {"bsdtar", "xz"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  struct Case {
    std::string name;
    std::string make;  // in the scratch folder holding src/; makes "a"
    bool for_extraction = true;
    std::uint64_t spill_max = 1ULL << 30;
    std::string after_listing;  // run between the listing and the extraction
    bool kept = true;
    std::vector<std::string> filters;
    std::optional<std::uint64_t> spill_fast_max = std::nullopt;
  };
  // bin.dat alone is 200000 bytes, so the decoded tar goes over every small cap used here: 1024
  // bytes, 8 KiB and 64 KiB. The cap for fast codecs stops gzip, while bzip2 with the same 1024 is
  // still kept, since only spill_max applies to it. Two filters are listed innermost first: gzip,
  // then xz.
  const std::vector<Case> table = {
      {"tar.gz", "bsdtar -czf a -C src .", true, 1ULL << 30, "", true, {"gzip"}},
      {"tar.gz over what a fast codec may keep: decoded again", "bsdtar -czf a -C src .", true, 1ULL << 30, "", false,
       {"gzip"}, 1024},
      {"tar.gz, fast codecs kept nowhere: decoded again", "bsdtar -czf a -C src .", true, 1ULL << 30, "", false,
       {"gzip"}, 0},
      {"tar.bz2", "bsdtar -cjf a -C src .", true, 1ULL << 30, "", true, {"bzip2"}},
      {"tar.xz", "bsdtar -cJf a -C src .", true, 1ULL << 30, "", true, {"xz"}},
      {"cpio.bz2", "bsdtar -cf a --format newc --bzip2 -C src .", true, 1ULL << 30, "", true, {"bzip2"}},
      {"tar.zst", "bsdtar -cf a --zstd -C src .", true, 1ULL << 30, "", true, {"zstd"}},
      {"tar.bz2 beside a small cap of fast codecs", "bsdtar -cjf a -C src .", true, 1ULL << 30, "", true, {"bzip2"},
       1024},
      {"tar.gz.xz, both filters told", "bsdtar -czf - -C src . | xz > a", true, 1ULL << 30, "", true, {"gzip", "xz"}},
      {"tar.xz of many blocks", "bsdtar -cf - -C src . | xz -T2 --block-size=4096 > a", true, 1ULL << 30, "", true, {"xz"}},
      {"tar.xz of two streams of many blocks",
       "bsdtar -cf b -C src . && head -c 6000 b | xz --block-size=2048 > a && tail -c +6001 b | xz --block-size=4096 >> a",
       true, 1ULL << 30, "", true, {"xz"}},
      {"tar.xz of many blocks over the cap", "bsdtar -cf - -C src . | xz --block-size=4096 > a", true, 8 * 1024, "", false,
       {"xz"}},
      {"plain tar: nothing to keep", "bsdtar -cf a -C src .", true, 1ULL << 30, "", false, {}},
      {"zip: nothing to keep", "bsdtar -cf a --format zip -C src .", true, 1ULL << 30, "", false, {}},
      {"listing not for an extraction", "bsdtar -cjf a -C src .", false, 1ULL << 30, "", false, {"bzip2"}},
      {"stream over the cap", "bsdtar -cjf a -C src .", true, 64 * 1024, "", false, {"bzip2"}},
      {"archive replaced after the listing", "bsdtar -cjf a -C src .", true, 1ULL << 30,
       "echo changed > src/hello.txt && bsdtar -cjf b -C src . && mv b a", false, {"bzip2"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    sys::testing::TempDir dir;
    make_tree(dir.path());
    ASSERT_TRUE(run_ok(dir.path(), c.make)) << c.make;
    ClientSettings settings;
    settings.spill_dir = dir.path();
    settings.spill_max = c.spill_max;
    settings.spill_fast_max = c.spill_fast_max;
    // One client serves the listing and the extractions of a row, because the kept stream belongs
    // to the client; a new one would have nothing to read.
    ForeignClient client(helper, settings, core_fs::testing::default_settings());
    auto listed = client.list(dir / "a", std::nullopt, c.for_extraction);
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->done.filters, c.filters);
    if (!c.after_listing.empty()) {
      // In the row that uses this, mv puts another file under the same name. The kept stream is
      // tied to the identity of the file that was listed, so it must not be used for the new one.
      ASSERT_TRUE(run_ok(dir.path(), c.after_listing));
    }

    ForeignResult<ExtractOutcome> extracted = tl::unexpected(ForeignError::detailed(ForeignError::Kind::Protocol, ""));
    const auto contents = extract_all(client, dir / "a", extracted);
    ASSERT_TRUE(extracted) << extracted.error().display();
    EXPECT_EQ(extracted->from_kept_stream, c.kept);
    EXPECT_TRUE(extracted->failures.empty());
    // A helper reading the kept stream sees a plain, already decoded archive, so in that case the
    // filters have to come from what was noted at listing time.
    EXPECT_EQ(extracted->done.filters, c.filters);
    // hello.txt, bin.dat, the empty file and the one with the Unicode name; the folders and the
    // link are not counted.
    EXPECT_EQ(contents.size(), 4U);
    for (const auto& [name, text] : contents) {
      SCOPED_TRACE(name);
      // bsdtar reads "a" as it is now, so for the replaced archive this also proves that the new
      // content was delivered and not the old.
      EXPECT_EQ(text, run_capture(dir.path(), "bsdtar -xOf a '" + name + "'"));
    }
    // A kept stream serves one extraction: the next decodes the archive again.
    ForeignResult<ExtractOutcome> again = tl::unexpected(ForeignError::detailed(ForeignError::Kind::Protocol, ""));
    EXPECT_EQ(extract_all(client, dir / "a", again), contents);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE(again->from_kept_stream);
  }
}

// A damaged compressed tar is reported by a listing for an extraction as by any other listing,
// and nothing is kept of it.
TEST(RealHelper, DamagedStreamIsListedAsWithoutKeepingIt) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!have_tool("bsdtar") || !std::filesystem::exists("/usr/bin/python3"))
    GTEST_SKIP() << "bsdtar or python3 is not installed";
  // Cutting at 60000 bytes falls inside bin.dat, whose compressed form is far longer. For the
  // changed check, the xz footer's 12 bytes hold the index size as a count of four-byte units less
  // one, hence (n + 1) * 4. Stepping back over footer and index reaches the last byte of the last
  // block's check, so the data itself stays intact.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"gzip cut short", "bsdtar -czf b -C src . && head -c 60000 b > a"},
      {"bzip2 cut short", "bsdtar -cjf b -C src . && head -c 60000 b > a"},
      {"xz bytes changed in the middle",
       "bsdtar -cJf b -C src . && /usr/bin/python3 -c \"b = bytearray(open('b', 'rb').read()); "
       "b[len(b) // 2] ^= 0xFF; open('a', 'wb').write(b)\""},
      {"xz of many blocks, the last block's check changed",
       "bsdtar -cf - -C src . | xz -C crc32 --block-size=2048 > b && /usr/bin/python3 -c \"b = bytearray(open('b', 'rb')"
       ".read()); i = (int.from_bytes(b[-8:-4], 'little') + 1) * 4; b[len(b) - 12 - i - 1] ^= 1; open('a', 'wb').write(b)\""},
      {"xz of many blocks cut short", "bsdtar -cf - -C src . | xz --block-size=2048 > b && head -c -3 b > a"},
      {"xz of many blocks, bytes changed in the middle",
       "bsdtar -cf - -C src . | xz --block-size=2048 > b && /usr/bin/python3 -c \"b = bytearray(open('b', 'rb').read()); "
       "b[len(b) // 2] ^= 0xFF; open('a', 'wb').write(b)\""},
      {"zstd header torn", "bsdtar -cf b --zstd -C src . && /usr/bin/python3 -c \"b = bytearray(open('b', 'rb').read()); "
                           "b[6:12] = bytes(6); open('a', 'wb').write(b)\""},
  };
  for (const auto& [name, make] : table) {
    SCOPED_TRACE(name);
    sys::testing::TempDir dir;
    make_tree(dir.path());
    ASSERT_TRUE(run_ok(dir.path(), make)) << make;
    ClientSettings settings;
    settings.spill_dir = dir.path();
    ForeignClient client(helper, settings, core_fs::testing::default_settings());
    // The plain listing is the yardstick: the one that tries to keep the stream has to end the
    // same way, be it with the same error or with the same entries and failures.
    auto plain = client.list(dir / "a", std::nullopt, false);
    auto kept = client.list(dir / "a", std::nullopt, true);
    ASSERT_EQ(plain.has_value(), kept.has_value());
    if (!plain) {
      EXPECT_EQ(kept.error().display(), plain.error().display());
    } else {
      EXPECT_EQ(our_listing(*kept), our_listing(*plain));
      ASSERT_EQ(kept->failures.size(), plain->failures.size());
      for (std::size_t i = 0; i < plain->failures.size(); ++i) {
        EXPECT_EQ(kept->failures[i].index, plain->failures[i].index);
        // The detail is compared too, since decoding by another route could find the same damage
        // but describe it differently.
        EXPECT_EQ(kept->failures[i].detail, plain->failures[i].detail);
      }
    }
    ForeignResult<ExtractOutcome> extracted = tl::unexpected(ForeignError::detailed(ForeignError::Kind::Protocol, ""));
    (void)extract_all(client, dir / "a", extracted);
    // Either outcome is allowed, as the damage may or may not stop the whole extraction. If it
    // succeeds, it must have decoded the archive itself.
    if (extracted) {
      EXPECT_FALSE(extracted->from_kept_stream);
    }
  }
}

// A traditional zip password that does not fit is found while listing.
TEST(RealHelper, WrongZipPasswordIsFoundWhileListing) {
  const std::filesystem::path helper = std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign";
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "no helper program at " << helper;
  if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
  sys::testing::TempDir dir;
  make_tree(dir.path());
  ASSERT_TRUE(run_ok(dir.path(), "cd src && zip -qr -P right ../a ."));
  // zip adds ".zip" to an archive name without an extension, so "../a" was written as a.zip.
  ASSERT_TRUE(run_ok(dir.path(), "mv a.zip a"));
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  const std::string wrong = "wrong";
  const std::vector<std::uint8_t> password(wrong.begin(), wrong.end());
  auto listed = client.list(dir / "a", password);
  ASSERT_FALSE(listed);
  // Only the kind is compared; the error's text is merely printed when the check fails.
  EXPECT_EQ(listed.error().kind(), ForeignError::Kind::WrongPassword) << listed.error().display();

  const std::string right = "right";
  const std::vector<std::uint8_t> good(right.begin(), right.end());
  // The same client and archive with the fitting password show that the refusal above was due to
  // the password and not to the archive.
  auto again = client.list(dir / "a", good);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(again->entries.empty());
}

}  // namespace
}  // namespace foreign
