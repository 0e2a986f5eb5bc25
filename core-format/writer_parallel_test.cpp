// The writer on several threads: the same input, clock and random stream give the same archive
// bytes on 1, 2 and 8 threads, plain and with every cipher suite, and failures of the sink or
// of a source end or spare the stream exactly where one thread does.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/archive_fixture.hpp"
#include "core-format/reader.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"
#include "sys/hex.hpp"

namespace core_format::writer {
namespace {

using testing_support::ByteVec;
using testing_support::cheap_registry;
using testing_support::MemorySink;
using testing_support::MemorySource;
using testing_support::noise;
using testing_support::text_bytes;
using testing_support::RepeatableRandom;

constexpr std::uint8_t kParallelChunkLog2 = 16;
constexpr std::size_t kParallelChunk = std::size_t{1} << kParallelChunkLog2;
constexpr std::string_view kParallelPassword = "parallel kettle";
constexpr std::uint64_t kSeed = 53;
constexpr std::uint32_t kThreadCounts[] = {1, 2, 8};

// --- Inputs as data -----------------------------------------------------------------------------

// One add call. `parent` is the position of an earlier item (none: top level); a hard link's
// target is its parent position too.
struct Item {
  enum class Kind : std::uint8_t { File, Dir, Symlink, Hardlink, Stream };
  Kind kind = Kind::File;
  std::optional<std::size_t> parent;
  std::string name;
  ByteVec bytes;
  std::size_t step = SIZE_MAX;          // longest read the source gives
  std::optional<std::size_t> fail_at;   // the source fails once it gave this many bytes
  std::optional<std::uint16_t> codec;   // forced codec
};
using Items = std::vector<Item>;
using AddResult = sys::Result<EntryId, EntryError>;

Item file(std::string name, ByteVec bytes, std::optional<std::size_t> parent = std::nullopt) {
  Item item;
  item.name = std::move(name);
  item.bytes = std::move(bytes);
  item.parent = parent;
  return item;
}

Item of_kind(Item::Kind kind, std::string name, std::optional<std::size_t> parent = std::nullopt) {
  Item item;
  item.kind = kind;
  item.name = std::move(name);
  item.parent = parent;
  return item;
}

Items small_files(std::size_t count) {
  Items items;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 500 == 0) items.push_back(of_kind(Item::Kind::Dir, fmt::format("d{}", i / 500)));
    const std::size_t dir = items.size() - 1 - i % 500;
    items.push_back(file(fmt::format("f{}.txt", i), text_bytes(1 + (i * 37) % 700, i), dir));
  }
  return items;
}

// Every kind of entry, files of every shape, read in uneven steps.
Items mixed_folder() {
  Items items;
  items.push_back(of_kind(Item::Kind::Dir, "docs"));
  items.push_back(file("a.txt", text_bytes(3 * kParallelChunk + kParallelChunk / 2, 1), 0));
  items.back().step = 5000;
  items.push_back(file("empty", {}, 0));
  Item link = of_kind(Item::Kind::Symlink, "link", 0);
  link.bytes = {'a', '.', 't', 'x', 't'};
  items.push_back(link);
  items.push_back(of_kind(Item::Kind::Hardlink, "again", 1));
  Item stream = of_kind(Item::Kind::Stream, "comment", 1);
  stream.bytes = text_bytes(1000, 2);
  items.push_back(stream);
  ByteVec photo = {0xFF, 0xD8, 0xFF, 0xE0};
  const auto body = noise(2 * kParallelChunk, 3);
  photo.insert(photo.end(), body.begin(), body.end());
  items.push_back(file("photo.jpg", photo));
  items.push_back(file("noise.bin", noise(5 * kParallelChunk + 7, 4)));
  items.push_back(file("stored.txt", text_bytes(kParallelChunk + kParallelChunk / 5, 5)));
  items.back().codec = 0;
  items.push_back(of_kind(Item::Kind::Dir, "deep", 0));
  items.push_back(file("b.txt", text_bytes(300, 6), 9));
  items.push_back(file("half-noise.bin", text_bytes(kParallelChunk, 7)));
  const auto tail = noise(kParallelChunk, 8);
  items.back().bytes.insert(items.back().bytes.end(), tail.begin(), tail.end());
  return items;
}

