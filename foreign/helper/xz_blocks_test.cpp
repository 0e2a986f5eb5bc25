/*
 * Builds .xz files with the installed xz tool, damages some of them, and runs them through the
 * block map and the threaded decoder. Whole files must come back byte for byte. For a damaged file
 * the tests tell two outcomes apart: no map at all, or a map whose blocks then fail to decode. The
 * damage helpers work out byte positions from the footer at the end of the file, so they need a
 * file that is still whole. The thread count is tested apart, on block lists made up in memory
 * with no file behind them.
 */
#include "foreign/helper/xz_blocks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "clean-codecs/xz/crc.hpp"
#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

constexpr std::uint64_t kMemory = 256ULL << 20;

// Text that compresses, with enough variety that blocks differ: about 1 MB.
std::string sample_text() {
  // The factor and the modulus have no common divisor, so no number repeats. A line has at most 25
  // bytes, which keeps the text just under 1,000,000 bytes; the block counts expected below depend
  // on that size.
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
  return text;
}

// Opens a file for reading and closes it at the end of the test.
class ReadFd {
 public:
  explicit ReadFd(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::uint64_t size_of(const fs::path& path) { return fs::file_size(path); }

// The decoded stream of `path` through the block map and the threads, or none.
std::optional<std::string> decode_in_blocks(const fs::path& path, unsigned threads) {
  ReadFd in(path);
  if (in.get() < 0) return std::nullopt;
  auto blocks = xz_block_map(in.get(), size_of(path));
  if (!blocks) return std::nullopt;
  const fs::path out_path = path.string() + ".out";
  // Truncating matters because a test decodes the same file twice, with one thread and then three:
  // bytes left by the first run could hide a block the second never wrote.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return std::nullopt;
  const auto written = decode_xz_blocks(in.get(), *blocks, out, threads, kMemory);
  ::close(out);
  if (!written) return std::nullopt;
  std::string text = read_file(out_path);
  // The count the decoder answers must also be the length of the file, so a block written past the
  // end or a missing tail shows here.
  if (text.size() != *written) return std::nullopt;
  return text;
}

// Changes the lowest bit of one byte and keeps the file's length, so the other offsets stay valid.
// `at` must lie inside the file.
void flip(const fs::path& path, std::uint64_t at) {
  std::string bytes = read_file(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  write_file(path, bytes);
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to an unsigned byte comes first: a plain char of 0x80 or more may be negative and
  // would spread ones over the higher bits.
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}

// The index of the file's last stream: where it starts and how long it is.
std::pair<std::size_t, std::size_t> last_index(const std::string& bytes) {
  // The footer is the last 12 bytes and holds the index size 8 bytes from the end, in units of
  // four bytes less one. A stored 2 means (2 + 1) * 4 = 12 bytes, so the index starts 24 bytes
  // before the end. Stream padding after the footer would make this read the wrong bytes.
  const std::size_t size = (std::size_t{le32(bytes, bytes.size() - 8)} + 1) * 4;
  return {bytes.size() - 12 - size, size};
}

// Rewrites the last stream's index with every record's uncompressed size raised by one and its CRC made right again: only the blocks can show the lie.
void index_overstates_sizes(const fs::path& path) {
  std::string bytes = read_file(path);
  const auto [at, size] = last_index(bytes);
  // The count is a variable-length number, and one byte holds it only up to 127. A file with more
  // blocks would put `pos` in the middle of the count.
  std::size_t pos = at + 2;  // indicator and a one-byte count
  const auto count = static_cast<std::uint8_t>(bytes[at + 1]);
  for (std::uint8_t i = 0; i < count; ++i) {
    while (static_cast<std::uint8_t>(bytes[pos]) & 0x80) ++pos;  // unpadded size
    ++pos;
    std::size_t last = pos;
    while (static_cast<std::uint8_t>(bytes[last]) & 0x80) ++last;
    // Adding one must not carry into the continuation bit. A size of 1000 is stored as E8 07 and
    // becomes E9 07, which is 1001; low bits of all ones would break the record. The length of the
    // index stays the same, so the footer still fits it.
    bytes[pos] = static_cast<char>(bytes[pos] + 1);  // lowest seven bits of the uncompressed size
    pos = last + 1;
  }
  // The CRC covers the index from its indicator through its padding, but not its own last four
  // bytes.
  const std::string body = bytes.substr(at, size - 4);
  const std::uint32_t crc = clean_codecs::xz::crc32(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  for (std::size_t i = 0; i < 4; ++i) bytes[at + size - 4 + i] = static_cast<char>(crc >> (8 * i));
  write_file(path, bytes);
}

TEST(XzBlocks, DecodesWhatXzWrote) {
  if (!have("xz")) GTEST_SKIP() << "xz is not installed";
  struct MadeCase {
    std::string name;
    std::string make;  // makes "a.xz" from "plain" in the scratch folder
    std::size_t blocks;
  };
  // The counts follow from the text of nearly 1,000,000 bytes: 65536 goes into it 15 times with a
  // rest, so 16 blocks. The two streams give 3 blocks for the first 300000 bytes and 7 for the
  // others.
  const std::vector<MadeCase> table = {
      {"blocks of 64 KiB", "xz -k -T1 --block-size=65536 -c plain > a.xz", 16},
      {"threaded encoder", "xz -k -T4 --block-size=100000 -c plain > a.xz", 10},
      {"crc32", "xz -k -C crc32 --block-size=200000 -c plain > a.xz", 5},
      {"sha256", "xz -k -C sha256 --block-size=200000 -c plain > a.xz", 5},
      {"no check", "xz -k -C none --block-size=200000 -c plain > a.xz", 5},
      {"two streams with padding between and after",
       "head -c 300000 plain | xz --block-size=100000 > a.xz && printf '\\0\\0\\0\\0' >> a.xz && "
       "tail -c +300001 plain | xz --block-size=100000 >> a.xz && printf '\\0\\0\\0\\0\\0\\0\\0\\0' >> a.xz",
       10},
      {"one block", "xz -k -c plain > a.xz", 1},
  };
  const std::string plain = sample_text();
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "plain", plain);
    ASSERT_TRUE(shell(dir.path(), c.make)) << c.make;
    {
      ReadFd in(dir / "a.xz");
      auto blocks = xz_block_map(in.get(), size_of(dir / "a.xz"));
      ASSERT_TRUE(blocks.has_value());
      EXPECT_EQ(blocks->size(), c.blocks);
    }
    // One thread still goes through the block decoder here, and three are more than the
    // single-block file can use.
    for (const unsigned threads : {1U, 3U}) {
      SCOPED_TRACE(threads);
      const auto decoded = decode_in_blocks(dir / "a.xz", threads);
      ASSERT_TRUE(decoded.has_value());
      // A plain comparison keeps a megabyte of text out of the failure message.
      EXPECT_TRUE(*decoded == plain);
    }
  }
}

// A file this path cannot take is left to the sequential decoder (no map); a damaged block is
// found by the threads themselves (no decoded stream), whatever the sequential decoder would say.
TEST(XzBlocks, RefusesWhatIsNotWholeOrDoesNotCheck) {
  if (!have("xz")) GTEST_SKIP() << "xz is not installed";
  struct DamageCase {
    std::string name;
    std::function<void(const fs::path&)> damage;
    bool mapped;
  };
  const auto last_block_check = [](const fs::path& p) {
    const std::string bytes = read_file(p);
    // The byte just before the index is the last one of the last block's check, so the block's
    // data stays intact.
    flip(p, last_index(bytes).first - 1);
  };
  const std::vector<DamageCase> table = {
      {"cut short", [](const fs::path& p) { fs::resize_file(p, size_of(p) - 1); }, false},
      {"bytes after the last stream", [](const fs::path& p) { write_file(p, read_file(p) + "junk"); }, false},
      {"padding not in fours", [](const fs::path& p) { write_file(p, read_file(p) + std::string(3, '\0')); }, false},
      {"footer's CRC", [](const fs::path& p) { flip(p, size_of(p) - 12); }, false},
      {"index record", [](const fs::path& p) { flip(p, last_index(read_file(p)).first + 3); }, false},
      {"stream header's flags", [](const fs::path& p) { flip(p, 7); }, false},
      {"a block's check", last_block_check, true},
      {"a block's data", [](const fs::path& p) { flip(p, size_of(p) / 2); }, true},
      {"a block header", [](const fs::path& p) { flip(p, 13); }, true},
      {"index overstates the blocks' sizes, its CRC made right", index_overstates_sizes, true},
  };
  // At 1000 bytes a block this makes 120 blocks, few enough for the one-byte count that
  // index_overstates_sizes relies on.
  const std::string plain = sample_text().substr(0, 120000);
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "plain", plain);
    ASSERT_TRUE(shell(dir.path(), "xz -k -C crc32 --block-size=1000 -c plain > a.xz"));
    c.damage(dir / "a.xz");
    ReadFd in(dir / "a.xz");
    const auto blocks = xz_block_map(in.get(), size_of(dir / "a.xz"));
    EXPECT_EQ(blocks.has_value(), c.mapped);
    if (c.mapped) {
      // The map was already tested above, so an empty answer here points to the blocks.
      EXPECT_FALSE(decode_in_blocks(dir / "a.xz", 3).has_value());
    }
  }
}

