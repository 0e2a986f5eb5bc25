#include "sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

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

// A handler of the parent's must never run in the child, which shares the parent's memory until
// it runs its program: every caught signal goes back to its default before any is let through.
void default_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    // Numbers the system keeps for itself are refused; they are left as they are.
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!caught) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    (void)::sigaction(sig, &fallback, nullptr);
  }
}

// The child's step between vfork and exec: it runs in the parent's memory, on the parent's
// stack below the caller, with the parent's thread waiting. Only async-signal-safe calls from
// here on, nothing allocated, nothing of the parent's written.
[[noreturn]] void child_step(const char* program, char* const* envp, int stdin_fd, int stdout_fd, int stderr_fd,
                             int control_fd, int extra_fd, int report_fd, const ChildLimits& limits) {
  default_handlers();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGINT, &ignore, nullptr) != 0 || ::sigaction(SIGQUIT, &ignore, nullptr) != 0)
    child_fail(report_fd);
  // A signal the calling thread blocked would otherwise stay blocked, SIGXCPU included.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Every source goes above 4 first, so placing one cannot overwrite another.
  std::array<int, 5> sources{stdin_fd, stdout_fd, stderr_fd, control_fd, extra_fd};
  const int placed = extra_fd >= 0 ? 5 : 4;
  for (int i = 0; i < placed; ++i) {
    int& fd = sources[static_cast<std::size_t>(i)];
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
    if (fd < 0) child_fail(report_fd);
  }
  if (report_fd < 5) {
    int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 5);
    if (moved < 0) child_fail(report_fd);
    report_fd = moved;
  }
  for (int target = 0; target < placed; ++target) {
    if (::dup2(sources[static_cast<std::size_t>(target)], target) < 0) child_fail(report_fd);
  }
  // Nothing of the parent's beyond what was placed reaches the program; the report pipe closes
  // on exec.
  auto report = static_cast<unsigned>(report_fd);
  close_from(static_cast<unsigned>(placed), report - 1);
  close_from(report + 1, ~0U);

  rlimit current{};
  if (::getrlimit(RLIMIT_CPU, &current) != 0) child_fail(report_fd);
  std::uint64_t cpu_hard = limits.cpu_secs == std::numeric_limits<std::uint64_t>::max() ? limits.cpu_secs
                                                                                       : limits.cpu_secs + 1;
  if (!set_limit(RLIMIT_CPU, capped(limits.cpu_secs, current.rlim_max), capped(cpu_hard, current.rlim_max)))
    child_fail(report_fd);
  if (limits.file_size) {
    const rlim_t most = capped(limits.file_size_max, RLIM_INFINITY);
    if (!set_limit(RLIMIT_FSIZE, most, most)) child_fail(report_fd);
  }
  if (!set_limit(RLIMIT_CORE, 0, 0)) child_fail(report_fd);
  if (limits.address_space && ::getrlimit(RLIMIT_AS, &current) == 0) {
    rlim_t mem = capped(limits.mem_bytes, current.rlim_max);
    set_limit(RLIMIT_AS, mem, mem);  // refused by some systems; the request's codec limit still holds
  }
  if (!limits.threads) set_limit(RLIMIT_NPROC, 0, 0);

  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, envp);
  child_fail(report_fd);
}

// What the child needs, in memory the child only reads.
struct ChildArgs {
  const char* program;
  char* const* envp;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int control_fd;
  int extra_fd;
  int report_fd;
  const ChildLimits* limits;
};

// Starts the child and returns in the parent only; nothing of this frame lives on past vfork but
// what `args` points to.
[[gnu::noinline]] pid_t start_child(const ChildArgs& args) {
  const pid_t pid = ::vfork();
  if (pid == 0) {
    child_step(args.program, args.envp, args.stdin_fd, args.stdout_fd, args.stderr_fd, args.control_fd,
               args.extra_fd, args.report_fd, *args.limits);
  }
  return pid;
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
  if (::kill(leads_group_ ? -pid_ : pid_, SIGKILL) != 0) return tl::unexpected(last_error());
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

std::string exit_description(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
  return "wait status: " + std::to_string(wait_status);
}

IoResult<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(last_error());
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

IoResult<SpawnedChild> spawn_confined(const std::filesystem::path& program, int stdin_fd, int control_fd,
                                      const ChildLimits& limits, const std::vector<std::string>& environment,
                                      int extra_fd) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  // A child that writes frames of a quarter MiB writes a few of them on into a pipe of this size
  // while the parent is busy, and wakes it once per frame rather than per 64 KiB. Where the
  // system's pipe limits refuse the size, the default pipe serves.
  constexpr int kOutputPipeBytes = 1 << 20;
  (void)::fcntl(out->first.get(), F_SETPIPE_SZ, kOutputPipeBytes);
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());
  const std::string path = program.string();
  // Built before the vfork: the child may not allocate.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // vfork, not fork: a fork marks every page of ours copy-on-write, and each page written after
  // it (a large run frees its whole plan at the end) then costs a fault. Every signal stays
  // blocked until the child has put back its handlers' defaults.
  const ChildArgs args{path.c_str(),       envp.data(), stdin_fd, out->second.get(),   err->second.get(),
                       control_fd,        extra_fd,    report->second.get(), &limits};
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  if (int rc = ::pthread_sigmask(SIG_SETMASK, &all, &previous); rc != 0) return tl::unexpected(error_of(rc));
  const pid_t pid = start_child(args);
  const int vfork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return tl::unexpected(error_of(vfork_errno));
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
  return SpawnedChild{std::move(child), std::move(out->first), std::move(err->first), UniqueFd()};
}

