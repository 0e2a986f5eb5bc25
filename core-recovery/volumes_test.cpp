#include "core-recovery/volumes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::Bytes;
using testing_support::random_bytes;
using testing_support::TestProgress;

struct Set {
  std::vector<Bytes> volumes;
  std::vector<std::unique_ptr<MemFile>> files;    // the volumes
  std::vector<std::unique_ptr<MemFile>> parity;   // the parity data regions
  std::vector<std::uint64_t> lengths;
};

// k volumes of different lengths (the last one short) with n parity volumes built over them.
Set build_set(const RecConfig& c, std::size_t k, std::size_t n, std::uint64_t seed) {
  Set set;
  std::vector<volumes::VolumeSource> sources;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t len = i + 1 == k ? 10 + 37 * i : 3000 - 100 * i;
    set.volumes.push_back(random_bytes(len, seed + i));
    set.files.push_back(std::make_unique<MemFile>());
    testing_support::fill(*set.files.back(), set.volumes.back());
    set.lengths.push_back(len);
    sources.push_back({set.files.back().get(), len});
  }
  std::vector<const WriteAt*> writers;
  for (std::size_t j = 0; j < n; ++j) {
    set.parity.push_back(std::make_unique<MemFile>());
    writers.push_back(set.parity.back().get());
  }
  TestProgress progress;
  auto shard = volumes::build_parity(c, sources, writers, progress);
  if (!shard) throw std::runtime_error(shard.error().display());
  return set;
}

TEST(ParityVolumes, ShardLengthIsTheLongestVolumeAligned) {
  const RecConfig c = testing_support::small_config();
  EXPECT_EQ(*volumes::shard_len(c, {1000, 700, 10}), 1024u);
  EXPECT_EQ(*volumes::shard_len(c, {1024}), 1024u);
  for (const std::vector<std::uint64_t>& bad : {std::vector<std::uint64_t>{0, 0}, {}, {UINT64_MAX}}) {
    auto r = volumes::shard_len(c, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "геометрія відновлення: довжина шарда томів");
  }
}

TEST(ParityVolumes, OneParityVolumeIsTheXorOfAllVolumes) {
  const RecConfig c = testing_support::small_config(1, 4096);
  const Set set = build_set(c, 3, 1, 5);
  const std::uint64_t shard = *volumes::shard_len(c, set.lengths);
  Bytes xored(shard, 0);
  for (const Bytes& v : set.volumes) {
    for (std::size_t i = 0; i < v.size(); ++i) xored[i] ^= v[i];
  }
  EXPECT_EQ(set.parity[0]->contents(), xored);
}

// Every way of losing n of the k volumes (all of them when n ≥ k) is rebuilt byte for byte;
// the parity volumes not needed may be lost too.
TEST(ParityVolumes, AnyNLostVolumesAreRebuilt) {
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2},
                                                        {3, 3}, {4, 2}, {5, 3}, {5, 5}, {6, 4}};
  for (const auto& [k, n] : shapes) {
    const RecConfig c = testing_support::small_config(1, 20000);  // pieces shorter than a volume
    const Set set = build_set(c, k, n, 100 * k + n);
    const std::size_t lose = std::min(k, n);
    // All subsets of `lose` volumes, as bit masks.
    for (unsigned mask = 0; mask < (1u << k); ++mask) {
      if (static_cast<std::size_t>(__builtin_popcount(mask)) != lose) continue;
      SCOPED_TRACE(testing::Message() << "k " << k << ", n " << n << ", lost mask " << mask);
      std::vector<const ReadAt*> present(k, nullptr);
      std::vector<std::unique_ptr<MemFile>> rebuilt;
      std::vector<volumes::RestoreTarget> targets;
      for (std::size_t i = 0; i < k; ++i) {
        if ((mask >> i & 1u) == 0) {
          present[i] = set.files[i].get();
          continue;
        }
        rebuilt.push_back(std::make_unique<MemFile>());
        targets.push_back({i, rebuilt.back().get()});
      }
      // Parity volumes beyond what is needed are lost as well (the last ones).
      std::vector<const ReadAt*> parity(n, nullptr);
      for (std::size_t j = 0; j < lose; ++j) parity[n - 1 - j] = set.parity[n - 1 - j].get();
      TestProgress progress;
      auto r = volumes::restore(c, present, set.lengths, parity, targets, progress);
      ASSERT_TRUE(r) << r.error().display();
      for (std::size_t t = 0; t < targets.size(); ++t) {
        EXPECT_EQ(rebuilt[t]->contents(), set.volumes[targets[t].volume]) << "volume " << targets[t].volume;
      }
    }
  }
}

TEST(ParityVolumes, RefusesWhatCannotBeRebuilt) {
  const RecConfig c = testing_support::small_config();
  const Set set = build_set(c, 3, 1, 7);
  TestProgress progress;
  // Two volumes lost with one parity volume: refused before any read (the readers are null).
  auto short_parity = volumes::restore(c, {nullptr, nullptr, set.files[2].get()}, set.lengths, {set.parity[0].get()},
                                       {}, progress);
  ASSERT_FALSE(short_parity);
  EXPECT_EQ(short_parity.error().display(), "томи парності: втрачено 2, цілих томів парності 1");

  auto lengths = volumes::restore(c, {set.files[0].get()}, set.lengths, {set.parity[0].get()}, {}, progress);
  ASSERT_FALSE(lengths);
  EXPECT_EQ(lengths.error().display(), "геометрія відновлення: довжин томів не стільки, скільки томів");

  // 65535 volumes take one parity volume, not two.
  MemFile empty;
  std::vector<volumes::VolumeSource> many(65535, volumes::VolumeSource{&empty, 0});
  many[0].len = 64;
  testing_support::fill(empty, Bytes(64, 1));
  MemFile p1, p2;
  auto refused = volumes::build_parity(c, many, {&p1, &p2}, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "геометрія відновлення: томів 65535, парності 2: не підтримується");
}

TEST(ParityVolumes, WritesOnlyLostVolumesAndOnlyTheirLength) {
  const RecConfig c = testing_support::small_config(1, 4096);
  const Set set = build_set(c, 3, 2, 9);
  MemFile rebuilt_last, rebuilt_present;
  TestProgress progress;
  auto r = volumes::restore(c, {set.files[0].get(), set.files[1].get(), nullptr}, set.lengths,
                            {set.parity[0].get(), nullptr}, {{1, &rebuilt_present}, {2, &rebuilt_last}, {7, &rebuilt_present}},
                            progress);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rebuilt_last.contents(), set.volumes[2]);  // 84 bytes, not the shard's 3008
  EXPECT_EQ(rebuilt_present.size(), 0u);
  // Nothing lost and nothing asked: every present file is read, nothing written.
  EXPECT_TRUE(volumes::restore(c, {set.files[0].get(), set.files[1].get(), set.files[2].get()}, set.lengths,
                               {nullptr, nullptr}, {}, progress));
}

}  // namespace
}  // namespace core_recovery
