#pragma once

// The helper's create operation: entries and contents arrive as input frames on descriptor 0,
// libarchive's writer turns them into an archive, and its output leaves as data frames on
// descriptor 1. The helper never sees the target file; for 7-Zip the client patches the start
// header the done frame carries over the first 32 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core-crypto/secret.hpp"
#include "foreign/proto/records.hpp"
#include "sys/io.hpp"
#include "sys/result.hpp"
#include "sys/stream.hpp"

struct archive;

namespace foreign::helper {

namespace write {

// A step that failed before anything was written: the frame it asks for.
struct Failure {
  proto::ErrorCode code = proto::ErrorCode::Internal;
  std::string detail;
};

// The client data of the writer's output callback.
struct OutSink {
  sys::ByteWriter& out;
  std::size_t chunk = 1;    // the largest data frame; at least 1
  std::uint64_t count = 0;  // bytes handed to the output, saturating
  bool failed = false;      // a data frame could not be written
};

// Runs the create operation of `request`; the password is wiped before the output opens and on
// every earlier way out. Answers the write failure that ended the run, if any.
sys::IoResult<void> create_archive(const proto::Request& request,
                                   std::optional<core_crypto::secret::Guarded> password, sys::ByteWriter& out);

// A format option, or a filter option when `on_filter` is set, for every module that knows it.
sys::Result<int, Failure> set_option(archive* a, bool on_filter, const std::string& key, const std::string& value);

sys::Result<void, Failure> set_passphrase(archive* a, std::span<const std::uint8_t> password);

// The writer's output callback: the bytes go out as data frames of at most `sink.chunk` bytes.
long on_write(archive* a, void* sink, const void* buffer, std::size_t length) noexcept;

// Feeds input frames from descriptor 0 (read through an 8 KiB buffer, frames of at most
// `frame_max` bytes) to the open writer up to the end frame; closes descriptor 0.
sys::IoResult<void> pump_input(archive* a, OutSink& sink, std::uint64_t frame_max);

proto::ErrorCode classify_write_error(archive* a);

// Writes a one-entry 7-Zip archive with every coder into memory, so that the undefined-behaviour
// sanitizer meets the writer's types while it can still read what it needs about them.
void meet_writer_types();

}  // namespace write

// The names of the writer's filters in the order libarchive lists them, "none" left out.
std::vector<std::string> write_filter_names(archive* a);

}  // namespace foreign::helper