namespace {

// The attributes and file actions of one posix_spawn call, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }

  [[nodiscard]] bool ready() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// The child's end of one standard descriptor: the null device, the given end of a new pipe, or
// the caller's own. Returns the error number of posix_spawn's call style (0 for success).
int place_stdio(posix_spawn_file_actions_t* actions, int target, Stdio how, int pipe_end) {
  if (how == Stdio::Inherit) return 0;
  if (how == Stdio::Null) {
    return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  return ::posix_spawn_file_actions_adddup2(actions, pipe_end, target);
}

// The value of PATH in an environment of "NAME=value" entries; the C library's default search
// path when it has none, as exec does.
std::string_view search_path(std::span<const std::string> env) {
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) return std::string_view(entry).substr(5);
  }
  return "/bin:/usr/bin";
}

// The program a name stands for on the PATH of `env`, as execvp finds it: the first executable
// regular file; EACCES when only files that may not be run were found, ENOENT when none.
IoResult<std::string> find_program(const std::string& name, std::span<const std::string> env) {
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return tl::unexpected(error_of(ENOENT));
  std::string_view path = search_path(env);
  bool denied = false;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;  // empty: the working folder
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return tl::unexpected(error_of(denied ? EACCES : ENOENT));
}

// Both forms of `spawn`; `env` null: the caller's environment.
IoResult<SpawnedChild> spawn_in(std::span<const std::string> args, const SpawnOptions& options,
                                const std::span<const std::string>* env) {
  if (args.empty()) return tl::unexpected(error_of(EINVAL));
  // The parent's ends of the pipes: [0] input write, [1] output read, [2] error read; the child's
  // ends stay in `child_ends` and close here once the child has its copies.
  std::array<UniqueFd, 3> parent_ends;
  std::array<UniqueFd, 3> child_ends;
  const std::array<Stdio, 3> how{options.in, options.out, options.err};
  for (std::size_t i = 0; i < how.size(); ++i) {
    if (how[i] != Stdio::Pipe) continue;
    auto ends = make_pipe();
    if (!ends) return tl::unexpected(ends.error());
    if (i == 0) {
      child_ends[i] = std::move(ends->first);
      parent_ends[i] = std::move(ends->second);
    } else {
      parent_ends[i] = std::move(ends->first);
      child_ends[i] = std::move(ends->second);
    }
  }

  SpawnSetup setup;
  if (!setup.ready()) return tl::unexpected(error_of(ENOMEM));
  for (std::size_t i = 0; i < how.size(); ++i) {
    if (int rc = place_stdio(setup.actions(), static_cast<int>(i), how[i], child_ends[i].get()); rc != 0)
      return tl::unexpected(error_of(rc));
  }
  // Descriptors that other threads opened without close-on-exec must not reach the tool either.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3); rc != 0)
    return tl::unexpected(error_of(rc));

  sigset_t none;
  sigset_t defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int rc = ::posix_spawnattr_setflags(setup.attr(), flags); rc != 0) return tl::unexpected(error_of(rc));
  if (int rc = ::posix_spawnattr_setpgroup(setup.attr(), 0); rc != 0) return tl::unexpected(error_of(rc));
  if (int rc = ::posix_spawnattr_setsigmask(setup.attr(), &none); rc != 0) return tl::unexpected(error_of(rc));
  if (int rc = ::posix_spawnattr_setsigdefault(setup.attr(), &defaults); rc != 0)
    return tl::unexpected(error_of(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // glibc's posix_spawn returns only once the child has run exec or failed, and reports a
  // failed exec as its error; the child's group exists by then, so a kill cannot miss it.
  pid_t pid = -1;
  if (env == nullptr) {
    if (int rc = ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ); rc != 0)
      return tl::unexpected(error_of(rc));
  } else {
    // posix_spawnp would search the caller's PATH, not the given one.
    auto program = find_program(args[0], *env);
    if (!program) return tl::unexpected(program.error());
    std::vector<char*> envp;
    envp.reserve(env->size() + 1);
    for (const std::string& entry : *env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (int rc = ::posix_spawn(&pid, program->c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
        rc != 0)
      return tl::unexpected(error_of(rc));
  }
  return SpawnedChild{Child(pid, true), std::move(parent_ends[1]), std::move(parent_ends[2]),
                      std::move(parent_ends[0])};
}

}  // namespace

IoResult<SpawnedChild> spawn(std::span<const std::string> args, const SpawnOptions& options) {
  return spawn_in(args, options, nullptr);
}

IoResult<SpawnedChild> spawn(std::span<const std::string> args, const SpawnOptions& options,
                             std::span<const std::string> env) {
  return spawn_in(args, options, &env);
}

}  // namespace sys
