// The helper's output writer: large ranges lent to a pipe must reach the reader unchanged, though
// the writer reuses its pages as soon as it may.

#include "foreign/helper/stdout_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

// Sizes around the lending threshold and the piece size, including pieces that end mid-page.
const std::vector<std::size_t> kValueSizes = {100,        64 * 1024,      64 * 1024 + 1, 100 * 1024 + 7,
                                              256 * 1024, 256 * 1024 + 1, 300 * 1024,     600 * 1024 + 3};

// Every value and head gets bytes of its own, so a page reused too early shows as a mismatch.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

std::vector<std::uint8_t> write_rounds(StdoutWriter& writer, int rounds) {
  std::vector<std::uint8_t> expected;
  std::uint32_t seed = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const std::size_t size : kValueSizes) {
      const auto head = pattern(5, ++seed);
      const auto value = pattern(size, ++seed);
      const bool alone = (static_cast<std::size_t>(round) + size) % 3 == 0;
      if (alone) {
        EXPECT_TRUE(writer.write_all(value));
      } else {
        EXPECT_TRUE(writer.write_both(head, value));
        expected.insert(expected.end(), head.begin(), head.end());
      }
      expected.insert(expected.end(), value.begin(), value.end());
    }
  }
  return expected;
}

// A small pipe and a reader that takes little at a time keep the pipe full, so the writer waits
// on it and comes round its ring many times while earlier pages are still unread.
TEST(HelperStdoutWriter, LentRangesArriveUnchangedThroughAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 64 * 1024), 0);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t buffer[3000];
    for (;;) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      received.insert(received.end(), buffer, buffer + got);
    }
  });

  std::vector<std::uint8_t> expected;
  {
    StdoutWriter writer(fds[1]);
    expected = write_rounds(writer, 6);
    EXPECT_TRUE(writer.lending());
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(HelperStdoutWriter, AFileIsWritten) {
  TempDir dir;
  const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> expected;
  {
    StdoutWriter writer(fd);
    EXPECT_FALSE(writer.lending());
    expected = write_rounds(writer, 1);
  }
  ::close(fd);
  const std::string written = read_file(dir / "out");
  EXPECT_TRUE(std::vector<std::uint8_t>(written.begin(), written.end()) == expected);
}

}  // namespace
}  // namespace foreign::helper::test
