/*
 * Chooses block size and stripe shape for a protected length and a percentage, then works out
 * where each part of the recovery area lies. Planning ends in the same check that a header read
 * back has to pass, and that check tries the layout both plain and keyed. Planning multiplies in
 * 128 bits and compares before narrowing, while the layout uses checked 64-bit steps that name the
 * first quantity to overflow.
 */
#include "core-recovery/geometry.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core-recovery/header.hpp"
#include "core-recovery/rs.hpp"
#include "sys/checked.hpp"

namespace core_recovery {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr Wide kU64Limit = Wide{1} << 64;
constexpr Wide kU32Limit = Wide{1} << 32;

Wide ceil_div(Wide a, Wide b) {
  // Adding the remainder test to the quotient avoids the overflow that a + b - 1 could cause; b
  // must not be zero.
  return a / b + (a % b != 0 ? 1 : 0);
}

using sys::checked::ceil_div;

// Sum of two values that may already have overflowed.
std::optional<std::uint64_t> plus(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  // An absent operand stays absent, so a chain of sums needs one test at its end.
  if (!a || !b) return std::nullopt;
  return sys::checked::add(*a, *b);
}

RecError bad_block(std::uint64_t block_size) {
  return RecError::bad_geometry(fmt::format("блок {} Б поза межами або не кратний вирівнюванню", block_size));
}

RecError overflow(const char* what) {
  return RecError::bad_geometry(fmt::format("переповнення: {}", what));
}

}  // namespace

std::uint64_t Geometry::stripes() const {
  // The floor of 1 keeps a shape with K = 0 from dividing by zero. With D = 163840 and K = 32768
  // the result is 5.
  return ceil_div(data_blocks, std::max<std::uint64_t>(stripe_data, 1));
}

sys::Result<std::optional<Geometry>, RecError> Geometry::plan(const RecConfig& c, std::uint64_t covered_len,
                                                              std::uint8_t pct) {
  // Membership is tested before the empty cases, so even 0 percent must be a listed preset.
  if (std::find(c.presets_pct.begin(), c.presets_pct.end(), pct) == c.presets_pct.end()) {
    return sys::fail(RecError::not_preset(pct, c.presets_pct));
  }
  if (covered_len == 0 || pct == 0) return std::optional<Geometry>{};

  // The block aims at pct percent of the whole length: 1048576 at 3 percent gives 31458, which the
  // test settings align up to 31488. Small results are raised to the minimum, large ones held at
  // the write size.
  const Wide target = ceil_div(Wide{covered_len} * pct, Wide{100});
  const Wide aligned = ceil_div(target, Wide{c.block_align}) * c.block_align;
  std::uint64_t block_size = c.rec_block_write;
  if (aligned < c.rec_block_min) {
    block_size = c.rec_block_min;
  } else if (aligned < c.rec_block_write) {
    block_size = static_cast<std::uint64_t>(aligned);
  }
  // The settings guarantee a non-zero write size; a zero one still must not divide by zero.
  if (block_size == 0) return sys::fail(bad_block(0));

  const std::uint64_t data_blocks = ceil_div(covered_len, block_size);
  const std::uint64_t k = std::min(data_blocks, c.stripe_data);
  // Rounded up, so K = 34 at 3 percent gives 2 parity blocks, not 1.
  const Wide parity = ceil_div(Wide{k} * pct, Wide{100});
  // These limits must come before the casts below, which would silently drop the high bits.
  if (parity >= kU64Limit) return sys::fail(RecError::bad_geometry("парність"));
  if (block_size >= kU32Limit) return sys::fail(RecError::bad_geometry("блок"));
  if (k >= kU32Limit) return sys::fail(RecError::bad_geometry("K"));
  if (parity >= kU32Limit) return sys::fail(RecError::bad_geometry("M"));

  // With K at least 1 the parity is already at least 1; the floor matters only for K = 0, which
  // check() then refuses.
  const Geometry g{data_blocks, covered_len, static_cast<std::uint32_t>(block_size), static_cast<std::uint32_t>(k),
                   std::max<std::uint32_t>(static_cast<std::uint32_t>(parity), 1)};
  if (auto r = g.check(c); !r) return sys::fail(r.error());
  return std::optional<Geometry>{g};
}

