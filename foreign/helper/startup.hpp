#pragma once

// The helper process from start to exit: it prepares the process, reads its one request from
// descriptor 3, confines itself and runs the operation. Everything it reports travels as frames
// on descriptor 1; the exit status only says whether those frames could be written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The run's settings, read once before the lock-down.
struct Settings {
  std::uint64_t frame_max = 0;
  std::uint64_t mem_max = 0;
  std::uint8_t codec_mem_percent = 0;
  std::vector<std::string> locales;
};

// The settings from the embedded defaults over the format table `format_text` (the embedded
// one in the program), once the table's protocol numbers were found to be this build's: a
// helper whose table says otherwise would speak a dialect the client misreads, so it sends one
// fatal frame instead. The error is the text of that frame.
sys::Result<Settings, std::string> read_settings(std::string_view format_text);

// Reads the time zone (the front end's TZ, else the system's) while files can still be opened,
// so local times are right after the lock-down.
void load_time_zone();

// Closes every descriptor from 5 up; 4 is a listing's spill, closed once the request is read
// unless it asks for one.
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
