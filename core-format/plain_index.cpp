#include "core-format/plain_index.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace core_format::index {

namespace {

void count_plain_fault(EntryFault::Kind kind, std::uint64_t& needs_newer, std::uint64_t& damaged) {
  if (kind == EntryFault::Kind::Unsupported) ++needs_newer;
  if (kind == EntryFault::Kind::Damaged) ++damaged;
}

}  // namespace

sys::Result<PlainIndex, FormatError> PlainIndex::decode(ByteVec plain, const IndexContext& context) {
  PlainIndex index(std::move(plain), context);
  auto head = decode_head(index.plain_, context);
  if (!head) return sys::fail(std::move(head).error());
  index.records_at_ = index.plain_.size() - head->records.size();
  index.record_count_ = head->entry_count;
  index.findings_.reserve(static_cast<std::size_t>(head->entry_count));
  Linker linker(index.context_, head->entry_count);
  tlv::Bytes rest = head->records;
  for (std::uint64_t j = 0; j < head->entry_count; ++j) {
    const std::uint64_t at = index.plain_.size() - rest.size();
    auto record = next_record(rest);
    if (!record) return sys::fail(std::move(record).error());
    auto entry = decode_record(*record, context);
    if (!entry) {
      ++index.damaged_;
      continue;
    }
    const Finding finding = linker.add(*entry, at);
    index.findings_.push_back(finding);
    count_plain_fault(entry->fault.any() ? entry->fault.kind : fault_of(finding).kind, index.needs_newer_, index.damaged_);
  }
  if (!rest.empty()) return sys::fail(FormatError::invalid(Region::Index, "зайві байти після записів"));
  if (linker.largest() >= head->next_entry_id) {
    return sys::fail(FormatError::invalid(Region::Index, "next_entry_id ≤ entry_id"));
  }
  // Only entries without a fault have their data placed, so each of these is one more damaged.
  for (const auto& [position, finding] : linker.data_findings()) {
    index.findings_[static_cast<std::size_t>(position)] = finding;
    ++index.damaged_;
  }
  index.known_ = std::move(linker).take_known();
  return index;
}

tlv::Bytes PlainIndex::records() const {
  return tlv::Bytes(plain_).subspan(static_cast<std::size_t>(records_at_));
}

// The records were all read once, so reading one again cannot fail.
std::optional<Entry> PlainIndex::entry_with_id(EntryId id) const {
  const auto found = std::lower_bound(known_.begin(), known_.end(), id,
                                      [](const Linker::Known& known, EntryId wanted) { return known.id < wanted; });
  if (found == known_.end() || found->id != id) return std::nullopt;
  tlv::Bytes rest = tlv::Bytes(plain_).subspan(static_cast<std::size_t>(found->handle));
  auto record = next_record(rest);
  if (!record) return std::nullopt;
  auto entry = decode_record(*record, context_);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// As Index::path: a parent always has a smaller id than its child, and following only smaller
// ids also ends the walk on a damaged index whose parents form a cycle.
bool PlainIndex::path_of(EntryId id, std::vector<std::string>& names) const {
  names.clear();
  auto entry = entry_with_id(id);
  if (!entry) return false;
  names.push_back(std::move(entry->name));
  while (entry->parent_id != kTopLevel) {
    if (entry->parent_id >= entry->entry_id) return false;
    entry = entry_with_id(entry->parent_id);
    if (!entry) return false;
    names.push_back(std::move(entry->name));
  }
  std::reverse(names.begin(), names.end());
  return true;
}

bool PlainIndex::each(const Take& take) const {
  // The path of the last parent seen: entries of one folder mostly follow each other.
  std::optional<EntryId> parent_id;
  std::vector<std::string> parent_names;
  bool parent_known = false;
  std::vector<std::string_view> names;
  tlv::Bytes rest = records();
  std::size_t position = 0;
  for (std::uint64_t j = 0; j < record_count_; ++j) {
    auto record = next_record(rest);
    if (!record) return true;
    auto entry = decode_record(*record, context_);
    if (!entry) continue;
    const Finding finding = findings_[position++];
    if (!entry->fault.any()) entry->fault = fault_of(finding);
    bool known = finding != Finding::IdNotIncreasing;
    names.clear();
    if (known && entry->parent_id != kTopLevel) {
      known = entry->parent_id < entry->entry_id;
      if (known && parent_id != entry->parent_id) {
        parent_id = entry->parent_id;
        parent_known = path_of(entry->parent_id, parent_names);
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
