/*
 * Turns the error values of the container format into diagnostic text, catalogue keys and one
 * another. Each error holds a kind plus the detail that belongs to it, and the switches here use
 * the kind to decide which detail to read. Lower-level errors are wrapped: a write error can sit
 * inside an entry error, and codec or cryptography errors inside either, so display and msg_id
 * pass the question inward. The two conversions at OpenError separate archives that need a newer
 * program or another password from other failures.
 */
#include "core-format/error.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core_format::error {

std::string_view region_name(Region region) {
  // Indexed by the numeric value of Region, so the order must follow the enum: Region::VolTail is
  // 9 and picks the tenth name. A new region needs its name at the same position.
  static constexpr std::array<std::string_view, 13> kNames = {
      "Prologue", "Header", "KeySlot", "HiddenSlots", "Data",     "Index",  "IndexCopy",
      "Trailer",  "End",    "VolTail", "Recovery",    "Stream",   "Parity",
  };
  // at() throws std::out_of_range for a number past the table, where plain indexing would read
  // beyond it.
  return kNames.at(static_cast<std::size_t>(region));
}

// The private constructor fills tlv_ and io_ with fixed placeholders, and each factory overwrites
// only the fields of its kind. Unused fields therefore match between errors of one kind, which the
// defaulted comparison relies on.
FormatError FormatError::tlv(Region region, tlv::TlvError error) {
  FormatError out(Kind::Tlv, region);
  out.tlv_ = std::move(error);
  return out;
}

FormatError FormatError::invalid(Region region, std::string message) {
  FormatError out(Kind::Invalid, region);
  out.message_ = std::move(message);
  return out;
}

FormatError FormatError::check(Region region) { return FormatError(Kind::Check, region); }

FormatError FormatError::limit(std::string_view name, std::uint64_t value, std::uint64_t max) {
  FormatError out(Kind::Limit);
  // Stored as a view without copying the characters, so the text must outlive the error; a string
  // literal does.
  out.limit_name_ = name;
  out.value_ = value;
  out.max_ = max;
  return out;
}

FormatError FormatError::unknown_critical(Region region, std::vector<std::uint64_t> tags) {
  FormatError out(Kind::UnknownCritical, region);
  out.tags_ = std::move(tags);
  return out;
}

FormatError FormatError::io(IoError error) {
  // No region is given, so region_ keeps the constructor's default, Stream, which says nothing
  // about where reading failed. Limit errors are the same.
  FormatError out(Kind::Io);
  out.io_ = error;
  return out;
}

std::string FormatError::display() const {
  // Looked up for each kind, though the Limit and Io texts leave it out because their region is
  // only the default.
  const std::string_view region = region_name(region_);
  switch (kind_) {
    case Kind::Tlv: return fmt::format("{}: {}", region, tlv_.display());
    case Kind::Invalid: return fmt::format("{}: {}", region, message_);
    case Kind::Check: return fmt::format("{}: контрольна сума не збіглася", region);
    case Kind::Limit: return fmt::format("{}: {} понад межу {}", limit_name_, value_, max_);
    case Kind::UnknownCritical:
      return fmt::format("{}: невідомі критичні теги {}", region, decimal_list(tags_));
    case Kind::Io: return fmt::format("читання: {}", io_.display());
  }
  // Reached only if kind_ holds a value outside the enumerators. Having no default label lets
  // compilers warn when a new kind lacks a case.
  return {};
}

