#include "core-recovery/gf.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core-recovery/gf_kernels.hpp"

namespace core_recovery::gf {
namespace {

// Bounds the transforms rely on; breaking one is a programming error, not bad input.
void require(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<GfTables> build_tables() {
  auto t = std::make_unique<GfTables>();
  auto& exp = t->exp;
  auto& log = t->log;
  exp.fill(0);
  log.fill(0);

  // Logarithms of the polynomial-basis elements, read off a shift register.
  std::uint32_t state = 1;
  for (std::uint32_t i = 0; i < kModulus; ++i) {
    exp[state] = static_cast<std::uint16_t>(i);
    state <<= 1;
    if (state >= kOrder) state ^= kPolynomial;
  }
  exp[0] = kModulus;

  // Re-express every element in the Cantor basis, then invert.
  log[0] = 0;
  for (std::size_t k = 0; k < kCantorBasis.size(); ++k) {
    const std::size_t width = std::size_t{1} << k;
    for (std::size_t j = 0; j < width; ++j) log[j + width] = static_cast<std::uint16_t>(log[j] ^ kCantorBasis[k]);
  }
  for (std::uint32_t i = 0; i < kOrder; ++i) log[i] = exp[log[i]];
  for (std::uint32_t i = 0; i < kOrder; ++i) exp[log[i]] = static_cast<std::uint16_t>(i);
  exp[kModulus] = exp[0];

  // Twist factors of the FFT layers.
  auto& skew = t->skew;
  skew.fill(0);
  std::array<std::uint16_t, 15> temp{};
  for (std::size_t k = 0; k < temp.size(); ++k) temp[k] = static_cast<std::uint16_t>(1u << (k + 1));
  for (std::size_t m = 0; m < temp.size(); ++m) {
    const std::size_t step = std::size_t{1} << (m + 1);
    skew[(std::size_t{1} << m) - 1] = 0;
    for (std::size_t i = m; i < temp.size(); ++i) {
      const std::size_t s = std::size_t{1} << (i + 1);
      for (std::size_t j = (std::size_t{1} << m) - 1; j < s; j += step) {
        skew[j + s] = static_cast<std::uint16_t>(skew[j] ^ temp[i]);
      }
    }
    temp[m] = static_cast<std::uint16_t>(kModulus - log[mul_log(*t, temp[m], log[temp[m] ^ 1u])]);
    for (std::size_t i = m + 1; i < temp.size(); ++i) {
      temp[i] = mul_log(*t, temp[i], add_mod(log[temp[i] ^ 1u], temp[m]));
    }
  }
  for (std::uint32_t i = 0; i < kModulus; ++i) skew[i] = log[skew[i]];

  t->log_walsh = log;
  t->log_walsh[0] = 0;
  fwht(t->log_walsh, kOrder);
  return t;
}

std::uint16_t element(const std::uint8_t* group, std::size_t j) {
  return static_cast<std::uint16_t>(group[j] | (group[j + kGroupElements] << 8));
}

void put_element(std::uint8_t* group, std::size_t j, std::uint16_t x) {
  group[j] = static_cast<std::uint8_t>(x);
  group[j + kGroupElements] = static_cast<std::uint8_t>(x >> 8);
}

// A vectorised kernel asked for on a processor without it falls back to the scalar one rather
// than stopping on an illegal instruction.
Simd usable(Simd simd) {
  return simd == Simd::Avx2 && !detail::cpu_has_avx2() ? Simd::Scalar : simd;
}

void require_groups(std::size_t len) {
  require(len % kGroupBytes == 0);
}

void xor_scalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  std::size_t off = 0;
  for (; off + 8 <= len; off += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, dst + off, 8);
    std::memcpy(&b, src + off, 8);
    a ^= b;
    std::memcpy(dst + off, &a, 8);
  }
  for (; off < len; ++off) dst[off] = static_cast<std::uint8_t>(dst[off] ^ src[off]);
}

void mul_scalar(const GfTables& t, std::uint8_t* data, std::size_t len, std::uint16_t log_m) {
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    for (std::size_t j = 0; j < kGroupElements; ++j) {
      put_element(data + off, j, mul_log(t, element(data + off, j), log_m));
    }
  }
}

void mul_add_scalar(const GfTables& t, std::uint8_t* dst, const std::uint8_t* src, std::size_t len,
                    std::uint16_t log_m) {
  for (std::size_t off = 0; off < len; off += kGroupBytes) {
    for (std::size_t j = 0; j < kGroupElements; ++j) {
      const std::uint16_t product = mul_log(t, element(src + off, j), log_m);
      put_element(dst + off, j, static_cast<std::uint16_t>(element(dst + off, j) ^ product));
    }
  }
}

