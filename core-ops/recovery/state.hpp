#pragma once

// What the check of one volume's recovery record found and did, and whether a repair rebuilt the
// volume from parity volumes. A volume without a record has every counter at 0.

#include <cstdint>
#include <optional>

namespace core_ops::recovery {

struct RecoveryState {
  std::optional<std::uint32_t> volume;  // position in the given list; none for a hidden archive
  bool has_record = false;              // a record was found and checked
  std::uint64_t damaged_blocks = 0;     // data and parity blocks, plus each failed header copy
  std::uint64_t repaired_blocks = 0;    // 0 when no repair ran
  std::uint64_t unrecoverable_bytes = 0;
  bool voltail_rebuilt = false;         // the missing volume tail was written anew
  std::uint64_t lost_ranges = 0;        // how many separate byte ranges the lost bytes form
  bool rebuilt = false;                 // missing or damaged, the volume was rebuilt from parity volumes

  friend bool operator==(const RecoveryState&, const RecoveryState&) = default;
};

}  // namespace core_ops::recovery

namespace core_ops {
using recovery::RecoveryState;
}
