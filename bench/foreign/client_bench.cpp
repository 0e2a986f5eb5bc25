// Lists or extracts one archive through the client and the helper, as a front end would, with
// the extracted data read and discarded. Timed from outside (bench/foreign/client-vs-bsdtar).
//   bench-foreign-client HELPER list|extract ARCHIVE

#include <cstdio>
#include <cstring>
#include <vector>

#include "core-fs/test_support.hpp"
#include "foreign/client.hpp"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "list") != 0 && std::strcmp(argv[2], "extract") != 0)) {
    std::fputs("usage: bench-foreign-client HELPER list|extract ARCHIVE\n", stderr);
    return 2;
  }
  const foreign::ForeignClient client(argv[1], {}, core_fs::testing::default_settings());
  if (std::strcmp(argv[2], "list") == 0) {
    auto listed = client.list(argv[3], std::nullopt);
    if (!listed) {
      std::fprintf(stderr, "%s\n", listed.error().display().c_str());
      return 1;
    }
    std::printf("%zu entries\n", listed->entries.size());
    return 0;
  }
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t bytes = 0;
  auto extracted = client.extract(argv[3], {}, [&](const foreign::ForeignEntry&, foreign::EntryStream& stream) {
    for (;;) {
      auto n = stream.read(buffer);
      if (!n) return sys::IoResult<void>(tl::unexpected(n.error()));
      if (*n == 0) return sys::IoResult<void>{};
      bytes += *n;
    }
  });
  if (!extracted) {
    std::fprintf(stderr, "%s\n", extracted.error().display().c_str());
    return 1;
  }
  std::printf("%llu bytes, %zu failures\n", static_cast<unsigned long long>(bytes), extracted->failures.size());
  return extracted->failures.empty() ? 0 : 1;
}
