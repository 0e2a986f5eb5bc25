/*
 * Computes parity volumes from data volumes and rebuilds lost data volumes from what is left. Both
 * directions treat the volumes as one stripe of equal shards, with shorter volumes padded by zeros
 * that are never stored in a data volume. shard_len fixes the common length, and piece_plan picks
 * how many bytes of every shard are held at once. The loops then walk the shards piece by piece:
 * read at offset x, encode or decode, write at the same offset. Cancellation is checked once per
 * piece, so output written before it remains.
 */
#include "core-recovery/volumes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core-recovery/rs.hpp"
#include "core-recovery/util.hpp"
#include "sys/checked.hpp"

namespace core_recovery::volumes {
namespace {

RecError unsupported(std::uint64_t k, std::uint64_t n) {
  return RecError::bad_geometry(fmt::format("томів {}, парності {}: не підтримується", k, n));
}

// The range checks must come before the casts: 4294967297 would otherwise become 1 in 32 bits and
// pass as a valid count.
bool shape_ok(std::uint64_t k, std::uint64_t n) {
  return k >= 1 && k <= 65535 && n >= 1 && n <= 65535 &&
         rs::shape_supported({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(n)});
}

// Bytes [x, x + shard.size()) of a volume `len` long: what lies below its length is read, the
// rest is zeros.
sys::Result<void, RecError> read_volume_piece(const ReadAt& reader, std::uint64_t len, std::uint64_t x,
                                              std::span<std::uint8_t> shard) {
  // For a volume of 100 bytes, a 64-byte piece at x = 64 gives start 64 and end 100: 36 bytes are
  // read and 28 zeroed. At x = 128 both ends clamp to 100 and nothing is read.
  const std::uint64_t start = std::min(len, x);
  const std::uint64_t end = std::min(len, x + shard.size());
  const auto real = static_cast<std::size_t>(end - start);
  if (real > 0) {
    if (auto r = reader.read_at(start, shard.first(real)); !r) return sys::fail(RecError::io_failure("читання тому", x, r.error()));
  }
  std::fill(shard.begin() + static_cast<std::ptrdiff_t>(real), shard.end(), std::uint8_t{0});
  return {};
}

}  // namespace

// Rounds the longest volume up to the block alignment: 100 bytes with alignment 64 give 128. An
// empty list, volumes that are all empty and a sum that overflows end in an error, so callers get
// a non-zero length.
sys::Result<std::uint64_t, RecError> shard_len(const RecConfig& c, const std::vector<std::uint64_t>& lengths) {
  const std::uint64_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  const std::uint64_t align = std::max<std::uint64_t>(c.block_align, 1);
  const std::uint64_t rest = longest % align;
  const auto rounded = rest == 0 ? std::optional<std::uint64_t>(longest) : sys::checked::add(longest, align - rest);
  if (!rounded || *rounded == 0) return sys::fail(RecError::bad_geometry("довжина шарда томів"));
  return *rounded;
}

// Entries of `parity` are dereferenced without a null check, unlike in restore, where null has a
// meaning. On success the shard length is returned, which is also the length written to each
// parity volume.
sys::Result<std::uint64_t, RecError> build_parity(const RecConfig& c, const std::vector<VolumeSource>& volumes,
                                                  const std::vector<const WriteAt*>& parity,
                                                  const Progress& progress) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(volumes.size());
  for (const VolumeSource& v : volumes) lengths.push_back(v.len);
  auto shard = shard_len(c, lengths);
  if (!shard) return sys::fail(shard.error());
  const std::uint64_t k = volumes.size();
  const std::uint64_t n = parity.size();
  if (!shape_ok(k, n)) return sys::fail(unsupported(k, n));

  const rs::Shape shape{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(n)};
  const std::uint64_t span = rs::parity_span(shape.parity);
  // A factor of 2 because `work` and `scratch` each hold `span` shards of one piece. The volumes
  // form a single unit, and this loop runs on the calling thread, so only the piece size of the
  // plan is used.
  const std::uint64_t piece = util::piece_plan(c, *shard, 2 * span, 1).piece;
  std::vector<std::uint8_t> work(static_cast<std::size_t>(span * piece));
  std::vector<std::uint8_t> scratch(work.size());

