/*
 * Checks how a command line becomes a request, and how a channel counts, orders, announces and
 * drops requests. Two channel tests use a local `Channel`, so their counts start at zero; the last
 * test goes through the process-wide functions, whose state outlasts it. The split is matched
 * against the fixed registry of the test support, which therefore has to name `--compress` and
 * `--extract`.
 */
#include "app/integration/requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/integration/test_support.hpp"

namespace {

using app::integration::Ask;
using app::integration::split_ask;
using app::model::OsAsk;
using Paths = std::vector<std::filesystem::path>;

TEST(SplitAsk, TakesTheRequestFromTheFirstArgumentOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Ask expected;
  };
  // Neither 0xff nor 0xfe can occur in UTF-8, so this case shows that an argument's bytes reach
  // the path unchanged.
  const std::string not_utf8 = "\xff\xfe.zip";
  const Case cases[] = {
      {"compress with paths", {"--compress", "a", "b"}, {OsAsk::Compress, Paths{"a", "b"}}},
      {"extract alone", {"--extract"}, {OsAsk::Extract, {}}},
      {"extract one archive", {"--extract", "x.zip"}, {OsAsk::Extract, Paths{"x.zip"}}},
      {"the argument later is a path", {"a", "--compress"}, {OsAsk::Open, Paths{"a", "--compress"}}},
      {"case counts", {"--Compress", "a"}, {OsAsk::Open, Paths{"--Compress", "a"}}},
      {"a prefix is no match", {"--compressed", "a"}, {OsAsk::Open, Paths{"--compressed", "a"}}},
      {"one archive", {"photos.kstx"}, {OsAsk::Open, Paths{"photos.kstx"}}},
      {"nothing", {}, {OsAsk::Open, {}}},
      {"bytes that are not UTF-8", {not_utf8, "b"}, {OsAsk::Open, Paths{not_utf8, "b"}}},
  };
  const auto& registry = app::integration::testing::fixed_registry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ask got = split_ask(c.arguments, registry);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.paths, c.expected.paths);
  }
}

TEST(OsRequests, ChannelCountsDeliversInOrderAndHandsOutOneEnd) {
  using app::open_with::Channel;
  using app::open_with::Request;

  // Requests sent before anyone listens wait, in order; an empty one is neither sent nor counted.
  Channel channel;
  channel.send(OsAsk::Open, {"a.zip", "b.zip", "c.zip"});
  channel.send(OsAsk::Compress, {});
  channel.send(OsAsk::Extract, {"d.kstx"});
  EXPECT_EQ(channel.sent(), 2u);

  auto stream = channel.stream();
  ASSERT_FALSE(stream.ended());
  EXPECT_EQ(stream.take(), (std::vector<Request>{{OsAsk::Open, Paths{"a.zip", "b.zip", "c.zip"}},
                                                 {OsAsk::Extract, Paths{"d.kstx"}}}));
  EXPECT_TRUE(stream.take().empty());

  // A second listener gets an ended stream and nothing of what follows.
  auto second = channel.stream();
  EXPECT_TRUE(second.ended());
  channel.send(OsAsk::Open, {"e.zip"});
  EXPECT_TRUE(second.take().empty());
  EXPECT_EQ(stream.take(), (std::vector<Request>{{OsAsk::Open, Paths{"e.zip"}}}));

  // Once the receiving end is gone, requests are still counted and then dropped.
  { auto gone = std::move(stream); }
  channel.send(OsAsk::Open, {"f.zip"});
  // The four are the requests starting with a.zip, d.kstx, e.zip and f.zip; the last was counted
  // although its queue went away with `gone`.
  EXPECT_EQ(channel.sent(), 4u);
}

TEST(OsRequests, WakesTheListenerFromTheSendingThread) {
  app::open_with::Channel channel;
  channel.send(OsAsk::Open, {"waiting.zip"});
  auto stream = channel.stream();

  // Requests already waiting wake at once; later ones wake from their senders' threads.
  std::atomic<int> wakes = 0;
  stream.on_arrival([&] { wakes.fetch_add(1); });
  // One request was waiting, so `on_arrival` called the function itself, on this thread, before
  // returning.
  EXPECT_EQ(wakes.load(), 1);
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&channel, i] { channel.send(OsAsk::Extract, {std::to_string(i) + ".zip"}); });
  }
  for (auto& sender : senders) sender.join();
  // One wake at registration and four from the senders make five. The number is final because the
  // threads are joined and `send` runs the wake function before it returns.
  EXPECT_EQ(wakes.load(), 5);
  EXPECT_EQ(stream.take().size(), 5u);
  EXPECT_EQ(channel.sent(), 5u);
}

TEST(OsRequests, ProcessHasOneChannel) {
  // The desktop's handlers and the window reach the same channel and counter.
  const auto before = app::open_with::asks_sent();
  app::open_with::send(OsAsk::Compress, {"x"});
  // Compared with an earlier reading, because other tests in the same process may have sent
  // through this channel.
  EXPECT_EQ(app::open_with::asks_sent(), before + 1);
  // The receiving end is handed out once per process, so nothing else in it may claim the end
  // before this test does.
  auto stream = app::open_with::stream();
  EXPECT_EQ(stream.take(), (std::vector<app::open_with::Request>{{OsAsk::Compress, Paths{"x"}}}));
  EXPECT_TRUE(app::open_with::stream().ended());
}

}  // namespace
