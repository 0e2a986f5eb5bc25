#include "core-ops/extract/writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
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
  // What else lies on the file system (the journal's lines) is made durable only by a flush of
  // the whole file system that worked.
  writers.before_flushing_file_systems([&record](std::uint64_t device) {
    record.add("before all " + std::to_string(device));
    return [&record] { record.add("covered"); };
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
       {"before all 7", "flush all", "covered", "place 0", "place 1", "place 2", "place 3", "done 0", "done 1",
        "done 2", "done 3"}},
      {"its flush fails: each file answers for itself",
       {7, 7, 7, 7},
       true,
       2,
       {"before all 7", "flush all", "flush 0", "flush 1", "flush 2", "flush 3", "place 0", "place 1",
        "place 2 failed", "place 3", "done 0", "done 1", "done 2", "done 3"}},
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

// Files of one piece each, handed over whole; the writers are woken for several at once, so
// each way the reader waits for them must first wake one, or the run would hang there.
TEST(Writers, EveryWaitOfTheReaderWakesAWriter) {
  enum class Wait { Place, Budget, SecondPiece, FullQueue, Finish };
  const std::vector<std::pair<const char*, Wait>> cases = {
      {"for a place", Wait::Place},
      {"for room in the budget", Wait::Budget},
      {"for a big file's writer", Wait::SecondPiece},
      {"for room in the queue", Wait::FullQueue},
      {"for the end", Wait::Finish},
  };
  constexpr std::size_t kBudget = 1000;
  for (const auto& [name, wait] : cases) {
    SCOPED_TRACE(name);
    Record record;
    Writers writers(1, kBudget, 32);
    flush_recorded(writers, record, false, -1);
    const auto one_piece = [&](int fd, std::size_t size) {
      auto feed = writers.submit_when_fed("f" + std::to_string(fd), file_task(record, fd, 7));
      EXPECT_TRUE(feed->push(Piece{writers.take(size), size, std::nullopt}));
      feed->end(std::nullopt);
    };
    // The writer is asleep once it has finished a first file and found nothing more.
    one_piece(99, 1);
    writers.settle("f99");
    for (auto events = record.events(); events.empty() || events.back() != "done 99"; events = record.events()) {
      std::this_thread::yield();
    }
    // Fewer files than a writer is woken for: they wait for the reader to need them.
    one_piece(0, 100);
    one_piece(1, 100);
    std::size_t files = 2;
    switch (wait) {
      case Wait::Place: writers.settle("f0"); break;
      case Wait::Budget:
        (void)writers.take(kBudget);
        writers.give_back(kBudget);
        break;
      case Wait::SecondPiece: {
        auto feed = writers.submit_when_fed("f2", file_task(record, 2, 7));
        for (int piece = 0; piece < 3; ++piece) EXPECT_TRUE(feed->push(Piece{writers.take(100), 100, std::nullopt}));
        feed->end(std::nullopt);
        files = 3;
        break;
      }
      case Wait::FullQueue:
        // One writer queues four jobs at most.
        for (; files < 12; ++files) one_piece(static_cast<int>(files), 10);
        break;
      case Wait::Finish: break;
    }
    writers.finish();
    const auto events = record.events();
    for (std::size_t fd = 0; fd < files; ++fd) {
      EXPECT_NE(std::find(events.begin(), events.end(), "done " + std::to_string(fd)), events.end()) << fd;
    }
  }
}

// A file's reader runs ahead of its writer by as many plain pieces as it asks for: here the
// writer is held up before it takes any, and the reader must not wait for it.
TEST(Writers, AFileMayQueueSeveralPlainPiecesAheadOfItsWriter) {
  Record record;
  Writers writers(1, 1 << 20, 1);
  flush_recorded(writers, record, false, -1);
  std::mutex gate;
  std::unique_lock held(gate);
  std::size_t written = 0;
  auto feed = writers.submit_when_fed("f", [&](Feed& fed) -> std::optional<Unsynced> {
    const std::lock_guard open(gate);
    while (auto piece = fed.next()) {
      written += piece->bytes.size();
      fed.release(*piece);
    }
    return std::nullopt;
  });
  for (int piece = 0; piece < 4; ++piece) {
    auto bytes = writers.take(100);
    bytes.resize(100);
    EXPECT_TRUE(feed->push(Piece{std::move(bytes), 100, std::nullopt}, PiecesAhead{.pieces = 4}));
  }
  held.unlock();
  feed->end(std::nullopt);
  writers.finish();
  EXPECT_EQ(written, 400U);
}

// A buffer given back is handed out again for a piece of about its size, its whole capacity
// charged; the room always comes back, or a reader would wait forever for it.
TEST(Writers, BuffersGivenBackAreHandedOutAgainAndTheirRoomComesBack) {
  Writers writers(1, 1000, 1);
  // The charge is read before the buffer moves into the call: the order in which a call's
  // arguments are made is the compiler's choice.
  const auto give_back = [&writers](auto buffer) {
    const std::size_t charge = buffer.capacity();
    writers.give_back(charge, std::move(buffer));
  };
  auto first = writers.take(100);
  const auto* const pages = first.data();
  give_back(std::move(first));
  auto again = writers.take(80);
  EXPECT_EQ(again.data(), pages);
  EXPECT_EQ(again.capacity(), 100U);
  give_back(std::move(again));
  // Far smaller: a fresh buffer, though the spare waits, so a small file does not hold the room
  // of a big piece.
  auto small = writers.take(30);
  EXPECT_NE(small.data(), pages);
  EXPECT_EQ(small.capacity(), 30U);
  give_back(std::move(small));
  // Over and over, the whole budget each time: nothing stays charged.
  for (std::size_t round = 0; round < 50; ++round) {
    auto whole = writers.take(1000 - round);
    give_back(std::move(whole));
  }
  writers.finish();
}

}  // namespace
}  // namespace core_ops::extract
