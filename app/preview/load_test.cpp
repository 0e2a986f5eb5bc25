/*
 * Runs load() on real files and compares the whole Preview it returns. A table pairs an entry name
 * and a way to make the file with the expected value, covering names without a kind, sizes around
 * the limit, cuts by characters and system errors. Separate tests cover image bytes and a file
 * that never ends.
 */
#include "app/preview/load.hpp"

#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace app::preview;

const registry::Registry& load_registry() {
  static const registry::Registry loaded = registry::Registry::fixed();
  return loaded;
}

// Must equal the registry's value, or the two cases at the limit no longer sit on either side of
// it.
constexpr std::uint64_t kLimit = 8 * 1024 * 1024;  // [app].preview_max of the defaults

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(PreviewLoad, TheEdgeCasesOfNamesSizesAndTexts) {
  sys::testing::TempDir dir;
  // Each letter takes two bytes, 8000 in all, so a cut at 4000 bytes instead of characters would
  // show.
  const std::string cyrillic = repeat("ж", 4000);
  struct Case {
    const char* what;
    std::string entry;
    std::function<void(const fs::path&)> make;  // none: no file at all
    Preview want;
  };
  const auto text = [](std::string body) {
    return [body = std::move(body)](const fs::path& path) { sys::testing::write_text(path, body); };
  };
  // Growing an empty file fills it with zero bytes, which is why the case at the limit expects
  // 4000 NUL characters.
  const auto sized = [](std::uint64_t size) {
    return [size](const fs::path& path) {
      sys::testing::write_text(path, "");
      fs::resize_file(path, size);
    };
  };
  const Case cases[] = {
      {"no dot", "README", text("x"), Unsupported{"README"}},
      {"an empty extension", "a.", text("x"), Unsupported{"a."}},
      {"the last dot of the whole path", "dir.old/readme", text("x"), Unsupported{"dir.old/readme"}},
      {"an upper-case text extension", "notes.Md", text("# hi"), Text{"notes.Md", "# hi"}},
      {"exactly the limit", "big.txt", sized(kLimit), Text{"big.txt", std::string(4000, '\0')}},
      {"a byte over the limit", "bigger.txt", sized(kLimit + 1), TooBig{"bigger.txt"}},
      {"5000 ASCII characters", "long.log", text(std::string(5000, 'a')), Text{"long.log", std::string(4000, 'a')}},
      {"4000 two-byte characters", "uk.txt", text(cyrillic), Text{"uk.txt", cyrillic}},
      {"4001 of them", "uk2.txt", text(cyrillic + "ж"), Text{"uk2.txt", cyrillic}},
      {"invalid UTF-8", "bad.csv", text("a\xff\xfe" "b\xe2\x82"), Text{"bad.csv", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"}},
      {"a missing file", "gone.txt", nullptr, Failed{"gone.txt", sys::testing::system_text(ENOENT)}},
      {"a folder", "folder.txt", [](const fs::path& path) { fs::create_directory(path); },
       Failed{"folder.txt", sys::testing::system_text(EISDIR)}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file's own name is a bare number, so the kind can only come from the entry name.
    const auto file = dir.path() / std::to_string(n++);
    if (c.make) c.make(file);
    EXPECT_EQ(load(file, c.entry, load_registry()), c.want);
  }
}

TEST(PreviewLoad, AnImageKeepsItsBytesUndecoded) {
  sys::testing::TempDir dir;
  // The length is given because the data ends in two zero bytes, where a plain C string would
  // stop.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0", 10);
  sys::testing::write_text(dir / "x", bytes);
  // The upper-case extension alone makes this an image; the PNG signature in the bytes plays no
  // part.
  const auto preview = load(dir / "x", "docs/Photo.JPG", load_registry());
  const auto* image = std::get_if<Image>(&preview);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->entry, "docs/Photo.JPG");
  ASSERT_NE(image->bytes, nullptr);
  EXPECT_EQ(std::string(image->bytes->begin(), image->bytes->end()), bytes);
}

TEST(PreviewLoad, AnEndlessFileIsCutAtTheLimit) {
  // The system reports no size for it, so only the bounded read stops it.
  const auto image = load("/dev/zero", "zero.png", load_registry());
  ASSERT_TRUE(std::holds_alternative<Image>(image));
  // Full reads of 64 KiB reach the 8 MiB limit after 128 steps.
  EXPECT_EQ(std::get<Image>(image).bytes->size(), kLimit);
  EXPECT_EQ(load("/dev/zero", "zero.txt", load_registry()), (Preview{Text{"zero.txt", std::string(4000, '\0')}}));
}

}  // namespace
