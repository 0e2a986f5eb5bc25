#include "core-recovery/rs.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace core_recovery::rs {
namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p *= 2;
  return p;
}

void zero_shards(const gf::ShardBuf& buf, std::size_t first, std::size_t end) {
  if (end > first) std::memset(buf.bytes.data() + first * buf.shard_len, 0, (end - first) * buf.shard_len);
}

// Bytes of one column slice across all n shards that the transforms work on at once. The
// transforms pass over their shards once per layer; with n shards of a whole piece that is far
// more than any cache, so they run on slices of a few megabytes, split further so that each
// part's shards stay in a core's own cache. A wider slice spreads the twist tables and the cost
// of each call over more bytes.
constexpr std::size_t kSliceBytes = std::size_t{2} << 20;

std::size_t slice_len(std::size_t shards, std::size_t shard_len) {
  const std::size_t fit = kSliceBytes / shards / gf::kGroupBytes * gf::kGroupBytes;
  return std::min(std::max(fit, gf::kGroupBytes), shard_len);
}

}  // namespace

std::uint32_t parity_span(std::uint32_t parity) {
  return static_cast<std::uint32_t>(next_pow2(parity));
}

bool shape_supported(Shape shape) {
  return shape.data >= 1 && shape.data <= 65535 && shape.parity >= 1 && shape.parity <= 65535 &&
         std::uint64_t{shape.data} + parity_span(shape.parity) <= gf::kOrder;
}

sys::Result<void, RecError> encode(Shape shape, std::size_t shard_len, std::span<std::uint8_t> work,
                                   std::span<std::uint8_t> scratch, const ShardSource& data, gf::Simd simd) {
  require(shape_supported(shape) && shard_len % gf::kGroupBytes == 0);
  gf::init_tables();
  const std::size_t k = shape.data;
  const std::size_t m = parity_span(shape.parity);
  require(work.size() >= m * shard_len && scratch.size() >= m * shard_len);
  const gf::ShardBuf w{work.first(m * shard_len), shard_len};
  const gf::ShardBuf s{scratch.first(m * shard_len), shard_len};

  // Data shards are taken in chunks of m; each chunk's inverse transform lands in the same
  // m coefficients, so the chunks simply add up.
  const std::size_t first = std::min(k, m);
  for (std::size_t i = 0; i < first; ++i) {
    if (auto r = data(static_cast<std::uint32_t>(i), w.shard(i)); !r) return r;
  }
  zero_shards(w, first, m);
  gf::ifft(simd, w, m, first, m);

  for (std::size_t c = m; c < k; c += m) {
    const std::size_t count = std::min(m, k - c);
    for (std::size_t i = 0; i < count; ++i) {
      if (auto r = data(static_cast<std::uint32_t>(c + i), s.shard(i)); !r) return r;
    }
    zero_shards(s, count, m);
    gf::ifft(simd, s, m, count, c + m);
    gf::xor_into(w.bytes, s.bytes);
  }

  gf::fft(simd, w, m, shape.parity, 0);
  return {};
}

std::optional<Decoder> Decoder::make(std::vector<bool> data_present, std::vector<bool> parity_present) {
  const Shape shape{static_cast<std::uint32_t>(std::min<std::size_t>(data_present.size(), 65536)),
                    static_cast<std::uint32_t>(std::min<std::size_t>(parity_present.size(), 65536))};
  if (!shape_supported(shape)) return std::nullopt;
  const auto present = static_cast<std::size_t>(std::count(data_present.begin(), data_present.end(), true) +
                                                std::count(parity_present.begin(), parity_present.end(), true));
  if (present < shape.data) return std::nullopt;

  const gf::GfTables& t = gf::init_tables();
  const std::uint32_t m = parity_span(shape.parity);

  // The erasure locator: its logarithms at every position, computed through the
  // Walsh–Hadamard transform in the logarithm domain.
  std::vector<std::uint16_t> err(gf::kOrder, 0);
  for (std::uint32_t j = 0; j < shape.parity; ++j) err[j] = parity_present[j] ? 0 : 1;
  for (std::uint32_t j = shape.parity; j < m; ++j) err[j] = 1;
  for (std::uint32_t i = 0; i < shape.data; ++i) err[m + i] = data_present[i] ? 0 : 1;
  const std::span<std::uint16_t, gf::kOrder> e(err.data(), gf::kOrder);
  gf::fwht(e, m + shape.data);
  for (std::size_t i = 0; i < gf::kOrder; ++i) {
    const std::uint32_t p = std::uint32_t{err[i]} * t.log_walsh[i];
    err[i] = gf::add_mod(static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16));
  }
  gf::fwht(e, gf::kOrder);

  Decoder d;
  d.shape_ = shape;
  d.span_ = m;
  d.work_size_ = next_pow2(std::size_t{m} + shape.data);
  d.data_present_ = std::move(data_present);
  d.parity_present_ = std::move(parity_present);
  d.locator_ = std::move(err);
  std::vector<bool> missing(d.work_size_, false);
  for (std::uint32_t i = 0; i < shape.data; ++i) missing[m + i] = !d.data_present_[i];
  d.missing_.emplace(missing);
  d.twists_.emplace(d.work_size_, std::size_t{m} + shape.data, 0);
  return d;
}

