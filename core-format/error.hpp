#pragma once

// Errors of the container's record decoders: what went wrong and in which region of the
// archive, so damage is reported at the smallest unit that carries it.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core-codec/codec.hpp"
#include "core-crypto/error.hpp"
#include "core-format/io.hpp"
#include "core-format/tlv.hpp"
#include "registry/messages.hpp"

namespace core_format::error {

enum class Region : std::uint8_t {
  Prologue = 0, Header = 1, KeySlot = 2, HiddenSlots = 3, Data = 4, Index = 5, IndexCopy = 6,
  Trailer = 7, End = 8, VolTail = 9, Recovery = 10, Stream = 11, Parity = 12,
};

[[nodiscard]] std::string_view region_name(Region region);

class FormatError {
 public:
  enum class Kind : std::uint8_t { Tlv, Invalid, Check, Limit, UnknownCritical, Io };

  static FormatError tlv(Region region, tlv::TlvError error);
  static FormatError invalid(Region region, std::string message);
  static FormatError check(Region region);
  // `name` is a fixed text of the program.
  static FormatError limit(std::string_view name, std::uint64_t value, std::uint64_t max);
  static FormatError unknown_critical(Region region, std::vector<std::uint64_t> tags);
  static FormatError io(IoError error);
  static FormatError io(std::error_code error) { return io(IoError::os(error)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] Region region() const { return region_; }                // all but Limit, Io
  [[nodiscard]] const tlv::TlvError& tlv_error() const { return tlv_; }   // Tlv
  [[nodiscard]] const std::string& message() const { return message_; }  // Invalid
  [[nodiscard]] std::string_view limit_name() const { return limit_name_; }
  [[nodiscard]] std::uint64_t value() const { return value_; }
  [[nodiscard]] std::uint64_t max() const { return max_; }
  [[nodiscard]] const std::vector<std::uint64_t>& tags() const { return tags_; }
  [[nodiscard]] const IoError& io_error() const { return io_; }

  [[nodiscard]] std::string display() const;

  bool operator==(const FormatError&) const = default;

 private:
  explicit FormatError(Kind kind, Region region = Region::Stream)
      : kind_(kind), region_(region), tlv_(tlv::TlvError::truncated()), io_(IoError::out_of_range()) {}

  Kind kind_;
  Region region_;
  tlv::TlvError tlv_;
  std::string message_;
  std::string_view limit_name_;
  std::uint64_t value_ = 0;
  std::uint64_t max_ = 0;
  std::vector<std::uint64_t> tags_;
  IoError io_;
};

// Why writing an archive stopped. After any of these the writer refuses further work with
// `Poisoned`, so a half-written archive is never finished as if it were whole.
// A value over a limit of the settings or the format; `name` is a fixed text of the program.
struct LimitDetail {
  std::string_view name;
  std::uint64_t value;
  std::uint64_t max;
  bool operator==(const LimitDetail&) const = default;
};

class WriteError {
 public:
  enum class Kind : std::uint8_t { Volume, Crypto, Codec, Tlv, Registry, Settings, Limit, Recovery, Poisoned };

