// Decoding throughput of PPMd7 through libarchive's entry table, one call per output byte as
// libarchive's 7-Zip reader makes them. bench/clean-codecs/ppmd-vs-7zz makes the stream with
// 7-Zip and runs 7-Zip's own extraction of the same archive in the same run.
//   bench-clean-codecs-ppmd --ppmd7=PACKED --order=N --mem=BYTES --size=PLAIN_BYTES [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clean-codecs/ffi/archive_ppmd7_private.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds the packed bytes to the range decoder through its C callback. in.a points back to this
// object, so a Source must not be copied or moved while in use.
struct Source {
  IByteIn in{};
  const Bytes* data;
  std::size_t pos = 0;
  explicit Source(const Bytes* d) : data(d) {
    in.a = this;
    in.Read = [](void* p) -> Byte {
      auto* s = static_cast<Source*>(static_cast<IByteIn*>(p)->a);
      // Past the end it supplies zero bytes, so a truncated stream does not read beyond the
      // vector; it shows, if at all, as a symbol that does not decode.
      return s->pos < s->data->size() ? (*s->data)[s->pos++] : Byte{0};
    };
  }
};

// The given size decides when a pass is complete. Each pass sets up model, range decoder and
// source anew, because decoding changes all three.
void decode_ppmd7(benchmark::State& state, const Bytes* packed, unsigned order, std::uint32_t mem,
                  std::uint64_t size) {
  const IPpmd7& t = __archive_ppmd7_functions;
  Bytes out(65536);
  for (auto _ : state) {
    CPpmd7 p{};
    t.Ppmd7_Construct(&p);
    if (t.Ppmd7_Alloc(&p, mem) != 1) return state.SkipWithError("no model");
    t.Ppmd7_Init(&p, order);
    CPpmd7z_RangeDec rc{};
    t.Ppmd7z_RangeDec_CreateVTable(&rc);
    Source src(packed);
    // Must be set before Ppmd7z_RangeDec_Init, which reads the stream's first bytes through it.
    rc.Stream = &src.in;
    if (t.Ppmd7z_RangeDec_Init(&rc) != 1) return state.SkipWithError("bad stream start");
    for (std::uint64_t done = 0; done < size;) {
      // The last round may be shorter: a size of 100,000 takes 65,536 symbols, then 34,464.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - done));
      for (std::size_t i = 0; i < n; ++i) {
        const int s = t.Ppmd7_DecodeSymbol(&p, &rc.p);
        // A decoded byte comes back as 0 to 255; a negative value means the end mark or damaged
        // data, here before size bytes were reached.
        if (s < 0) {
          t.Ppmd7_Free(&p);
          return state.SkipWithError("the stream did not decode");
        }
        out[i] = static_cast<std::uint8_t>(s);
      }
      benchmark::DoNotOptimize(out.data());
      done += n;
    }
    t.Ppmd7_Free(&p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  state.counters["plain_MiB"] = static_cast<double>(size) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // Order and memory size must equal the encoder's, as the packed bytes carry neither; with others
  // the model predicts differently and the output is wrong.
  unsigned order = 6;
  std::uint32_t mem = 16u << 20;
  std::uint64_t size = 0;
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a.rfind("--ppmd7=", 0) == 0)
      path = a.substr(8);
    else if (a.rfind("--order=", 0) == 0)
      order = static_cast<unsigned>(std::stoul(a.substr(8)));
    else if (a.rfind("--mem=", 0) == 0)
      mem = static_cast<std::uint32_t>(std::stoul(a.substr(6)));
    else if (a.rfind("--size=", 0) == 0)
      size = std::stoull(a.substr(7));
    else
      argv[kept++] = argv[k];
  }
  argc = kept;
  // Without the plain size decode_ppmd7 would not know where to stop, so it is required just as
  // the path is.
  if (path.empty() || size == 0) {
    std::fprintf(stderr, "usage: %s --ppmd7=PACKED --order=N --mem=BYTES --size=PLAIN_BYTES\n", argv[0]);
    return 2;
  }
  static const Bytes packed = read_file(path);
  benchmark::RegisterBenchmark("ppmd7/7z-table", decode_ppmd7, &packed, order, mem, size)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
