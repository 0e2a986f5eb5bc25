/*
 * Opens the recovery area of a file, maps the damage and, on request, starts the repair. Opening
 * looks for a header copy that decodes and fits its place, takes geometry and layout from it, and
 * notes which of the two stored copies agree with it. The scan builds on that state: it hashes
 * data and parity blocks, compares them with the stored table and counts the damage per stripe,
 * which decides what is lost. Damaged blocks are findings in the DamageMap, not errors.
 * check_and_repair runs these steps in the order they depend on.
 */
#include "core-recovery/area.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "core-recovery/header.hpp"
#include "core-recovery/util.hpp"
#include "sys/checked.hpp"

namespace core_recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Length of the nonce that ends the plaintext of a sealed header copy. open_keyed refuses a
// configuration whose nonce_len differs.
constexpr std::uint64_t kAreaNonceLen = 24;
// Bytes of blocks one scan task reads and hashes: enough to keep a worker busy well beyond
// the cost of handing out the task, small enough that a few workers share a small volume.
constexpr std::uint64_t kScanRunBytes = std::uint64_t{4} << 20;

using sys::checked::ceil_div;

// Reads a little-endian number: the bytes 2C 01 00 00 give 300.
std::optional<std::uint32_t> read_u32(const ReadAt& file, std::uint64_t at) {
  std::array<std::uint8_t, 4> b{};
  if (!file.read_at(at, b)) return std::nullopt;
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

// The buffer is allocated before the read, so callers must bound len first: the plain copies hold
// it to header_max, and the keyed path takes it from the configuration.
std::optional<Bytes> read_bytes(const ReadAt& file, std::uint64_t at, std::uint64_t len) {
  if (!sys::checked::add(at, len)) return std::nullopt;
  Bytes out(static_cast<std::size_t>(len));
  if (!file.read_at(at, out)) return std::nullopt;
  return out;
}

// A plain copy 1: its length first, then the header.
std::optional<Bytes> plain_copy_at_start(const RecConfig& c, const ReadAt& file, std::uint64_t start) {
  const auto len = read_u32(file, start);
  // The length comes from the file and may be damaged, so it is bounded before it sizes a buffer.
  if (!len || *len == 0 || *len > c.header_max) return std::nullopt;
  const auto at = sys::checked::add<std::uint64_t>(start, 4);
  if (!at) return std::nullopt;
  return read_bytes(file, *at, *len);
}

// A plain copy 2: the header, then its length, ending at `end`.
std::optional<Bytes> plain_copy_ending_at(const RecConfig& c, const ReadAt& file, std::uint64_t end) {
  if (end < 4) return std::nullopt;
  const auto len = read_u32(file, end - 4);
  // The last test keeps the subtraction below from wrapping. With end 1000 and length 300, the
  // header is bytes 696 to 995 and its length field starts at 996.
  if (!len || *len == 0 || *len > c.header_max || end - 4 < *len) return std::nullopt;
  return read_bytes(file, end - 4 - *len, *len);
}

// What a header yields once accept has passed it.
struct Accepted {
  Geometry geometry;
  AreaLayout layout;
};

// Decodes a header and keeps it only if it fits the place it was found in. With a known place, the
// layout must fill exactly known->len bytes and the area must not start before covered_len: a
// header covering 9000 bytes is refused for an area at 8800. A null known leaves the place for the
// caller to check.
std::optional<Accepted> accept(const RecConfig& c, std::span<const std::uint8_t> header, bool keyed,
                               const AreaKnown* known, std::optional<std::uint64_t> expected_covered) {
  auto g = RecHeader::decode(c, header);
  if (!g) return std::nullopt;
  auto layout = g->layout_with(c, keyed, header.size());
  if (!layout) return std::nullopt;
  if (known != nullptr && (layout->total_len != known->len || known->start < g->covered_len)) return std::nullopt;
  if (expected_covered && g->covered_len != *expected_covered) return std::nullopt;
  return Accepted{*g, *layout};
}

// Fills in what both header copies share. The caller still has to set the copy flags and bytes
// and, for a keyed area, the protection.
RecArea opened(const Accepted& a, std::uint64_t start) {
  RecArea area;
  area.geometry = a.geometry;
  area.layout = a.layout;
  area.start = start;
  return area;
}

// Tries copy 1, then copy 2, and takes the first that accept passes. If both are acceptable but
// differ, copy 1 wins and copy 2 is reported as not ok.
sys::Result<RecArea, RecError> open_plain(const RecConfig& c, const ReadAt& file, const AreaKnown& known,
                                          std::optional<std::uint64_t> expected_covered) {
  const auto end = sys::checked::add(known.start, known.len);
  if (!end) return sys::fail(RecError::both_copies());
  const std::optional<Bytes> stored[2] = {plain_copy_at_start(c, file, known.start),
                                          plain_copy_ending_at(c, file, *end)};
  for (const auto& candidate : stored) {
    if (!candidate) continue;
    const auto a = accept(c, *candidate, false, &known, expected_covered);
    if (!a) continue;
    RecArea area = opened(*a, known.start);
    // Compares contents, so a copy is ok only if it was read and equals the accepted header byte
    // for byte.
    area.copy1_ok = stored[0] == candidate;
    area.copy2_ok = stored[1] == candidate;
    // Both copies are rebuilt from the accepted header, so the area holds a good version of each
    // even when one stored copy is damaged.
    area.copy1 = *header_copy(*candidate, true);
    area.copy2 = *header_copy(*candidate, false);
    return area;
  }
  return sys::fail(RecError::both_copies());
}

// With only the end known, copy 2 is the one that can be located, so it alone decides whether the
// area opens. Its layout gives the total length and with it the start: end 10000 and total 1200
// put the start at 8800. Copy 1 is then merely compared.
sys::Result<RecArea, RecError> open_plain_from_end(const RecConfig& c, const ReadAt& file, const AreaEndsAt& loc,
                                                   std::optional<std::uint64_t> expected_covered) {
  const auto second = plain_copy_ending_at(c, file, loc.end);
  if (!second) return sys::fail(RecError::both_copies());
  const auto a = accept(c, *second, false, nullptr, expected_covered);
  // Checked before the subtraction, which would wrap if the header claimed an area longer than the
  // file up to end.
  if (!a || loc.end < a->layout.total_len) return sys::fail(RecError::both_copies());
  const std::uint64_t start = loc.end - a->layout.total_len;
  if (start < a->geometry.covered_len) return sys::fail(RecError::both_copies());
  RecArea area = opened(*a, start);
  area.copy1_ok = plain_copy_at_start(c, file, start) == second;
  area.copy2_ok = true;
  area.copy1 = *header_copy(*second, true);
  area.copy2 = *header_copy(*second, false);
  return area;
}

// Opens an area whose header copies are sealed. These carry no length field, so their size is
// worked out from the configuration and both are read from the two ends of the known range.
sys::Result<RecArea, RecError> open_keyed(const RecConfig& c, const ReadAt& file, const AreaKnown& known,
                                          std::optional<std::uint64_t> expected_covered, const RecKeys& keys) {
  const auto end = sys::checked::add(known.start, known.len);
  if (!end || c.nonce_len != kAreaNonceLen) return sys::fail(RecError::both_copies());
  // One of the two nonces is the area nonce, sealed along with the header. A 100-byte header with
  // 24-byte nonces and a 16-byte tag takes 100 + 48 + 16 = 164 bytes.
  const std::uint64_t sealed_len = RecHeader::encoded_len(c) + 2 * c.nonce_len + c.tag_len;
  std::optional<Bytes> sealed[2] = {read_bytes(file, known.start, sealed_len), std::nullopt};
  // In a shorter area copy 2 would begin before the area itself.
  if (known.len >= sealed_len) sealed[1] = read_bytes(file, *end - sealed_len, sealed_len);

  std::optional<Bytes> plain[2];
  for (std::size_t i = 0; i < 2; ++i) {
    if (!sealed[i]) continue;
    auto opened_copy = keys.suite.open_recovery_header(keys.header_key, *sealed[i]);
    // A copy that does not open stays empty and counts as damaged; only when neither serves does
    // the call fail.
    if (opened_copy) plain[i] = std::move(*opened_copy);
  }
  for (const auto& candidate : plain) {
    // Without the size test, the subtraction on the next line could wrap.
    if (!candidate || candidate->size() < kAreaNonceLen) continue;
    const auto header = std::span(*candidate).first(candidate->size() - kAreaNonceLen);
    const auto a = accept(c, header, true, &known, expected_covered);
    if (!a) continue;
    RecArea area = opened(*a, known.start);
    // The opened contents are compared, not the sealed bytes.
    area.copy1_ok = plain[0] == candidate;
    area.copy2_ok = plain[1] == candidate;
    area.protect = build::keyed_state(keys, std::span(*candidate).last(kAreaNonceLen));
    // An intact copy keeps its stored bytes; a damaged one is sealed afresh.
    for (std::size_t i = 0; i < 2; ++i) {
      const bool intact = i == 0 ? area.copy1_ok : area.copy2_ok;
      Bytes& out = i == 0 ? area.copy1 : area.copy2;
      if (intact) {
        out = *sealed[i];
        continue;
      }
      // The candidate still ends in the area nonce, so the new copy leads to the same protection
      // state as the hash table and parity already stored.
      auto fresh = keys.suite.seal_recovery_header(keys.header_key, *candidate);
      if (!fresh) return sys::fail(RecError::crypto_failure(fresh.error()));
      out = std::move(*fresh);
    }
    return area;
  }
  return sys::fail(RecError::both_copies());
}

}  // namespace

