// The chunk pipeline on its own: workers start only as jobs arrive, jobs come back in the
// order they were queued whatever order they finish in, and a file's plain hash taken chunk
// by chunk on the workers equals the hash of its whole content. The index built as entries
// complete equals the index encoded at once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "core-crypto/hash.hpp"
#include "core-format/writer_pipeline.hpp"
#include "core-format/writer_state.hpp"

namespace core_format::writer {
namespace {

ChunkJob job_of(std::uint64_t index, std::size_t size) {
  ChunkJob job;
  job.index = index;
  job.bytes.assign(size, static_cast<std::uint8_t>(index));
  return job;
}

TEST(ChunkPipeline, StartsNoWorkerBeforeTheFirstJob) {
  std::atomic<int> prepared = 0;
  ChunkPipeline pipeline(8, 16, [&](ChunkJob&) { ++prepared; });
  EXPECT_EQ(pipeline.workers(), 8U);
  EXPECT_EQ(pipeline.started(), 0U);
  EXPECT_FALSE(pipeline.take(true));
  EXPECT_EQ(pipeline.started(), 0U);
}

TEST(ChunkPipeline, StartsWorkersOnlyAsJobsQueueUp) {
  // One small job at a time, each taken back before the next: one worker does it all.
  ChunkPipeline one_at_a_time(8, 16, [](ChunkJob& job) { job.raw = true; });
  for (std::uint64_t i = 0; i < 50; ++i) {
    one_at_a_time.submit(job_of(i, 100));
    const auto back = one_at_a_time.take(true);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->raw);
  }
  EXPECT_EQ(one_at_a_time.started(), 1U);

  // Jobs that keep their workers busy: the count grows to the limit and not past it.
  std::atomic<bool> release = false;
  ChunkPipeline busy(3, 6, [&](ChunkJob&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (std::uint64_t i = 0; i < 6; ++i) busy.submit(job_of(i, 100'000));
  EXPECT_EQ(busy.started(), 3U);
  release = true;
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(busy.take(true)->index, i);
}

// Later jobs finish first; they still come back in queue order, small batches included.
TEST(ChunkPipeline, GivesJobsBackInQueueOrder) {
  ChunkPipeline pipeline(4, 32, [](ChunkJob& job) {
    std::this_thread::sleep_for(std::chrono::microseconds(job.index % 3 == 0 ? 3000 : 10));
  });
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i < 100; ++i) {
    while (pipeline.full()) EXPECT_EQ(pipeline.take(true)->index, next++);
    pipeline.submit(job_of(i, i % 2 == 0 ? 10 : 200'000));
    while (auto ready = pipeline.take(false)) EXPECT_EQ(ready->index, next++);
  }
  while (auto rest = pipeline.take(true)) EXPECT_EQ(rest->index, next++);
  EXPECT_EQ(next, 100U);
}

// Small jobs have a larger allowance than whole chunks: many small files may be in flight while
// the number of large jobs stays bounded.
TEST(ChunkPipeline, HoldsManySmallJobsButFewLargeOnes) {
  ChunkPipeline pipeline(0, 2, [](ChunkJob&) {}, 8);
  for (std::uint64_t i = 0; i < 7; ++i) {
    pipeline.submit(job_of(i, 100));
    EXPECT_FALSE(pipeline.full()) << i;
  }
  pipeline.submit(job_of(7, 100));
  EXPECT_TRUE(pipeline.full());
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(pipeline.take(true)->index, i);

  pipeline.submit(job_of(0, 100'000));
  EXPECT_FALSE(pipeline.full());
  pipeline.submit(job_of(1, 100'000));
  EXPECT_TRUE(pipeline.full());
  EXPECT_EQ(pipeline.take(true)->index, 0U);
  EXPECT_FALSE(pipeline.full());

  // The bytes of the small jobs have a bound of their own.
  ChunkPipeline bounded(0, 2, [](ChunkJob&) {}, 100, 1000);
  for (std::uint64_t i = 0; i < 9; ++i) bounded.submit(job_of(i, 100));
  EXPECT_FALSE(bounded.full());
  bounded.submit(job_of(9, 100));
  EXPECT_TRUE(bounded.full());
  EXPECT_EQ(bounded.take(true)->index, 0U);
  EXPECT_FALSE(bounded.full());
}

// The index comes out the same as when it is encoded whole at the end, whatever order the
// entries complete in; an entry waits, and those after it with it, until it is complete.
TEST(IndexBuilder, RecordsComeOutInIndexOrderWhateverOrderEntriesComplete) {
  std::vector<index::Entry> entries;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    index::Entry entry;
    entry.entry_id = id;
    entry.name = "e" + std::to_string(id);
    entry.size = id * 100;
    entries.push_back(entry);
  }
  const auto whole = index::encode_index(entries, 9);
  ASSERT_TRUE(whole);

  IndexBuilder builder;
  builder.reserve(entries.size());
  // Entries 2 and 4 are added without their content and completed later, 4 before 2.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool complete = i != 1 && i != 3;
    index::Entry entry = entries[i];
    if (!complete) entry.size = 0;
    EXPECT_EQ(builder.add(std::move(entry), complete), i);
  }
  EXPECT_FALSE(builder.all_complete());
  builder.pending(3).size = entries[3].size;
  builder.completed(3);
  EXPECT_FALSE(builder.all_complete());
  builder.pending(1).size = entries[1].size;
  builder.completed(1);
  EXPECT_TRUE(builder.all_complete());
  EXPECT_EQ(builder.count(), entries.size());
  const auto built = builder.finish(9);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, *whole);
}

TEST(PlainHashTurns, HashesChunksInOrderWhateverThreadComesFirst) {
  constexpr std::size_t kChunks = 12;
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<std::uint8_t> whole;
  for (std::size_t i = 0; i < kChunks; ++i) {
    chunks.emplace_back(1000 + i * 37, static_cast<std::uint8_t>(i * 11 + 1));
    whole.insert(whole.end(), chunks.back().begin(), chunks.back().end());
  }
  PlainHashTurns turns;
  {
    std::vector<std::jthread> threads;
    // Started last chunk first: each waits for the turn of the one before it.
    for (std::size_t i = kChunks; i-- > 0;) {
      threads.emplace_back([&, i] { turns.update(i, chunks[i]); });
    }
  }
  EXPECT_EQ(turns.finalize(), core_crypto::hash::hash(whole));
}

}  // namespace
}  // namespace core_format::writer