  static WriteError volume(IoError error) { return {Kind::Volume, std::move(error)}; }
  static WriteError crypto(core_crypto::CryptoError error) { return {Kind::Crypto, std::move(error)}; }
  static WriteError codec(core_codec::CodecError error) { return {Kind::Codec, std::move(error)}; }
  static WriteError tlv(tlv::TlvError error) { return {Kind::Tlv, std::move(error)}; }
  static WriteError registry(std::string text) { return {Kind::Registry, std::move(text)}; }
  static WriteError settings(std::string text) { return {Kind::Settings, std::move(text)}; }
  // `name` is a fixed text of the program.
  static WriteError limit(std::string_view name, std::uint64_t value, std::uint64_t max) {
    return {Kind::Limit, LimitDetail{name, value, max}};
  }
  static WriteError recovery(std::string text) { return {Kind::Recovery, std::move(text)}; }
  static WriteError poisoned() { return {Kind::Poisoned, std::monostate{}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const IoError& io_error() const { return std::get<IoError>(detail_); }                    // Volume
  [[nodiscard]] const core_crypto::CryptoError& crypto_error() const { return std::get<core_crypto::CryptoError>(detail_); }
  [[nodiscard]] const core_codec::CodecError& codec_error() const { return std::get<core_codec::CodecError>(detail_); }
  [[nodiscard]] const tlv::TlvError& tlv_error() const { return std::get<tlv::TlvError>(detail_); }
  [[nodiscard]] const std::string& text() const { return std::get<std::string>(detail_); }  // Registry, Settings, Recovery
  [[nodiscard]] const LimitDetail& limit_detail() const { return std::get<LimitDetail>(detail_); }

  [[nodiscard]] std::string display() const;
  // The catalogue key of the message a user is shown when this error ends an entry.
  [[nodiscard]] std::string_view msg_id() const;

  bool operator==(const WriteError&) const = default;

 private:
  using Detail = std::variant<std::monostate, IoError, core_crypto::CryptoError, core_codec::CodecError,
                              tlv::TlvError, std::string, LimitDetail>;
  WriteError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  Detail detail_;
};

// Why an archive cannot be opened.
class OpenError {
 public:
  enum class Kind : std::uint8_t {
    Format, NewerVersion, UnsupportedFeatures, NeedsNewer, WrongPassword, WrongPasswordOrNewer,
    MissingVolume, VolumesMismatch, Crypto, Codec, Registry,
  };
  struct Versions {
    std::uint16_t found;
    std::uint16_t max;
    bool operator==(const Versions&) const = default;
  };

  static OpenError format(FormatError error) { return {Kind::Format, std::move(error)}; }
  static OpenError newer_version(std::uint16_t found, std::uint16_t max) {
    return {Kind::NewerVersion, Versions{found, max}};
  }
  static OpenError unsupported_features(std::vector<std::uint32_t> bits) {
    return {Kind::UnsupportedFeatures, std::move(bits)};
  }
  static OpenError needs_newer(std::string text) { return {Kind::NeedsNewer, std::move(text)}; }
  static OpenError wrong_password() { return {Kind::WrongPassword, std::monostate{}}; }
  static OpenError wrong_password_or_newer() { return {Kind::WrongPasswordOrNewer, std::monostate{}}; }
  static OpenError missing_volume(std::uint32_t volume) { return {Kind::MissingVolume, volume}; }
  static OpenError volumes_mismatch(std::string text) { return {Kind::VolumesMismatch, std::move(text)}; }
  // Carries the error as it is; `from_crypto` is the conversion that recognises the cases a
  // user must hear about in their own words.
  static OpenError crypto(core_crypto::CryptoError error) { return {Kind::Crypto, std::move(error)}; }
  static OpenError codec(core_codec::CodecError error) { return {Kind::Codec, std::move(error)}; }
  static OpenError registry(std::string text) { return {Kind::Registry, std::move(text)}; }

  // A wrong password, a slot or suite this program does not know and a newer major version
  // become their own kinds; anything else is carried as a cryptography error.
  static OpenError from_crypto(core_crypto::CryptoError error);
  // The reader's conversion: critical tags this version does not know mean the archive needs a
  // newer program, not that it is damaged.
  static OpenError from_reading(FormatError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const FormatError& format_error() const { return std::get<FormatError>(detail_); }
  [[nodiscard]] const Versions& versions() const { return std::get<Versions>(detail_); }
  [[nodiscard]] const std::vector<std::uint32_t>& bits() const { return std::get<std::vector<std::uint32_t>>(detail_); }
  [[nodiscard]] const std::string& text() const { return std::get<std::string>(detail_); }  // NeedsNewer, VolumesMismatch, Registry
  [[nodiscard]] std::uint32_t volume() const { return std::get<std::uint32_t>(detail_); }
  [[nodiscard]] const core_crypto::CryptoError& crypto_error() const { return std::get<core_crypto::CryptoError>(detail_); }
  [[nodiscard]] const core_codec::CodecError& codec_error() const { return std::get<core_codec::CodecError>(detail_); }

  [[nodiscard]] std::string display() const;
  // The named arguments of the message shown for this error ("features" for unsupported
  // features, none otherwise).
  [[nodiscard]] std::vector<registry::messages::Arg> msg_args() const;

  bool operator==(const OpenError&) const = default;

 private:
  using Detail = std::variant<std::monostate, FormatError, Versions, std::vector<std::uint32_t>, std::string,
                              std::uint32_t, core_crypto::CryptoError, core_codec::CodecError>;
  OpenError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  Detail detail_;
};

// Why one entry cannot be read or written; the rest of the archive stays usable.
class EntryError {
 public:
  enum class Kind : std::uint8_t {
    NotFound, NeedsNewer, Damaged, AuthFailed, Codec, ReadArchive, WriteTarget, BadName, BadParent,
    Limit, ReadSource, Write,
  };

  static EntryError not_found(std::uint64_t entry_id) { return {Kind::NotFound, entry_id}; }
  static EntryError needs_newer(std::string text) { return {Kind::NeedsNewer, std::move(text)}; }
  static EntryError damaged(std::string text) { return {Kind::Damaged, std::move(text)}; }
  static EntryError auth_failed(std::uint64_t chunk) { return {Kind::AuthFailed, chunk}; }
  static EntryError codec(core_codec::CodecError error) { return {Kind::Codec, std::move(error)}; }
  static EntryError read_archive(IoError error) { return {Kind::ReadArchive, std::move(error)}; }
  static EntryError write_target(IoError error) { return {Kind::WriteTarget, std::move(error)}; }
  // `reason` is a fixed text of the program.
  static EntryError bad_name(std::string_view reason) { return {Kind::BadName, reason}; }
  static EntryError bad_parent(std::uint64_t entry_id) { return {Kind::BadParent, entry_id}; }
  static EntryError limit(std::uint64_t value, std::uint64_t max, std::string_view name) {
    return {Kind::Limit, LimitDetail{name, value, max}};
  }
  static EntryError read_source(IoError error) { return {Kind::ReadSource, std::move(error)}; }
  static EntryError write(WriteError error) { return {Kind::Write, std::move(error)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t number() const { return std::get<std::uint64_t>(detail_); }  // NotFound, AuthFailed, BadParent
  [[nodiscard]] const std::string& text() const { return std::get<std::string>(detail_); }  // NeedsNewer, Damaged
  [[nodiscard]] std::string_view reason() const { return std::get<std::string_view>(detail_); }  // BadName
  [[nodiscard]] const core_codec::CodecError& codec_error() const { return std::get<core_codec::CodecError>(detail_); }
  [[nodiscard]] const IoError& io_error() const { return std::get<IoError>(detail_); }
  [[nodiscard]] const LimitDetail& limit_detail() const { return std::get<LimitDetail>(detail_); }
  [[nodiscard]] const WriteError& write_error() const { return std::get<WriteError>(detail_); }

  [[nodiscard]] std::string display() const;
  // The catalogue key of the message a user is shown; the caller supplies {name} or {path}.
  [[nodiscard]] std::string_view msg_id() const;

  bool operator==(const EntryError&) const = default;

 private:
  using Detail = std::variant<std::uint64_t, std::string, std::string_view, core_codec::CodecError, IoError,
                              LimitDetail, WriteError>;
  EntryError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  Detail detail_;
};

// Findings of opening that do not stop it. They have no text of their own: the operations that
// receive them word them for the user.
namespace open_warning {
// The primary index was unusable; `detail` is the text of the error that made it so.
struct UsedIndexCopy {
  std::string detail;
  bool operator==(const UsedIndexCopy&) const = default;
};
// A one-file archive without a valid volume tail was read with its last 64 bytes left out.
struct VolTailIgnored {
  bool operator==(const VolTailIgnored&) const = default;
};
struct VolumeCountMismatch {
  std::uint64_t trailer;
  std::uint64_t found;
  bool operator==(const VolumeCountMismatch&) const = default;
};
// Index entries left out because they need a newer program or are damaged.
struct EntriesSkipped {
  std::uint64_t needs_newer;
  std::uint64_t damaged;
  bool operator==(const EntriesSkipped&) const = default;
};
// The header's sealed group did not open: its contents are missing, and the user is told so
// rather than shown an archive that seems to have none.
struct SealedHeaderUnreadable {
  std::string detail;
  bool operator==(const SealedHeaderUnreadable&) const = default;
};
}  // namespace open_warning

using OpenWarning = std::variant<open_warning::UsedIndexCopy, open_warning::VolTailIgnored,
                                 open_warning::VolumeCountMismatch, open_warning::EntriesSkipped,
                                 open_warning::SealedHeaderUnreadable>;

// "[33, 69]": the bracketed decimal list the diagnostics print tag, bit and slot-type lists as.
template <std::integral T>
[[nodiscard]] std::string decimal_list(const std::vector<T>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

}  // namespace core_format::error

namespace core_format {
using error::EntryError;
using error::FormatError;
using error::OpenError;
using error::OpenWarning;
using error::Region;
using error::WriteError;
}
