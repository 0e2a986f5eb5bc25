// bench-corpus small DIR [COUNT] | mixed DIR [MIB]
// Writes a benchmark corpus as files under DIR, the same bytes on every run: `small` the
// many-small-files case (COUNT files of 1 to 16 KiB, 32,768 by default), `mixed` the mixed
// corpus (MIB mebibytes, 868 by default: about 910 MB) in one folder per kind of content.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/corpus.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || (std::string(argv[1]) != "small" && std::string(argv[1]) != "mixed")) {
    std::fprintf(stderr, "usage: %s small DIR [COUNT] | mixed DIR [MIB]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const unsigned long long amount = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const auto files = kind == "small" ? kx_bench::small_files(amount != 0 ? amount : 32768)
                                     : kx_bench::mixed_by_kind((amount != 0 ? amount : 868) << 20);
  if (!kx_bench::write_files(argv[2], files)) {
    std::fprintf(stderr, "cannot write the corpus to %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu files, %llu bytes\n", files.size(),
              static_cast<unsigned long long>(kx_bench::total_bytes(files)));
  return 0;
}
