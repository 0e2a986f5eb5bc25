/*
 * Writes and reads the index: a head with the entry count and next id, then a length-prefixed
 * tagged group for each entry. On reading, next_record cuts off one record, decode_record checks
 * it alone, and a Linker checks it against the entries before it. Broken framing or a bad head
 * fails the whole index, while trouble inside an entry becomes that entry's fault and a record
 * without a usable id goes to a separate list. Entries must reach the Linker in record order, and
 * data_findings comes after the last one, since it finds overlaps by sorting all the ranges.
 */
#include "core-format/index.hpp"

#include <zstd.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sys/checked.hpp"
#include "sys/huge_pages.hpp"
#include "sys/prefault.hpp"

namespace core_format::index {

namespace {

using tlv::Bytes;
using tlv::TlvError;
namespace checked = sys::checked;

namespace tag {
constexpr std::uint64_t kEntryCount = 0x01, kNextEntryId = 0x03;
// These belong to an entry's own group, so 0x01 and 0x03 do not clash with the same numbers in the
// head.
constexpr std::uint64_t kEntryId = 0x01, kPlainHash = 0x02, kParentId = 0x03, kStoredHash = 0x04,
                        kKind = 0x05, kMtime = 0x06, kName = 0x07, kBtime = 0x08, kSize = 0x09,
                        kAtime = 0x0A, kCodec = 0x0B, kUnixMode = 0x0C, kDataOff = 0x0D,
                        kWinAttrs = 0x0E, kChunks = 0x0F, kXattr = 0x10, kEntryNonce = 0x11,
                        kAcl = 0x12, kLinkTarget = 0x13, kOriginZone = 0x14, kKeyRef = 0x15,
                        kNameForm = 0x16, kRawName = 0x18;
}  // namespace tag

constexpr tlv::TagDef kHeaderTags[] = {
    {"entry_count", tag::kEntryCount, true, false},
    {"next_entry_id", tag::kNextEntryId, true, false},
};

// The first flag is true for the odd tags and false for the even ones. The second is true only for
// xattr, the one tag that decode_xattrs reads as repeated.
constexpr tlv::TagDef kEntryTags[] = {
    {"entry_id", tag::kEntryId, true, false},       {"plain_hash", tag::kPlainHash, false, false},
    {"parent_id", tag::kParentId, true, false},     {"stored_hash", tag::kStoredHash, false, false},
    {"kind", tag::kKind, true, false},              {"mtime", tag::kMtime, false, false},
    {"name", tag::kName, true, false},              {"btime", tag::kBtime, false, false},
    {"size", tag::kSize, true, false},              {"atime", tag::kAtime, false, false},
    {"codec", tag::kCodec, true, false},            {"unix_mode", tag::kUnixMode, false, false},
    {"data_off", tag::kDataOff, true, false},       {"win_attrs", tag::kWinAttrs, false, false},
    {"chunks", tag::kChunks, true, false},          {"xattr", tag::kXattr, false, true},
    {"entry_nonce", tag::kEntryNonce, true, false}, {"acl", tag::kAcl, false, false},
    {"link_target", tag::kLinkTarget, true, false}, {"origin_zone", tag::kOriginZone, false, false},
    {"key_ref", tag::kKeyRef, true, false},         {"name_form", tag::kNameForm, false, false},
    {"raw_name", tag::kRawName, false, false},
};

constexpr std::uint64_t kTagLength = 16;  // the seal's authentication tag on every stored chunk


// Damaged means the entry breaks a rule; Unsupported means it uses a kind, codec, tag or key that
// this code does not handle. The difference spreads, because Linker::link gives children and hard
// links another finding for each.
EntryFault damaged(std::string message) { return {EntryFault::Kind::Damaged, std::move(message)}; }
EntryFault unsupported(std::string message) { return {EntryFault::Kind::Unsupported, std::move(message)}; }

// The first finding wins: a later check never replaces a fault.
void mark(Entry& entry, EntryFault fault) {
  if (!entry.fault.any()) entry.fault = std::move(fault);
}

// Only these kinds may have a size, a codec or chunks: encode_entry leaves the size out for
// others, and validate faults them if they carry any data.
bool has_content(EntryKind kind) { return kind == EntryKind::File || kind == EntryKind::AltStream; }

// --- Writing ---------------------------------------------------------------------------------------

tlv::Result<void> put_bytes(tlv::TlvWriter& w, std::uint64_t t, std::string_view text) {
  return w.put(t, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Saturating keeps a table of absurd lengths from wrapping to a small sum that would pass for a
// real range.
std::uint64_t Entry::stored_len() const {
  std::uint64_t sum = 0;
  for (const auto& chunk : chunks) sum = checked::saturating_add(sum, chunk.stored_len);
  return sum;
}

tlv::Result<ByteVec> encode_entry(const Entry& e) {
  tlv::TlvWriter w;
  // Tags go in ascending order; each `put` is checked as it is made.
#define KX_PUT(expr) \
  if (auto r = (expr); !r) return sys::fail(r.error())
  // KX_PUT expands to a bare if, so it can follow an unbraced condition, but an else after it
  // would bind to the macro's if.
  KX_PUT(w.put_varint(tag::kEntryId, e.entry_id));
  if (e.plain_hash) KX_PUT(w.put(tag::kPlainHash, *e.plain_hash));
  KX_PUT(w.put_varint(tag::kParentId, e.parent_id));
  if (e.stored_hash) KX_PUT(w.put(tag::kStoredHash, *e.stored_hash));
  KX_PUT(w.put_u8(tag::kKind, static_cast<std::uint8_t>(e.kind)));
  if (e.mtime) KX_PUT(w.put_i64(tag::kMtime, *e.mtime));
  KX_PUT(put_bytes(w, tag::kName, e.name));
  if (e.btime) KX_PUT(w.put_i64(tag::kBtime, *e.btime));
  if (has_content(e.kind)) KX_PUT(w.put_varint(tag::kSize, e.size));
  if (e.atime) KX_PUT(w.put_i64(tag::kAtime, *e.atime));
  // Codec, data offset, chunk table and nonce describe stored data and are written only with
  // chunks. An empty file keeps just its size of 0, and a codec set on it does not come back.
  if (!e.chunks.empty() && e.codec) KX_PUT(w.put_u16(tag::kCodec, *e.codec));
  if (e.unix_mode) KX_PUT(w.put_u32(tag::kUnixMode, *e.unix_mode));
  if (!e.chunks.empty()) KX_PUT(w.put_varint(tag::kDataOff, e.data_off));
  if (e.win_attrs) KX_PUT(w.put_u32(tag::kWinAttrs, *e.win_attrs));
  if (!e.chunks.empty()) {
    ByteVec table;
    table.reserve(e.chunks.size() * 3);
    for (const auto& c : e.chunks) {
      // The length and the raw flag share one number, with the flag in the lowest bit: 1000 stored
      // bytes become 2000, or 2001 when raw.
      tlv::put_varint(checked::saturating_mul<std::uint64_t>(c.stored_len, 2) | (c.raw ? 1U : 0U), table);
    }
    KX_PUT(w.put(tag::kChunks, table));
  }
  for (const auto& x : e.xattrs) {
    ByteVec value;
    // Only the name has a length in front; the value needs none because it takes the rest of the
    // record.
    tlv::put_varint(x.name.size(), value);
    value.insert(value.end(), x.name.begin(), x.name.end());
    value.insert(value.end(), x.value.begin(), x.value.end());
    KX_PUT(w.put(tag::kXattr, value));
  }
  if (!e.chunks.empty() && e.entry_nonce) KX_PUT(w.put(tag::kEntryNonce, *e.entry_nonce));
  if (e.acl) {
    // The braces make a vector holding this one byte; parentheses would make one of that many
    // zeros.
    ByteVec value{e.acl->platform};
    value.insert(value.end(), e.acl->text.begin(), e.acl->text.end());
    KX_PUT(w.put(tag::kAcl, value));
  }
  if (e.link) {
    // One tag serves both kinds of link, as an id or as a path. The reader chooses by the entry's
    // kind, so link and kind must agree.
    if (const auto* hard = std::get_if<HardlinkTarget>(&*e.link)) {
      KX_PUT(w.put_varint(tag::kLinkTarget, hard->target));
    } else {
      KX_PUT(put_bytes(w, tag::kLinkTarget, std::get<SymlinkTarget>(*e.link).path));
    }
  }
  if (e.origin_zone) KX_PUT(w.put_u8(tag::kOriginZone, *e.origin_zone));
  if (e.key_ref) KX_PUT(w.put_varint(tag::kKeyRef, *e.key_ref));
  // Zero is what decode restores for an absent tag, so it is left out.
  if (e.name_form != 0) KX_PUT(w.put_u8(tag::kNameForm, e.name_form));
  if (e.raw_name) KX_PUT(w.put(tag::kRawName, *e.raw_name));
#undef KX_PUT
  return std::move(w).take();
}

// Callers may write this first and then add the records one at a time with append_entry_record.
// The count must equal the number of records added, because decode_index reads exactly that many
// and refuses leftover bytes.
tlv::Result<ByteVec> encode_index_head(std::uint64_t entry_count, std::uint64_t next_entry_id) {
  tlv::TlvWriter header;
  if (auto r = header.put_varint(tag::kEntryCount, entry_count); !r) return sys::fail(r.error());
  if (auto r = header.put_varint(tag::kNextEntryId, next_entry_id); !r) return sys::fail(r.error());
  ByteVec out;
  tlv::put_varint(header.bytes().size(), out);
  out.insert(out.end(), header.bytes().begin(), header.bytes().end());
  return out;
}

// The output is touched only after the entry has been encoded, so a failure here leaves it as it
// was.
tlv::Result<void> append_entry_record(const Entry& entry, ByteVec& out) {
  auto group = encode_entry(entry);
  if (!group) return sys::fail(group.error());
  tlv::put_varint(group->size(), out);
  out.insert(out.end(), group->begin(), group->end());
  return {};
}

// Ids should rise from entry to entry and next_entry_id should exceed them all: decode_index
// faults an entry whose id does not rise and refuses an index whose next id is not larger.
tlv::Result<ByteVec> encode_index(const std::vector<Entry>& entries, std::uint64_t next_entry_id) {
  auto out = encode_index_head(entries.size(), next_entry_id);
  if (!out) return out;
  for (const auto& entry : entries) {
    if (auto appended = append_entry_record(entry, *out); !appended) return sys::fail(appended.error());
  }
  return out;
}

// Returns the reason for refusing a name, or nothing when it is accepted. The reasons are string
// literals, so the view stays valid. The limit counts bytes, not characters, and a name of exactly
// that size passes.
std::optional<std::string_view> check_name(std::string_view name, std::uint32_t max_bytes) {
  if (name.empty()) return "порожнє імʼя";
  if (name.size() > max_bytes) return "імʼя довше за межу";
  // A slash would make one name act as several path parts, and a NUL would cut it short in C
  // interfaces.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return "імʼя містить / або NUL";
  }
  if (name == "." || name == "..") return "імʼя . або ..";
  return std::nullopt;
}

// --- Decoding one record ---------------------------------------------------------------------------

namespace {

template <class T>
using TlvResult = tlv::Result<T>;

// Builds the number lowest byte first, so the result does not depend on the host's byte order: 01
// 02 as 16 bits gives 1 + 2 * 256 = 513. The work is done in the unsigned type, and the last cast
// restores the sign.
template <class T>
TlvResult<T> fixed_le(std::uint64_t t, Bytes value) {
  if (value.size() != sizeof(T)) return sys::fail(TlvError::bad_value(t, std::string(tlv::kWrongLength)));
  std::make_unsigned_t<T> bits = 0;
  for (std::size_t k = 0; k < sizeof(T); ++k) {
    // The byte is widened before the shift; left as an int it could not be shifted by 32 or more.
    bits = static_cast<decltype(bits)>(bits | (static_cast<decltype(bits)>(value[k]) << (8 * k)));
  }
  return static_cast<T>(bits);
}

// Only an exact length is accepted, so a hash or nonce is never cut or padded.
template <std::size_t N>
TlvResult<std::array<std::uint8_t, N>> fixed_array(std::uint64_t t, Bytes value) {
  if (value.size() != N) return sys::fail(TlvError::bad_value(t, std::string(tlv::kWrongLength)));
  std::array<std::uint8_t, N> out{};
  std::copy(value.begin(), value.end(), out.begin());
  return out;
}

// Decodes an optional field: absent leaves it empty.
template <class T, class Decode>
TlvResult<void> optional_field(const tlv::Group& g, std::uint64_t t, std::optional<T>& field, Decode decode) {
  const auto value = g.get(t);
  if (!value) return {};
  // The decoder gets the tag along with the value so that its error can name the field. The field
  // is assigned only on success.
  auto decoded = decode(t, *value);
  if (!decoded) return sys::fail(decoded.error());
  field = std::move(*decoded);
  return {};
}

TlvResult<void> decode_xattrs(const tlv::Group& g, Entry& e, std::uint64_t xattr_max) {
  std::uint64_t total = 0;
  for (const auto& record : g.records()) {
    if (record.tag != tag::kXattr) continue;
    // The limit covers all the xattr records of the entry together, length prefixes included, and
    // is tested before the record is copied.
    total = checked::saturating_add<std::uint64_t>(total, record.value.size());
    if (total > xattr_max) return sys::fail(TlvError::bad_value(tag::kXattr, "xattr понад межу"));
    auto name_len = tlv::read_varint(record.value);
    // Subtracting avoids the overflow that adding a huge name length could cause. A 10-byte record
    // with a 1-byte prefix allows a name of at most 9 bytes, which leaves an empty value.
    if (!name_len || name_len->value > record.value.size() - name_len->length) {
      return sys::fail(TlvError::bad_value(tag::kXattr, "неправильний xattr"));
    }
    const auto name_begin = record.value.begin() + static_cast<std::ptrdiff_t>(name_len->length);
    const auto name_end = name_begin + static_cast<std::ptrdiff_t>(name_len->value);
    e.xattrs.push_back(Xattr{ByteVec(name_begin, name_end), ByteVec(name_end, record.value.end())});
  }
  return {};
}

// A bad varint inside the table reports the varint's own error, without a tag.
sys::Result<void, std::string> decode_chunks(Bytes value, Entry& e, const core_codec::ChunkGeometry& geometry) {
  // Each chunk takes at least one byte of the table, so a table shorter than the count cannot be
  // complete. Testing this first also ties the reserve below to bytes that are present, whatever
  // size claims.
  const std::uint64_t expected = geometry.chunk_count(e.size);
  if (value.size() < expected) {
    return sys::fail(TlvError::bad_value(tag::kChunks, "чанків менше, ніж потрібно для size").display());
  }
  e.chunks.reserve(static_cast<std::size_t>(expected));
  tlv::Cursor cursor(value);
  // Runs to the end of the table and not to the expected count; surplus chunks are refused later
  // by validate_content.
  while (!cursor.at_end()) {
    auto v = cursor.varint();
    if (!v) return sys::fail(v.error().display());
    e.chunks.push_back(ChunkRef{*v / 2, (*v & 1U) != 0});
  }
  return {};
}

// The fields after entry_id, in a fixed order; the first failure is the entry's damage.
sys::Result<void, std::string> decode_fields(const tlv::Group& g, Entry& e, const IndexContext& ctx) {
  auto text_of = [](TlvError error) { return error.display(); };
#define KX_TRY(expr) \
  if (auto r = (expr); !r) return sys::fail(text_of(r.error()))

  // Fields read before a failure stay in the entry, so one that is damaged further on still has
  // its parent, kind and name.
  auto parent = g.require(tag::kParentId).and_then([](Bytes v) { return tlv::val_varint(tag::kParentId, v); });
  KX_TRY(parent);
  e.parent_id = *parent;
  auto kind = g.require(tag::kKind).and_then([](Bytes v) { return fixed_le<std::uint8_t>(tag::kKind, v); });
  KX_TRY(kind);
  // Any byte is taken as a kind here; validate later reports an unknown one as unsupported.
  e.kind = static_cast<EntryKind>(*kind);
  auto name = g.require(tag::kName).and_then([](Bytes v) { return tlv::val_text(tag::kName, v); });
  KX_TRY(name);
  e.name = std::move(*name);

  KX_TRY(optional_field(g, tag::kPlainHash, e.plain_hash, fixed_array<32>));
  KX_TRY(optional_field(g, tag::kStoredHash, e.stored_hash, fixed_array<32>));
  KX_TRY(optional_field(g, tag::kMtime, e.mtime, fixed_le<std::int64_t>));
  KX_TRY(optional_field(g, tag::kBtime, e.btime, fixed_le<std::int64_t>));
  KX_TRY(optional_field(g, tag::kAtime, e.atime, fixed_le<std::int64_t>));
  KX_TRY(optional_field(g, tag::kUnixMode, e.unix_mode, fixed_le<std::uint32_t>));
  KX_TRY(optional_field(g, tag::kWinAttrs, e.win_attrs, fixed_le<std::uint32_t>));
  // The entry holds a plain number, so an absent size becomes 0. It must be set before the chunk
  // table is read, because decode_chunks derives the expected count from it.
  std::optional<std::uint64_t> size;
  KX_TRY(optional_field(g, tag::kSize, size, tlv::val_varint));
  e.size = size.value_or(0);
  KX_TRY(optional_field(g, tag::kCodec, e.codec, fixed_le<std::uint16_t>));
  std::optional<std::uint64_t> data_off;
  KX_TRY(optional_field(g, tag::kDataOff, data_off, tlv::val_varint));
  e.data_off = data_off.value_or(0);
  KX_TRY(optional_field(g, tag::kEntryNonce, e.entry_nonce, fixed_array<16>));
  KX_TRY(optional_field(g, tag::kOriginZone, e.origin_zone, fixed_le<std::uint8_t>));
  KX_TRY(optional_field(g, tag::kKeyRef, e.key_ref, tlv::val_varint));
  std::optional<std::uint8_t> name_form;
  KX_TRY(optional_field(g, tag::kNameForm, name_form, fixed_le<std::uint8_t>));
  e.name_form = name_form.value_or(0);
  if (auto raw = g.get(tag::kRawName)) e.raw_name = ByteVec(raw->begin(), raw->end());
  if (auto acl = g.get(tag::kAcl)) {
    // The first byte is the platform, so an empty value has nothing to give and begin() + 1 would
    // pass its end.
    if (acl->empty()) return sys::fail(TlvError::bad_value(tag::kAcl, "порожнє значення").display());
    e.acl = Acl{(*acl)[0], ByteVec(acl->begin() + 1, acl->end())};
  }
  KX_TRY(decode_xattrs(g, e, ctx.spec->limits.xattr_max));
  if (auto target = g.get(tag::kLinkTarget)) {
    // The kind must already be decoded to choose the form. For kinds other than a hard link the
    // value is read as a path, and validate refuses it unless the entry is a symlink.
    if (e.kind == EntryKind::Hardlink) {
      auto id = tlv::val_varint(tag::kLinkTarget, *target);
      KX_TRY(id);
      e.link = HardlinkTarget{*id};
    } else {
      auto path = tlv::val_text(tag::kLinkTarget, *target);
      KX_TRY(path);
      e.link = SymlinkTarget{std::move(*path)};
    }
  }
#undef KX_TRY
  // With no table the entry keeps zero chunks, and validate_content refuses it if its size calls
  // for some.
  if (auto table = g.get(tag::kChunks)) return decode_chunks(*table, e, ctx.geometry);
  return {};
}

std::optional<EntryFault> validate_content(const Entry& e, const IndexContext& ctx) {
  if (e.chunks.size() != ctx.geometry.chunk_count(e.size)) return damaged("кількість чанків не відповідає size");
  // An entry whose size needs no chunks ends here and may lack a codec.
  if (e.chunks.empty()) return std::nullopt;
  if (!e.codec) return damaged("немає codec");
  if (e.entry_nonce && !ctx.encrypted) return damaged("entry_nonce не відповідає шифруванню");
  const std::uint64_t t = ctx.encrypted ? kTagLength : 0;
  // ZSTD_compressBound gives the largest output for a full chunk, and the authentication tag is
  // added when encrypted. A shorter last chunk is held to the same bound.
  const std::uint64_t bound = checked::saturating_add<std::uint64_t>(ZSTD_compressBound(ctx.geometry.chunk_size()), t);
  for (std::size_t i = 0; i < e.chunks.size(); ++i) {
    const auto plain = ctx.geometry.plain_len(e.size, i);
    if (!plain) return damaged("чанк поза записом");
    const auto& chunk = e.chunks[i];
    // A raw chunk has one possible length: 1000 plain bytes must take 1016 when encrypted. A
    // compressed one must be longer than the tag alone and within the bound.
    const bool fits = chunk.raw ? chunk.stored_len == checked::saturating_add(*plain, t)
                                : (t < chunk.stored_len && chunk.stored_len <= bound);
    if (!fits) return damaged(fmt::format("чанк {}: неправильна stored_len", i));
  }
  // Only overflow is tested here; Linker::place_data decides whether the range lies inside the
  // data area.
  if (!checked::add(e.data_off, e.stored_len())) return damaged("діапазон даних переповнюється");
  return std::nullopt;
}

// What this code cannot handle is tested first, so an entry of an unknown kind is called
// unsupported and not damaged by rules that may not apply to it.
std::optional<EntryFault> validate(const Entry& e, const IndexContext& ctx) {
  if (!is_known(e.kind)) return unsupported(fmt::format("вид запису {}", static_cast<unsigned>(e.kind)));
  if (e.key_ref) return unsupported("ключі на теку (key_ref)");
  if (e.codec) {
    if (auto codec = ctx.codecs->get(*e.codec); !codec) return unsupported(codec.error().display());
  }
  if (auto bad = check_name(e.name, ctx.spec->limits.name_max_bytes)) return damaged(std::string(*bad));
  // A parent must have a smaller id than its child, which also stops an entry from being its own
  // parent.
  if (e.parent_id >= e.entry_id) return damaged("parent_id ≥ entry_id");
  bool link_fits = false;
  switch (e.kind) {
    case EntryKind::Symlink: link_fits = e.link && std::holds_alternative<SymlinkTarget>(*e.link); break;
    case EntryKind::Hardlink: {
      const auto* hard = e.link ? std::get_if<HardlinkTarget>(&*e.link) : nullptr;
      // A hard link may point only to a smaller id, so it cannot name itself or a later entry, and
      // 0 is no target.
      link_fits = hard != nullptr && hard->target > 0 && hard->target < e.entry_id;
      break;
    }
    default: link_fits = !e.link; break;
  }
  if (!link_fits) return damaged("link_target не відповідає виду запису");
  if (!has_content(e.kind)) {
    if (e.size != 0 || !e.chunks.empty() || e.codec) return damaged("дані в записі без вмісту");
    return std::nullopt;
  }
  return validate_content(e, ctx);
}

FormatError invalid(std::string message) { return FormatError::invalid(Region::Index, std::move(message)); }

sys::Result<std::uint64_t, FormatError> header_varint(const tlv::Group& header, std::uint64_t t) {
  auto value = header.require(t).and_then([t](Bytes v) { return tlv::val_varint(t, v); });
  if (!value) return sys::fail(FormatError::tlv(Region::Index, value.error()));
  return *value;
}

}  // namespace

// A failed result means that no usable id was found, so there is no entry to hold a fault. Once
// the id is known, further trouble is returned as a success with entry.fault set, so callers must
// look at both.
sys::Result<Entry, std::string> decode_record(Bytes record, const IndexContext& ctx) {
  auto group = tlv::parse_group(record, kEntryTags);
  if (!group) return sys::fail(group.error().display());
  const auto id_value = group->get(tag::kEntryId);
  if (!id_value) return sys::fail(std::string("немає entry_id"));
  auto id = tlv::val_varint(tag::kEntryId, *id_value);
  if (!id) return sys::fail(id.error().display());
  // kTopLevel marks an entry without a parent, so an entry with that id could not be told from the
  // top level.
  if (*id == kTopLevel || *id == kIndexId) return sys::fail(fmt::format("entry_id {} неприпустимий", *id));

  Entry entry;
  entry.entry_id = *id;
  // An unknown critical tag may change what the other fields mean, so they are not read and the
  // entry keeps only its id.
  if (auto unknown = group->unknown_critical(kEntryTags); !unknown.empty()) {
    entry.fault = unsupported(fmt::format("невідомі критичні теги {}", error::decimal_list(unknown)));
    return entry;
  }
  if (auto fields = decode_fields(*group, entry, ctx); !fields) {
    entry.fault = damaged(std::move(fields.error()));
    return entry;
  }
  if (auto fault = validate(entry, ctx)) entry.fault = std::move(*fault);
  return entry;
}

// Needs just the first bytes of the index and its full length, so the rest need not be at hand. A
// 1-byte prefix saying 6 puts the group at 1 and the records at 7. The checked addition keeps a
// huge length from wrapping to a small end.
sys::Result<HeadPlace, FormatError> place_head(Bytes start, std::uint64_t plain_len) {
  auto header_len = tlv::read_varint(start);
  if (!header_len) return sys::fail(FormatError::tlv(Region::Index, header_len.error()));
  const auto header_end = checked::add<std::uint64_t>(header_len->length, header_len->value);
  if (!header_end || *header_end > plain_len) return sys::fail(FormatError::tlv(Region::Index, TlvError::truncated()));
  return HeadPlace{header_len->length, static_cast<std::size_t>(header_len->value), *header_end};
}

// Takes the length of the records, not the records, because it serves only to bound entry_count.
sys::Result<HeadCounts, FormatError> decode_head_group(Bytes group, std::uint64_t records_len, const IndexContext& ctx) {
  auto header = tlv::parse_group(group, kHeaderTags);
  if (!header) return sys::fail(FormatError::tlv(Region::Index, header.error()));
  if (auto unknown = header->unknown_critical(kHeaderTags); !unknown.empty()) {
    return sys::fail(FormatError::unknown_critical(Region::Index, std::move(unknown)));
  }
  auto entry_count = header_varint(*header, tag::kEntryCount);
  if (!entry_count) return sys::fail(entry_count.error());
  auto next_entry_id = header_varint(*header, tag::kNextEntryId);
  if (!next_entry_id) return sys::fail(next_entry_id.error());
  if (*entry_count > ctx.spec->limits.entries_max) {
    return sys::fail(FormatError::limit("entries_max", *entry_count, ctx.spec->limits.entries_max));
  }
  // Every record needs at least its length byte, which bounds what a caller reserves.
  if (records_len < *entry_count) return sys::fail(invalid("записів менше за entry_count"));
  return HeadCounts{*entry_count, *next_entry_id};
}

sys::Result<IndexHead, FormatError> decode_head(Bytes plain, const IndexContext& ctx) {
  auto place = place_head(plain, plain.size());
  if (!place) return sys::fail(std::move(place).error());
  // place_head has shown that records_at is within the input, so this view is in range. It points
  // into plain, which must outlive the returned head.
  const Bytes records = plain.subspan(static_cast<std::size_t>(place->records_at));
  auto counts = decode_head_group(plain.subspan(place->group_at, place->group_len), records.size(), ctx);
  if (!counts) return sys::fail(std::move(counts).error());
  return IndexHead{counts->entry_count, counts->next_entry_id, records};
}

// Moves rest past the record only on success. From 03 a b c d it returns a b c and leaves d.
sys::Result<Bytes, FormatError> next_record(Bytes& rest) {
  auto record_len = tlv::read_varint(rest);
  if (!record_len) return sys::fail(FormatError::tlv(Region::Index, record_len.error()));
  if (record_len->value > rest.size() - record_len->length) {
    return sys::fail(FormatError::tlv(Region::Index, TlvError::truncated()));
  }
  const Bytes record = rest.subspan(record_len->length, static_cast<std::size_t>(record_len->value));
  rest = rest.subspan(record_len->length + static_cast<std::size_t>(record_len->value));
  return record;
}

// Linker::add uses the kind chosen here for the entry it remembers, so switching a finding between
// damaged and unsupported also changes what that entry's children report.
EntryFault fault_of(Finding finding) {
  switch (finding) {
    case Finding::None: return {};
    case Finding::IdNotIncreasing: return damaged("entry_id не за зростанням");
    case Finding::NoParent: return damaged("батька немає");
    case Finding::ParentNeedsNewer: return unsupported("батько потребує новішої версії");
    case Finding::ParentSkipped: return damaged("батька пропущено");
    case Finding::ParentWrongKind: return damaged("батько неправильного виду");
    case Finding::StreamWithoutFile: return damaged("потік без файлу");
    case Finding::TooDeep: return damaged("глибина понад межу");
    case Finding::TargetNeedsNewer: return unsupported("ціль посилання потребує новішої версії");
    case Finding::BadHardlinkTarget: return damaged("ціль жорсткого посилання");
    case Finding::DataOutside: return damaged("дані поза областю Data");
    case Finding::DataOverlaps: return damaged("дані перетинаються з іншим записом");
  }
  return {};
}

// Looks in two tables: marked_ holds full details, ids_ only runs of consecutive ids. An id in a
// run but not in marked_ is a sound file. Both are in id order because add accepts only rising
// ids, so binary search works.
std::optional<Linker::Known> Linker::find(EntryId id) const {
  const auto marked = std::lower_bound(marked_.begin(), marked_.end(), id,
                                       [](const Known& known, EntryId wanted) { return known.id < wanted; });
  if (marked != marked_.end() && marked->id == id) return *marked;
  // Finds the first run that starts after the id, so only the run before it can hold the id. With
  // runs 1-5 and 8-9, id 7 steps back to 1-5, which ends too early, and is unknown.
  const auto run = std::upper_bound(ids_.begin(), ids_.end(), id, [](EntryId wanted, const IdRun& r) { return wanted < r.first; });
  if (run == ids_.begin() || std::prev(run)->last < id) return std::nullopt;
  // A sound plain file below the deepest level. Its exact depth matters to no one: a stream
  // under it stays within the limit whatever it is, and nothing else may hang below a file.
  return Known{id, 1, EntryKind::File, EntryFault::Kind::None};
}

// Relies on add to pass rising ids. Ids 1, 2 and 3 share one run, and 5 then opens another.
void Linker::remember(const Known& known) {
  if (!ids_.empty() && ids_.back().last + 1 == known.id) {
    ids_.back().last = known.id;
  } else {
    ids_.push_back({known.id, known.id});
  }
  // A file at the depth limit must be marked: a stream under it is too deep, and the depth of 1
  // that find gives for unmarked files would hide that.
  const bool plain_file = known.kind == EntryKind::File && known.fault == EntryFault::Kind::None &&
                          known.depth < context_->spec->limits.depth_max;
  if (!plain_file) marked_.push_back(known);
}

// Only entries before this one can be found, so a parent or target that comes later is missing.
Finding Linker::link(const Entry& e, std::uint32_t& depth) const {
  depth = 1;
  if (e.parent_id != kTopLevel) {
    const std::optional<Known> parent = find(e.parent_id);
    if (!parent) return Finding::NoParent;
    // Depth 0 marks a faulted parent, whose real depth is not kept; the child gets a finding from
    // the fault tests below anyway. Adding 1ULL widens the sum so that it cannot wrap before min
    // caps it.
    depth = parent->depth == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(parent->depth + 1ULL, UINT32_MAX));
    if (parent->fault == EntryFault::Kind::Unsupported) return Finding::ParentNeedsNewer;
    if (parent->fault == EntryFault::Kind::Damaged) return Finding::ParentSkipped;
    const EntryKind wanted = e.kind == EntryKind::AltStream ? EntryKind::File : EntryKind::Dir;
    if (parent->kind != wanted) return Finding::ParentWrongKind;
  } else if (e.kind == EntryKind::AltStream) {
    return Finding::StreamWithoutFile;
  }
  // A top-level entry has depth 1, so the limit counts the entry itself.
  if (depth > context_->spec->limits.depth_max) return Finding::TooDeep;
  if (e.kind == EntryKind::Hardlink) {
    // add links only entries without a fault, and validate has faulted any hard link that lacks a
    // HardlinkTarget, so std::get finds one.
    const std::optional<Known> target = find(std::get<HardlinkTarget>(*e.link).target);
    if (target && target->fault == EntryFault::Kind::Unsupported) return Finding::TargetNeedsNewer;
    // The target must be a sound file, so a hard link to a directory or to another hard link is
    // refused.
    if (!target || target->kind != EntryKind::File || target->fault != EntryFault::Kind::None) {
      return Finding::BadHardlinkTarget;
    }
  }
  return Finding::None;
}

Finding Linker::add(const Entry& e) {
  // Counts every call, refused ids included, so it equals the entry's place in the vector that
  // decode_index fills. data_findings reports by this number.
  const std::uint64_t position = added_++;
  // Only ids greater than every id accepted before them, so a repeated or backward id is
  // unreachable.
  if (e.entry_id <= largest_) return Finding::IdNotIncreasing;
  largest_ = e.entry_id;
  std::uint32_t depth = 0;
  // An entry with a fault of its own is not linked, but it is still remembered with that fault, so
  // its children can report why their parent is unusable.
  const Finding finding = e.fault.any() ? Finding::None : link(e, depth);
  const EntryFault::Kind fault = e.fault.any() ? e.fault.kind : fault_of(finding).kind;
  remember(Known{e.entry_id, fault == EntryFault::Kind::None ? depth : 0, e.kind, fault});
  // Only sound entries claim data; the range of a faulted one could make a good entry look like an
  // overlap.
  if (fault == EntryFault::Kind::None && !e.chunks.empty()) place_data(e, position);
  return finding;
}

void Linker::place_data(const Entry& e, std::uint64_t position) {
  const auto end = checked::add(e.data_off, e.stored_len());
  // The end is exclusive, so a range may stop exactly at data_end.
  if (!end || e.data_off < context_->data_start || *end > context_->data_end) {
    outside_.emplace_back(position, Finding::DataOutside);
    return;
  }
  // Ranges are never empty, so ranges that each start at or after the end of the one before
  // sort in the order they came and none overlaps.
  if (e.data_off < last_end_) in_order_ = false;
  // Taking the maximum keeps a range that lies inside an earlier one from pulling the mark back.
  last_end_ = std::max(last_end_, *end);
  // Without keep_ no range is stored and data_findings can report no overlaps; in_order_ still
  // tells whether one is possible.
  if (keep_) ranges_.push_back({e.data_off, *end, position});
}

// Call this once, after the last add: it moves out the outside findings and releases the ranges.
std::vector<std::pair<std::uint64_t, Finding>> Linker::data_findings() {
  // Ties go by end and then by position, so of two equal ranges the earlier entry keeps its data.
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) {
    return std::tie(a.start, a.end, a.position) < std::tie(b.start, b.end, b.position);
  });
  std::vector<std::pair<std::uint64_t, Finding>> findings = std::move(outside_);
  std::uint64_t bound = 0;
  for (const auto& r : ranges_) {
    // An overlapping range does not move the bound. With 0-10, 5-30 and 20-40, the second is
    // faulted and the third stands, since 20 is past 10.
    if (r.start < bound) {
      findings.emplace_back(r.position, Finding::DataOverlaps);
    } else {
      bound = r.end;
    }
  }
  ranges_ = {};
  // Overlaps were found in data order; sorting puts the findings in entry order.
  std::sort(findings.begin(), findings.end());
  return findings;
}

