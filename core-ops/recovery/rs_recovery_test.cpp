/*
 * Exercises RsRecovery, which appends a recovery record to a volume through a ByteWriter, and the
 * conversion of its errors into OpError. The fixture makes writers with a chosen memory budget,
 * and that budget decides whether the area is built in memory or goes through a scratch file in
 * the fixture's folder. Collect keeps the appended bytes so that tests can compare them with the
 * planned length or with another run. The fixture's cancel token is handed to the writers it
 * makes, so cancelling it later still reaches them. The scratch file is also observed from
 * outside, by running this same binary under strace with a single test selected.
 */
#include "core-ops/recovery/rs_recovery.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-ops/error.hpp"
#include "core-ops/test_support.hpp"
#include "core-recovery/area.hpp"
#include "core-recovery/sources.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace core_ops::recovery {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using core_ops::testing::TempDir;

using core_ops::testing::english_registry;

// Built on the first call and kept for the rest of the run, so the returned reference stays valid
// and the configs and the protection keys refer to the same suite.
const core_crypto::suite::Suite& suite() {
  static const auto made = *core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      english_registry().format(), core_crypto::suite::SuiteSettings::from_defaults(english_registry().defaults())));
  return made;
}

// The budget is set while the config is still mutable; afterwards it is shared as const. Tests use
// it to pick the route: 1 << 24 (16 MiB) holds the area in memory, while 4096 is too small for a
// 10 % record over 400,000 bytes, which is roughly 40,000 bytes.
std::shared_ptr<const core_recovery::RecConfig> config_with_budget(std::uint64_t budget) {
  auto config = core_recovery::rec_config(english_registry(), suite());
  // A failure throws because gtest's ASSERT macros work only in functions that return void. The
  // exception fails the running test with the error's text.
  if (!config) throw std::runtime_error(config.error().display());
  config->mem_budget = budget;
  return std::make_shared<const core_recovery::RecConfig>(std::move(*config));
}

// Arguments as "name=text" lines, for comparing.
std::vector<std::string> args_of(const OpError& error) {
  std::vector<std::string> texts;
  for (const auto& arg : error.args) texts.push_back(std::string(arg.name) + "=" + arg.text);
  return texts;
}

using core_ops::testing::noise;

// Collects what the writer appends to the volume; can be told to fail.
class Collect final : public core_format::recovery::ByteWriter {
 public:
  Bytes bytes;
  std::function<void()> on_write;
  core_format::IoResult<void> write(std::span<const std::uint8_t> b) override {
    // Runs before the bytes are stored and while the writer is still inside its own write, which
    // lets a test inspect the folder at that moment. An unset function is skipped.
    if (on_write) on_write();
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
  core_format::IoResult<void> flush() override { return {}; }
};

class RsRecoveryTest : public ::testing::Test {
 protected:
  // "op" and 812 become parts of the scratch file's name, ".op.812.rec", so two writers made here
  // aim at the same path. Tests that place or look for that file depend on these two values.
  std::unique_ptr<RsRecovery> make(std::uint8_t pct, std::uint64_t budget, bool keyed = false) {
    auto made = RsRecovery::create(config_with_budget(budget), pct, keyed, dir.path(), "op", RecProgress(cancel), 812);
    if (!made) throw std::runtime_error(made.error().display());
    return std::move(*made);
  }
  // The directory iterator leaves out just "." and "..", so the dot-named scratch file would be
  // listed. An empty result therefore shows that it is gone.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(entry.path().filename());
    return found;
  }

  // Writers are locals of the test bodies and are destroyed before these members, so the folder
  // and the token outlive them.
  TempDir dir;
  CancelToken cancel;
};

