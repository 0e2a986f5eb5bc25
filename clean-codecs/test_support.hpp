#pragma once

// Driving the decoders in the tests: input and output handed over in pieces of a chosen size,
// and the streams of independent encoders (Python's lzma module, 7-Zip) made at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "clean-codecs/step.hpp"
#include "sys/test_support.hpp"

namespace clean_codecs::testing {

using Bytes = std::vector<std::uint8_t>;

// One decoder step: input, output space, whether this input is the last there is.
using StepFn = std::function<StepResult(InBytes, OutBytes, bool)>;

struct Feed {
  const char* name;
  std::size_t in_piece;   // input bytes per call
  std::size_t out_piece;  // output space per call
};

inline constexpr std::size_t kWhole = std::size_t{1} << 30;

struct Decoded {
  Bytes output;
  std::size_t consumed = 0;
  bool ended = false;
  std::optional<CodecFailure> failure;
};

// Calls `step` until the stream ends, fails, or stops moving with all input given. `out_max`
// bounds the output so that a runaway decoder cannot exhaust memory.
inline Decoded drive(const StepFn& step, InBytes input, Feed feed, std::size_t out_max = 4 << 20) {
  Decoded d;
  Bytes space(std::min<std::size_t>(feed.out_piece, 1 << 20));
  int idle = 0;
  while (d.output.size() <= out_max) {
    const std::size_t given = std::min(feed.in_piece, input.size() - d.consumed);
    const bool last = d.consumed + given == input.size();
    auto r = step(input.subspan(d.consumed, given), space, last);
    if (!r) {
      d.failure = r.error();
      return d;
    }
    if (r->consumed > given || r->produced > space.size()) {
      ADD_FAILURE() << "step answered more than it was given";
      return d;
    }
    d.consumed += r->consumed;
    d.output.insert(d.output.end(), space.begin(), space.begin() + static_cast<std::ptrdiff_t>(r->produced));
    if (r->ended) {
      d.ended = true;
      return d;
    }
    idle = r->consumed == 0 && r->produced == 0 ? idle + 1 : 0;
    if (idle >= 2) return d;
  }
  return d;
}

// A stream and the plain data it must decode to.
struct Made {
  Bytes plain;
  Bytes packed;
};

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool have_python_lzma() {
  return sys::testing::command_output("/usr/bin/python3 -c 'import lzma' 2>/dev/null").has_value();
}

inline bool have_7z_tools() {
  return sys::testing::have_tool("7zz") &&
         sys::testing::command_output("/usr/bin/python3 -c 'import py7zr' 2>/dev/null").has_value();
}

// Test data with the shapes that exercise a decoder: words from a small vocabulary (literals,
// matches at many distances), long runs (distance-1 matches longer than 273), and a block of
// random bytes (literals only; stored chunks in LZMA2). Deterministic for a given seed.
inline const char* kPlainScript = R"(
import random, sys
def plain(seed, size, random_share=20):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < size * (80 - random_share) // 100:
        out += rnd.choice(words) + b' '
        if rnd.random() < 0.01: out += bytes([rnd.randrange(256)]) * rnd.randint(1, 700)
    out += rnd.randbytes(size * random_share // 100)
    while len(out) < size:
        out += rnd.choice(words) + b'\n'
    return bytes(out[:size])
)";

// Makes `<dir>/plain` and `<dir>/packed` with Python's lzma; `filters` is a Python expression.
inline bool python_vector(const sys::testing::TempDir& dir, const std::string& format,
                          const std::string& filters, int seed, std::size_t size) {
  const std::string script = std::string(kPlainScript) +
                             "d = plain(" + std::to_string(seed) + ", " + std::to_string(size) + ")\n"
                             "import lzma\n"
                             "open(sys.argv[1] + '/plain', 'wb').write(d)\n"
                             "open(sys.argv[1] + '/packed', 'wb').write(lzma.compress(d, format=lzma." +
                             format + (filters.empty() ? "" : ", filters=" + filters) + "))\n";
  return sys::testing::command_output("/usr/bin/python3 -c " + sys::testing::shell_quote(script) + " " +
                                      sys::testing::shell_quote(dir.path().string()))
      .has_value();
}

// Makes `<dir>/plain` and `<dir>/packed` from the packed stream of a 7-Zip archive made with
// `method`, located with py7zr's header parser. An LZMA stream becomes a .lzma stream with known
// size (its five property bytes, the size, the packed bytes); an LZMA2 stream is its one
// property byte followed by the packed bytes, and `<dir>/controls` holds its chunks' control bytes.
inline bool seven_zip_vector(const sys::testing::TempDir& dir, const std::string& method, int seed,
                             std::size_t size, int random_share = 20) {
  const std::string script = std::string(kPlainScript) + "d = plain(" + std::to_string(seed) + ", " +
                             std::to_string(size) + ", " + std::to_string(random_share) + ")\n"
                             R"(
import os, subprocess, struct, py7zr
base = sys.argv[1]
open(base + '/plain', 'wb').write(d)
subprocess.run(['7zz', 'a', '-t7z', '-mf=off', '-mhc=off', '-m0=' + sys.argv[2], base + '/a.7z', base + '/plain'],
               check=True, stdout=subprocess.DEVNULL)
streams = py7zr.SevenZipFile(base + '/a.7z').header.main_streams
folder = streams.unpackinfo.folders[0]
props = folder.coders[0]['properties']
assert len(folder.coders) == 1 and len(props) in (1, 5)
raw = open(base + '/a.7z', 'rb').read()
start = 32 + streams.packinfo.packpos
body = raw[start:start + streams.packinfo.packsizes[0]]
size = struct.pack('<Q', folder.unpacksizes[0]) if len(props) == 5 else b''
open(base + '/packed', 'wb').write(props + size + body)
if len(props) == 1:
    # The control bytes of the LZMA2 chunks, so a test can tell which kinds the stream holds.
    i, controls = 0, bytearray()
    while body[i] != 0:
        c = body[i]
        controls.append(c)
        i += 3 + (body[i + 1] << 8 | body[i + 2]) + 1 if c < 0x80 else (6 if c >= 0xC0 else 5) + (body[i + 3] << 8 | body[i + 4]) + 1
    open(base + '/controls', 'wb').write(bytes(controls))
)";
  return sys::testing::command_output("/usr/bin/python3 -c " + sys::testing::shell_quote(script) + " " +
                                      sys::testing::shell_quote(dir.path().string()) + " " +
                                      sys::testing::shell_quote(method))
      .has_value();
}

}  // namespace clean_codecs::testing