sys::Result<Index, FormatError> decode_index(Bytes plain, const IndexContext& ctx) {
  auto head = decode_head(plain, ctx);
  if (!head) return sys::fail(std::move(head).error());
  Index index;
  index.next_entry_id = head->next_entry_id;
  // The whole capacity is taken before the buffer's address is handed out below. At most
  // entry_count entries are pushed, so the buffer does not move.
  index.entries.reserve(static_cast<std::size_t>(head->entry_count));
  sys::advise_huge_pages(index.entries.data(), index.entries.capacity() * sizeof(Entry));
  // The count is the archive's word: memory is faulted in only as entries are really decoded.
  sys::PrefaultAhead ahead(index.entries.data(), index.entries.capacity() * sizeof(Entry));
  index.ids.reserve(static_cast<std::size_t>(head->entry_count));
  Linker linker(ctx);
  linker.reserve(static_cast<std::size_t>(head->entry_count));
  Bytes rest = head->records;
  for (std::uint64_t j = 0; j < head->entry_count; ++j) {
    auto record = next_record(rest);
    if (!record) return sys::fail(std::move(record).error());
    auto entry = decode_record(*record, ctx);
    if (!entry) {
      // j counts all records, so it differs from positions in entries once a record is unreadable.
      // The linker is not called for this one, which keeps its positions in step with the vector.
      index.unreadable.push_back(UnreadableRecord{std::move(entry.error()), j});
      continue;
    }
    const std::size_t position = index.entries.size();
    const Finding finding = linker.add(*entry);
    // An entry with a repeated or backward id stays in entries with its fault but gets no place in
    // the map, so lookups find the first owner of an id.
    if (finding != Finding::IdNotIncreasing) index.ids.emplace(entry->entry_id, position);
    mark(*entry, fault_of(finding));
    index.entries.push_back(std::move(*entry));
    ahead.reached(index.entries.size() * sizeof(Entry));
  }
  // The declared count must use up the input exactly.
  if (!rest.empty()) return sys::fail(invalid("зайві байти після записів"));
  if (linker.largest() >= index.next_entry_id) return sys::fail(invalid("next_entry_id ≤ entry_id"));
  // Overlaps can be known only once every range is in, so their faults are set in this second
  // pass.
  for (const auto& [position, finding] : linker.data_findings()) {
    mark(index.entries[static_cast<std::size_t>(position)], fault_of(finding));
  }
  return index;
}

