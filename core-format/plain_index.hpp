#pragma once

// The index kept as its plain bytes, checked whole when it is made and decoded again entry by
// entry as a walk asks for it. A listing of millions of entries then holds the bytes and a short
// row of numbers per entry, not every entry decoded.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core-format/error.hpp"
#include "core-format/index.hpp"
#include "sys/result.hpp"

namespace core_format::index {

// How an opened archive keeps its index: decoded whole, for reading entries by id, or as its
// plain bytes, for a walk in index order.
enum class IndexForm : std::uint8_t { Table, Plain };

class PlainIndex {
 public:
  // The bytes must be the index as stored, already found sound as a whole (its hash checked):
  // nothing here authenticates them. Refuses what decode_index refuses, with the same error.
  static sys::Result<PlainIndex, FormatError> decode(ByteVec plain, const IndexContext& context);

  [[nodiscard]] std::uint64_t size() const { return findings_.size(); }  // unreadable records left out
  [[nodiscard]] std::uint64_t needs_newer() const { return needs_newer_; }
  // Damaged entries and unreadable records, as IndexTotals counts them.
  [[nodiscard]] std::uint64_t damaged() const { return damaged_; }

  // Hands each entry in index order, as decode_index has it, to `take` with the names of its
  // path from the top level down, until `take` answers false; false when it stopped early. The
  // names are none when the entry cannot be looked up by its id or its chain of parents breaks.
  // Both live only until `take` returns.
  using Take = std::function<bool(const Entry&, const std::vector<std::string_view>* names)>;
  bool each(const Take& take) const;

 private:
  PlainIndex(ByteVec plain, const IndexContext& context) : plain_(std::move(plain)), context_(context) {}
  [[nodiscard]] tlv::Bytes records() const;
  [[nodiscard]] std::optional<Entry> entry_with_id(EntryId id) const;
  [[nodiscard]] bool path_of(EntryId id, std::vector<std::string>& names) const;

  ByteVec plain_;
  IndexContext context_;
  std::uint64_t records_at_ = 0;      // where the first record begins in plain_
  std::uint64_t record_count_ = 0;    // readable or not
  std::vector<Linker::Known> known_;  // handle: where the entry's record begins in plain_
  std::vector<Finding> findings_;     // by position among the decodable entries
  std::uint64_t needs_newer_ = 0;
  std::uint64_t damaged_ = 0;
};

}  // namespace core_format::index
