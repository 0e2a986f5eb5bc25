/*
 * Checks the size estimate on real files in temporary folders, mostly with the default settings,
 * under which two modes, fast and normal, are enabled. Seeded text goes to disk, estimate() walks
 * it, and the result is compared with a value worked out from the file sizes or with a second
 * estimate of related input. Two cases also watch the walk itself, through a trace of the files it
 * opens and through its stop callback.
 */
#include "core-ops/estimate.hpp"

#include "core-ops/test_support.hpp"
#include "embedded/defaults.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace core_ops::estimate {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Text-like data that compresses, but not to nothing: words drawn from a small vocabulary.
std::string compressible(std::size_t size, unsigned seed) {
  static const std::vector<std::string> words = {"kestrel ", "archive ", "volume ", "chunk ", "index ",
                                                 "stream ", "folder ", "parity "};
  std::mt19937 random(seed);
  std::string text;
  // The longest word has 8 characters, so the text can overshoot `size` by at most 7: the spare 16
  // avoid a reallocation, and resize() then cuts the last word short.
  text.reserve(size + 16);
  while (text.size() < size) text += words[random() % words.size()];
  text.resize(size);
  return text;
}

std::vector<Estimate> zeros() { return {{"fast", 0}, {"normal", 0}}; }

TEST(Estimate, NothingToReadGivesZeroForEachEnabledMode) {
  TempDir dir;
  fs::create_directories(dir / "empty" / "deeper");
  fs::create_directories(dir / "also_empty");
  testing::write_file(dir / "big", compressible(100000, 1));
  // The link's target holds 100000 bytes and is no source itself, so following the link would show
  // as a non-zero estimate.
  fs::create_symlink(dir / "big", dir / "link");
  const auto registry = testing::registry_in("en");
  const std::vector<std::pair<std::string, std::vector<fs::path>>> cases = {
      {"no sources", {}},
      {"only empty folders", {dir / "empty", dir / "also_empty"}},
      {"a symbolic link to a file", {dir / "link"}},
      {"a missing source", {dir / "gone"}},
  };
  for (const auto& [description, sources] : cases) {
    SCOPED_TRACE(description);
    EXPECT_EQ(estimate(sources, registry), zeros());
  }
}

TEST(Estimate, CompressibleDataEstimatesBelowItsSize) {
  TempDir dir;
  testing::write_file(dir / "a.txt", compressible(200000, 2));
  testing::write_file(dir / "b.zip", "PK\x03\x04" + compressible(1000, 3));  // stored as it is
  const auto list = estimate({dir / "a.txt"}, testing::registry_in("en"));
  ASSERT_EQ(list.size(), 2U);
  for (const auto& one : list) {
    SCOPED_TRACE(one.mode);
    EXPECT_GT(one.bytes, 0U);
    EXPECT_LT(one.bytes, 200000U / 2);
  }
  const auto stored = estimate({dir / "b.zip"}, testing::registry_in("en"));
  // 4 signature bytes and 1000 of text make 1004, the full size in both modes, although the text
  // alone would compress.
  EXPECT_EQ(stored, (std::vector<Estimate>{{"fast", 1004}, {"normal", 1004}}));
}

// Twenty files of 1 MiB: the 8 MiB sample budget at 512 KiB a file covers sixteen of them, and
// the last four count with the ratio of all samples. With equal contents that gives exactly
// 20/16 of the estimate of the first sixteen alone.
TEST(Estimate, FilesBeyondTheBudgetTakeThePooledRatio) {
  TempDir dir;
  const std::string content = compressible(kMiB, 4);
  std::vector<fs::path> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(dir / ("f" + std::to_string(100 + i)));
    testing::write_file(files.back(), content);
  }
  const auto registry = testing::registry_in("en");
  const auto all = estimate(files, registry);
  const auto first = estimate(std::vector<fs::path>(files.begin(), files.begin() + 16), registry);
  ASSERT_EQ(all.size(), 2U);
  ASSERT_EQ(first.size(), 2U);
  for (std::size_t m = 0; m < all.size(); ++m) {
    SCOPED_TRACE(all[m].mode);
    // Both sides are rounded to whole bytes: half a byte in `first` grows to 0.625 by the factor
    // 20/16, and with another 0.5 in `all` the gap stays below 2.
    const double expected = static_cast<double>(first[m].bytes) * 20.0 / 16.0;
    EXPECT_NEAR(static_cast<double>(all[m].bytes), expected, 2.0);
    EXPECT_LT(all[m].bytes, 20 * kMiB);
  }
}

