/*
 * Builds a filter chain from a list of specs and decodes through it by recursion. create checks
 * the shape and the memory estimate before it allocates the last decoder and the stages. decode
 * enters at stage 0, and each stage calls decode_from for the one after it until decode_last reads
 * the compressed input. A delta stage works in place on the caller's output, whereas a branch
 * stage decodes into its own buffer, since an instruction may be split between two calls.
 */
#include "clean-codecs/chain/chain.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "clean-codecs/ffi/mem_limit.hpp"

namespace clean_codecs::chain {

namespace {

constexpr std::uint64_t kMinWindow = 4096;
constexpr std::uint64_t kLzma1Fixed = 36462;
constexpr std::uint64_t kLzma1LiteralUnit = 1536;
// 1536 << 4 is 24576, and adding 36462 gives 61038.
constexpr std::uint64_t kLzma2Fixed = 61038;  // the LZMA1 figure at lc + lp = 4, LZMA2's most
constexpr std::uint64_t kDeltaMemory = 256;

bool is_last_kind(FilterSpec::Kind k) { return k == FilterSpec::Kind::Lzma1 || k == FilterSpec::Kind::Lzma2; }

// The empty test comes first because back() and end() - 1 need at least one filter.
bool valid_shape(const FilterList& filters) {
  if (filters.empty() || filters.size() > kMaxFilters || !is_last_kind(filters.back().kind)) return false;
  return std::none_of(filters.begin(), filters.end() - 1, [](const FilterSpec& f) { return is_last_kind(f.kind); });
}

// For LZMA1 with lc 3, lp 0 and a 64 KiB dictionary this is 12288 + 65536 + 36462 = 114286 bytes.
std::uint64_t filter_memory(const FilterSpec& f) {
  const std::uint64_t window = std::max<std::uint64_t>(f.dict_size, kMinWindow);
  switch (f.kind) {
    case FilterSpec::Kind::Lzma1: return (kLzma1LiteralUnit << (f.props.lc + f.props.lp)) + window + kLzma1Fixed;
    case FilterSpec::Kind::Lzma2: return window + kLzma2Fixed;
    case FilterSpec::Kind::Delta: return kDeltaMemory;
    case FilterSpec::Kind::Branch: return BranchStage::kBufferSize;
  }
  return 0;
}

Result<Stage> make_stage(const FilterSpec& f) {
  if (f.kind == FilterSpec::Kind::Delta) return Stage(DeltaStage(f.distance));
  BranchStage stage{f.arch, bcj::State{f.start_offset, 0}, nullptr};
  stage.buffer.reset(new (std::nothrow) std::uint8_t[BranchStage::kBufferSize]());
  if (!stage.buffer) return sys::fail(CodecFailure::alloc());
  return Stage(std::move(stage));
}

}  // namespace

// The caller must ensure that neither the 32 bytes read nor the 32 written pass the end of
// history_.
void DeltaStage::decode_run(std::uint8_t* bytes) {
  const std::uint8_t from = static_cast<std::uint8_t>(pos_ - distance_);
  for (std::size_t k = 0; k < kRun; ++k) bytes[k] = static_cast<std::uint8_t>(bytes[k] + history_[from + k]);
  std::memcpy(history_.data() + pos_, bytes, kRun);
  pos_ = static_cast<std::uint8_t>(pos_ + kRun);
}

void DeltaStage::decode(OutBytes bytes) {
  // A run of 32 reads history written before the run (distance of at least 32, or 256) and
  // touches no wrap of the ring, so reading all of it first gives what the byte rule gives.
  const bool runs_allowed = distance_ == 0 || distance_ >= kRun;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The 8-bit subtraction wraps around the ring: position 3 with distance 5 reads slot 254. A
    // stored distance of 0 reads slot pos_ itself, which still holds the byte from 256 positions
    // back.
    const std::uint8_t from = static_cast<std::uint8_t>(pos_ - distance_);
    if (runs_allowed && bytes.size() - i >= kRun && pos_ + kRun <= history_.size() &&
        from + kRun <= history_.size()) {
      decode_run(bytes.data() + i);
      i += kRun;
      continue;
    }
    bytes[i] = static_cast<std::uint8_t>(bytes[i] + history_[from]);
    // History keeps the decoded byte, not the difference, because later bytes add to it.
    history_[pos_] = bytes[i];
    pos_ = static_cast<std::uint8_t>(pos_ + 1);
    ++i;
  }
}

