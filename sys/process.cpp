#include "sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string>

namespace sys {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#else
constexpr bool kThreadSanitized = false;
#endif

// What the child reports through the error pipe before it dies: the errno of the failed step.
[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

rlim_t capped(std::uint64_t wanted, rlim_t hard) {
  rlim_t value = wanted > std::numeric_limits<rlim_t>::max() ? std::numeric_limits<rlim_t>::max()
                                                             : static_cast<rlim_t>(wanted);
  if (hard != RLIM_INFINITY && value > hard) value = hard;
  return value;
}

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit limit{soft, hard};
  return ::setrlimit(resource, &limit) == 0;
}

void close_from(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: close what a process of ours can plausibly hold.
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

// The child's step between fork and exec. Only async-signal-safe calls from here on.
[[noreturn]] void child_step(const char* program, char* const* envp, int stdin_fd, int stdout_fd, int stderr_fd,
                             int control_fd, int report_fd, const ChildLimits& limits) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGINT, &ignore, nullptr) != 0 || ::sigaction(SIGQUIT, &ignore, nullptr) != 0)
    child_fail(report_fd);
  // A signal the calling thread blocked would otherwise stay blocked, SIGXCPU included.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Every source goes above 3 first, so placing one cannot overwrite another.
  std::array<int, 4> sources{stdin_fd, stdout_fd, stderr_fd, control_fd};
  for (int& fd : sources) {
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
    if (fd < 0) child_fail(report_fd);
  }
  if (report_fd < 4) {
    int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 4);
    if (moved < 0) child_fail(report_fd);
    report_fd = moved;
  }
  for (int target = 0; target < 4; ++target) {
    if (::dup2(sources[static_cast<std::size_t>(target)], target) < 0) child_fail(report_fd);
  }
  // Nothing of the parent's beyond 0-3 reaches the program; the report pipe closes on exec.
  auto report = static_cast<unsigned>(report_fd);
  close_from(4, report - 1);
  close_from(report + 1, ~0U);

  rlimit current{};
  if (::getrlimit(RLIMIT_CPU, &current) != 0) child_fail(report_fd);
  std::uint64_t cpu_hard = limits.cpu_secs == std::numeric_limits<std::uint64_t>::max() ? limits.cpu_secs
                                                                                       : limits.cpu_secs + 1;
  if (!set_limit(RLIMIT_CPU, capped(limits.cpu_secs, current.rlim_max), capped(cpu_hard, current.rlim_max)))
    child_fail(report_fd);
  if (limits.file_size && !set_limit(RLIMIT_FSIZE, 0, 0)) child_fail(report_fd);
  if (!set_limit(RLIMIT_CORE, 0, 0)) child_fail(report_fd);
  if (limits.address_space && ::getrlimit(RLIMIT_AS, &current) == 0) {
    rlim_t mem = capped(limits.mem_bytes, current.rlim_max);
    set_limit(RLIMIT_AS, mem, mem);  // refused by some systems; the request's codec limit still holds
  }
  set_limit(RLIMIT_NPROC, 0, 0);

  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, envp);
  child_fail(report_fd);
}

}  // namespace

bool address_space_limit_usable() { return !kSanitized; }

bool file_size_limit_usable() { return !kThreadSanitized; }

Child::~Child() {
  if (pid_ <= 0 || reaped_) return;
  (void)kill();
  (void)wait();
}

IoResult<void> Child::kill() {
  if (pid_ <= 0 || reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0) return tl::unexpected(last_error());
  return {};
}

IoResult<int> Child::wait() {
  if (reaped_) return status_;
  if (pid_ <= 0) return tl::unexpected(error_of(ECHILD));
  int status = 0;
  if (retry_on_eintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) return tl::unexpected(last_error());
  status_ = status;
  reaped_ = true;
  return status_;
}

IoResult<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(last_error());
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

IoResult<SpawnedChild> spawn_confined(const std::filesystem::path& program, int stdin_fd, int control_fd,
                                      const ChildLimits& limits, const std::vector<std::string>& environment) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());
  const std::string path = program.string();
  // Built before the fork: the child may not allocate.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return tl::unexpected(last_error());
  if (pid == 0) {
    child_step(path.c_str(), envp.data(), stdin_fd, out->second.get(), err->second.get(), control_fd,
               report->second.get(), limits);
  }
  Child child(pid);
  out->second.reset();
  err->second.reset();
  report->second.reset();

  int child_errno = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&child_errno);
  while (got < sizeof child_errno) {
    ssize_t n = retry_on_eintr([&] { return ::read(report->first.get(), bytes + got, sizeof child_errno - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    (void)child.wait();
    return tl::unexpected(error_of(got == sizeof child_errno && child_errno != 0 ? child_errno : EIO));
  }
  return SpawnedChild{std::move(child), std::move(out->first), std::move(err->first)};
}

}  // namespace sys
