#include "core-format/plain_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core-codec/test_support.hpp"
#include "core-format/test_support.hpp"

namespace core_format::index {
namespace {

IndexContext plain_context() {
  auto geometry = core_codec::ChunkGeometry::create(16, core_codec::testing_support::shipped_settings());
  return IndexContext{std::make_shared<const Spec>(testing_support::shipped_spec()),
                      core_codec::testing_support::codec_set(16), *geometry, 100, 1'000'000, false};
}

Entry folder(EntryId id, EntryId parent, std::string name) {
  Entry e;
  e.entry_id = id;
  e.parent_id = parent;
  e.kind = EntryKind::Dir;
  e.name = std::move(name);
  return e;
}

Entry empty_file(EntryId id, EntryId parent, std::string name) {
  Entry e = folder(id, parent, std::move(name));
  e.kind = EntryKind::File;
  return e;
}

using Paths = std::vector<std::string>;

Paths walked_paths(const PlainIndex& index) {
  Paths paths;
  index.each([&paths](const Entry&, const std::vector<std::string_view>* names) {
    std::string path = names == nullptr ? "?" : "";
    if (names != nullptr) {
      for (const auto name : *names) path += (path.empty() ? "" : "/") + std::string(name);
    }
    paths.push_back(std::move(path));
    return true;
  });
  return paths;
}

// Entries of one folder need not follow each other: a walk that remembers the last parent's
// path must look it up again when the parent changes, and never lend a path across a break.
TEST(PlainIndex, PathsFollowEveryChangeOfParent) {
  const std::vector<Entry> entries = {
      folder(1, 0, "a"),        folder(2, 0, "b"),         empty_file(3, 1, "a1"), empty_file(4, 2, "b1"),
      folder(5, 1, "deep"),     empty_file(6, 1, "a2"),    empty_file(7, 5, "d1"), empty_file(8, 0, "top"),
      empty_file(9, 5, "d2"),   empty_file(30, 25, "lost"), empty_file(31, 25, "lost2"),
      empty_file(32, 2, "b2"),  empty_file(31, 1, "again"),  // an id taken before: no path
      empty_file(33, 1, "a3"),
  };
  auto plain = encode_index(entries, 100);
  ASSERT_TRUE(plain);
  auto index = PlainIndex::decode(testing_support::zstd_frame(*plain), plain->size(), plain_context());
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(walked_paths(*index), (Paths{"a", "b", "a/a1", "b/b1", "a/deep", "a/a2", "a/deep/d1", "top", "a/deep/d2",
                                         "?", "?", "b/b2", "?", "a/a3"}));
  EXPECT_EQ(index->damaged(), 3u);  // both entries without a parent and the repeated id

  // A walk can stop early and start again from the first entry.
  std::vector<std::string> names;
  EXPECT_FALSE(index->each([&names](const Entry& entry, const std::vector<std::string_view>*) {
    names.push_back(entry.name);
    return names.size() < 3;
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a1"}));
  EXPECT_EQ(walked_paths(*index).size(), entries.size());
}

}  // namespace
}  // namespace core_format::index
