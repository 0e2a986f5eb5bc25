#include "app/picker/item.hpp"

#include "sys/test_support.hpp"
#include "sys/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using app::picker::Item;
using app::picker::item_of;

TEST(AppPickerItem, BuildsARowFromOneEntry) {
  const sys::testing::TempDir dir;
  sys::testing::write_text(dir / "notes.txt", "hello");
  sys::testing::write_text(dir / ".hidden", "secret");
  fs::create_directory(dir / "docs");
  fs::create_directory(dir / ".config");
  fs::create_symlink("docs", dir / "to-docs");
  fs::create_symlink("notes.txt", dir / "to-notes");
  fs::create_symlink("missing", dir / "dangling");
  sys::testing::write_text(dir / "caf\xFF.bin", "abc");

  struct Case {
    std::string name;
    std::optional<Item> row;
  };
  const Case cases[] = {
      {"notes.txt", Item{"notes.txt", dir / "notes.txt", 5, false}},
      {"docs", Item{"docs", dir / "docs", 0, true}},
      {".hidden", std::nullopt},  // a dot file is hidden
      {".config", std::nullopt},  // a dot folder too
      {"to-docs", Item{"to-docs", dir / "to-docs", 0, true}},  // a link to a folder is a folder of size 0
      {"to-notes", Item{"to-notes", dir / "to-notes", 5, false}},
      {"dangling", std::nullopt},  // its status cannot be read
      {"gone", std::nullopt},      // removed after the enumeration gave it
      {"caf\xFF.bin", Item{"caf\xEF\xBF\xBD.bin", dir / "caf\xFF.bin", 3, false}},  // bytes kept in the path
  };
  const sys::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_of({folder.get(), dir.path(), c.name}), c.row);
  }
}

}  // namespace