void xor_bytes(Simd simd, std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  if (simd == Simd::Avx2 && len % kGroupBytes == 0) {
    detail::xor_avx2(dst, src, len);
  } else {
    xor_scalar(dst, src, len);
  }
}

// b ^= a; then a ^= b · m unless m is the logarithm of zero.
void ifft_butterfly(Simd simd, const GfTables& t, std::uint8_t* a, std::uint8_t* b, std::size_t len,
                    std::uint16_t log_m, const detail::NibbleTables* nibbles) {
  if (log_m == kModulus) {
    xor_bytes(simd, b, a, len);
  } else if (simd == Simd::Avx2) {
    detail::ifft_butterfly_avx2(a, b, len, *nibbles);
  } else {
    xor_scalar(b, a, len);
    mul_add_scalar(t, a, b, len, log_m);
  }
}

// a ^= b · m unless m is the logarithm of zero; then b ^= a.
void fft_butterfly(Simd simd, const GfTables& t, std::uint8_t* a, std::uint8_t* b, std::size_t len,
                   std::uint16_t log_m, const detail::NibbleTables* nibbles) {
  if (log_m == kModulus) {
    xor_bytes(simd, b, a, len);
  } else if (simd == Simd::Avx2) {
    detail::fft_butterfly_avx2(a, b, len, *nibbles);
  } else {
    mul_add_scalar(t, a, b, len, log_m);
    xor_scalar(b, a, len);
  }
}

enum class Direction { Inverse, Forward };

}  // namespace

namespace detail {

// One twist factor of a layer, with the vector tables made once for all its butterflies.
struct Twist {
  std::uint16_t log_m = kModulus;
  NibbleTables nibbles;
};

struct TwistSet {
  std::size_t size = 0;
  std::size_t truncated = 0;
  std::size_t skew_delta = 0;
  std::vector<Twist> by_middle;  // indexed by the middle of the block, r + dist
};

}  // namespace detail

namespace {

detail::Twist make_twist(const GfTables& t, std::size_t block_middle, std::size_t skew_delta, bool with_tables) {
  const std::size_t skew_index = block_middle + skew_delta - 1;
  require(skew_index < kOrder);
  detail::Twist twist;
  twist.log_m = t.skew[skew_index];
  if (with_tables && twist.log_m != kModulus) twist.nibbles = detail::nibble_tables(t, twist.log_m);
  return twist;
}

class Transform {
 public:
  // Shard i of `shards` stands for shard offset + scale·i of the whole transform, and blocks
  // start where offset + scale·r does: a transform over every scale-th shard of a larger one
  // (offset 0) or over one run of its shards (scale 1) treats exactly the butterflies the larger
  // one treats there, with the same twists.
  Transform(Direction direction, Simd simd, const ShardBuf& shards, std::size_t truncated, std::size_t skew_delta,
            const OutputMask* mask, const detail::TwistSet* twists, std::size_t offset = 0, std::size_t scale = 1)
      : direction_(direction),
        simd_(usable(simd)),
        t_(init_tables()),
        len_(shards.shard_len),
        base_(shards.bytes.data()),
        truncated_(truncated),
        skew_delta_(skew_delta),
        mask_(mask),
        twists_(twists),
        offset_(offset),
        scale_(scale) {}

  // One layer: butterflies between shards i and i + dist in every block of 2·dist shards that
  // starts below `truncated`.
  void layer(std::size_t dist) const {
    for (std::size_t r = 0; r < truncated_; r += 2 * dist) {
      if (!wanted(r, r + 2 * dist)) continue;
      detail::Twist local;
      const detail::Twist& twist = twist_at(r + dist, local);
      for (std::size_t i = r; i < r + dist; ++i) butterfly(twist, i, i + dist);
    }
  }

