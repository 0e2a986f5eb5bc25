/*
 * Puts the files of one archive together into a single stream. gather_stream reads the tail of
 * each source and takes one of three ways: no tails at all joins the files whole, tails on only
 * some is an error, and tails on all go to join_tailed, which sorts by volume index and checks
 * that the set is complete and its lengths agree. open_stream does the same with limits taken from
 * a registry and hands back the result without warnings.
 */
#include "core-format/gather.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "sys/checked.hpp"

namespace core_format::volume {

namespace {

using fixed::VolTail;
using recovery::RecoveryArea;

OpenError mismatch(std::string text) { return OpenError::volumes_mismatch(std::move(text)); }

// A source shorter than a prologue or one that cannot be read counts as having no magic, so it is
// joined whole rather than refused.
bool starts_with_prologue_magic(const ReadAt& source) {
  std::array<std::uint8_t, fixed::kPrologueLen> head{};
  if (source.len() < head.size()) return false;
  if (!source.read_at(0, head)) return false;
  return fixed::Prologue::has_magic(head);
}

// Sets without any tail: a hidden-mode set, or one normal-mode file whose tail is damaged.
sys::Result<StreamParts, OpenError> join_untailed(const std::vector<SharedReadAt>& sources) {
  StreamParts parts;
  // The prologue magic marks a normal-mode file, which should end in a tail, so its last 64 bytes
  // are left out as a damaged one: 200 bytes give a stream of 136. With several files, or without
  // the magic, no bytes are dropped.
  if (sources.size() == 1 && sources[0]->len() >= fixed::kVolTailLen && starts_with_prologue_magic(*sources[0])) {
    parts.stream.push(sources[0], 0, sources[0]->len() - fixed::kVolTailLen);
    // Assigned rather than appended: g++ 12 at -O2 sees the append's move of older elements
    // (there are none) as reading an uninitialised alternative.
    parts.warnings = {error::open_warning::VolTailIgnored{}};
    return parts;
  }
  for (const auto& source : sources) {
    if (!parts.stream.push(source, 0, source->len())) return sys::fail(mismatch("потік переповнився"));
  }
  return parts;
}

struct Tailed {
  VolTail tail;
  SharedReadAt source;
};

sys::Result<StreamParts, OpenError> join_tailed(std::vector<Tailed> volumes) {
  // After sorting, a complete set has each volume's index equal to its position, which the loop
  // relies on to tell gaps from repeats.
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const Tailed& a, const Tailed& b) { return a.tail.volume_index < b.tail.volume_index; });
  StreamParts parts;
  // Needs at least one volume, or this wraps round; gather_stream calls here only with a non-empty
  // list.
  const std::size_t last = volumes.size() - 1;
  std::uint64_t expected_off = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const auto& [tail, source] = volumes[i];
    const auto index = static_cast<std::uint32_t>(i);
    if (tail.archive_id != volumes[0].tail.archive_id) return sys::fail(mismatch("томи різних архівів"));
    // Sorted indexes 0, 2 give 2 > 1 at position 1, so volume 1 is missing. Indexes 0, 1, 1, 2
    // give 1 < 2 at position 2, so volume 1 is repeated.
    if (tail.volume_index > index) return sys::fail(OpenError::missing_volume(index));
    if (tail.volume_index < index) return sys::fail(mismatch(fmt::format("том {} повторюється", tail.volume_index)));
    const bool flagged_last = (tail.flags & VolTail::kLast) != 0;
    // The highest volume present is not flagged last, so at least the one after it is missing.
    if (i == last && !flagged_last) return sys::fail(OpenError::missing_volume(sys::checked::saturating_add(index, 1U)));
    if (i != last && flagged_last) return sys::fail(mismatch(fmt::format("том {} позначено останнім", index)));
    if (tail.slice_off != expected_off) {
      return sys::fail(mismatch(fmt::format("том {}: slice_off не продовжує попередній", index)));
    }
    // Checked additions, because the lengths come from the file: a sum that wrapped could happen
    // to equal the real file length.
    auto file_len = sys::checked::add(tail.slice_len, tail.recovery_len);
    if (file_len) file_len = sys::checked::add(*file_len, std::uint64_t{fixed::kVolTailLen});
    const bool has_recovery = (tail.flags & VolTail::kHasRecovery) != 0;
    if (!file_len || *file_len != source->len() || has_recovery != (tail.recovery_len != 0)) {
      return sys::fail(mismatch(fmt::format("том {}: довжини VolTail не збігаються з файлом", index)));
    }
    // Only the slice enters the stream; the recovery record behind it and the tail stay out.
    if (!parts.stream.push(source, 0, tail.slice_len)) return sys::fail(mismatch("потік переповнився"));
    if (has_recovery) {
      parts.recovery.push_back({RecoveryArea::kInVolume, index, tail.slice_len, tail.slice_len, tail.recovery_len, false});
    }
    expected_off = sys::checked::saturating_add(expected_off, tail.slice_len);
    parts.tails.push_back(tail);
  }
  return parts;
}

}  // namespace

std::optional<VolTail> tail_of(const ReadAt& source) {
  const std::uint64_t len = source.len();
  if (len < fixed::kVolTailLen) return std::nullopt;
  std::array<std::uint8_t, fixed::kVolTailLen> bytes{};
  if (!source.read_at(len - fixed::kVolTailLen, bytes)) return std::nullopt;
  auto tail = VolTail::decode(bytes);
  // The reason is dropped here: gather_stream decides from the other sources what a lacking tail
  // means.
  if (!tail) return std::nullopt;
  return *tail;
}

sys::Result<StreamParts, OpenError> gather_stream(const std::vector<SharedReadAt>& sources, const Spec& spec) {
  if (sources.empty()) return sys::fail(mismatch("томів немає"));
  // Tested before the loop, so an oversized set is refused without reading a single tail.
  if (sources.size() > spec.limits.volumes_max) {
    return sys::fail(mismatch(fmt::format("томів {}, межа {}", sources.size(), spec.limits.volumes_max)));
  }
  std::vector<Tailed> tailed;
  std::optional<std::size_t> first_untailed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (auto tail = tail_of(*sources[i])) {
      tailed.push_back({*tail, sources[i]});
    } else if (!first_untailed) {
      first_untailed = i;
    }
  }
  if (tailed.empty()) return join_untailed(sources);
  if (first_untailed) {
    // Names the file by its zero-based place in the input, as its volume number was in the tail
    // that could not be decoded.
    return sys::fail(mismatch(fmt::format("VolTail тому №{} у переданому порядку пошкоджено", *first_untailed)));
  }
  return join_tailed(std::move(tailed));
}

sys::Result<OpenedStream, OpenError> open_stream(const std::vector<SharedReadAt>& sources,
                                                 const registry::Registry& registry) {
  auto spec = Spec::create(registry);
  if (!spec) return sys::fail(OpenError::registry(spec.error().text()));
  auto parts = gather_stream(sources, *spec);
  if (!parts) return sys::fail(std::move(parts).error());
  return OpenedStream{std::move(parts->stream), std::move(parts->tails), std::move(parts->recovery)};
}

}  // namespace core_format::volume