// The sum stops at the largest 64-bit value instead of wrapping.
std::uint64_t DamageMap::unrecoverable_bytes() const {
  std::uint64_t total = 0;
  for (const ByteSpan& r : lost) total = sys::checked::saturating_add(total, r.end - r.start);
  return total;
}

namespace area {

// Turns block numbers, in any order and with repeats, into ascending file ranges. Blocks 5, 2, 3,
// 3 become 2, 3, 5, and the ranges of 2 and 3 are joined if one ends where the other starts.
std::vector<ByteSpan> lost_ranges(const Geometry& g, std::vector<std::uint64_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  std::vector<ByteSpan> ranges;
  for (const std::uint64_t b : blocks) {
    const build::ByteRange r = build::data_piece(g, b, 0, g.block_size);
    if (!ranges.empty() && ranges.back().end == r.start) {
      ranges.back().end = r.end;
    } else {
      ranges.push_back({r.start, r.end});
    }
  }
  return ranges;
}

}  // namespace area

// Picks the way to open by location and keys. A keyed area needs a known start and length, so keys
// together with only an end are refused before anything is read.
sys::Result<RecArea, RecError> RecArea::open(const RecConfig& c, const ReadAt& file, const AreaLoc& location,
                                             std::optional<std::uint64_t> expected_covered, const RecKeys* keys) {
  if (const auto* ends = std::get_if<AreaEndsAt>(&location)) {
    if (keys != nullptr) return sys::fail(RecError::hidden_needs_keys());
    return open_plain_from_end(c, file, *ends, expected_covered);
  }
  const auto& known = std::get<AreaKnown>(location);
  if (keys != nullptr) return open_keyed(c, file, known, expected_covered, *keys);
  return open_plain(c, file, known, expected_covered);
}

