/*
 * Spreads one continuous stream of archive bytes over volume files obtained from a factory.
 * Configuring comes first and fixes how many stream bytes, the slice, each volume takes; writing
 * then opens and closes volumes as slices fill, and finishing closes the last one. Closing adds
 * the volume's recovery record and tail, which lie outside the stream. The start offsets of the
 * volumes and the current stream position are shared by writing, patching and stream recovery to
 * map a stream offset to a file.
 */
#include "core-format/volume.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core-format/fixed.hpp"
#include "registry/registry.hpp"
#include "sys/checked.hpp"

namespace core_format::volume {

namespace {

using sys::checked::saturating_add;
using sys::checked::saturating_sub;

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of wrapping, so an oversized volume number can never turn into a small valid one.
std::uint32_t saturating_u32(std::uint64_t value) {
  return sys::checked::narrow<std::uint32_t>(value).value_or(std::numeric_limits<std::uint32_t>::max());
}

WriteError too_small(std::uint64_t volume_size) {
  return WriteError::settings(fmt::format("том {} Б замалий для VolTail і запису відновлення", volume_size));
}

// Writes a stream record into the stream itself, like any other archive bytes.
class SinkWriter final : public recovery::ByteWriter {
 public:
  // The sink is borrowed and must outlive the writer. Bytes pass through write_all, so they
  // advance the stream position and may run on into new volumes.
  explicit SinkWriter(VolumeSink& sink) : sink_(&sink) {}
  IoResult<void> write(Bytes bytes) override {
    auto written = sink_->write_all(bytes);
    if (!written) return written;
    count_ = saturating_add<std::uint64_t>(count_, bytes.size());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  VolumeSink* sink_;
  std::uint64_t count_ = 0;
};

}  // namespace

// Appends straight to the file, bypassing the sink, so a volume's own record changes neither the
// slice length nor the stream position.
IoResult<void> Counting::write(Bytes bytes) {
  auto appended = file_->append(bytes);
  if (!appended) return appended;
  count_ = saturating_add<std::uint64_t>(count_, bytes.size());
  return {};
}

// The volume is flushed once its tail follows the record.
IoResult<void> Counting::flush() { return file_->publish(); }

// Without a volume size there is no slice limit, and one volume takes the whole stream.
VolumeSink::VolumeSink(std::unique_ptr<VolumeFactory> factory, std::optional<std::uint64_t> volume_size)
    : volume_size_(volume_size), factory_(std::move(factory)) {}

VolumeSink&& VolumeSink::with_recovery(std::unique_ptr<recovery::RecoveryWriter> writer) && {
  set_recovery(std::move(writer));
  return std::move(*this);
}

// Belongs before configure, which leaves room for recovery records only if a writer is already
// set.
void VolumeSink::set_recovery(std::unique_ptr<recovery::RecoveryWriter> writer) { recovery_ = std::move(writer); }

std::uint64_t VolumeSink::recovery_len(std::uint64_t covered) const {
  return recovery_ ? recovery_->recovery_len(covered) : 0;
}

sys::Result<void, WriteError> VolumeSink::prepare(bool tails, const ArchiveId& archive_id,
                                                  const registry::Registry& registry) {
  auto spec = Spec::create(registry);
  if (!spec) return sys::fail(WriteError::settings(spec.error().text()));
  return configure(tails, archive_id, *spec);
}

sys::Result<void, WriteError> VolumeSink::configure(bool tails, const ArchiveId& archive_id, const Spec& spec) {
  tails_ = tails;
  archive_id_ = archive_id;
  max_volumes_ = spec.limits.volumes_max;
  slice_len_.reset();
  if (!volume_size_) return {};
  const std::uint64_t reserve = tails ? fixed::kVolTailLen : 0;
  // Equality is refused as well, since a volume filled by its tail has no room for data. The test
  // also keeps the subtraction below from wrapping.
  if (*volume_size_ <= reserve) return sys::fail(too_small(*volume_size_));
  const std::uint64_t avail = *volume_size_ - reserve;
  // Hidden archives carry no per-volume records, so their slices fill the volume.
  const std::uint64_t slice = tails && recovery_ ? choose_slice(avail) : avail;
  // With a zero slice, write_all would open one empty volume after another until the volume limit
  // stopped it.
  if (slice == 0) return sys::fail(too_small(*volume_size_));
  slice_len_ = slice;
  return {};
}

// The record length does not grow steadily with the slice (a longer slice may get larger blocks
// and fewer parity blocks), so the slice whose own record just fits can still be followed by a
// shorter last slice whose record does not. The search therefore asks for the peak of slice +
// record over every slice up to the candidate, which never decreases.
std::uint64_t VolumeSink::choose_slice(std::uint64_t avail) const {
  // Binary search for the largest slice whose peak fits. Everything above hi is ruled out, and 0
  // comes back when no slice fits.
  std::uint64_t lo = 0;
  std::uint64_t hi = avail;
  while (lo < hi) {
    // Rounds up so that mid is always above lo: 4 and 5 give 5, whereas rounding down would give 4
    // and never end. Adding half the difference also avoids overflowing lo + hi.
    const std::uint64_t mid = lo + (hi - lo) / 2 + (hi - lo) % 2;
    if (recovery_->running_peak(mid) <= avail) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Volumes are opened and closed only when another byte needs a place. With a slice of 100, writing
// 250 bytes gives slices of 100, 100 and 50 starting at 0, 100 and 200. Writing exactly 200 leaves
// the second volume full but open, so finish can still mark it as the last.
IoResult<void> VolumeSink::write_all(Bytes bytes) {
  while (!bytes.empty()) {
    if (!current_) {
      auto opened = open_next();
      if (!opened) return opened;
    }
    const std::uint64_t room = slice_len_ ? saturating_sub(*slice_len_, slice_written_) : kUnlimited;
    if (room == 0) {
      auto closed = close_current(false);
      if (!closed) return closed;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    auto appended = current_->append(bytes.first(n));
    if (!appended) return appended;
    // The counters move only after the append succeeds, so they never count bytes that failed to
    // be written.
    slice_written_ += n;
    position_ = saturating_add<std::uint64_t>(position_, n);
    bytes = bytes.subspan(n);
  }
  return {};
}

IoResult<void> VolumeSink::open_next() {
  const std::uint32_t index = saturating_u32(starts_.size());
  // The index counts from zero: with a limit of 4, indexes 0 to 3 pass and the fifth volume is
  // refused.
  if (index >= max_volumes_) return sys::fail(IoError::other(fmt::format("томів більше за межу {}", max_volumes_)));
  auto file = factory_->create(index);
  if (!file) return sys::fail(std::move(file).error());
  current_ = std::move(*file);
  slice_written_ = 0;
  // Recorded only once the file exists, so starts_ has one entry per created volume, in ascending
  // order.
  starts_.push_back(position_);
  return {};
}

// Reads the slice back through a second handle while appending the record to the open one. The
// caller must have published the slice first. The window ends at the slice length, which keeps the
// growing record out of its own input.
IoResult<std::uint64_t> VolumeSink::append_recovery(std::uint32_t index, std::uint64_t slice) {
  const std::uint64_t expected = recovery_->recovery_len(slice);
  if (expected == 0) return std::uint64_t{0};
  auto reopened = factory_->reopen(index);
  if (!reopened) return sys::fail(std::move(reopened).error());
  auto view = Window::create(std::move(*reopened), 0, slice);
  if (!view) return sys::fail(IoError::other("зріз тому коротший за очікуване"));
  Counting out(*current_);
  auto written = recovery_->write(*view, nullptr, out);
  if (!written) return sys::fail(std::move(written).error());
  // The slice was chosen from the predicted length and the tail stores it, so a record of another
  // size must not pass.
  if (out.count() != expected) {
    return sys::fail(IoError::other(fmt::format("запис відновлення: {} Б замість {} Б", out.count(), expected)));
  }
  return expected;
}

// The order matters: publish the slice, append its record, append the tail that states the
// record's length, then flush once. Without an open volume this does nothing and succeeds.
IoResult<void> VolumeSink::close_current(bool last) {
  if (!current_) return {};
  const auto index = saturating_u32(starts_.size() - 1);
  const std::uint64_t slice = slice_written_;
  // The slice need only be readable for its recovery record: the device catches up while the
  // record is computed, and the one flush after the tail waits for slice, record and tail.
  auto published = current_->publish();
  if (!published) return published;
  std::uint64_t rec_len = 0;
  if (tails_) {
    fixed::VolTail tail;
    tail.flags = last ? fixed::VolTail::kLast : 0;
    if (recovery_) {
      auto appended = append_recovery(index, slice);
      if (!appended) return sys::fail(std::move(appended).error());
      rec_len = *appended;
      if (rec_len > 0) tail.flags |= fixed::VolTail::kHasRecovery;
    }
    tail.archive_id = archive_id_;
    tail.volume_index = index;
    tail.slice_off = starts_.back();
    tail.slice_len = slice;
    tail.recovery_len = rec_len;
    const auto bytes = tail.encode();
    auto appended = current_->append(bytes);
    if (!appended) return appended;
  }
  auto flushed = current_->flush();
  if (!flushed) return flushed;
  current_.reset();
  // bytes_out_ counts file bytes, unlike position_, which counts stream bytes. A slice of 1000
  // with a record of 200 adds 1200 plus the tail length.
  const std::uint64_t extra = tails_ ? saturating_add<std::uint64_t>(rec_len, fixed::kVolTailLen) : 0;
  bytes_out_ = saturating_add(bytes_out_, saturating_add(slice, extra));
  return {};
}

// Patches bytes already in the stream and never extends it. The range may cross volumes: with
// starts 0, 100 and 200, 20 bytes at offset 90 become 10 bytes at file offset 90 of the first
// volume and 10 at offset 0 of the second.
IoResult<void> VolumeSink::overwrite_at(std::uint64_t stream_offset, Bytes bytes) {
  // Refused whole, so a bad range leaves no half-patched bytes behind.
  const auto end_of_patch = sys::checked::add<std::uint64_t>(stream_offset, bytes.size());
  if (!end_of_patch || *end_of_patch > position_) return sys::fail(IoError::out_of_range());
  while (!bytes.empty()) {
    // Finds the first start beyond the offset; the volume before it holds the byte. An offset
    // equal to a start, such as 100, thus belongs to the volume beginning there.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), stream_offset);
    if (after == starts_.begin()) return sys::fail(IoError::out_of_range());
    const auto volume = static_cast<std::size_t>(after - starts_.begin() - 1);
    const std::uint64_t start = starts_[volume];
    const bool is_last = after == starts_.end();
    const std::uint64_t end = is_last ? position_ : *after;
    if (stream_offset >= end) return sys::fail(IoError::out_of_range());
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - stream_offset));
    const std::uint64_t file_offset = stream_offset - start;
    // The open volume is patched through its own handle and flushed later by close_current. A
    // closed one gets no later flush, so it is reopened and flushed here.
    if (is_last && current_) {
      auto written = current_->write_at(file_offset, bytes.first(n));
      if (!written) return written;
    } else {
      auto file = factory_->reopen(saturating_u32(volume));
      if (!file) return sys::fail(std::move(file).error());
      auto written = (*file)->write_at(file_offset, bytes.first(n));
      if (!written) return written;
      auto flushed = (*file)->flush();
      if (!flushed) return flushed;
    }
    stream_offset += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

sys::Result<std::uint64_t, WriteError> VolumeSink::write_stream_recovery(std::uint64_t covered,
                                                                         const recovery::Protection* protection) {
  if (!recovery_) return std::uint64_t{0};
  // Taking the writer out leaves recovery_ empty while the record is written, so a volume closed
  // in the meantime gets a tail but no recovery record of its own.
  auto writer = std::move(recovery_);
  const std::uint64_t expected = writer->recovery_len(covered);
  // The lambda gathers all early exits in one place, so the writer is put back below on failure
  // too.
  const auto written = [&]() -> IoResult<std::uint64_t> {
    // Readable is enough: the volume is flushed when it closes, after the record.
    if (current_) {
      auto published = current_->publish();
      if (!published) return sys::fail(std::move(published).error());
    }
    if (covered > position_) return sys::fail(IoError::out_of_range());
    Concat prefix;
    // Joins the slices that make up the first covered bytes, leaving out records and tails. With
    // starts 0, 100 and 200 and 150 bytes covered, it takes 100 bytes from the first volume and 50
    // from the second.
    for (std::size_t i = 0; i < starts_.size() && starts_[i] < covered; ++i) {
      const std::uint64_t end = i + 1 < starts_.size() ? starts_[i + 1] : position_;
      auto file = factory_->reopen(saturating_u32(i));
      if (!file) return sys::fail(std::move(file).error());
      const SharedReadAt source = std::move(*file);
      if (!prefix.push(source, 0, std::min(covered, end) - starts_[i])) return sys::fail(IoError::out_of_range());
    }
    SinkWriter out(*this);
    auto done = writer->write(prefix, protection, out);
    if (!done) return sys::fail(std::move(done).error());
    return out.count();
  }();
  recovery_ = std::move(writer);
  if (!written) return sys::fail(WriteError::volume(written.error()));
  if (*written != expected) {
    return sys::fail(WriteError::recovery(fmt::format("{} Б замість {} Б", *written, expected)));
  }
  return expected;
}

IoResult<SinkTotals> VolumeSink::finish() && {
  // An empty stream still produces one volume, so there is always a last one to close.
  if (!current_ && starts_.empty()) {
    auto opened = open_next();
    if (!opened) return sys::fail(std::move(opened).error());
  }
  auto closed = close_current(true);
  if (!closed) return sys::fail(std::move(closed).error());
  return SinkTotals{bytes_out_, saturating_u32(starts_.size())};
}

std::string volume_file_name(std::string_view base, std::uint32_t index, std::uint8_t width,
                             std::string_view extension) {
  // Names count from 1, and the sum is 64-bit so the highest index cannot wrap to 0. The width is
  // a minimum: at width 3, index 0 gives 001 and index 999 gives 1000.
  const std::uint64_t number = std::uint64_t{index} + 1;
  return fmt::format("{}.{:0{}}.{}", base, number, width, extension);
}

std::string volume_file_name(std::string_view base, std::uint32_t index, const registry::Registry& registry) {
  return volume_file_name(base, index, registry.defaults().volumes.name_width, registry.format().product.extension);
}

}  // namespace core_format::volume