std::size_t Decoder::columns_len(std::size_t shard_len) const {
  return (work_size_ + gf::split_scratch_shards(work_size_)) * slice_len(work_size_, shard_len);
}

sys::Result<void, RecError> Decoder::decode(std::size_t shard_len, std::span<std::uint8_t> work,
                                            const ShardSource& parity, const ShardSource& data,
                                            gf::Simd simd) const {
  return decode(shard_len, work, {}, parity, data, simd);
}

sys::Result<void, RecError> Decoder::decode(std::size_t shard_len, std::span<std::uint8_t> work,
                                            std::span<std::uint8_t> columns, const ShardSource& parity,
                                            const ShardSource& data, gf::Simd simd) const {
  const std::size_t rows = work_shards();
  require(shard_len % gf::kGroupBytes == 0 && work.size() >= rows * shard_len);
  const gf::ShardBuf w{work.first(rows * shard_len), shard_len};
  const std::size_t m = span_;

  for (std::uint32_t j = 0; j < shape_.parity; ++j) {
    if (parity_present_[j]) {
      if (auto r = parity(j, w.shard(j)); !r) return r;
      gf::mul_shard(simd, w.shard(j), locator_[j]);
    } else {
      zero_shards(w, j, j + 1);
    }
  }
  zero_shards(w, shape_.parity, m);
  for (std::uint32_t i = 0; i < shape_.data; ++i) {
    if (data_present_[i]) {
      if (auto r = data(i, w.shard(m + i)); !r) return r;
      gf::mul_shard(simd, w.shard(m + i), locator_[m + i]);
    } else {
      zero_shards(w, m + i, m + i + 1);
    }
  }

  // The transforms work element by element, so each column slice is transformed on its own:
  // copied into a buffer of n short shards (zeros beyond m + K), transformed there, and only
  // the missing data shards copied back.
  std::vector<std::size_t> lost;
  for (std::uint32_t i = 0; i < shape_.data; ++i) {
    if (!data_present_[i]) lost.push_back(m + i);
  }
  const std::size_t slice = slice_len(work_size_, shard_len);
  std::vector<std::uint8_t> own;
  if (columns.size() < columns_len(shard_len)) {
    own.resize(columns_len(shard_len));
    columns = own;
  }
  const std::size_t split = gf::split_scratch_shards(work_size_);
  for (std::size_t col = 0; col < shard_len; col += slice) {
    const std::size_t len = std::min(slice, shard_len - col);
    const gf::ShardBuf c{columns.first(work_size_ * len), len};
    const auto s = columns.subspan(work_size_ * len, split * len);
    for (std::size_t i = 0; i < rows; ++i) std::memcpy(c.shard(i).data(), w.shard(i).data() + col, len);
    zero_shards(c, rows, work_size_);
    gf::ifft_split(simd, c, *twists_, s);
    gf::formal_derivative(simd, c, work_size_);
    // Only the missing data shards are read afterwards.
    gf::fft_split(simd, c, *twists_, *missing_, s);
    for (const std::size_t x : lost) std::memcpy(w.shard(x).data() + col, c.shard(x).data(), len);
  }

  for (const std::size_t x : lost) {
    gf::mul_shard(simd, w.shard(x), static_cast<std::uint16_t>(gf::kModulus - locator_[x]));
  }
  return {};
}

std::span<std::uint8_t> Decoder::restored(std::span<std::uint8_t> work, std::size_t shard_len,
                                          std::uint32_t i) const {
  require(i < shape_.data);
  return gf::ShardBuf{work, shard_len}.shard(span_ + i);
}

}  // namespace core_recovery::rs
