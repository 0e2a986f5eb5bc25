#pragma once

// The foreign-format client's own errors: an operation through the helper that failed, one
// entry that failed while the operation went on, and which limit was passed. Their texts are
// internal diagnostics; the adapter picks what the user sees.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "foreign/proto/error.hpp"
#include "foreign/proto/records.hpp"

namespace foreign {

class LimitKind {
 public:
  enum class Kind : std::uint8_t { Memory, Total, Entry, Count };

  static LimitKind memory() { return LimitKind(Kind::Memory); }
  static LimitKind total(std::uint64_t bytes) { return LimitKind(Kind::Total, bytes); }
  static LimitKind entry(std::uint64_t bytes) { return LimitKind(Kind::Entry, bytes); }
  static LimitKind count(std::uint64_t entries) { return LimitKind(Kind::Count, entries); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t limit() const { return limit_; }  // not for Memory
  [[nodiscard]] std::string display() const;
  bool operator==(const LimitKind&) const = default;

 private:
  explicit LimitKind(Kind kind, std::uint64_t limit = 0) : kind_(kind), limit_(limit) {}
  Kind kind_;
  std::uint64_t limit_;
};

class EntryProblem {
 public:
  enum class Kind : std::uint8_t {
    NeedsPassword, WrongPassword, EncryptedUnsupported, FeatureUnsupported, Corrupt, ReadError,
    OutOfMemory, TooLarge, LongerThanDeclared, ShorterThanDeclared, Write, Source, Rejected, Helper,
  };

  // Problems without a payload; TooLarge, Write and Source have their own constructors.
  explicit EntryProblem(Kind kind) : kind_(kind) {}
  static EntryProblem too_large(std::uint64_t limit) { return EntryProblem(Kind::TooLarge, limit); }
  // The consumer of an extracted entry failed to take its bytes.
  static EntryProblem write(std::error_code error) { return EntryProblem(Kind::Write, 0, error); }
  // A source item of a new archive could not be read.
  static EntryProblem source(std::error_code error) { return EntryProblem(Kind::Source, 0, error); }
  // What an entry_error frame's code means for the entry.
  static EntryProblem from_code(proto::ErrorCode code);
  // The same, with the compression method the frame names for a method this build lacks.
  static EntryProblem from_frame(const proto::ErrorFrame& frame);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t limit() const { return limit_; }      // TooLarge only
  [[nodiscard]] std::error_code io_error() const { return io_; }    // Write and Source only
  // FeatureUnsupported only, and empty when the helper could not tell ("Deflate64").
  [[nodiscard]] const std::string& method() const { return method_; }
  [[nodiscard]] std::string display() const;
  bool operator==(const EntryProblem&) const = default;

 private:
  EntryProblem(Kind kind, std::uint64_t limit, std::error_code io = {}) : kind_(kind), limit_(limit), io_(io) {}
  Kind kind_;
  std::uint64_t limit_ = 0;
  std::error_code io_;
  std::string method_;
};

// One failed entry of a listing, an extraction or a creation.
struct EntryFailure {
  std::uint64_t index = 0;  // the helper's entry index, or the source item's position when creating
  std::string name;         // as far as known, else empty
  EntryProblem problem{EntryProblem::Kind::Helper};
  std::string detail;  // the helper's detail, or the client's own text for problems it found
  bool operator==(const EntryFailure&) const = default;
};

// The text of a process's end as waitpid reports it: its exit code, or the signal that ended it
// with the signal's number and name.
[[nodiscard]] std::string exit_status_text(int wait_status);

class ForeignError {
 public:
  // In this order: the adapter's mapping tables use it.
  enum class Kind : std::uint8_t {
    HelperMissing, Start, Open, Unsupported, FeatureUnsupported, EncryptedUnsupported, NeedsPassword,
    WrongPassword, Corrupt, ReadError, Limit, Timeout, Crashed, Protocol, Sandbox, Internal, Channel,
    WriteFailed, TargetWrite, Cancelled,
  };

  static ForeignError helper_missing(std::filesystem::path path);
  // Start, Open, Channel, TargetWrite: an I/O error.
  static ForeignError io(Kind kind, std::error_code error);
  // Unsupported, FeatureUnsupported, NeedsPassword, WrongPassword, Corrupt, ReadError, Sandbox,
  // Internal, WriteFailed: the helper's detail. Protocol: the text of what broke.
  static ForeignError detailed(Kind kind, std::string detail);
  static ForeignError encrypted_unsupported(std::string format, std::string detail);
  static ForeignError limit(LimitKind limit);
  static ForeignError timeout(std::uint64_t seconds);
  // `status` as exit_status_text gives it; `stderr_tail` the head of the helper's diagnostics.
  static ForeignError crashed(std::string status, std::string stderr_tail);
  static ForeignError cancelled();

  // A fatal frame's meaning; its index is ignored.
  static ForeignError from_fatal(const proto::ErrorFrame& fatal);
  // A broken pipe stays an I/O failure of the channel; every other protocol error is Protocol
  // with the protocol error's text.
  static ForeignError from_proto(const proto::ProtoError& error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }  // HelperMissing
  [[nodiscard]] std::error_code io_error() const { return io_; }
  // The helper's detail, the text of a protocol fault, or a crash's stderr tail.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] const std::string& format() const { return format_; }  // EncryptedUnsupported
  [[nodiscard]] const LimitKind& limit_kind() const { return limit_; }  // Limit
  [[nodiscard]] std::uint64_t seconds() const { return seconds_; }     // Timeout
  [[nodiscard]] const std::string& status() const { return status_; }  // Crashed

  [[nodiscard]] std::string display() const;
  // The most specific text: the helper's detail where there is one, the diagnostics' tail of a
  // crash, otherwise the display text.
  [[nodiscard]] std::string raw() const;

  bool operator==(const ForeignError&) const = default;

 private:
  explicit ForeignError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::filesystem::path path_;
  std::error_code io_;
  std::string detail_;  // the helper's detail, the protocol text or the crash's stderr tail
  std::string format_;
  std::string status_;
  LimitKind limit_ = LimitKind::memory();
  std::uint64_t seconds_ = 0;
};

}  // namespace foreign