// `whole`: every source offers its bytes at once when they fit in a chunk; `handed`, when
// given, notes the buffers they hand over.
std::vector<AddResult> play(ArchiveWriter& writer, const Items& items, bool whole = false,
                            std::vector<const std::uint8_t*>* handed = nullptr) {
  std::vector<AddResult> results;
  auto id_of = [&results](std::optional<std::size_t> position) -> EntryId {
    return position && results[*position] ? *results[*position] : 0;
  };
  for (const Item& item : items) {
    EntryMeta meta;
    meta.name = item.name;
    meta.mtime = 1'700'000'000'000'000'000;
    MemorySource source(item.bytes, item.step);
    source.fail_at = item.fail_at;
    source.whole = whole;
    source.handed = handed;
    switch (item.kind) {
      case Item::Kind::File: results.push_back(writer.add_file(id_of(item.parent), meta, source, item.codec)); break;
      case Item::Kind::Dir: results.push_back(writer.add_dir(id_of(item.parent), meta)); break;
      case Item::Kind::Symlink: results.push_back(writer.add_symlink(id_of(item.parent), meta, item.bytes)); break;
      case Item::Kind::Hardlink: results.push_back(writer.add_hardlink(0, meta, id_of(item.parent))); break;
      case Item::Kind::Stream: results.push_back(writer.add_alt_stream(id_of(item.parent), meta, source)); break;
    }
  }
  return results;
}

// --- Writing and reading back -----------------------------------------------------------------

struct Written {
  std::vector<AddResult> results;
  sys::Result<WriteSummary, WriteError> summary = sys::fail(WriteError::poisoned());
  std::vector<ByteVec> volumes;
  std::uint64_t appended = 0;
};

WriterOptions options_for(std::uint32_t threads, std::optional<std::uint16_t> suite) {
  WriterOptions options;
  options.chunk_size_log2 = kParallelChunkLog2;
  options.threads = threads;
  if (suite) {
    options.password = *core_crypto::Password::create(kParallelPassword);
    options.kdf_profile = "test";
    options.suite = suite;
  }
  return options;
}

// The clock and every random byte are fixed, so equal inputs must give equal bytes.
Written write(const Items& items, std::uint32_t threads, std::optional<std::uint16_t> suite,
              std::optional<std::uint64_t> fail_after = std::nullopt, bool whole = false) {
  const RepeatableRandom random(kSeed);
  MemorySink memory;
  memory.volumes->fail_after_bytes = fail_after;
  auto writer = ArchiveWriter::create(memory.sink(), options_for(threads, suite), cheap_registry(),
                                      [] { return std::int64_t{1'765'000'000'000'000'000}; });
  if (!writer) throw std::runtime_error(writer.error().display());
  Written out;
  out.results = play(*writer, items, whole);
  out.summary = std::move(*writer).finish();
  out.volumes = memory.volumes->contents();
  out.appended = memory.volumes->appended;
  return out;
}

class Collect final : public reader::ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  ByteVec data;
};

// Every file and stream that was added reads back byte for byte; the index holds exactly the
// entries that were added.
void expect_reads_back(const Written& written, const Items& items) {
  const auto unlocker = fixture::PasswordUnlocker(
      *core_crypto::Suite::create(core_crypto::suite::suite_table(
          cheap_registry().format(), core_crypto::suite::SuiteSettings::from_defaults(cheap_registry().defaults()))),
      kParallelPassword);
  auto opened = reader::ArchiveReader::open(fixture::sources_of(written.volumes), unlocker, cheap_registry());
  ASSERT_TRUE(opened) << opened.error().display();
  std::size_t added = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!written.results[i]) continue;
    ++added;
    if (items[i].kind != Item::Kind::File && items[i].kind != Item::Kind::Stream) continue;
    Collect out;
    auto read = opened->read_entry(*written.results[i], out);
    ASSERT_TRUE(read) << items[i].name << ": " << read.error().display();
    EXPECT_EQ(out.data, items[i].bytes) << items[i].name;
  }
  EXPECT_EQ(opened->index().entries.size(), added);
}

// --- Byte-identical archives --------------------------------------------------------------------

struct ParallelCase {
  std::string input;
  std::function<Items()> items;
  std::optional<std::uint16_t> suite;  // none: unencrypted
};

std::string parallel_case_name(const ::testing::TestParamInfo<ParallelCase>& info) {
  return info.param.input + (info.param.suite ? fmt::format("Suite{}", *info.param.suite) : "Plain");
}

