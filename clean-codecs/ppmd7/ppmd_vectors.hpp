#pragma once

// PPMd streams made at test time by python3-ppmd (an independent encoder), and a byte source
// over a buffer for the decoders.

#include <cstdint>
#include <string>
#include <vector>

#include "clean-codecs/ppmd7/arena.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::testing {

inline bool have_python_ppmd() {
  return sys::testing::command_output("/usr/bin/python3 -c 'import ppmd' 2>/dev/null").has_value();
}

enum class Data { Text, Binary };

struct PpmdParams {
  int variant;  // 7 or 8
  unsigned order;
  std::uint32_t mem;
  unsigned restore = 0;  // PPMd8 only
  Data data = Data::Text;
  std::size_t size = 200000;
  int seed = 1;
  bool end_mark = false;  // PPMd7 only; PPMd8 streams always end with one
};

inline std::string describe(const PpmdParams& p) {
  return "ppmd" + std::to_string(p.variant) + " order " + std::to_string(p.order) + " mem " + std::to_string(p.mem) +
         " restore " + std::to_string(p.restore) + (p.data == Data::Text ? " text " : " binary ") +
         std::to_string(p.size) + (p.end_mark ? " with end mark" : "");
}

// Text: words, runs and a share of noise. Binary: a structured record stream with noise, which
// brings symbols above 0x40 and long contexts together.
inline const char* kPpmdScript = R"(
import random, sys, ppmd, io
variant, order, mem, restore, kind, size, seed, endmark = sys.argv[2:10]
order, mem, restore, size, seed = int(order), int(mem), int(restore), int(size), int(seed)
if kind == 'text':
    d = plain(seed, size)
else:
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        n = rnd.randrange(1 << 20)
        out += n.to_bytes(4, 'little') + bytes([rnd.randrange(256) for _ in range(rnd.randint(0, 3))])
        if rnd.random() < 0.05: out += bytes(range(rnd.randrange(256), 256))
    d = bytes(out[:size])
buf = io.BytesIO()
if variant == '7':
    enc = ppmd.Ppmd7Encoder(buf, order, mem)
    enc.encode(d)
    if endmark == '1':
        ppmd.lib.Ppmd7_EncodeSymbol(enc.ppmd, enc.rc, -1)
    enc.flush()
    enc.close()
else:
    enc = ppmd.Ppmd8Encoder(buf, order, mem, restore)
    enc.encode(d)
    enc.flush()
    enc.close()
open(sys.argv[1] + '/plain', 'wb').write(d)
open(sys.argv[1] + '/packed', 'wb').write(buf.getvalue())
)";

inline std::optional<Made> ppmd_vector(const PpmdParams& p) {
  sys::testing::TempDir dir;
  const std::string script = std::string(kPlainScript) + kPpmdScript;
  auto q = [](auto v) { return sys::testing::shell_quote(std::to_string(v)); };
  const auto ok = sys::testing::command_output(
      "/usr/bin/python3 -c " + sys::testing::shell_quote(script) + " " + sys::testing::shell_quote(dir.path().string()) +
      " " + q(p.variant) + " " + q(p.order) + " " + q(p.mem) + " " + q(p.restore) + " " +
      (p.data == Data::Text ? "text" : "binary") + " " + q(p.size) + " " + q(p.seed) + " " + (p.end_mark ? "1" : "0"));
  if (!ok) return std::nullopt;
  return Made{read_file(dir.path() / "plain"), read_file(dir.path() / "packed")};
}

// Hands out a buffer's bytes one at a time, then zeros; counts what was asked for.
struct BufferSource {
  const Bytes* data = nullptr;
  std::size_t pos = 0;
  std::size_t asked = 0;

  static std::uint8_t read(void* ctx) {
    auto* self = static_cast<BufferSource*>(ctx);
    ++self->asked;
    if (self->pos >= self->data->size()) return 0;
    return (*self->data)[self->pos++];
  }
  ppmd7::ByteReader reader() { return ppmd7::ByteReader{&read, this}; }
};

}  // namespace clean_codecs::testing
