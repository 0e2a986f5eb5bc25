#pragma once

// Starting child programs. `spawn` runs an ordinary tool with arguments and the inherited
// environment in a process group of its own; `spawn_confined` starts the sandboxed helper with
// its standard descriptors and one control descriptor in place, resource limits set, only the
// environment it is given and no arguments. Between fork and exec the child makes
// async-signal-safe calls only, since the parent may run other threads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

namespace sys {

struct ChildLimits {
  std::uint64_t cpu_secs = 0;    // soft limit; the hard one is a second above
  std::uint64_t mem_bytes = 0;   // address space
  bool address_space = true;     // off where a sanitizer reserves terabytes of address space
  bool file_size = true;         // a file-size limit of 0; off where the thread sanitizer writes a file
  // With file_size, the limit instead of 0: a child handed a file to write may write that much.
  std::uint64_t file_size_max = 0;
  // The child may start threads of its own: the process-count limit, otherwise 0, is left as it
  // is (a thread counts as a process there). Its system-call filter still refuses a new process.
  bool threads = false;
};

// Whether the address-space limit can be applied to a child of this build.
[[nodiscard]] bool address_space_limit_usable();
// Whether a child of this build survives a file-size limit of 0: the thread sanitizer's runtime
// writes about half a MiB to a file at start and would die of SIGXFSZ.
[[nodiscard]] bool file_size_limit_usable();

// A started child; killed and reaped by the destructor when nobody waited for it.
class Child {
 public:
  Child() = default;
  // `leads_group`: the child leads a process group of its own, and a kill reaches the whole group.
  explicit Child(pid_t pid, bool leads_group = false) : pid_(pid), leads_group_(leads_group) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept
      : pid_(other.pid_), leads_group_(other.leads_group_), status_(other.status_), reaped_(other.reaped_) {
    other.pid_ = -1;
  }
  Child& operator=(Child&&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // SIGKILL, to the child's whole process group when it leads one, so a wrapper script that
  // forked cannot leave a process behind that holds its pipes open. A reaped child is never
  // signalled: its process id, and so its group id, may belong to someone else by then. Until
  // it is reaped the child holds both ids, even after it ended.
  IoResult<void> kill();
  // Waits for the end; the raw wait status. Later calls return the same status.
  IoResult<int> wait();
  // Gives the child up: it is neither killed nor waited for by this object and runs on by
  // itself (a program started for the user, a helper that outlives its parent). Its process id.
  pid_t release() {
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

 private:
  pid_t pid_ = -1;
  bool leads_group_ = false;
  int status_ = 0;
  bool reaped_ = false;
};

struct SpawnedChild {
  Child child;
  UniqueFd stdout_read;   // invalid when the output goes to the null device
  UniqueFd stderr_read;   // likewise
  UniqueFd stdin_write;   // `spawn` with a piped input only
};

// Where one standard descriptor of a spawned tool leads: the null device, a new pipe, or the
// caller's own descriptor (for a program that talks to the user, such as the system opener).
enum class Stdio : std::uint8_t { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
};

// Starts `args[0]` (looked up on PATH when it holds no "/") with the rest as its arguments and
// the inherited environment, no shell in between. Standard input, output and error lead to the
// null device or to new pipes as `options` say; every other descriptor is closed in the child,
// whatever its close-on-exec flag. The child leads a new process group, has no blocked signals
// and the default action for SIGPIPE. The error is the system's, ENOENT for a program that is
// not found and EINVAL for no arguments.
IoResult<SpawnedChild> spawn(std::span<const std::string> args, const SpawnOptions& options = {});
// The same with `env` ("NAME=value" entries) as the tool's whole environment; the program is
// looked up on the PATH it holds (the C library's default search path when it holds none).
IoResult<SpawnedChild> spawn(std::span<const std::string> args, const SpawnOptions& options,
                             std::span<const std::string> env);

// Starts `program` with `stdin_fd` as descriptor 0, new pipes on 1 and 2, `control_fd` on 3 and
// `extra_fd`, when one is given, on 4; every other descriptor is closed, SIGINT and SIGQUIT are ignored (the terminal's interrupt
// reaches the parent, which cancels through the operation) and `limits` are applied. The child's
// environment is `environment` ("NAME=value" entries) and nothing else. A failure in the child
// before the program runs, exec's included, is returned here as the start error.
IoResult<SpawnedChild> spawn_confined(const std::filesystem::path& program, int stdin_fd, int control_fd,
                                      const ChildLimits& limits, const std::vector<std::string>& environment = {},
                                      int extra_fd = -1);

// How a child ended, as a wait status reads: "exit status: 3" or "signal: 9".
[[nodiscard]] std::string exit_description(int wait_status);

// A pipe whose two ends are close-on-exec: [0] reads, [1] writes.
IoResult<std::pair<UniqueFd, UniqueFd>> make_pipe();

}  // namespace sys
