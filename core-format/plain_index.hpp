#pragma once

// The index kept as its compressed frame, checked whole when it is made and decompressed again,
// entry by entry, as a walk asks for it. A listing of millions of entries then holds the frame
// and what the folders need, not the entries nor their plain bytes.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core-format/error.hpp"
#include "core-format/index.hpp"
#include "sys/result.hpp"

namespace core_format::index {

// How an opened archive keeps its index: decoded whole, for reading entries by id, or as its
// compressed frame, for a walk in index order.
enum class IndexForm : std::uint8_t { Table, Plain };

class PlainIndex {
 public:
  // The frame must be the index's zstd frame of `plain_len` plain bytes, already found sound as
  // a whole (the hash of its plain bytes checked): nothing here authenticates it, and a walk
  // decompresses it again. Refuses what decode_index refuses, with the same error.
  static sys::Result<PlainIndex, FormatError> decode(ByteVec frame, std::uint64_t plain_len,
                                                     const IndexContext& context);

  [[nodiscard]] std::uint64_t size() const { return entries_; }  // unreadable records left out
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
  PlainIndex(ByteVec frame, std::uint64_t plain_len, const IndexContext& context)
      : frame_(std::move(frame)), plain_len_(plain_len), context_(context) {}
  sys::Result<bool, FormatError> check(Linker::Ranges ranges);
  void note_parent(EntryId parent);

  ByteVec frame_;
  std::uint64_t plain_len_ = 0;
  IndexContext context_;
  std::uint64_t records_at_ = 0;    // where the first record begins in the plain bytes
  std::uint64_t record_count_ = 0;  // readable or not
  std::uint64_t entries_ = 0;       // decodable records
  // What the whole index makes of single entries, by position among the decodable ones; most
  // entries have no finding, so only the others are here, positions ascending.
  std::vector<std::pair<std::uint64_t, Finding>> findings_;
  // The ids a later entry names as its parent (ascending once checked): a walk keeps the name
  // of these entries only.
  std::vector<EntryId> parents_;
  std::size_t parents_sorted_ = 0;
  std::uint64_t needs_newer_ = 0;
  std::uint64_t damaged_ = 0;
};

}  // namespace core_format::index
