#pragma once

// The threads that write an extraction's files, so that the flushes of many files and the
// journal's lines overlap. One reader (the run's thread, or whatever thread reads an archive)
// decides each file in listing order and hands the writers a job: where the file goes, what to
// do with it, and a feed through which the reader passes its decoded data. The reader takes a
// buffer from the pool, decodes into it and hands the buffer itself on, so the data are never
// copied between the two; a feed holds the few pieces its reader asks for (a handful, so that
// neither waits for the other at every piece; more when they are chunks its writer still has
// to decode, so that the reader moves on to the next file meanwhile), the bytes the feeds hold
// together stay within a budget, and the reader waits when either is reached. Buffers the
// writers are done with go back to the pool for the next pieces. A place is never written by
// two jobs at once, and the reader can wait for the job at a place before it looks there.
//
// The reader alone notices a cancellation: a file it has handed over whole is finished, the ones
// it was feeding are dropped (a file of compressed chunks counts as fed until they are all
// written, see defer_end), and it starts no other. So what a cancelled run leaves is the files
// of a prefix of the listing, however many writers there are.
//
// Waking a thread costs more than writing a small file, so the reader wakes writers sparingly: a
// job for a file whose data fit in one piece is queued once its data are all there, so its
// writer never waits for them; an asleep writer is woken once several jobs wait (or the first
// of them has waited a while), and another one only when the awake ones fall behind; and
// whenever the reader itself is about to wait for the writers, it first makes sure one is
// awake. A writer takes on what is queued until the queue is empty, and the reader, once the
// queue is full, waits until it is half empty.
//
// A writer fills the small files it gets one after another (its batch) and then flushes them
// together: forced one by one, each new file would cost the file system a journal commit and
// the device a cache flush; a batch costs one of each, shared further with the batches other
// writers flush at the same moment. A batch ends when it is full, or when no job waits, so
// that no file waits for files that may never come.

#include "sys/fill_later.hpp"
#include "sys/group_sync.hpp"
#include "sys/io.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace core_ops::extract {

// Room for a piece is not zero-filled: the decode or read that fills it overwrites it whole.
using ByteVec = std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>>;

// Why a data source failed: its text for the log and the key the user sees.
struct SourceFailure {
  std::string text;
  std::string msg_id;
  std::string method = {};  // for a key that names the compression method the entry needs
};

class Writers;

// A piece that is one chunk as the archive stores it, compressed: its writer decodes it.
struct Undecoded {
  std::uint16_t codec = 0;
  std::size_t plain_len = 0;  // what it decodes to
};

// Decodes one chunk as stored into `plain`, of exactly the size it decodes to.
using DecodeChunk = std::function<sys::Result<void, SourceFailure>(
    std::uint16_t codec, std::span<const std::uint8_t> stored, std::span<std::uint8_t> plain)>;

// One piece of a file's data and the room it takes in the budget.
struct Piece {
  ByteVec bytes;
  std::size_t charge = 0;
  std::optional<Undecoded> undecoded;
};

// What a writer holds of one file between filling it and flushing it.
struct Unsynced {
  // The work left once the flush has been tried: metadata, the rename, the done line. It may
  // leave a last step of its own (waiting for its journal line, say), run once the writer has
  // flushed its next batch, so that the waits of two batches overlap, or at once when no file
  // waits.
  using Step = std::function<void()>;
  using Complete = std::function<Step(const std::error_code& flushed)>;

  int fd = -1;              // the filled file, open until `complete` has run
  std::uint64_t device = 0; // the file system that holds it (0: it is flushed by itself)
  std::uint64_t bytes = 0;  // its size
  Complete complete;
};

// How far a file's reader may run ahead of its writer: `pieces` queued at most. A file's
// `chunks` wait with others, for their decoders, and their feed is handed to its writer at once;
// plain pieces are the writer's alone, and a file whose data fit in one of them still reaches
// its writer whole.
struct PiecesAhead {
  std::size_t pieces = 1;
  bool chunks = false;
};

