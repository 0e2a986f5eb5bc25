#include "core-format/plain_index.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core-format/index_frame.hpp"

namespace core_format::index {

namespace {

void count_plain_fault(EntryFault::Kind kind, std::uint64_t& needs_newer, std::uint64_t& damaged) {
  if (kind == EntryFault::Kind::Unsupported) ++needs_newer;
  if (kind == EntryFault::Kind::Damaged) ++damaged;
}

// The plain bytes out of the frame, through a window that slides over them: what it holds is a
// piece of the frame's output and the record being read, whatever the size of the index.
class SlidingPlain {
 public:
  explicit SlidingPlain(FrameReader frame) : frame_(std::move(frame)) {}

  // At least `want` bytes from the current place on, or all that are left.
  sys::Result<tlv::Bytes, FormatError> window(std::uint64_t want) {
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    while (buffer_.size() - begin_ < want && !ended_) {
      if (begin_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
      }
      const std::size_t before = buffer_.size();
      buffer_.resize(before + kPiece);
      auto got = frame_.read(std::span<std::uint8_t>(buffer_).subspan(before));
      if (!got) return sys::fail(std::move(got).error());
      buffer_.resize(before + *got);
      ended_ = *got == 0;
    }
    return tlv::Bytes(buffer_).subspan(begin_);
  }

  void skip(std::size_t count) {
    begin_ += count;
    passed_ += count;
  }
  [[nodiscard]] std::uint64_t left() const { return frame_.plain_len() - std::min(passed_, frame_.plain_len()); }

  // The next record, cut out as next_record cuts it out of the rest of the plain bytes; it lives
  // until the next call.
  sys::Result<tlv::Bytes, FormatError> next_record() {
    auto start = window(tlv::kVarintMaxLen);
    if (!start) return sys::fail(std::move(start).error());
    auto record_len = tlv::read_varint(*start);
    if (!record_len) return sys::fail(FormatError::tlv(Region::Index, record_len.error()));
    if (record_len->value > left() - record_len->length) {
      return sys::fail(FormatError::tlv(Region::Index, tlv::TlvError::truncated()));
    }
    const std::size_t whole = record_len->length + static_cast<std::size_t>(record_len->value);
    auto bytes = window(whole);
    if (!bytes) return sys::fail(std::move(bytes).error());
    if (bytes->size() < whole) return sys::fail(FormatError::tlv(Region::Index, tlv::TlvError::truncated()));
    const tlv::Bytes record = bytes->subspan(record_len->length, static_cast<std::size_t>(record_len->value));
    skip(whole);
    return record;
  }

