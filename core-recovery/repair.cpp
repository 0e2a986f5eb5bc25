// Repairing what a scan found damaged in one recovery area: damaged data blocks are decoded
// stripe by stripe, piece by piece on scoped workers, and written back into the protected
// bytes; with rewrite on, damaged parity is re-encoded and hash entries and header copies are
// corrected as well.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core-recovery/area.hpp"
#include "core-recovery/rs.hpp"
#include "core-recovery/util.hpp"

namespace core_recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

// Smallest power of two not below n: 14 gives 16, 16 stays 16, 0 gives 1.
std::uint64_t next_pow2(std::uint64_t n) {
  std::uint64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// Positions count within a stripe: with S = 4, data block 9 is position 2 of stripe 1, as 9 = 1 +
// 2 · 4.
struct StripeDamage {
  std::vector<std::uint64_t> data;    // positions p: data block s + p·S
  std::vector<std::uint64_t> parity;  // positions q: parity block s + q·S
};

// Bytes of one worker's decode buffer that pieces are cut to fit (see AreaRepair::run).
constexpr std::uint64_t kWorkerBytes = std::uint64_t{16} << 20;

// One worker's buffers for one piece.
struct BufferSet {
  // Holds the decoder's shards and, after decoding, the restored data that repair_stripe writes
  // back.
  util::LargeBuffer decode;
  std::vector<std::uint8_t> columns;
  util::LargeBuffer encode_work;
  util::LargeBuffer encode_scratch;
  // A failed read gives up only this stripe, whereas a set error ends the whole repair.
  bool read_failed = false;
  std::optional<RecError> error;
};

// What the current stripe needs of every buffer set. The coder fills every shard it reads
// before reading it, so buffers only ever grow and are never cleared between stripes. Each
// worker grows its own set, so the first touch of fresh pages is spread over the workers
// instead of falling on the calling thread.
struct BufferNeed {
  std::size_t decode = 0;
  std::size_t encode = 0;  // each of the two encode buffers
};



// Single use: run groups the damage into stripes and sizes the buffers, repair_stripe takes one
// stripe at a time, and process_piece does the reading and coding on workers. Workers touch only
// their own BufferSet; writing, hashing and the report stay on the calling thread. The references
// must outlive the object.
class AreaRepair {
 public:
  AreaRepair(const RecArea& area, const RecConfig& c, const ReadAt& reader, const WriteAt& writer, bool rewrite,
             const Progress& progress)
      : area_(area), g_(area.geometry), c_(c), reader_(reader), writer_(writer), rewrite_(rewrite),
        progress_(progress), stripes_(g_.stripes()), span_(rs::parity_span(g_.stripe_parity)) {}

  sys::Result<RepairReport, RecError> run(const DamageMap& map);

 private:
  enum class StripeOutcome { Done, Abandoned };

  // Data blocks in stripe s, which must be below data_blocks or the subtraction wraps. With 10
  // blocks in 4 stripes, stripe 1 has (10 - 1 - 1) / 4 + 1 = 3 and stripe 2 has 7 / 4 + 1 = 2.
  [[nodiscard]] std::uint64_t stripe_data(std::uint64_t s) const { return (g_.data_blocks - 1 - s) / stripes_ + 1; }
  [[nodiscard]] std::uint64_t parity_at(std::uint64_t parity_block, std::uint64_t off) const {
    return area_.start + area_.layout.parity_off + parity_block * g_.block_size + off;
  }

  sys::Result<StripeOutcome, RecError> repair_stripe(std::uint64_t s, const StripeDamage& damage);
  void process_piece(std::uint64_t s, const rs::Decoder* decoder, const std::vector<bool>& data_present,
                     bool reencode, std::uint64_t off, std::uint64_t len, const BufferNeed& need,
                     BufferSet& set) const;
  sys::Result<void, RecError> update_hash(std::uint64_t index, const Bytes& hash);

  const RecArea& area_;
  const Geometry& g_;
  const RecConfig& c_;
  const ReadAt& reader_;
  const WriteAt& writer_;
  const bool rewrite_;
  const Progress& progress_;
  const std::uint64_t stripes_;
  const std::uint32_t span_;  // m

  util::PiecePlan plan_;
  std::vector<BufferSet> sets_;
  // One piece as currently stored; a single buffer is enough since only the calling thread
  // compares.
  Bytes compare_;
  RepairReport report_;
};

void AreaRepair::process_piece(std::uint64_t s, const rs::Decoder* decoder, const std::vector<bool>& data_present,
                               bool reencode, std::uint64_t off, std::uint64_t len, const BufferNeed& need,
                               BufferSet& set) const {
  // Sets are reused over batches and stripes, so flags from earlier work must go first.
  set.read_failed = false;
  set.error.reset();
  set.decode.grow(need.decode);
  set.encode_work.grow(need.encode);
  set.encode_scratch.grow(need.encode);
  // A block that cannot be read abandons the stripe afterwards; the piece goes on regardless.
  const auto data = [&](std::uint32_t i, std::span<std::uint8_t> shard) -> sys::Result<void, RecError> {
    if (!build::read_data_piece(reader_, g_, s + i * stripes_, off, shard)) set.read_failed = true;
    return {};
  };
  const auto parity = [&](std::uint32_t j, std::span<std::uint8_t> shard) -> sys::Result<void, RecError> {
    const std::uint64_t block = s + j * stripes_;
    if (!reader_.read_at(parity_at(block, off), shard)) {
      set.read_failed = true;
      return {};
    }
    // The keystream position counts from the start of the hash table, so parity begins at
    // hashes_len there, whatever its offset in the file.
    return protect::apply(area_.protect, c_, area_.layout.hashes_len + block * g_.block_size + off, shard);
  };
  const std::span<std::uint8_t> work = set.decode.bytes();
  if (decoder != nullptr) {
    if (set.columns.size() < decoder->columns_len(len)) set.columns.resize(decoder->columns_len(len));
    if (auto r = decoder->decode(len, work, set.columns, parity, data, c_.simd); !r) {
      set.error = std::move(r.error());
      return;
    }
  }
  // After a failed read the decoded shards are worthless, and repair_stripe drops the stripe, so
  // encoding is skipped.
  if (!reencode || set.read_failed) return;
  // Parity has to be computed from correct data, so blocks marked missing come from the decode
  // buffer and the others are read again. A missing block implies a decoder, as repair_stripe
  // makes one whenever data is damaged.
  const auto restored_or_read = [&](std::uint32_t i, std::span<std::uint8_t> shard) -> sys::Result<void, RecError> {
    if (data_present[i]) return data(i, shard);
    const auto restored = decoder->restored(work, len, i);
    std::copy(restored.begin(), restored.end(), shard.begin());
    return {};
  };
  const rs::Shape shape{static_cast<std::uint32_t>(data_present.size()), g_.stripe_parity};
  if (auto r = rs::encode(shape, len, set.encode_work.bytes(), set.encode_scratch.bytes(), restored_or_read, c_.simd); !r) {
    set.error = std::move(r.error());
  }
}

// Writes a hash entry only with rewrite on and only if it differs. The stored entry is unmasked
// before comparing; one that cannot be read is simply written.
sys::Result<void, RecError> AreaRepair::update_hash(std::uint64_t index, const Bytes& hash) {
  if (!rewrite_) return {};
  const std::uint64_t hl = c_.block_hash_len;
  const std::uint64_t at = area_.start + area_.layout.hashes_off + index * hl;
  Bytes stored(static_cast<std::size_t>(hl));
  if (reader_.read_at(at, stored)) {
    if (auto r = protect::apply(area_.protect, c_, index * hl, stored); !r) return r;
    if (stored == hash) return {};
  }
  Bytes out = hash;
  if (auto r = protect::apply(area_.protect, c_, index * hl, out); !r) return r;
  if (auto r = writer_.write_at(at, out); !r) return sys::fail(RecError::io_failure("запис хешу", at, r.error()));
  ++report_.hashes_rewritten;
  return {};
}

// Validates the stripe, then runs its pieces in batches of up to one per buffer set: workers code
// in parallel, and this thread afterwards writes and hashes the batch in order. Hash entries and
// counts follow only after the last piece.
sys::Result<AreaRepair::StripeOutcome, RecError> AreaRepair::repair_stripe(std::uint64_t s, const StripeDamage& damage) {
  if (progress_.cancelled()) return sys::fail(RecError::cancelled());
  const std::uint64_t k_s = stripe_data(s);
  const std::uint64_t m_count = g_.stripe_parity;
  std::vector<bool> data_present(static_cast<std::size_t>(k_s), true);
  std::vector<bool> parity_present(static_cast<std::size_t>(m_count), true);
  for (const std::uint64_t p : damage.data) {
    if (p >= k_s) return sys::fail(RecError::bad_geometry(fmt::format("смуга {}: позиція {}", s, p)));
    data_present[p] = false;
  }
  for (const std::uint64_t q : damage.parity) {
    if (q >= m_count) return sys::fail(RecError::bad_geometry(fmt::format("смуга {}: парність {}", s, q)));
    parity_present[q] = false;
  }

  std::optional<rs::Decoder> decoder;
  if (!damage.data.empty()) {
    decoder = rs::Decoder::make(data_present, parity_present);
    if (!decoder) return sys::fail(RecError::bad_geometry(fmt::format("смуга {}: декодування неможливе", s)));
  }
  const bool reencode = rewrite_ && !damage.parity.empty();
  // k_s is clamped before narrowing to 32 bits, where 2^32 + 5 would otherwise pass as 5.
  if (reencode && !rs::shape_supported({static_cast<std::uint32_t>(std::min<std::uint64_t>(k_s, 65536)),
                                        g_.stripe_parity})) {
    return sys::fail(RecError::bad_geometry(fmt::format("смуга {}", s)));
  }

  const std::uint64_t piece = plan_.piece;
  const BufferNeed need{decoder ? static_cast<std::size_t>(decoder->work_shards() * piece) : 0,
                        reencode ? static_cast<std::size_t>(span_ * piece) : 0};
  // One hasher per damaged block lives through all batches, because a hash covers the whole block
  // while a piece may be only part of it.
  std::vector<build::BlockHasher> data_hashers(damage.data.size());
  std::vector<bool> unchanged(damage.data.size(), true);
  std::vector<build::BlockHasher> parity_hashers(reencode ? damage.parity.size() : 0);

  const std::uint64_t bs = g_.block_size;
  const std::uint64_t pieces = ceil_div(bs, piece);
  const std::uint64_t workers = sets_.size();
  for (std::uint64_t first = 0; first < pieces; first += workers) {
    if (progress_.cancelled()) return sys::fail(RecError::cancelled());
    const std::uint64_t batch = std::min(pieces - first, workers);
    const auto piece_of = [&](std::uint64_t i) {
      const std::uint64_t off = (first + i) * piece;
      return std::pair{off, std::min(piece, bs - off)};
    };
    auto ran = util::run_tasks(batch, batch, [&]() -> util::Worker {
      return [&](std::uint64_t i) -> util::TaskResult {
        const auto [off, len] = piece_of(i);
        process_piece(s, decoder ? &*decoder : nullptr, data_present, reencode, off, len, need, sets_[i]);
        return {};
      };
    });
    if (!ran) return sys::fail(ran.error());

    // Pieces are taken in ascending order because the hashers need the block's bytes in sequence.
    for (std::uint64_t i = 0; i < batch; ++i) {
      BufferSet& set = sets_[i];
      if (set.error) return sys::fail(std::move(*set.error));
      // Hash entries stay untouched here, and run lists the stripe's damaged blocks as lost.
      if (set.read_failed) return StripeOutcome::Abandoned;
      const auto [off, len] = piece_of(i);
      for (std::size_t d = 0; d < damage.data.size(); ++d) {
        const std::uint64_t p = damage.data[d];
        const auto restored = decoder->restored(set.decode.bytes(), len, static_cast<std::uint32_t>(p));
        const build::ByteRange range = build::data_piece(g_, s + p * stripes_, off, len);
        // The last data block can end early, and a piece may then hold fewer real bytes than len,
        // even none. Only real bytes are read and written; the comparison takes the rest as zeros,
        // and the hash runs over the full len.
        const auto real = static_cast<std::size_t>(range.end - range.start);
        const auto current = std::span(compare_).first(len);
        const bool read = !real || static_cast<bool>(reader_.read_at(range.start, current.first(real)));
        std::fill(current.begin() + static_cast<std::ptrdiff_t>(real), current.end(), std::uint8_t{0});
        // One unreadable or differing piece is enough to count the block as restored; otherwise it
        // already held the right bytes.
        if (!read || !std::equal(current.begin(), current.end(), restored.begin())) unchanged[d] = false;
        if (real > 0) {
          if (auto r = writer_.write_at(range.start, restored.first(real)); !r) {
            return sys::fail(RecError::io_failure("запис даних", range.start, r.error()));
          }
        }
        data_hashers[d].update(restored);
      }
      if (reencode) {
        for (std::size_t d = 0; d < damage.parity.size(); ++d) {
          const std::uint64_t q = damage.parity[d];
          const std::uint64_t block = s + q * stripes_;
          // Shards are packed by len, not by the planned piece size, so a short final piece shifts
          // them.
          const auto fresh = set.encode_work.bytes().subspan(q * len, len);
          // Hashed before apply, which masks fresh in place: the hash covers the plain parity.
          parity_hashers[d].update(fresh);
          if (auto r = protect::apply(area_.protect, c_, area_.layout.hashes_len + block * bs + off, fresh); !r) {
            return sys::fail(r.error());
          }
          const std::uint64_t at = parity_at(block, off);
          if (auto r = writer_.write_at(at, fresh); !r) {
            return sys::fail(RecError::io_failure("запис парності", at, r.error()));
          }
        }
      }
      progress_.advance(ProgressPhase::Rebuild, len * (k_s + m_count));
    }
  }

  for (std::size_t d = 0; d < damage.data.size(); ++d) {
    const std::uint64_t block = s + damage.data[d] * stripes_;
    ++(unchanged[d] ? report_.unchanged : report_.restored);
    if (auto r = update_hash(block, data_hashers[d].finish(c_, block)); !r) return sys::fail(r.error());
  }
  for (std::size_t d = 0; d < parity_hashers.size(); ++d) {
    // The hash table lists data blocks first, then parity: with 10 data blocks and 4 stripes,
    // parity position 1 of stripe 2 is entry 10 + 2 + 4 = 16.
    const std::uint64_t index = g_.data_blocks + s + damage.parity[d] * stripes_;
    if (auto r = update_hash(index, parity_hashers[d].finish(c_, index)); !r) return sys::fail(r.error());
    ++report_.parity_rewritten;
  }
  return StripeOutcome::Done;
}

sys::Result<RepairReport, RecError> AreaRepair::run(const DamageMap& map) {
  // Block numbers mean nothing under another geometry and would direct writes to the wrong places.
  if (map.geometry != g_) return sys::fail(RecError::bad_geometry("карта пошкоджень від іншої області"));
  const std::uint64_t parity_blocks = stripes_ * g_.stripe_parity;
  const bool inside = std::all_of(map.damaged_data.begin(), map.damaged_data.end(),
                                  [&](std::uint64_t b) { return b < g_.data_blocks; }) &&
                      std::all_of(map.damaged_parity.begin(), map.damaged_parity.end(),
                                  [&](std::uint64_t p) { return p < parity_blocks; });
  if (!inside) return sys::fail(RecError::bad_geometry("карта пошкоджень: номер блоку за межами"));

  std::map<std::uint64_t, StripeDamage> by_stripe;
  for (const std::uint64_t b : map.damaged_data) by_stripe[b % stripes_].data.push_back(b / stripes_);
  for (const std::uint64_t p : map.damaged_parity) by_stripe[p % stripes_].parity.push_back(p / stripes_);
  report_.damaged_data = map.damaged_data.size();

  std::vector<std::uint64_t> lost_blocks;
  std::vector<std::pair<std::uint64_t, StripeDamage>> tasks;
  for (auto& [s, damage] : by_stripe) {
    std::sort(damage.data.begin(), damage.data.end());
    std::sort(damage.parity.begin(), damage.parity.end());
    // A stripe with M parity blocks can make up for M missing blocks, data and parity together.
    // With M = 2, two data blocks and one parity block are too many, and the data blocks go to
    // lost_blocks without an attempt.
    if (damage.data.size() + damage.parity.size() > g_.stripe_parity) {
      for (const std::uint64_t p : damage.data) lost_blocks.push_back(s + p * stripes_);
    } else if (!damage.data.empty() || (rewrite_ && !damage.parity.empty())) {
      tasks.emplace_back(s, std::move(damage));
    }
  }

  std::uint64_t need = 1;
  for (const auto& [s, damage] : tasks) {
    // Shards one worker needs for the most demanding stripe. 10 data blocks and a span of 4 decode
    // in next_pow2(14) = 16 shards, and encoding adds two buffers of 4, making 24.
    const std::uint64_t decode = damage.data.empty() ? 0 : next_pow2(stripe_data(s) + span_);
    const std::uint64_t encode = rewrite_ && !damage.parity.empty() ? 2 * std::uint64_t{span_} : 0;
    need = std::max(need, decode + encode);
  }
  plan_ = util::piece_plan(c_, g_.block_size, need, 1);
  // A worker's buffers are fresh memory on every repair, and the system clears each fresh page
  // before first use: on a volume of thousands of blocks that clearing cost more than all the
  // coding. Smaller pieces keep the buffers small and reuse them across pieces; the price is
  // more, shorter reads.
  const std::uint64_t align = std::max<std::uint64_t>(c_.block_align, 1);
  // Doubles from the alignment while need shards of the doubled size fit in kWorkerBytes. For need
  // 24 and alignment 64 it ends at 524288: 24 of those are 12 MiB, and twice that would pass 16
  // MiB.
  std::uint64_t small_piece = align;
  while (small_piece * 2 * need <= kWorkerBytes) small_piece *= 2;
  // The piece may only shrink from what piece_plan allowed; compare_ is sized afterwards to hold a
  // full one.
  plan_.piece = std::min(plan_.piece, small_piece);
  sets_.resize(static_cast<std::size_t>(plan_.threads));
  compare_.assign(static_cast<std::size_t>(plan_.piece), 0);

  for (const auto& [s, damage] : tasks) {
    auto outcome = repair_stripe(s, damage);
    if (!outcome) return sys::fail(outcome.error());
    if (*outcome == StripeOutcome::Abandoned) {
      report_.failed_stripes.push_back(s);
      for (const std::uint64_t p : damage.data) lost_blocks.push_back(s + p * stripes_);
    }
  }

  if (rewrite_) {
    // Only a copy found bad is written, and only once every stripe has been handled without an
    // error.
    const std::pair<bool, std::uint64_t> copies[] = {{area_.copy1_ok, 0}, {area_.copy2_ok, area_.layout.copy2_off}};
    for (std::size_t i = 0; i < 2; ++i) {
      if (copies[i].first) continue;
      const std::uint64_t at = area_.start + copies[i].second;
      if (auto r = writer_.write_at(at, i == 0 ? area_.copy1 : area_.copy2); !r) {
        return sys::fail(RecError::io_failure("запис заголовка", at, r.error()));
      }
      ++report_.headers_rewritten;
    }
  }

  // Block numbers arrive stripe by stripe, such as 1, 5, 2, and are put in order before
  // lost_ranges. The count is taken before the move.
  std::sort(lost_blocks.begin(), lost_blocks.end());
  report_.unrecoverable = lost_blocks.size();
  report_.lost = area::lost_ranges(g_, std::move(lost_blocks));
  return std::move(report_);
}

}  // namespace

sys::Result<RepairReport, RecError> RecArea::repair(const RecConfig& config, const ReadAt& reader,
                                                    const WriteAt& writer, const DamageMap& map, bool rewrite,
                                                    const Progress& progress) const {
  return AreaRepair(*this, config, reader, writer, rewrite, progress).run(map);
}

}  // namespace core_recovery
