#include "foreign/helper/xz_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "clean-codecs/xz/crc.hpp"
#include "clean-codecs/xz/decoder.hpp"

namespace foreign::helper {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kFooterBytes = 12;
constexpr std::array<std::uint8_t, 6> kMagic{0xFD, '7', 'z', 'X', 'Z', 0x00};
// An index larger than this (some hundred thousand blocks) is left to the sequential decoder,
// which keeps no list of the records: a forged count costs no memory.
constexpr std::uint64_t kIndexMax = 1ULL << 20;
// Compressed bytes are read, and decoded ones written, in pieces of these sizes.
constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::size_t kOutBytes = 256 << 10;
// The least memory worth a thread: the buffers and a decoder of an 8 MiB dictionary.
constexpr std::uint64_t kThreadMemoryMin = 16ULL << 20;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::vector<std::uint8_t>& to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_vli(std::vector<std::uint8_t>& to, std::uint64_t value) {
  while (value >= 0x80) {
    to.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  to.push_back(static_cast<std::uint8_t>(value));
}

std::uint64_t round4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

bool read_at(int fd, std::uint8_t* to, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, to, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Bytes mapped straight from the system: a buffer that does not fit in the address space is a
// reason to decode sequentially, where an allocation through `new` would end the process.
class Mapped {
 public:
  explicit Mapped(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) data_ = static_cast<std::uint8_t*>(p);
  }
  Mapped(Mapped&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapped& operator=(Mapped&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  [[nodiscard]] bool ok() const { return size_ == 0 || data_ != nullptr; }
  [[nodiscard]] std::span<std::uint8_t> span() const { return {data_, data_ == nullptr ? 0 : size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct IndexRecord {
  std::uint64_t unpadded = 0;
  std::uint64_t uncompressed = 0;
};

// The records of a whole index (indicator to CRC-32), none when it does not check.
std::optional<std::vector<IndexRecord>> parse_index(std::span<const std::uint8_t> index) {
  if (index.size() < 8 || index[0] != 0) return std::nullopt;
  const std::size_t body = index.size() - 4;
  if (clean_codecs::xz::crc32(index.first(body)) != le32(index.data() + body)) return std::nullopt;
  const auto fields = index.first(body);
  std::size_t pos = 1;
  auto count = clean_codecs::xz::read_vli(fields, pos);
  if (!count || *count > body) return std::nullopt;
  std::vector<IndexRecord> records;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto unpadded = clean_codecs::xz::read_vli(fields, pos);
    if (!unpadded) return std::nullopt;
    auto uncompressed = clean_codecs::xz::read_vli(fields, pos);
    if (!uncompressed) return std::nullopt;
    records.push_back({*unpadded, *uncompressed});
  }
  // Only zero padding up to the CRC, and no more of it than aligns the index (`body` is a
  // multiple of four).
  if (body - pos > 3) return std::nullopt;
  if (std::any_of(fields.begin() + static_cast<std::ptrdiff_t>(pos), fields.end(), [](std::uint8_t b) { return b != 0; }))
    return std::nullopt;
  return records;
}

// The stream whose footer ends at `end`: its blocks (prepended to `blocks`) and where it starts.
std::optional<std::uint64_t> read_stream_backwards(int fd, std::uint64_t end, std::vector<XzBlock>& blocks) {
  if (end < kHeaderBytes + kFooterBytes) return std::nullopt;
  std::array<std::uint8_t, kFooterBytes> footer{};
  if (!read_at(fd, footer.data(), footer.size(), end - kFooterBytes)) return std::nullopt;
  if (footer[10] != 'Y' || footer[11] != 'Z') return std::nullopt;
  if (clean_codecs::xz::crc32(std::span(footer).subspan(4, 6)) != le32(footer.data())) return std::nullopt;
  const std::uint64_t index_size = (std::uint64_t{le32(footer.data() + 4)} + 1) * 4;
  if (index_size > kIndexMax || index_size > end - kFooterBytes - kHeaderBytes) return std::nullopt;
  const std::uint64_t index_at = end - kFooterBytes - index_size;
  std::vector<std::uint8_t> index(static_cast<std::size_t>(index_size));
  if (!read_at(fd, index.data(), index.size(), index_at)) return std::nullopt;
  auto records = parse_index(index);
  if (!records) return std::nullopt;

  std::uint64_t blocks_size = 0;
  for (const auto& record : *records) {
    if (record.unpadded == 0 || round4(record.unpadded) > index_at - blocks_size) return std::nullopt;
    blocks_size += round4(record.unpadded);
  }
  if (index_at - blocks_size < kHeaderBytes) return std::nullopt;
  const std::uint64_t start = index_at - blocks_size - kHeaderBytes;
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (!read_at(fd, header.data(), header.size(), start)) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) return std::nullopt;
  if (clean_codecs::xz::crc32(std::span(header).subspan(6, 2)) != le32(header.data() + 8)) return std::nullopt;
  if (header[6] != footer[8] || header[7] != footer[9]) return std::nullopt;

  std::vector<XzBlock> stream;
  std::uint64_t at = start + kHeaderBytes;
  for (const auto& record : *records) {
    stream.push_back({.offset = at, .unpadded = record.unpadded, .uncompressed = record.uncompressed, .stream_header = header});
    at += round4(record.unpadded);
  }
  blocks.insert(blocks.begin(), stream.begin(), stream.end());
  return start;
}

// One block as a stream of its own: its stream's header, the block, and an index and footer
// naming only it. The decoder then checks the block's header, data, check and both its sizes.
class BlockStream {
 public:
  explicit BlockStream(const XzBlock& block) {
    index_.push_back(0);
    put_vli(index_, 1);
    put_vli(index_, block.unpadded);
    put_vli(index_, block.uncompressed);
    while (index_.size() % 4 != 0) index_.push_back(0);
    put_le32(index_, clean_codecs::xz::crc32(index_));
    std::vector<std::uint8_t> fields;
    put_le32(fields, static_cast<std::uint32_t>(index_.size() / 4 - 1));
    fields.push_back(block.stream_header[6]);
    fields.push_back(block.stream_header[7]);
    put_le32(index_, clean_codecs::xz::crc32(fields));
    index_.insert(index_.end(), fields.begin(), fields.end());
    index_.push_back('Y');
    index_.push_back('Z');
  }
  [[nodiscard]] std::span<const std::uint8_t> tail() const { return index_; }

 private:
  std::vector<std::uint8_t> index_;  // index and footer
};

// Decodes one block into a small buffer that stays in the processor's cache, written out at
// the block's place in the decoded stream each time it fills: a buffer of the whole block cost
// two more passes over memory than the decoding itself.
class BlockDecoder {
 public:
  BlockDecoder(std::uint64_t mem_limit, std::span<std::uint8_t> buffer, int out_fd, std::uint64_t at)
      : decoder_(mem_limit, false, false), buffer_(buffer), out_fd_(out_fd), at_(at) {}

  // Feeds `in` whole; false on a failure or when the decoder stops taking input.
  bool feed(std::span<const std::uint8_t> in, bool finish) {
    for (;;) {
      auto step = decoder_.decode(in, buffer_.subspan(held_), finish);
      if (!step) return false;
      in = in.subspan(step->consumed);
      held_ += step->produced;
      if (held_ == buffer_.size() && !flush()) return false;
      if (step->ended) {
        ended_ = true;
        return in.empty() && flush();
      }
      if (in.empty()) return true;
      if (step->consumed == 0 && step->produced == 0) return false;
    }
  }
  [[nodiscard]] bool whole(std::uint64_t expected) const { return ended_ && written_ == expected; }

 private:
  bool flush() {
    auto bytes = std::span<const std::uint8_t>(buffer_.first(held_));
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(out_fd_, bytes.data(), bytes.size(), static_cast<off_t>(at_ + written_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    held_ = 0;
    return true;
  }

  clean_codecs::xz::XzDecoder decoder_;
  std::span<std::uint8_t> buffer_;
  int out_fd_;
  std::uint64_t at_;
  std::size_t held_ = 0;
  std::uint64_t written_ = 0;
  bool ended_ = false;
};

struct Buffers {
  Mapped piece{kReadBytes};
  Mapped out{kOutBytes};
  [[nodiscard]] bool ok() const { return piece.ok() && out.ok(); }
};

bool decode_block(int in_fd, const XzBlock& block, int out_fd, std::uint64_t out_at, const Buffers& buffers,
                  std::uint64_t mem_limit) {
  BlockDecoder decoder(mem_limit, buffers.out.span(), out_fd, out_at);
  if (!decoder.feed(block.stream_header, false)) return false;
  std::uint64_t left = round4(block.unpadded);
  std::uint64_t at = block.offset;
  const auto piece = buffers.piece.span();
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (!read_at(in_fd, piece.data(), n, at) || !decoder.feed(piece.first(n), false)) return false;
    at += n;
    left -= n;
  }
  const BlockStream stream(block);
  return decoder.feed(stream.tail(), true) && decoder.whole(block.uncompressed);
}

// The blocks handed out to the threads in turn; each is written at its own place, so they may
// end in any order.
class Pipeline {
 public:
  Pipeline(int in_fd, std::span<const XzBlock> blocks, int out_fd, std::uint64_t mem_limit)
      : in_fd_(in_fd), blocks_(blocks), out_fd_(out_fd), mem_limit_(mem_limit), starts_(blocks.size()) {
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      starts_[k] = at;
      at += blocks[k].uncompressed;
    }
  }

  void work() {
    const Buffers buffers;
    if (!buffers.ok()) {
      failed_ = true;
      return;
    }
    for (;;) {
      const std::size_t k = next_.fetch_add(1);
      if (failed_ || k >= blocks_.size()) return;
      if (!decode_block(in_fd_, blocks_[k], out_fd_, starts_[k], buffers, mem_limit_)) failed_ = true;
    }
  }

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  int in_fd_;
  std::span<const XzBlock> blocks_;
  int out_fd_;
  std::uint64_t mem_limit_;
  std::vector<std::uint64_t> starts_;  // of each block in the decoded stream
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
};

// Joins every thread it started, whichever way the caller leaves.
struct Workers {
  std::vector<std::thread> threads;
  ~Workers() {
    for (auto& t : threads) t.join();
  }
};

}  // namespace

std::optional<std::vector<XzBlock>> xz_block_map(int fd, std::uint64_t size) {
  std::vector<XzBlock> blocks;
  std::uint64_t end = size;
  while (end > 0) {
    // Stream padding: zeros in fours after a stream, before the next one or the end.
    std::array<std::uint8_t, 4> last{};
    if (end < 4 || !read_at(fd, last.data(), last.size(), end - 4)) return std::nullopt;
    if (last == std::array<std::uint8_t, 4>{}) {
      end -= 4;
      continue;
    }
    auto start = read_stream_backwards(fd, end, blocks);
    if (!start) return std::nullopt;
    end = *start;
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

unsigned xz_parallel_threads(std::span<const XzBlock> blocks, const XzParallelLimits& limits) {
  if (blocks.size() < 2) return 1;
  std::uint64_t total = 0;
  for (const auto& block : blocks) {
    if (block.uncompressed > limits.output_max - total) return 1;
    total += block.uncompressed;
  }
  // Each thread's decoder gets an equal share of the memory, and a share below what a default
  // dictionary needs would only fail.
  auto threads = static_cast<unsigned>(std::min<std::uint64_t>(limits.threads, blocks.size()));
  while (threads >= 2 && limits.memory / threads < kThreadMemoryMin) --threads;
  return threads;
}

std::optional<std::uint64_t> decode_xz_blocks(int in_fd, std::span<const XzBlock> blocks, int out_fd,
                                              unsigned threads, std::uint64_t memory) {
  if (threads == 0) return std::nullopt;
  Pipeline pipeline(in_fd, blocks, out_fd, memory / threads);
  {
    Workers workers;
    try {
      for (unsigned i = 0; i < threads; ++i) workers.threads.emplace_back([&pipeline] { pipeline.work(); });
    } catch (const std::exception&) {
      // The system gave fewer threads than asked: those started do the work.
    }
    if (workers.threads.empty()) return std::nullopt;
  }
  if (pipeline.failed()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& block : blocks) total += block.uncompressed;
  return total;
}

}  // namespace foreign::helper
