#include "core-ops/create/read_ahead.hpp"

#include "core-ops/create/scan.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

// A scanned tree of 200 items: folders, small files, files above the read-ahead size, a link
// and a file removed after the scan.
struct Tree {
  TempDir dir;
  std::vector<Item> items;
  core_fs::MetaPolicy policy;

  Tree() {
    const fs::path src = dir / "src";
    for (int d = 0; d < 4; ++d) {
      fs::create_directories(src / fmt::format("d{}", d));
      for (int f = 0; f < 48; ++f) {
        const std::size_t size = f % 7 == 0 ? 5000 : static_cast<std::size_t>(f * 13);
        core_ops::testing::write_file(src / fmt::format("d{}", d) / fmt::format("f{:02}", f), content(d, f, size));
      }
    }
    fs::create_symlink("d0", src / "link");
    auto ctx = plan::PlanCtx(core_log::Catalog(core_ops::testing::registry_in("en").messages()));
    Scanner scanner(Masks(), {}, ctx);
    scan(scanner, src, "src", std::nullopt);
    items = std::move(scanner.items);
    fs::remove(src / "d2" / "f05");
  }

  static std::string content(int d, int f, std::size_t size) {
    std::string text;
    while (text.size() < size) text += fmt::format("{}:{};", d, f);
    text.resize(size);
    return text;
  }
};

constexpr std::uint64_t kSmall = 4096;

// What the run would find, prepared item by item on this thread.
std::vector<Prepared> prepared_here(const Tree& tree) {
  std::vector<Prepared> out;
  for (std::size_t i = 0; i < tree.items.size(); ++i) out.push_back(prepare_item(tree.items, i, tree.policy, kSmall));
  return out;
}

void expect_same(const Prepared& got, const Prepared& want, const Item& item) {
  SCOPED_TRACE(item.name);
  EXPECT_FALSE(got.cancelled);
  ASSERT_EQ(got.file.has_value(), want.file.has_value());
  if (want.file) {
    ASSERT_EQ(got.file->has_value(), want.file->has_value());
    if (!want.file->has_value()) {
      EXPECT_EQ(got.file->error().display(), want.file->error().display());
      EXPECT_FALSE(got.meta);
      return;
    }
  }
  if (want.file) {
    EXPECT_EQ(static_cast<bool>(**got.file), !want.head.ended) << "a file read to its end is closed, no other";
  }
  ASSERT_TRUE(got.meta && *got.meta);
  EXPECT_EQ((*got.meta)->meta.mode, (*want.meta)->meta.mode);
  EXPECT_EQ((*got.meta)->meta.mtime, (*want.meta)->meta.mtime);
  EXPECT_EQ(got.head.bytes, want.head.bytes);
  EXPECT_EQ(got.head.ended, want.head.ended);
}

TEST(ReadAhead, GivesEachItemAsTheRunWouldReadItOnAnyNumberOfThreads) {
  const Tree tree;
  const auto want = prepared_here(tree);
  // The file removed after the scan could not be opened; small files came whole, larger ones
  // not at all.
  std::size_t whole = 0;
  std::size_t unopened = 0;
  for (std::size_t i = 0; i < tree.items.size(); ++i) {
    if (want[i].file && !*want[i].file) ++unopened;
    if (want[i].head.ended) {
      ++whole;
      EXPECT_EQ(want[i].head.bytes.size(), tree.items[i].size);
    }
  }
  EXPECT_EQ(unopened, 1U);
  EXPECT_EQ(whole, 4U * 48 - 4 * 7 - 1);

  for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    ReadAheadLimits limits;
    limits.threads = threads;
    limits.small_max = kSmall;
    limits.items_max = 40;
    limits.files_max = 3;
    limits.batch_items = 8;
    limits.bytes_max = 16 * kSmall;
    ReadAhead ahead(tree.items, tree.policy, limits, CancelToken());
    EXPECT_EQ(ahead.started(), threads);
    for (std::size_t i = 0; i < tree.items.size(); ++i) expect_same(ahead.take(i), want[i], tree.items[i]);
  }
}

