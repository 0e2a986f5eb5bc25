#pragma once

// Runs the helper program the way the client does (descriptors 0 to 3, no arguments, an empty
// environment) and hands back what it wrote. For tests and benchmarks.

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foreign/proto/records.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/result.hpp"

namespace foreign::helper::testing {

// One frame the helper wrote, decoded; data frames keep their bytes.
struct Received {
  proto::Msg msg;
};

struct Launch {
  std::filesystem::path helper;
  std::optional<std::filesystem::path> archive;  // descriptor 0; /dev/null when none
  std::vector<std::uint8_t> control;             // the bytes written to descriptor 3, then closed
  std::optional<rlim_t> nofile_soft;             // the child's soft descriptor limit
  std::optional<int> extra_fd;  // a pipe end placed at this number; `extra_closed_early` tells whether
                                // the helper closed it while still waiting for its control frames
  bool close_stdout = false;    // the reading end is closed before the helper writes
  // Called for every frame in order; when unset, frames are kept in `Outcome::frames`.
  std::function<void(Received&&)> on_frame;
};

struct Outcome {
  int exit_status = -1;  // -1 when the helper did not exit normally
  std::vector<Received> frames;
  std::string stderr_text;
  std::optional<bool> extra_closed_early;
  std::string protocol_error;  // a frame that could not be read or decoded
};

// The control stream of a request and an optional password, ended by the end frame.
std::vector<std::uint8_t> control_stream(const proto::Request& request,
                                         const std::optional<std::vector<std::uint8_t>>& password = std::nullopt,
                                         bool with_end = true);

sys::Result<Outcome, std::string> run_helper(const Launch& launch);

// The helper beside the running program (both live in the build's bin folder).
std::filesystem::path helper_beside_self();

}  // namespace foreign::helper::testing
