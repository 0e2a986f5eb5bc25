/*
 * Opens an archive from its sources and reads its entries chunk by chunk. Opening gathers the
 * sources into one stream, takes the normal path when that stream starts with the prologue magic
 * and the hidden path otherwise; both fill an Opened, which finish turns into a reader with
 * codecs, data region, index and warnings. Reading looks an entry up, derives its key if it has
 * one, and walks its chunks in order, since a chunk's position is the sum of the stored lengths
 * before it. Buffers pass to the writer and can come back through it for the next chunk.
 */
#include "core-format/reader.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core-crypto/hash.hpp"
#include "core-crypto/slot.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/gather.hpp"
#include "core-format/index_load.hpp"
#include "sys/checked.hpp"
#include "sys/fill_later.hpp"
#include "sys/prefault.hpp"
#include "sys/utf8.hpp"

namespace core_format::reader {

namespace {

using ByteVec = std::vector<std::uint8_t>;
using core_crypto::CryptoError;
using recovery::RecoveryArea;
namespace checked = sys::checked;

constexpr std::uint64_t kEncryptionBit = 1;  // required feature bit 0
constexpr std::uint64_t kSealTagLen = 16;
constexpr std::uint32_t kInStream = 0;  // a recovery record's place: the stream itself (hidden mode)

template <class T>
using OpenResult = sys::Result<T, OpenError>;

// The layers below have error types of their own; these wrappers turn one into the OpenError that
// the opening steps return.
sys::Unexpected<OpenError> fail_format(FormatError error) { return sys::fail(OpenError::format(std::move(error))); }
sys::Unexpected<OpenError> fail_invalid(Region region, std::string message) {
  return fail_format(FormatError::invalid(region, std::move(message)));
}
sys::Unexpected<OpenError> fail_crypto(CryptoError error) { return sys::fail(OpenError::from_crypto(std::move(error))); }


// Lists the required bits that are not supported, lowest first, so that one error can name them
// together. With required 0b1011 and supported 0b0011 the answer is {3}. The loop stays below 64,
// as a shift by the full width is undefined.
std::vector<std::uint32_t> unsupported_bits(std::uint64_t required, std::uint64_t supported) {
  std::vector<std::uint32_t> bits;
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    if ((required >> bit & 1U) != 0 && (supported >> bit & 1U) == 0) bits.push_back(bit);
  }
  return bits;
}

// One unsupported bit is enough to refuse. Both paths call this before they read the header, so a
// header that depends on an unknown feature is not decoded.
sys::Result<void, OpenError> check_required(std::uint64_t required, const Spec& spec) {
  auto bits = unsupported_bits(required, spec.required_supported);
  if (!bits.empty()) return sys::fail(OpenError::unsupported_features(std::move(bits)));
  return {};
}

// Only an id above the highest known one counts as newer; a gap below it passes here and is left
// to the suite lookup. With known ids {0, 1, 3}, id 4 fails and id 2 passes. With no known ids the
// highest is 0, so a nonzero id fails.
sys::Result<void, OpenError> check_suite_known(std::uint16_t id, const core_crypto::Suite& suite) {
  const auto ids = suite.known_ids();
  const std::uint16_t highest = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
  if (id > highest) return sys::fail(OpenError::needs_newer(fmt::format("набір шифрів {}", id)));
  return {};
}

// Text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t taken = 0;
    // The shortest valid length is exactly one character, because no UTF-8 sequence is the
    // beginning of another. The bound on `at + len` keeps a sequence cut off at the end from being
    // read past it.
    for (std::size_t len = 1; len <= 4 && at + len <= bytes.size(); ++len) {
      if (sys::utf8::is_valid(bytes.subspan(at, len))) {
        taken = len;
        break;
      }
    }
    // Only one byte is given up, so the scan can pick up again at the very next one. The bytes E2
    // 82 followed by "a" become two replacement characters and then "a". Either branch moves `at`
    // forward, which is what ends the loop.
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + at), taken);
      at += taken;
    }
  }
  return out;
}

// Copies the slots into the type the unlocker takes, in the same order. The header keeps its own,
// since the reader receives it whole later.
std::vector<core_crypto::KeySlot> crypto_slots(const std::vector<KeySlot>& slots) {
  std::vector<core_crypto::KeySlot> out;
  out.reserve(slots.size());
  for (const auto& slot : slots) out.push_back({slot.params, slot.wrap_nonce, slot.wrapped_fmk, slot.slot_type});
  return out;
}

// The number of the password type is looked up by name in the registry. A registry without that
// name gives none, and password_slot_costs then returns an empty list.
std::optional<std::uint16_t> password_slot_type(const registry::format::FormatConsts& format) {
  for (const auto& type : format.slot.types) {
    if (type.name == "password") return static_cast<std::uint16_t>(type.id);
  }
  return std::nullopt;
}

// Slots of another type, and password slots whose params do not decode, are left out without an
// error. The list can therefore be shorter than the header's, or empty, and a position in it is
// not a slot number.
std::vector<KdfCost> password_slot_costs(const Header& header, const registry::format::FormatConsts& format) {
  std::vector<KdfCost> costs;
  const auto password = password_slot_type(format);
  for (const auto& slot : header.key_slots) {
    if (!password || slot.slot_type != *password) continue;
    auto params = core_crypto::PasswordParams::decode(slot.params, static_cast<std::size_t>(format.crypto.salt_len));
    if (params) costs.push_back({params->m_kib, params->t, params->p});
  }
  return costs;
}

// Without a prologue there is no header to take costs from, so peek answers with the cost of each
// profile in the registry, in its order.
std::vector<KdfCost> hidden_profile_costs(const registry::format::FormatConsts& format) {
  std::vector<KdfCost> costs;
  for (const auto& profile : format.hidden_profiles) costs.push_back({profile.m_kib, profile.t, profile.p});
  return costs;
}

