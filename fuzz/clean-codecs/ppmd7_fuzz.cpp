// Arbitrary bytes as a PPMd7 stream through libarchive's entry table: the first bytes choose the
// range decoder (7-Zip or RAR), the order and a small model; the rest is the coded stream.
// Whatever the bytes, every call answers a byte, -1 or -2, and after -2 only -2 until init.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clean-codecs/ffi/archive_ppmd7_private.h"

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
  const IPpmd7& t = __archive_ppmd7_functions;
  const bool rar = (data[0] & 1) != 0;
  const unsigned order = 2 + data[1] % 63;
  const std::uint32_t mem = 2048u << (data[2] % 6);
  Source src(data + 3, size - 3);

  CPpmd7 p{};
  p.InitEsc = data[0] >> 1;
  t.Ppmd7_Construct(&p);
  if (t.Ppmd7_Alloc(&p, mem) != 1) return 0;
  t.Ppmd7_Init(&p, order);
  CPpmd7z_RangeDec rc{};
  if (rar) {
    t.PpmdRAR_RangeDec_CreateVTable(&rc);
  } else {
    t.Ppmd7z_RangeDec_CreateVTable(&rc);
  }
  rc.Stream = &src.in;
  const int primed = rar ? t.PpmdRAR_RangeDec_Init(&rc) : t.Ppmd7z_RangeDec_Init(&rc);
  if (primed == 1) {
    bool failed = false;
    for (std::size_t i = 0; i < 4 * size + 64; ++i) {
      const int s = t.Ppmd7_DecodeSymbol(&p, &rc.p);
      if (s < -2 || s > 255 || (failed && s != -2)) std::abort();
      failed = s == -2;
    }
  }
  t.Ppmd7_Free(&p);
  return 0;
}
