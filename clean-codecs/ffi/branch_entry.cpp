/*
 * Lets C code run the branch converters through two entry points. Each copies the caller's state
 * into a C++ object, decodes, and copies the state back, so a stream can go on over many calls
 * with nothing kept here. Exceptions are caught at both entries because they must not cross into
 * C.
 */
#include "clean-codecs/ffi/branch_entry.h"

#include <algorithm>
#include <cstring>

#include "clean-codecs/bcj/bcj.hpp"
#include "clean-codecs/bcj2/bcj2.hpp"

using namespace clean_codecs;

namespace {

bool has_state_pointers(const archive_clean_bcj2_call& c) {
  return c.probs != nullptr && c.range != nullptr && c.code != nullptr && c.prev_byte != nullptr &&
         c.state != nullptr && c.out_pos != nullptr && c.held != nullptr && c.held_count != nullptr;
}

// Reads through the pointers unchecked, so has_state_pointers must have passed first.
bcj2::Bcj2State read_state(const archive_clean_bcj2_call& c) {
  bcj2::Bcj2State s;
  s.held_count = *c.held_count;
  std::copy_n(c.probs, s.probs.size(), s.probs.begin());
  s.range = *c.range;
  s.code = *c.code;
  s.state = *c.state;
  s.out_pos = static_cast<std::uint32_t>(*c.out_pos);
  std::copy_n(c.held, s.held.size(), s.held.begin());
  s.prev_byte = *c.prev_byte;
  return s;
}

// The 32-bit difference survives a wrap: from 0xFFFFFFF0, 0x20 bytes leave s.out_pos at 0x10, the
// difference is 0x20, and the 64-bit position becomes 0x100000010.
void write_state(const bcj2::Bcj2State& s, archive_clean_bcj2_call& c) {
  *c.held_count = s.held_count;
  std::copy(s.probs.begin(), s.probs.end(), c.probs);
  *c.range = s.range;
  *c.code = s.code;
  *c.state = s.state;
  // The folder position grows by what this call emitted; only its low 32 bits drive targets.
  *c.out_pos += static_cast<std::uint32_t>(s.out_pos - static_cast<std::uint32_t>(*c.out_pos));
  std::copy(s.held.begin(), s.held.end(), c.held);
  *c.prev_byte = s.prev_byte;
}

}  // namespace

extern "C" size_t __archive_clean_bcj_decode(uint64_t method_id, uint32_t* ip, uint32_t* state, uint8_t* buf,
                                             size_t len) {
  const auto kind = bcj::kind_from_method(method_id);
  if (!kind || ip == nullptr || state == nullptr) return len;
  if (buf == nullptr || len == 0) return 0;
  try {
    bcj::State s{*ip, *state};
    const std::size_t done = bcj::decode(*kind, s, std::span<std::uint8_t>(buf, len));
    *ip = s.ip;
    *state = s.state;
    return done;
  } catch (...) {
    // The caller's ip and state are written only after a decode that returns, so they are
    // unchanged here.
    return len;
  }
}

extern "C" ptrdiff_t __archive_clean_bcj2_decode(archive_clean_bcj2_call* call) {
  // The order matters: held_count is read only once its pointer is known to be set. Its limit is
  // the size of the held array.
  if (call == nullptr || !has_state_pointers(*call) || *call->held_count > 4) return -1;
  try {
    bcj2::Streams streams;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const bool empty = call->streams[i] == nullptr || call->lengths[i] == 0;
      streams[i] = bcj2::Stream{empty ? nullptr : call->streams[i], empty ? 0 : call->lengths[i], 0};
    }
    const std::size_t out_size = call->output == nullptr ? 0 : call->output_size;
    bcj2::Bcj2State s = read_state(*call);
    const auto written = s.decode(streams, std::span<std::uint8_t>(call->output, out_size));
    // State and consumed counts go back even when the decode failed; the -1 comes afterwards.
    write_state(s, *call);
    for (std::size_t i = 0; i < streams.size(); ++i) call->consumed[i] = streams[i].consumed;
    if (!written) return -1;
    return static_cast<ptrdiff_t>(*written);
  } catch (...) {
    return -1;
  }
}
