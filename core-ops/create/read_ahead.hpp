#pragma once

// Reading the sources of a new archive ahead of the run, on a few threads and in batches of
// consecutive items: each file is opened, its metadata captured and, when it is small, its
// whole content read, while the run is still adding the items before it. The run then finds
// an item's file, metadata and bytes ready and only writes them; the system calls of tens of
// thousands of small files no longer wait one after another on the run's own thread.
//
// Nothing is decided here: the run takes each item's preparation in order and reports what
// went wrong with it, as if it had opened and read the item itself at that moment.

#include "core-format/io.hpp"
#include "core-format/writer.hpp"
#include "core-fs/error.hpp"
#include "core-fs/meta.hpp"
#include "core-ops/create/scan.hpp"
#include "core-ops/create/source.hpp"
#include "core-ops/event.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"
#include "sys/unique_fd.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace core_ops::create {

// What was done for one item ahead of the run.
struct Prepared {
  // Why the item's place could not be reached (then nothing else was done).
  std::optional<std::error_code> unreachable;
  // A file: the open file, or why it could not be opened (then nothing else was done). A file
  // read to its end is closed already: its descriptor is empty, and nothing more is read.
  std::optional<sys::Result<sys::UniqueFd, SourceError>> file;
  // The metadata as the run would have read it after opening; none when the file did not open.
  std::optional<sys::Result<core_fs::CapturedMeta, core_fs::FsError>> meta;
  // The first bytes of a small file, up to its end when `head.ended`.
  SourceHead head;
  // The entry's name and metadata as the archive stores them, made from `meta` (or without
  // it, when it could not be read) once the item was reached and opened; none when the read
  // ahead was given nothing to make them with.
  std::optional<core_format::EntryMeta> attrs;
  // Left undone because the run was cancelled meanwhile.
  bool cancelled = false;
};

// How far ahead and how much is read. The run's thread and the reading threads wake each other
// only when they must wait, and under a busy machine a thread woken may wait long for its turn:
// the more that may be prepared ahead, the less often either side waits. But a small file's
// bytes are hashed and compressed from the buffer they were read into: read too far ahead, they
// have left the processor's caches by then and are fetched from memory again, which costs more
// than the waits a deeper read-ahead saves.
struct ReadAheadLimits {
  std::size_t threads = 0;             // 0: every item is prepared on the run's thread as it is taken
  std::uint64_t small_max = 1 << 20;   // content is read ahead for files of at most this many bytes
  std::uint64_t bytes_max = 8 << 20;   // content read ahead and not yet taken
  std::size_t items_max = 1024;        // items prepared and not yet taken
  std::size_t files_max = 128;         // of them, files larger than `small_max`, each kept open
  std::size_t batch_items = 32;        // items one thread prepares in one go
};

// Reading ahead takes a few of the run's threads (none when the settings allow one) and holds
// at most a few dozen mebibytes; files up to `small_max` bytes are read whole.
[[nodiscard]] ReadAheadLimits read_ahead_limits(const registry::Registry& registry, std::uint64_t small_max);

// Reaches, opens, captures and (for a small file) reads item `index`, as the run does before
// adding it; a small file's bytes go into `buffer`, a spare one when given.
[[nodiscard]] Prepared prepare_item(const std::vector<Item>& items, std::size_t index,
                                    const core_fs::MetaPolicy& policy, std::uint64_t small_max,
                                    HeadBytes buffer = {});

// Makes an item's entry name and metadata from its captured metadata (none: not captured).
// Called on the reading threads: it must be safe to call from several at once.
using Describe = std::function<core_format::EntryMeta(const Item&, const std::optional<core_fs::FileMeta>&)>;

class ReadAhead {
 public:
  // Borrows the items and the policy, which must outlive it. `describe`, when given, fills each
  // item's `attrs` on the reading threads, so that the run's thread has not that to do as well.
  ReadAhead(const std::vector<Item>& items, const core_fs::MetaPolicy& policy, ReadAheadLimits limits,
            CancelToken cancel, Describe describe = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the threads (a batch being prepared is finished) and closes whatever was not taken.
  ~ReadAhead();

  // The preparation of item `index`, waiting for it when a thread is at it, or made here when
  // none has started it. Items are taken in increasing order, each at most once; items skipped
  // over are dropped.
  [[nodiscard]] Prepared take(std::size_t index);

  // Threads started so far (they start as batches are claimed).
  [[nodiscard]] std::size_t started() const;

  // Hands back the buffer of a small file's bytes once they are written, for a later file's:
  // buffers then go round between the threads instead of being allocated on one and freed on
  // another for every file.
  void recycle(HeadBytes buffer);

 private:
  struct Slot {
    Prepared prepared;
    bool ready = false;
  };
  // Claims the next batch when the limits allow: its first and end item; none otherwise.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> claim(bool by_taker);
  void prepare_batch(std::size_t first, std::size_t end);
  void describe(std::size_t index, Prepared& prepared) const;
  void work(const std::stop_token& stop);
  [[nodiscard]] bool room() const;
  // At most half the items and half the content that may be held are held.
  [[nodiscard]] bool half_empty() const;
  // The content item `index` holds while it waits to be taken (as the scan measured it).
  [[nodiscard]] std::uint64_t held(std::size_t index) const;
  // Whether item `index` stays open while it waits: a file too large to be read ahead.
  [[nodiscard]] bool kept_open(std::size_t index) const;
  // Claimed items are counted in while they wait, and out when taken or dropped.
  void count_in(std::size_t index);
  void count_out(std::size_t index);
  // Spare buffers, under the lock: kept while they fit in the read-ahead's own bounds.
  void keep_spare(HeadBytes buffer);
  [[nodiscard]] HeadBytes take_spare();

  const std::vector<Item>& items_;
  const core_fs::MetaPolicy& policy_;
  Describe describe_;
  ReadAheadLimits limits_;
  CancelToken cancel_;
  std::vector<std::unique_ptr<Slot>> slots_;  // claimed and not yet taken: made; else none
  mutable std::mutex mutex_;
  std::condition_variable_any claimable_;  // threads wait for room or work
  std::condition_variable ready_;          // the taker waits for its item
  std::size_t next_ = 0;                   // first item no one has claimed
  std::size_t taken_ = 0;                  // items before this one are taken or dropped
  std::uint64_t bytes_ = 0;                // content held in slots not yet taken
  std::size_t open_ = 0;                   // files kept open in slots not yet taken
  // Threads waiting for room, and whether the taker waits for an item: each side wakes the
  // other only when it waits, and threads only once half the room is free again, so that a
  // run of small files does not cost a wake-up per item.
  std::size_t idle_ = 0;
  bool taker_waits_ = false;
  std::vector<HeadBytes> spare_;           // buffers handed back, for the next batches
  std::uint64_t spare_bytes_ = 0;          // their capacity
  std::vector<std::jthread> threads_;      // last: joined before the slots go
};

}  // namespace core_ops::create