std::vector<ParallelCase> parallel_cases() {
  const std::vector<std::pair<std::string, std::function<Items()>>> inputs = {
      {"EmptyFile", [] { return Items{file("empty", {})}; }},
      {"OneByte", [] { return Items{file("one", {'x'})}; }},
      {"ExactlyOneChunk", [] { return Items{file("one-chunk", text_bytes(kParallelChunk, 1))}; }},
      {"OneChunkAndOneByte", [] { return Items{file("one-chunk-and-one", text_bytes(kParallelChunk + 1, 2))}; }},
      {"RandomBytesOfManyChunks", [] { return Items{file("noise", noise(48 * kParallelChunk + 123, 3))}; }},
      {"MixedFolder", mixed_folder},
  };
  std::vector<std::optional<std::uint16_t>> suites = {std::nullopt};
  for (const auto id : core_crypto::Suite::create(core_crypto::suite::suite_table(
                                                      cheap_registry().format(),
                                                      core_crypto::suite::SuiteSettings::from_defaults(
                                                          cheap_registry().defaults())))
                           ->known_ids()) {
    suites.emplace_back(id);
  }
  std::vector<ParallelCase> cases;
  for (const auto& suite : suites) {
    for (const auto& [name, items] : inputs) cases.push_back({name, items, suite});
    // Small files cost their entry, not their bytes (and an encrypted one a key in guarded
    // memory): a few thousand show the order kept without making the case slow.
    const std::size_t small = suite ? 50 : 2000;
    cases.push_back({fmt::format("{}SmallFiles", small), [small] { return small_files(small); }, suite});
  }
  return cases;
}

class WriterThreads : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(WriterThreads, SameBytesOnEveryThreadCountAndReadBack) {
  const Items items = GetParam().items();
  const Written one = write(items, 1, GetParam().suite);
  ASSERT_TRUE(one.summary) << one.summary.error().display();
  for (const auto& result : one.results) ASSERT_TRUE(result) << result.error().display();
  for (const std::uint32_t threads : kThreadCounts) {
    if (threads == 1) continue;
    SCOPED_TRACE(fmt::format("{} threads", threads));
    const Written many = write(items, threads, GetParam().suite);
    ASSERT_TRUE(many.summary) << many.summary.error().display();
    EXPECT_TRUE(many.volumes == one.volumes);
  }
  expect_reads_back(one, items);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterThreads, ::testing::ValuesIn(parallel_cases()), parallel_case_name);

// The bytes of an unencrypted archive belong to its format, not to the writer's way of making
// them: work on the writer's speed leaves them as they were, on any thread count. Digests of
// archives made with the fixed clock and random bytes above; a change that means to alter the
// format's bytes updates them. Sources that hand over small files whole, as the read-ahead
// does, make the same bytes as sources that are read.
TEST(WriterGolden, PlainArchivesKeepTheirBytes) {
  const struct {
    std::string input;
    std::function<Items()> items;
    std::string digest;
  } cases[] = {
      {"mixed folder", mixed_folder, "fdacaa9fefa45bb97da116ba7eb44870813cd669bd334eb285dd1be7ac137a7f"},
      {"small files", [] { return small_files(300); }, "7626593d25d0f54483a37252e7453afa754de244e0d2b4978a60b36518a65f16"},
  };
  for (const auto& golden : cases) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(golden.input + (whole ? ", handed over whole" : ", read"));
      const Written written = write(golden.items(), 8, std::nullopt, std::nullopt, whole);
      ASSERT_TRUE(written.summary) << written.summary.error().display();
      core_crypto::Hasher hasher;
      for (const auto& volume : written.volumes) hasher.update(volume);
      EXPECT_EQ(sys::hex(hasher.finalize()), golden.digest);
    }
  }
}

// A buffer a source hands over whole is compressed where it lies and goes back to the source's
// side once its bytes are written, each exactly once, by the time the writer finishes. The
// source's side overwrites each buffer it gets back, as a reading thread does: one given back
// too early would change the archive.
TEST(WriterGolden, BuffersHandedOverWholeComeBackOnceWritten) {
  Items items = mixed_folder();
  const Items small = small_files(100);
  items.insert(items.end(), small.begin(), small.end());
  for (const std::uint32_t threads : {1U, 8U}) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    const Written plain = write(items, threads, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(plain.summary) << plain.summary.error().display();

    const RepeatableRandom random(kSeed);
    MemorySink memory;
    auto made = ArchiveWriter::create(memory.sink(), options_for(threads, std::nullopt), cheap_registry(),
                                      [] { return std::int64_t{1'765'000'000'000'000'000}; });
    ASSERT_TRUE(made) << made.error().display();
    std::vector<const std::uint8_t*> handed;
    std::vector<const std::uint8_t*> back;
    made->give_back_buffers([&back](PlainBytes buffer) {
      back.push_back(buffer.data());
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
    });
    play(*made, items, true, &handed);
    ASSERT_TRUE(std::move(*made).finish());
    EXPECT_TRUE(memory.volumes->contents() == plain.volumes);
    EXPECT_FALSE(handed.empty());
    std::sort(handed.begin(), handed.end());
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, handed);
  }
}

// --- Failures -----------------------------------------------------------------------------------