  for (std::uint64_t x = 0; x < *shard; x += piece) {
    if (progress.cancelled()) return sys::fail(RecError::cancelled());
    // The last piece may be shorter than the others; its shards are then packed at `len`, not at
    // `piece`.
    const std::uint64_t len = std::min(piece, *shard - x);
    const auto data = [&](std::uint32_t i, std::span<std::uint8_t> out) {
      return read_volume_piece(*volumes[i].reader, volumes[i].len, x, out);
    };
    if (auto r = rs::encode(shape, len, work, scratch, data, c.simd); !r) return sys::fail(r.error());
    for (std::uint64_t j = 0; j < n; ++j) {
      // Parity j starts at j * len in `work`: with len 64, parity 2 is bytes 128 to 191.
      if (auto r = parity[j]->write_at(x, std::span(work).subspan(j * len, len)); !r) {
        return sys::fail(RecError::io_failure("запис тому парності", x, r.error()));
      }
    }
    // Padding counts as progress too, so the total reaches k times the shard length whatever the
    // volume lengths are.
    progress.advance(ProgressPhase::Encode, k * len);
  }
  return *shard;
}

// A null pointer in `volumes` or `parity` marks a lost volume. `lengths` must hold the true length
// of lost volumes as well: it sets the shard length and where a rebuilt volume ends.
sys::Result<void, RecError> restore(const RecConfig& c, const std::vector<const ReadAt*>& volumes,
                                    const std::vector<std::uint64_t>& lengths,
                                    const std::vector<const ReadAt*>& parity,
                                    const std::vector<RestoreTarget>& targets, const Progress& progress) {
  if (volumes.size() != lengths.size()) {
    return sys::fail(RecError::bad_geometry("довжин томів не стільки, скільки томів"));
  }
  auto shard = shard_len(c, lengths);
  if (!shard) return sys::fail(shard.error());
  const std::uint64_t k = volumes.size();
  const std::uint64_t n = parity.size();
  const auto lost = static_cast<std::uint64_t>(std::count(volumes.begin(), volumes.end(), nullptr));
  const auto intact = n - static_cast<std::uint64_t>(std::count(parity.begin(), parity.end(), nullptr));
  // Each lost data volume needs one intact parity volume: 3 lost with 2 intact is refused before
  // anything is read or written.
  if (intact < lost) return sys::fail(RecError::parity_short(lost, intact));

  std::vector<bool> data_present(volumes.size());
  std::vector<bool> parity_present(parity.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) data_present[i] = volumes[i] != nullptr;
  for (std::size_t j = 0; j < parity.size(); ++j) parity_present[j] = parity[j] != nullptr;
  if (!shape_ok(k, n)) return sys::fail(unsupported(k, n));
  const auto decoder = rs::Decoder::make(data_present, parity_present);
  if (!decoder) return sys::fail(unsupported(k, n));

  const std::uint64_t piece = util::piece_plan(c, *shard, decoder->work_shards(), 1).piece;
  std::vector<std::uint8_t> work(static_cast<std::size_t>(decoder->work_shards() * piece));

  for (std::uint64_t x = 0; x < *shard; x += piece) {
    if (progress.cancelled()) return sys::fail(RecError::cancelled());
    const std::uint64_t len = std::min(piece, *shard - x);
    // Parity is read at the full piece length without padding, because build_parity writes whole
    // shards.
    const auto parity_source = [&](std::uint32_t j, std::span<std::uint8_t> out) -> sys::Result<void, RecError> {
      if (auto r = parity[j]->read_at(x, out); !r) return sys::fail(RecError::io_failure("читання тому парності", x, r.error()));
      return {};
    };
    // Dereferences volumes[i], so it may be asked only for volumes marked in data_present.
    const auto data_source = [&](std::uint32_t i, std::span<std::uint8_t> out) {
      return read_volume_piece(*volumes[i], lengths[i], x, out);
    };
    if (auto r = decoder->decode(len, work, parity_source, data_source, c.simd); !r) return sys::fail(r.error());
    for (const RestoreTarget& target : targets) {
      // A target that is out of range or names an intact volume is skipped without an error, so
      // existing data is not overwritten.
      if (target.volume >= k || volumes[target.volume] != nullptr) continue;
      const std::uint64_t vlen = lengths[target.volume];
      const std::uint64_t start = std::min(vlen, x);
      const std::uint64_t end = std::min(vlen, x + len);
      // Cuts the padding off again. A lost volume of 100 bytes gets 36 bytes from the 64-byte
      // piece at x = 64 and none from the one at 128. Past this check `start` equals x, so the
      // first restored byte belongs exactly there.
      if (end == start) continue;
      const auto restored = decoder->restored(work, len, static_cast<std::uint32_t>(target.volume));
      if (auto r = target.writer->write_at(start, restored.first(static_cast<std::size_t>(end - start))); !r) {
        return sys::fail(RecError::io_failure("запис тому", start, r.error()));
      }
    }
    progress.advance(ProgressPhase::Rebuild, k * len);
  }
  return {};
}

}  // namespace core_recovery::volumes
