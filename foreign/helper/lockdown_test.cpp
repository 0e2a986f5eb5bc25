// What the helper can still do after its lock-down. Each probe runs in a fresh child process,
// since the lock-down cannot be undone.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foreign/helper/lockdown.hpp"
#include "foreign/helper/startup.hpp"
#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

// Everything `attempt` captures is the child's copy of the parent's memory, so the paths and
// descriptor numbers must be ready before the fork.
struct Probe {
  std::string name;
  std::function<bool()> attempt;  // true when the call worked
  bool works;
};

// Answers the child's verdict: 0 the call worked, 1 it failed, anything else the set-up broke.
int probe_in_child(const Probe& probe, int archive_fd, int out_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Both moves come before the lock-down, whose descriptor limit of 3 and allow-list without
    // dup2 leave no way to place them later. The higher-numbered originals stay open, since the
    // limit stops only new descriptors.
    if (::dup2(archive_fd, 0) < 0 || ::dup2(out_fd, 1) < 0) ::_exit(3);
    if (!lock_down()) ::_exit(4);
    ::_exit(probe.attempt() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal answers 5, so a crash is never taken for a call that was merely
  // refused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

// The byte is static because vmsplice lends the page to the pipe instead of copying it. The filter
// compares the descriptor's number: the pipe's write end is accepted as 1 and refused as `out[1]`.
bool lend_one_byte(int fd) {
  static char byte = 'x';
  iovec range{&byte, 1};
  return ::vmsplice(fd, &range, 1, 0) == 1;
}

TEST(HelperLockDown, Probes) {
  TempDir dir;
  write_file(dir / "archive", "archive bytes");
  const int archive_fd = ::open((dir / "archive").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(archive_fd, 0);
  int out[2];
  // The parent holds the read end until the last probe is done, since a write to a pipe without a
  // reader raises SIGPIPE. Nothing drains the pipe; the few single bytes sent fit in it.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string passwd = "/etc/passwd";

  const std::vector<Probe> probes = {
      {"open", [&] { return ::syscall(SYS_open, passwd.c_str(), O_RDONLY) >= 0; }, false},
      {"openat", [&] { return ::openat(AT_FDCWD, passwd.c_str(), O_RDONLY) >= 0; }, false},
      {"socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; }, false},
      {"fork",
       [] {
         const pid_t child = ::fork();
         if (child == 0) ::_exit(0);
         return child > 0;
       },
       false},
      {"execve",
       [] {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         char* const envp[] = {nullptr};
         ::execve("/bin/true", argv, envp);
         // Reached only when execve failed. A successful one replaces the child with a program
         // that exits 0, which the parent reads as "worked".
         return false;
       },
       false},
      {"pipe2",
       [] {
         int fds[2];
         return ::pipe2(fds, 0) == 0;
       },
       false},
      {"dup", [] { return ::dup(0) >= 0; }, false},
      {"raise NOFILE",
       [] {
         const rlimit more{64, 64};
         return ::setrlimit(RLIMIT_NOFILE, &more) == 0;
       },
       false},
      {"write fd 1", [] { return ::write(1, "x", 1) == 1; }, true},
      {"vmsplice fd 1", [] { return lend_one_byte(1); }, true},
      {"vmsplice to another pipe", [&] { return lend_one_byte(out[1]); }, false},
      {"pread fd 0",
       [] {
         char buffer[7];
         // An explicit offset keeps this independent of the file position, which all the children
         // share through the one descriptor opened by the parent.
         return ::pread(0, buffer, sizeof buffer, 0) == 7 && std::memcmp(buffer, "archive", 7) == 0;
       },
       true},
      {"a thread of this process",
       [] {
         // Through the C interface: the sanitizer cannot check std::thread's dynamic type here.
         static std::atomic<bool> ran{false};
         pthread_t thread{};
         if (::pthread_create(
                 &thread, nullptr, [](void*) -> void* { ran = true; return nullptr; }, nullptr) != 0)
           return false;
         return ::pthread_join(thread, nullptr) == 0 && ran.load();
       },
       true},
      {"a process through clone3",
       [] {
         clone_args args{};
         // With no flags and only an exit signal this asks for what fork does. The raw call
         // bypasses the C library's fallback to clone, so the filter's own answer is seen.
         args.exit_signal = SIGCHLD;
         const long child = ::syscall(SYS_clone3, &args, sizeof args);
         if (child == 0) ::_exit(0);
         return child > 0;
       },
       false},
      {"64 MiB allocation",
       [] {
         // 67,108,864 bytes, large enough for glibc's malloc to use mmap and for free to use
         // munmap. The memset then touches every page, so the memory is really obtained and not
         // just reserved.
         constexpr std::size_t kSize = 64U << 20;
         auto* block = static_cast<char*>(std::malloc(kSize));
         if (block == nullptr) return false;
         std::memset(block, 1, kSize);
         const bool ok = block[kSize - 1] == 1;
         std::free(block);
         return ok;
       },
       true},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.name);
    EXPECT_EQ(probe_in_child(probe, archive_fd, out[1]), probe.works ? 0 : 1);
  }
  ::close(out[0]);
  ::close(out[1]);
  ::close(archive_fd);
}

// Zip entries carry local times. The zone must be read before the lock-down: afterwards the
// zone file cannot be opened and every local time would silently be taken as UTC.
TEST(HelperLockDown, LocalTimesKeepTheZoneReadBeforehand) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Tokyo")) GTEST_SKIP() << "tzdata is not installed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setenv("TZ", "Asia/Tokyo", 1) != 0) ::_exit(3);
    load_time_zone();
    if (!lock_down()) ::_exit(4);
    std::tm midnight{};
    midnight.tm_year = 124;  // 2024-01-01 00:00 in Tokyo, nine hours ahead of UTC
    midnight.tm_mday = 1;
    // Lets mktime decide about summer time. The zeroed month is January and years count from 1900,
    // so midnight in UTC would be 1704067200; nine hours (32400 s) less gives the 1704034800
    // expected below.
    midnight.tm_isdst = -1;
    ::_exit(std::mktime(&midnight) == 1704034800 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the time was converted in another zone";
}

}  // namespace
}  // namespace foreign::helper::test
