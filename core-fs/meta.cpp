/*
 * Turns a file's status and extended attributes into a FileMeta, and writes a recorded FileMeta
 * back onto an extracted item. The capture functions, by name or by descriptor, meet in one
 * template that collects attribute trouble as warnings. Restoring is done by a Restore object made
 * for a single item: it settles what the item is, then runs its steps in a fixed order, all
 * sharing one open file and one warning list. MetaPolicy steers both directions, choosing which
 * kinds of metadata and which attribute names take part.
 */
#include "core-fs/meta.hpp"

#include "core-fs/origin.hpp"
#include "core-fs/unicode.hpp"
#include "sys/checked.hpp"
#include "sys/status.hpp"
#include "sys/times.hpp"
#include "sys/unique_fd.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace core_fs {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Attribute names from an archive are bytes; warnings are text.
std::string readable_name(std::string_view name) {
  std::string text;
  // The loop has no step of its own: next_code_point moves `pos` on. A byte that is not valid
  // UTF-8 comes out as U+FFFD, so the warning stays readable text.
  for (std::size_t pos = 0; pos < name.size();)
    unicode::append_utf8(text, unicode::next_code_point(name, pos));
  return text;
}

// Capture of the extended attributes, within the policy's prefixes and size cap, of a path (a
// link at its end not followed) or of an open descriptor.
template <class Place>
void capture_xattrs(const Place& place, const std::string& display, const MetaPolicy& policy, CapturedMeta& out) {
  auto warn = [&](std::string text) {
    out.warnings.push_back({display, std::move(text), MetaStep::Xattrs});
  };
  auto names = sys::list_xattrs(place);
  // Returning the warning ends the capture; attributes already stored in `out` are kept.
  if (!names) return warn(names.error().message());
  std::uint64_t total = 0;
  for (const auto& name : *names) {
    // Filtered before the value is read, so an attribute outside the prefixes never counts towards
    // the cap.
    if (!policy.selects(name)) continue;
    auto value = sys::get_xattr(place, name);
    if (!value) {
      // The attribute vanished between listing and reading, which is no loss worth a warning.
      if (value.error().value() == ENODATA) continue;
      return warn(value.error().message());
    }
    // Saturating sums stay at the largest value instead of wrapping round to a small total that
    // would slip under the cap.
    total = sys::checked::saturating_add<std::uint64_t>(
        total, sys::checked::saturating_add<std::uint64_t>(name.size(), value->size()));
    // The total may equal the cap. With attributes costing 14 and 15 bytes, a cap of 29 keeps both
    // and 28 keeps the first. The first one over the cap ends the capture, so a smaller one after
    // it is not tried.
    if (total > policy.xattr_max)
      return warn(fmt::format("xattr понад {} Б — решту пропущено", policy.xattr_max));
    out.meta.xattrs.push_back({name, std::move(*value)});
  }
}

std::optional<sys::Timestamp> restorable_time(const std::optional<std::int64_t>& nanos) {
  if (!nanos) return std::nullopt;
  return meta::from_nanos(*nanos);
}

// One restore: the item's place, the open file when it could be opened (or the caller's, when
// it has the file open already), and the warnings.
class Restore {
 public:
  // Holds references to rel, meta and policy, so they must outlive the object.
  Restore(const sys::Root& root, const RelPath& rel, const FileMeta& meta, const MetaPolicy& policy)
      : root_(&root), rel_(rel), meta_(meta), policy_(policy) {}
  // root_ stays null here, so code that uses root_ must first rule out a borrowed file. The
  // descriptor must not be negative, since a negative value means that none was lent.
  Restore(int open_file, const RelPath& rel, const FileMeta& meta, const MetaPolicy& policy)
      : rel_(rel), meta_(meta), policy_(policy), borrowed_(open_file) {}

  std::vector<FsWarning> run(const std::optional<OriginMark>& mark) {
    // A file the caller holds open is the regular file it made: nothing to look up. A folder,
    // the usual item here, is opened at once; only anything else is looked at first.
    if (borrowed_ < 0 && !open_as_folder()) {
      auto status = root_->stat(place());
      // An item that cannot even be looked up gets this one warning and no steps, instead of one
      // failure per step.
      if (!status) {
        warn(MetaStep::Times, status.error().message());
        return std::move(warnings_);
      }
      // A link takes nothing but its times. No file is open at this point, so restore_times works
      // by name.
      if (status->is_symlink()) {
        restore_times();
        return std::move(warnings_);
      }
      is_dir_ = status->is_dir();
    }
    // Attributes come before the mode because a recorded mode such as 0444 would take away the
    // write permission that setting them needs.
    restore_xattrs();
    restore_acl();
    if (mark) restore_origin(*mark);
    restore_mode();
    restore_btime();
    restore_times();
    return std::move(warnings_);
  }

 private:
  void warn(MetaStep step, std::string text) {
    warnings_.push_back({place(), std::move(text), step});
  }