TEST_F(RsRecoveryTest, PercentagesAndModes) {
  // 0 % is accepted and writes nothing.
  auto none = make(0, 1 << 20);
  EXPECT_EQ(none->recovery_len(100'000), 0U);
  Collect out;
  const core_format::MemoryAt data(noise(100'000, 1));
  ASSERT_TRUE(none->write(data, nullptr, out));
  EXPECT_TRUE(out.bytes.empty());

  // 2 % is not a preset.
  auto refused = RsRecovery::create(config_with_budget(1 << 20), 2, false, dir.path(), "op", RecProgress(cancel), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core_recovery::RecErrorKind::NotPreset);
  const auto error = OpError::from_recovery(refused.error());
  EXPECT_EQ(error.msg_id, "error.recovery_percent");
  EXPECT_EQ(error.kind, FailKind::Damaged);
  EXPECT_EQ(args_of(error), std::vector<std::string>{"pct=2"});
  // This overload takes the registry itself instead of a prepared config, and no number for the
  // scratch name. The percentage 5 is accepted where 2 was refused.
  auto from_registry = RsRecovery::create(english_registry(), 5, false, dir.path(), "op", RecProgress(cancel));
  ASSERT_TRUE(from_registry) << from_registry.error().display();

  // Keys for a writer of plain records, and none for a keyed one.
  auto rk = *core_crypto::Guarded::copy_of(noise(32, 2));
  auto pk = *core_crypto::Guarded::copy_of(noise(32, 3));
  const core_format::recovery::Protection keys{suite(), rk, pk};
  // Covers both mismatches: a plain writer that is handed keys, and a keyed writer that gets none.
  // The refusal has to come before the first byte is appended, or the volume would be left with
  // part of a record.
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    auto writer = make(5, 1 << 20, keyed);
    Collect collected;
    auto wrong = writer->write(data, keyed ? nullptr : &keys, collected);
    ASSERT_FALSE(wrong);
    // The text is Ukrainian for "the recovery record mode does not match".
    EXPECT_EQ(wrong.error().display(), "режим запису відновлення не збігається");
    EXPECT_TRUE(collected.bytes.empty());
  }
}

// Whatever `recovery_len` says is what `write` appends, 0 included.
TEST_F(RsRecoveryTest, WritesExactlyWhatItPlanned) {
  // One writer serves all four lengths, so nothing kept from an earlier write may change the size
  // of a later record.
  auto writer = make(5, 1 << 24);
  // The lengths are an empty volume, a single byte, a power of two, and 300,001, which is not a
  // multiple of 4096 and so ends in a partial piece at that size.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300'001}}) {
    SCOPED_TRACE(n);
    Collect out;
    ASSERT_TRUE(writer->write(core_format::MemoryAt(noise(n, 4)), nullptr, out));
    EXPECT_EQ(out.bytes.size(), writer->recovery_len(n));
  }
}

// A budget smaller than the area: the area goes through the scratch file, which is gone
// afterwards; the bytes equal those built in memory.
TEST_F(RsRecoveryTest, LargeAreaGoesThroughTheScratchFile) {
  const Bytes content = noise(400'000, 5);
  const core_format::MemoryAt data(content);
  Collect in_memory;
  ASSERT_TRUE(make(10, 1 << 24)->write(data, nullptr, in_memory));
  // Guards the premise of the test: if the record fitted into 4096 bytes, the small budget below
  // could be enough and the scratch file would not be needed.
  ASSERT_GT(in_memory.bytes.size(), 4096U);

  auto small = make(10, 4096);
  const auto scratch = small->scratch_path();
  EXPECT_EQ(scratch, dir.path() / ".op.812.rec");
  Collect through_file;
  bool seen = false;
  // Looks while the record is being appended, since the file is gone once write returns. The flag
  // latches, so one sighting is enough even if a later call comes after the removal.
  through_file.on_write = [&] { seen = seen || fs::exists(scratch); };
  ASSERT_TRUE(small->write(data, nullptr, through_file));
  EXPECT_TRUE(seen) << "the scratch file was never there";
  EXPECT_EQ(through_file.bytes, in_memory.bytes);
  EXPECT_TRUE(names().empty());

  // The record repairs the bytes it protects.
  auto joined = std::make_shared<core_recovery::MemFile>();
  Bytes damaged = content;
  // XOR with 0xFF flips all eight bits, so the byte is certain to differ whatever the noise held.
  // One changed byte lies in one block, hence the single damaged data block expected below.
  damaged[1000] ^= 0xFF;
  ASSERT_TRUE(joined->write_at(0, damaged));
  // The record follows directly after the data, at offset 400,000. The AreaKnown given to the
  // check describes exactly this place and length.
  ASSERT_TRUE(joined->write_at(damaged.size(), in_memory.bytes));
  const RecProgress progress(cancel);
  auto checked = core_recovery::check_and_repair(*config_with_budget(1 << 24), *joined,
                                                 core_recovery::AreaKnown{content.size(), in_memory.bytes.size()},
                                                 content.size(), nullptr, true, true, progress);
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(checked->damage.damaged_data.size(), 1U);
  Bytes repaired(content.size());
  ASSERT_TRUE(joined->read_at(0, repaired));
  EXPECT_EQ(repaired, content);
  EXPECT_GT(progress.done(), 0U);
}

TEST_F(RsRecoveryTest, ScratchFileIsRemovedAfterCancellationAndNeverReplaced) {
  const core_format::MemoryAt data(noise(400'000, 6));
  auto writer = make(10, 4096);
  // Cancelled after the writer was made but before it writes, so the run must end with no bytes
  // appended and no scratch file left behind.
  cancel.cancel();
  Collect out;
  EXPECT_FALSE(writer->write(data, nullptr, out));
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_TRUE(names().empty());

  // Occupies the scratch path with foreign content. The token is still cancelled here, so
  // expecting file_exists also requires the collision to be reported ahead of the cancellation.
  core_ops::testing::write_file(dir.path() / ".op.812.rec", "someone's file");
  auto fresh = make(10, 4096);
  auto taken = fresh->write(data, nullptr, out);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), std::errc::file_exists);
  // The content must survive both ways of losing it: being overwritten by the writer, and being
  // unlinked by the writer's cleanup after the failed creation.
  EXPECT_EQ(core_ops::testing::read_file(dir.path() / ".op.812.rec"), "someone's file");
}

// The scratch file seen from outside: created new in the given folder and unlinked again. The
// subject runs only inside the traced child.
constexpr const char* kTracedDirVariable = "KX_SCRATCH_TRACED_DIR";

TEST(RsRecoveryTraced, Subject) {
  const char* traced = std::getenv(kTracedDirVariable);
  // The variable is set on the strace command line, so an ordinary run of the whole binary skips
  // this test.
  if (traced == nullptr) GTEST_SKIP() << "runs only under the strace test";
  CancelToken cancel;
  // Uses the same name parts and the same small budget as the fixture, so the scratch file is
  // needed and gets the name that the strace test searches for.
  auto writer = RsRecovery::create(config_with_budget(4096), 10, false, traced, "op", RecProgress(cancel), 812);
  ASSERT_TRUE(writer) << writer.error().display();
  Collect out;
  EXPECT_TRUE((*writer)->write(core_format::MemoryAt(noise(400'000, 7)), nullptr, out));
  EXPECT_FALSE(out.bytes.empty());
}

TEST(RsRecoveryStrace, TheScratchFileIsCreatedNewInTheGivenFolder) {
  using sys::testing::shell_quote;
  if (!sys::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  // The spaces in the folder name make the command depend on proper shell quoting.
  const auto folder = dir / "beside the archive";
  fs::create_directories(folder);
  const auto log = dir / "trace.log";
  // Leak detection is switched off because LeakSanitizer cannot run under ptrace. The option -f
  // follows threads and child processes, so a file opened on another thread is logged too. The
  // link /proc/self/exe is resolved here, because inside the command it would name a different
  // program.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(kTracedDirVariable) + "=" +
                              shell_quote(folder.string()) + " strace -f -o " + shell_quote(log.string()) +
                              " -e trace=open,openat,creat,unlink,unlinkat " +
                              shell_quote(fs::read_symlink("/proc/self/exe").string()) +
                              " --gtest_filter=RsRecoveryTraced.Subject >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(log))
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?)";
  // strace prints path arguments in double quotes. Including the quotes matches the complete path
  // and not a longer one that merely starts with it.
  const std::string scratch = "\"" + (folder / ".op.812.rec").string() + "\"";
  std::vector<std::string> created;
  std::vector<std::string> removed;
  std::istringstream trace(core_ops::testing::read_file(log));
  for (std::string line; std::getline(trace, line);) {
    if (line.find(scratch) == std::string::npos) continue;
    if (line.find("open") != std::string::npos) created.push_back(line);
    if (line.find("unlink") != std::string::npos) removed.push_back(line);
  }
  // Exactly one open means the file is not reopened by name after its creation.
  ASSERT_EQ(created.size(), 1U) << "the scratch file was not created in the folder";
  EXPECT_NE(created[0].find("O_CREAT"), std::string::npos) << created[0];
  // O_EXCL together with O_CREAT makes the call fail if the name exists, symbolic links included.
  // Mode 0600 limits access to the owner, and "= -1" is how strace shows a failed call.
  EXPECT_NE(created[0].find("O_EXCL"), std::string::npos) << created[0];
  EXPECT_NE(created[0].find("0600"), std::string::npos) << created[0];
  EXPECT_EQ(created[0].find("= -1"), std::string::npos) << created[0];
  ASSERT_EQ(removed.size(), 1U) << "the scratch file was not unlinked";
  EXPECT_EQ(removed[0].find("= -1"), std::string::npos) << removed[0];
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(RecoveryErrors, ConversionTable) {
  using core_recovery::RecError;
  struct Case {
    RecError error;
    std::string_view key;
    FailKind kind;
  };
  const std::vector<Case> cases{
      {RecError::registry_mismatch("x"), "error.settings_invalid", FailKind::Damaged},
      {RecError::not_preset(7, {1, 5}), "error.recovery_percent", FailKind::Damaged},
      {RecError::io_failure("read", 5, core_recovery::IoError::from_errno(EIO)), "error.recovery_io", FailKind::Failed},
      {RecError::header("x"), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::unknown_critical(9), "app.update_required", FailKind::NeedsNewer},
      {RecError::variant(9), "app.update_required", FailKind::NeedsNewer},
      {RecError::bad_geometry("x"), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::both_copies(), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::hidden_needs_keys(), "error.wrong_password", FailKind::WrongPassword},
      {RecError::parity_short(3, 1), "error.parity_too_many_lost", FailKind::Damaged},
      {RecError::cancelled(), "summary.failed", FailKind::Failed},
      {RecError::worker_panic(), "summary.failed", FailKind::Damaged},
  };
  // The error's own display text must survive as the detail, since several different errors share
  // one message: header, bad_geometry and both_copies all become error.recovery_area_damaged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto converted = OpError::from_recovery(c.error);
    EXPECT_EQ(converted.msg_id, c.key);
    EXPECT_EQ(converted.kind, c.kind);
    EXPECT_EQ(converted.detail, c.error.display());
    EXPECT_EQ(core_ops::testing::languages_left_unfilled(converted.msg_id, converted.args), std::vector<std::string>{});
  }
  EXPECT_EQ(args_of(OpError::from_recovery(RecError::parity_short(3, 1))),
            (std::vector<std::string>{"lost=3", "spare=1"}));
  const auto io = OpError::from_io("/a/b.kstx", "Input/output error");
  EXPECT_EQ(io.msg_id, "error.target_unavailable");
  EXPECT_EQ(args_of(io), std::vector<std::string>{"path=/a/b.kstx"});
  EXPECT_EQ(io.detail, "Input/output error");
}

}  // namespace
}  // namespace core_ops::recovery