// The data of one file between the reader and its writer.
class Feed : public std::enable_shared_from_this<Feed> {
 public:
  explicit Feed(Writers& writers) : writers_(writers) {}

  // Reader, before the first piece: how the feed's undecoded pieces are decoded. Each is decoded
  // by whichever writer comes first, the file's own or a helper (another writer that has
  // nothing else to do), so that the chunks of one file are decoded on several threads at
  // once; the file's writer still takes them in order.
  void decode_with(DecodeChunk decode);
  // Reader: queues the piece, waiting while `ahead.pieces` are queued; false (the piece's room
  // given back) once the writer refused.
  bool push(Piece piece, PiecesAhead ahead = PiecesAhead{});
  // Reader: waits until the writer has written every piece queued so far, has refused, or
  // `stop` says so (asked whenever a piece is written). Only then is a file whose pieces waited
  // for their decoding handed over whole: a cancel or a full disk meanwhile still drops it,
  // and no later file has been handed over.
  void await_written(const std::function<bool()>& stop);
  // Reader: no more data; `failure` when the source failed.
  void end(std::optional<SourceFailure> failure);
  [[nodiscard]] bool refused() const;

  // Writer: the next piece, decoded, waiting for it; none once the feed has ended or was
  // refused (a failed decoding refuses it).
  [[nodiscard]] std::optional<Piece> next();
  // Writer: gives up on the data; what is queued or still comes is dropped.
  void refuse();
  // Writer: once next() gave none, how the source ended, or how a decoding failed.
  [[nodiscard]] std::optional<SourceFailure> failure() const;
  // Writer: the room of a piece it has written.
  void release(Piece& piece);
  // Whether the writer has written every piece queued so far.
  [[nodiscard]] bool all_written() const;

 private:
  friend class Writers;
  // A queued piece; its decoder holds it while it works without the lock.
  struct Slot {
    Piece piece;
    bool claimed = false;  // a decoder works on it
  };
  // Reader: queues the job still held (see Writers::submit_when_fed).
  void hand_over();
  // Helper: decodes the queued pieces nobody has claimed, until there are none.
  void help();
  // Decodes the claimed slot, without the lock; false once the feed was refused.
  bool decode(const std::shared_ptr<Slot>& slot);
  // The first queued undecoded piece nobody works on (under the lock).
  [[nodiscard]] std::shared_ptr<Slot> unclaimed() const;
  // Drops what is queued (under the lock); the caller gives back the room of what it returns.
  [[nodiscard]] std::vector<std::shared_ptr<Slot>> drop();

  Writers& writers_;
  // The job's place (its key, see Writers::PlaceKey) and task until it is queued; the reader's
  // alone.
  std::optional<std::pair<std::uint64_t, std::function<std::optional<Unsynced>(Feed&)>>> held_job_;
  DecodeChunk decode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // A few pieces at most, often none (a writer reading the archive itself queues nothing): a
  // vector costs nothing until the first, where a deque allocates room as it is made, on the
  // reader's heap, for the writer to free.
  std::vector<std::shared_ptr<Slot>> pieces_;
  std::uint64_t pushed_ = 0;
  std::uint64_t written_ = 0;
  std::size_t helpers_ = 0;  // helper jobs queued or running
  bool ended_ = false;
  bool refused_ = false;
  std::optional<SourceFailure> failure_;
  std::optional<SourceFailure> decode_failure_;
};

class Writers {
 public:
  using Step = Unsynced::Step;
  // Fills one file and leaves what is left of it for after its flush; nothing when the file
  // is given up (or was finished without a flush).
  using Task = std::function<std::optional<Unsynced>(Feed& feed)>;

