// Decoding throughput of the .lzma and raw LZMA2 decoders, from memory into 64 KiB output
// blocks as libarchive's read filters ask for them. bench/clean-codecs/lzma-vs-xz makes the
// streams with xz and runs xz's own decoder on them in the same run.
//   bench-clean-codecs --alone=FILE.lzma --lzma2=FILE.lzma2 --lzma2-dict=BYTES [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clean-codecs/lzma/alone.hpp"
#include "clean-codecs/lzma2/decoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kOutBlock = 65536;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes all of `input` through `step`; answers the output size, or 0 on failure.
template <class Step>
std::uint64_t decode_all(Step&& step, const Bytes& input) {
  Bytes out(kOutBlock);
  std::size_t pos = 0;
  std::uint64_t produced = 0;
  for (;;) {
    auto r = step(clean_codecs::InBytes(input).subspan(pos), clean_codecs::OutBytes(out));
    if (!r) return 0;
    pos += r->consumed;
    produced += r->produced;
    benchmark::DoNotOptimize(out.data());
    // Tested before the progress check below, as the call that reports the end may move no bytes
    // itself.
    if (r->ended) return produced;
    // Input cut short ends here: once pos is at its end, a step that moves nothing would repeat
    // forever.
    if (r->consumed == 0 && r->produced == 0) return 0;
  }
}

// Takes the plain size of the last pass, with 0 as decode_all's sign of failure. 67,108,864 bytes,
// for example, show as a plain_MiB of 64.
void report(benchmark::State& state, std::uint64_t produced) {
  if (produced == 0) state.SkipWithError("the stream did not decode");
  state.SetBytesProcessed(static_cast<std::int64_t>(produced) * state.iterations());
  state.counters["plain_MiB"] = static_cast<double>(produced) / (1 << 20);
}

// Needs no dictionary size, because a .lzma header states it. Each pass makes its own decoder,
// since a pass runs it to the end of the stream.
void decode_alone(benchmark::State& state, const Bytes* input) {
  std::uint64_t produced = 0;
  for (auto _ : state) {
    clean_codecs::lzma::AloneDecoder d(~std::uint64_t{0});
    // The last argument is true from the first call on, because each call is given all the input
    // that remains.
    produced = decode_all([&](auto in, auto out) { return d.decode(in, out, true); }, *input);
  }
  report(state, produced);
}

// Raw LZMA2 data does not state its dictionary size, so the caller supplies it; one smaller than
// the encoder used can leave far matches out of reach. The decoder is created inside the loop and
// counts toward the time.
void decode_lzma2(benchmark::State& state, const Bytes* input, std::uint32_t dict) {
  std::uint64_t produced = 0;
  for (auto _ : state) {
    auto d = clean_codecs::lzma2::Lzma2Decoder::create(dict);
    if (!d) {
      state.SkipWithError("no memory for the window");
      return;
    }
    produced = decode_all([&](auto in, auto out) { return d->decode(in, out); }, *input);
  }
  report(state, produced);
}

}  // namespace

int main(int argc, char** argv) {
  std::string alone_path;
  std::string lzma2_path;
  std::uint32_t dict = 8u << 20;
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    // The numbers are the prefix lengths, here and in the offsets below, and must change with the
    // text. "--lzma2-dict=" is not taken for "--lzma2=", as their eighth characters differ, '-'
    // against '='.
    if (std::strncmp(argv[k], "--alone=", 8) == 0) {
      alone_path = argv[k] + 8;
    } else if (std::strncmp(argv[k], "--lzma2=", 8) == 0) {
      lzma2_path = argv[k] + 8;
    } else if (std::strncmp(argv[k], "--lzma2-dict=", 13) == 0) {
      dict = static_cast<std::uint32_t>(std::stoul(argv[k] + 13));
    } else {
      argv[kept++] = argv[k];
    }
  }
  argc = kept;
  static Bytes alone;
  static Bytes lzma2;
  if (!alone_path.empty()) {
    alone = read_file(alone_path);
    benchmark::RegisterBenchmark("AloneDecode", decode_alone, &alone)->Unit(benchmark::kMillisecond);
  }
  if (!lzma2_path.empty()) {
    lzma2 = read_file(lzma2_path);
    // Registered after the loop, so dict has its final value wherever its flag stood on the
    // command line.
    benchmark::RegisterBenchmark("Lzma2Decode", decode_lzma2, &lzma2, dict)->Unit(benchmark::kMillisecond);
  }
  if (alone_path.empty() && lzma2_path.empty()) {
    std::puts("bench-clean-codecs: no stream given (--alone=, --lzma2=); bench/clean-codecs/lzma-vs-xz makes them");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
