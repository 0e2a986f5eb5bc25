// Arbitrary bytes as the four streams of the x86 four-stream converter, through its C entry
// point, with output room per call taken from the input. Whatever the streams, a call answers -1
// or at most the room it was given, consumes no more than each stream holds, and decoding in
// small pieces gives the same bytes as one call.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clean-codecs/ffi/branch_entry.h"
#include "drive.hpp"

using namespace clean_codecs;

namespace {

struct Run {
  std::vector<std::uint8_t> output;
  bool failed = false;
};

Run decode(const std::array<std::span<const std::uint8_t>, 4>& streams, std::size_t room, std::size_t total) {
  std::array<std::uint16_t, 258> probs{};
  std::uint32_t range = 0, code = 0, state = 0;
  std::uint8_t prev = 0;
  std::uint64_t out_pos = 0;
  std::array<std::uint8_t, 4> held{};
  std::size_t held_count = 0;
  std::array<std::size_t, 4> used{};
  Run run;
  std::vector<std::uint8_t> out(room);
  while (run.output.size() < total) {
    archive_clean_bcj2_call c{};
    for (std::size_t i = 0; i < 4; ++i) {
      c.streams[i] = streams[i].data() + used[i];
      c.lengths[i] = streams[i].size() - used[i];
    }
    c.output = out.data();
    c.output_size = std::min(room, total - run.output.size());
    c.probs = probs.data();
    c.range = &range;
    c.code = &code;
    c.prev_byte = &prev;
    c.state = &state;
    c.out_pos = &out_pos;
    c.held = held.data();
    c.held_count = &held_count;
    const std::ptrdiff_t n = __archive_clean_bcj2_decode(&c);
    if (n < 0) {
      run.failed = true;
      return run;
    }
    fuzz::require(static_cast<std::size_t>(n) <= c.output_size && held_count <= 4);
    for (std::size_t i = 0; i < 4; ++i) {
      fuzz::require(c.consumed[i] <= c.lengths[i]);
      used[i] += c.consumed[i];
    }
    run.output.insert(run.output.end(), out.begin(), out.begin() + n);
    if (n == 0) break;
  }
  fuzz::require(out_pos == run.output.size());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t room = 1 + data[0] % 9;
  std::array<std::span<const std::uint8_t>, 4> streams;
  std::size_t pos = 4;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t n = std::min<std::size_t>(data[1 + i], size - pos);
    streams[i] = std::span<const std::uint8_t>(data + pos, n);
    pos += n;
  }
  streams[3] = std::span<const std::uint8_t>(data + pos, size - pos);
  const std::size_t total = 4 * size;

  const Run whole = decode(streams, total, total);
  const Run pieces = decode(streams, room, total);
  // A failure can come earlier in pieces only when the output stops short of it; bytes written
  // before the failure still match.
  const std::size_t common = std::min(whole.output.size(), pieces.output.size());
  fuzz::require(std::equal(whole.output.begin(), whole.output.begin() + static_cast<std::ptrdiff_t>(common),
                           pieces.output.begin()));
  if (!whole.failed && !pieces.failed) fuzz::require(whole.output == pieces.output);
  return 0;
}