std::uint64_t Chain::memory_estimate(const FilterList& filters) {
  std::uint64_t total = 0;
  for (const FilterSpec& f : filters) total += filter_memory(f);
  return total;
}

Result<Chain> Chain::create(const FilterList& filters, std::uint64_t mem_limit) {
  if (!valid_shape(filters)) return sys::fail(CodecFailure::options());
  const std::uint64_t estimate = memory_estimate(filters);
  if (!ffi::within_mem_limit(estimate, mem_limit)) return sys::fail(CodecFailure::mem_limit(estimate));

  const FilterSpec& last_spec = filters.back();
  std::optional<Last> last;
  if (last_spec.kind == FilterSpec::Kind::Lzma2) {
    auto d = lzma2::Lzma2Decoder::create(last_spec.dict_size);
    if (!d) return sys::fail(d.error());
    last.emplace(std::in_place_type<lzma2::Lzma2Decoder>, std::move(*d));
  } else {
    auto d = lzma::LzmaDecoder::create(last_spec.props, last_spec.dict_size, std::nullopt);
    if (!d) return sys::fail(d.error());
    last.emplace(std::in_place_type<lzma::LzmaDecoder>, std::move(*d));
  }

  std::vector<Stage> stages;
  stages.reserve(filters.size() - 1);
  for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
    auto stage = make_stage(filters[i]);
    if (!stage) return sys::fail(stage.error());
    stages.push_back(std::move(*stage));
  }
  return Chain(std::move(*last), std::move(stages));
}

StepResult Chain::decode(InBytes in, OutBytes out) { return decode_from(0, in, out); }

StepResult Chain::decode_from(std::size_t stage, InBytes in, OutBytes out) {
  if (stage == stages_.size()) return decode_last(in, out);
  if (auto* delta = std::get_if<DeltaStage>(&stages_[stage])) {
    auto r = decode_from(stage + 1, in, out);
    // Only the bytes just produced are undone; touching more would push stale output into the
    // history.
    if (r) delta->decode(out.first(r->produced));
    return r;
  }
  return decode_branch(stage, in, out);
}

StepResult Chain::decode_last(InBytes in, OutBytes out) {
  if (auto* lzma = std::get_if<lzma::LzmaDecoder>(&last_)) return lzma->decode(in, false, out);
  return std::get<lzma2::Lzma2Decoder>(last_).decode(in, out);
}

// The buffer keeps next <= converted <= filled: bytes before converted may go out, and those from
// there to filled wait for the rest of their instruction.
StepResult Chain::decode_branch(std::size_t stage, InBytes in, OutBytes out) {
  auto& s = std::get<BranchStage>(stages_[stage]);
  std::uint8_t* buf = s.buffer.get();
  Step total;
  for (;;) {
    const std::size_t give = std::min(s.converted - s.next, out.size() - total.produced);
    std::memcpy(out.data() + total.produced, buf + s.next, give);
    s.next += give;
    total.produced += give;
    if (s.inner_ended && s.next == s.filled) {
      total.ended = true;
      return total;
    }
    if (total.produced == out.size()) return total;
    if (s.inner_ended) {
      // What is left is an instruction cut by the end of the data: it goes out as it is.
      s.converted = s.filled;
      continue;
    }

    // There is still output room, so all converted bytes are gone; just the unfinished tail moves
    // to the front, and converted drops to 0.
    std::memmove(buf, buf + s.next, s.filled - s.next);
    s.filled -= s.next;
    s.converted -= s.next;
    s.next = 0;
    auto r = decode_from(stage + 1, in.subspan(total.consumed), OutBytes(buf + s.filled, BranchStage::kBufferSize - s.filled));
    if (!r) return r;
    s.filled += r->produced;
    s.inner_ended = r->ended;
    s.converted += bcj::decode(s.arch, s.state, OutBytes(buf + s.converted, s.filled - s.converted));
    // With no more bytes to come, the tail counts as converted, so next can reach filled and the
    // end be reported.
    if (s.inner_ended) s.converted = s.filled;
    total.consumed += r->consumed;
    // A round without progress means the inner stage needs more input, and looping again would
    // never finish.
    if (r->consumed == 0 && r->produced == 0 && !r->ended) return total;
  }
}

}  // namespace clean_codecs::chain