  // `threads` writers (at least one); `budget` bytes of data in the feeds at most (one piece
  // always passes, however large); `batch` files at most filled by one writer before they
  // are flushed together (each holds a descriptor open until then).
  Writers(std::size_t threads, std::uint64_t budget, std::size_t batch = 1);
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  // Waits for every job; an exception a writer caught is dropped here (see finish).
  ~Writers();

  // Queues `task` for the file at `place` (its text relative to the target) and gives the
  // feed the reader fills. Waits while too many jobs are queued.
  [[nodiscard]] std::shared_ptr<Feed> submit(std::string_view place, Task task);
  // The same, but the job is queued only once the feed holds a second piece or has ended: a
  // file whose data fit in one piece reaches its writer whole. The reader must end the feed.
  [[nodiscard]] std::shared_ptr<Feed> submit_when_fed(std::string_view place, Task task);
  // Waits until no job writes at `place`.
  void settle(std::string_view place);
  // Queues a job that helps decode the feed's pieces, and wakes an idle writer for it: it
  // holds up nothing if none takes it, as the file's writer decodes what is left.
  void help(std::shared_ptr<Feed> feed);
  // Reader: the feed of a file whose pieces are all queued but may still be decoding, ended once
  // they are written (see Feed::await_written), or with `dropped` if `drop` says so by then.
  // Meanwhile the reader goes on with the next such file, whose writer works at the same time;
  // the files after a file handed over whole wait (end_deferred), so a cancel still leaves a
  // prefix of the listing. At most half the writers wait for such an end at a time.
  void defer_end(std::shared_ptr<Feed> feed, std::function<bool()> drop, SourceFailure dropped);
  // Reader: ends the deferred feeds, oldest first, waiting for their pieces while more than
  // `keep` stay deferred.
  void end_deferred(std::size_t keep);
  // Wakes a writer when jobs wait and none is awake: the reader calls it before it waits for
  // something other than the writers (a question to the user, say), so that no job waits
  // with it.
  void rouse();
  // Wakes an idle writer, if one is, whether or not others are awake: one waiting for the end
  // of a deferred feed takes nothing else.
  void wake_idle();
  // An empty buffer with room for `size` bytes at least, once the budget allows; its charge is
  // its capacity. A buffer given back may be handed out again: the reader and the writers then
  // do not meet in the allocator for every piece.
  [[nodiscard]] ByteVec take(std::size_t size);
  // A buffer given back that holds `size` bytes, else a new one with that room; nothing is
  // charged and nothing waits: for a caller that charges what it holds itself (a decoder).
  [[nodiscard]] ByteVec reuse(std::size_t size);
  // Counts more room, without waiting (a buffer that grew).
  void charge(std::size_t bytes);
  // Gives back `charge` bytes of room and, when it is passed, the buffer that took them, to be
  // handed out again.
  void give_back(std::size_t charge, ByteVec buffer = {});
  // Waits for every job and ends the threads; rethrows the first exception a task threw.
  void finish();

  // The flush of a batch: one file is forced alone; several on one file system share one flush
  // of that file system with the batches other writers flush at the same time. Each file's
  // error, in the batch's order.
  using FlushFs = std::function<sys::IoResult<void>(int fd)>;
  using FlushFile = std::function<sys::IoResult<void>(int fd)>;
  // Replaces the flushes (tests count and fail them); call before the first submit.
  void flush_with(FlushFile file, FlushFs file_system);
  // Called just before a shared flush of the file system `device` begins; what it gives is called
  // once that flush has finished well. So others with changes on that file system (the undo
  // journal) have them made durable by the same flush. Call before the first submit.
  using BeforeFlushFs = std::function<std::function<void()>(std::uint64_t device)>;
  void before_flushing_file_systems(BeforeFlushFs hook);

