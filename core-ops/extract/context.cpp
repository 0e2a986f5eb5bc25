#include "core-ops/extract/context.hpp"

#include "core-fs/names.hpp"
#include "core-log/oplog.hpp"

#include "sys/status.hpp"
#include "sys/sync.hpp"
#include "sys/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

namespace core_ops::extract {
namespace {

using core_log::LogStep;

// The tag the metadata code gives an ACL of macOS text.
constexpr std::uint8_t kMacAclTag = 1;

// Folders the run made that are remembered at most, with the names looked up in each. A foreign
// archive's folders are all made before its first file comes, so this must hold a real tree's
// folders, or every file would need a look at the disk; the names are at most the archive's
// entries, which its index holds anyway.
constexpr std::size_t kMadeFoldersKept = std::size_t{1} << 16;

}  // namespace

void ExtractCtx::place(EntryId id, RelPath at) {
  const std::lock_guard lock(placed_mutex_);
  placed_[id] = std::move(at);
}

std::optional<RelPath> ExtractCtx::placed(EntryId id) const {
  const std::lock_guard lock(placed_mutex_);
  const auto found = placed_.find(id);
  if (found == placed_.end()) return std::nullopt;
  return found->second;
}

void ExtractCtx::settle(const RelPath& place) const {
  if (writers) writers->settle(place.display());
}

sys::IoResult<std::shared_ptr<const sys::Root>> ExtractCtx::folder(std::string_view rel) const {
  {
    const std::lock_guard lock(folders_mutex_);
    if (const auto found = folders_.find(rel); found != folders_.end()) return found->second;
  }
  // Looked up outside the lock: writers in other folders do not wait for it.
  auto opened = root.folder(rel);
  if (!opened) return sys::fail(opened.error());
  auto shared = std::make_shared<const sys::Root>(std::move(*opened));
  const std::lock_guard lock(folders_mutex_);
  // Writers still working in a dropped folder keep their own reference to it.
  if (folders_.size() >= kOpenFolders) folders_.clear();
  return folders_.try_emplace(std::string(rel), std::move(shared)).first->second;
}

std::filesystem::path ExtractCtx::full_path(const RelPath& place) const {
  // One text, made into a path once: appending a path to another splits both again.
  std::string text = target.native();
  if (!text.empty() && text.back() != '/') text += '/';
  text += place.display();
  return text;
}

std::string ExtractCtx::temporary_name(std::string_view rel, const std::filesystem::path& full) {
  const auto name = [&](std::uint64_t number) {
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    std::string text;
    text.reserve(tag.size() + digits.size() + 6);
    text += '.';
    text += tag;
    text += '.';
    text.append(digits.data(), end);
    text += ".tmp";
    return text;
  };
  auto taken = temporary_numbers_.take(rel);
  if (const auto* listed_already = std::get_if<std::uint64_t>(&taken)) return name(*listed_already);
  // A new block is listed before any of its names is handed out, so no writer creates a name
  // that is not on the list yet; the list is written outside the lock, so that writers in other
  // folders do not queue behind the write.
  auto fresh = std::get<TemporaryNumbers::Block>(taken);
  if (temporaries) {
    std::vector<std::string> listed;
    listed.reserve(fresh.end - fresh.first);
    for (std::uint64_t number = fresh.first; number < fresh.end; ++number) listed.push_back(name(number));
    temporaries->add_names(full.parent_path(), listed);
  }
  const std::uint64_t first = fresh.first++;
  temporary_numbers_.listed(rel, fresh);
  return name(first);
}

ExtractCtx::FlushKind ExtractCtx::flush_kind(std::uint64_t device, int fd) const {
  {
    const std::lock_guard lock(flush_kinds_mutex_);
    if (const auto found = flush_kinds_.find(device); found != flush_kinds_.end()) return found->second;
  }
  const FlushKind kind{sys::file_system_sync_reaches_device(fd), sys::file_system_in_memory(fd)};
  const std::lock_guard lock(flush_kinds_mutex_);
  return flush_kinds_.try_emplace(device, kind).first->second;
}

bool ExtractCtx::file_system_flush_serves(std::uint64_t device, int fd) const {
  return flush_kind(device, fd).flush_serves;
}

bool ExtractCtx::file_system_in_memory(std::uint64_t device, int fd) const {
  return flush_kind(device, fd).in_memory;
}

sys::IoResult<sys::Status> ExtractCtx::stat(const RelPath& place) const {
  const std::string& text = place.display();
  const auto [in, name] = split_place(text);
  if (in.empty()) return root.stat(text);
  auto folder = this->folder(in);
  if (!folder) return sys::fail(folder.error());
  return (*folder)->stat(name);
}

std::pair<std::string_view, std::string_view> split_place(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), text};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

