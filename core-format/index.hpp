#pragma once

// The archive's index: one record per stored file, folder, link or alternate stream, in plain
// bytes before it is compressed and sealed. Decoding is strict about the index as a whole and
// tolerant about single entries: a bad entry is marked with a fault and the rest stays usable.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/tlv.hpp"
#include "sys/result.hpp"

namespace core_format::index {

using ByteVec = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 16>;

// 0 is the top level and 2^64−1 the index's own id; neither names an entry.
using EntryId = std::uint64_t;
inline constexpr EntryId kTopLevel = 0;
inline constexpr EntryId kIndexId = UINT64_MAX;

// The kind byte as stored. A byte without a name here is an unknown kind: it is kept, written
// back unchanged, and makes its entry unsupported.
enum class EntryKind : std::uint8_t { File = 0, Dir = 1, Symlink = 2, Hardlink = 3, AltStream = 4 };
[[nodiscard]] constexpr bool is_known(EntryKind kind) { return static_cast<std::uint8_t>(kind) <= 4; }

struct ChunkRef {
  std::uint64_t stored_len = 0;  // with the authentication tag when the archive is encrypted
  bool raw = false;              // the stored bytes are the plain bytes
  bool operator==(const ChunkRef&) const = default;
};

struct Xattr {
  ByteVec name;
  ByteVec value;
  bool operator==(const Xattr&) const = default;
};

struct Acl {
  std::uint8_t platform = 0;
  ByteVec text;
  bool operator==(const Acl&) const = default;
};

struct HardlinkTarget {
  EntryId target = 0;
  bool operator==(const HardlinkTarget&) const = default;
};
struct SymlinkTarget {
  std::string path;
  bool operator==(const SymlinkTarget&) const = default;
};
using Link = std::variant<HardlinkTarget, SymlinkTarget>;

struct EntryFault {
  enum class Kind : std::uint8_t { None, Unsupported, Damaged };
  Kind kind = Kind::None;
  std::string message;
  [[nodiscard]] bool any() const { return kind != Kind::None; }
  bool operator==(const EntryFault&) const = default;
};

struct Entry {
  EntryId entry_id = 0;
  EntryId parent_id = 0;
  EntryKind kind = EntryKind::File;
  std::string name;
  std::optional<ByteVec> raw_name;
  std::uint8_t name_form = 0;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // nanoseconds since 1970-01-01 00:00 UTC
  std::optional<std::int64_t> btime;
  std::optional<std::int64_t> atime;
  std::optional<std::uint32_t> unix_mode;
  std::optional<std::uint32_t> win_attrs;
  std::optional<std::uint16_t> codec;
  std::uint64_t data_off = 0;
  std::vector<ChunkRef> chunks;
  std::optional<Hash> plain_hash;
  std::optional<Hash> stored_hash;
  std::optional<Nonce> entry_nonce;
  std::vector<Xattr> xattrs;
  std::optional<Acl> acl;
  std::optional<Link> link;
  std::optional<std::uint8_t> origin_zone;
  std::optional<std::uint64_t> key_ref;
  EntryFault fault;

  // The saturating sum of the chunks' stored lengths.
  [[nodiscard]] std::uint64_t stored_len() const;

  bool operator==(const Entry&) const = default;
};

struct UnreadableRecord {
  std::string message;
  std::uint64_t position = 0;  // among the index's entry records, from 0
  bool operator==(const UnreadableRecord&) const = default;
};

struct IndexTotals {
  std::uint64_t entries = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t plain_bytes = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t damaged = 0;
  bool operator==(const IndexTotals&) const = default;
};

struct Index {
  std::vector<Entry> entries;  // index order, faulty entries included
  std::vector<UnreadableRecord> unreadable;
  // Only ids greater than every id accepted before them, so a repeated or backward id is
  // unreachable.
  std::unordered_map<EntryId, std::size_t> ids;
  std::uint64_t next_entry_id = 1;

