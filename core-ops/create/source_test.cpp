#include "core-ops/create/source.hpp"

#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace core_ops::create {
namespace {

using sys::testing::TempDir;

// The head of a file as the run reads it ahead, told the length its status gave on opening.
// The file may have changed since: only a read that stops short exactly at that length ends it
// early; anything else is read on until the file says it has ended.
TEST(ReadHead, EndsWhereTheFileEndsWhateverItsStatusSaid) {
  struct Case {
    const char* name;
    std::size_t written;              // bytes in the file when it is read
    std::size_t max;                  // read at most
    std::optional<std::uint64_t> end;  // length from the status
    bool ended;
    std::size_t kept;
  };
  const Case cases[] = {
      {"unchanged", 100, 101, 100, true, 100},
      {"no status", 100, 101, std::nullopt, true, 100},
      {"grown past the status", 150, 101, 100, false, 101},
      {"grown, still under max", 120, 200, 100, true, 120},
      {"shrunk below the status", 60, 101, 100, true, 60},
      {"empty", 0, 1, 0, true, 0},
      {"exactly max, as the status said", 101, 101, 101, false, 101},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    const std::string content(c.written, 'k');
    core_ops::testing::write_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SourceHead head;
    read_head(fd, c.max, head, c.end);
    ::close(fd);
    EXPECT_EQ(head.ended, c.ended);
    EXPECT_FALSE(head.error);
    EXPECT_EQ(head.bytes.size(), c.kept);
    EXPECT_EQ(std::string(head.bytes.begin(), head.bytes.end()), content.substr(0, c.kept));
  }
}

}  // namespace
}  // namespace core_ops::create