// Keeps only the text of the failure. Both open and peek call this first, so a registry that makes
// no spec stops them before a source is read.
OpenResult<Spec> spec_of(const registry::Registry& registry) {
  auto spec = Spec::create(registry);
  if (!spec) return sys::fail(OpenError::registry(spec.error().text()));
  return std::move(*spec);
}

// Whether the stream starts with the prologue magic; a short or unreadable start is no
// normal-mode archive, which by itself is no error.
std::optional<std::array<std::uint8_t, fixed::kPrologueLen>> prologue_bytes(const ReadAt& stream) {
  std::array<std::uint8_t, fixed::kPrologueLen> bytes{};
  // The order of the tests matters: the length is known to suffice before the read, and the magic
  // is looked at only once the read has filled the array. A failed read also answers none, which
  // sends open down the hidden path, where the start is read again.
  if (stream.len() < bytes.size() || !stream.read_at(0, bytes) || !fixed::Prologue::has_magic(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

struct NormalHead {
  fixed::Prologue prologue;
  Header header;
};

// Prologue and header of a normal-mode archive, checked in order.
OpenResult<NormalHead> read_normal_head(const ReadAt& stream, std::span<const std::uint8_t> prologue_raw,
                                        const Spec& spec, std::uint16_t max_major) {
  auto prologue = fixed::Prologue::decode(prologue_raw);
  if (!prologue) return fail_format(std::move(prologue).error());
  // A newer major version stops here, before the feature bits and the header are taken by the
  // rules of an older format.
  if (prologue->major > max_major) return sys::fail(OpenError::newer_version(prologue->major, max_major));
  if (auto ok = check_required(prologue->required_features, spec); !ok) return sys::fail(std::move(ok).error());
  // header_len is a number from the archive itself, so header_max goes along as the limit of the
  // read.
  auto bytes = read_region(stream, fixed::kPrologueLen, prologue->header_len, spec.limits.header_max, Region::Header);
  if (!bytes) return fail_format(std::move(bytes).error());
  auto header = Header::decode(*bytes, header::Mode::Normal, spec);
  if (!header) return sys::fail(OpenError::from_reading(std::move(header).error()));
  return NormalHead{*prologue, std::move(*header)};
}

// What either path learns before the common steps.
struct Opened {
  // The normal path begins with the general suite and replaces it by the one for the header's id
  // when it unlocks; the hidden path sets the slot's suite directly.
  core_crypto::Suite suite;
  // None for an unencrypted archive. The index context is told whether they are present.
  std::optional<core_crypto::Subkeys> keys;
  bool hidden = false;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint64_t required_features = 0;
  Header header;
  Trailer trailer;
  std::uint64_t header_end = 0;
  std::uint64_t trailer_start = 0;
  // Set on the hidden path alone, when the slot names a recovery area; finish appends it to the
  // areas gathered with the stream.
  std::optional<RecoveryArea> stream_recovery;
  std::optional<std::string> hidden_profile;  // the profile whose table held the slot
};

}  // namespace

// The steps of `open`, in their order.
class Opener {
 public:
  Opener(const core_crypto::Unlocker& unlocker, const registry::Registry& registry, Spec spec,
         core_crypto::Suite suite, volume::StreamParts parts, std::uint32_t volumes, index::IndexForm form)
      : unlocker_(unlocker), registry_(registry), spec_(std::move(spec)), suite_(std::move(suite)),
        parts_(std::move(parts)), volumes_(volumes), form_(form) {}

  // Good for one call only: finish moves the spec and the stream parts out of this object.
  OpenResult<ArchiveReader> run() {
    const ReadAt& stream = parts_.stream;
    auto opened = [&]() -> OpenResult<Opened> {
      // The magic alone chooses the path. Once it is there, a failure of the normal path is final
      // and the hidden path is not tried.
      if (auto prologue = prologue_bytes(stream)) return normal(*prologue);
      return hidden();
    }();
    if (!opened) return sys::fail(std::move(opened).error());
    return finish(std::move(*opened));
  }

 private:
  // A sealed header or trailer is longer than its plain bytes by the tag, so the limit is
  // header_max plus 16. Saturating keeps a header_max near the 64-bit maximum from wrapping to a
  // tiny limit. The plain trailer of an unencrypted archive is read under the same limit.
  [[nodiscard]] std::uint64_t trailer_limit() const {
    return checked::saturating_add(spec_.limits.header_max, kSealTagLen);
  }

  // Works from both ends of the stream: prologue and header from the front, End from the last
  // bytes, then the trailer, which End places directly before itself.
  OpenResult<Opened> normal(std::span<const std::uint8_t> prologue_raw) {
    const ReadAt& stream = parts_.stream;
    auto head = read_normal_head(stream, prologue_raw, spec_, suite_.format_major());
    if (!head) return sys::fail(std::move(head).error());
    // References into `head`: once the header is moved into `opened` below, only opened.header may
    // be used.
    auto& [prologue, header] = *head;
    if (auto ok = check_suite_known(header.crypto_suite, suite_); !ok) return sys::fail(std::move(ok).error());
    const bool encryption_bit = (prologue.required_features & kEncryptionBit) != 0;
    // The feature bit and the suite id state the same fact and must agree, in both directions. The
    // later steps look at crypto_suite alone.
    if (encryption_bit != (header.crypto_suite != 0)) {
      return fail_invalid(Region::Header, "crypto_suite не відповідає біту encryption");
    }
    const std::uint64_t length = stream.len();
    const std::uint64_t header_end = fixed::kPrologueLen + std::uint64_t{prologue.header_len};
    // The first test keeps the unsigned subtraction in the second from wrapping. If End took 40
    // bytes and the header ended at 100, a stream of 139 bytes would be refused and one of 140
    // would pass.
    if (length < fixed::kEndLen || length - fixed::kEndLen < header_end) {
      return fail_invalid(Region::End, "потік коротший за End");
    }
    const std::uint64_t end_at = length - fixed::kEndLen;
    std::array<std::uint8_t, fixed::kEndLen> end_raw{};
    if (auto read = stream.read_at(end_at, end_raw); !read) return fail_format(FormatError::io(read.error()));
    auto end = fixed::End::decode(end_raw);
    if (!end) return fail_format(std::move(end).error());
    // The same guard against wrapping, now for the trailer, which may touch the header but not
    // overlap it. With end_at 900 and header_end 100, a trailer_len of 800 starts at 100 and
    // passes, while 801 is refused.
    if (end_at < end->trailer_len || end_at - end->trailer_len < header_end) {
      return fail_invalid(Region::Trailer, "trailer_len");
    }
    const std::uint64_t trailer_start = end_at - end->trailer_len;
    auto trailer_raw = read_region(stream, trailer_start, end->trailer_len, trailer_limit(), Region::Trailer);
    if (!trailer_raw) return fail_format(std::move(trailer_raw).error());

    // The values follow the order of Opened's fields, so a field added there needs its place here.
    // The keys stay empty until unlock_normal sets them, and an unencrypted archive keeps them so.
    Opened opened{suite_, std::nullopt, false, prologue.major, prologue.minor, prologue.required_features,
                  std::move(header), {}, header_end, trailer_start, std::nullopt, std::nullopt};
    if (opened.header.crypto_suite == 0) {
      auto trailer = Trailer::decode(*trailer_raw, trailer::Form::Plain, spec_);
      if (!trailer) return sys::fail(OpenError::from_reading(std::move(trailer).error()));
      opened.trailer = std::move(*trailer);
      return opened;
    }
    if (auto ok = unlock_normal(opened, *trailer_raw, end->trailer_nonce); !ok) return sys::fail(std::move(ok).error());
    return opened;
  }

  // Fills in the suite, trailer and keys of `opened`. The steps depend on each other: a slot
  // yields the FMK, the FMK yields the subkeys, and the subkey mk opens the trailer. The keys are
  // stored last, once the trailer has been opened and decoded.
  sys::Result<void, OpenError> unlock_normal(Opened& opened, const ByteVec& trailer_raw,
                                             std::span<const std::uint8_t> trailer_nonce) {
    const Header& header = opened.header;
    auto suite = suite_.for_id(header.crypto_suite);
    if (!suite) return fail_crypto(std::move(suite).error());
    opened.suite = std::move(*suite);
    // The commitment is optional in the decoded header, but the unlocker is handed it along with
    // the slots, so an encrypted archive without one is refused before any unlocking.
    if (!header.key_commit) return fail_invalid(Region::Header, "немає key_commit");
    const core_crypto::SlotHeader slot_header{ByteVec(header.archive_id.begin(), header.archive_id.end()),
                                              header.key_commit, header.crypto_suite};
    const auto slots = crypto_slots(header.key_slots);
    auto keys = [&]() -> sys::Result<core_crypto::Subkeys, CryptoError> {
      auto fmk = unlocker_.unlock(slots, slot_header);
      if (!fmk) return sys::fail(std::move(fmk).error());
      return opened.suite.subkeys(*fmk);  // the FMK goes out of scope here
    }();
    if (!keys) return fail_crypto(std::move(keys).error());
    auto plain = opened.suite.open_trailer(keys->mk, header.archive_id, trailer_nonce, trailer_raw);
    // The subkeys exist by now, so a trailer that does not open is reported as a failed check of
    // that region, not as a failure to unlock.
    if (!plain) return fail_format(FormatError::check(Region::Trailer));
    auto trailer = Trailer::decode(*plain, trailer::Form::Sealed, spec_);
    if (!trailer) return sys::fail(OpenError::from_reading(std::move(trailer).error()));
    opened.trailer = std::move(*trailer);
    opened.keys = std::move(*keys);
    return {};
  }

  // Any stream without the magic lands here, even one that is no archive, and only a slot that
  // unlocks tells them apart. That slot gives the places of header, trailer and recovery area,
  // which must follow the head in this order without overlap.
  OpenResult<Opened> hidden() {
    const ReadAt& stream = parts_.stream;
    const std::uint64_t length = stream.len();
    auto head_len = suite_.hidden_head_len();
    if (!head_len) return fail_crypto(std::move(head_len).error());
    // A stream shorter than the full head is read as far as it goes, and the unlocker judges what
    // it gets. The length is already bounded by the minimum, so it serves as its own limit.
    const std::uint64_t head_read = std::min(length, *head_len);
    auto head = read_region(stream, 0, head_read, head_read, Region::HiddenSlots);
    if (!head) return fail_format(std::move(head).error());
    auto slot = unlocker_.unlock_hidden(*head);
    if (!slot) {
      // A wrong password cannot be told here from a format this program does not know, so the
      // error leaves both open.
      if (slot.error().kind() == CryptoError::Kind::WrongPassword) return sys::fail(OpenError::wrong_password_or_newer());
      return fail_crypto(std::move(slot).error());
    }
    if (auto ok = check_required(slot->required_features, spec_); !ok) return sys::fail(std::move(ok).error());
    auto suite = suite_.for_id(slot->suite_id);
    if (!suite) return fail_crypto(std::move(suite).error());

    // Offset and length come from the slot, so their sum is checked for overflow before it is
    // compared. The header must begin behind the head: with a head_len of 4096, an offset of 4095
    // is refused and 4096 passes.
    const auto header_end = checked::add(slot->header_off, std::uint64_t{slot->header_len});
    if (!header_end || *header_end > length || slot->header_off < slot->head_len) {
      return fail_invalid(Region::HiddenSlots, "header_off/header_len");
    }
    auto sealed_header = read_region(stream, slot->header_off, slot->header_len, trailer_limit(), Region::Header);
    if (!sealed_header) return fail_format(std::move(sealed_header).error());
    auto keys = suite->subkeys(slot->fmk);
    if (!keys) return fail_crypto(std::move(keys).error());
    auto plain_header = suite->open_hidden_header(keys->mk, slot->header_nonce, *sealed_header);
    if (!plain_header) return fail_format(FormatError::check(Region::Header));
    auto header = Header::decode(*plain_header, header::Mode::Hidden, spec_);
    if (!header) return sys::fail(OpenError::from_reading(std::move(header).error()));
    // Runs before the comparison below, so that a header naming a suite above the known ones is
    // reported as needing a newer program and not as a mismatch.
    if (auto ok = check_suite_known(header->crypto_suite, suite_); !ok) return sys::fail(std::move(ok).error());
    // Suite, version and required features stand both in the slot and in the decrypted header, and
    // must be equal. Suite 0 is refused even if both name it, since a hidden archive is an
    // encrypted one.
    const bool agrees = header->crypto_suite != 0 && header->crypto_suite == slot->suite_id &&
                        header->version == std::pair{slot->major, slot->minor} &&
                        header->required_features == slot->required_features;
    if (!agrees) return fail_invalid(Region::Header, "Header не узгоджений зі слотом");

    // The trailer may begin right where the header ends, but not before; whatever lies between
    // them is left for the data region and the index.
    const auto trailer_end = checked::add(slot->trailer_off, std::uint64_t{slot->trailer_len});
    if (!trailer_end || *trailer_end > length || slot->trailer_off < *header_end) {
      return fail_invalid(Region::HiddenSlots, "trailer_off/trailer_len");
    }
    auto sealed_trailer = read_region(stream, slot->trailer_off, slot->trailer_len, trailer_limit(), Region::Trailer);
    if (!sealed_trailer) return fail_format(std::move(sealed_trailer).error());
    // The archive id used here comes out of the decrypted header, which is why the header has to
    // be opened first.
    auto plain_trailer = suite->open_trailer(keys->mk, header->archive_id, slot->trailer_nonce, *sealed_trailer);
    if (!plain_trailer) return fail_format(FormatError::check(Region::Trailer));
    auto trailer = Trailer::decode(*plain_trailer, trailer::Form::Sealed, spec_);
    if (!trailer) return sys::fail(OpenError::from_reading(std::move(trailer).error()));

    std::optional<RecoveryArea> recovery;
    // A length of zero means there is no recovery area, and its offset is then not looked at.
    // Otherwise the area must lie behind the trailer and within the stream.
    if (slot->recovery_len != 0) {
      const auto recovery_end = checked::add(slot->recovery_off, slot->recovery_len);
      if (!recovery_end || *recovery_end > length || slot->recovery_off < *trailer_end) {
        return fail_invalid(Region::HiddenSlots, "recovery_off/recovery_len");
      }
      recovery = RecoveryArea{kInStream, 0, slot->recovery_off, slot->recovery_off,
                              slot->recovery_len, true};
    }
    return Opened{std::move(*suite), std::move(*keys), true, slot->major, slot->minor, slot->required_features,
                  std::move(*header), std::move(*trailer), *header_end, slot->trailer_off, recovery,
                  slot->name};
  }

  // The steps both paths share: codecs, data region, index, warnings.
  OpenResult<ArchiveReader> finish(Opened opened) {
    const auto codec_settings = core_codec::CodecSettings::from_defaults(registry_.defaults());
    auto geometry = core_codec::ChunkGeometry::create(opened.header.chunk_size_log2, codec_settings);
    if (!geometry) return sys::fail(OpenError::codec(std::move(geometry).error()));
    auto codecs = core_codec::CodecSet::create(registry_.format(), codec_settings, opened.header.chunk_size_log2);
    if (!codecs) return sys::fail(OpenError::codec(std::move(codecs).error()));

    // From here on spec_ and opened.suite have been moved from: use reader.spec_ and reader.suite_
    // instead.
    ArchiveReader reader(std::make_shared<const Spec>(std::move(spec_)), std::move(opened.suite), *geometry);
    reader.codecs_ = std::make_shared<const core_codec::CodecSet>(std::move(*codecs));
    reader.warnings_ = std::move(parts_.warnings);
    const Trailer& trailer = opened.trailer;
    // Compares the count the trailer states with the number of sources given to open. A difference
    // only adds a warning, and opening goes on.
    if (opened.hidden && trailer.volume_count && *trailer.volume_count != volumes_) {
      reader.warnings_.push_back(error::open_warning::VolumeCountMismatch{*trailer.volume_count, volumes_});
    }
    // Has to come before the index context is built, since it sets the data_start_ and data_end_
    // that the context is given.
    if (auto ok = data_region(reader, trailer, opened.header_end); !ok) return sys::fail(std::move(ok).error());
    // Needed even after data_region succeeds: when the trailer names no region, data_end_ is
    // index_off itself, and this test keeps it from lying before data_start_.
    if (trailer.index_off < opened.header_end) return fail_invalid(Region::Trailer, "index_off до початку Data");

    const index::IndexContext context{reader.spec_, reader.codecs_, *geometry,
                                      reader.data_start_, reader.data_end_, opened.keys.has_value()};
    // The source is given a pointer to the keys inside `opened`, so these may move into the reader
    // only after the index is loaded.
    const index_load::IndexSource source{parts_.stream, trailer, opened.header.archive_id, reader.suite_,
                                         opened.keys ? &*opened.keys : nullptr, opened.trailer_start, context};
    auto loaded = index_load::load_index_or_copy(source, form_);
    if (!loaded) return sys::fail(std::move(loaded).error());
    // When the primary index fails but its copy loads, the archive still opens, and the warning
    // carries the reason for the first failure.
    if (loaded->primary_failure) reader.warnings_.push_back(error::open_warning::UsedIndexCopy{*loaded->primary_failure});
    const auto skipped = entries_skipped(*loaded);
    if (skipped.needs_newer != 0 || skipped.damaged != 0) reader.warnings_.push_back(skipped);
    // Uses the header and keys still held by `opened`, so it must stay above the lines that move
    // them away.
    open_sealed(reader, opened);

    if (opened.header.creator) reader.creator_ = lossy_utf8(*opened.header.creator);
    reader.registry_ = registry_;
    reader.index_ = std::move(loaded->index);
    reader.plain_index_ = std::move(loaded->plain);
    reader.keys_ = std::move(opened.keys);
    reader.hidden_ = opened.hidden;
    reader.hidden_profile_ = std::move(opened.hidden_profile);
    reader.major_ = opened.major;
    reader.minor_ = opened.minor;
    reader.required_features_ = opened.required_features;
    reader.encrypted_ = opened.header.crypto_suite != 0;
    reader.header_end_ = opened.header_end;
    reader.trailer_start_ = opened.trailer_start;
    // Moved this late because the creator, the encrypted flag and the sealed group are all taken
    // from it above.
    reader.header_ = std::move(opened.header);
    reader.trailer_ = std::move(opened.trailer);
    reader.stream_ = std::move(parts_.stream);
    reader.tails_ = std::move(parts_.tails);
    reader.recovery_ = std::move(parts_.recovery);
    if (opened.stream_recovery) reader.recovery_.push_back(*opened.stream_recovery);
    reader.volumes_ = volumes_;
    return reader;
  }

  // Takes the counts from whichever form was loaded. In both returns the entries that need a newer
  // program come first and the damaged ones second.
  static error::open_warning::EntriesSkipped entries_skipped(const index_load::LoadedIndex& loaded) {
    if (loaded.plain) return {loaded.plain->needs_newer(), loaded.plain->damaged()};
    const auto totals = loaded.index.totals();
    return {totals.unsupported, totals.damaged};
  }

  // Without a stated region, the data fills the space between header and index. A stated one must
  // fit into that space: with header_end 100 and index_off 900, a start of 100 with length 800
  // passes, and length 801 ends at 901 and is refused.
  static sys::Result<void, OpenError> data_region(ArchiveReader& reader, const Trailer& trailer,
                                                  std::uint64_t header_end) {
    if (!trailer.data_region) {
      reader.data_start_ = header_end;
      reader.data_end_ = trailer.index_off;
      return {};
    }
    const auto [start, length] = *trailer.data_region;
    const auto end = checked::add(start, length);
    if (!end) return fail_invalid(Region::Trailer, "data_region");
    if (start < header_end || trailer.index_off < *end) return fail_invalid(Region::Trailer, "data_region поза Data");
    reader.data_start_ = start;
    reader.data_end_ = *end;
    return {};
  }

  // The caller's sealed group. One that cannot be opened is kept out, and said so: the
  // operations would otherwise take it for an archive that never had one.
  static void open_sealed(ArchiveReader& reader, const Opened& opened) {
    // No group means no warning either; sealed_ simply stays unset.
    if (!opened.header.sealed) return;
    if (!opened.keys) {
      reader.warnings_.push_back(error::open_warning::SealedHeaderUnreadable{"архів не зашифровано"});
      return;
    }
    auto plain = reader.suite_.open_group(opened.keys->mk, opened.header.archive_id, *opened.header.sealed);
    if (!plain) {
      reader.warnings_.push_back(error::open_warning::SealedHeaderUnreadable{plain.error().display()});
      return;
    }
    reader.sealed_ = std::move(*plain);
  }

  // Held by reference, so the unlocker and the registry must outlive this object; open creates it
  // and runs it within one expression.
  const core_crypto::Unlocker& unlocker_;
  const registry::Registry& registry_;
  Spec spec_;
  core_crypto::Suite suite_;
  volume::StreamParts parts_;
  std::uint32_t volumes_;
  index::IndexForm form_;
};

OpenResult<ArchiveReader> ArchiveReader::open(std::vector<SharedReadAt> sources, const core_crypto::Unlocker& unlocker,
                                              const registry::Registry& registry, index::IndexForm form) {
  auto spec = spec_of(registry);
  if (!spec) return sys::fail(std::move(spec).error());
  auto suite = core_crypto::Suite::create(
      core_crypto::suite::suite_table(registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) return fail_crypto(std::move(suite).error());
  auto parts = volume::gather_stream(sources, *spec);
  if (!parts) return sys::fail(std::move(parts).error());
  // Taken before the list is cleared below. A count that does not fit 32 bits becomes the maximum
  // instead of wrapping to a small number.
  const auto volumes = checked::narrow<std::uint32_t>(sources.size()).value_or(std::numeric_limits<std::uint32_t>::max());
  sources.clear();
  return Opener(unlocker, registry, std::move(*spec), std::move(*suite), std::move(*parts), volumes, form).run();
}

// Needs no password. It does not decode End or the trailer itself, so success here does not
// promise that open will succeed. A stream without the magic is no error but an answer of its own,
// "maybe hidden".
sys::Result<Peek, OpenError> peek(const std::vector<SharedReadAt>& sources, const registry::Registry& registry) {
  auto spec = spec_of(registry);
  if (!spec) return sys::fail(std::move(spec).error());
  auto parts = volume::gather_stream(sources, *spec);
  if (!parts) return sys::fail(std::move(parts).error());
  const auto& format = registry.format();
  auto prologue = prologue_bytes(parts->stream);
  if (!prologue) return PeekMaybeHidden{hidden_profile_costs(format)};
  auto head = read_normal_head(parts->stream, *prologue, *spec, format.major);
  if (!head) return sys::fail(std::move(head).error());
  // Computed before the return below moves the header out of `head`.
  auto costs = password_slot_costs(head->header, format);
  const auto& p = head->prologue;
  return PeekNormal{p.required_features, p.header_len, p.major, p.minor, std::move(head->header), std::move(costs)};
}

// ---- Reading entries ---------------------------------------------------------------------------

namespace {

// Lets verify_entry run the whole read path with nowhere to write. Only write_all is replaced, so
// the base class still keeps the buffer from one chunk to the next.
class Discard final : public ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t>) override { return {}; }
};

// The stored bytes of compressed chunks, kept by each reading thread from one entry to the
// next: a buffer per entry would be allocated, faulted in and cleared again for every small
// file. The read overwrites it whole, so it is never zeroed first. A call takes it out of its
// slot (a nested call simply makes a fresh one); room for the largest chunks is not kept.
using StoredBytes = std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>>;
thread_local StoredBytes t_stored;
// 4 << 20 is 4,194,304 bytes, 4 MiB for each thread; a buffer with more capacity is freed together
// with its StoredRoom.
constexpr std::size_t kKeptStoredMax = std::size_t{4} << 20;

// Takes the thread's buffer when made and gives it back when destroyed, so a return on an error
// keeps it as well. Copying is ruled out because one room stands for the one buffer taken.
class StoredRoom {
 public:
  StoredRoom() : bytes_(std::move(t_stored)) {}
  StoredRoom(const StoredRoom&) = delete;
  StoredRoom& operator=(const StoredRoom&) = delete;
  ~StoredRoom() {
    // The last room to close wins: after a nested call, the outer buffer replaces the one the
    // inner call put back.
    if (bytes_.capacity() <= kKeptStoredMax) t_stored = std::move(bytes_);
  }
  // The bytes are whatever was there before, so the caller must fill the whole span. A further
  // call may reallocate and leaves an earlier span invalid.
  std::span<std::uint8_t> sized(std::size_t size) {
    sys::reserve_prefaulted(bytes_, size);
    bytes_.resize(size);
    return bytes_;
  }

 private:
  StoredBytes bytes_;
};

// What the decoder checks of a raw chunk, for one read straight into the writer's buffer.
sys::Result<void, core_codec::CodecError> check_raw(std::size_t got, std::uint64_t expected, std::uint64_t chunk_size) {
  // The limit is tested first, so an expected length above the chunk size is reported as too large
  // even when the bytes read match it.
  if (expected > chunk_size) return sys::fail(core_codec::CodecError::chunk_too_large(expected, chunk_size));
  if (got != expected) return sys::fail(core_codec::CodecError::size_mismatch(got, expected));
  return {};
}

}  // namespace

// Returns an empty buffer with room for `size` bytes; the caller resizes it. Taking it leaves
// spare_ empty until write_owned puts a buffer back, so a second take in between starts from
// nothing. Clearing drops the old bytes but keeps the capacity.
PieceBytes ByteWriter::take_buffer(std::size_t size) {
  PieceBytes buffer = std::move(spare_);
  buffer.clear();
  sys::reserve_prefaulted(buffer, size);
  return buffer;
}

// Keeps the buffer for the next take_buffer after the write, whether or not the write succeeded.
IoResult<void> ByteWriter::write_owned(PieceBytes bytes) {
  auto written = write_all(bytes);
  spare_ = std::move(bytes);
  return written;
}

// Finds the entry, turns its fault into an error and derives its key. After a failure `read` may
// be filled in part and is not to be used.
sys::Result<void, EntryError> ArchiveReader::begin_read(index::EntryId id, EntryRead& read) const {
  const index::Entry* entry = index_.get(id);
  if (entry == nullptr) return sys::fail(EntryError::not_found(id));
  switch (entry->fault.kind) {
    case index::EntryFault::Kind::Unsupported: return sys::fail(EntryError::needs_newer(entry->fault.message));
    case index::EntryFault::Kind::Damaged: return sys::fail(EntryError::damaged(entry->fault.message));
    case index::EntryFault::Kind::None: break;
  }
  read.entry = entry;
  // An entry without chunks needs neither codec nor key, so it succeeds here even if both are
  // missing.
  if (entry->chunks.empty()) return {};
  if (!entry->codec) return sys::fail(EntryError::damaged("немає codec"));
  // A missing nonce is no error at this point: in an encrypted archive it leaves the key empty,
  // and read_stored then refuses the first chunk.
  if (entry->entry_nonce && keys_) {
    // The borrowed scratch is kept in `read`, so it stays on loan for as long as the key made with
    // it is in use.
    read.scratch.emplace(key_scratch_->borrow());
    auto made = suite_.entry_key(keys_->dk, *entry->entry_nonce, read.scratch->get());
    if (!made) return sys::fail(EntryError::damaged(made.error().display()));
    read.key = std::move(*made);
  }
  return {};
}

// Also true for an entry without chunks in an unencrypted archive, since all_of over nothing is
// true; its stored and plain bytes are then both empty and have the same digest.
bool ArchiveReader::stored_is_plain(const index::Entry& entry) const {
  return !encrypted_ &&
         std::all_of(entry.chunks.begin(), entry.chunks.end(), [](const index::ChunkRef& chunk) { return chunk.raw; });
}

// Reads one chunk and opens it if there is a key. In that case `stored` must be a view of
// `sealed`: the read fills the bytes through the span, and opening then works on the vector, which
// it can shrink. The caller must take a new span afterwards.
sys::Result<void, EntryError> ArchiveReader::read_stored(index::EntryId id, std::uint64_t i, std::uint64_t count,
                                                         const index::ChunkRef& chunk, std::uint64_t position,
                                                         std::span<std::uint8_t> stored,
                                                         const std::optional<core_crypto::EntryKey>& key,
                                                         std::vector<std::uint8_t>& sealed,
                                                         core_crypto::Hasher* stored_hash) const {
  if (auto read = stream_.read_at(position, stored); !read) return sys::fail(EntryError::read_archive(read.error()));
  // Must come before opening, which changes the bytes in place: the stored hash covers them as
  // they lie in the archive.
  if (stored_hash != nullptr) stored_hash->update(stored);
  if (encrypted_ && !key) return sys::fail(EntryError::damaged("немає ключа запису"));
  if (key) {
    // Tells open_chunk which chunk of which entry is meant, whether it is the last and whether it
    // is raw. With a count of 3 the last flag is 0, 0 and 1 for the indexes 0, 1 and 2.
    const core_crypto::ChunkRef ref{header_.archive_id, id, i, static_cast<std::uint8_t>(i + 1 == count),
                                    static_cast<std::uint8_t>(chunk.raw)};
    if (!suite_.open_chunk(*key, ref, sealed)) return sys::fail(EntryError::auth_failed(i));
  }
  return {};
}

// Each chunk goes to the writer as soon as it is ready, while the entry's hashes are compared
// after the last one. A read that fails can therefore have written part of the entry, or all of
// it.
sys::Result<ReadStats, EntryError> ArchiveReader::read_entry(index::EntryId id, ByteWriter& out) const {
  EntryRead opened;
  if (auto begun = begin_read(id, opened); !begun) return sys::fail(std::move(begun).error());
  const index::Entry* entry = opened.entry;
  core_crypto::Hasher stored_hash;
  core_crypto::Hasher plain_hash;
  std::uint64_t position = entry->data_off;
  std::uint64_t stored_total = 0;
  bool one_pass = false;
  // An entry without chunks needs no decoder, but its hashes are still compared below, against the
  // digest of no bytes.
  if (!entry->chunks.empty()) {
    const std::optional<core_crypto::EntryKey>& key = opened.key;
    const core_codec::ChunkDecoder decoder(codecs_, geometry_.chunk_size());
    // Unsealed stored bytes that are all the plain bytes themselves are hashed once, for both
    // digests.
    one_pass = stored_is_plain(*entry);
    StoredRoom compressed;
    ByteVec sealed;  // a sealed compressed chunk, opened in place
    const std::uint64_t count = entry->chunks.size();
    for (std::uint64_t i = 0; i < count; ++i) {
      const index::ChunkRef& chunk = entry->chunks[i];
      // The index bounds every stored length by one chunk's compressed bound.
      const auto stored_len = static_cast<std::size_t>(chunk.stored_len);
      // An unsealed raw chunk is read straight into the writer's buffer; a compressed one is
      // decoded into it. Either way the plain bytes are not copied again.
      PieceBytes plain;
      std::span<std::uint8_t> stored;
      // Chooses where the stored bytes land. A key takes precedence over the raw flag, because a
      // sealed chunk must be opened in a vector first.
      if (chunk.raw && !key) {
        plain = out.take_buffer(stored_len);
        plain.resize(stored_len);
        stored = plain;
      } else if (key) {
        sealed.resize(stored_len);
        stored = sealed;
      } else {
        stored = compressed.sized(stored_len);
      }
      auto read = read_stored(id, i, count, chunk, position, stored, key, sealed, one_pass ? nullptr : &stored_hash);
      if (!read) return sys::fail(std::move(read).error());
      // Opening may have shortened `sealed`, so the earlier span could reach past its end. If
      // opening takes 16 bytes off a chunk of 1016, the new span covers 1000.
      if (key) stored = sealed;
      // The expected length follows from the entry's size and the chunk's index, which makes it
      // independent of the bytes just read.
      auto plain_len = geometry_.plain_len(entry->size, i);
      if (!plain_len) return sys::fail(EntryError::codec(std::move(plain_len).error()));
      if (chunk.raw) {
        if (auto fits = check_raw(stored.size(), *plain_len, geometry_.chunk_size()); !fits) {
          return sys::fail(EntryError::codec(std::move(fits).error()));
        }
        // A sealed one was opened in its own room (opening needs a buffer it can shrink).
        if (key) {
          plain = out.take_buffer(stored.size());
          plain.assign(stored.begin(), stored.end());
        }
      } else {
        // The writer's buffer, not cleared: the decode writes every byte of it or fails.
        if (*plain_len > geometry_.chunk_size()) {
          return sys::fail(EntryError::codec(core_codec::CodecError::chunk_too_large(*plain_len, geometry_.chunk_size())));
        }
        plain = out.take_buffer(static_cast<std::size_t>(*plain_len));
        plain.resize(static_cast<std::size_t>(*plain_len));
        if (auto decoded = decoder.decode_into(*entry->codec, stored, plain); !decoded) {
          return sys::fail(EntryError::codec(std::move(decoded).error()));
        }
      }
      // Has to happen before the write, which takes the buffer away.
      plain_hash.update(plain);
      if (auto written = out.write_owned(std::move(plain)); !written)
        return sys::fail(EntryError::write_target(written.error()));
      // An entry's chunks lie back to back: from data_off 1000, stored lengths of 100, 50 and 70
      // are read at 1000, 1100 and 1150. A sum that would overflow stays at the maximum instead of
      // wrapping to the start of the stream.
      position = checked::saturating_add(position, chunk.stored_len);
      stored_total = checked::saturating_add(stored_total, chunk.stored_len);
    }
  }
  const auto plain_digest = plain_hash.finalize();
  // In one pass stored_hash was fed nothing, so the plain digest takes its place. A hash the entry
  // lacks is not compared. The stored one goes first, so a plain_hash error means that the stored
  // bytes matched or had no hash.
  if (entry->stored_hash && (one_pass ? plain_digest : stored_hash.finalize()) != *entry->stored_hash) {
    return sys::fail(EntryError::damaged("stored_hash не збігся"));
  }
  if (entry->plain_hash && plain_digest != *entry->plain_hash) {
    return sys::fail(EntryError::damaged("plain_hash не збігся"));
  }
  return ReadStats{entry->size, static_cast<std::uint64_t>(entry->chunks.size()), stored_total};
}

// Hands out the chunks opened but still compressed, for the caller to decode with decode_chunk.
// The plain hash is not compared here, so the caller has to check its own digest against
// plain_digests.
sys::Result<ReadStats, EntryError> ArchiveReader::read_entry_stored(index::EntryId id, ChunkWriter& out) const {
  EntryRead opened;
  if (auto begun = begin_read(id, opened); !begun) return sys::fail(std::move(begun).error());
  const index::Entry* entry = opened.entry;
  const std::optional<core_crypto::EntryKey>& key = opened.key;
  // Unsealed stored bytes that are all the plain bytes: their digest is the plain one, which the
  // caller computes anyway (see plain_digests).
  const bool one_pass = stored_is_plain(*entry);
  core_crypto::Hasher stored_hash;
  std::uint64_t position = entry->data_off;
  std::uint64_t stored_total = 0;
  ByteVec sealed;  // a sealed chunk, opened in place
  const std::uint64_t count = entry->chunks.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const index::ChunkRef& chunk = entry->chunks[i];
    // The index bounds every stored length by one chunk's compressed bound.
    const auto stored_len = static_cast<std::size_t>(chunk.stored_len);
    // The codec can be dereferenced because begin_read refuses an entry that has chunks but no
    // codec, and without chunks the loop does not run.
    StoredChunk piece{{}, chunk.raw, 0, *entry->codec};
    auto plain_len = geometry_.plain_len(entry->size, i);
    if (!plain_len) return sys::fail(EntryError::codec(std::move(plain_len).error()));
    // Tested before anything is read, for raw and compressed chunks alike, so the plain_len a
    // writer receives is never above the chunk size.
    if (*plain_len > geometry_.chunk_size()) {
      return sys::fail(EntryError::codec(core_codec::CodecError::chunk_too_large(*plain_len, geometry_.chunk_size())));
    }
    piece.plain_len = static_cast<std::size_t>(*plain_len);
    std::span<std::uint8_t> stored;
    // A sealed chunk is read into a vector that opening can shrink; any other goes straight into
    // the writer's buffer.
    if (key) {
      sealed.resize(stored_len);
      stored = sealed;
    } else {
      piece.bytes = out.take_buffer(stored_len);
      piece.bytes.resize(stored_len);
      stored = piece.bytes;
    }
    auto read = read_stored(id, i, count, chunk, position, stored, key, sealed, one_pass ? nullptr : &stored_hash);
    if (!read) return sys::fail(std::move(read).error());
    // Copied only now, when the opened size is known, so the piece holds no bytes left over from
    // the seal.
    if (key) {
      piece.bytes = out.take_buffer(sealed.size());
      piece.bytes.assign(sealed.begin(), sealed.end());
    }
    // Only a raw chunk can be measured here; the length of a compressed one shows when it is
    // decoded.
    if (chunk.raw) {
      if (auto fits = check_raw(piece.bytes.size(), *plain_len, geometry_.chunk_size()); !fits) {
        return sys::fail(EntryError::codec(std::move(fits).error()));
      }
    }
    if (auto written = out.write_chunk(std::move(piece)); !written) {
      return sys::fail(EntryError::write_target(written.error()));
    }
    position = checked::saturating_add(position, chunk.stored_len);
    stored_total = checked::saturating_add(stored_total, chunk.stored_len);
  }
  // In one pass the hasher received no bytes, so its digest would mean nothing; plain_digests
  // gives the stored hash to the caller instead.
  if (entry->stored_hash && !one_pass && stored_hash.finalize() != *entry->stored_hash) {
    return sys::fail(EntryError::damaged("stored_hash не збігся"));
  }
  return ReadStats{entry->size, count, stored_total};
}