 private:
  friend class Feed;
  // A place stands for its text's hash: two places that share one only make a reader wait for
  // a job it need not wait for, and a job needs no copy of its place's text.
  using PlaceKey = std::uint64_t;
  static constexpr PlaceKey kNoPlace = 0;  // a helper's job
  [[nodiscard]] static PlaceKey key_of(std::string_view place);
  // Under the lock: a spare that holds `size` bytes, taken off the list.
  std::optional<ByteVec> pop_spare(std::size_t size);
  struct Job {
    PlaceKey place = kNoPlace;
    Task task;
    std::shared_ptr<Feed> feed;
  };
  struct Held {
    PlaceKey place = kNoPlace;
    Unsynced file;
  };
  struct Deferred {
    std::shared_ptr<Feed> feed;
    std::function<bool()> drop;
    SourceFailure dropped;
  };
  // Wakes an idle writer, if one is: a writer may wait for the end of a deferred feed, so an
  // awake one is not sure to take what was just queued.
  void wake_one(std::unique_lock<std::mutex>& lock);
  void work();
  // Queues the job, waiting while the queue is full.
  void enqueue(Job job);
  // Wakes a writer when the jobs waiting call for one more; `waiting`: the reader is about to
  // wait for the writers, so at least one must be awake while any job waits.
  void wake_if_needed(std::unique_lock<std::mutex>& lock, bool waiting);
  // Under the lock: the jobs at `places` are done; clears the list. A writer gathers the places
  // it is done with and gives them here the next time it takes the lock anyway, rather than
  // taking it once more for each file.
  void done_with(std::vector<PlaceKey>& places);
  // Flushes the batch, runs the steps the previous batch left and completes the batch's files
  // in the order they were filled; `left` takes their last steps, `done` their places.
  void complete_batch(std::vector<Held>& batch, std::vector<Step>& left, std::vector<PlaceKey>& done);
  [[nodiscard]] std::vector<std::error_code> flush(const std::vector<Held>& batch);
  [[nodiscard]] sys::GroupSync& file_system_sync(std::uint64_t device);
  // Runs `step`, keeping what it throws for finish().
  void guarded(const Step& step);

  std::uint64_t budget_;
  std::size_t queue_max_;
  std::size_t batch_max_;
  FlushFile flush_file_;
  FlushFs flush_fs_;
  BeforeFlushFs before_flush_fs_;
  std::mutex mutex_;
  std::condition_variable jobs_;    // writers wait for a job
  std::condition_variable reader_;  // the reader waits for room in the queue or budget, or a place
  std::deque<Job> queue_;
  std::size_t threads_count_ = 0;
  std::size_t idle_ = 0;     // writers waiting for a job
  std::size_t waking_ = 0;   // of them, woken and not running yet
  // When the oldest job nobody was woken for was queued (while no writer was awake).
  std::optional<std::chrono::steady_clock::time_point> unwoken_since_;
  // Readers waiting for room in the queue, for room in the budget, and for a place: only
  // they are notified, so a writer wakes no one who is not waiting for what it did.
  std::size_t room_waiters_ = 0;
  // Atomic with `held_`: a piece's room is charged and given back without the lock, and the lock
  // is taken only to wake a reader waiting for room (see `take`).
  std::atomic<std::size_t> budget_waiters_ = 0;
  std::size_t place_waiters_ = 0;
  // Places of queued and running jobs; its nodes come from a pool of their own, so that a file
  // costs the allocator nothing here.
  std::pmr::unsynchronized_pool_resource in_flight_room_;
  std::pmr::unordered_map<PlaceKey, std::size_t> in_flight_{&in_flight_room_};
  std::atomic<std::uint64_t> held_ = 0;                     // room taken by buffers
  std::vector<ByteVec> spares_;                             // buffers given back, to hand out again
  std::uint64_t spare_bytes_ = 0;                           // their capacity
  bool closing_ = false;
  std::exception_ptr failure_;
  std::unordered_map<std::uint64_t, std::unique_ptr<sys::GroupSync>> file_systems_;
  std::deque<Deferred> deferred_;  // the reader's alone
  std::vector<std::jthread> threads_;
};

}  // namespace core_ops::extract