TEST(XzBlocks, ThreadsFitTheLimits) {
  const auto blocks_of = [](std::size_t count, std::uint64_t size) {
    return std::vector<XzBlock>(count, XzBlock{.offset = 0, .unpadded = size / 2, .uncompressed = size, .stream_header = {}});
  };
  constexpr std::uint64_t kMiB = 1ULL << 20;
  struct LimitsCase {
    std::string name;
    std::vector<XzBlock> blocks;
    XzParallelLimits limits;
    unsigned threads;
  };
  // Four threads are expected from 64 MiB although four decoded blocks take 96 MiB, so the memory
  // limit does not count a whole block per thread. The output limit of 39 blocks is one short of
  // the 40 given. In the last case two sizes add up to 2^64 - 2 and the third wraps the sum to
  // 2^63 - 3, which would pass the limit if the overflow went unnoticed.
  const std::vector<LimitsCase> table = {
      {"as many as asked", blocks_of(40, 24 * kMiB), {8, 512 * kMiB, 1ULL << 40}, 8},
      {"no more than the blocks", blocks_of(3, 24 * kMiB), {8, 512 * kMiB, 1ULL << 40}, 3},
      {"one block: sequential", blocks_of(1, 24 * kMiB), {8, 512 * kMiB, 1ULL << 40}, 1},
      {"memory for four", blocks_of(40, 24 * kMiB), {8, 64 * kMiB, 1ULL << 40}, 4},
      {"memory for one", blocks_of(40, 24 * kMiB), {8, 31 * kMiB, 1ULL << 40}, 1},
      {"more decoded than may be kept", blocks_of(40, 24 * kMiB), {8, 512 * kMiB, 39 * 24 * kMiB}, 1},
      {"sizes that overflow", blocks_of(3, UINT64_MAX / 2), {8, 512 * kMiB, UINT64_MAX}, 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xz_parallel_threads(c.blocks, c.limits), c.threads);
  }
}

}  // namespace
}  // namespace foreign::helper::test
