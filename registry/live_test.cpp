/*
 * Checks the measurements in three ways: the record and registry figures against a fake machine,
 * the path and text functions against known input, and LinuxMachine against findmnt, df, nproc and
 * date. The fixture's fake is shared with the registry it loads, so a test sets the fake's fields
 * and then asks. Comparisons with a tool are skipped where it is not installed. Where the process
 * itself must differ, in processor mask or time zone, a test runs its own binary again with one
 * disabled test selected and reads the line it prints.
 */
#include "registry/live.hpp"

#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace registry {
namespace {

namespace fs = std::filesystem;
using testing::FakeMachine;

class LiveFixture : public ::testing::Test {
 protected:
  std::string defaults = testing::defaults_text();
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();

  // The error text is evaluated only when the expectation fails, so a good result is never asked
  // for its error.
  Registry load(const std::string& settings = "") {
    auto loaded = Registry::load_texts(LoadInput{embedded::format(), defaults, embedded::messages_uk(),
                                                 UserSource{settings, "settings.toml"}, false, machine});
    EXPECT_TRUE(loaded) << loaded.error().display();
    return std::move(*loaded);
  }
};

// The thread count is the smallest of the cores, the configured maximum and what free memory
// allows, but at least one. A maximum of 0 sets no limit, and neither does a need of 0.
TEST_F(LiveFixture, WorkerThreadsFollowCoresMaxAndMemory) {
  struct Case {
    std::uint64_t cores;
    std::uint64_t ram_free;
    std::uint64_t max;
    std::uint64_t need;
    std::uint64_t expected;
  };
  constexpr std::uint64_t GiB = 1ULL << 30;
  // The 2048-core row fixes the rounding: 4294967296 / 100 is 42949672, times 50 is 2147483600,
  // and divided by 2097152 that gives 1023. Multiplying before dividing by 100 would give 1024. A
  // need of 64 GiB against 4 GiB free still leaves one thread.
  const std::vector<Case> cases = {
      {8, 4 * GiB, 0, 0, 8},          {8, 4 * GiB, 4, 0, 4},      {8, 4 * GiB, 16, 0, 8},
      {2048, 4 * GiB, 0, 2 << 20, 1023},  // (4 GiB / 100) × 50 / 2 MiB
      {8, 4 * GiB, 0, 64 * GiB, 1},   {8, 0, 0, 64 * GiB, 8},     {1, 4 * GiB, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cores << " cores, max " << c.max << ", need " << c.need);
    machine->core_count = c.cores;
    machine->mem = Memory{8 * GiB, c.ram_free};
    // Zero stands for a failed reading here. Memory then sets no limit, so the row with a need of
    // 64 GiB still expects all 8 threads.
    if (c.ram_free == 0) machine->mem = std::nullopt;
    // Loaded anew for each row, after the fake is set, because cores and memory are measured once
    // and then kept in the record.
    const Registry reg = load("[threads]\nmax = " + std::to_string(c.max) + "\n");
    EXPECT_EQ(reg.worker_threads(c.need), c.expected);
  }
}

TEST_F(LiveFixture, FileSystemNamesMapToTheirProfiles) {
  const Registry reg = load();
  struct Case {
    std::string type;
    std::string profile;
    std::optional<std::uint64_t> max_file_size;
    bool xattr;
    bool hardlinks;
  };
  // VFAT checks that matching ignores case while the reported type keeps it. The fat32 limit is 4
  // GiB less one byte. A type no profile lists, such as nfs4, and a failed reading both end at the
  // default profile.
  const std::vector<Case> cases = {
      {"ext4", "unix", std::nullopt, true, true},   {"tmpfs", "unix", std::nullopt, true, true},
      {"msdos", "fat32", 4294967295ULL, false, false}, {"VFAT", "fat32", 4294967295ULL, false, false},
      {"apfs", "apfs", std::nullopt, true, true},   {"fuseblk", "ntfs", std::nullopt, false, true},
      {"nfs4", "default", std::nullopt, false, false}, {"", "default", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // One registry serves every row: the type is asked of the machine at each call, so changing
    // the fake is enough.
    machine->fs_types = {{"/", c.type}};
    if (c.type.empty()) machine->fs_types.clear();  // the reading fails
    const FsCaps caps = reg.live().fs_caps("/");
    EXPECT_EQ(caps.fs_type, c.type);
    EXPECT_EQ(caps.profile_id, c.profile);
    EXPECT_EQ(caps.max_file_size, c.max_file_size);
    EXPECT_EQ(caps.xattr, c.xattr);
    EXPECT_EQ(caps.hardlinks, c.hardlinks);
    // An APFS volume can be formatted either way, so its profile leaves case sensitivity
    // undecided.
    if (c.profile == "apfs") {
      EXPECT_EQ(caps.case_sensitive, std::nullopt);
    }
  }
}

TEST_F(LiveFixture, WithoutAFallbackProfileTheAnswerIsAllFalse) {
  Live live = load().live();
  // Only this record's own profile map changes. The machine pointer is still the fixture's, so the
  // type set on the next line is seen.
  live.fs_profiles.erase("default");
  machine->fs_types = {{"/", "nfs"}};
  // The type that was read is kept although no profile fits it; the empty profile id tells the two
  // apart.
  EXPECT_EQ(live.fs_caps("/"), (FsCaps{std::nullopt, "nfs", "", false, false, false, false, std::nullopt}));
}

TEST_F(LiveFixture, ExtractionAllowanceIsFreeSpaceLessTheReserve) {
  const Registry reg = load();
  struct Case {
    std::uint64_t free;
    std::uint64_t expected;
  };
  // The reserve is 1 GiB: 3 GiB and 5 bytes free leave 2 GiB and 5 bytes. At 500 MiB the unsigned
  // difference must stop at 0 instead of wrapping to a huge allowance.
  for (const Case c : {Case{500ULL << 20, 0}, Case{1ULL << 30, 0}, Case{(3ULL << 30) + 5, (2ULL << 30) + 5}}) {
    machine->free = c.free;
    const auto allowance = reg.extract_total_max("/no/such/folder/anywhere");
    ASSERT_TRUE(allowance);
    EXPECT_EQ(*allowance, c.expected);
  }
}

TEST(NearestDir, MeasuresTheNearestExistingAncestor) {
  sys::testing::TempDir tmp;
  fs::create_directories(tmp / "a");
  EXPECT_EQ(live::nearest_dir(tmp / "a" / "new" / "deeper"), tmp / "a");
  // With the "." kept, the climb would stop at "a/.", which is a folder too but does not compare
  // equal to "a".
  EXPECT_EQ(live::nearest_dir(tmp / "a" / "." / "new"), tmp / "a");
  // Relies on the system having no folder /no.
  EXPECT_EQ(live::nearest_dir("/no/such/place"), fs::path("/"));
  const auto empty = live::nearest_dir("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, std::errc::invalid_argument);
  // A relative path starts from the current folder.
  EXPECT_EQ(live::nearest_dir("no-such-child-of-cwd"), fs::current_path());
}

TEST(MountInfo, DeviceDecidesElseTheLongestMountPoint) {
  // Only the /tmp line has an optional field before the dash, so the type is not at the same index
  // in every line. The \040 is an escaped blank.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 0:20 / /tmp rw shared:1 - tmpfs tmpfs rw\n"
      "24 22 0:21 / /mnt/my\\040disk rw - vfat /dev/sdb1 rw\n"
      "25 23 0:22 / /tmp/inner rw - btrfs /dev/sdc rw\n";
  struct Case {
    std::uint64_t major;
    std::uint64_t minor;
    std::string folder;
    std::string expected;
  };
  // Device 0:20 picks tmpfs although /anything lies under the root mount. Device 9:9 is on no
  // line, so the path decides: /tmp/innerx merely shares letters with /tmp/inner and belongs to
  // /tmp.
  for (const Case& c : {Case{0, 20, "/anything", "tmpfs"}, Case{9, 9, "/tmp/inner/x", "btrfs"},
                        Case{9, 9, "/tmp/innerx", "tmpfs"}, Case{9, 9, "/mnt/my disk/a", "vfat"},
                        Case{9, 9, "/home", "ext4"}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(fs_type_from_mountinfo(mountinfo, c.major, c.minor, c.folder), c.expected);
  }
}

// MemFree is there to be ignored. A text without MemAvailable gives none, not a record with a zero
// in it.
TEST(MemInfo, ReadsTotalAndAvailableInBytes) {
  const auto memory = memory_from_meminfo("MemTotal:       16318480 kB\nMemFree: 1 kB\nMemAvailable:    9000000 kB\n");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->total, 16318480ULL * 1024);
  EXPECT_EQ(memory->available, 9000000ULL * 1024);
  EXPECT_FALSE(memory_from_meminfo("MemTotal: 1 kB\n"));
}

// ---- our measurements against the system's own tools

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// With -T findmnt looks up the mount that holds a path, which need not be a mount point itself.
TEST(LinuxMachineOracle, FileSystemTypeMatchesFindmnt) {
  if (!sys::testing::have_tool("findmnt")) GTEST_SKIP() << "findmnt not found";
  const LinuxMachine machine;
  sys::testing::TempDir tmp;
  for (const fs::path& folder : {fs::path("/"), tmp.path(), fs::path("/proc"), fs::current_path()}) {
    SCOPED_TRACE(folder);
    const auto expected = sys::testing::command_output("findmnt -n -o FSTYPE -T " +
                                                      sys::testing::shell_quote(folder.string()));
    ASSERT_TRUE(expected);
    const auto ours = machine.fs_type_name(folder);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, trimmed(*expected));
  }
}

TEST(LinuxMachineOracle, FreeSpaceMatchesDf) {
  if (!sys::testing::have_tool("df")) GTEST_SKIP() << "df not found";
  const LinuxMachine machine;
  // Asks for bytes available to ordinary users, the same quantity free_bytes reports. No output
  // becomes -1, which the checks for at least 0 below turn into a failure.
  const auto df_avail = [] {
    const auto text = sys::testing::command_output("df -B1 --output=avail / | tail -n 1");
    return text ? std::stod(trimmed(*text)) : -1.0;
  };
  // Other tests write to the same disk while we measure, sometimes hundreds of megabytes at
  // once: our figure is read between two of df's, and must lie near the span they bracket.
  // A burst can still land between the readings, so a few tries are allowed.
  constexpr double slack = 64.0 * 1024 * 1024;
  // Kept outside the loop so that the checks after it judge the last try.
  double low = 0, high = 0, ours = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const double before = df_avail();
    const auto measured = machine.free_bytes("/");
    const double after = df_avail();
    ASSERT_TRUE(measured);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    ours = static_cast<double>(*measured);
    // Readings of 1000 and 900 MiB accept anything from 836 to 1064 MiB. The reading that is lower
    // may be either one, as space can be freed as well as used.
    low = std::min(before, after) - slack;
    high = std::max(before, after) + slack;
    if (ours >= low && ours <= high) break;
  }
  EXPECT_GE(ours, low);
  EXPECT_LE(ours, high);
}

// Both nproc and cores() count the processors this process may use, not those installed, so they
// agree under a restricted mask too.
TEST(LinuxMachineOracle, CoresMatchNprocAlsoUnderTaskset) {
  if (!sys::testing::have_tool("nproc")) GTEST_SKIP() << "nproc not found";
  const auto expected = sys::testing::command_output("nproc");
  ASSERT_TRUE(expected);
  EXPECT_EQ(LinuxMachine().cores(), std::stoull(trimmed(*expected)));

  if (!sys::testing::have_tool("taskset")) GTEST_SKIP() << "taskset not found";
  // Our own program re-run under a one-processor mask must measure one core.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child prints the test framework's own lines as well, so grep keeps just the one that
  // starts with cores=.
  const auto pinned = sys::testing::command_output(
      "taskset -c 0 " + sys::testing::shell_quote(self) +
      " --gtest_filter=LinuxMachineOracle.DISABLED_PrintCores --gtest_also_run_disabled_tests 2>/dev/null | grep '^cores='");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(trimmed(*pinned), "cores=1");
  // Confirms with nproc that the mask took effect, apart from our own measurement.
  EXPECT_EQ(trimmed(*sys::testing::command_output("taskset -c 0 nproc")), "1");
}

// Run by the test above under taskset; does nothing in a normal run.
TEST(LinuxMachineOracle, DISABLED_PrintCores) { std::printf("cores=%llu\n", static_cast<unsigned long long>(LinuxMachine().cores().value_or(0))); }

TEST(LinuxMachineOracle, UtcOffsetMatchesDate) {
  if (!sys::testing::have_tool("date")) GTEST_SKIP() << "date not found";
  // The empty entry is the zone this process runs in. The other two have offsets that are not
  // whole hours, so the minutes are tested as well.
  for (const char* zone : {"", "Asia/Kolkata", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Set in front of a command, TZ holds for that command alone; date and our own binary get the
    // same prefix.
    const std::string tz = zone[0] == '\0' ? "" : std::string("TZ=") + zone + " ";
    const auto expected = sys::testing::command_output(tz + "date -d @" + std::to_string(now) + " +%z");
    ASSERT_TRUE(expected);
    const std::string text = trimmed(*expected);
    const std::int64_t sign = text[0] == '-' ? -1 : 1;
    // The sign covers hours and minutes together: +0530 gives 19800 and -0330 gives -12600.
    // Applied to the hours only, the second would come out as -9000.
    const std::int64_t theirs = sign * (std::stoll(text.substr(1, 2)) * 3600 + std::stoll(text.substr(3, 2)) * 60);
    std::int64_t ours = 0;
    if (zone[0] == '\0') {
      // A failed conversion becomes -1, which can never equal an offset built from whole minutes.
      ours = LinuxMachine().utc_offset(now).value_or(-1);
    } else {
      // The zone of a child process: our own program run with TZ set.
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      const auto printed = sys::testing::command_output(
          tz + sys::testing::shell_quote(self) + " --gtest_filter=LinuxMachineOracle.DISABLED_PrintOffset" +
          " --gtest_also_run_disabled_tests 2>/dev/null | grep '^offset='");
      ASSERT_TRUE(printed);
      // Skips the seven characters of "offset=".
      ours = std::stoll(trimmed(*printed).substr(7));
    }
    EXPECT_EQ(ours, theirs);
  }
}

// The child's half of the test above, run there with TZ set. The text before the number must stay
// as it is, since the parent greps for it and cuts it off by length.
TEST(LinuxMachineOracle, DISABLED_PrintOffset) {
  std::printf("offset=%lld\n", static_cast<long long>(LinuxMachine().utc_offset(std::time(nullptr)).value_or(0)));
}

}  // namespace
}  // namespace registry