// --- Reading the index -----------------------------------------------------------------------------

const Entry* Index::get(EntryId id) const {
  const auto found = ids.find(id);
  // The position is tested too, so a map that no longer fits entries gives null and not a read
  // past the end.
  if (found == ids.end() || found->second >= entries.size()) return nullptr;
  return &entries[found->second];
}

// Gives the names from the top level down to the entry, or nothing if an ancestor is missing. The
// views point into the entries and are valid only while those stay unchanged.
std::optional<std::vector<std::string_view>> Index::path(EntryId id) const {
  std::vector<std::string_view> names;
  const Entry* e = get(id);
  if (e == nullptr) return std::nullopt;
  // Room for a usual depth at once: a path is asked for every entry a run extracts.
  names.reserve(16);
  names.push_back(e->name);
  // A parent always has a smaller id than its child; following only smaller ids also ends the
  // walk on a damaged index whose parents form a cycle.
  while (e->parent_id != kTopLevel) {
    if (e->parent_id >= e->entry_id) return std::nullopt;
    e = get(e->parent_id);
    if (e == nullptr) return std::nullopt;
    names.push_back(e->name);
  }
  // The walk went from the entry upwards, so the names are turned round.
  std::reverse(names.begin(), names.end());
  return names;
}

IndexTotals Index::totals() const {
  IndexTotals t;
  t.entries = entries.size();
  for (const auto& e : entries) {
    switch (e.fault.kind) {
      // continue moves on to the next entry, so faulted ones add nothing to the file, directory or
      // byte totals.
      case EntryFault::Kind::Unsupported: ++t.unsupported; continue;
      case EntryFault::Kind::Damaged: ++t.damaged; continue;
      case EntryFault::Kind::None: break;
    }
    // Alternate streams have content and count as files too.
    if (has_content(e.kind)) ++t.files;
    if (e.kind == EntryKind::Dir) ++t.dirs;
    t.plain_bytes = checked::saturating_add(t.plain_bytes, e.size);
    t.stored_bytes = checked::saturating_add(t.stored_bytes, e.stored_len());
  }
  // Unreadable records never became entries, so they add to the damaged count but not to
  // t.entries.
  t.damaged = checked::saturating_add<std::uint64_t>(t.damaged, unreadable.size());
  return t;
}


}  // namespace core_format::index
