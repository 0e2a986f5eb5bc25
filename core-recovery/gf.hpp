#pragma once

// Arithmetic in GF(2^16) and the additive-FFT transforms that the Reed–Solomon code runs on.
// Everything here ends up in stored parity, so it must be bit-exact; the vectorised kernels
// give the same bytes as the scalar ones.
//
// Shard layout: a shard is shard_len bytes (a multiple of 64). Each 64-byte group holds 32
// field elements: byte j (0..31) is the low byte of element j and byte 32 + j its high byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace core_recovery::gf {

constexpr std::uint32_t kOrder = 65536;
constexpr std::uint32_t kModulus = 65535;
constexpr std::uint32_t kPolynomial = 0x1002D;  // x^16 + x^5 + x^3 + x^2 + 1
constexpr std::size_t kGroupBytes = 64;
constexpr std::size_t kGroupElements = 32;

// The basis in which field elements are written; it makes the additive FFT's subspaces line up
// with plain index ranges.
constexpr std::array<std::uint16_t, 16> kCantorBasis = {
    0x0001, 0xACCA, 0x3C0E, 0x163E, 0xC582, 0xED2E, 0x914C, 0x4012,
    0x6C98, 0x10D8, 0x6A72, 0xB900, 0xFDB8, 0xFB34, 0xFF38, 0x991E};

struct GfTables {
  std::array<std::uint16_t, kOrder> exp;        // logarithm -> element
  std::array<std::uint16_t, kOrder> log;        // element -> logarithm
  std::array<std::uint16_t, kOrder> skew;       // logarithms of the FFT twist factors
  std::array<std::uint16_t, kOrder> log_walsh;  // Walsh–Hadamard transform of log
};

// The process-wide tables, built by the first caller (concurrent first callers wait).
const GfTables& init_tables();

// Sum of two logarithms modulo 65535; the result may be 65535, which stands for 0.
constexpr std::uint16_t add_mod(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t s = std::uint32_t{a} + b;
  return static_cast<std::uint16_t>(s + (s >> 16));
}

constexpr std::uint16_t sub_mod(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t d = std::uint32_t{a} - std::uint32_t{b};
  return static_cast<std::uint16_t>(d + (d >> 16));
}

// x times the element whose logarithm is log_m.
inline std::uint16_t mul_log(const GfTables& t, std::uint16_t x, std::uint16_t log_m) {
  if (x == 0) return 0;
  return t.exp[add_mod(t.log[x], log_m)];
}
std::uint16_t mul_log(std::uint16_t x, std::uint16_t log_m);

// In-place Walsh–Hadamard transform (with logarithm arithmetic) of 65536 values, of which only
// the first `truncated` may be non-zero.
void fwht(std::span<std::uint16_t, kOrder> data, std::uint32_t truncated);

// Which kernel multiplies shards. The scalar kernel is the reference; tests run both.
enum class Simd { Scalar, Avx2 };

[[nodiscard]] bool simd_available(Simd simd);
// The fastest kernel this processor runs.
[[nodiscard]] Simd best_simd();

// A run of equally long shards laid end to end.
struct ShardBuf {
  std::span<std::uint8_t> bytes;
  std::size_t shard_len;

  [[nodiscard]] std::span<std::uint8_t> shard(std::size_t i) const;
  [[nodiscard]] std::size_t count() const { return shard_len == 0 ? 0 : bytes.size() / shard_len; }
};

void xor_into(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);
// Every element x of the shard becomes mul_log(x, log_m).
void mul_shard(Simd simd, std::span<std::uint8_t> shard, std::uint16_t log_m);
// dst ^= src · element(log_m), element by element.
void mul_add(Simd simd, std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
             std::uint16_t log_m);

// Which shards a caller needs out of a forward transform. Blocks of shards that hold none of
// them can be skipped in the finer layers, since no wanted shard depends on them there.
class OutputMask {
 public:
  explicit OutputMask(const std::vector<bool>& wanted);
  // Whether any shard in [first, end) is wanted.
  [[nodiscard]] bool any(std::size_t first, std::size_t end) const;

 private:
  std::vector<std::uint32_t> prefix_;  // prefix_[i]: wanted shards below i
};

namespace detail {
struct TwistSet;
}

// The twist factors of every block one transform shape (size, truncated, skew offset) treats,
// each with its vector tables, made once. A decoder that runs its transforms over many narrow
// column slices of the same shards takes them from here instead of remaking them per slice.
class Twists {
 public:
  Twists(std::size_t size, std::size_t truncated, std::size_t skew_delta);

  [[nodiscard]] const detail::TwistSet& set() const { return *set_; }

 private:
  std::shared_ptr<const detail::TwistSet> set_;  // shared read-only by copies and workers
};

void ifft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated,
          std::size_t skew_delta);
void fft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated,
         std::size_t skew_delta);
// The same, finishing only the shards of `mask`; the others are left with intermediate values.
void fft(Simd simd, const ShardBuf& shards, std::size_t size, std::size_t truncated, std::size_t skew_delta,
         const OutputMask& mask);
// The inverse and the masked forward transform of the shape the twists were made for, with the
// twists taken from them.
void ifft(Simd simd, const ShardBuf& shards, const Twists& twists);
void fft(Simd simd, const ShardBuf& shards, const Twists& twists, const OutputMask& mask);
// The same two transforms, split so that a wide slice of many shards stays in cache: the fine
// layers run on runs of about √n consecutive shards, the coarse ones on every √n-th shard copied
// into `scratch` (split_scratch_shards(n) shards of the same length). The bytes are those of
// ifft and fft above.
[[nodiscard]] std::size_t split_scratch_shards(std::size_t size);
void ifft_split(Simd simd, const ShardBuf& shards, const Twists& twists, std::span<std::uint8_t> scratch);
void fft_split(Simd simd, const ShardBuf& shards, const Twists& twists, const OutputMask& mask,
               std::span<std::uint8_t> scratch);
void formal_derivative(const ShardBuf& shards, std::size_t count);
// The same with the XORs on the given kernel.
void formal_derivative(Simd simd, const ShardBuf& shards, std::size_t count);

}  // namespace core_recovery::gf