// Meant for the pieces of read_entry_stored that are not raw. `plain` must already have the
// piece's plain_len, since the decoder fills the span it is given and cannot grow it.
sys::Result<void, EntryError> ArchiveReader::decode_chunk(std::uint16_t codec, std::span<const std::uint8_t> stored,
                                                          std::span<std::uint8_t> plain) const {
  const core_codec::ChunkDecoder decoder(codecs_, geometry_.chunk_size());
  if (auto decoded = decoder.decode_into(codec, stored, plain); !decoded) {
    return sys::fail(EntryError::codec(std::move(decoded).error()));
  }
  return {};
}

// Gives the digests that the entry's plain bytes must match, at most two. The stored hash joins
// only where stored and plain bytes are the same. An empty list, as for an unknown id, means there
// is nothing to compare.
std::vector<index::Hash> ArchiveReader::plain_digests(index::EntryId id) const {
  std::vector<index::Hash> digests;
  const index::Entry* entry = index_.get(id);
  if (entry == nullptr) return digests;
  if (entry->plain_hash) digests.push_back(*entry->plain_hash);
  if (stored_is_plain(*entry) && entry->stored_hash) digests.push_back(*entry->stored_hash);
  return digests;
}

// Puts the entry through the same checks as read_entry and drops the bytes. One without hashes is
// judged by its chunks alone.
sys::Result<void, EntryError> ArchiveReader::verify_entry(index::EntryId id) const {
  Discard discard;
  auto read = read_entry(id, discard);
  if (!read) return sys::fail(std::move(read).error());
  return {};
}

}  // namespace core_format::reader
