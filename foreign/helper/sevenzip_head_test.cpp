// Our 7z format modules inside the archive library: the start header handed out after the close
// (the client writes it over the 32 zero bytes), and the patched archive read back through the
// library's reader and by 7zz.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foreign/helper/test_support.hpp"
#include "foreign/sevenzip/archive_7zip_head.h"

namespace foreign::helper::test {
namespace {

using Head = std::array<unsigned char, 32>;

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, ArchiveFree>;

// A writer of `format` into `out` (no block padding).
Writer memory_writer(const char* format, std::vector<unsigned char>& out, std::size_t& used,
                     const char* compression = nullptr) {
  Writer a(archive_write_new());
  EXPECT_EQ(archive_write_set_format_by_name(a.get(), format), ARCHIVE_OK);
  if (compression != nullptr) {
    EXPECT_EQ(archive_write_set_format_option(a.get(), nullptr, "compression", compression), ARCHIVE_OK);
  }
  EXPECT_EQ(archive_write_set_bytes_in_last_block(a.get(), 1), ARCHIVE_OK);
  EXPECT_EQ(archive_write_open_memory(a.get(), out.data(), out.size(), &used), ARCHIVE_OK);
  return a;
}

void add_file(archive* a, const std::string& name, const std::string& content) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_entry_set_mtime(entry, 1700000000, 0);
  EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
  EXPECT_EQ(archive_write_data(a, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
  EXPECT_EQ(archive_write_finish_entry(a), ARCHIVE_OK) << archive_error_string(a);
  archive_entry_free(entry);
}

// Name → content of every file, read back through the library with only the 7z reader.
std::map<std::string, std::string> read_back(const std::vector<unsigned char>& bytes) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_7zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    std::string& content = out[archive_entry_pathname(entry)];
    std::array<char, 4096> buffer{};
    la_ssize_t got = 0;
    while ((got = archive_read_data(a, buffer.data(), buffer.size())) > 0)
      content.append(buffer.data(), static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << archive_error_string(a);
  }
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return out;
}

TEST(SevenZipHead, ThroughTheLibrary) {
  std::vector<unsigned char> out(1U << 20);
  std::size_t used = 0;
  Head head{};
  const Head zeros{};
  // Noise past the writer's 60 KiB output buffer, so output begins before the close.
  std::string noise;
  std::uint32_t x = 2463534242U;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise += static_cast<char>(x & 0xFF);
  }
  const std::map<std::string, std::string> files = {{"a.txt", "hello"}, {"sub/b.bin", noise}};

  // Nothing written yet: the start header will land in place, so there is nothing to patch.
  // Stored, so the output starts as soon as the writer's buffer fills.
  Writer seven = memory_writer("7zip", out, used, "copy");
  EXPECT_EQ(archive_write_7zip_get_head(seven.get(), head.data()), ARCHIVE_WARN);
  for (const auto& [name, content] : files) add_file(seven.get(), name, content);
  // The output has begun with zeros in the header's place, and the header is not known yet.
  EXPECT_EQ(archive_write_7zip_get_head(seven.get(), head.data()), ARCHIVE_FAILED);
  ASSERT_EQ(archive_write_close(seven.get()), ARCHIVE_OK) << archive_error_string(seven.get());
  ASSERT_EQ(archive_write_7zip_get_head(seven.get(), head.data()), ARCHIVE_OK);
  ASSERT_GE(used, 32U);
  EXPECT_EQ(std::memcmp(out.data(), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(std::memcmp(head.data(), "7z\xBC\xAF\x27\x1C", 6), 0);

  std::vector<unsigned char> patched(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
  std::copy(head.begin(), head.end(), patched.begin());
  EXPECT_EQ(read_back(patched), files);
  if (have("7zz")) {
    TempDir dir;
    write_file(dir / "a.7z", std::string(patched.begin(), patched.end()));
    EXPECT_TRUE(shell(dir.path(), "7zz t a.7z")) << "7zz t refused the patched archive";
  }

  // No entries: exactly the finished 32-byte start header, in place, nothing to patch.
  std::size_t empty_used = 0;
  std::vector<unsigned char> empty_out(4096);
  Writer empty = memory_writer("7zip", empty_out, empty_used);
  ASSERT_EQ(archive_write_close(empty.get()), ARCHIVE_OK);
  EXPECT_EQ(archive_write_7zip_get_head(empty.get(), head.data()), ARCHIVE_WARN);
  ASSERT_EQ(empty_used, 32U);
  EXPECT_EQ(std::memcmp(empty_out.data(), "7z\xBC\xAF\x27\x1C", 6), 0);
  EXPECT_TRUE(read_back({empty_out.begin(), empty_out.begin() + 32}).empty());

  // Another format's writer, and no writer at all.
  std::size_t zip_used = 0;
  std::vector<unsigned char> zip_out(4096);
  Writer zip = memory_writer("zip", zip_out, zip_used);
  add_file(zip.get(), "a.txt", "hello");
  ASSERT_EQ(archive_write_close(zip.get()), ARCHIVE_OK);
  EXPECT_EQ(archive_write_7zip_get_head(zip.get(), head.data()), ARCHIVE_FAILED);
  EXPECT_EQ(archive_write_7zip_get_head(nullptr, head.data()), ARCHIVE_FAILED);
  EXPECT_EQ(archive_write_7zip_get_head(seven.get(), nullptr), ARCHIVE_FAILED);
}

}  // namespace
}  // namespace foreign::helper::test
