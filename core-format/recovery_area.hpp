#pragma once

// Where a recovery record lies: inside one volume file after its slice, or (hidden mode) in the
// archive stream after the sealed trailer.

#include <cstdint>

namespace core_format::recovery {

struct RecoveryArea {
  static constexpr std::uint32_t kInStream = 0;
  static constexpr std::uint32_t kInVolume = 1;

  std::uint32_t place = kInVolume;
  std::uint32_t volume = 0;
  std::uint64_t offset = 0;   // where the record begins, in its volume file or in the stream
  std::uint64_t covered = 0;  // bytes protected, from offset 0 of the same file or stream
  std::uint64_t len = 0;
  bool keyed = false;         // sealed and keyed by the archive's keys (hidden mode)

  bool operator==(const RecoveryArea&) const = default;
};

}  // namespace core_format::recovery

namespace core_format {
using recovery::RecoveryArea;
}
