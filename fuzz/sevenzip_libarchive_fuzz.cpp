// Arbitrary bytes opened by the archive library's memory reader with only the 7z format enabled,
// so they reach our reader through its library adapter; every entry's data is read to its end.
#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  archive* a = archive_read_new();
  if (a == nullptr) return 0;
  archive_read_support_format_7zip(a);
  if (archive_read_open_memory(a, data, size) == ARCHIVE_OK) {
    std::array<char, 4096> buffer{};
    archive_entry* entry = nullptr;
    for (;;) {
      const int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) break;
      if (rc < ARCHIVE_WARN) continue;
      la_ssize_t got = 0;
      while ((got = archive_read_data(a, buffer.data(), buffer.size())) > 0) {
      }
      if (got == ARCHIVE_FATAL) break;
    }
  }
  archive_read_free(a);
  return 0;
}