 private:
  FrameReader frame_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::uint64_t passed_ = 0;
  bool ended_ = false;
};

// The head read and passed over: the plain bytes stand at the first record.
sys::Result<HeadCounts, FormatError> pass_head(SlidingPlain& plain, std::uint64_t plain_len,
                                               const IndexContext& context, std::uint64_t& records_at) {
  auto start = plain.window(tlv::kVarintMaxLen);
  if (!start) return sys::fail(std::move(start).error());
  auto place = place_head(*start, plain_len);
  if (!place) return sys::fail(std::move(place).error());
  auto head = plain.window(place->records_at);
  if (!head) return sys::fail(std::move(head).error());
  auto counts = decode_head_group(head->subspan(place->group_at, place->group_len), plain_len - place->records_at, context);
  if (!counts) return sys::fail(std::move(counts).error());
  records_at = place->records_at;
  plain.skip(static_cast<std::size_t>(place->records_at));
  return counts;
}

// A parent's name and its own parent, for the paths of the entries below it.
struct NamedParent {
  EntryId parent_id = kTopLevel;
  std::string name;
};
using NamedParents = std::unordered_map<EntryId, NamedParent>;

// As Index::path: a parent always has a smaller id than its child, and following only smaller
// ids also ends the walk on a damaged index whose parents form a cycle. The names point into
// `parents`, whose elements stay where they are as it grows.
bool path_of(const NamedParents& parents, EntryId id, std::vector<std::string_view>& names) {
  names.clear();
  auto at = parents.find(id);
  if (at == parents.end()) return false;
  names.push_back(at->second.name);
  while (at->second.parent_id != kTopLevel) {
    if (at->second.parent_id >= at->first) return false;
    at = parents.find(at->second.parent_id);
    if (at == parents.end()) return false;
    names.push_back(at->second.name);
  }
  std::reverse(names.begin(), names.end());
  return true;
}

}  // namespace

sys::Result<PlainIndex, FormatError> PlainIndex::decode(ByteVec frame, std::uint64_t plain_len,
                                                        const IndexContext& context) {
  PlainIndex index(std::move(frame), plain_len, context);
  auto in_order = index.check(Linker::Ranges::InOrder);
  if (!in_order) return sys::fail(std::move(in_order).error());
  // Stored data out of index order: only every range kept tells which entries overlap.
  if (!*in_order) {
    auto kept = index.check(Linker::Ranges::Keep);
    if (!kept) return sys::fail(std::move(kept).error());
  }
  return index;
}

// Whether the check is complete: not when the stored data came out of order for `ranges`.
sys::Result<bool, FormatError> PlainIndex::check(Linker::Ranges ranges) {
  auto frame = FrameReader::open(frame_, plain_len_, context_.geometry.log2());
  if (!frame) return sys::fail(std::move(frame).error());
  SlidingPlain plain(std::move(*frame));
  auto head = pass_head(plain, plain_len_, context_, records_at_);
  if (!head) return sys::fail(std::move(head).error());
  record_count_ = head->entry_count;
  entries_ = needs_newer_ = damaged_ = 0;
  findings_.clear();
  parents_.clear();
  parents_sorted_ = 0;
  Linker linker(context_, ranges);
  for (std::uint64_t j = 0; j < head->entry_count; ++j) {
    auto record = plain.next_record();
    if (!record) return sys::fail(std::move(record).error());
    auto entry = decode_record(*record, context_);
    if (!entry) {
      ++damaged_;
      continue;
    }
    const std::uint64_t position = entries_++;
    const Finding finding = linker.add(*entry);
    if (finding != Finding::None) findings_.emplace_back(position, finding);
    count_plain_fault(entry->fault.any() ? entry->fault.kind : fault_of(finding).kind, needs_newer_, damaged_);
    const EntryId parent = entry->parent_id;
    if (finding != Finding::IdNotIncreasing && parent != kTopLevel && parent < entry->entry_id && linker.find(parent)) {
      note_parent(parent);
    }
  }
  if (plain.left() != 0) return sys::fail(FormatError::invalid(Region::Index, "зайві байти після записів"));
  if (linker.largest() >= head->next_entry_id) {
    return sys::fail(FormatError::invalid(Region::Index, "next_entry_id ≤ entry_id"));
  }
  if (linker.needs_kept_ranges()) return false;
  // Only entries without a fault have their data placed, so each of these is one more damaged
  // and none had a finding before.
  const auto data = linker.data_findings();
  damaged_ += data.size();
  std::vector<std::pair<std::uint64_t, Finding>> merged;
  merged.reserve(findings_.size() + data.size());
  std::merge(findings_.begin(), findings_.end(), data.begin(), data.end(), std::back_inserter(merged));
  findings_ = std::move(merged);
  std::sort(parents_.begin(), parents_.end());
  parents_.erase(std::unique(parents_.begin(), parents_.end()), parents_.end());
  parents_.shrink_to_fit();
  return true;
}

// The files of one folder mostly follow each other, so most repeats are the last id noted; the
// others go when the list has doubled since it was last made unique.
void PlainIndex::note_parent(EntryId parent) {
  if (!parents_.empty() && parents_.back() == parent) return;
  parents_.push_back(parent);
  if (parents_.size() >= 2 * parents_sorted_ + 4096) {
    std::sort(parents_.begin(), parents_.end());
    parents_.erase(std::unique(parents_.begin(), parents_.end()), parents_.end());
    parents_sorted_ = parents_.size();
  }
}

// The frame was read whole before, so reading it again cannot fail.
bool PlainIndex::each(const Take& take) const {
  auto frame = FrameReader::open(frame_, plain_len_, context_.geometry.log2());
  if (!frame) return true;
  SlidingPlain plain(std::move(*frame));
  if (!plain.window(records_at_)) return true;
  plain.skip(static_cast<std::size_t>(records_at_));

  NamedParents parents;
  // The path of the last parent seen: entries of one folder mostly follow each other.
  std::optional<EntryId> parent_id;
  std::vector<std::string_view> parent_names;
  bool parent_known = false;
  std::vector<std::string_view> names;
  std::size_t next_finding = 0;
  std::uint64_t position = 0;
  for (std::uint64_t j = 0; j < record_count_; ++j) {
    auto record = plain.next_record();
    if (!record) return true;
    auto entry = decode_record(*record, context_);
    if (!entry) continue;
    Finding finding = Finding::None;
    if (next_finding < findings_.size() && findings_[next_finding].first == position) {
      finding = findings_[next_finding++].second;
    }
    ++position;
    if (!entry->fault.any()) entry->fault = fault_of(finding);
    bool known = finding != Finding::IdNotIncreasing;
    if (known && std::binary_search(parents_.begin(), parents_.end(), entry->entry_id)) {
      parents.emplace(entry->entry_id, NamedParent{entry->parent_id, entry->name});
    }
    names.clear();
    if (known && entry->parent_id != kTopLevel) {
      known = entry->parent_id < entry->entry_id;
      if (known && parent_id != entry->parent_id) {
        parent_id = entry->parent_id;
        parent_known = path_of(parents, entry->parent_id, parent_names);
      }
      known = known && parent_known;
      if (known) names.assign(parent_names.begin(), parent_names.end());
    }
    if (known) names.push_back(entry->name);
    if (!take(*entry, known ? &names : nullptr)) return false;
  }
  return true;
}

}  // namespace core_format::index
