#include "sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/test_support.hpp"

namespace sys {
namespace {

// Everything until the end of the pipe: returns only once no process holds its write end.
std::string read_to_end(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const auto got = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

SpawnedChild shell(const std::string& script, const SpawnOptions& options = {}) {
  const std::vector<std::string> args{"sh", "-c", script};
  auto spawned = spawn(args, options);
  if (!spawned) throw std::runtime_error("sh did not start: " + spawned.error().message());
  return std::move(*spawned);
}

int exit_code(Child& child) {
  const auto status = child.wait();
  EXPECT_TRUE(status.has_value());
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(SysSpawn, RunsAToolFromThePathWithItsArgumentsAndTheEnvironment) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  auto run = shell(R"(printf '%s|%s|%s' "$0" "$1" "$HOME"; printf oops >&2; exit 3)");
  EXPECT_EQ(read_to_end(run.stdout_read), std::string("sh|") + "|" + home);
  EXPECT_EQ(read_to_end(run.stderr_read), "oops");
  EXPECT_EQ(exit_code(run.child), 3);
  EXPECT_EQ(exit_description(run.child.wait().value()), "exit status: 3");
  EXPECT_FALSE(run.stdin_write.valid());

  const std::vector<std::string> args{"printf", "%s;", "a b", "{c}", "$HOME"};  // no shell between
  auto direct = spawn(args);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(read_to_end(direct->stdout_read), "a b;{c};$HOME;");
  EXPECT_EQ(exit_code(direct->child), 0);
}

TEST(SysSpawn, InputFromTheNullDeviceOrAPipeAndOutputsToTheNullDevice) {
  auto from_null = shell("cat; echo end");  // would wait forever on an inherited terminal
  EXPECT_EQ(read_to_end(from_null.stdout_read), "end\n");
  EXPECT_EQ(exit_code(from_null.child), 0);

  auto piped = shell("tr a-z A-Z", {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Null});
  ASSERT_TRUE(piped.stdin_write.valid());
  EXPECT_FALSE(piped.stderr_read.valid());
  ASSERT_EQ(::write(piped.stdin_write.get(), "abc", 3), 3);
  piped.stdin_write.reset();
  EXPECT_EQ(read_to_end(piped.stdout_read), "ABC");
  EXPECT_EQ(exit_code(piped.child), 0);

  auto silent = shell("echo out; echo err >&2; test -w /proc/self/fd/1", {.out = Stdio::Null, .err = Stdio::Null});
  EXPECT_FALSE(silent.stdout_read.valid());
  EXPECT_EQ(exit_code(silent.child), 0);
}

TEST(SysSpawn, ClosesEveryOtherDescriptorAndLeadsItsOwnGroup) {
  // A descriptor without close-on-exec, as another thread of the program might hold one.
  const int inherited = ::fcntl(STDERR_FILENO, F_DUPFD, 40);
  ASSERT_GE(inherited, 40);
  UniqueFd keep(inherited);
  auto run = shell("test -e /proc/$$/fd/" + std::to_string(inherited) +
                   " && echo open || echo closed; cut -d' ' -f5 /proc/$$/stat");
  const std::string out = read_to_end(run.stdout_read);
  EXPECT_EQ(out, "closed\n" + std::to_string(run.child.pid()) + "\n");
  EXPECT_EQ(exit_code(run.child), 0);
}

TEST(SysSpawn, AKillReachesTheProcessesTheToolStarted) {
  // The script's own child keeps the output pipe open; only a kill of the group ends both.
  auto run = shell("sleep 600 & echo started; wait");
  char line[8] = {};
  ASSERT_EQ(::read(run.stdout_read.get(), line, 8), 8);
  ASSERT_TRUE(run.child.kill().has_value());
  EXPECT_EQ(read_to_end(run.stdout_read), "");  // end of file: nobody holds the pipe any more
  const auto status = run.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_TRUE(run.child.kill().has_value());  // reaped: nothing is signalled any more
  EXPECT_EQ(exit_description(*status), "signal: 9");
}

TEST(SysSpawn, AGivenEnvironmentIsTheWholeEnvironmentAndHoldsThePathSearched) {
  // Only what is given reaches the tool, and its PATH, not the caller's, finds the program.
  const std::vector<std::string> args{"sh", "-c", R"(printf '%s|%s|%s|%s' "$KX_ONE" "$PATH" "${HOME-none}" "$0")"};
  const std::vector<std::string> env{"PATH=/kx-none:/bin", "KX_ONE=a b"};
  auto run = spawn(args, {}, env);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(read_to_end(run->stdout_read), "a b|/kx-none:/bin|none|sh");
  EXPECT_EQ(exit_code(run->child), 0);

  const std::vector<std::string> elsewhere_env{"PATH=/kx-none"};
  const auto elsewhere = spawn(args, {}, elsewhere_env);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error(), std::errc::no_such_file_or_directory);

  // A file of that name that may not be run is passed over, and named when nothing else is found.
  const testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  { UniqueFd file(::open((dir / "sh").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }
  const std::vector<std::string> denied_env{"PATH=" + dir.string()};
  const auto denied = spawn(args, {}, denied_env);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), std::errc::permission_denied);
  const std::vector<std::string> later_env{"PATH=" + dir.string() + ":/bin"};
  auto found_later = spawn(args, {}, later_env);
  ASSERT_TRUE(found_later.has_value());
  EXPECT_EQ(exit_code(found_later->child), 0);
}

TEST(SysSpawn, StartFailuresAreTheSystemsErrors) {
  const std::vector<std::string> missing{"kx-no-such-program-here"};
  const auto not_found = spawn(missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error(), std::errc::no_such_file_or_directory);

  const std::vector<std::string> folder{"/"};
  const auto not_program = spawn(folder);
  ASSERT_FALSE(not_program.has_value());
  EXPECT_EQ(not_program.error(), std::errc::permission_denied);

  EXPECT_EQ(spawn(std::span<const std::string>()).error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace sys
