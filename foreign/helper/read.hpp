#pragma once

// The helper's read operation: probe, list and extract a foreign archive on descriptor 0 through
// libarchive, reporting entries, contents and failures as frames.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core-crypto/secret.hpp"
#include "foreign/proto/records.hpp"
#include "sys/io.hpp"
#include "sys/stream.hpp"

struct archive;

namespace foreign::helper {

// Where a listing that asks for a spill writes the decoded stream.
constexpr int kSpillFd = 4;

enum class ReadPhase : std::uint8_t { Open, Header, Data };

// Runs the operation of `request` on descriptor 0 (of `archive_size` bytes) and closes it,
// decoding on up to `threads` threads where the archive allows. Answers the write failure that
// ended the run, if any.
sys::IoResult<void> run_read(const proto::Request& request, std::optional<core_crypto::secret::Guarded> password,
                             sys::ByteWriter& out, std::uint64_t archive_size, unsigned threads = 1);

proto::ErrorCode classify_read_error(archive* a, ReadPhase phase, bool entry_encrypted, bool password_given);

// The format family name ("zip", "tar", …), empty for other families and before any header.
std::string format_family(archive* a);

// The names of the read filters in the order libarchive lists them, "none" left out.
std::vector<std::string> read_filter_names(archive* a);

}  // namespace foreign::helper
