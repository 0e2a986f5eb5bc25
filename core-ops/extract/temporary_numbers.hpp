#pragma once

// The numbers of the temporary names a run hands out, per folder. Names are listed on disk a
// block at a time before any of them is used: a folder's first block is small, as most folders
// of a real tree hold a few files, and each next one twice as big up to the most, so that a
// folder of many files lists its names in a few writes and a folder of a few leaves few names
// listed in vain. Numbers are never reused, whichever folder they were listed for.

#include "sys/text_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace core_ops::extract {

class TemporaryNumbers {
 public:
  // Numbers [first, end).
  struct Block {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Block&, const Block&) = default;
  };

  // At most `folders_kept` folders keep their blocks; names left in blocks dropped beyond that
  // are never handed out.
  explicit TemporaryNumbers(std::size_t folders_kept) : folders_kept_(folders_kept) {}

  // A number listed already for the folder `rel`, or a new block to list before its first number
  // is used by the caller; the caller then gives the rest back with `listed`. Safe from any thread.
  [[nodiscard]] std::variant<std::uint64_t, Block> take(std::string_view rel);
  // The rest of a block `take` gave out, listed now: it serves the folder's next files. Several
  // writers of one folder may each have found its names used up at once and listed a block:
  // every one of those blocks is used in turn, so that a folder filled by many writers lists
  // hardly more names than one filled by a single writer.
  void listed(std::string_view rel, Block rest);

  static constexpr std::uint64_t kFirstBlock = 4;
  static constexpr std::uint64_t kLargestBlock = 64;

 private:
  struct Folder {
    Block current;
    std::vector<Block> later;  // listed while `current` still had names
    std::uint64_t size = 0;    // of the largest block listed; 0: none yet
  };
  // The folder's numbers, made empty when it has none yet (under mutex_).
  Folder& folder(std::string_view rel);

  std::size_t folders_kept_;
  std::mutex mutex_;
  std::unordered_map<std::string, Folder, sys::TextHash, std::equal_to<>> folders_;
  std::uint64_t next_ = 0;
};

}  // namespace core_ops::extract