  // Two consecutive layers, dist and 2·dist, in the transform's own order, done block by block
  // of 4·dist shards so that each group of four shards is treated while it is in cache. Every
  // butterfly sees exactly the inputs it would see layer by layer.
  void two_layers(std::size_t dist) const {
    for (std::size_t r = 0; r < truncated_; r += 4 * dist) {
      if (!wanted(r, r + 4 * dist)) continue;
      // Whether the narrow layer treats each half of the block.
      const bool lower = wanted(r, r + 2 * dist);
      const bool upper = r + 2 * dist < truncated_ && wanted(r + 2 * dist, r + 4 * dist);
      detail::Twist local[3];
      const detail::Twist none{};
      const detail::Twist& outer = twist_at(r + 2 * dist, local[0]);
      const detail::Twist& lower_twist = lower ? twist_at(r + dist, local[1]) : none;
      const detail::Twist& upper_twist = upper ? twist_at(r + 3 * dist, local[2]) : none;
      for (std::size_t i = r; i < r + dist; ++i) {
        if (direction_ == Direction::Inverse) {
          butterfly(lower_twist, i, i + dist);
          if (upper) butterfly(upper_twist, i + 2 * dist, i + 3 * dist);
          butterfly(outer, i, i + 2 * dist);
          butterfly(outer, i + dist, i + 3 * dist);
        } else {
          butterfly(outer, i, i + 2 * dist);
          butterfly(outer, i + dist, i + 3 * dist);
          if (lower) butterfly(lower_twist, i, i + dist);
          if (upper) butterfly(upper_twist, i + 2 * dist, i + 3 * dist);
        }
      }
    }
  }

 private:
  [[nodiscard]] bool wanted(std::size_t first, std::size_t end) const {
    return mask_ == nullptr || mask_->any(offset_ + scale_ * first, offset_ + scale_ * end);
  }

  // The twist of the block with this middle: from the made-once set, else made into `local`.
  const detail::Twist& twist_at(std::size_t block_middle, detail::Twist& local) const {
    const std::size_t middle = offset_ + scale_ * block_middle;
    if (twists_ != nullptr) return twists_->by_middle[middle];
    local = make_twist(t_, middle, skew_delta_, simd_ == Simd::Avx2);
    return local;
  }

  void butterfly(const detail::Twist& twist, std::size_t i, std::size_t j) const {
    std::uint8_t* a = base_ + i * len_;
    std::uint8_t* b = base_ + j * len_;
    if (direction_ == Direction::Inverse) {
      ifft_butterfly(simd_, t_, a, b, len_, twist.log_m, &twist.nibbles);
    } else {
      fft_butterfly(simd_, t_, a, b, len_, twist.log_m, &twist.nibbles);
    }
  }

  Direction direction_;
  Simd simd_;
  const GfTables& t_;
  std::size_t len_;
  std::uint8_t* base_;
  std::size_t truncated_;
  std::size_t skew_delta_;
  const OutputMask* mask_;             // forward transform only; null: every shard is wanted
  const detail::TwistSet* twists_;     // null: each twist is made where it is needed
  std::size_t offset_;
  std::size_t scale_;
};

void transform(Direction direction, Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated,
               std::size_t skew_delta, const OutputMask* mask = nullptr,
               const detail::TwistSet* twists = nullptr, std::size_t offset = 0, std::size_t scale = 1) {
  if (size < 2 || truncated == 0) return;
  require((size & (size - 1)) == 0 && truncated <= size && size <= shards.count());
  require_groups(shards.shard_len);
  const Transform transform(direction, simd, shards, truncated, skew_delta, mask, twists, offset, scale);
  std::size_t layers = 0;
  while ((std::size_t{1} << layers) < size) ++layers;

  if (direction == Direction::Inverse) {
    std::size_t dist = 1;
    for (; 4 * dist <= size; dist *= 4) transform.two_layers(dist);
    if (dist < size) transform.layer(dist);
  } else {
    std::size_t dist = size / 2;
    if (layers % 2 == 1) {
      transform.layer(dist);
      dist /= 2;
    }
    for (; dist >= 2; dist /= 4) transform.two_layers(dist / 2);
  }
}

}  // namespace

namespace detail {

NibbleTables nibble_tables(const GfTables& t, std::uint16_t log_m) {
  NibbleTables n;
  for (unsigned k = 0; k < 4; ++k) {
    // Multiplying is linear over GF(2): the product of v is the XOR of the products of its
    // bits, so four lookups give all sixteen entries.
    std::uint16_t bit_products[4];
    for (unsigned b = 0; b < 4; ++b) bit_products[b] = mul_log(t, static_cast<std::uint16_t>(1u << (4 * k + b)), log_m);
    std::uint16_t products[16] = {0};
    for (unsigned v = 1; v < 16; ++v) {
      const auto low_bit = static_cast<unsigned>(__builtin_ctz(v));
      products[v] = static_cast<std::uint16_t>(products[v & (v - 1)] ^ bit_products[low_bit]);
    }
    for (unsigned v = 0; v < 16; ++v) {
      n.lo[k][v] = static_cast<std::uint8_t>(products[v]);
      n.hi[k][v] = static_cast<std::uint8_t>(products[v] >> 8);
    }
  }
  return n;
}

}  // namespace detail