  [[nodiscard]] const Entry* get(EntryId id) const;
  // The names from the top-level ancestor down to the entry. Nothing when the entry or an
  // ancestor is not reachable, or when the chain does not lead upwards to the top level.
  [[nodiscard]] std::optional<std::vector<std::string_view>> path(EntryId id) const;
  [[nodiscard]] IndexTotals totals() const;
};

// What decoding needs to know of the opened archive.
struct IndexContext {
  std::shared_ptr<const spec::Spec> spec;  // its limits bound the index
  std::shared_ptr<const core_codec::CodecSet> codecs;
  core_codec::ChunkGeometry geometry;
  std::uint64_t data_start = 0;
  std::uint64_t data_end = 0;  // exclusive
  bool encrypted = false;
};

tlv::Result<ByteVec> encode_entry(const Entry& entry);
// The plain index: its head (the entry count and the next entry id) and then each entry's
// record, every group led by its length. The two parts serve a writer that encodes the records
// as it goes and puts the head in front at the end.
tlv::Result<ByteVec> encode_index(const std::vector<Entry>& entries, std::uint64_t next_entry_id);
tlv::Result<ByteVec> encode_index_head(std::uint64_t entry_count, std::uint64_t next_entry_id);
tlv::Result<void> append_entry_record(const Entry& entry, ByteVec& out);
// A refusal of the whole index is a format error of the region Index.
sys::Result<Index, FormatError> decode_index(tlv::Bytes plain, const IndexContext& context);

// --- Pieces of decoding, for a reader that keeps the plain bytes and decodes entries later ------

// The plain index's head and the bytes of its records after it.
struct IndexHead {
  std::uint64_t entry_count = 0;
  std::uint64_t next_entry_id = 1;
  tlv::Bytes records;
};
sys::Result<IndexHead, FormatError> decode_head(tlv::Bytes plain, const IndexContext& context);

// The same in two steps, for a reader that has only the first bytes of the plain index and its
// whole length. First where the head's group lies, out of at least the first ten bytes (or all
// there are); then the group itself, all of it.
struct HeadPlace {
  std::size_t group_at = 0;
  std::size_t group_len = 0;
  std::uint64_t records_at = 0;
};
sys::Result<HeadPlace, FormatError> place_head(tlv::Bytes start, std::uint64_t plain_len);
struct HeadCounts {
  std::uint64_t entry_count = 0;
  std::uint64_t next_entry_id = 1;
};
sys::Result<HeadCounts, FormatError> decode_head_group(tlv::Bytes group, std::uint64_t records_len,
                                                       const IndexContext& context);

// The next record out of `rest`, which moves past it; an error when its length runs past the end.
sys::Result<tlv::Bytes, FormatError> next_record(tlv::Bytes& rest);

// One record as an entry (its own fault in it), or an unreadable record's message.
sys::Result<Entry, std::string> decode_record(tlv::Bytes record, const IndexContext& context);

// Why the whole index faults an entry beyond what its own record says: what it takes from the
// entries before it (its id, parent, link target and depth) or from where its stored data lies.
enum class Finding : std::uint8_t {
  None,
  IdNotIncreasing,
  NoParent,
  ParentNeedsNewer,
  ParentSkipped,
  ParentWrongKind,
  StreamWithoutFile,
  TooDeep,
  TargetNeedsNewer,
  BadHardlinkTarget,
  DataOutside,
  DataOverlaps,
};
[[nodiscard]] EntryFault fault_of(Finding finding);

// The checks that tie the entries together, made as they arrive in index order. What it keeps
// does not grow with plain files: the ids as runs, and a short row only for the entries a later
// one can find wanting (folders, links, streams, faulty entries), so a reader can check an
// index of millions of files without holding its entries.
class Linker {
 public:
  // An entry that can be looked up by its id (its id is greater than every id before it).
  struct Known {
    EntryId id = 0;
    std::uint32_t depth = 0;  // set once the entry passed every check
    EntryKind kind = EntryKind::File;
    EntryFault::Kind fault = EntryFault::Kind::None;
  };

  // How the stored data of the entries is checked against each other: every range kept and
  // sorted, or only the last end, which proves nothing overlaps as long as the ranges arrive
  // in ascending order (as the writer lays them out).
  enum class Ranges : std::uint8_t { Keep, InOrder };

  explicit Linker(const IndexContext& context, Ranges ranges = Ranges::Keep) : context_(&context), keep_(ranges == Ranges::Keep) {}

  // The next decodable entry; what the entries before it make of it. A fault the finding brings
  // does not count against the entries after it until it is marked on the entry itself, which
  // is the caller's part.
  Finding add(const Entry& entry);
  // Room for the data ranges of `entries` entries at once, where the count is known up front.
  void reserve(std::size_t entries) {
    if (keep_) ranges_.reserve(entries);
  }
  // With Ranges::InOrder, whether a range came before the end of an earlier one: only a check
  // that keeps every range can then tell which entries overlap.
  [[nodiscard]] bool needs_kept_ranges() const { return !keep_ && !in_order_; }
  // After the last entry: the entries, by their position among the added ones, whose stored
  // data lies outside the data region or over an earlier entry's.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, Finding>> data_findings();
  [[nodiscard]] std::optional<Known> find(EntryId id) const;
  [[nodiscard]] EntryId largest() const { return largest_; }

 private:
  struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t position = 0;
  };
  struct IdRun {
    EntryId first = 0;
    EntryId last = 0;
  };
  Finding link(const Entry& entry, std::uint32_t& depth) const;
  void remember(const Known& known);
  void place_data(const Entry& entry, std::uint64_t position);

  const IndexContext* context_;
  bool keep_ = true;
  std::vector<IdRun> ids_;     // every known id, ascending
  std::vector<Known> marked_;  // ids ascending; the known entries that are not a sound plain file
  std::vector<Range> ranges_;
  std::uint64_t last_end_ = 0;
  bool in_order_ = true;
  std::vector<std::pair<std::uint64_t, Finding>> outside_;
  EntryId largest_ = 0;
  std::uint64_t added_ = 0;
};

// The writer refuses such a name; the decoder marks its entry damaged with the message.
std::optional<std::string_view> check_name(std::string_view name, std::uint32_t max_bytes);

}  // namespace core_format::index
