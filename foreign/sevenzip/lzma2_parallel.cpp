#include "foreign/sevenzip/lzma2_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "foreign/sevenzip/lzma2_segments.hpp"

namespace foreign::sevenzip {
namespace {

using sys::fail;

// More segments than this are left to the sequential decoder: their list costs memory.
constexpr std::size_t kMaxSegments = std::size_t{1} << 16;
// A worker makes its decoded bytes visible in steps of this size.
constexpr std::size_t kStep = std::size_t{1} << 20;
// A decoder's tables and input buffer beside its dictionary.
constexpr std::uint64_t kDecoderExtra = std::uint64_t{1} << 20;

// The dictionary size an LZMA2 property byte gives (40 is the largest, 4 GiB - 1).
std::uint64_t dict_size(const FolderCoder& coder) {
  if (coder.properties.size() != 1 || coder.properties[0] > 40) return UINT32_MAX;
  const unsigned p = coder.properties[0];
  if (p == 40) return UINT32_MAX;
  return std::uint64_t{2U | (p & 1U)} << (p / 2 + 11);
}

// A segment's packed or decoded bytes, mapped straight from the system: a mapping the address
// space cannot hold is a reason to decode on the calling thread, and the decoded bytes already
// handed on go back while the rest waits, so the memory bound lets the next segments start sooner.
class Pages {
 public:
  explicit Pages(std::uint64_t size) {
    if (size == 0 || size > SIZE_MAX) return;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    // Each segment's bytes are fresh memory, and faulting it in page by page cost more system
    // time than the decoding saved; refused or not, the mapping works alike.
    (void)::madvise(p, static_cast<std::size_t>(size), MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
    size_ = static_cast<std::size_t>(size);
  }
  Pages() = default;
  Pages(Pages&& other) noexcept { *this = std::move(other); }
  Pages& operator=(Pages&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(released_, other.released_);
    return *this;
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() {
    if (data_ != nullptr && released_ < size_) ::munmap(data_ + released_, size_ - released_);
  }

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::uint64_t released() const { return released_; }
  // Unmaps the whole pages below `offset` not yet unmapped; answers how many bytes that was.
  std::uint64_t release_below(std::uint64_t offset) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(offset) / page * page, size_);
    if (data_ == nullptr || end <= released_) return 0;
    ::munmap(data_ + released_, end - released_);
    const std::size_t n = end - released_;
    released_ = end;
    return n;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // bytes at the start already unmapped
};

// A sequential decoder of one segment, which starts with a full reset and so needs nothing of
// the segments before it.
sys::Result<std::unique_ptr<FolderDecoder>, ReadError> open_segment(const FolderCoder& coder, std::uint64_t unpacked,
                                                                   PackedStream packed, ReadAt read_at) {
  Folder folder;
  folder.coders = {coder};
  folder.packed_in = {0};
  folder.unpack_sizes = {unpacked};
  return FolderDecoder::open(folder, std::span<const PackedStream>(&packed, 1), std::move(read_at));
}

class ParallelLzma2Decoder final : public FolderDecoder {
 public:
  ParallelLzma2Decoder(FolderCoder coder, PackedStream stream, std::vector<Lzma2Segment> segments, ReadAt read_at,
                       const DecodeThreads& limits)
      : coder_(std::move(coder)),
        stream_(stream),
        segments_(std::move(segments)),
        read_at_(std::move(read_at)),
        limits_(limits),
        slots_(segments_.size()) {}

  ParallelLzma2Decoder(const ParallelLzma2Decoder&) = delete;
  ParallelLzma2Decoder& operator=(const ParallelLzma2Decoder&) = delete;

  ~ParallelLzma2Decoder() override {
    stop_ = true;
    for (Slot& slot : slots_)
      if (slot.thread.joinable()) slot.thread.join();
  }