namespace {

constexpr std::string_view kEntryDamaged = "error.entry_damaged";
constexpr std::string_view kEntryUnsupported = "error.entry_unsupported";
constexpr std::string_view kTargetUnavailable = "error.target_unavailable";
constexpr std::string_view kSettingsInvalid = "error.settings_invalid";
constexpr std::string_view kDamaged = "error.damaged";
constexpr std::string_view kCryptoUnavailable = "error.crypto_unavailable";
constexpr std::string_view kWrongPassword = "error.wrong_password";
constexpr std::string_view kWrongPasswordOrNewer = "error.wrong_password_or_newer";
constexpr std::string_view kKdfFailed = "error.kdf_failed";
constexpr std::string_view kUpdateRequired = "app.update_required";
constexpr std::string_view kSummaryFailed = "summary.failed";

// Shared by WriteError and EntryError so both word a limit alike: name xattr_max, value 70 and max
// 64 give the name, then 70, then 64.
std::string limit_text(const LimitDetail& limit) {
  return fmt::format("{}: {} понад межу {}", limit.name, limit.value, limit.max);
}

// Used for codec errors held directly by an entry error and for those inside a write error, so the
// same cause gives the same key on both paths.
std::string_view codec_msg_id(const core_codec::CodecError& error) {
  using K = core_codec::CodecError::Kind;
  switch (error.kind()) {
    case K::UnknownCodec:
    case K::NeedsNewer:
    case K::DictUnsupported: return kEntryUnsupported;
    case K::RegistryMismatch: return kSettingsInvalid;
    // Kept apart from the other chunk kinds: this one yields the general damage key, while the
    // group below yields the key for a damaged entry.
    case K::ChunkSizeOutOfRange: return kDamaged;
    case K::ChunkTooLarge:
    case K::ChunkOutOfRange:
    case K::Corrupt:
    case K::SizeMismatch:
    case K::CompressFailed: return kEntryDamaged;
  }
  return kEntryDamaged;
}

// Groups cryptography errors by what the user is told: the library is unavailable, settings are
// wrong, data is damaged, the password is wrong, the program must be updated, or key derivation
// failed.
std::string_view crypto_msg_id(const core_crypto::CryptoError& error) {
  using K = core_crypto::CryptoError::Kind;
  switch (error.kind()) {
    case K::SodiumInit:
    case K::SecureAlloc: return kCryptoUnavailable;
    case K::Registry:
    case K::UnknownProfile: return kSettingsInvalid;
    case K::Length:
    case K::KdfBounds:
    case K::SlotDamaged:
    case K::TooManySlots:
    case K::NoSlots:
    case K::NoKeyCommit:
    case K::AuthFailed:
    case K::HiddenFull: return kDamaged;
    case K::WrongPassword: return kWrongPassword;
    // A hidden slot that was not found does not prove the password wrong, so its key also names a
    // newer archive, as from_crypto does with wrong_password_or_newer.
    case K::HiddenNotFound: return kWrongPasswordOrNewer;
    case K::ReservedSlotType:
    case K::UnknownSlotType:
    case K::NoUsableSlot:
    case K::Version:
    case K::KdfParallelism:
    case K::UnsupportedSuite: return kUpdateRequired;
    case K::KdfFailed:
    case K::KdfMemory: return kKdfFailed;
    case K::Cancelled: return kSummaryFailed;
  }
  return kDamaged;
}

}  // namespace

// Each case must call the accessor for the type its factory stored. The accessors use std::get,
// which throws std::bad_variant_access when kind and detail disagree.
std::string WriteError::display() const {
  switch (kind_) {
    case Kind::Volume: return fmt::format("запис тому: {}", io_error().display());
    case Kind::Crypto: return fmt::format("криптографія: {}", crypto_error().display());
    case Kind::Codec: return fmt::format("кодеки: {}", codec_error().display());
    case Kind::Tlv: return fmt::format("TLV: {}", tlv_error().display());
    case Kind::Registry: return fmt::format("реєстр не узгоджений з форматом: {}", text());
    case Kind::Settings: return fmt::format("налаштування: {}", text());
    case Kind::Limit: return limit_text(limit_detail());
    case Kind::Recovery: return fmt::format("запис відновлення: {}", text());
    case Kind::Poisoned: return "архів уже зіпсовано попередньою помилкою";
  }
  return {};
}

// Volume, recovery and poisoned errors count as trouble with the target, while record, registry,
// settings and limit errors point to the settings. Crypto and codec errors are resolved by their
// own kind.
std::string_view WriteError::msg_id() const {
  switch (kind_) {
    case Kind::Volume:
    case Kind::Recovery:
    case Kind::Poisoned: return kTargetUnavailable;
    case Kind::Tlv:
    case Kind::Registry:
    case Kind::Settings:
    case Kind::Limit: return kSettingsInvalid;
    case Kind::Crypto: return crypto_msg_id(crypto_error());
    case Kind::Codec: return codec_msg_id(codec_error());
  }
  return kTargetUnavailable;
}

