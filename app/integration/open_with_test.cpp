/*
 * Runs the two walks over platform objects, `next_file_path` and `pasteboard_paths`, against plain
 * structs. A test passes the addresses of its structs as opaque `const void*` objects and the fake
 * accessors cast them back, so an object must be of the struct that the accessor method expects.
 * The fakes dereference without a null check, so the tests also rely on the walks to hold back
 * null objects.
 */
#include "app/integration/open_with.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using app::open_with::DescriptorAccessor;
using Object = DescriptorAccessor::Object;

struct FakeUrl {
  std::optional<std::string> path;
};
struct FakeDescriptor {
  const FakeUrl* url = nullptr;
};

class FakeAccessor final : public DescriptorAccessor {
 public:
  [[nodiscard]] Object file_url(Object descriptor) const override {
    ++asked;
    return static_cast<const FakeDescriptor*>(descriptor)->url;
  }
  [[nodiscard]] std::optional<std::string> url_path(Object url) const override {
    return static_cast<const FakeUrl*>(url)->path;
  }
  // Counts the address lookups, so a test can tell that no descriptor is asked twice; `mutable`
  // because the interface method is const.
  mutable int asked = 0;
};

// The span is a view taken by value, so draining it here leaves the caller's array whole for
// another walk.
std::vector<std::string> all_paths(std::span<const Object> remaining, const DescriptorAccessor& accessor) {
  std::vector<std::string> paths;
  while (auto path = app::open_with::next_file_path(remaining, accessor)) paths.push_back(*path);
  EXPECT_TRUE(remaining.empty());
  return paths;
}

TEST(AppOpenWith, SkipsDescriptorsWithoutAFilePath) {
  const FakeUrl a{"/x/a.kstx"};
  const FakeUrl no_path{std::nullopt};
  const FakeUrl c{"/x/c d.zip"};
  const FakeDescriptor with_a{&a}, without_url{nullptr}, with_no_path{&no_path}, with_c{&c};
  const FakeAccessor accessor;

  const Object three[] = {&with_a, &without_url, &with_c};
  EXPECT_EQ(all_paths(three, accessor), (std::vector<std::string>{"/x/a.kstx", "/x/c d.zip"}));
  EXPECT_EQ(accessor.asked, 3);

  const Object none_usable[] = {&without_url, &with_no_path};
  EXPECT_TRUE(all_paths(none_usable, accessor).empty());
  EXPECT_TRUE(all_paths({}, accessor).empty());

  // Each call takes only what it needs from the front.
  std::span<const Object> remaining(three);
  EXPECT_EQ(app::open_with::next_file_path(remaining, accessor), "/x/a.kstx");
  // `without_url` is still in front: it is skipped by the next call, not in advance.
  EXPECT_EQ(remaining.size(), 2u);
}

// A pasteboard of items, each with an optional file-address text; addresses of the form
// "file://<path>" name a file.
struct FakeItem {
  std::optional<std::string> url;
};
struct FakePasteboard {
  std::vector<const FakeItem*> items;
};

class FakePasteboardAccessor final : public app::open_with::PasteboardAccessor {
 public:
  [[nodiscard]] std::vector<Object> items(Object pasteboard) const override {
    const auto& board = *static_cast<const FakePasteboard*>(pasteboard);
    return {board.items.begin(), board.items.end()};
  }
  [[nodiscard]] std::optional<std::string> file_url_text(Object item) const override {
    return static_cast<const FakeItem*>(item)->url;
  }
  [[nodiscard]] std::optional<std::string> url_text_path(const std::string& text) const override {
    if (!text.starts_with("file://")) return std::nullopt;
    return text.substr(7);
  }
};

TEST(AppOpenWith, KeepsOnlyPasteboardItemsWithAFilePathInOrder) {
  const FakeItem a{"file:///x/a.zip"}, plain_text{std::nullopt}, web{"https://example.org/b.zip"},
      c{"file:///x/c d.kstx"};
  const FakePasteboardAccessor accessor;
  using Paths = std::vector<std::filesystem::path>;
  // The null item must be dropped before `file_url_text` would dereference it; `plain_text` falls
  // out there and `web` in `url_text_path`, which leaves two of five.
  const FakePasteboard mixed{{&a, &plain_text, nullptr, &web, &c}};
  EXPECT_EQ(app::open_with::pasteboard_paths(&mixed, accessor), (Paths{"/x/a.zip", "/x/c d.kstx"}));
  // Text alone asks for nothing, and neither does a call without a pasteboard.
  const FakePasteboard text_only{{&plain_text}};
  EXPECT_TRUE(app::open_with::pasteboard_paths(&text_only, accessor).empty());
  EXPECT_TRUE(app::open_with::pasteboard_paths(nullptr, accessor).empty());
}

}  // namespace
