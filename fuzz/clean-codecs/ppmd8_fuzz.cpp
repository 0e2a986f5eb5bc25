// Arbitrary bytes as a PPMd8 (ZIP method 98) stream through libarchive's entry table: the first
// bytes choose order, restore method and a small model, so restarts and cut-offs come soon.
// Whatever the bytes, every call answers a byte, -1 or -2, and after -2 only -2 until init.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clean-codecs/ffi/archive_ppmd8_private.h"

namespace {

struct Source {
  IByteIn in{};
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  Source(const std::uint8_t* d, std::size_t n) : data(d), size(n) {
    in.a = this;
    in.Read = [](void* p) -> Byte {
      auto* s = static_cast<Source*>(static_cast<IByteIn*>(p)->a);
      return s->pos < s->size ? s->data[s->pos++] : Byte{0};
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const IPpmd8& t = __archive_ppmd8_functions;
  const unsigned order = 2 + data[0] % 15;
  const unsigned restore = data[1] % 3;
  const std::uint32_t mem = 2048u << (data[2] % 6);
  Source src(data + 3, size - 3);

  CPpmd8 p{};
  t.Ppmd8_Construct(&p);
  if (t.Ppmd8_Alloc(&p, mem) != 1) return 0;
  p.Stream.In = &src.in;
  if (t.Ppmd8_RangeDec_Init(&p) == 1) {
    t.Ppmd8_Init(&p, order, restore);
    bool failed = false;
    for (std::size_t i = 0; i < 4 * size + 64; ++i) {
      const int s = t.Ppmd8_DecodeSymbol(&p);
      if (s < -2 || s > 255 || (failed && s != -2)) std::abort();
      failed = s == -2;
    }
  }
  t.Ppmd8_Free(&p);
  return 0;
}
