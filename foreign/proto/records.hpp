#pragma once

// The six records of the helper protocol. Each value is a TLV group without a check record;
// decoders ignore unknown tags, encoders write the fields in ascending tag order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foreign/proto/error.hpp"

namespace foreign::proto {

using Bytes = std::span<const std::uint8_t>;

// Held 0-based; the wire carries the value + 1.
enum class Op : std::uint8_t { Probe, List, Extract, Create };

enum class EntryKind : std::uint8_t { File, Dir, Symlink, Hardlink, Other };

// Held 0-based; the wire carries the value + 1.
enum class ErrorCode : std::uint8_t {
  UnsupportedFormat, EncryptedUnsupported, NeedsPassword, WrongPassword, Corrupt, ReadError,
  ResourceLimit, Protocol, Sandbox, Internal, UnsupportedFeature, WriteError,
};

// The helper's first frame.
struct Hello {
  std::uint16_t version = 0;
  std::string engine;  // the archive engine's version text

  // The helper's own hello: this protocol version and the engine text it is given.
  static Hello current(std::string engine);
  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  // A version other than this protocol's is the error Version.
  static Result<Hello> decode(Bytes value);
  bool operator==(const Hello&) const = default;
};

// What the helper is to do.
struct Request {
  Op op = Op::List;
  std::uint64_t chunk = 0;           // the largest data-frame value the helper produces
  std::vector<std::uint64_t> select;  // entries to extract; written sorted and unique, read as they stand
  std::optional<std::uint64_t> codec_mem;
  std::optional<std::string> writer;
  std::optional<std::string> filter;
  std::optional<std::string> method;
  std::optional<std::int64_t> level;
  std::optional<std::string> encryption;  // the method's name, never the password
  // A listing may write the decoded stream of a compressed archive to descriptor 4, up to this
  // many bytes, so that the extraction after it reads that instead of decoding again.
  std::optional<std::uint64_t> spill;
  // The most of `spill` a stream may take whose codec decodes faster than the spill is written
  // and read back (zstd, lz4, gzip): kept only while the page cache holds it; none: such a
  // stream is decoded again.
  std::optional<std::uint64_t> spill_fast;
  // False: a listing that needs no symbolic link's target, which formats that keep a target in
  // the data (7z) could only give by decoding up to it, so an extraction's listing reads no data.
  bool link_targets = true;

  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  static Result<Request> decode(Bytes value);
  bool operator==(const Request&) const = default;
};

// One archive entry.
struct EntryHeader {
  std::uint64_t index = 0;
  std::vector<std::uint8_t> path;  // as the archive stores it
  EntryKind kind = EntryKind::File;
  bool path_utf8 = false;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;  // seconds since 1970; mtime_nsec travels only with it
  std::uint32_t mtime_nsec = 0;
  std::uint32_t mode = 0;
  bool encrypted = false;
  std::optional<std::vector<std::uint8_t>> link;

  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  static Result<EntryHeader> decode(Bytes value);
  bool operator==(const EntryHeader&) const = default;
};

// Closes one entry's data.
struct EntryEnd {
  std::uint64_t index = 0;
  std::uint64_t bytes = 0;  // content bytes sent for the entry

  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  static Result<EntryEnd> decode(Bytes value);
  bool operator==(const EntryEnd&) const = default;
};

// The body of both an entry error and a fatal frame.
struct ErrorFrame {
  ErrorCode code = ErrorCode::Internal;
  std::optional<std::uint64_t> index;
  std::string detail;  // always written, possibly empty
  std::string format;  // written only when not empty
  // The compression method a refusal of unsupported_feature names ("Deflate64"), written only
  // when not empty. Like done's spilled byte count, a field of the helper and its client alone
  // (tag 0x08, not critical), which the protocol table leaves out.
  std::string method = {};

  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  static Result<ErrorFrame> decode(Bytes value);
  bool operator==(const ErrorFrame&) const = default;
};

// The last frame of a successful operation.
struct Done {
  std::uint64_t entries = 0;
  std::string format;
  std::vector<std::string> filters;  // in the order written
  std::string format_detail;
  bool encrypted = false;
  std::optional<std::vector<std::uint8_t>> head;  // a new 7-Zip archive's start header
  // The bytes of the decoded stream written to the spill, set only when they are the whole
  // stream the listing read and an extraction may read them in its place.
  std::optional<std::uint64_t> spilled;

  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  static Result<Done> decode(Bytes value);
  bool operator==(const Done&) const = default;
};

}  // namespace foreign::proto
