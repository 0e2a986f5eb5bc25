#pragma once

// Fixtures of the build, scan, repair and parity-volume tests: a configuration shaped so that
// small inputs give many blocks and stripes, a progress that can cancel on cue, files that fail
// reads on demand, and the keys of a keyed area.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-recovery/build.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/io.hpp"
#include "core-recovery/test_support.hpp"

namespace core_recovery::testing_support {

using Bytes = std::vector<std::uint8_t>;

// The shipped table with small blocks (256 … 512 bytes) and short stripes, so a few kilobytes
// make several stripes of several blocks; `budget` small forces many pieces per block.
inline RecConfig small_config(std::uint64_t threads = 1, std::uint64_t budget = 1ull << 30,
                              std::uint64_t stripe_data = 10) {
  RecSources s = shipped_sources();
  s.rec_block_min = 256;
  s.rec_block_write = 512;
  s.stripe_data = static_cast<std::uint32_t>(stripe_data);
  auto c = RecConfig::create(s);
  if (!c) throw std::runtime_error(c.error().display());
  c->threads = threads;
  c->mem_budget = budget;
  return *c;
}

inline Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

class TestProgress final : public Progress {
 public:
  // Cancels once `cancelled` has been asked `polls` times (never when negative).
  explicit TestProgress(long polls = -1) : remaining_(polls) {}
  void advance(ProgressPhase phase, std::uint64_t bytes) const override {
    done_[static_cast<std::size_t>(phase)] += bytes;
  }
  [[nodiscard]] bool cancelled() const override {
    if (remaining_.load() < 0) return false;
    return remaining_.fetch_sub(1) <= 0;
  }
  [[nodiscard]] std::uint64_t done(ProgressPhase phase) const { return done_[static_cast<std::size_t>(phase)]; }

 private:
  mutable std::atomic<long> remaining_;
  mutable std::atomic<std::uint64_t> done_[5] = {};
};

// A MemFile whose reads fail when they touch one of the given byte ranges.
class FlakyFile final : public ReadWriteAt {
 public:
  explicit FlakyFile(const Bytes& content) { (void)file_.write_at(0, content); }
  void fail_reads(std::uint64_t start, std::uint64_t end) { bad_.emplace_back(start, end); }
  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    for (const auto& [a, b] : bad_) {
      if (offset < b && offset + buffer.size() > a) return sys::fail(IoError::from_errno(EIO));
    }
    return file_.read_at(offset, buffer);
  }
  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override {
    return file_.write_at(offset, bytes);
  }
  [[nodiscard]] Bytes contents() const { return file_.contents(); }

 private:
  MemFile file_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
};

inline void fill(MemFile& file, const Bytes& content) {
  (void)file.write_at(0, content);
}

// A file of `covered` random bytes (from `seed`) with a 20 % recovery area appended.
struct Built {
  Bytes file;
  Section section;
};

inline Built build_area(const RecConfig& c, std::size_t covered, std::uint64_t seed, const RecKeys* keys = nullptr) {
  MemFile file;
  fill(file, random_bytes(covered, seed));
  TestProgress progress;
  auto built = append_section(c, file, covered, 20, keys, covered, progress);
  if (!built || !*built) throw std::runtime_error("build failed");
  return {file.contents(), **built};
}

// A suite with RK and PK for keyed areas.
struct KeyedFixture {
  explicit KeyedFixture(std::uint64_t seed = 7)
      : rk(*core_crypto::Guarded::copy_of(random_bytes(32, seed))),
        pk(*core_crypto::Guarded::copy_of(random_bytes(32, seed + 1))) {}
  core_crypto::suite::Suite suite = *core_crypto::suite::Suite::create(kx_test::shipped_suite_table());
  core_crypto::Guarded rk;
  core_crypto::Guarded pk;
  RecKeys keys{suite, rk, pk};
};

}  // namespace core_recovery::testing_support