  // A failed attempt is forgotten and leaves file_ unset, so that file() can still try the general
  // way of opening and report that error.
  bool open_as_folder() {
    auto folder = root_->open_dir(place());
    if (!folder) return false;
    is_dir_ = true;
    file_ = std::move(folder);
    return true;
  }

  // The item is opened once, on first need, and every later step works through that file.
  sys::IoResult<int> file() {
    if (borrowed_ >= 0) return borrowed_;
    // A failed open is remembered as well: later steps get the same error without another attempt.
    // The descriptor handed out still belongs to file_.
    if (!file_) file_ = root_->open_existing(place());
    if (!*file_) return sys::fail(file_->error());
    return (*file_)->get();
  }

  void restore_xattrs() {
    if (!policy_.xattr) return;
    std::vector<const meta::Xattr*> selected;
    for (const auto& xattr : meta_.xattrs) {
      if (meta::restorable(xattr.name, policy_)) selected.push_back(&xattr);
    }
    // Leaving before file() is called spares the open when there is nothing to write.
    if (selected.empty()) return;
    const auto fd = file();
    if (!fd) return warn(MetaStep::Xattrs, fd.error().message());
    std::string failures;
    for (const auto* xattr : selected) {
      auto set = sys::set_xattr(*fd, xattr->name, xattr->value);
      // One refused attribute does not stop the others; the failures are joined into a single
      // warning for the item.
      if (set) continue;
      if (!failures.empty()) failures += "; ";
      failures += readable_name(xattr->name) + ": " + set.error().message();
    }
    if (!failures.empty()) warn(MetaStep::Xattrs, std::move(failures));
  }

  void restore_acl() {
    // No ACL text the format knows belongs to this platform.
    if (policy_.acl && meta_.acl) warn(MetaStep::Acl, "ACL іншої платформи");
  }

  void restore_origin(const OriginMark& mark) {
    if (!origin::marks(mark.origin, mark.policy)) return;
    const auto fd = file();
    if (!fd) return warn(MetaStep::Origin, FsError::io(place(), "open", fd.error()).display());
    auto marked = origin::mark_open_file(*fd, place(), mark.origin, mark.policy);
    if (!marked) warn(MetaStep::Origin, marked.error().display());
  }

  void restore_mode() {
    if (!policy_.unix_mode || !meta_.mode) return;
    // The mask removes the type bits along with unwanted permissions: with a mask of 0777 a
    // recorded 0104755 becomes 0755.
    const auto mode = static_cast<mode_t>(*meta_.mode & policy_.mode_mask);
    const auto fd = file();
    // An item this process cannot open (a folder without read permission) is changed by name.
    sys::IoResult<void> set;
    if (!fd) {
      set = root_->set_mode(place(), mode);
    } else if (::fchmod(*fd, mode) != 0) {
      set = sys::fail(sys::last_error());
    }
    // `set` starts as success, so an fchmod that worked leaves nothing to report.
    if (!set) warn(MetaStep::Mode, set.error().message());
  }

  void restore_btime() {
    // Folders are passed over silently, which keeps a tree with recorded creation times from
    // giving a warning for each folder.
    if (is_dir_ || !policy_.btime || !meta_.btime) return;
    warn(MetaStep::Times, FsError::not_supported("час створення").display());
  }

  void restore_times() {
    // One negative time blocks both, and the access time is tested even when the policy would not
    // apply it.
    if ((meta_.mtime && *meta_.mtime < 0) || (meta_.atime && *meta_.atime < 0))
      return warn(MetaStep::Times, "час до 1970 року не застосовується");
    sys::TimesToSet times;
    times.mtime = restorable_time(meta_.mtime);
    if (policy_.atime) times.atime = restorable_time(meta_.atime);
    if (times.empty()) return;
    sys::IoResult<void> set;
    // Deliberately does not call file(): an item not opened so far needs no opening just for
    // times, and one that could not be opened still gets them by name.
    if (borrowed_ >= 0) {
      set = sys::set_times(borrowed_, times);
    } else if (file_ && *file_) {
      set = sys::set_times((*file_)->get(), times);
    } else {
      set = root_->set_times(place(), times);
    }
    if (!set) warn(MetaStep::Times, set.error().message());
  }

  const std::string& place() const { return rel_.display(); }

  const sys::Root* root_ = nullptr;  // none when the caller lent its open file
  const RelPath& rel_;
  const FileMeta& meta_;
  const MetaPolicy& policy_;
  int borrowed_ = -1;
  bool is_dir_ = false;
  // The outer optional tells whether opening was tried, the inner result how it went.
  std::optional<sys::IoResult<sys::UniqueFd>> file_;
  std::vector<FsWarning> warnings_;
};

}  // namespace