  sys::Result<std::size_t, ReadError> read(std::span<std::uint8_t> out) override {
    if (failed_) return fail(*failed_);
    while (current_ < segments_.size()) {
      if (out.empty()) return 0;
      if (taken_ == segments_[current_].unpacked) {
        finish_segment();
        continue;
      }
      start_ahead();
      if (inline_) return read_inline(out);
      if (next_start_ <= current_) {
        if (auto started = start_inline(); !started) return fail(started.error());
        continue;
      }
      Slot& slot = slots_[current_];
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return slot.produced > taken_ || slot.done; });
      if (slot.produced > taken_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), slot.produced - taken_));
        lock.unlock();
        std::memcpy(out.data(), slot.out.data() + taken_, n);
        taken_ += n;
        release_behind(slot.out, taken_);
        return n;
      }
      if (slot.error) return stop_with(*slot.error);
      if (!slot.retry_inline || taken_ > 0) return stop_with(ReadError::damaged());
      lock.unlock();
      // Its worker had no memory for a decoder: this thread decodes it, as it would have.
      slot.thread.join();
      release_output(slot);
      if (auto started = start_inline(); !started) return fail(started.error());
    }
    return 0;
  }

 private:
  struct Slot {
    Pages packed;  // the worker's own
    Pages out;
    std::uint64_t produced = 0;  // bytes of `out` decoded; guarded by the mutex like the next three
    bool done = false;
    bool retry_inline = false;  // its decoder could not be set up for want of memory
    std::optional<ReadError> error;
    std::thread thread;
  };

  [[nodiscard]] std::uint64_t decoder_memory() const { return dict_size(coder_) + kDecoderExtra; }

  sys::Result<std::size_t, ReadError> stop_with(ReadError error) {
    failed_ = std::move(error);
    return fail(*failed_);
  }

  // Starts workers on the segments after those started, in order, while threads and memory last.
  void start_ahead() {
    while (!stop_starting_ && next_start_ < segments_.size()) {
      const std::size_t k = std::max(next_start_, current_);
      const Lzma2Segment& segment = segments_[k];
      const std::uint64_t need = lzma2_segment_memory(segment.packed, segment.unpacked, dict_size(coder_));
      {
        const std::lock_guard lock(mutex_);
        if (running_ >= limits_.threads || need > limits_.memory || charged_ > limits_.memory - need) return;
      }
      Slot& slot = slots_[k];
      slot.packed = Pages(segment.packed);
      slot.out = Pages(segment.unpacked);
      // A segment whose bytes cannot be had here is decoded in its turn on this thread, which
      // reports what went wrong; so are all after it.
      if (slot.packed.data() == nullptr || slot.out.data() == nullptr ||
          !read_at_(stream_.offset + segment.offset,
                    std::span<std::uint8_t>(slot.packed.data(), static_cast<std::size_t>(segment.packed)))) {
        slot.packed = Pages();
        slot.out = Pages();
        stop_starting_ = true;
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        charged_ += need;
        ++running_;
      }
      try {
        slot.thread = std::thread([this, k] { work(k); });
      } catch (const std::system_error&) {
        // No more threads to be had: this thread decodes the rest.
        const std::lock_guard lock(mutex_);
        charged_ -= need;
        --running_;
        slot.packed = Pages();
        slot.out = Pages();
        stop_starting_ = true;
        return;
      }
      next_start_ = k + 1;
    }
  }

  void work(std::size_t k) {
    Slot& slot = slots_[k];
    const Lzma2Segment& segment = segments_[k];
    std::optional<ReadError> error;
    bool retry_inline = false;
    {
      // The decoder reads its input forward, so what lies before a piece it asks for goes back
      // to the system as it goes, and the memory bound lets the next segments start sooner.
      ReadAt from_memory = [this, &slot, size = segment.packed](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > size || out.size() > size - offset) return false;
        std::memcpy(out.data(), slot.packed.data() + offset, out.size());
        release_behind(slot.packed, offset);
        return true;
      };
      auto decoder = open_segment(coder_, segment.unpacked, PackedStream{0, segment.packed}, std::move(from_memory));
      if (!decoder) {
        retry_inline = decoder.error().kind == ReadError::Kind::no_memory;
        if (!retry_inline) error = decoder.error();
      }
      std::uint64_t decoded = 0;
      while (decoder && decoded < segment.unpacked && !stop_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, segment.unpacked - decoded));
        auto got = (*decoder)->read(std::span<std::uint8_t>(slot.out.data() + decoded, n));
        if (!got || *got == 0) {
          error = got ? ReadError::damaged() : got.error();
          break;
        }
        decoded += *got;
        {
          const std::lock_guard lock(mutex_);
          slot.produced = decoded;
        }
        changed_.notify_all();
      }
    }
    const std::uint64_t packed_held = segment.packed - slot.packed.released();
    slot.packed = Pages();
    {
      const std::lock_guard lock(mutex_);
      charged_ -= packed_held + decoder_memory();
      --running_;
      slot.error = std::move(error);
      slot.retry_inline = retry_inline;
      slot.done = true;
    }
    changed_.notify_all();
  }

  sys::Result<void, ReadError> start_inline() {
    const Lzma2Segment& segment = segments_[current_];
    next_start_ = std::max(next_start_, current_ + 1);
    auto decoder = open_segment(coder_, segment.unpacked, PackedStream{stream_.offset + segment.offset, segment.packed},
                                read_at_);
    if (!decoder) {
      failed_ = decoder.error();
      return fail(*failed_);
    }
    inline_ = std::move(*decoder);
    return {};
  }

  sys::Result<std::size_t, ReadError> read_inline(std::span<std::uint8_t> out) {
    const std::uint64_t left = segments_[current_].unpacked - taken_;
    auto got = inline_->read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left))));
    if (!got) return stop_with(got.error());
    if (*got == 0) return stop_with(ReadError::damaged());
    taken_ += *got;
    return *got;
  }

  // Gives the whole pages of `pages` below `offset` back to the system once a step of them lies
  // behind, and takes them off the memory charged.
  void release_behind(Pages& pages, std::uint64_t offset) {
    if (offset - pages.released() < limits_.release_step) return;
    const std::uint64_t released = pages.release_below(offset);
    const std::lock_guard lock(mutex_);
    charged_ -= released;
  }

  void release_output(Slot& slot) {
    if (slot.out.data() == nullptr) return;
    const std::uint64_t held = segments_[static_cast<std::size_t>(&slot - slots_.data())].unpacked - slot.out.released();
    slot.out = Pages();
    const std::lock_guard lock(mutex_);
    charged_ -= held;
  }

  void finish_segment() {
    Slot& slot = slots_[current_];
    if (slot.thread.joinable()) slot.thread.join();
    release_output(slot);
    inline_.reset();
    ++current_;
    taken_ = 0;
  }

  const FolderCoder coder_;
  const PackedStream stream_;
  const std::vector<Lzma2Segment> segments_;
  ReadAt read_at_;
  const DecodeThreads limits_;
  std::vector<Slot> slots_;  // one per segment, never resized: the workers hold references
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t charged_ = 0;  // memory of the segments started and not yet handed on; guarded
  unsigned running_ = 0;       // workers decoding; guarded
  std::atomic<bool> stop_{false};
  bool stop_starting_ = false;
  std::size_t current_ = 0;      // the segment handed on now
  std::uint64_t taken_ = 0;      // its bytes handed on
  std::size_t next_start_ = 0;   // the first segment neither started nor decoded here
  std::unique_ptr<FolderDecoder> inline_;  // decodes the current segment on this thread
  std::optional<ReadError> failed_;
};

}  // namespace