sys::IoResult<void> ExtractCtx::make_dir(const RelPath& place) const {
  const std::string& text = place.display();
  const auto [in, name] = split_place(text);
  if (in.empty()) return root.make_dir(text, 0777);
  auto folder = this->folder(in);
  if (!folder) return sys::fail(folder.error());
  return (*folder)->make_dir(name, 0777);
}

void ExtractCtx::made_folder(const RelPath& place) {
  const std::string& rel = place.display();
  {
    const std::lock_guard lock(made_mutex_);
    made_in_order_.push_back(rel);
    // A folder made in one the run made and found to tell names apart does so too: a folder
    // takes its case folding from the one it is made in. Asking the file system again would
    // cost four calls per folder, on the thread every entry waits for.
    const auto in = split_place(rel).first;
    if (!in.empty() && made_folders_.contains(in)) {
      if (made_folders_.size() >= kMadeFoldersKept) made_folders_.clear();
      made_folders_[rel];
      return;
    }
  }
  // Opened now for the files that follow it anyway (folder() keeps it).
  auto opened = folder(rel);
  if (!opened || !sys::names_exact((*opened)->fd())) return;
  const std::lock_guard lock(made_mutex_);
  // Forgetting a folder only costs lookups: the record stays bounded for a tree of many folders.
  if (made_folders_.size() >= kMadeFoldersKept) made_folders_.clear();
  made_folders_[rel];
}

void ExtractCtx::remove_empty_made_folders() const {
  std::vector<std::string> made;
  {
    const std::lock_guard lock(made_mutex_);
    made = made_in_order_;
  }
  // A folder is made after its parent: the reverse order meets the inner ones first. Only an
  // empty folder can be removed; one holding anything stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) (void)root.remove_dir(*it);
}

bool ExtractCtx::surely_free(const RelPath& place) const {
  const std::string& text = place.display();
  const auto [in, name] = split_place(text);
  const std::lock_guard lock(made_mutex_);
  const auto found = made_folders_.find(in);
  if (found == made_folders_.end()) return false;
  return found->second.emplace(name).second;
}

void ExtractCtx::stop(OpError error) {
  const std::lock_guard lock(stopped_mutex_);
  if (!stopped_) stopped_ = std::move(error);
  is_stopped_ = true;
}

std::optional<OpError> ExtractCtx::stopped() const {
  const std::lock_guard lock(stopped_mutex_);
  return stopped_;
}

std::vector<std::filesystem::path> missing_dirs(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = path; !at.empty();) {
    std::error_code error;
    // Links followed: a link to a folder is a folder to create in.
    if (std::filesystem::exists(at, error) || error) break;
    missing.push_back(at);
    const auto parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  return missing;
}

std::optional<RelPath> parent_rel(const ExtractCtx& ex, const Entry& entry,
                                  const std::optional<std::unordered_set<EntryId>>& named_ids) {
  if (ex.flatten || entry.parent_id == 0) return RelPath();
  if (named_ids && named_ids->contains(entry.entry_id)) return RelPath();
  return ex.placed(entry.parent_id);
}

std::optional<std::string> map_entry_name(ExtractCtx& ex, Notes& notes, const Entry& entry,
                                          std::string_view path_text) {
  const std::string disk =
      core_fs::names::disk_name(entry.name, core_fs::names::form_from_byte(entry.name_form), ex.restore_nfd);
  auto mapped = ex.native.map_name(disk);
  if (!mapped) {
    notes.warn(LogStep::Deliver, path_text, "warn.path_unsafe", {{"name", path_text}});
    notes.raw(LogStep::Deliver, "path", mapped.error().display());
    notes.skipped();
    return std::nullopt;
  }
  if (mapped->name != disk) {
    notes.warn(LogStep::Deliver, path_text, "warn.renamed", {{"from", entry.name}, {"to", mapped->name}});
  }
  return std::move(mapped->name);
}

std::optional<std::int64_t> nanoseconds(const std::optional<sys::Timestamp>& time) {
  if (!time) return std::nullopt;
  return undo::nanoseconds_of(time->sec, time->nsec);
}