// Needs an area filled by open. Entries are numbered data blocks first, then parity: with 1000
// data blocks, entry 1003 is parity block 3. The header copies are not read again; their flags are
// carried over.
sys::Result<DamageMap, RecError> RecArea::scan(const RecConfig& c, const ReadAt& file, const Progress& progress) const {
  const Geometry& g = geometry;
  const std::uint64_t bs = g.block_size;
  const std::uint64_t hl = c.block_hash_len;
  const std::uint64_t stripes = g.stripes();
  const std::uint64_t total = g.data_blocks + stripes * g.stripe_parity;

  DamageMap map;
  map.geometry = g;
  map.copy1_ok = copy1_ok;
  map.copy2_ok = copy2_ok;

  // Hashing every block is most of a check; the blocks are cut into runs hashed on the workers,
  // each run remembering its own damage, and the runs' findings are put together in order.
  const std::uint64_t threads =
      std::min(std::max<std::uint64_t>(c.threads, 1), std::max<std::uint64_t>(c.mem_budget / std::max<std::uint64_t>(2 * bs, 1), 1));
  // A few runs per worker, so that one slow run does not leave the others idle at the end.
  const std::uint64_t run_len = std::clamp<std::uint64_t>(ceil_div(total, 4 * threads), 1,
                                                          std::max<std::uint64_t>(kScanRunBytes / std::max<std::uint64_t>(bs, 1), 1));
  // With 64 KiB blocks a run holds at most 64 of them. For 1000 blocks and 4 threads, ceil(1000 /
  // 16) = 63 blocks a run gives 16 runs, the last with 55.
  const std::uint64_t runs = ceil_div(total, run_len);
  struct RunFindings {
    std::vector<std::uint64_t> damaged;  // entry numbers x
    std::uint64_t read_failures = 0;
  };
  // Sized before the workers start, and each run writes only its own element, so no lock is
  // needed.
  std::vector<RunFindings> findings(static_cast<std::size_t>(runs));

  const auto scan_run = [&](std::uint64_t run, std::vector<std::uint8_t>& block) -> util::TaskResult {
    // Looked at once per run, so a run already begun is worked through before cancellation takes
    // effect.
    if (progress.cancelled()) return sys::fail(RecError::cancelled());
    const std::uint64_t e = run * run_len;
    const std::uint64_t count = std::min(total - e, run_len);
    const std::uint64_t table_at = start + layout.hashes_off + e * hl;
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(count * hl), 0);
    std::vector<bool> valid(static_cast<std::size_t>(count), true);
    // The run's part of the table is read in one go. If that fails, the entries are read singly,
    // so one unreadable spot costs only the entries it touches.
    if (!file.read_at(table_at, stored)) {
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto one = std::span(stored).subspan(i * hl, hl);
        if (!file.read_at(table_at + i * hl, one)) {
          std::fill(one.begin(), one.end(), std::uint8_t{0});
          // A block without a readable hash cannot be confirmed, so it counts as damaged even if
          // it reads well.
          valid[i] = false;
        }
      }
    }
    // Offsets for the protection count from the start of the hash table, and parity follows at
    // hashes_len. They must match the stored positions, whichever run or worker handles them.
    if (auto r = protect::apply(protect, c, e * hl, stored); !r) return sys::fail(r.error());

    RunFindings& found = findings[static_cast<std::size_t>(run)];
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t x = e + i;
      bool read_ok = false;
      if (x < g.data_blocks) {
        read_ok = static_cast<bool>(build::read_data_piece(file, g, x, 0, block));
      } else {
        const std::uint64_t p = x - g.data_blocks;
        read_ok = static_cast<bool>(file.read_at(start + layout.parity_off + p * bs, block));
        if (read_ok) {
          if (auto r = protect::apply(protect, c, layout.hashes_len + p * bs, block); !r) return sys::fail(r.error());
        }
      }
      bool damaged = !read_ok;
      if (!read_ok) {
        // Counts unreadable blocks only; a hash mismatch or an unreadable hash entry does not
        // raise it.
        ++found.read_failures;
      } else {
        const auto hash = build::block_hash(c, block, x);
        const auto expected = std::span(stored).subspan(i * hl, hl);
        damaged = !valid[i] || !std::equal(hash.begin(), hash.end(), expected.begin(), expected.end());
      }
      if (damaged) found.damaged.push_back(x);
      // Advances by a full block for data and parity alike, damaged or not.
      progress.advance(ProgressPhase::Scan, bs);
    }
    return {};
  };
  auto ran = util::run_tasks(threads, runs, [&]() -> util::Worker {
    // Each call of this factory makes one block buffer, which its worker reuses from run to run.
    // Copies of the worker share that buffer.
    auto block = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(bs));
    return [&scan_run, block](std::uint64_t run) { return scan_run(run, *block); };
  });
  if (!ran) return sys::fail(ran.error());
  // Taking the runs in order leaves both damage lists ascending, however the workers were
  // scheduled.
  for (const RunFindings& found : findings) {
    map.read_failures += found.read_failures;
    for (const std::uint64_t x : found.damaged) {
      if (x < g.data_blocks) {
        map.damaged_data.push_back(x);
      } else {
        map.damaged_parity.push_back(x - g.data_blocks);
      }
    }
  }

  // Block n belongs to stripe n % stripes, for data and parity alike. With 3 stripes of 2 parity
  // blocks, damaged data 1 and 4 plus damaged parity 1 all fall in stripe 1: 3 is more than 2, so
  // data blocks 1 and 4 are lost. Without the parity damage both could be rebuilt.
  std::map<std::uint64_t, std::uint64_t> per_stripe;
  for (const std::uint64_t b : map.damaged_data) ++per_stripe[b % stripes];
  for (const std::uint64_t p : map.damaged_parity) ++per_stripe[p % stripes];
  map.damaged_stripes = per_stripe.size();
  std::vector<std::uint64_t> lost_blocks;
  for (const auto& [s, n] : per_stripe) {
    if (n > g.stripe_parity) map.unrecoverable_stripes.push_back(s);
  }
  for (const std::uint64_t b : map.damaged_data) {
    if (per_stripe[b % stripes] > g.stripe_parity) lost_blocks.push_back(b);
  }
  map.lost = area::lost_ranges(g, std::move(lost_blocks));
  return map;
}

// The damage returned is what the scan found before any repair, and the repair field stays empty
// unless one ran. Damage alone does not make the call fail.
sys::Result<OpenCheck, RecError> check_and_repair(const RecConfig& c, const ReadWriteAt& file,
                                                  const AreaLoc& location,
                                                  std::optional<std::uint64_t> expected_covered, const RecKeys* keys,
                                                  bool repair, bool rewrite, const Progress& progress) {
  auto area = RecArea::open(c, file, location, expected_covered, keys);
  if (!area) return sys::fail(area.error());
  auto map = area->scan(c, file, progress);
  if (!map) return sys::fail(map.error());
  OpenCheck check{std::move(*map), std::nullopt, area->start, area->layout.total_len};
  const bool damaged = !area->copy1_ok || !area->copy2_ok || !check.damage.damaged_data.empty() ||
                       !check.damage.damaged_parity.empty();
  if (repair && damaged) {
    // The same file is passed for both file arguments. Damage to a header copy alone is enough to
    // get here.
    auto report = area->repair(c, file, file, check.damage, rewrite, progress);
    if (!report) return sys::fail(report.error());
    check.repair = std::move(*report);
  }
  return check;
}

}  // namespace core_recovery