std::uint64_t lzma2_segment_memory(std::uint64_t packed, std::uint64_t unpacked, std::uint64_t dict_size) {
  const std::uint64_t decoder = dict_size + kDecoderExtra;
  if (packed > UINT64_MAX - decoder || unpacked > UINT64_MAX - decoder - packed) return UINT64_MAX;
  return packed + unpacked + decoder;
}

std::optional<std::unique_ptr<FolderDecoder>> open_parallel_lzma2(const FolderCoder& coder, PackedStream packed,
                                                                  std::uint64_t unpacked, const ReadAt& read_at,
                                                                  const DecodeThreads& threads) {
  if (threads.threads < 2) return std::nullopt;
  auto segments = lzma2_segments(read_at, packed, unpacked, threads.segment_min, kMaxSegments);
  if (!segments || segments->size() < 2) return std::nullopt;
  // Two segments at once, one handed on while the next is decoded, is the least that gains.
  bool pair_fits = false;
  for (std::size_t k = 0; k + 1 < segments->size() && !pair_fits; ++k) {
    const auto& a = (*segments)[k];
    const auto& b = (*segments)[k + 1];
    const std::uint64_t first = lzma2_segment_memory(a.packed, a.unpacked, dict_size(coder));
    const std::uint64_t second = lzma2_segment_memory(b.packed, b.unpacked, dict_size(coder));
    pair_fits = first <= threads.memory && second <= threads.memory - first;
  }
  if (!pair_fits) return std::nullopt;
  return std::unique_ptr<FolderDecoder>(
      std::make_unique<ParallelLzma2Decoder>(coder, packed, std::move(*segments), read_at, threads));
}

}  // namespace foreign::sevenzip