std::optional<Existing> existing_at(const ExtractCtx& ex, const RelPath& place) {
  if (place.empty()) return Existing{std::nullopt, true};
  if (ex.surely_free(place)) return std::nullopt;
  ex.settle(place);
  auto status = ex.stat(place);
  if (!status) {
    // Nothing is there as far as a name can be looked up; anything else (a link on the way,
    // an unreadable folder) counts as taken, so nothing is written there.
    // A name too long for the system cannot stand there either: creating it reports that.
    if (status.error() == std::errc::no_such_file_or_directory || status.error() == std::errc::filename_too_long)
      return std::nullopt;
    return Existing{std::nullopt, false};
  }
  return Existing{nanoseconds(status->mtime), status->is_dir()};
}

std::pair<bool, std::uint64_t> journal_intent(ExtractCtx& ex, Notes& notes, const undo::Action& action,
                                              const std::function<void()>& meanwhile) {
  if (!ex.journal) {
    if (meanwhile) meanwhile();
    return {false, 0};
  }
  auto seq = meanwhile ? ex.journal->intent(action, meanwhile) : ex.journal->intent(action);
  if (!seq) {
    notes.raw(LogStep::Run, "undo", seq.error().message());
    return {false, 0};
  }
  return {true, *seq};
}

void journal_done(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq, const undo::Action& action) {
  if (!ex.journal || !written) return;
  auto line = ex.journal->write_line(undo::Line{seq, undo::LineState::Done, action});
  if (!line) notes.raw(LogStep::Run, "undo", line.error().message());
}

std::pair<bool, std::uint64_t> journal_new_intent(ExtractCtx& ex, Notes& notes, const undo::Action& action) {
  if (!ex.journal) return {false, 0};
  auto line = ex.journal->append_line(undo::Line{0, undo::LineState::Intent, action});
  if (!line) {
    notes.raw(LogStep::Run, "undo", line.error().message());
    return {false, 0};
  }
  if (auto written = ex.journal->await_written(*line); !written) {
    notes.raw(LogStep::Run, "undo", written.error().message());
    return {false, 0};
  }
  ex.unsettled_line = *line;
  return {true, line->seq};
}

void journal_new_done(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq, const undo::Action& action) {
  if (!ex.journal || !written) return;
  auto line = ex.journal->append_line(undo::Line{seq, undo::LineState::Done, action});
  if (!line) {
    notes.raw(LogStep::Run, "undo", line.error().message());
    return;
  }
  ex.unsettled_line = *line;
}

void journal_settle(ExtractCtx& ex) {
  if (!ex.journal || !ex.unsettled_line) return;
  const auto line = *std::exchange(ex.unsettled_line, std::nullopt);
  const auto target = sys::status_of_fd(ex.root.fd());
  const bool in_memory = target && ex.file_system_in_memory(target->dev, ex.root.fd());
  auto settled = in_memory ? ex.journal->await_written(line) : ex.journal->await_line(line);
  if (!settled) ex.ctx.log().raw(LogStep::Run, "undo", settled.error().message());
}

void journal_close(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq) {
  if (!ex.journal || !written) return;
  auto line = ex.journal->close(seq);
  if (!line) notes.raw(LogStep::Run, "undo", line.error().message());
}

core_fs::FileMeta entry_meta(const Entry& entry, std::optional<std::uint8_t> acl_platform_id) {
  core_fs::FileMeta meta;
  meta.mtime = entry.mtime;
  meta.btime = entry.btime;
  meta.atime = entry.atime;
  meta.mode = entry.unix_mode;
  for (const auto& xattr : entry.xattrs) {
    meta.xattrs.push_back(core_fs::meta::Xattr{std::string(xattr.name.begin(), xattr.name.end()),
                                               sys::Bytes(xattr.value.begin(), xattr.value.end())});
  }
  if (entry.acl && acl_platform_id && entry.acl->platform == *acl_platform_id) {
    meta.acl = core_fs::AclText{sys::utf8::decode_lossy(entry.acl->text), kMacAclTag};
  }
  return meta;
}

void warn_skipped(Notes& notes, std::string_view path_text, std::string_view msg_id) {
  notes.warn(LogStep::Deliver, path_text, msg_id, {{"name", path_text}});
  notes.skipped();
}

}  // namespace core_ops::extract