// Copied field by field, so a new setting has no effect until it is added here too.
MetaPolicy MetaPolicy::from_settings(const MetaSettings& settings) {
  MetaPolicy policy;
  policy.xattr_prefixes = settings.xattr_prefixes;
  policy.xattr_max = settings.xattr_max;
  policy.mode_mask = settings.mode_mask;
  policy.attrs_mask = settings.attrs_mask;
  policy.btime = settings.btime;
  policy.atime = settings.atime;
  policy.unix_mode = settings.unix_mode;
  policy.win_attrs = settings.win_attrs;
  policy.xattr = settings.xattr;
  policy.acl = settings.acl;
  return policy;
}

bool MetaPolicy::selects(std::string_view name) const {
  if (xattr_prefixes.empty()) return true;
  for (const auto& prefix : xattr_prefixes) {
    // Compared byte by byte: the prefix "user." selects "user.kept" but not "trusted.secret".
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

namespace meta {

std::optional<std::int64_t> to_nanos(const sys::Timestamp& time) {
  // Before 1970 the seconds are rounded down, so count from the next second back: the earliest
  // representable instant would otherwise overflow on the way.
  const bool borrow = time.sec < 0 && time.nsec > 0;
  // For {-1, 999999999} this gives 0 seconds and a part of -1, hence -1. For the earliest instant,
  // {-9223372037, 145224192}, multiplying the seconds as they stand would overflow, while
  // -9223372036 still fits and the part -854775808 lands exactly on the minimum.
  const std::int64_t sec = borrow ? time.sec + 1 : time.sec;
  const std::int64_t part = borrow ? std::int64_t{time.nsec} - kNanosPerSecond : time.nsec;
  std::int64_t scaled = 0;
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(sec, kNanosPerSecond, &scaled)) return std::nullopt;
  if (__builtin_add_overflow(scaled, part, &nanos)) return std::nullopt;
  return nanos;
}

sys::Timestamp from_nanos(std::int64_t nanos) {
  std::int64_t sec = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  // Division rounds towards zero, so -1 gives 0 seconds and a rest of -1; borrowing one second
  // makes it {-1, 999999999}. The nanosecond part thus stays between 0 and 999999999.
  if (rest < 0) {
    sec -= 1;
    rest += kNanosPerSecond;
  }
  return {sec, static_cast<std::uint32_t>(rest)};
}

// Judges the name alone; the policy's xattr switch is checked by restore_xattrs.
bool restorable(std::string_view name, const MetaPolicy& policy) {
  return policy.selects(name) && !sys::is_privileged_xattr(name) && name != sys::kOriginXattr;
}

namespace {

template <class Place>
sys::Result<CapturedMeta, FsError> capture(const Place& place, const sys::IoResult<sys::Status>& status,
                                           const std::string& display, const MetaPolicy& policy) {
  if (!status) return sys::fail(FsError::io(display, "stat", status.error()));
  CapturedMeta out;
  // A time the status lacks and one that does not fit in 64 bits both end up absent, without a
  // warning.
  auto nanos = [](const std::optional<sys::Timestamp>& time) -> std::optional<std::int64_t> {
    if (!time) return std::nullopt;
    return to_nanos(*time);
  };
  // The modification time has no switch and is recorded whatever the policy says.
  out.meta.mtime = nanos(status->mtime);
  if (policy.btime) out.meta.btime = nanos(status->btime);
  if (policy.atime) out.meta.atime = nanos(status->atime);
  if (policy.unix_mode) out.meta.mode = status->mode;
  if (policy.xattr) capture_xattrs(place, display, policy, out);
  return out;
}

}  // namespace

sys::Result<CapturedMeta, FsError> read_meta(const std::filesystem::path& path,
                                             const MetaPolicy& policy) {
  const std::string display = path.string();
  // A path holding NUL would name a different file once handed to the system.
  if (display.find('\0') != std::string::npos)
    return sys::fail(FsError::io(display, "stat", sys::error_of(EINVAL)));
  return capture(path, sys::status_of(path), display, policy);
}

sys::Result<CapturedMeta, FsError> read_meta_of(int fd, const std::filesystem::path& path,
                                                const MetaPolicy& policy) {
  return capture(fd, sys::status_of_fd(fd), path.string(), policy);
}

sys::Result<CapturedMeta, FsError> read_meta_of(int fd, const sys::Status& status, const std::filesystem::path& path,
                                                const MetaPolicy& policy) {
  // The ready status is wrapped as a success to share the common path. It must belong to `fd`, or
  // the times and mode would describe one file and the attributes another.
  return capture(fd, sys::IoResult<sys::Status>(status), path.string(), policy);
}

std::vector<FsWarning> apply_meta(const sys::Root& root, const RelPath& rel, const FileMeta& meta,
                                  const MetaPolicy& policy, const std::optional<OriginMark>& mark) {
  return Restore(root, rel, meta, policy).run(mark);
}

std::vector<FsWarning> apply_meta_to_file(int fd, const RelPath& rel, const FileMeta& meta, const MetaPolicy& policy,
                                          const std::optional<OriginMark>& mark) {
  return Restore(fd, rel, meta, policy).run(mark);
}

}  // namespace meta
}  // namespace core_fs