const GfTables& init_tables() {
  static const std::unique_ptr<GfTables> tables = build_tables();
  return *tables;
}

std::uint16_t mul_log(std::uint16_t x, std::uint16_t log_m) {
  return mul_log(init_tables(), x, log_m);
}

void fwht(std::span<std::uint16_t, kOrder> data, std::uint32_t truncated) {
  for (std::size_t dist = 1; dist < kOrder; dist *= 4) {
    for (std::size_t r = 0; r < truncated; r += 4 * dist) {
      for (std::size_t i = r; i < r + dist; ++i) {
        const std::uint16_t a0 = data[i];
        const std::uint16_t a1 = data[i + dist];
        const std::uint16_t a2 = data[i + 2 * dist];
        const std::uint16_t a3 = data[i + 3 * dist];
        const std::uint16_t s01 = add_mod(a0, a1);
        const std::uint16_t d01 = sub_mod(a0, a1);
        const std::uint16_t s23 = add_mod(a2, a3);
        const std::uint16_t d23 = sub_mod(a2, a3);
        data[i] = add_mod(s01, s23);
        data[i + dist] = add_mod(d01, d23);
        data[i + 2 * dist] = sub_mod(s01, s23);
        data[i + 3 * dist] = sub_mod(d01, d23);
      }
    }
  }
}

bool simd_available(Simd simd) {
  return simd == Simd::Scalar || detail::cpu_has_avx2();
}

Simd best_simd() {
  return detail::cpu_has_avx2() ? Simd::Avx2 : Simd::Scalar;
}

std::span<std::uint8_t> ShardBuf::shard(std::size_t i) const {
  require(i < count());
  return bytes.subspan(i * shard_len, shard_len);
}

void xor_into(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  require(dst.size() == src.size());
  xor_scalar(dst.data(), src.data(), dst.size());
}

void mul_shard(Simd simd, std::span<std::uint8_t> shard, std::uint16_t log_m) {
  require_groups(shard.size());
  simd = usable(simd);
  const GfTables& t = init_tables();
  if (simd == Simd::Avx2) {
    detail::mul_avx2(shard.data(), shard.size(), detail::nibble_tables(t, log_m));
  } else {
    mul_scalar(t, shard.data(), shard.size(), log_m);
  }
}

void mul_add(Simd simd, std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, std::uint16_t log_m) {
  require(dst.size() == src.size());
  require_groups(dst.size());
  simd = usable(simd);
  const GfTables& t = init_tables();
  if (simd == Simd::Avx2) {
    detail::mul_add_avx2(dst.data(), src.data(), dst.size(), detail::nibble_tables(t, log_m));
  } else {
    mul_add_scalar(t, dst.data(), src.data(), dst.size(), log_m);
  }
}

void ifft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated, std::size_t skew_delta) {
  transform(Direction::Inverse, simd, shards, size, truncated, skew_delta);
}

void fft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated, std::size_t skew_delta) {
  transform(Direction::Forward, simd, shards, size, truncated, skew_delta);
}

void fft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated, std::size_t skew_delta,
         const OutputMask& mask) {
  transform(Direction::Forward, simd, shards, size, truncated, skew_delta, &mask);
}

Twists::Twists(std::size_t size, std::size_t truncated, std::size_t skew_delta) {
  require(size <= kOrder && truncated <= size);
  const GfTables& t = init_tables();
  auto set = std::make_shared<detail::TwistSet>();
  set->size = size;
  set->truncated = truncated;
  set->skew_delta = skew_delta;
  set->by_middle.resize(size);
  // Every middle x ≥ 1 belongs to exactly one layer (its lowest set bit is dist); its block
  // starts at x − dist and is treated only when that start lies below `truncated`.
  for (std::size_t x = 1; x < size; ++x) {
    const std::size_t dist = x & (~x + 1);
    if (x - dist < truncated) set->by_middle[x] = make_twist(t, x, skew_delta, true);
  }
  set_ = std::move(set);
}

void ifft(Simd simd, const ShardBuf& shards, const Twists& twists) {
  const detail::TwistSet& set = twists.set();
  transform(Direction::Inverse, simd, shards, set.size, set.truncated, set.skew_delta, nullptr, &set);
}

void fft(Simd simd, const ShardBuf& shards, const Twists& twists, const OutputMask& mask) {
  const detail::TwistSet& set = twists.set();
  transform(Direction::Forward, simd, shards, set.size, set.truncated, set.skew_delta, &mask, &set);
}

