#pragma once

// Joining the volume files of one archive, given in any order, into one stream: each file's
// tail says which volume it is and how long its slice is; files without tails (hidden mode)
// are joined whole in the order given.

#include <optional>
#include <vector>

#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/fixed.hpp"
#include "core-format/io.hpp"
#include "core-format/recovery.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace core_format::volume {

struct StreamParts {
  Concat stream;
  std::vector<fixed::VolTail> tails;  // volume order
  std::vector<OpenWarning> warnings;
  std::vector<recovery::RecoveryArea> recovery;
};

// The source's tail; none for a source too short, unreadable, or whose last 64 bytes are no tail.
[[nodiscard]] std::optional<fixed::VolTail> tail_of(const ReadAt& source);

sys::Result<StreamParts, OpenError> gather_stream(const std::vector<SharedReadAt>& sources, const Spec& spec);

// For the operations that only move the stream around (join, split): no warnings.
struct OpenedStream {
  Concat stream;
  std::vector<fixed::VolTail> tails;
  std::vector<recovery::RecoveryArea> recovery;
};
sys::Result<OpenedStream, OpenError> open_stream(const std::vector<SharedReadAt>& sources,
                                                 const registry::Registry& registry);

}  // namespace core_format::volume
