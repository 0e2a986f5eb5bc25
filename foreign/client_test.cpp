#include "foreign/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core-fs/test_support.hpp"
#include "sys/test_support.hpp"

namespace foreign {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const ListOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& e : outcome.entries) out.push_back(e.name);
  return out;
}

class FakeHelper : public ::testing::Test {
 protected:
  // An "archive" whose first word tells the fake helper what to do.
  std::filesystem::path archive(const std::string& word, std::uint64_t size = 0) {
    auto path = dir_ / (word + ".fake");
    std::ofstream(path) << word << '\n';
    if (size > 0) std::filesystem::resize_file(path, size);  // sparse: nothing written
    return path;
  }
  ForeignClient client(ClientSettings settings = {}) const {
    return ForeignClient(KX_FAKE_HELPER, settings, core_fs::testing::default_settings());
  }
  sys::testing::TempDir dir_;
};

// Reads the whole entry; the stream's error is the consumer's answer.
struct Collect {
  std::vector<std::string>* contents;
  sys::IoResult<void> operator()(const ForeignEntry&, EntryStream& stream) const {
    std::string text;
    std::uint8_t buf[3];
    for (;;) {
      auto n = stream.read(buf);
      if (!n) {
        contents->push_back(text + "!");
        return tl::unexpected(n.error());
      }
      if (*n == 0) break;
      text.append(buf, buf + *n);
    }
    contents->push_back(text);
    return {};
  }
};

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
  EXPECT_EQ(client->settings().time_max_secs, 600u);
  EXPECT_EQ(client->settings().stderr_max, 65536u);
}

TEST(ForeignClientLaunch, ExecFailureIsTheStartError) {
  sys::testing::TempDir dir;
  const auto helper = dir / "kestrix-foreign";
  std::ofstream(helper) << "not a program\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(dir / "a.zip") << "x";
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  auto listed = client.list(dir / "a.zip", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ForeignError::io(ForeignError::Kind::Start, std::make_error_code(std::errc::permission_denied)));
}

TEST(ForeignClientLaunch, ProcessorAllowanceGrowsWithTheArchive) {
  ClientSettings settings;
  EXPECT_EQ(cpu_allowance(settings, 0), 600u);
  EXPECT_EQ(cpu_allowance(settings, 3ULL << 20), 603u);
  EXPECT_EQ(cpu_allowance(settings, (3ULL << 20) - 1), 602u);
  settings.time_max_secs = UINT64_MAX;
  EXPECT_EQ(cpu_allowance(settings, 1ULL << 40), UINT64_MAX);
}

TEST_F(FakeHelper, StartsConfinedWithOnlyItsFourDescriptors) {
  // A descriptor of the front end without close-on-exec must not reach the helper.
  sys::UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);
  const std::string pw = "pw";
  auto listed = client().list(archive("report", 3ULL << 20),
                              std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_THAT(names(*listed),
              ElementsAre("fds=0,1,2,3", "argc=1", std::string("argv0=") + KX_FAKE_HELPER, "env=0",
                          "control=request:1,password:pw,end", "cpu=603/604", "fsize=0/0", "core=0/0",
                          "sigint=ignored"));
}

TEST_F(FakeHelper, TerminalInterruptDoesNotKillTheHelper) {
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
    settings.time_max_secs = c.time_max;
    auto listed = client(settings).list(archive(c.word), std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.expected) << listed.error().display();
  }
}

TEST_F(FakeHelper, UnknownInputIsACrashWithTheDiagnostics) {
  auto listed = client().list(archive("nonsense"), std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), ForeignError::Kind::Crashed);
  EXPECT_THAT(listed.error().detail(), HasSubstr("unknown archive 'nonsense'"));
}

TEST_F(FakeHelper, SlowButSteadyHelperIsNotTimedOut) {
  ClientSettings settings;
  settings.time_max_secs = 2;
  auto listed = client(settings).list(archive("trickle"), std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->entries.size(), 25u);
}

TEST_F(FakeHelper, KeepsTheHeadOfLongDiagnosticsWithoutBlocking) {
  auto c = client();
  auto fd = sys::UniqueFd(::open(archive("chatter").c_str(), O_RDONLY | O_CLOEXEC));
  auto run = c.launch(fd.get(), proto::Request{}, std::nullopt, 10);
  ASSERT_TRUE(run);
  ASSERT_TRUE((*run)->hello());
  auto done = (*run)->next();
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(std::holds_alternative<proto::Done>(done->value));
  (*run)->finish();
  const std::string& tail = (*run)->stderr_tail();
  // The fake writes 100 blocks of 1 KiB, each a letter and then "x"s.
  std::string head;
  for (int i = 0; i < 64; ++i) head += static_cast<char>('a' + i % 26) + std::string(1023, 'x');
  ASSERT_EQ(tail.size(), 65536u);
  EXPECT_TRUE(tail == head);
}

