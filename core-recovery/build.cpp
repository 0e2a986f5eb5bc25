/*
 * Builds a recovery area over a range of protected bytes: a table of block hashes, the parity
 * blocks and two header copies. append_section plans the geometry and hands over to build::build,
 * which hashes the data on workers, encodes parity on workers, then reads the parity back to hash
 * it. In a keyed area one keystream covers the hash table and then the parity, so each write must
 * pass the position that matches its place in that sequence. The source is read once for hashes
 * and again for parity, so it must not change during a build.
 */
#include "core-recovery/build.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core-crypto/recovery_keystream.hpp"
#include "core-crypto/sodium.hpp"
#include "core-recovery/header.hpp"
#include "core-recovery/rs.hpp"
#include "core-recovery/util.hpp"
#include "sys/checked.hpp"

namespace core_recovery {
namespace {

using sys::checked::saturating_add;
using sys::checked::saturating_mul;

constexpr const char* kWriteArea = "запис відновлення";

using sys::checked::ceil_div;

// Shifting instead of copying memory fixes the byte order on every host: 258 becomes 2, 1 and six
// zeros. Block hashes depend on these bytes.
std::array<std::uint8_t, 8> le64(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

sys::Result<void, RecError> write_area(const WriteAt& target, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  if (auto r = target.write_at(at, bytes); !r) return sys::fail(RecError::io_failure(kWriteArea, at, r.error()));
  return {};
}

// In a plain area `protect` keeps its default state; only the keyed path fills it.
struct HeaderCopies {
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
  ProtectState protect;
};

// Plain copies are made from one header with a flag telling first from second. Keyed copies seal
// the same plaintext twice, so either one alone yields both the header and the keystream nonce.
sys::Result<HeaderCopies, RecError> make_copies(const std::vector<std::uint8_t>& header, const RecKeys* keys) {
  HeaderCopies copies;
  if (keys == nullptr) {
    auto first = header_copy(header, true);
    if (!first) return sys::fail(first.error());
    auto second = header_copy(header, false);
    if (!second) return sys::fail(second.error());
    copies.first = std::move(*first);
    copies.second = std::move(*second);
    return copies;
  }
  // header ‖ R, R being the keystream nonce of this area; each copy seals it under its own nonce.
  std::vector<std::uint8_t> plain = header;
  plain.resize(header.size() + core_crypto::aead::kNonceLength);
  // This is a view into `plain`, not a copy. The random fill writes the nonce straight into the
  // plaintext to be sealed, and `plain` must not be resized while the view is in use.
  const auto nonce = std::span(plain).subspan(header.size());
  if (auto r = core_crypto::sodium::random_fill(nonce); !r) return sys::fail(RecError::crypto_failure(r.error()));
  auto first = keys->suite.seal_recovery_header(keys->header_key, plain);
  if (!first) return sys::fail(RecError::crypto_failure(first.error()));
  auto second = keys->suite.seal_recovery_header(keys->header_key, plain);
  if (!second) return sys::fail(RecError::crypto_failure(second.error()));
  copies.first = std::move(*first);
  copies.second = std::move(*second);
  // The state takes the very nonce sealed in the copies; with any other, a reader who opened a
  // header could not undo the keystream.
  copies.protect = build::keyed_state(*keys, nonce);
  return copies;
}

// Consecutive hash-table entries not yet written, flushed a block's worth at a time.
class HashTableWriter {
 public:
  // Adding flushes as soon as flush_at is reached, so the buffer stays below flush_at plus one
  // entry and the reserve covers it. The config, target and protect state are held by reference
  // and must outlive the writer.
  HashTableWriter(const RecConfig& c, const WriteAt& target, const ProtectState& protect, std::uint64_t table_at,
                  std::uint64_t flush_at)
      : c_(c), target_(target), protect_(protect), table_at_(table_at), flush_at_(flush_at) {
    pending_.reserve(static_cast<std::size_t>(flush_at + c.block_hash_len));
  }

  // Entries carry no index: their place in the table is the order of the calls. Data hashes must
  // therefore come first, in block order, followed by the parity hashes.
  sys::Result<void, RecError> add(std::span<const std::uint8_t> hash) {
    pending_.insert(pending_.end(), hash.begin(), hash.end());
    ++count_;
    if (pending_.size() >= flush_at_) return flush();
    return {};
  }

  // Writes what is pending and does nothing when there is nothing. The keystream is applied to the
  // buffer in place, so after a failed write the writer must be dropped, not flushed again.
  sys::Result<void, RecError> flush() {
    if (pending_.empty()) return {};
    // The offset within the table is also the keystream position, since the table comes first in
    // the stream. With 16-byte entries and a 512-byte threshold, the second flush starts at entry
    // 32, position 512.
    const std::uint64_t position = first_ * c_.block_hash_len;
    if (auto r = protect::apply(protect_, c_, position, pending_); !r) return r;
    if (auto r = write_area(target_, table_at_ + position, pending_); !r) return r;
    pending_.clear();
    first_ += count_;
    count_ = 0;
    return {};
  }

 private:
  const RecConfig& c_;
  const WriteAt& target_;
  const ProtectState& protect_;
  std::uint64_t table_at_;
  std::uint64_t flush_at_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
};

// The hash of every data block, block_hash_len bytes each in block order. The blocks are cut
// into runs of consecutive ones, several per worker so that a slow read does not leave the
// others idle at the end.
sys::Result<std::vector<std::uint8_t>, RecError> hash_data_blocks(const RecConfig& c, const ReadAt& source,
                                                                  const Geometry& g, const Progress& progress) {
  const std::uint64_t hash_len = c.block_hash_len;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(g.data_blocks * hash_len));
  const std::uint64_t threads = std::max<std::uint64_t>(c.threads, 1);
  // Capping the runs at the number of blocks keeps each run non-empty when there are few blocks.
  const std::uint64_t runs = std::min(g.data_blocks, threads * 4);
  const auto hashed = util::run_tasks(threads, runs, [&]() -> util::Worker {
    // Each call of the factory allocates its own block buffer, so two workers never read into the
    // same one. The shared pointer keeps it alive as long as the returned closure.
    auto block = std::make_shared<std::vector<std::uint8_t>>(g.block_size);
    return [&, block](std::uint64_t run) -> util::TaskResult {
      // Neighbouring runs use the same formula for their common border, so no block is skipped or
      // hashed twice. With 79 blocks and 32 runs, the first three cover blocks 0 to 1, 2 to 3 and
      // 4 to 6.
      const std::uint64_t first = run * g.data_blocks / runs;
      const std::uint64_t end = (run + 1) * g.data_blocks / runs;
      for (std::uint64_t i = first; i < end; ++i) {
        if (progress.cancelled()) return sys::fail(RecError::cancelled());
        if (auto r = build::read_data_piece(source, g, i, 0, *block); !r) {
          return sys::fail(RecError::io_failure("читання даних", build::data_block_start(g, i), r.error()));
        }
        const auto hash = build::block_hash(c, *block, i);
        // Each block has its own slot in the output, sized beforehand, so workers write without a
        // lock and the result does not depend on which run finishes first.
        std::copy(hash.begin(), hash.end(), out.begin() + static_cast<std::ptrdiff_t>(i * hash_len));
        progress.advance(ProgressPhase::HashData, g.block_size);
      }
      return {};
    };
  });
  if (!hashed) return sys::fail(hashed.error());
  return out;
}

// Holds what the encoding tasks share, mostly by reference. Tasks only read it; the buffers that
// change are passed to run by each worker.
struct EncodeJob {
  const RecConfig& c;
  const ReadAt& source;
  const WriteAt& target;
  const Geometry& g;
  const ProtectState& protect;
  const Progress& progress;
  std::uint64_t parity_at;   // absolute offset of parity block 0
  std::uint64_t hashes_len;  // keystream position of parity block 0
  std::uint64_t stripes;
  std::uint64_t piece;
  std::uint64_t pieces_per_block;
  std::uint32_t span;  // m

