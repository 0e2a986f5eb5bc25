/*
 * Turns a short description of an archive into files on disk that a test can then damage and
 * inspect. A test fills a Shape with Items, write_archive runs the archive writer over it and
 * returns the committed volume paths, and build_parity takes those paths to put parity files next
 * to them. The byte helpers change the results afterwards, and tail_of reads a volume's tail back.
 * RecordingSink stands apart from the files: it is handed to a run and gathers its events under
 * one mutex. The builders throw std::runtime_error when a step reports failure, so a test does not
 * go on with half an archive.
 */
#pragma once

// Tests only: archives written by the archive writer into committed volume files, with recovery
// records and parity volumes on request, and a recording event sink.

#include "core-format/fixed.hpp"
#include "core-format/parity.hpp"
#include "core-format/reader.hpp"
#include "core-format/writer.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/event.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/recovery/check.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "core-ops/test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace core_ops::inspect::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each platform. Such
// content hardly compresses, which keeps the stored size close to n.
inline Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

inline Bytes read_bytes(const fs::path& path) {
  const auto text = core_ops::testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  core_ops::testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The mask is not zero, so the byte is sure to change (0x00 becomes 0x5A) and a second flip at the
// same offset restores it. An offset past the end throws from at(). The whole file is rewritten
// with its length unchanged.
inline void flip(const fs::path& path, std::uint64_t offset) {
  auto bytes = read_bytes(path);
  bytes.at(static_cast<std::size_t>(offset)) ^= 0x5A;
  write_bytes(path, bytes);
}

class Source final : public core_format::writer::ByteSource {
 public:
  explicit Source(Bytes bytes) : bytes_(std::move(bytes)) {}
  core_format::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // at_ stays at or below the size, so the subtraction cannot wrap. Ten bytes read through a
    // buffer of four give 4, 4, 2 and then 0, which marks the end.
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// One entry to write; `parent` names a folder written before it ("" for the top level).
struct Item {
  enum class Kind { File, Dir, Symlink } kind = Kind::File;
  std::string name;
  Bytes data;  // a file's content or a link's target
  std::string parent;
};

inline Item file(std::string name, Bytes data, std::string parent = "") {
  return Item{Item::Kind::File, std::move(name), std::move(data), std::move(parent)};
}
// The parent is left empty, so this makes top-level folders; a nested one needs an Item with its
// parent filled in.
inline Item dir(std::string name) { return Item{Item::Kind::Dir, std::move(name), {}, ""}; }
inline Item symlink(std::string name, std::string target) {
  return Item{Item::Kind::Symlink, std::move(name), Bytes(target.begin(), target.end()), ""};
}

// The defaults describe one unencrypted volume without recovery record or parity; a test changes
// just the fields it is about.
struct Shape {
  std::string stem = "photos";
  std::vector<Item> items;
  std::optional<std::uint64_t> volume_size;  // numbered volumes when set
  std::uint8_t pct = 0;                      // recovery record per volume
  // write_archive passes on just whether this is zero. The parity files come from a separate call
  // to build_parity, which takes its own count.
  std::uint32_t parity = 0;                  // parity volumes built beside the set
  std::optional<std::string> password;
  bool hidden = false;
  // Fixed instead of read from the clock, so that repeated runs write the same creation time.
  std::int64_t created = 1'700'000'000'000'000'000;
  std::string creator = "Kestrix 0.3.3";
  std::optional<core_format::writer::ArchiveId> archive_id;
};

inline Shape shape(std::vector<Item> items, std::optional<std::uint64_t> volume_size = std::nullopt,
                   std::uint8_t pct = 0, std::string stem = "photos") {
  Shape made;
  made.items = std::move(items);
  made.volume_size = volume_size;
  made.pct = pct;
  made.stem = std::move(stem);
  return made;
}

// Writes the archive into `folder` and gives its volumes in order.
inline std::vector<fs::path> write_archive(const fs::path& folder, const Shape& shape,
                                           const registry::Registry& registry) {
  auto clock = std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  const auto config = core_log::testing::config("en");
  auto log = core_log::OpLog::open_at(process, config, std::nullopt, "create", "Kestrix 0.3.3", clock->now());
  // Shared by the volume writer, which fills in the files, and the commit at the end of this
  // function.
  auto created = files::Created::make(*log);
  auto naming = files::VolumeNaming::with_ext(folder / (shape.stem + ".kstx"), "kstx", "op");
  // Has to be settled before the naming goes to FileVolumes, because commit_volumes uses the same
  // naming again to find the final names.
  naming.numbered = shape.volume_size.has_value();
  core_format::volume::VolumeSink sink(std::make_unique<files::FileVolumes>(naming, registry, created),
                                       shape.volume_size);
  // The record is attached while the sink is still at hand: it is moved into the writer further
  // down.
  if (shape.pct != 0) {
    auto rec = recovery::RsRecovery::create(registry, shape.pct, shape.hidden, folder, "op",
                                            recovery::RecProgress(CancelToken{}));
    if (!rec) throw std::runtime_error(rec.error().display());
    sink.set_recovery(std::move(*rec));
  }
  core_format::writer::WriterOptions options;
  options.created = shape.created;
  options.creator = shape.creator;
  options.parity = shape.parity != 0;
  options.archive_id = shape.archive_id;
  options.hidden = shape.hidden;
  if (shape.password) {
    options.password = *core_crypto::Password::create(*shape.password);
    options.kdf_profile = "test";
  }
  auto writer = core_format::writer::ArchiveWriter::create(std::move(sink), std::move(options), registry);
  if (!writer) throw std::runtime_error(writer.error().display());
  // Keyed by the bare name, not the path. A folder must come before its children in the items, or
  // at() throws, and of two folders with the same name the later one receives the children that
  // follow it.
  std::map<std::string, core_format::index::EntryId> dirs;
  for (const auto& item : shape.items) {
    core_format::writer::EntryMeta meta;
    meta.name = item.name;
    meta.mtime = 1'600'000'000'000'000'000;
    const auto parent = item.parent.empty() ? core_format::index::kTopLevel : dirs.at(item.parent);
    switch (item.kind) {
      case Item::Kind::File: {
        Source source(item.data);
        if (!writer->add_file(parent, meta, source)) throw std::runtime_error("add_file failed");
        break;
      }
      case Item::Kind::Dir: {
        auto id = writer->add_dir(parent, meta);
        if (!id) throw std::runtime_error("add_dir failed");
        dirs[item.name] = *id;
        break;
      }
      case Item::Kind::Symlink:
        if (!writer->add_symlink(parent, meta, item.data)) throw std::runtime_error("add_symlink failed");
        break;
    }
  }
  // Finishing consumes the writer, so every item has to be added by now, and the commit below
  // works on completed volumes.
  auto summary = std::move(*writer).finish();
  if (!summary) throw std::runtime_error(summary.error().display());
  auto finals = files::commit_volumes(*created, naming, *log);
  if (!finals) throw std::runtime_error(finals.error().display());
  // Reached just when the commit succeeded; a throw further up leaves the object without this
  // call.
  created->committed();
  return *finals;
}

// The parity files of the set, built beside it.
inline std::vector<fs::path> build_parity(const std::vector<fs::path>& volumes, const std::string& stem,
                                          std::uint32_t count, const Env& env) {
  const auto spec = core_format::Spec::create(env.registry);
  std::vector<fs::path> paths;
  // The folder comes from the first volume, so a count above zero needs at least one volume.
  // Indexes start at 0.
  for (std::uint32_t j = 0; j < count; ++j) {
    paths.push_back(volumes.front().parent_path() / core_format::parity::parity_file_name(stem, j, *spec));
  }
  auto built = parity::build(volumes, paths, env, recovery::RecProgress(CancelToken{}));
  if (!built) throw std::runtime_error(built.error().detail);
  return paths;
}

// The volume tail of a file.
inline core_format::fixed::VolTail tail_of(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto tail = recovery::read_vol_tail(fd);
  ::close(fd);
  // Looked at after the descriptor is closed, so the throw does not leak it.
  if (!tail) throw std::runtime_error("no tail: " + path.string());
  return *tail;
}

// Keeps every notice and progress event, and the threads progress came from. It can set the
// cancel flag at the first progress event.
class RecordingSink final : public EventSink {
 public:
  void event(const Event& event) override {
    // Progress may arrive from several worker threads at once.
    const std::lock_guard lock(mutex_);
    if (const auto* notice = std::get_if<event::NoticeRef>(&event)) notices_.push_back(notice->get());
    if (const auto* progress = std::get_if<event::Progress>(&event)) {
      progress_.push_back(*progress);
      // The first progress event is left out because test_entries sends it from the calling thread
      // before any worker starts; counting it would add a thread that tests no entry.
      if (progress_.size() > 1) workers_.insert(std::this_thread::get_id());
      if (cancel_on_progress) cancel_on_progress->cancel();
    }
    if (const auto* step = std::get_if<event::Step>(&event)) steps_.emplace_back(step->msg_id);
  }
  // Returns a copy made under the lock, so a test may read it while workers still send events.
  [[nodiscard]] std::vector<Notice> notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
  }
  [[nodiscard]] std::vector<event::Progress> progress() const {
    const std::lock_guard lock(mutex_);
    return progress_;
  }
  [[nodiscard]] std::vector<std::string> steps() const {
    const std::lock_guard lock(mutex_);
    return steps_;
  }
  // Threads that sent progress after the first event.
  [[nodiscard]] std::size_t worker_threads() const {
    const std::lock_guard lock(mutex_);
    return workers_.size();
  }

  // Read under the lock but open to direct writing, so set it before the run starts.
  std::optional<CancelToken> cancel_on_progress;

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
  std::vector<event::Progress> progress_;
  std::vector<std::string> steps_;
  std::set<std::thread::id> workers_;
};

}  // namespace core_ops::inspect::testing
