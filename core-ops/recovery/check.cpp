/*
 * Checks volume files against their recovery data and, when asked to repair, mends them in place.
 * check_volumes opens the files, reads the tail at the end of each, and then checks them one by
 * one, finding the recovery area through the tail or, without one, from the file's end. If no
 * volume has a tail, an unlocker was given and the first file lacks the normal magic, check_hidden
 * takes over and treats the files as one run of bytes. Lost tails are written anew only after the
 * last check, because that needs the tails of the other volumes.
 */
#include "core-ops/recovery/check.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-format/reader.hpp"
#include "core-format/volume.hpp"
#include "core-ops/files/set.hpp"
#include "core-recovery/area.hpp"
#include "core-recovery/sources.hpp"
#include "sys/io.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <variant>

namespace core_ops::recovery {

namespace {

namespace fixed = core_format::fixed;
using core_recovery::RecErrorKind;

constexpr std::uint64_t kTailLen = fixed::kVolTailLen;
constexpr std::size_t kPrologueProbe = 32;

using CheckResult = sys::Result<std::vector<RecoveryState>, OpError>;

// One open volume file, read and written by position for the recovery code.
struct Volume {
  std::filesystem::path path;
  sys::UniqueFd fd;
};

// Turns one check into the numbers a caller sees. Each unusable copy counts as one damaged block:
// three data blocks, one parity block and a bad second copy make 5.
RecoveryState state_of(std::optional<std::uint32_t> volume, const core_recovery::OpenCheck& check) {
  RecoveryState state;
  state.volume = volume;
  state.has_record = true;
  const auto& damage = check.damage;
  state.damaged_blocks = damage.damaged_data.size() + damage.damaged_parity.size() + (damage.copy1_ok ? 0 : 1) +
                         (damage.copy2_ok ? 0 : 1);
  if (check.repair) {
    // Includes blocks found unchanged, so a number above zero does not prove that the file was
    // written; wrote_something decides that.
    state.repaired_blocks = check.repair->restored + check.repair->unchanged + check.repair->parity_rewritten;
    std::uint64_t lost = 0;
    // The end of a span is exclusive: 100 to 150 and 200 to 210 give 60 lost bytes in two ranges.
    for (const auto& span : check.repair->lost) lost += span.end - span.start;
    state.unrecoverable_bytes = lost;
    state.lost_ranges = check.repair->lost.size();
  } else {
    state.unrecoverable_bytes = damage.unrecoverable_bytes();
    state.lost_ranges = damage.lost.size();
  }
  return state;
}

// Leaves has_record at its default. This is an ordinary result and not an error: the volume has
// nothing to check against.
RecoveryState without_record(std::optional<std::uint32_t> volume) {
  RecoveryState state;
  state.volume = volume;
  return state;
}

// Tells whether a flush is needed. Unchanged blocks are left out, and a check without repair has
// written nothing.
bool wrote_something(const core_recovery::OpenCheck& check) {
  return check.repair.has_value() &&
         (check.repair->restored + check.repair->parity_rewritten + check.repair->hashes_rewritten +
          check.repair->headers_rewritten) > 0;
}

bool pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return core_recovery::FileAt(fd).write_at(offset, bytes).has_value();
}

// Best effort: the tail of the one volume whose tail was missing, from the tails of the others
// (or, alone in its set, from its own header).
bool rebuild_tail(const Volume& volume, const core_recovery::OpenCheck& check,
                  const std::vector<std::optional<fixed::VolTail>>& tails, std::size_t files,
                  const registry::Registry& registry) {
  const auto present = present_tails(tails);
  // Exactly one tail may be missing. With two of three lost, the sum is 1 + 1 and not 3, and the
  // attempt ends here.
  if (present.size() + 1 != files) return false;
  // Looks for the lowest number that no present tail claims: tails 0 and 2 of three files leave 1.
  // The numbers come from the tails and not from the order of the paths.
  std::uint32_t number = 0;
  for (; number < files; ++number) {
    const bool taken = std::any_of(present.begin(), present.end(),
                                   [&](const fixed::VolTail& tail) { return tail.volume_index == number; });
    if (!taken) break;
  }
  if (number >= files) return false;
  fixed::VolTail tail;
  // With no other volume to copy the archive id from, it is taken from this file's own header, and
  // only a normal archive will do.
  if (present.empty()) {
    auto opened = files::open_set({volume.path});
    if (!opened) return false;
    auto peeked = core_format::reader::peek(*opened, registry);
    if (!peeked) return false;
    const auto* normal = std::get_if<core_format::reader::PeekNormal>(&*peeked);
    if (normal == nullptr) return false;
    tail.archive_id = normal->header.archive_id;
  } else {
    tail.archive_id = present.front().get().archive_id;
    for (const auto& other : present) {
      // The offset is the sum of the slices before this one: if volumes 0 and 1 hold 1000 bytes
      // each, volume 2 starts at 2000.
      if (other.get().volume_index < number) tail.slice_off += other.get().slice_len;
    }
  }
  tail.volume_index = number;
  // The number of files given is taken as the size of the set, so number 2 of three gets the
  // last-volume flag.
  tail.flags = fixed::VolTail::kHasRecovery | (number + 1 == files ? fixed::VolTail::kLast : 0);
  tail.slice_len = check.start;
  tail.recovery_len = check.total_len;
  const auto bytes = tail.encode();
  // The tail belongs directly behind the recovery area. It counts as rebuilt only once it has also
  // been flushed.
  if (!pwrite_all(volume.fd.get(), check.start + check.total_len, bytes)) return false;
  return sys::sync_file(volume.fd.get()).has_value();
}

CheckResult check_hidden(const std::vector<Volume>& volumes, const std::vector<std::filesystem::path>& paths,
                         const core_crypto::Unlocker& unlocker, const registry::Registry& registry, bool repair,
                         const core_recovery::RecConfig& config, const RecProgress& progress) {
  // No single volume is at fault for the set as a whole: the first one is named.
  const std::filesystem::path named = paths.empty() ? std::filesystem::path() : paths.front();
  auto suite = core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) return sys::fail(OpError::from_crypto(FailKind::Failed, crypto_msg_id(suite.error()), suite.error()));
  auto head_len = suite->hidden_head_len();
  if (!head_len) return sys::fail(OpError::from_crypto(FailKind::Failed, crypto_msg_id(head_len.error()), head_len.error()));
  (void)volumes;
  // Opens the paths again as one run of bytes, for writing only when repairing. The recovery
  // offset counts from the start of the set and not of a single file.
  auto set = files::MultiFile::open(paths, repair);
  if (!set) return sys::fail(OpError::from_io(named, set.error().message()));
  // A set shorter than the head is read only as far as it goes.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(*head_len, set->total())), 0);
  if (auto read = set->read_at(0, head); !read) return sys::fail(OpError::from_io(named, read.error().display()));
  auto opened = unlocker.unlock_hidden(head);
  if (!opened) {
    using Kind = core_crypto::CryptoError::Kind;
    const auto kind = opened.error().kind();
    // A wrong password and a hidden header that was not found share one kind and one message; the
    // crypto error itself is passed along.
    if (kind == Kind::WrongPassword || kind == Kind::HiddenNotFound) {
      return sys::fail(OpError::from_crypto(FailKind::WrongPassword, "error.wrong_password_or_newer", opened.error()));
    }
    return sys::fail(OpError::from_crypto(FailKind::Failed, crypto_msg_id(opened.error()), opened.error()));
  }
  if (opened->recovery_len == 0) return std::vector<RecoveryState>{without_record(std::nullopt)};
  auto archive_suite = suite->for_id(opened->suite_id);
  if (!archive_suite) {
    return sys::fail(OpError::from_crypto(FailKind::Failed, crypto_msg_id(archive_suite.error()), archive_suite.error()));
  }
  auto subkeys = archive_suite->subkeys(opened->fmk);
  if (!subkeys) return sys::fail(OpError::from_crypto(FailKind::Failed, crypto_msg_id(subkeys.error()), subkeys.error()));
  // A hidden archive's recovery data is checked with keys from the unlocked header; the visible
  // path passes none.
  const core_recovery::RecKeys keys{*archive_suite, subkeys->rk, subkeys->pk};
  auto checked = core_recovery::check_and_repair(
      config, *set, core_recovery::AreaKnown{opened->recovery_off, opened->recovery_len}, opened->recovery_off, &keys,
      repair, true, progress);
  if (!checked) return sys::fail(OpError::from_recovery(checked.error()));
  if (wrote_something(*checked)) {
    // Positions run across the whole set, so a repair may have touched any of the files, and all
    // are flushed.
    for (const auto& part : set->parts()) {
      if (auto synced = sys::sync_file(part.file.get()); !synced) return sys::fail(OpError::from_io(named, synced.error().message()));
    }
  }
  return std::vector<RecoveryState>{state_of(std::nullopt, *checked)};
}

}  // namespace