namespace {

// The rows of a split transform: `inner` consecutive shards make one run of the fine layers,
// and every inner-th shard one set of the coarse layers. Both about the square root of the
// size, so either part's shards of a slice stay in a core's nearest cache.
std::size_t inner_size(std::size_t size) {
  std::size_t layers = 0;
  while ((std::size_t{1} << layers) < size) ++layers;
  return std::size_t{1} << ((layers + 1) / 2);
}

// Copies shards first, first + step, … (count of them) into `into`, or back.
void gather(const ShardBuf& from, std::size_t first, std::size_t step, std::size_t count, const ShardBuf& into) {
  for (std::size_t j = 0; j < count; ++j) {
    std::memcpy(into.bytes.data() + j * into.shard_len, from.bytes.data() + (first + j * step) * from.shard_len,
                from.shard_len);
  }
}
void scatter(const ShardBuf& from, const ShardBuf& into, std::size_t first, std::size_t step, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    std::memcpy(into.bytes.data() + (first + j * step) * into.shard_len, from.bytes.data() + j * from.shard_len,
                into.shard_len);
  }
}

void split_transform(Direction direction, Simd simd, const ShardBuf& shards, const detail::TwistSet& set,
                     const OutputMask* mask, std::span<std::uint8_t> scratch) {
  const std::size_t n = set.size;
  const std::size_t t = set.truncated;
  const std::size_t inner = inner_size(n);
  if (inner >= n || n < 2 || t == 0) {
    transform(direction, simd, shards, n, t, set.skew_delta, mask, &set);
    return;
  }
  require(n <= shards.count());
  const std::size_t outer = n / inner;
  const std::size_t len = shards.shard_len;
  require(scratch.size() >= outer * len);
  const ShardBuf column{scratch.first(outer * len), len};
  // Coarse layers on every inner-th shard, all blocks of them starting below t.
  const auto coarse = [&] {
    for (std::size_t c = 0; c < inner; ++c) {
      gather(shards, c, inner, outer, column);
      transform(direction, simd, column, outer, (t + inner - 1) / inner, set.skew_delta, mask, &set, 0, inner);
      scatter(column, shards, c, inner, outer);
    }
  };
  // Fine layers within each run of inner shards that starts below t.
  const auto fine = [&] {
    for (std::size_t b = 0; b < t; b += inner) {
      const ShardBuf run{shards.bytes.subspan(b * len, inner * len), len};
      transform(direction, simd, run, inner, std::min(t - b, inner), set.skew_delta, mask, &set, b, 1);
    }
  };
  if (direction == Direction::Inverse) {
    fine();
    coarse();
  } else {
    coarse();
    fine();
  }
}

}  // namespace

std::size_t split_scratch_shards(std::size_t size) {
  const std::size_t inner = inner_size(size);
  return inner >= size ? 0 : size / inner;
}

void ifft_split(Simd simd, const ShardBuf& shards, const Twists& twists, std::span<std::uint8_t> scratch) {
  split_transform(Direction::Inverse, simd, shards, twists.set(), nullptr, scratch);
}

void fft_split(Simd simd, const ShardBuf& shards, const Twists& twists, const OutputMask& mask,
               std::span<std::uint8_t> scratch) {
  split_transform(Direction::Forward, simd, shards, twists.set(), &mask, scratch);
}

OutputMask::OutputMask(const std::vector<bool>& wanted) : prefix_(wanted.size() + 1, 0) {
  for (std::size_t i = 0; i < wanted.size(); ++i) prefix_[i + 1] = prefix_[i] + (wanted[i] ? 1u : 0u);
}

bool OutputMask::any(std::size_t first, std::size_t end) const {
  const std::size_t last = prefix_.size() - 1;
  first = std::min(first, last);
  end = std::min(end, last);
  return prefix_[end] > prefix_[first];
}

void formal_derivative(const ShardBuf& shards, std::size_t count) {
  formal_derivative(Simd::Scalar, shards, count);
}

void formal_derivative(Simd simd, const ShardBuf& shards, std::size_t count) {
  if (count < 2 || shards.shard_len == 0) return;
  require(count <= shards.count());
  simd = usable(simd);
  const std::size_t len = shards.shard_len;
  std::uint8_t* base = shards.bytes.data();
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t width = i & (~i + 1);
    require(i + width <= count);
    // Shards i − width … i − 1 take the XOR of shards i … i + width − 1: one contiguous run.
    xor_bytes(simd, base + (i - width) * len, base + i * len, width * len);
  }
}

}  // namespace core_recovery::gf
