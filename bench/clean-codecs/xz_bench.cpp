// Decoding throughput of .xz files through the liblzma-named entry points, driven the way
// libarchive's xz read filter drives them: LZMA_CONCATENATED, 64 KiB of output per call, input
// from memory, LZMA_FINISH once all input is given. bench/clean-codecs/xz-vs-xz makes the
// files and runs xz's own decoder beside this.
//   bench-clean-codecs-xz --xz=FILE [--xz=FILE ...] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "clean-codecs/ffi/lzma.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kOutBlock = 65536;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void decode_xz(benchmark::State& state, const Bytes* input) {
  std::uint64_t produced = 0;
  Bytes out(kOutBlock);
  for (auto _ : state) {
    lzma_stream strm{};
    if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      state.SkipWithError("the decoder could not be attached");
      return;
    }
    strm.next_in = input->data();
    strm.avail_in = input->size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
      strm.next_out = out.data();
      strm.avail_out = out.size();
      ret = lzma_code(&strm, LZMA_FINISH);
      benchmark::DoNotOptimize(out.data());
    }
    produced = strm.total_out;
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
      state.SkipWithError("the stream did not decode");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(produced) * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  static std::list<Bytes> inputs;
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.rfind("--xz=", 0) == 0) {
      const std::string path = arg.substr(5);
      inputs.push_back(read_file(path));
      benchmark::RegisterBenchmark(("XzEntryDecode/" + path.substr(path.find_last_of('/') + 1)).c_str(), decode_xz,
                                   &inputs.back())
          ->Unit(benchmark::kMillisecond);
    } else {
      argv[kept++] = argv[k];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