// A sink that fails part way: on every thread count the calls fail at the same byte, every
// call after the failing one reports the poisoned writer, and the volume holds the same prefix
// of the archive that the sink could take, nothing after it.
TEST(WriterThreadsFailures, SinkFailureStopsTheStreamAtTheSameByte) {
  const Items items = mixed_folder();
  for (const std::optional<std::uint16_t> suite : {std::optional<std::uint16_t>(), std::optional<std::uint16_t>(2)}) {
    const Written whole = write(items, 1, suite);
    ASSERT_TRUE(whole.summary);
    const ByteVec full = whole.volumes.at(0);
    for (const std::uint64_t fail_after : {std::uint64_t{kParallelChunk / 2}, std::uint64_t{4 * kParallelChunk + 10},
                                           std::uint64_t{full.size() - 200}}) {
      std::optional<ByteVec> first;
      for (const std::uint32_t threads : kThreadCounts) {
        SCOPED_TRACE(fmt::format("{}, fails after {} B, {} threads", suite ? "encrypted" : "plain", fail_after, threads));
        const Written failed = write(items, threads, suite, fail_after);
        ASSERT_FALSE(failed.summary);
        // The calls before the failing one succeed; those after it see the poisoned writer.
        const EntryError poisoned = EntryError::write(WriteError::poisoned());
        const EntryError planted = EntryError::write(WriteError::volume(testing_support::planted_failure()));
        const auto failing = std::find_if(failed.results.begin(), failed.results.end(),
                                          [](const AddResult& result) { return !result; });
        for (auto it = failed.results.begin(); it != failing; ++it) EXPECT_TRUE(*it);
        if (failing == failed.results.end()) {
          EXPECT_EQ(failed.summary.error(), WriteError::volume(testing_support::planted_failure()));
        } else {
          EXPECT_EQ(failing->error(), planted);
          for (auto it = failing + 1; it != failed.results.end(); ++it) EXPECT_EQ(it->error(), poisoned);
          EXPECT_EQ(failed.summary.error(), WriteError::poisoned());
        }

        const ByteVec& got = failed.volumes.at(0);
        EXPECT_LE(got.size(), fail_after);
        ASSERT_LE(got.size(), full.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
        if (!first) first = got;
        EXPECT_TRUE(got == *first);
      }
    }
  }
}

// A source that fails after a chunk and a half: its add call reports the read failure, the
// writer carries on, and the archive is the same on every thread count.
TEST(WriterThreadsFailures, FailingSourceIsLeftOutTheSameWayOnEveryThreadCount) {
  Items items = mixed_folder();
  Item failing = file("failing.txt", text_bytes(4 * kParallelChunk, 9));
  failing.fail_at = kParallelChunk + kParallelChunk / 2;
  failing.step = 3000;
  items.push_back(failing);
  Item failing_first = file("failing-first.txt", text_bytes(kParallelChunk, 10));
  failing_first.fail_at = 100;
  items.push_back(failing_first);
  items.push_back(file("after.txt", text_bytes(2 * kParallelChunk, 11)));

  std::optional<Written> one;
  for (const std::uint32_t threads : kThreadCounts) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    Written written = write(items, threads, 2);
    ASSERT_TRUE(written.summary) << written.summary.error().display();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].fail_at) {
        ASSERT_FALSE(written.results[i]);
        EXPECT_EQ(written.results[i].error().kind(), EntryError::Kind::ReadSource);
      } else {
        EXPECT_TRUE(written.results[i]) << items[i].name;
      }
    }
    if (!one) {
      one = std::move(written);
    } else {
      EXPECT_TRUE(written.volumes == one->volumes);
    }
  }
  expect_reads_back(*one, items);
}

// Dropping a writer with chunks in flight stops its workers: nothing more reaches the volume,
// and what did is the start of the archive the writer would have finished.
TEST(WriterThreadsFailures, DroppedWriterStopsItsWorkersAndWritesNothingMore) {
  Items items;
  for (std::uint64_t i = 0; i < 4; ++i) items.push_back(file(fmt::format("f{}", i), text_bytes(6 * kParallelChunk + 5, i)));
  const Written whole = write(items, 1, std::nullopt);
  ASSERT_TRUE(whole.summary);

  const RepeatableRandom random(kSeed);
  MemorySink memory;
  std::uint64_t appended_before_drop = 0;
  {
    auto writer = ArchiveWriter::create(memory.sink(), options_for(8, std::nullopt), cheap_registry(),
                                        [] { return std::int64_t{1'765'000'000'000'000'000}; });
    ASSERT_TRUE(writer);
    for (const auto& result : play(*writer, items)) ASSERT_TRUE(result);
    appended_before_drop = memory.volumes->appended;
  }
  EXPECT_EQ(memory.volumes->appended, appended_before_drop);
  const ByteVec& got = memory.volumes->files.at(0)->size() > 0 ? *memory.volumes->files.at(0) : ByteVec{};
  ASSERT_LE(got.size(), whole.volumes.at(0).size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.volumes.at(0).begin()));
}

}  // namespace
}  // namespace core_format::writer
