#include "core-ops/extract/writers.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace core_ops::extract {
namespace {

// What the writers did, in the order they did it.
class Record {
 public:
  void add(std::string event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  [[nodiscard]] std::vector<std::string> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A file that takes its feed's data and leaves its completion to the batch; `fd` stands for
// the file and only names it in the record.
Writers::Task file_task(Record& record, int fd, std::uint64_t device) {
  return [&record, fd, device](Feed& feed) -> std::optional<Unsynced> {
    while (auto piece = feed.next()) feed.release(*piece);
    Unsynced unsynced;
    unsynced.fd = fd;
    unsynced.device = device;
    unsynced.bytes = 100;
    unsynced.complete = [&record, fd](const std::error_code& flushed) -> Writers::Step {
      record.add("place " + std::to_string(fd) + (flushed ? " failed" : ""));
      return [&record, fd] { record.add("done " + std::to_string(fd)); };
    };
    return unsynced;
  };
}

void flush_recorded(Writers& writers, Record& record, bool fs_fails, int failing_fd) {
  writers.flush_with(
      [&record, failing_fd](int fd) -> sys::IoResult<void> {
        record.add("flush " + std::to_string(fd));
        if (fd == failing_fd) return sys::fail(std::make_error_code(std::errc::io_error));
        return {};
      },
      [&record, fs_fails](int) -> sys::IoResult<void> {
        record.add("flush all");
        if (fs_fails) return sys::fail(std::make_error_code(std::errc::io_error));
        return {};
      });
}

struct BatchCase {
  const char* name;
  std::vector<std::uint64_t> devices;  // of the batch's files 0, 1, 2 …
  bool fs_fails;
  int failing_fd;  // -1: none
  std::vector<std::string> expected;
};

TEST(Writers, FlushesABatchBeforePlacingItsFilesInOrder) {
  const std::vector<BatchCase> cases = {
      {"one file system: one flush for all",
       {7, 7, 7, 7},
       false,
       -1,
       {"flush all", "place 0", "place 1", "place 2", "place 3", "done 0", "done 1", "done 2", "done 3"}},
      {"its flush fails: each file answers for itself",
       {7, 7, 7, 7},
       true,
       2,
       {"flush all", "flush 0", "flush 1", "flush 2", "flush 3", "place 0", "place 1", "place 2 failed", "place 3",
        "done 0", "done 1", "done 2", "done 3"}},
      {"two file systems: each file alone",
       {7, 7, 9, 7},
       false,
       -1,
       {"flush 0", "flush 1", "flush 2", "flush 3", "place 0", "place 1", "place 2", "place 3", "done 0", "done 1",
        "done 2", "done 3"}},
      {"file system unknown: each file alone",
       {0, 0, 0, 0},
       false,
       1,
       {"flush 0", "flush 1", "flush 2", "flush 3", "place 0", "place 1 failed", "place 2", "place 3", "done 0",
        "done 1", "done 2", "done 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    Writers writers(1, 1 << 20, c.devices.size());
    flush_recorded(writers, record, c.fs_fails, c.failing_fd);
    // The lone writer waits in the first file's data while the others queue up behind it, so
    // that it finds them all when the first is filled.
    auto first = writers.submit("f0", file_task(record, 0, c.devices[0]));
    for (std::size_t i = 1; i < c.devices.size(); ++i) {
      writers.submit("f" + std::to_string(i), file_task(record, static_cast<int>(i), c.devices[i]))->end(std::nullopt);
    }
    first->end(std::nullopt);
    writers.finish();
    EXPECT_EQ(record.events(), c.expected);
  }
}

TEST(Writers, FlushesAFileAloneWhenNoOtherWaits) {
  // A batch that waited for more files would keep the reader waiting for this place forever.
  Record record;
  Writers writers(2, 1 << 20, 32);
  flush_recorded(writers, record, false, -1);
  writers.submit("a", file_task(record, 0, 7))->end(std::nullopt);
  writers.settle("a");
  const auto events = record.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "flush 0");
  writers.finish();
  EXPECT_EQ(record.events(), (std::vector<std::string>{"flush 0", "place 0", "done 0"}));
}

}  // namespace
}  // namespace core_ops::extract