TEST_F(FakeHelper, EntryCountLimitStopsTheListing) {
  ClientSettings settings;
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
  EXPECT_THAT(listed->failures,
              ElementsAre(EntryFailure{5, "e5", EntryProblem(EntryProblem::Kind::Corrupt), "bad block"},
                          EntryFailure{0, "", EntryProblem(EntryProblem::Kind::Corrupt), "bad header"}));
}

TEST_F(FakeHelper, LongerThanDeclaredFailsOnlyThatEntry) {
  std::vector<std::string> contents;
  auto extracted = client().extract(archive("data"), {}, Collect{&contents});
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_THAT(contents, ElementsAre("!", "abc", "defg"));
  EXPECT_THAT(extracted->failures,
              ElementsAre(EntryFailure{0, "long", EntryProblem(EntryProblem::Kind::LongerThanDeclared), ""}));
}

TEST_F(FakeHelper, Budgets) {
  {
    SCOPED_TRACE("total budget 0");
    std::vector<std::string> contents;
    ExtractOptions options;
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
    options.entry_budget = 0;
    auto extracted = client().extract(archive("data"), options, Collect{&contents});
    ASSERT_TRUE(extracted) << extracted.error().display();
    EXPECT_EQ(extracted->failures.size(), 3u);
    for (const auto& failure : extracted->failures) {
      EXPECT_EQ(failure.problem, EntryProblem::too_large(0));
      EXPECT_EQ(failure.problem.display(), "запис більший за 0 Б");
    }
  }
}

TEST_F(FakeHelper, UnreadEntriesAreDiscardedQuietly) {
  std::vector<std::string> seen;
  auto extracted = client().extract(archive("data"), {}, [&](const ForeignEntry& entry, EntryStream&) {
    seen.push_back(entry.name);
    return sys::IoResult<void>{};
  });
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_TRUE(extracted->failures.empty());
  EXPECT_THAT(seen, ElementsAre("long", "abc", "defg"));
}

TEST_F(FakeHelper, ConsumerErrorEndsTheExtraction) {
  int calls = 0;
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  auto extracted = client().extract(archive("data"), {}, [&](const ForeignEntry&, EntryStream&) {
    ++calls;
    return sys::IoResult<void>(tl::unexpected(full));
  });
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), ForeignError::io(ForeignError::Kind::TargetWrite, full));
  EXPECT_EQ(calls, 1);
}

TEST(ForeignEntry, FromHeader) {
  core_fs::FsSettings fs = core_fs::testing::default_settings();
  auto rules = core_fs::NameRules::from_settings(fs);
  core_fs::risks::RiskChecker checker(fs);
  auto header = [](std::vector<std::uint8_t> path) {
    proto::EntryHeader h;
    h.path = std::move(path);
    h.index = 7;
    h.mtime = 1;
    h.mtime_nsec = 5;
    return h;
  };
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };

  auto exe = ForeignEntry::from_header(header(bytes("a/b\\c.exe")), rules, checker);
  ASSERT_EQ(exe.risks.size(), 1u);
  EXPECT_EQ(exe.risks[0].kind, core_fs::NameRisk::Kind::Executable);
  EXPECT_EQ(exe.risks[0].extension, "exe");
  EXPECT_EQ(exe.time, 1'000'000'005);
  EXPECT_EQ(exe.index, 7u);

  EXPECT_EQ(base_name("dir/"), "dir");
  EXPECT_EQ(base_name("a/b\\c.exe"), "c.exe");
  EXPECT_EQ(base_name("//"), "//");

  auto bad = ForeignEntry::from_header(header({'a', 0xFF, 'b'}), rules, checker);
  EXPECT_EQ(bad.name, "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(bad.name_utf8);
  EXPECT_TRUE(bad.path.has_value());
  EXPECT_EQ(bad.raw_path, (std::vector<std::uint8_t>{'a', 0xFF, 'b'}));

  auto late = header(bytes("x"));
  late.mtime = INT64_MAX / 2;
  EXPECT_FALSE(ForeignEntry::from_header(late, rules, checker).time);

  auto traversal = ForeignEntry::from_header(header(bytes("../x")), rules, checker);
  EXPECT_FALSE(traversal.path.has_value());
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
  std::ofstream(dir / "make.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + zip.string()).c_str()), 0);
  ForeignClient client(helper, {}, core_fs::testing::default_settings());
  auto listed = client.list(zip, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_THAT(names(*listed), ElementsAre("a.txt", "d/", "d/\xD0\xB6.txt"));
}

}  // namespace
}  // namespace foreign
