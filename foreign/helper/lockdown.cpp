#include "foreign/helper/lockdown.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foreign/helper/startup.hpp"

namespace foreign::helper {
namespace {

// Landlock's third version; newer than the kernel headers of the build system.
constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14;

std::string failure(const char* call, int error) { return fmt::format("{}: {}", call, os_error_text(error)); }

// Every file-system access right the running kernel's Landlock knows, handled and granted to no
// path. A kernel without Landlock leaves this step out; the allow-list below still holds.
sys::Result<void, std::string> landlock_deny_files() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return {};
  std::uint64_t handled = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                          LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                          LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                          LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                          LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= kAccessFsTruncate;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = handled;
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return sys::fail(failure("landlock_create_ruleset", errno));
  const long restricted = syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0);
  const int error = errno;
  close(static_cast<int>(ruleset));
  if (restricted != 0) return sys::fail(failure("landlock_restrict_self", error));
  return {};
}

// A condition on argument `arg` of a call.
scmp_arg_cmp arg_equals(unsigned arg, scmp_datum_t value) { return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0}; }
scmp_arg_cmp arg_has_bits(unsigned arg, scmp_datum_t bits) { return scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, bits, bits}; }

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {}
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  ~Filter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  [[nodiscard]] bool valid() const { return ctx_ != nullptr; }

  // seccomp's calls answer a negative error number.
  int allow(int call) { return seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 0); }
  int allow_if(int call, scmp_arg_cmp cmp) { return seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 1, cmp); }
  int refuse(int call, int error) { return seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, 0); }
  int load() { return seccomp_load(ctx_); }

 private:
  scmp_filter_ctx ctx_;
};

sys::Result<void, std::string> load_allow_list() {
  Filter filter;
  if (!filter.valid()) return sys::fail(failure("seccomp_init", ENOMEM));
  // I/O on held descriptors, memory (guarded memory locks, protects and advises its pages),
  // futex, randomness, clocks and exit. Nothing that opens, creates or duplicates a descriptor,
  // starts a process, or changes a limit.
  for (const int call :
       {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(lseek),
        SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk),
        SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(mlock), SCMP_SYS(munlock), SCMP_SYS(futex),
        SCMP_SYS(getrandom), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
        SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigaction), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(sched_yield),
        SCMP_SYS(restart_syscall)}) {
    if (const int rc = filter.allow(call); rc < 0) return sys::fail(failure("seccomp_rule_add", -rc));
  }
  // fstat as glibc makes it: on a held descriptor, never by path.
  if (const int rc = filter.allow_if(SCMP_SYS(newfstatat), arg_has_bits(3, AT_EMPTY_PATH));
      rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  // The signal stack of the calling thread: the address sanitizer asks for it before a call
  // that does not return, and gives each thread it starts a stack of its own.
  if (const int rc = filter.allow(SCMP_SYS(sigaltstack)); rc < 0) return sys::fail(failure("seccomp_rule_add", -rc));
  // Reading a limit, never setting one.
  if (const int rc = filter.allow_if(SCMP_SYS(prlimit64), arg_equals(2, 0)); rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  // Entry data is lent to the output pipe, and only to it.
  if (const int rc = filter.allow_if(SCMP_SYS(vmsplice), arg_equals(0, 1)); rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  // Threads of this process, never a new process: a clone that shares the thread group. Decoding
  // runs on several threads where the format allows it; a thread inherits this filter.
  if (const int rc = filter.allow_if(SCMP_SYS(clone), arg_has_bits(0, CLONE_THREAD)); rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  // What the C library does in each new thread before running it: registers its restartable
  // sequence area (a refusal is fatal once the first thread registered one) and its robust
  // mutex list; and what its thread attributes read, which the address sanitizer asks for at
  // each thread's start: the processors the thread may run on.
  for (const int call : {SCMP_SYS(rseq), SCMP_SYS(set_robust_list), SCMP_SYS(sched_getaffinity)}) {
    if (const int rc = filter.allow(call); rc < 0) return sys::fail(failure("seccomp_rule_add", -rc));
  }
  // clone3 passes its flags in memory the filter cannot read: answering "not implemented" makes
  // the C library fall back to clone, whose flags the rule above checks.
  if (const int rc = filter.refuse(SCMP_SYS(clone3), ENOSYS); rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  // abort() signals this process only.
  if (const int rc = filter.allow_if(SCMP_SYS(tgkill), arg_equals(0, static_cast<scmp_datum_t>(getpid())));
      rc < 0)
    return sys::fail(failure("seccomp_rule_add", -rc));
  if (const int rc = filter.load(); rc < 0) return sys::fail(failure("seccomp_load", -rc));
  return {};
}

}  // namespace

sys::Result<void, std::string> lock_down() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return sys::fail(failure("prctl NO_NEW_PRIVS", errno));
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return sys::fail(failure("prctl DUMPABLE", errno));
  if (auto denied = landlock_deny_files(); !denied) return denied;
  const rlimit three{3, 3};
  if (setrlimit(RLIMIT_NOFILE, &three) != 0) return sys::fail(failure("setrlimit NOFILE", errno));
  return load_allow_list();
}

}  // namespace foreign::helper