sys::Result<void, RecError> Geometry::check(const RecConfig& c) const {
  // The zero tests come first because the remainder here and the division below need non-zero
  // divisors.
  if (block_size == 0 || c.block_align == 0 || block_size % c.block_align != 0 || block_size < c.rec_block_min ||
      block_size > c.rec_block_max) {
    return sys::fail(bad_block(block_size));
  }
  if (covered_len == 0 || data_blocks != ceil_div(covered_len, std::uint64_t{block_size})) {
    return sys::fail(RecError::bad_geometry(
        fmt::format("data_blocks {} ≠ ceil({} / {})", data_blocks, covered_len, block_size)));
  }
  // Widened to 64 bits so that k + m cannot wrap.
  const std::uint64_t k = stripe_data;
  const std::uint64_t m = stripe_parity;
  if (k < 1 || m < 1 || k > c.stripe_data_max || k + m > c.stripe_total_max) {
    return sys::fail(RecError::bad_geometry(fmt::format("K = {}, M = {} поза межами", k, m)));
  }
  if (!rs::shape_supported({stripe_data, stripe_parity})) {
    return sys::fail(RecError::bad_geometry(fmt::format("K = {}, M = {}: варіант RS такого не підтримує", k, m)));
  }
  const std::uint64_t header_len = RecHeader::encoded_len(c);
  // The geometry does not record whether the area is keyed, so both layouts must fit. Only success
  // matters here; the offsets are dropped.
  for (bool keyed : {false, true}) {
    if (auto r = layout_with(c, keyed, header_len); !r) return sys::fail(r.error());
  }
  return {};
}

sys::Result<AreaLayout, RecError> Geometry::layout_with(const RecConfig& c, bool keyed, std::uint64_t header_len) const {
  using sys::checked::add;
  using sys::checked::mul;
  // A keyed copy adds a tag and two nonces to the header, a plain one 4 bytes. In the tests a
  // 60-byte header becomes 124 or 64 bytes.
  const auto copy_len = keyed ? plus(plus(header_len, c.tag_len), mul<std::uint64_t>(2, c.nonce_len))
                              : add<std::uint64_t>(header_len, 4);
  if (!copy_len) return sys::fail(overflow("заголовок"));
  const auto parity_blocks = mul(stripes(), std::uint64_t{stripe_parity});
  if (!parity_blocks) return sys::fail(overflow("T·M"));
  const auto hash_count = add(data_blocks, *parity_blocks);
  if (!hash_count) return sys::fail(overflow("кількість хешів"));
  const auto hashes_len = mul(*hash_count, c.block_hash_len);
  if (!hashes_len) return sys::fail(overflow("хеші"));
  const auto parity_len = mul(*parity_blocks, std::uint64_t{block_size});
  if (!parity_len) return sys::fail(overflow("парність"));
  const auto parity_off = add(*copy_len, *hashes_len);
  if (!parity_off) return sys::fail(overflow("зсув парності"));
  const auto copy2_off = add(*parity_off, *parity_len);
  if (!copy2_off) return sys::fail(overflow("зсув копії"));
  const auto total_len = add(*copy2_off, *copy_len);
  if (!total_len) return sys::fail(overflow("довжина області"));
  // copy_len appears twice because the hash table starts right where the first copy ends.
  return AreaLayout{*copy_len, *copy_len, *hashes_len, *parity_off, *parity_len, *copy2_off, *total_len};
}

sys::Result<std::optional<SectionPlan>, RecError> plan_section(const RecConfig& c, std::uint64_t covered_len,
                                                               std::uint8_t pct, bool keyed) {
  auto planned = Geometry::plan(c, covered_len, pct);
  if (!planned) return sys::fail(planned.error());
  // Success with an empty optional means no area is needed, which callers must tell apart from an
  // error.
  if (!*planned) return std::optional<SectionPlan>{};
  auto layout = (*planned)->layout_with(c, keyed, RecHeader::encoded_len(c));
  if (!layout) return sys::fail(layout.error());
  return std::optional<SectionPlan>{SectionPlan{**planned, layout->total_len}};
}

}  // namespace core_recovery
