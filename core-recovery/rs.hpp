#pragma once

// The Reed–Solomon erasure code over GF(2^16): from K data shards, M parity shards; from any K
// of the K + M, the missing data shards. The code knows nothing of files: callers hand it
// sources that fill one shard at a time (with zeros wherever they have no real bytes).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core-recovery/error.hpp"
#include "core-recovery/gf.hpp"
#include "sys/result.hpp"

namespace core_recovery::rs {

struct Shape {
  std::uint32_t data = 0;    // K
  std::uint32_t parity = 0;  // M
};

// m: the smallest power of two at least M (1 for M = 1).
[[nodiscard]] std::uint32_t parity_span(std::uint32_t parity);
// 1 ≤ K, M ≤ 65535 and K + m ≤ 65536.
[[nodiscard]] bool shape_supported(Shape shape);

// Fills `shard` (shard_len bytes) with shard number `index`.
using ShardSource = std::function<sys::Result<void, RecError>(std::uint32_t index, std::span<std::uint8_t> shard)>;

// Work and scratch must each hold at least m shards. Afterwards work shards 0 … M − 1 are the
// parity shards.
sys::Result<void, RecError> encode(Shape shape, std::size_t shard_len, std::span<std::uint8_t> work,
                                   std::span<std::uint8_t> scratch, const ShardSource& data,
                                   gf::Simd simd = gf::best_simd());

// Built once per stripe (or set of parity volumes) from which shards are present, then used
// for every piece; read by several threads at once, each with its own work buffer.
class Decoder {
 public:
  // None when the shape is unsupported or fewer than K shards are present.
  static std::optional<Decoder> make(std::vector<bool> data_present, std::vector<bool> parity_present);

  // Number of shards the work buffer must hold: the m parity positions and the K data positions.
  // The transforms themselves run on a small buffer of their own, one column slice at a time.
  [[nodiscard]] std::size_t work_shards() const { return std::size_t{span_} + shape_.data; }
  [[nodiscard]] Shape shape() const { return shape_; }

  // Bytes of the buffer the transforms run in, for pieces of shard_len.
  [[nodiscard]] std::size_t columns_len(std::size_t shard_len) const;

  // Restores every missing data shard of one piece inside `work`. The transforms run in
  // `columns` when it holds columns_len bytes (a worker keeps one for all its pieces), else in a
  // buffer of their own.
  sys::Result<void, RecError> decode(std::size_t shard_len, std::span<std::uint8_t> work, const ShardSource& parity,
                                     const ShardSource& data, gf::Simd simd = gf::best_simd()) const;
  sys::Result<void, RecError> decode(std::size_t shard_len, std::span<std::uint8_t> work,
                                     std::span<std::uint8_t> columns, const ShardSource& parity,
                                     const ShardSource& data, gf::Simd simd = gf::best_simd()) const;

  // Data shard i after decode (meaningful for the missing ones).
  [[nodiscard]] std::span<std::uint8_t> restored(std::span<std::uint8_t> work, std::size_t shard_len,
                                                 std::uint32_t i) const;

 private:
  Decoder() = default;

  Shape shape_;
  std::uint32_t span_ = 0;  // m
  std::size_t work_size_ = 0;  // n: the transform size
  std::vector<bool> data_present_;
  std::vector<bool> parity_present_;
  std::vector<std::uint16_t> locator_;  // logarithms of the erasure locator, 65536 entries
  std::optional<gf::OutputMask> missing_;  // work positions of the missing data shards
  std::optional<gf::Twists> twists_;       // of both transforms (size n, truncated m + K)
};

}  // namespace core_recovery::rs
