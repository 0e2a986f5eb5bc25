#include "core-recovery/record_writer.hpp"

#include <algorithm>

#include "core-recovery/build.hpp"
#include "core-recovery/geometry.hpp"
#include "sys/checked.hpp"

namespace core_recovery {
namespace {

// The container's positional source as the recovery code reads it.
class CoveredBytes final : public ReadAt {
 public:
  explicit CoveredBytes(const core_format::ReadAt& source) : source_(source) {}
  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    auto r = source_.read_at(offset, buffer);
    if (r) return {};
    const auto& e = r.error();
    if (e.kind() == core_format::IoError::Kind::Os) return sys::fail(IoError::from_errno(e.code().value()));
    if (e.kind() == core_format::IoError::Kind::UnexpectedEof) return sys::fail(IoError::unexpected_eof(e.display()));
    return sys::fail(IoError::other(e.display()));
  }

 private:
  const core_format::ReadAt& source_;
};

class NoProgress final : public Progress {
 public:
  void advance(ProgressPhase, std::uint64_t) const override {}
  [[nodiscard]] bool cancelled() const override { return false; }
};

core_format::IoError failed(const RecError& error) {
  return core_format::IoError::other(error.display());
}

}  // namespace

sys::Result<std::unique_ptr<RecordWriter>, RecError> RecordWriter::create(std::shared_ptr<const RecConfig> config,
                                                                          std::uint8_t pct, bool keyed,
                                                                          std::shared_ptr<const Progress> progress) {
  if (std::find(config->presets_pct.begin(), config->presets_pct.end(), pct) == config->presets_pct.end()) {
    return sys::fail(RecError::not_preset(pct, config->presets_pct));
  }
  return std::unique_ptr<RecordWriter>(new RecordWriter(std::move(config), pct, keyed, std::move(progress)));
}

std::uint64_t RecordWriter::recovery_len(std::uint64_t covered) const {
  // A shape that cannot be planned (lengths beyond any real volume) gets no record.
  const auto plan = plan_section(*config_, covered, pct_, keyed_);
  return plan && *plan ? (*plan)->area_len : 0;
}

std::uint64_t RecordWriter::running_peak(std::uint64_t covered) const {
  // While the block size stays the same, a longer run never gets a shorter area; the block
  // grows (and the area may shrink) only between the last runs of two block sizes. So the peak
  // up to `covered` is at `covered` or at the last run of a smaller block size.
  const auto total = [this](std::uint64_t n) { return sys::checked::saturating_add(n, recovery_len(n)); };
  std::uint64_t peak = total(covered);
  if (pct_ == 0) return peak;
  const RecConfig& c = *config_;
  for (std::uint64_t block = c.rec_block_min; block < c.rec_block_write; block += std::max<std::uint64_t>(c.block_align, 1)) {
    const std::uint64_t last_run = sys::checked::saturating_mul<std::uint64_t>(block, 100) / pct_;
    if (last_run >= covered) break;
    peak = std::max(peak, total(last_run));
  }
  return peak;
}

core_format::IoResult<void> RecordWriter::write(const core_format::ReadAt& covered,
                                                const core_format::recovery::Protection* protection,
                                                core_format::recovery::ByteWriter& out) {
  if ((protection != nullptr) != keyed_) {
    return sys::fail(core_format::IoError::other(keyed_ ? "запис відновлення: бракує ключів прихованого архіву"
                                                        : "запис відновлення: ключі для відкритої області"));
  }
  auto planned = Geometry::plan(*config_, covered.len(), pct_);
  if (!planned) return sys::fail(failed(planned.error()));
  if (!*planned) return {};

  // The area is built in memory and appended only once it is complete, so a failed or
  // cancelled build leaves nothing in the volume.
  const CoveredBytes source(covered);
  MemFile area;
  const NoProgress quiet;
  const Progress& progress = progress_ ? *progress_ : quiet;
  std::optional<RecKeys> keys;
  if (protection != nullptr) keys.emplace(RecKeys{protection->suite, protection->rk, protection->pk});
  auto built = build::build(*config_, source, **planned, keys ? &*keys : nullptr, area, 0, progress);
  if (!built) return sys::fail(failed(built.error()));
  const auto bytes = area.contents();
  if (auto r = out.write(bytes); !r) return r;
  return out.flush();
}

}  // namespace core_recovery