// Gives none for a file that is too short, cannot be read or does not decode. Callers treat these
// alike, as a missing tail.
std::optional<fixed::VolTail> read_vol_tail(int fd) {
  auto status = sys::status_of_fd(fd);
  // The sizes are unsigned: without this test the subtraction below would wrap round to a huge
  // offset.
  if (!status || status->size < kTailLen) return std::nullopt;
  std::array<std::uint8_t, kTailLen> bytes{};
  if (!core_recovery::FileAt(fd).read_at(status->size - kTailLen, bytes)) return std::nullopt;
  auto tail = fixed::VolTail::decode(bytes);
  if (!tail) return std::nullopt;
  return *tail;
}

// The references point into the vector passed in and are valid only while it lives and is not
// resized.
std::vector<std::reference_wrapper<const fixed::VolTail>> present_tails(
    const std::vector<std::optional<fixed::VolTail>>& tails) {
  std::vector<std::reference_wrapper<const fixed::VolTail>> present;
  for (const auto& tail : tails) {
    if (tail) present.emplace_back(*tail);
  }
  return present;
}

CheckResult check_volumes(const std::vector<std::filesystem::path>& paths, const core_crypto::Unlocker* unlocker,
                          const registry::Registry& registry, bool repair, const RecProgress& progress) {
  const auto suite = core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  auto config = core_recovery::rec_config(registry, suite);
  if (!config) return sys::fail(OpError::from_recovery(config.error()));

  std::vector<Volume> volumes;
  // All volumes are opened before any is changed, so a missing file ends the run with nothing
  // written.
  for (const auto& path : paths) {
    sys::UniqueFd fd(sys::retry_on_eintr(
        [&] { return ::open(path.c_str(), (repair ? O_RDWR : O_RDONLY) | O_CLOEXEC); }));
    if (!fd) return sys::fail(OpError::target_unavailable(path, sys::last_error()));
    volumes.push_back(Volume{path, std::move(fd)});
  }
  // Stays in step with the volumes, one entry for each, and keeps what was read before any repair.
  std::vector<std::optional<fixed::VolTail>> tails;
  for (const auto& volume : volumes) tails.push_back(read_vol_tail(volume.fd.get()));

  // Also true for an empty list, which is why the hidden test below must not look at the first
  // volume unasked.
  const bool no_tails = std::none_of(tails.begin(), tails.end(), [](const auto& tail) { return tail.has_value(); });
  if (no_tails && unlocker != nullptr) {
    bool hidden = volumes.empty();
    if (!hidden) {
      std::array<std::uint8_t, kPrologueProbe> first{};
      // A first file that cannot fill the probe counts as hidden too. One with the magic stays on
      // the normal path even though its tail is lost.
      hidden = !core_recovery::FileAt(volumes.front().fd.get()).read_at(0, first) ||
               !fixed::Prologue::has_magic(first);
    }
    if (hidden) return check_hidden(volumes, paths, *unlocker, registry, repair, *config, progress);
  }

  // Every path through the loop that goes on adds exactly one state, so states[i] belongs to
  // volume i when the tails are rebuilt.
  std::vector<RecoveryState> states;
  std::vector<std::size_t> rebuild;  // volumes whose tail is to be written anew
  std::vector<std::optional<core_recovery::OpenCheck>> checks(volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    const auto& tail = tails[i];
    core_recovery::AreaLoc location;
    // Stays empty when the tail is missing, since the length of the slice is then unknown.
    std::optional<std::uint64_t> covered;
    if (tail) {
      if ((tail->flags & fixed::VolTail::kHasRecovery) == 0) {
        states.push_back(without_record(index));
        continue;
      }
      location = core_recovery::AreaKnown{tail->slice_len, tail->recovery_len};
      covered = tail->slice_len;
    } else {
      auto status = sys::status_of_fd(volumes[i].fd.get());
      if (!status || status->size < kTailLen) {
        states.push_back(without_record(index));
        continue;
      }
      // A damaged tail is taken to still fill its place, so the recovery area ends one tail length
      // before the end of the file.
      location = core_recovery::AreaEndsAt{status->size - kTailLen};
    }
    const core_recovery::FileAt file(volumes[i].fd.get());
    auto checked = core_recovery::check_and_repair(*config, file, location, covered, nullptr, repair, true, progress);
    if (!checked) {
      const auto kind = checked.error().kind;
      // Without a tail the place was only assumed, so an unreadable header there means no record.
      // With a tail that promised one, the same error ends the run.
      if (!tail && (kind == RecErrorKind::Header || kind == RecErrorKind::BothCopies)) {
        states.push_back(without_record(index));
        continue;
      }
      return sys::fail(OpError::from_recovery(checked.error()));
    }
    if (wrote_something(*checked)) {
      if (auto synced = sys::sync_file(volumes[i].fd.get()); !synced) {
        return sys::fail(OpError::target_unavailable(volumes[i].path, synced.error()));
      }
    }
    states.push_back(state_of(index, *checked));
    // The index is noted only after a successful check, and that check is kept below, so the later
    // loop finds it filled.
    if (!tail && repair) rebuild.push_back(i);
    checks[i] = std::move(*checked);
  }
  for (const auto i : rebuild) {
    // Rebuilding may fail without failing the run; the flag is then simply not set.
    if (rebuild_tail(volumes[i], *checks[i], tails, volumes.size(), registry)) states[i].voltail_rebuilt = true;
  }
  return states;
}

}  // namespace core_ops::recovery