  // One task encodes one piece of one stripe: the same byte range from each of its data blocks
  // gives that range of its parity blocks. Tasks write to separate ranges, so their order does not
  // matter, but the source and target must accept calls from several workers.
  sys::Result<void, RecError> run(std::uint64_t task, std::vector<std::uint8_t>& work,
                                  std::vector<std::uint8_t>& scratch) const {
    if (progress.cancelled()) return sys::fail(RecError::cancelled());
    // With four pieces of 128 bytes per 512-byte block, task 13 is stripe 3 at offset 128.
    const std::uint64_t s = task / pieces_per_block;
    const std::uint64_t off = (task % pieces_per_block) * piece;
    // The last piece is shorter when the piece size does not divide the block: pieces of 200 in a
    // block of 512 end with one of 112.
    const std::uint64_t len = std::min<std::uint64_t>(piece, g.block_size - off);
    // Stripes can differ by one data block. For 79 blocks in 8 stripes, stripe 6 gets 72 / 8 + 1 =
    // 10 and stripe 7 gets 71 / 8 + 1 = 9.
    const std::uint64_t k_s = s < stripes ? (g.data_blocks - 1 - s) / stripes + 1 : 0;
    // The clamp stops a huge K from wrapping to a small valid one in the 32-bit cast. The check
    // below looks at the unclamped value and still refuses it.
    const rs::Shape shape{static_cast<std::uint32_t>(std::min<std::uint64_t>(k_s, 65536)), g.stripe_parity};
    if (k_s < 1 || k_s > 65535 || !rs::shape_supported(shape)) {
      return sys::fail(RecError::bad_geometry(fmt::format("смуга {}: K = {}, M = {}", s, k_s, g.stripe_parity)));
    }
    const auto data = [&](std::uint32_t i, std::span<std::uint8_t> shard) -> sys::Result<void, RecError> {
      // The blocks of a stripe lie a full stripe count apart, so stripe 3 of 8 reads blocks 3, 11,
      // 19 and so on. Damage to a run of neighbouring blocks is thereby spread over several
      // stripes.
      const std::uint64_t block = s + i * stripes;
      if (auto r = build::read_data_piece(source, g, block, off, shard); !r) {
        return sys::fail(RecError::io_failure("читання даних", build::data_block_start(g, block), r.error()));
      }
      return {};
    };
    if (auto r = rs::encode(shape, len, work, scratch, data, c.simd); !r) return r;
    for (std::uint32_t j = 0; j < g.stripe_parity; ++j) {
      // Parity is interleaved like data: shard 1 of stripe 3 with 8 stripes is parity block 11, at
      // 11 * 512 + off. The same x serves twice, added to hashes_len for the keystream and to
      // parity_at for the file.
      const std::uint64_t x = (s + j * stripes) * g.block_size + off;
      const auto shard = std::span(work).subspan(j * len, len);
      if (auto r = protect::apply(protect, c, hashes_len + x, shard); !r) return r;
      if (auto r = write_area(target, parity_at + x, shard); !r) return r;
    }
    progress.advance(ProgressPhase::Encode, len * k_s);
    return {};
  }
};

}  // namespace

namespace build {

// The index goes in after the contents, so a block with the right bytes at the wrong place does
// not match. The digest is cut to block_hash_len, or kept whole if it is shorter.
std::vector<std::uint8_t> BlockHasher::finish(const RecConfig& c, std::uint64_t index) {
  hasher_.update(le64(index));
  const core_crypto::hash::Digest digest = hasher_.finalize();
  const std::size_t n = std::min<std::size_t>(c.block_hash_len, digest.size());
  return {digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::uint8_t> block_hash(const RecConfig& c, std::span<const std::uint8_t> block, std::uint64_t index) {
  BlockHasher hasher;
  hasher.update(block);
  return hasher.finish(c, index);
}

// Blocks past the end start at covered_len: with 40000 bytes in blocks of 512, block 78 starts at
// 39936 and block 79 at 40000. The saturating product keeps huge block numbers from wrapping to a
// low offset.
std::uint64_t data_block_start(const Geometry& g, std::uint64_t block) {
  return std::min(saturating_mul<std::uint64_t>(block, g.block_size), g.covered_len);
}

// Gives the real bytes behind a piece, clamped so that start never exceeds end and end never
// exceeds covered_len. For block 78 of 40000 bytes, offset 0 with length 512 gives [39936, 40000),
// and offset 128 gives an empty range at 40000.
ByteRange data_piece(const Geometry& g, std::uint64_t block, std::uint64_t off, std::uint64_t len) {
  const std::uint64_t block_start = data_block_start(g, block);
  const std::uint64_t block_end = std::min(saturating_add<std::uint64_t>(block_start, g.block_size), g.covered_len);
  const std::uint64_t start = std::min(saturating_add(block_start, off), block_end);
  const std::uint64_t end = std::min(saturating_add(start, len), block_end);
  return {start, end};
}

// Fills the whole of `out`, with zeros where the data ends. Hashing and encoding both rely on this
// padding, and a reader must pad the same way or the last block will not match. A piece wholly
// past the end makes no read at all.
IoResult read_data_piece(const ReadAt& reader, const Geometry& g, std::uint64_t block, std::uint64_t off,
                         std::span<std::uint8_t> out) {
  const ByteRange range = data_piece(g, block, off, out.size());
  const std::size_t real = static_cast<std::size_t>(range.end - range.start);
  if (real > 0) {
    if (auto r = reader.read_at(range.start, out.first(real)); !r) return r;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(real), out.end(), std::uint8_t{0});
  return {};
}

ProtectState keyed_state(const RecKeys& keys, std::span<const std::uint8_t> nonce) {
  core_crypto::aead::Nonce bound{};
  std::copy_n(nonce.begin(), std::min(nonce.size(), bound.size()), bound.begin());
  return ProtectState{std::make_shared<core_crypto::suite::SuiteKeystream>(keys.suite, keys.stream_key, bound)};
}

// `a` is the absolute start of the area in the target. The target must be readable too, since the
// parity is read back from it.
sys::Result<BuildInfo, RecError> build(const RecConfig& c, const ReadAt& source, const Geometry& g,
                                       const RecKeys* keys, const ReadWriteAt& target, std::uint64_t a,
                                       const Progress& progress) {
  if (auto r = g.check(c); !r) return sys::fail(r.error());
  const bool keyed = keys != nullptr;
  // Sealed header copies are longer than plain ones, so the offsets depend on whether keys are
  // given.
  auto layout = g.layout_with(c, keyed, RecHeader::encoded_len(c));
  if (!layout) return sys::fail(layout.error());
  auto header = RecHeader::encode(c, g);
  if (!header) return sys::fail(header.error());
  auto copies = make_copies(*header, keys);
  if (!copies) return sys::fail(copies.error());
  if (copies->first.size() != layout->copy_len) {
    return sys::fail(RecError::registry_mismatch("довжина копії заголовка не збігається з розкладкою"));
  }
  // Checked once here, so that the later sums of `a` and an offset inside the area cannot wrap.
  if (!sys::checked::add(a, layout->total_len)) return sys::fail(RecError::bad_geometry("зсув області"));

  const std::uint64_t bs = g.block_size;
  const std::uint64_t stripes = g.stripes();
  const std::uint64_t parity_blocks = stripes * g.stripe_parity;  // fits: the layout was computed
  const ProtectState& protect = copies->protect;
  HashTableWriter hashes(c, target, protect, a + layout->hashes_off, bs);

  // Data blocks, hashed on the workers; the table takes their hashes in order.
  auto data_hashes = hash_data_blocks(c, source, g, progress);
  if (!data_hashes) return sys::fail(data_hashes.error());
  const std::span<const std::uint8_t> all_data_hashes(*data_hashes);
  for (std::uint64_t i = 0; i < g.data_blocks; ++i) {
    if (auto r = hashes.add(all_data_hashes.subspan(static_cast<std::size_t>(i * c.block_hash_len),
                                                    static_cast<std::size_t>(c.block_hash_len)));
        !r) {
      return sys::fail(r.error());
    }
  }
  // Writes the partly filled tail. After 79 entries of 16 bytes, flushed at 512, 15 are still
  // pending; the parity hashes then continue at byte 1264 of the table.
  if (auto r = hashes.flush(); !r) return sys::fail(r.error());
  std::vector<std::uint8_t> block(static_cast<std::size_t>(bs));

  // Parity, stripe by stripe and piece by piece, on the workers.
  const std::uint32_t span = rs::parity_span(g.stripe_parity);
  // The factor 2 stands for the two buffers each worker holds, work and scratch, both span pieces
  // long.
  const util::PiecePlan plan = util::piece_plan(c, bs, 2 * std::uint64_t{span}, stripes);
  const std::uint64_t pieces_per_block = ceil_div(bs, plan.piece);
  const auto tasks = sys::checked::mul(stripes, pieces_per_block);
  if (!tasks) return sys::fail(RecError::bad_geometry("задачі"));
  const EncodeJob job{c,       source,  target, g, protect, progress, a + layout->parity_off, layout->hashes_len,
                      stripes, plan.piece, pieces_per_block, span};
  const std::size_t buffer_len = static_cast<std::size_t>(span * plan.piece);
  auto encoded = util::run_tasks(plan.threads, *tasks, [&job, buffer_len]() -> util::Worker {
    auto work = std::make_shared<std::vector<std::uint8_t>>(buffer_len);
    auto scratch = std::make_shared<std::vector<std::uint8_t>>(buffer_len);
    return [&job, work, scratch](std::uint64_t task) { return job.run(task, *work, *scratch); };
  });
  if (!encoded) return sys::fail(encoded.error());

  // Parity blocks, read back and hashed on this thread.
  for (std::uint64_t p = 0; p < parity_blocks; ++p) {
    if (progress.cancelled()) return sys::fail(RecError::cancelled());
    const std::uint64_t at = a + layout->parity_off + p * bs;
    if (auto r = target.read_at(at, block); !r) return sys::fail(RecError::io_failure("читання парності", at, r.error()));
    // Applying the keystream again at the position used for writing gives back the plain parity,
    // so the hashes cover the content and not its protected form.
    if (auto r = protect::apply(protect, c, layout->hashes_len + p * bs, block); !r) return sys::fail(r.error());
    // Parity indexes continue after the data blocks: with 79 of those, parity block 0 is hashed as
    // 79.
    if (auto r = hashes.add(block_hash(c, block, g.data_blocks + p)); !r) return sys::fail(r.error());
    progress.advance(ProgressPhase::HashParity, bs);
  }
  if (auto r = hashes.flush(); !r) return sys::fail(r.error());

  // The header copies last: until both are written the area does not look complete.
  if (auto r = write_area(target, a + layout->copy2_off, copies->second); !r) return sys::fail(r.error());
  if (auto r = write_area(target, a, copies->first); !r) return sys::fail(r.error());

  return BuildInfo{g, *layout, a, stripes, parity_blocks, plan.piece, plan.threads};
}

}  // namespace build

// Source and target are the same store here. An empty optional means that the plan called for no
// area; it is a success, and nothing has been written.
sys::Result<std::optional<Section>, RecError> append_section(const RecConfig& c, const ReadWriteAt& store,
                                                             std::uint64_t covered_len, std::uint8_t pct,
                                                             const RecKeys* keys, std::uint64_t offset,
                                                             const Progress& progress) {
  auto planned = Geometry::plan(c, covered_len, pct);
  if (!planned) return sys::fail(planned.error());
  if (!*planned) return std::optional<Section>{};
  // An area starting inside the protected bytes would overwrite data while it is being hashed and
  // encoded. A gap between covered_len and the area is accepted.
  if (offset < covered_len) {
    return sys::fail(RecError::bad_geometry(
        fmt::format("область за зсувом {} перекриває захищені байти [0, {})", offset, covered_len)));
  }
  auto info = build::build(c, store, **planned, keys, store, offset, progress);
  if (!info) return sys::fail(info.error());
  return std::optional<Section>{Section{offset, info->layout.total_len, *info}};
}

}  // namespace core_recovery
