#pragma once

// Starting a confined child program: its standard descriptors and one control descriptor in
// place, resource limits set, only the environment it is given and no arguments. Between fork and exec the
// child makes async-signal-safe calls only, since the parent may run other threads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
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
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_), reaped_(other.reaped_) {
    other.pid_ = -1;
  }
  Child& operator=(Child&&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // SIGKILL; a reaped child is never signalled, so a reused process id is safe.
  IoResult<void> kill();
  // Waits for the end; the raw wait status. Later calls return the same status.
  IoResult<int> wait();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

struct SpawnedChild {
  Child child;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts `program` with `stdin_fd` as descriptor 0, new pipes on 1 and 2 and `control_fd` on 3;
// every other descriptor is closed, SIGINT and SIGQUIT are ignored (the terminal's interrupt
// reaches the parent, which cancels through the operation) and `limits` are applied. The child's
// environment is `environment` ("NAME=value" entries) and nothing else. A failure in the child
// before the program runs, exec's included, is returned here as the start error.
IoResult<SpawnedChild> spawn_confined(const std::filesystem::path& program, int stdin_fd, int control_fd,
                                      const ChildLimits& limits, const std::vector<std::string>& environment = {});

// A pipe whose two ends are close-on-exec: [0] reads, [1] writes.
IoResult<std::pair<UniqueFd, UniqueFd>> make_pipe();

}  // namespace sys
