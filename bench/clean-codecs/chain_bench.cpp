// Decoding throughput of raw filter chains (x86 + LZMA2, delta + LZMA2) from memory into 64 KiB
// output blocks, and of the x86 branch converter alone over a buffer in memory.
// bench/clean-codecs/chain-vs-xz makes the streams with xz and runs xz's decoder on them.
//   bench-clean-codecs-chain --x86-lzma2=FILE --delta-lzma2=FILE --delta-dist=N --dict=BYTES
//                            --plain=FILE [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clean-codecs/bcj/bcj.hpp"
#include "clean-codecs/chain/chain.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using clean_codecs::chain::FilterList;
using clean_codecs::chain::FilterSpec;
constexpr std::size_t kOutBlock = 65536;

// A path that cannot be opened gives an empty vector instead of an error; the decoder then simply
// gets no input.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FilterList chain_of(FilterSpec first, std::uint32_t dict) {
  FilterSpec last;
  last.kind = FilterSpec::Kind::Lzma2;
  last.dict_size = dict;
  return {first, last};
}

// Builds a new chain in every iteration, so construction is part of the measured time and no
// decoder state carries over. The whole stream is in memory from the start; each call gets what is
// left of it and overwrites the same output block.
void decode_chain(benchmark::State& state, const Bytes* input, FilterList filters) {
  std::uint64_t produced = 0;
  Bytes out(kOutBlock);
  for (auto _ : state) {
    auto chain = clean_codecs::chain::Chain::create(filters, ~std::uint64_t{0});
    if (!chain) {
      state.SkipWithError("the chain could not be built");
      return;
    }
    // Reset per iteration, so that after the loop it holds the plain size of one pass, which the
    // byte count below multiplies by the iterations.
    produced = 0;
    std::size_t pos = 0;
    for (;;) {
      auto r = chain->decode(clean_codecs::InBytes(*input).subspan(pos), clean_codecs::OutBytes(out));
      // A call that takes no input, gives no output and does not report the end can make no
      // progress. With a truncated stream, pos reaches the input's end and the loop would
      // otherwise spin forever.
      if (!r || (r->consumed == 0 && r->produced == 0 && !r->ended)) {
        state.SkipWithError("the stream did not decode");
        return;
      }
      pos += r->consumed;
      produced += r->produced;
      benchmark::DoNotOptimize(out.data());
      if (r->ended) break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(produced) * state.iterations());
}

// Works on the caller's buffer, and nothing restores it between iterations: each pass starts from
// the bytes the one before left there, but with a fresh converter state.
void convert_x86(benchmark::State& state, Bytes* buffer) {
  for (auto _ : state) {
    clean_codecs::bcj::State st;
    benchmark::DoNotOptimize(clean_codecs::bcj::decode(clean_codecs::bcj::Kind::X86, st, *buffer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(buffer->size()) * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::string x86_path;
  std::string delta_path;
  std::string plain_path;
  std::uint32_t dict = 8u << 20;
  std::uint32_t distance = 4;
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Answers the text after key when arg starts with it, otherwise an empty string: for
    // "--dict=65536" the key "--dict=" gives "65536". A flag with nothing after the '=' therefore
    // counts as unmatched and stays in argv for Google Benchmark.
    auto value = [&](const char* key) { return arg.rfind(key, 0) == 0 ? arg.substr(std::strlen(key)) : std::string(); };
    if (!value("--x86-lzma2=").empty()) {
      x86_path = value("--x86-lzma2=");
    } else if (!value("--delta-lzma2=").empty()) {
      delta_path = value("--delta-lzma2=");
    } else if (!value("--plain=").empty()) {
      plain_path = value("--plain=");
    } else if (!value("--dict=").empty()) {
      dict = static_cast<std::uint32_t>(std::stoul(value("--dict=")));
    } else if (!value("--delta-dist=").empty()) {
      distance = static_cast<std::uint32_t>(std::stoul(value("--delta-dist=")));
    } else {
      // Moves the remaining arguments to the front in place; kept never passes k, so no unread
      // argument is overwritten.
      argv[kept++] = argv[k];
    }
  }
  argc = kept;
  // The registered benchmarks hold pointers to these vectors, so they must stay alive until
  // RunSpecifiedBenchmarks returns.
  static Bytes x86_stream;
  static Bytes delta_stream;
  static Bytes plain;
  if (!x86_path.empty()) {
    x86_stream = read_file(x86_path);
    FilterSpec x86;
    x86.kind = FilterSpec::Kind::Branch;
    x86.arch = clean_codecs::bcj::Kind::X86;
    benchmark::RegisterBenchmark("X86Lzma2ChainDecode", decode_chain, &x86_stream, chain_of(x86, dict))
        ->Unit(benchmark::kMillisecond);
  }
  if (!delta_path.empty()) {
    delta_stream = read_file(delta_path);
    FilterSpec delta;
    delta.kind = FilterSpec::Kind::Delta;
    delta.distance = distance;
    benchmark::RegisterBenchmark("DeltaLzma2ChainDecode", decode_chain, &delta_stream, chain_of(delta, dict))
        ->Unit(benchmark::kMillisecond);
  }
  if (!plain_path.empty()) {
    plain = read_file(plain_path);
    benchmark::RegisterBenchmark("X86ConvertAlone", convert_x86, &plain)->Unit(benchmark::kMillisecond);
  }
  if (x86_path.empty() && delta_path.empty() && plain_path.empty()) {
    std::puts("bench-clean-codecs-chain: no stream given; bench/clean-codecs/chain-vs-xz makes them");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
