#pragma once

// The helper process from start to exit: it prepares the process, reads its one request from
// descriptor 3, confines itself and runs the operation. Everything it reports travels as frames
// on descriptor 1; the exit status only says whether those frames could be written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core-crypto/secret.hpp"
#include "foreign/proto/records.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/io.hpp"
#include "sys/result.hpp"
#include "sys/stream.hpp"

namespace foreign::helper {

// The run's inputs: the request and the password, if one came, in guarded memory.
struct RequestInput {
  proto::Request request;
  std::optional<core_crypto::secret::Guarded> password;
};

// The whole program; answers the exit status.
int main();

// Reads the time zone while files can still be opened, so local times are right after the
// lock-down.
void load_time_zone();

// Closes every descriptor from 4 up.
sys::Result<void, std::string> close_inherited_fds();

// Reads control frames from `fd` up to the end frame (a later request or password replaces an
// earlier one) and closes `fd` whatever happens.
sys::Result<RequestInput, std::string> read_request(int fd, std::uint64_t frame_max);

// The first of `locales` the system accepts for LC_CTYPE; none when it accepts none (the locale
// the process started with stays).
std::optional<std::string> set_ctype_locale(const std::vector<std::string>& locales);

// The codec memory limit of a run: the cap from the settings, lowered by the request.
std::uint64_t codec_limit(std::uint64_t mem_max, std::uint8_t percent, std::optional<std::uint64_t> requested);

// One fatal frame without an entry index or format text.
sys::IoResult<void> send_fatal(sys::ByteWriter& out, proto::ErrorCode code, std::string detail);

// "{system message} (os error {n})".
std::string os_error_text(int error);

}  // namespace foreign::helper
