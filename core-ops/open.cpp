/*
 * Leads from a path to an open archive reader, or to an error worded for the user. open_archive
 * calls locate, which finds the volumes and turns away files that sniff recognises as another
 * format; it then prepares an unlocker, runs the recovery check when asked, and opens the volumes
 * as one set. Failures of the reader pass through the error mapping here, and one that could mean
 * a hidden archive is checked against further signatures. archive_id and needs_password take a
 * shorter way: they peek at the set without a password and treat a failure as no answer.
 */
#include "core-ops/open.hpp"

#include "core-crypto/suite.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/gather.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/recovery/check.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/unlock.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

namespace core_ops::open {

namespace {

using core_format::OpenError;
using core_log::LogStep;

constexpr std::uint64_t kSniffMin = 32;

// Bytes that are not valid UTF-8 are replaced, so the result serves as text and may not lead back
// to the file.
std::string file_name_text(const std::filesystem::path& path) {
  const std::string bytes = path.filename().native();
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Empty text passes too; archive_stem compares the length with the configured width before it
// asks.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A regular file (symbolic links followed): the only thing that can hold an archive, and the
// only thing a read cannot wait on forever.
bool regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Up to `limit` bytes from the start, fewer at the end of the file or on an error.
std::vector<std::uint8_t> read_front(int fd, std::uint64_t limit) {
  // The full limit is allocated before reading, which is why callers cap it at the file's length.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(limit));
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A read may return less than asked for, hence the loop. pread takes its own offset and leaves
    // the descriptor's position where it was, so the file can be handed on afterwards.
    const auto n = sys::retry_on_eintr(
        [&] { return ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got)); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// A tar header of the old layout carries no magic, only its checksum: the sum of its 512 bytes
// with the checksum field counted as spaces, written in octal (as unsigned or, by some old
// writers, signed bytes). Tar readers know such a file by it.
constexpr std::size_t kTarBlock = 512;

bool tar_header_checksum_holds(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kSumAt = 148;
  constexpr std::size_t kSumEnd = 156;
  constexpr std::size_t kTypeAt = 156;
  // A header starts with the entry's name, so a leading zero byte means no name. This also rules
  // out blocks filled with zeros.
  if (bytes.size() < kTarBlock || bytes[0] == 0) return false;
  const std::uint8_t type = bytes[kTypeAt];
  if (type != 0 && (type < '0' || type > '7')) return false;
  // Accepts leading spaces, then octal digits, then nothing but zero bytes or spaces up to the end
  // of the field. "005072" followed by a zero byte and a space reads as 5*512 + 7*8 + 2 = 2618.
  // Eight octal digits hold 24 bits at most, so the value cannot overflow.
  std::size_t at = kSumAt;
  while (at < kSumEnd && bytes[at] == ' ') ++at;
  std::uint32_t stored = 0;
  std::size_t digits = 0;
  for (; at < kSumEnd && bytes[at] >= '0' && bytes[at] <= '7'; ++at, ++digits) stored = stored * 8 + static_cast<std::uint32_t>(bytes[at] - '0');
  if (digits == 0) return false;
  for (; at < kSumEnd; ++at) {
    if (bytes[at] != 0 && bytes[at] != ' ') return false;
  }
  // Both sums are built in one pass. A byte of 0xC4 adds 196 to the first and takes 60 from the
  // second, so they differ by 256 for each byte above 0x7F and agree for a pure ASCII header. A
  // negative signed sum is not compared, since the cast would turn it into a huge number.
  std::uint32_t sum = 0;
  std::int32_t signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    const std::uint8_t byte = i >= kSumAt && i < kSumEnd ? std::uint8_t{' '} : bytes[i];
    sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return stored == sum || (signed_sum >= 0 && stored == static_cast<std::uint32_t>(signed_sum));
}

bool starts_with_prologue(std::span<const std::uint8_t> bytes, const registry::Registry& registry) {
  const auto& magic = registry.format().prologue.magic;
  // An empty magic has to be refused here, because std::equal over an empty range is true and
  // every file would then pass as an archive.
  if (!magic || magic->empty() || bytes.size() < 8 || bytes.size() < magic->size()) return false;
  return std::equal(magic->begin(), magic->end(), bytes.begin());
}

// Formats the archive library reads that [foreign].formats leaves out, by signatures long
// enough that random bytes (a hidden archive) do not carry them by chance.
struct UnopenedSignature {
  // Compared with the entries of foreign.formats, so it must be spelled as the settings spell it;
  // it also becomes the format argument of the error.
  std::string_view name;
  std::size_t offset;
  std::string_view bytes;
};
// The cab entry gives its length explicitly, because a string_view made from a plain literal would
// end at the first zero byte.
constexpr UnopenedSignature kUnopened[] = {
    {"cpio", 0, "070701"},
    {"cpio", 0, "070702"},
    {"cpio", 0, "070707"},
    {"ISO 9660", 32769, "CD001"},
    {"cab", 0, std::string_view("MSCF\0\0\0\0", 8)},
    {"lz4", 0, "\x04\x22\x4D\x18"},
    {"lzip", 0, "LZIP\x01"},
};
// Reaches the end of the furthest signature above. A new entry that ends later must raise it, or
// the length check in unopened_format skips that entry without a word.
constexpr std::size_t kUnopenedWindow = 32769 + 5;

// An .lzma stream has no magic: its properties byte (the encoder's default), a dictionary size
// of 2^n or 2^n + 2^(n-1) bytes, and a length that is unknown (all ones) or below 2^32.
bool lzma_alone_header(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeader = 13;
  if (bytes.size() < kHeader || bytes[0] != 0x5D) return false;
  std::uint32_t dict = 0;
  // The size is stored with its lowest byte first, so the loop runs from byte 4 down to byte 1.
  for (std::size_t i = 4; i >= 1; --i) dict = (dict << 8) | bytes[i];
  const std::uint32_t low = dict & (~dict + 1);  // the lowest set bit
  // A size of 2^n equals its lowest set bit, and 2^n + 2^(n-1) is three times that bit: 0x00C00000
  // has the lowest bit 0x00400000, and three times that is the size again. The lower bound also
  // keeps out zero, which would equal its own lowest bit.
  const bool sized = dict >= 4096 && (dict == low || dict == low * 3);
  const bool unknown_length = std::all_of(bytes.begin() + 5, bytes.begin() + kHeader, [](std::uint8_t b) { return b == 0xFF; });
  // The length takes bytes 5 to 12, lowest first, so zeros in the last four mean a value below
  // 2^32.
  const bool short_length = std::all_of(bytes.begin() + 9, bytes.begin() + kHeader, [](std::uint8_t b) { return b == 0; });
  return sized && (unknown_length || short_length);
}

// The name of a format the archive library reads but [foreign].formats leaves out, when the
// file starts with its signature: such a file is no hidden archive to ask a password for.
std::optional<std::string> unopened_format(const std::filesystem::path& path, const registry::Registry& registry) {
  sys::UniqueFd file(
      sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (!file) return std::nullopt;
  // Asks the open descriptor and not the path, so the answer holds for the very file that is read
  // next.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  const auto bytes = read_front(file.get(), std::min<std::uint64_t>(kUnopenedWindow, length));
  if (starts_with_prologue(bytes, registry)) return std::nullopt;
  const auto& formats = registry.defaults().foreign.formats;
  // Formats named in the settings are left to sniff, so here they are passed over.
  const auto listed = [&](std::string_view name) {
    return std::find(formats.begin(), formats.end(), name) != formats.end();
  };
  for (const auto& signature : kUnopened) {
    if (listed(signature.name) || signature.offset + signature.bytes.size() > bytes.size()) continue;
    if (std::equal(signature.bytes.begin(), signature.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(signature.offset),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
      return std::string(signature.name);
  }
  // Comes last because it judges whether header fields are plausible, which is weaker evidence
  // than a fixed signature.
  if (!listed("lzma") && lzma_alone_header(bytes)) return "lzma";
  return std::nullopt;
}

// The set of a path, opened for the container, when every volume is a regular file.
std::optional<std::vector<core_format::SharedReadAt>> open_regular_set(const std::filesystem::path& path,
                                                                       const registry::Registry& registry) {
  const auto paths = files::discover(path, registry);
  // Has to come before the set is opened: opening a FIFO among the volumes could wait for a
  // writer.
  if (!std::all_of(paths.begin(), paths.end(), regular_file_at)) return std::nullopt;
  auto set = files::open_set(paths);
  if (!set) return std::nullopt;
  return std::move(*set);
}

// A volume that is no regular file, a set that does not open and a failed peek all give the same
// empty result, so callers cannot tell the reasons apart.
std::optional<core_format::reader::Peek> peek_at(const std::filesystem::path& path,
                                                 const registry::Registry& registry) {
  auto set = open_regular_set(path, registry);
  if (!set) return std::nullopt;
  auto peeked = core_format::reader::peek(*set, registry);
  if (!peeked) return std::nullopt;
  return std::move(*peeked);
}

// No password was tried, so none can be wrong: an encrypted archive needs one, and a file of no
// known format may be a hidden archive that needs one (said without telling which it is).
OpError without_password(OpError error) {
  // Just the message id changes; the kind stays WrongPassword. open_archive later looks for
  // "error.unknown_or_hidden" to decide whether to search for other formats, so the id set here
  // steers control flow too.
  if (error.msg_id == "error.wrong_password") {
    error.msg_id = "error.password_needed";
  } else if (error.msg_id == "error.wrong_password_or_newer") {
    error.msg_id = "error.unknown_or_hidden";
  }
  return error;
}

OpError codec_error(const core_codec::CodecError& error, std::string detail) {
  using K = core_codec::CodecError::Kind;
  // The kinds that break out share the result below, which blames the entry's data. The others are
  // answered here because they point to the app, its settings or the archive as a whole.
  switch (error.kind()) {
    case K::UnknownCodec:
    case K::NeedsNewer:
    case K::DictUnsupported:
      return OpError::create(FailKind::Failed, "error.entry_unsupported", detail);
    case K::RegistryMismatch: return OpError::create(FailKind::Failed, "error.settings_invalid", detail);
    case K::ChunkSizeOutOfRange: return OpError::create(FailKind::Failed, "error.damaged", detail);
    case K::ChunkTooLarge:
    case K::ChunkOutOfRange:
    case K::Corrupt:
    case K::SizeMismatch:
    case K::CompressFailed:
      break;
  }
  return OpError::create(FailKind::Failed, "error.entry_damaged", detail);
}

OpError error_of_open(const OpenError& error) {
  using K = OpenError::Kind;
  std::string detail = error.display();
  auto with_args = [&error](OpError op) {
    for (auto& arg : error.msg_args()) op.args.push_back(std::move(arg));
    return op;
  };
  switch (error.kind()) {
    case K::Format:
      // A failed read says nothing certain about the content, so it counts as Failed and not as
      // Damaged, though the message id is the same.
      return OpError::create(
          error.format_error().kind() == core_format::FormatError::Kind::Io ? FailKind::Failed : FailKind::Damaged,
          "error.damaged", detail);
    case K::NewerVersion:
    case K::NeedsNewer:
      return OpError::create(FailKind::NeedsNewer, "app.update_required", detail);
    case K::UnsupportedFeatures:
      // This message takes arguments from the error, so they are copied over in addition to the
      // detail.
      return with_args(OpError::create(FailKind::NeedsNewer, "app.update_required_features", detail));
    case K::WrongPassword: return OpError::create(FailKind::WrongPassword, "error.wrong_password", detail);
    case K::WrongPasswordOrNewer:
      return OpError::create(FailKind::WrongPassword, "error.wrong_password_or_newer", detail);
    case K::MissingVolume:
    case K::VolumesMismatch:
      return OpError::create(FailKind::Damaged, "error.damaged", detail);
    case K::Crypto: return OpError::create(FailKind::Failed, crypto_msg_id(error.crypto_error()), detail);
    case K::Codec: return codec_error(error.codec_error(), std::move(detail));
    case K::Registry: break;
  }
  return OpError::create(FailKind::Failed, "error.settings_invalid", detail);
}

}  // namespace

// The first match wins, in the order of the lists and then of the signatures in each. A signature
// whose format the settings do not list is skipped, even when its bytes fit.
std::optional<std::string> match_signature(std::span<const std::span<const registry::units::Magic>> lists,
                                           const registry::defaults::Defaults& settings,
                                           std::span<const std::uint8_t> bytes) {
  const auto& formats = settings.foreign.formats;
  for (const auto& list : lists) {
    for (const auto& signature : list) {
      if (std::find(formats.begin(), formats.end(), signature.name) == formats.end()) continue;
      // The offset is tested first so that the subtraction cannot wrap. With 10 bytes and an
      // offset of 8, a signature of 4 bytes is skipped because just 2 remain.
      if (signature.offset > bytes.size() || signature.hex.size() > bytes.size() - signature.offset) continue;
      if (std::equal(signature.hex.begin(), signature.hex.end(), bytes.begin() + static_cast<std::ptrdiff_t>(signature.offset)))
        return signature.name;
    }
  }
  return std::nullopt;
}

// An empty result covers several cases: one of our own archives, a file that cannot be read, and
// content no signature fits. Callers may take a name as proof of another format, but must not take
// its absence as proof of an archive.
std::optional<std::string> sniff(const std::filesystem::path& path, const registry::Registry& registry) {
  const auto& settings = registry.defaults();
  const std::uint64_t window =
      std::max({settings.types.precompressed.sniff_len(), settings.foreign.sniff_len(), kSniffMin});

  // Without O_NONBLOCK opening a FIFO waits for a writer; anything but a regular file is no
  // archive, and its length is the most worth reading whatever the settings ask for.
  sys::UniqueFd file(
      sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  // At least a tar block, for a tar header without magic.
  const auto bytes = read_front(file.get(), std::min(std::max<std::uint64_t>(window, kTarBlock), length));

  if (starts_with_prologue(bytes, registry)) return std::nullopt;
  // The descriptor moves into the source here, so the front has to be read before this point. A
  // file with a volume tail counts as ours even if its first bytes resemble another format.
  if (auto source = core_format::FileAt::create(std::move(file))) {
    if (core_format::volume::tail_of(*source)) return std::nullopt;
  }
  // Precompressed types are tried before the foreign ones, so on a tie the name from the first
  // list is returned.
  const std::span<const registry::units::Magic> lists[] = {settings.types.precompressed.magic,
                                                           settings.foreign.magic};
  if (auto named = match_signature(lists, settings, bytes)) return named;
  const auto& formats = settings.foreign.formats;
  // Tried after the signatures, since a header known by its checksum alone carries no name to look
  // up.
  if (std::find(formats.begin(), formats.end(), "tar") != formats.end() && tar_header_checksum_holds(bytes))
    return "tar";
  return std::nullopt;
}

sys::Result<std::vector<std::filesystem::path>, OpError> locate(const std::filesystem::path& path, const Env& env) {
  auto paths = files::discover(path, env.registry);
  for (const auto& volume : paths) {
    // Every volume is tested before sniffing starts, and the error names the volume at fault,
    // which need not be the path the caller gave.
    if (!regular_file_at(volume)) {
      return sys::fail(OpError::create(FailKind::Usage, "error.target_unavailable", volume.string())
                           .with_path("path", volume));
    }
  }
  // Looks at the given path alone, not at each volume found for it.
  if (auto format = sniff(path, env.registry)) {
    // Listing tells why the format is unavailable, when the reader knows.
    auto listed = env.foreign->list(path, *format, nullptr);
    // The outcome of the listing changes just the detail text; a recognised foreign format is
    // refused either way.
    std::string detail = listed ? std::string() : listed.error().display();
    return sys::fail(OpError::create(FailKind::NotSupported, "ops.foreign_unavailable", detail)
                         .with_string("format", std::move(*format)));
  }
  return paths;
}

sys::Result<OpenedArchive, OpError> open_archive(const std::filesystem::path& path, const Protect& protect,
                                                 const Env& env, bool repair, const recovery::RecProgress& progress,
                                                 std::atomic<std::uint64_t>* derivations, EventSink* sink,
                                                 core_format::index::IndexForm form) {
  auto volumes = locate(path, env);
  if (!volumes) return sys::fail(std::move(volumes).error());
  const auto& registry = env.registry;

  auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) {
    return sys::fail(OpError::create(FailKind::Failed, crypto_msg_id(suite.error()), suite.error().display()));
  }

  // The unlocker and every key it caches end with this call.
  const OpUnlockWatch watch(progress.cancel(), sink, registry.live().ram_free);
  std::optional<CachedUnlocker> cached;
  if (protect.password) cached.emplace(*suite, *protect.password, derivations, &watch);
  const NoPassword no_password;
  // Both casts go to the common base so that the conditional yields a reference to an existing
  // object, with no copy made.
  const core_crypto::Unlocker& unlocker =
      cached ? static_cast<const core_crypto::Unlocker&>(*cached) : static_cast<const core_crypto::Unlocker&>(no_password);

  std::vector<RecoveryState> states;
  // Runs before the set is opened, so the reader starts on files the check is done with. If
  // neither flag is set, the states stay empty and report_recovery has nothing to say.
  if (repair || protect.repair_first) {
    auto checked = recovery::check_volumes(*volumes, cached ? &*cached : nullptr, registry, true, progress);
    if (!checked) return sys::fail(std::move(checked).error());
    states = std::move(*checked);
  }

  auto set = files::open_set(*volumes);
  if (!set) {
    return sys::fail(OpError::create(FailKind::Failed, "error.target_unavailable", set.error().display())
                         .with_path("path", path));
  }
  auto reader = core_format::reader::ArchiveReader::open(std::move(*set), unlocker, registry, form);
  if (!reader) {
    OpError error = open_error(reader.error(), path);
    // With a password given, the message stays as it is, because then the password may really be
    // wrong.
    if (!protect.password) error = without_password(std::move(error));
    // A format this app leaves to others is named, rather than taken for a hidden archive.
    if (error.msg_id == "error.unknown_or_hidden") {
      // Reached just for the message without_password sets, so the further signatures are read
      // after a failed opening and cost a normal one nothing.
      if (auto other = unopened_format(path, registry)) {
        return sys::fail(OpError::create(FailKind::NotSupported, "error.format_not_opened", error.detail)
                             .with_string("format", std::move(*other))
                             .naming(path));
      }
    }
    return sys::fail(std::move(error));
  }

  // Summed up before the return statement moves the volume list away.
  const auto bytes = files::total_len(*volumes);
  return OpenedArchive{std::move(*reader), std::move(states), std::move(*volumes), bytes};
}

OpError open_error(const OpenError& error, const std::filesystem::path& archive) {
  return error_of_open(error).naming(archive);
}

void report_recovery(RunCtx& ctx, std::span<const RecoveryState> states) {
  for (const auto& state : states) {
    // Volumes without a record, or with one and no damage, are passed over, so an intact set
    // reports nothing.
    if (!state.has_record || state.damaged_blocks == 0) continue;
    std::optional<std::string> entry;
    if (state.volume) entry = std::to_string(*state.volume);
    const std::vector<MsgArg> damaged = {{"count", std::to_string(state.damaged_blocks)}};
    const std::vector<MsgArg> repaired = {{"count", std::to_string(state.repaired_blocks)}};
    // Damage and repair are reported separately because the counts may differ: 5 damaged blocks of
    // which 3 were repaired give a warning with 5 and a step with 3.
    ctx.warn(LogStep::What, entry, "recovery.damaged", core_log::Args(damaged));
    ctx.step(LogStep::What, entry, "recovery.repaired", core_log::Args(repaired));
  }
}

// Empty when the peek fails and also when it finds no normal header, as with a hidden archive,
// whose id cannot be read this way.
std::optional<std::array<std::uint8_t, 16>> archive_id(const std::filesystem::path& path,
                                                       const registry::Registry& registry) {
  const auto peeked = peek_at(path, registry);
  if (!peeked) return std::nullopt;
  if (const auto* normal = std::get_if<core_format::reader::PeekNormal>(&*peeked)) return normal->header.archive_id;
  return std::nullopt;
}

// A path that cannot be peeked at gives false. With a normal header the answer is certain;
// otherwise true means just that no known format was recognised, so a file of random bytes also
// leads to a password prompt.
bool needs_password(const std::filesystem::path& path, const registry::Registry& registry) {
  const auto peeked = peek_at(path, registry);
  if (!peeked) return false;
  if (const auto* normal = std::get_if<core_format::reader::PeekNormal>(&*peeked))
    return normal->header.crypto_suite != 0;
  // No prologue: random bytes may be a hidden archive, a foreign file is not.
  return !sniff(path, registry).has_value();
}

std::string archive_stem(const std::filesystem::path& path, const registry::Registry& registry) {
  if (!path.has_filename()) return {};
  const std::string name = file_name_text(path);
  const std::string ending = "." + registry.format().product.extension;
  // The name must be longer than the ending, so one that consists of the ending alone falls
  // through to the general rule below and is returned whole.
  if (name.size() > ending.size() && name.ends_with(ending)) {
    std::string rest = name.substr(0, name.size() - ending.size());
    const auto dot = rest.rfind('.');
    if (dot != std::string::npos && dot != 0) {
      const std::string_view number = std::string_view(rest).substr(dot + 1);
      // The number goes just when it has exactly the configured width. With the extension kstx and
      // a width of 3, "photos.001.kstx" gives "photos", while "photos.01.kstx" gives "photos.01".
      if (number.size() == registry.defaults().volumes.name_width && all_digits(number)) rest.resize(dot);
    }
    return rest;
  }
  const auto dot = name.rfind('.');
  // Other names lose their last ending: "a.tar.gz" gives "a.tar". A dot in first place marks no
  // ending, so ".profile" stays whole.
  if (dot != std::string::npos && dot != 0) return name.substr(0, dot);
  return name;
}

}  // namespace core_ops::open