TEST(Estimate, OpensOnlySampledFilesAndNeverAnEmptyOne) {
  // Run again under the tracer with the variable set, the test makes only the estimate, so the
  // trace holds no opens from writing the files.
  if (const char* traced = std::getenv("KX_ESTIMATE_TRACED")) {
    (void)estimate({traced}, testing::registry_in("en"));
    return;
  }
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  testing::write_file(src / "empty", "");
  const std::string content = compressible(kMiB, 5);
  // Three-digit numbers keep name order equal to number order, so f116 to f119 are the four files
  // past the budget.
  for (int i = 0; i < 20; ++i) testing::write_file(src / ("f" + std::to_string(100 + i)), content);
  const auto trace = testing::traced_opens("Estimate.OpensOnlySampledFilesAndNeverAnEmptyOne",
                                           "KX_ESTIMATE_TRACED", src.string(), dir / "trace");
  if (!trace) GTEST_SKIP() << "strace is not installed or cannot trace here";
  int sampled = 0;
  for (const auto& line : *trace) {
    if (line.find((src / "empty").string()) != std::string::npos) ADD_FAILURE() << "opened: " << line;
    if (line.find((src / "f").string()) == std::string::npos) continue;
    ++sampled;
    // O_NOFOLLOW refuses a link put in the file's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
    EXPECT_NE(line.find("O_NONBLOCK"), std::string::npos) << line;
    for (int late = 116; late < 120; ++late)
      EXPECT_EQ(line.find((src / ("f" + std::to_string(late))).string()), std::string::npos) << line;
  }
  EXPECT_EQ(sampled, 16);
}

TEST(Estimate, UnreadableFilesCountUncompressed) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  testing::write_file(src / "a", compressible(300000, 6));
  testing::write_file(src / "sub" / "b", compressible(12345, 7));
  fs::permissions(src / "a", fs::perms::none);
  fs::permissions(src / "sub" / "b", fs::perms::none);
  // Root reads files whatever their mode bits, so the estimate must run without privileges to be
  // refused; the sizes then add up to 300000 + 12345 = 312345.
  testing::as_unprivileged(dir.path(), [&] {
    EXPECT_EQ(estimate({src}, testing::registry_in("en")),
              (std::vector<Estimate>{{"fast", 312345}, {"normal", 312345}}));
  });
}

// A sample budget of four files' heads over a tree of 310 files: with the total the scan
// counted, the walk ends at the fourth file and the estimate is the one the whole walk gives;
// a walk that is told to stop gives nothing.
TEST(Estimate, AKnownTotalEndsTheWalkOnceTheSamplesAreTakenAndAStopEndsItAtOnce) {
  TempDir dir;
  const fs::path src = dir / "src";
  std::uint64_t total = 0;
  for (const auto& [folder, count] : {std::pair{"a", 10}, std::pair{"b", 300}}) {
    fs::create_directories(src / folder);
    for (int i = 0; i < count; ++i) {
      const std::string content = compressible(1000, static_cast<unsigned>(i));
      testing::write_file(src / folder / ("f" + std::to_string(1000 + i)), content);
      total += content.size();
    }
  }
  std::string defaults = testing::replaced(std::string(registry::embedded::defaults()), "sample = \"8 MiB\"",
                                           "sample = \"4000 B\"");
  defaults = testing::replaced(defaults, "per_file = \"512 KiB\"", "per_file = \"1000 B\"");
  const auto registry = testing::registry_with(defaults, std::string(registry::embedded::messages_uk()));

  std::size_t visits = 0;
  const Stop counting = [&visits] {
    ++visits;
    return false;
  };
  const auto whole = estimate({src}, registry, counting);
  EXPECT_GT(visits, 310U);
  ASSERT_EQ(whole.size(), 2U);
  EXPECT_LT(whole[0].bytes, total);

  visits = 0;
  // The four sampled files hold 4000 of the 310000 bytes; the other 306000 take the samples' ratio
  // in both walks, hence the equal result.
  EXPECT_EQ(estimate({src}, registry, counting, total), whole);
  EXPECT_LE(visits, 8U);  // the source, the first folder and its first four files, give or take

  visits = 0;
  // Answers false three times and true on the fourth call; a count still at 4 afterwards shows
  // that the walk did not ask again.
  const Stop soon = [&visits] { return ++visits > 3; };
  EXPECT_EQ(estimate({src}, registry, soon), std::vector<Estimate>{});
  EXPECT_EQ(visits, 4U);
}

TEST(EstimateRounding, HalvesGoAwayFromZeroAndEndsSaturate) {
  // 2.5 giving 3 tells this rounding from half-to-even, which gives 2. -0.5 would go to -1 and is
  // held at 0, and 1e30 lies beyond 2^64, about 1.8e19, where a plain cast is undefined.
  const std::vector<std::pair<double, std::uint64_t>> cases = {
      {0.0, 0}, {0.49, 0}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {2.4999, 2}, {-0.5, 0}, {-3.0, 0}, {1e30, UINT64_MAX}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(round_bytes(value), expected);
  }
}

}  // namespace
}  // namespace core_ops::estimate
