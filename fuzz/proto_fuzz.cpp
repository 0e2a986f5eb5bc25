// Reads arbitrary bytes as helper-protocol frames and hands every frame to the three frame sets
// and every value to the six record decoders. Whatever a decoder accepts must encode to bytes
// that decode to the same record: the client and the helper must never disagree on a value.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <type_traits>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/records.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/stream.hpp"

namespace {

using namespace foreign::proto;

// A small limit keeps the fuzzer's allocations small while still crossing it often.
constexpr std::uint64_t kLimit = 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Record>
void check_record(Bytes value) {
  auto decoded = Record::decode(value);
  if (!decoded) {
    (void)decoded.error().display();
    return;
  }
  auto again = Record::decode(decoded->encode());
  require(again.has_value());
  if constexpr (std::is_same_v<Record, Request>) {
    // The encoder sorts and deduplicates the selection; everything else is kept.
    Request expected = *decoded;
    std::sort(expected.select.begin(), expected.select.end());
    expected.select.erase(std::unique(expected.select.begin(), expected.select.end()), expected.select.end());
    require(*again == expected);
  } else if constexpr (std::is_same_v<Record, EntryHeader>) {
    // Nanoseconds travel only with the time they belong to.
    EntryHeader expected = *decoded;
    if (!expected.mtime) expected.mtime_nsec = 0;
    require(*again == expected);
  } else {
    require(*again == *decoded);
  }
}

template <class Set>
void check_set(const Frame& frame) {
  auto decoded = Set::decode(frame);
  if (!decoded) return;
  sys::MemoryWriter out;
  require(decoded->write(out).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sys::MemoryReader reader(std::span(data, size));
  for (;;) {
    auto frame = read_frame(reader, kLimit);
    if (!frame) {
      (void)frame.error().display();
      break;
    }
    if (!*frame) break;
    const Frame& got = **frame;
    require(got.value.size() <= kLimit);
    check_set<Msg>(got);
    check_set<Control>(got);
    check_set<Input>(got);
    check_record<Hello>(got.value);
    check_record<Request>(got.value);
    check_record<EntryHeader>(got.value);
    check_record<EntryEnd>(got.value);
    check_record<ErrorFrame>(got.value);
    check_record<Done>(got.value);
  }
  return 0;
}
