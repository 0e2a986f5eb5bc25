/*
 * Checks how a path is sorted into a preview kind and how the entry's name is read back out of a
 * preview value. Both tests walk a table and put the current row in a trace, so a failure says
 * which row it came from. The kind lookups share one registry.
 */
#include "app/preview/preview.hpp"

#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using app::preview::Kind;

// Loaded on the first call and kept until the program ends, so the returned reference stays valid.
const registry::Registry& reg() {
  static const registry::Registry loaded = registry::Registry::fixed();
  return loaded;
}

TEST(AppPreviewKind, ComesFromTheLowerCasedTextAfterTheLastDot) {
  struct Case {
    const char* name;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"README", std::nullopt},
      {"a.", std::nullopt},             // an empty extension is listed nowhere
      {"Photo.JPG", Kind::Image},
      {"notes.Md", Kind::Text},
      {"dir.old/readme", std::nullopt},  // the last dot of the whole path counts
      {"docs/archive.tar.png", Kind::Image},
      {"scan.webp.exe", std::nullopt},
      {".png", Kind::Image},
      {"data.JsOn", Kind::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::preview::kind_of(c.name, reg()), c.kind);
  }
}

TEST(AppPreviewEntry, EveryValueButNoneNamesItsEntry) {
  using namespace app::preview;
  EXPECT_EQ(entry_of(Preview{None{}}), nullptr);
  // Text and Failed carry a second string, so a mix-up of their fields would show here.
  const Preview values[] = {Loading{"a/b.txt"}, Image{nullptr, "a/b.txt"}, Text{"a/b.txt", "x"},
                            TooBig{"a/b.txt"}, Unsupported{"a/b.txt"}, Failed{"a/b.txt", "gone"}};
  for (const auto& value : values) {
    SCOPED_TRACE(value.index());
    const std::string* entry = entry_of(value);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, "a/b.txt");
  }
}

}  // namespace