// The run passes over the items below a folder it could not add: those are never taken, and
// what was read of them is let go without holding up the rest.
TEST(ReadAhead, ItemsPassedOverAreDropped) {
  const Tree tree;
  const auto want = prepared_here(tree);
  ReadAheadLimits limits;
  limits.threads = 2;
  limits.small_max = kSmall;
  limits.items_max = 16;
  limits.batch_items = 4;
  ReadAhead ahead(tree.items, tree.policy, limits, CancelToken());
  for (std::size_t i = 0; i < tree.items.size(); i += (i % 3 == 0 ? 17 : 1)) {
    expect_same(ahead.take(i), want[i], tree.items[i]);
  }
}

TEST(ReadAhead, LeavesItemsUndoneOnceCancelled) {
  const Tree tree;
  CancelToken cancel;
  ReadAheadLimits limits;
  limits.threads = 2;
  limits.small_max = kSmall;
  limits.items_max = 8;
  limits.batch_items = 4;
  ReadAhead ahead(tree.items, tree.policy, limits, cancel);
  EXPECT_FALSE(ahead.take(0).cancelled);
  cancel.cancel();
  // Items prepared before may still come whole; none beyond the window held then.
  for (std::size_t i = 1; i < tree.items.size(); ++i) {
    const Prepared prepared = ahead.take(i);
    if (i >= 16) {
      EXPECT_TRUE(prepared.cancelled) << i;
    }
  }
}

class ProgressSink final : public EventSink {
 public:
  void event(const Event& event) override {
    if (const auto* progress = std::get_if<event::Progress>(&event)) done.push_back(progress->done);
  }
  std::vector<std::uint64_t> done;
};

// A file read ahead is given out as if read then: its head, then the rest of the file when it
// grew after the scan; every read counts towards the progress, the end included.
TEST(SourceReader, GivesTheHeadThenReadsOn) {
  TempDir dir;
  const fs::path path = dir / "grew";
  core_ops::testing::write_file(path, "0123456789");
  std::vector<Item> items{Item{std::nullopt, path, "grew", item_kind::File{}, 10, std::nullopt, std::nullopt}};
  core_ops::testing::write_file(path, std::string(5000, 'x'));
  Prepared read = prepare_item(items, 0, core_fs::MetaPolicy{}, kSmall);
  ASSERT_TRUE(read.file && *read.file);
  EXPECT_EQ(read.head.bytes.size(), 11U) << "one byte past what the scan saw";
  EXPECT_FALSE(read.head.ended);

  const Env env = create::testing::env_on(create::testing::roomy_machine());
  auto log = core_log::OpLog::open_at(*env.log_process, env.log_config, std::nullopt, "create", env.creator,
                                      env.log_process->clock()->now());
  ProgressSink sink;
  RunCtx ctx(log, sink, CancelToken(), Op::Create);
  SourceReader reader(ctx, std::move(**read.file), std::move(read.head));
  std::string got;
  std::vector<std::uint8_t> buffer(4);
  for (;;) {
    auto n = reader.read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, std::string(5000, 'x'));
  ASSERT_GE(sink.done.size(), 2U);
  EXPECT_TRUE(std::is_sorted(sink.done.begin(), sink.done.end()));
  EXPECT_EQ(sink.done.back(), 5000U);
  EXPECT_EQ(sink.done[sink.done.size() - 2], 5000U) << "the read that met the end counts too";

  // Once the run is cancelled nothing more is given, read ahead or not.
  items[0].size = 5000;
  Prepared small = prepare_item(items, 0, core_fs::MetaPolicy{}, kSmall * 2);
  ASSERT_TRUE(small.head.ended);
  SourceReader cancelled(ctx, std::move(**small.file), std::move(small.head));
  ctx.cancel().cancel();
  EXPECT_FALSE(cancelled.read(buffer));
}

}  // namespace
}  // namespace core_ops::create
