#pragma once

// Tests only: volume files in memory, byte sources over memory, recovery writers whose records
// can be recomputed by a test (one with the real recovery-area lengths), a registry whose
// hidden-mode key derivation is cheap enough for sanitizer builds, and a repeatable random
// source.

#include <gtest/gtest.h>
#include <sodium/randombytes.h>
#include <sodium/randombytes_internal_random.h>
#include <sodium/randombytes_sysrandom.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-format/io.hpp"
#include "core-format/recovery.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/test_support.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/registry.hpp"

namespace core_format::testing_support {

using ByteVec = std::vector<std::uint8_t>;

// --- Volume files in memory ------------------------------------------------------------------

// The files one factory made, shared with the test. Failures can be planted: appends fail once
// `fail_after_bytes` bytes were appended in all, `create` fails for index `fail_create_at`.
// With `held_appends` a file keeps its appends to itself, as a file written on a thread of its
// own does, until it is published, flushed, read, patched or closed; `durable` holds each
// file's length at its last flush.
struct MemoryVolumes {
  std::vector<std::shared_ptr<ByteVec>> files;
  std::vector<std::uint64_t> durable;
  std::optional<std::uint64_t> fail_after_bytes;
  std::optional<std::uint32_t> fail_create_at;
  std::uint64_t appended = 0;
  std::uint64_t flushes = 0;
  bool held_appends = false;

  [[nodiscard]] std::vector<ByteVec> contents() const {
    std::vector<ByteVec> out;
    for (const auto& file : files) out.push_back(*file);
    return out;
  }
  [[nodiscard]] ByteVec joined() const {
    ByteVec out;
    for (const auto& file : files) out.insert(out.end(), file->begin(), file->end());
    return out;
  }
};

inline IoError planted_failure() { return IoError::os(std::make_error_code(std::errc::no_space_on_device)); }

class MemoryFile final : public volume::VolumeFile {
 public:
  MemoryFile(std::shared_ptr<ByteVec> bytes, std::shared_ptr<MemoryVolumes> volumes, std::size_t index)
      : bytes_(std::move(bytes)), volumes_(std::move(volumes)), index_(index) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() override { release(); }

  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override {
    release();
    if (position > bytes_->size() || out.size() > bytes_->size() - position) return sys::fail(IoError::out_of_range());
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
    return {};
  }
  [[nodiscard]] std::uint64_t len() const override { return bytes_->size() + held_.size(); }

  IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    if (volumes_->fail_after_bytes && volumes_->appended + bytes.size() > *volumes_->fail_after_bytes) {
      return sys::fail(planted_failure());
    }
    volumes_->appended += bytes.size();
    ByteVec& into = volumes_->held_appends ? held_ : *bytes_;
    into.insert(into.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    release();
    if (offset > bytes_->size() || bytes.size() > bytes_->size() - offset) return sys::fail(IoError::out_of_range());
    std::copy(bytes.begin(), bytes.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  IoResult<void> flush() override {
    release();
    ++volumes_->flushes;
    if (volumes_->durable.size() <= index_) volumes_->durable.resize(index_ + 1);
    volumes_->durable[index_] = bytes_->size();
    return {};
  }
  IoResult<void> publish() override {
    release();
    return {};
  }

 private:
  // The held appends go to the file shared with every other handle on it.
  void release() const {
    bytes_->insert(bytes_->end(), held_.begin(), held_.end());
    held_.clear();
  }

  std::shared_ptr<ByteVec> bytes_;
  std::shared_ptr<MemoryVolumes> volumes_;
  std::size_t index_;
  mutable ByteVec held_;
};

class MemoryFactory final : public volume::VolumeFactory {
 public:
  explicit MemoryFactory(std::shared_ptr<MemoryVolumes> volumes) : volumes_(std::move(volumes)) {}

  IoResult<std::unique_ptr<volume::VolumeFile>> create(std::uint32_t index) override {
    if (volumes_->fail_create_at == index) return sys::fail(planted_failure());
    if (index != volumes_->files.size()) return sys::fail(IoError::other("томи створено не по черзі"));
    volumes_->files.push_back(std::make_shared<ByteVec>());
    return std::make_unique<MemoryFile>(volumes_->files.back(), volumes_, index);
  }
  IoResult<std::unique_ptr<volume::VolumeFile>> reopen(std::uint32_t index) override {
    if (index >= volumes_->files.size()) return sys::fail(IoError::other("такого тому не створено"));
    return std::make_unique<MemoryFile>(volumes_->files[index], volumes_, index);
  }

 private:
  std::shared_ptr<MemoryVolumes> volumes_;
};

// A sink writing into memory, and the files it writes.
struct MemorySink {
  std::shared_ptr<MemoryVolumes> volumes = std::make_shared<MemoryVolumes>();
  [[nodiscard]] volume::VolumeSink sink(std::optional<std::uint64_t> volume_size = std::nullopt) const {
    return volume::VolumeSink(std::make_unique<MemoryFactory>(volumes), volume_size);
  }
};

// --- Byte sources ------------------------------------------------------------------------------

// Text that compresses; a different seed gives a different run of the same words.
inline ByteVec text_bytes(std::size_t n, std::uint64_t seed = 0) {
  static constexpr std::string_view kWords[] = {"archive ", "volume ", "chunk ", "index ", "trailer ", "header "};
  ByteVec out;
  out.reserve(n);
  for (std::uint64_t i = seed; out.size() < n; ++i) {
    const auto word = kWords[(i * 7 + i / 13) % 6];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(n);
  return out;
}

// Bytes that do not compress.
inline ByteVec noise(std::size_t n, std::uint64_t seed) {
  ByteVec out(n);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Hands out `bytes` in reads of at most `step` bytes; fails with `error` once `fail_at` bytes
// were given, and reports one EINTR first when `interrupt` is set. With `whole` set it offers
// all its bytes at once, as a source that read them ahead does.
class MemorySource final : public writer::ByteSource {
 public:
  explicit MemorySource(ByteVec bytes, std::size_t step = SIZE_MAX) : bytes_(std::move(bytes)), step_(step) {}
  std::optional<std::size_t> fail_at;
  bool interrupt = false;
  bool whole = false;
  // Where the buffers handed over whole are noted, when given.
  std::vector<const std::uint8_t*>* handed = nullptr;

  std::optional<writer::PlainBytes> take_whole(std::size_t max) override {
    if (!whole || fail_at || pos_ != 0 || bytes_.size() > max) return std::nullopt;
    pos_ = bytes_.size();
    writer::PlainBytes buffer(bytes_.begin(), bytes_.end());
    if (handed != nullptr) handed->push_back(buffer.data());
    return buffer;
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    if (interrupt) {
      interrupt = false;
      return sys::fail(IoError::os(std::make_error_code(std::errc::interrupted)));
    }
    if (fail_at && pos_ >= *fail_at) return sys::fail(IoError::os(std::make_error_code(std::errc::io_error)));
    std::size_t n = std::min({out.size(), step_, bytes_.size() - pos_});
    if (fail_at) n = std::min(n, *fail_at - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  ByteVec bytes_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// --- Recovery writers ---------------------------------------------------------------------------

// The record a test recovery writer gives for `covered`: the BLAKE3 hash of the covered bytes,
// then a pattern, `len` bytes in all; keyed records are told apart by their pattern.
inline ByteVec expected_record(std::span<const std::uint8_t> covered, std::uint64_t len, bool keyed) {
  ByteVec out(static_cast<std::size_t>(len));
  const auto digest = core_crypto::hash::hash(covered);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = i < digest.size() ? digest[i] : static_cast<std::uint8_t>(i * 131 + covered.size() + (keyed ? 7 : 0));
  }
  return out;
}

// The length and running peak of a recovery writer, as functions of the covered length.
struct RecordShape {
  std::function<std::uint64_t(std::uint64_t)> len;
  std::function<std::uint64_t(std::uint64_t)> peak;
};

// A record of fixed overhead plus one per mille: grows steadily.
inline RecordShape steady_shape(std::uint64_t base = 100) {
  auto len = [base](std::uint64_t n) { return n == 0 ? 0 : base + n / 1000; };
  return {len, [len](std::uint64_t n) { return n + len(n); }};
}

// The real lengths of plain (or keyed) recovery areas at `pct` percent with the shipped tables.
// The area length drops where a longer run gets a larger block and so fewer parity blocks, but
// between two block sizes it only grows; so the peak of run + area up to n is found among n and
// the last run of every smaller block size.
inline RecordShape geometry_shape(std::uint8_t pct, bool keyed = false) {
  auto made = core_recovery::RecConfig::create(core_recovery::testing_support::shipped_sources());
  if (!made) throw std::runtime_error("recovery config");
  auto config = std::make_shared<const core_recovery::RecConfig>(std::move(*made));
  auto len = [config, pct, keyed](std::uint64_t n) -> std::uint64_t {
    auto plan = core_recovery::plan_section(*config, n, pct, keyed);
    return plan && *plan ? (*plan)->area_len : 0;
  };
  auto peak = [config, pct, len](std::uint64_t n) {
    std::uint64_t best = n + len(n);
    if (pct == 0) return best;
    for (std::uint64_t block = config->rec_block_min; block < config->rec_block_write; block += config->block_align) {
      const std::uint64_t last_run = block * 100 / pct;
      if (last_run >= n) break;
      best = std::max(best, last_run + len(last_run));
    }
    return best;
  };
  return {len, peak};
}

// Writes `expected_record` of the given shape and remembers what it was asked to protect.
class StubRecovery final : public recovery::RecoveryWriter {
 public:
  explicit StubRecovery(RecordShape shape, bool keyed = false) : shape_(std::move(shape)), keyed_(keyed) {}

  std::vector<std::uint64_t>* covered_log = nullptr;

  [[nodiscard]] std::uint64_t recovery_len(std::uint64_t covered) const override { return shape_.len(covered); }
  [[nodiscard]] std::uint64_t running_peak(std::uint64_t covered) const override { return shape_.peak(covered); }

  IoResult<void> write(const ReadAt& covered, const recovery::Protection* protection,
                       recovery::ByteWriter& out) override {
    if ((protection != nullptr) != keyed_) return sys::fail(IoError::other("ключі запису відновлення не ті"));
    ByteVec bytes(static_cast<std::size_t>(covered.len()));
    if (auto read = covered.read_at(0, bytes); !read) return read;
    if (covered_log != nullptr) covered_log->push_back(bytes.size());
    const auto record = expected_record(bytes, shape_.len(bytes.size()), keyed_);
    // In two pieces, as a real writer would write header and body.
    const std::size_t half = record.size() / 2;
    if (auto written = out.write(std::span(record).first(half)); !written) return written;
    if (auto written = out.write(std::span(record).subspan(half)); !written) return written;
    return out.flush();
  }

 private:
  RecordShape shape_;
  bool keyed_;
};

// --- Registry ------------------------------------------------------------------------------------

// The embedded tables with the hidden-mode profiles' Argon2id costs cut to a few KiB.
inline const registry::Registry& cheap_registry() {
  static const registry::Registry loaded = [] {
    std::string format(registry::embedded::format());
    const std::pair<std::string_view, std::string_view> cuts[] = {
        {"m_kib = 262144, t = 3, p = 1 }", "m_kib = 64, t = 1, p = 1 }"},
        {"m_kib = 1048576, t = 4, p = 1 }", "m_kib = 128, t = 1, p = 1 }"}};
    for (const auto& [from, to] : cuts) {
      const auto at = format.find(from);
      if (at == std::string::npos) throw std::runtime_error("hidden profile not found in the format table");
      format.replace(at, from.size(), to);
    }
    auto made = registry::Registry::load_texts(registry::LoadInput{
        format, registry::embedded::defaults(), registry::embedded::messages_uk(), std::nullopt, true, nullptr});
    if (!made) throw std::runtime_error(made.error().display());
    return std::move(*made);
  }();
  return loaded;
}

// --- Randomness ------------------------------------------------------------------------------

// While alive, every random byte of the process (ids, keys, nonces, padding) comes from a
// seeded stream, so that two archives written from the same input are the same bytes. The
// library's generator is one per process, hence the stream's state is too; one instance at a
// time, on the test's own thread.
class RepeatableRandom {
 public:
  explicit RepeatableRandom(std::uint64_t seed) {
    state() = State{};
    for (std::size_t i = 0; i < 8; ++i) state().seed[i] = static_cast<std::uint8_t>(seed >> (8 * i));
    previous_is_sysrandom_ = std::string_view(randombytes_implementation_name()) == "sysrandom";
    randombytes_set_implementation(&implementation());
  }
  RepeatableRandom(const RepeatableRandom&) = delete;
  RepeatableRandom& operator=(const RepeatableRandom&) = delete;
  ~RepeatableRandom() {
    randombytes_set_implementation(previous_is_sysrandom_ ? &randombytes_sysrandom_implementation
                                                          : &randombytes_internal_implementation);
  }

 private:
  struct State {
    std::array<std::uint8_t, randombytes_SEEDBYTES> seed{};
    std::uint64_t calls = 0;
  };
  static State& state() {
    static State held;
    return held;
  }
  // Each call takes a fresh stream: the seed with the call's number in its last bytes.
  static void buf(void* out, std::size_t size) {
    auto seed = state().seed;
    const std::uint64_t call = state().calls++;
    for (std::size_t i = 0; i < 8; ++i) seed[seed.size() - 1 - i] = static_cast<std::uint8_t>(call >> (8 * i));
    randombytes_buf_deterministic(out, size, seed.data());
  }
  static std::uint32_t random() {
    std::uint32_t out = 0;
    buf(&out, sizeof out);
    return out;
  }
  static const char* name() { return "repeatable"; }
  static randombytes_implementation& implementation() {
    static randombytes_implementation held = {&name, &random, nullptr, nullptr, &buf, nullptr};
    return held;
  }

  bool previous_is_sysrandom_ = false;
};

}  // namespace core_format::testing_support