OpenError OpenError::from_crypto(core_crypto::CryptoError error) {
  using K = core_crypto::CryptoError::Kind;
  namespace ce = core_crypto::error;
  switch (error.kind()) {
    case K::WrongPassword: return wrong_password();
    case K::HiddenNotFound: return wrong_password_or_newer();
    case K::NoUsableSlot:
      // The slot types survive only as text: types 3 and 9 become "[3, 9]" inside the NeedsNewer
      // message.
      return needs_newer(fmt::format("типи слотів {}", decimal_list(error.as<ce::NoUsableSlot>().slot_types)));
    case K::Version: {
      // The reference points into error, which stays alive until the two numbers have been copied
      // into the result.
      const auto& version = error.as<ce::Version>();
      return newer_version(version.archive_major, version.supported_major);
    }
    case K::UnsupportedSuite:
      return needs_newer(fmt::format("набір шифрів {}", error.as<ce::UnsupportedSuite>().suite_id));
    // Moving is fine here because this branch is the only one to run and nothing reads error
    // afterwards.
    default: return crypto(std::move(error));
  }
}

OpenError OpenError::from_reading(FormatError error) {
  // Region and tags are flattened into one string, so a caller of the result can no longer read
  // the tags as numbers.
  if (error.kind() == FormatError::Kind::UnknownCritical)
    return needs_newer(fmt::format("{}: критичні теги {}", region_name(error.region()), decimal_list(error.tags())));
  return format(std::move(error));
}

std::string OpenError::display() const {
  switch (kind_) {
    case Kind::Format: return format_error().display();
    case Kind::NewerVersion:
      return fmt::format("архів версії {}, ця програма читає до {}", versions().found, versions().max);
    case Kind::UnsupportedFeatures: return fmt::format("архів потребує функцій {}", decimal_list(bits()));
    case Kind::NeedsNewer: return fmt::format("потрібна новіша версія: {}", text());
    case Kind::WrongPassword: return "невірний пароль";
    case Kind::WrongPasswordOrNewer: return "невірний пароль або архів створено новішою версією програми";
    case Kind::MissingVolume: return fmt::format("немає тому {}", volume());
    case Kind::VolumesMismatch: return fmt::format("томи не узгоджені: {}", text());
    case Kind::Crypto: return fmt::format("криптографія: {}", crypto_error().display());
    case Kind::Codec: return fmt::format("кодеки: {}", codec_error().display());
    case Kind::Registry: return fmt::format("реєстр не узгоджений з форматом: {}", text());
  }
  return {};
}

std::vector<registry::messages::Arg> OpenError::msg_args() const {
  if (kind_ != Kind::UnsupportedFeatures) return {};
  // Joined without brackets, unlike display: bits 3 and 4 give "3, 4" here and "[3, 4]" there.
  return {registry::messages::Arg("features", fmt::format("{}", fmt::join(bits(), ", ")))};
}

std::string EntryError::display() const {
  switch (kind_) {
    case Kind::NotFound: return fmt::format("запису {} немає", number());
    case Kind::NeedsNewer: return fmt::format("потрібна новіша версія: {}", text());
    case Kind::Damaged: return fmt::format("запис пошкоджено: {}", text());
    // number() is a chunk number here, but an entry id for NotFound and BadParent; only the kind
    // tells them apart.
    case Kind::AuthFailed: return fmt::format("чанк {}: перевірка автентичності не пройшла", number());
    case Kind::Codec: return fmt::format("кодек: {}", codec_error().display());
    case Kind::ReadArchive: return fmt::format("читання архіву: {}", io_error().display());
    case Kind::WriteTarget: return fmt::format("запис у ціль: {}", io_error().display());
    // The reason is stored as a string_view, a different alternative from the std::string behind
    // text(), so text() would throw for this kind.
    case Kind::BadName: return fmt::format("неприпустиме імʼя: {}", reason());
    case Kind::BadParent: return fmt::format("неприпустимий батьківський запис {}", number());
    case Kind::Limit: return limit_text(limit_detail());
    case Kind::ReadSource: return fmt::format("читання джерела: {}", io_error().display());
    // The nested error brings its own prefix, so none is added.
    case Kind::Write: return write_error().display();
  }
  return {};
}

std::string_view EntryError::msg_id() const {
  switch (kind_) {
    case Kind::NeedsNewer: return kEntryUnsupported;
    case Kind::WriteTarget: return kTargetUnavailable;
    case Kind::Codec: return codec_msg_id(codec_error());
    case Kind::Write: return write_error().msg_id();
    // Takes in NotFound, Damaged, AuthFailed, ReadArchive, BadName, BadParent, Limit and
    // ReadSource. A new kind also lands here without a compiler warning unless it gets its own
    // case.
    default: return kEntryDamaged;
  }
}

}  // namespace core_format::error
