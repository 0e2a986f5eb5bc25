#pragma once

// The writer's chunk pipeline: chunks are prepared (compressed, kept or stored raw, sealed) on
// worker threads and handed back to the calling thread strictly in the order they were queued,
// so the bytes written never depend on how many workers there are or which one was quicker.
// With no workers a chunk is prepared on the calling thread when it is queued. Workers are
// started as chunks arrive, so a writer that packs only small files, or none, starts few.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/index.hpp"
#include "core-format/writer.hpp"

namespace core_format::writer {

// The hash of a file's plain bytes, taken by whichever thread prepares a chunk, in chunk order:
// a worker that gets chunk n waits until chunk n - 1 is hashed. Chunks are started in the order
// they were queued and hashing comes first, so that wait is never for a chunk nobody holds.
class PlainHashTurns {
 public:
  void update(std::uint64_t index, std::span<const std::uint8_t> bytes);
  [[nodiscard]] index::Hash finalize() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  core_crypto::Hasher hasher_;
};

// What every chunk of one file shares; read-only once the first chunk is queued, but for the
// plain hash, which has its own lock.
struct FileWork {
  core_codec::ChunkEncoder encoder;
  // Encrypted archives only: the data key (the writer's, which outlives its pipeline) and the
  // entry's nonce. The thread that prepares a chunk derives the entry key from them in guarded
  // scratch it borrows for that chunk, so no entry costs guarded memory of its own.
  const core_crypto::Guarded* data_key = nullptr;
  std::optional<index::Nonce> entry_nonce;
  index::EntryId entry_id = 0;
  std::unique_ptr<PlainHashTurns> plain_hash;  // none: the file is one chunk
};

// The caller's account of one file whose chunks are in the pipeline (see writer.cpp).
struct FileTally;

struct ChunkJob {
  std::shared_ptr<const FileWork> work;
  std::shared_ptr<FileTally> tally;  // touched by the calling thread only
  std::uint64_t index = 0;
  bool last = false;
  std::vector<std::uint8_t> bytes;    // plain bytes in (unless in `whole`), stored bytes out
  PlainBytes whole;                   // a whole file's plain bytes in the buffer its source read them into
  std::vector<std::uint8_t> scratch;  // the encoder's working space
  bool raw = false;
  std::optional<core_codec::CodecError> codec_failure;
  std::optional<core_crypto::CryptoError> seal_failure;
  std::optional<index::Hash> plain_hash;   // the file's, on its last chunk
  std::optional<index::Hash> stored_hash;  // the file's, when this chunk is the whole file

  // The plain bytes, before the job is prepared.
  [[nodiscard]] std::span<const std::uint8_t> plain() const {
    if (whole.empty()) return bytes;
    return whole;
  }
};

// Hashes the job's plain bytes into its file's hash, encodes the chunk (the keep-ratio decision
// included) and, in an encrypted archive, seals it bound to its place in the archive. A file of
// one chunk gets its stored hash here too. Depends on nothing but the job and the chunks of the
// same file queued before it, so it runs on any thread.
// The entry key is prepared in scratch borrowed from `keys` for the one chunk.
void prepare_chunk(const core_crypto::Suite& suite, std::span<const std::uint8_t> archive_id, ChunkJob& job,
                   core_crypto::ScratchPool& keys);

class ChunkPipeline {
 public:
  using Prepare = std::function<void(ChunkJob&)>;

  // `workers` 0: every job is prepared inside `submit`. At most `capacity` jobs (at least 1)
  // of a small file's size or more, and at most `small_capacity` jobs in all (at least
  // `capacity`) holding at most `small_bytes` plain bytes in their small jobs (0: no bound but
  // the count), are queued or prepared and not yet taken back: small files need many jobs in
  // flight to keep the workers busy, but little memory. No thread starts before the first job.
  ChunkPipeline(std::size_t workers, std::size_t capacity, Prepare prepare, std::size_t small_capacity = 0,
                std::uint64_t small_bytes = 0);
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  // Stops the workers: queued jobs are dropped, jobs being prepared are finished, and every
  // thread is joined before this returns.
  ~ChunkPipeline();

  [[nodiscard]] bool full() const;
  [[nodiscard]] bool empty() const;
  // The workers it may start (not how many run yet).
  [[nodiscard]] std::size_t workers() const { return workers_; }
  [[nodiscard]] std::size_t started() const;
  // Queues a job; the caller first makes room (`full` false) by taking jobs back.
  void submit(ChunkJob job);
  // The oldest job once it is prepared: waits for it when `wait` is set, else gives none while
  // it is still being prepared. None when nothing is queued.
  std::optional<ChunkJob> take(bool wait);

 private:
  struct Slot {
    ChunkJob job;
    bool ready = false;
    bool large = false;
    std::uint64_t small_bytes = 0;  // the plain bytes of a small job
  };
  void work(const std::stop_token& stop);

  Prepare prepare_;
  std::size_t workers_;
  std::size_t capacity_;
  std::size_t small_capacity_;
  std::uint64_t small_bytes_max_;
  std::size_t large_ = 0;        // jobs not taken back that are not small
  std::uint64_t small_bytes_ = 0;  // plain bytes of the small jobs not taken back
  std::size_t idle_ = 0;         // started workers not preparing a job
  std::size_t unannounced_ = 0;  // small jobs queued since a worker was last woken
  bool taker_waits_ = false;     // the caller waits for the oldest job: a worker that ends it wakes it
  mutable std::mutex mutex_;
  std::condition_variable_any queued_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Slot>> order_;  // every job not yet taken back, oldest first
  std::deque<Slot*> waiting_;                // jobs no worker has started
  std::vector<std::jthread> threads_;        // last: joined before the queues go
};

}  // namespace core_format::writer
