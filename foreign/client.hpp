#pragma once

// The client side of the helper process: one `kestrix-foreign` per operation, started with the
// archive on its standard input, supervised (diagnostics kept, a watchdog for stalls, a processor
// limit) and read frame by frame into entries and entry streams.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core-fs/names.hpp"
#include "core-fs/path.hpp"
#include "core-fs/risks.hpp"
#include "core-fs/settings.hpp"
#include "foreign/error.hpp"
#include "foreign/proto/sets.hpp"
#include "registry/registry.hpp"
#include "sys/process.hpp"
#include "sys/stream.hpp"
#include "sys/unique_fd.hpp"

namespace foreign {

template <class T>
using ForeignResult = sys::Result<T, ForeignError>;

// The client's numbers, read from the registry in one place.
struct ClientSettings {
  std::uint64_t time_max_secs = 600;
  std::uint64_t mem_max = 1ULL << 30;
  std::uint64_t frame_max = 1ULL << 20;
  std::uint64_t chunk = 256ULL << 10;
  std::uint64_t stderr_max = 64ULL << 10;
  std::uint64_t write_rate = 1ULL << 20;
  std::uint8_t codec_mem_percent = 50;
  std::uint64_t entries_max = 10'000'000;
  // Why the format table's protocol numbers are not this build's; set, no helper is started:
  // frames read by numbers the helper does not share would be misread.
  std::optional<std::string> ipc_mismatch;
  // The front end's TZ, the one variable the helper is given: archives that store local times
  // then read as they do in the front end (and in other tools run there).
  std::optional<std::string> time_zone;
  // Where a listing followed by an extraction keeps a compressed archive's decoded stream (an
  // unnamed file, gone when closed); none: every extraction decodes the archive again.
  std::optional<std::filesystem::path> spill_dir;
  // The most a kept stream may hold; it takes a quarter of its file system's free room at most.
  std::uint64_t spill_max = 4ULL << 30;
  // The most a kept stream may hold whose codec decodes faster than it is written and read back
  // (zstd, lz4, gzip): such a stream is worth keeping only while the page cache holds it. None:
  // a tenth of the memory available as the listing starts, below what the kernel lets lie
  // unwritten by default; 0: such streams are decoded again.
  std::optional<std::uint64_t> spill_fast_max;

  static ClientSettings from_registry(const registry::Registry& registry);
};

// Processor seconds for one helper run that moves `bytes` of archive or sources: the idle limit
// plus one second per `write_rate` bytes, so a large valid archive is not cut off.
[[nodiscard]] std::uint64_t cpu_allowance(const ClientSettings& settings, std::uint64_t bytes);

// One entry of a foreign archive as the client sees it.
struct ForeignEntry {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> time;  // nanoseconds since 1970 UTC
  std::vector<std::uint8_t> raw_path;
  std::string name;
  bool name_utf8 = true;
  sys::Result<core_fs::RelPath, core_fs::PathReject> path;
  std::vector<core_fs::NameRisk> risks;  // a listing's; an extraction's entries leave them to it
  std::optional<std::string> link;
  std::optional<std::vector<std::uint8_t>> raw_link;
  std::uint64_t index = 0;
  std::uint32_t mode = 0;
  bool encrypted = false;
  proto::EntryKind kind = proto::EntryKind::File;

  static ForeignEntry from_header(const proto::EntryHeader& header, const core_fs::NameRules& rules,
                                  const core_fs::risks::RiskChecker& checker);
  // The same without the name's risks, which an extraction has from its listing already.
  static ForeignEntry from_header(const proto::EntryHeader& header, const core_fs::NameRules& rules);
};

// The last piece of a name split at "/" and "\", or the whole name when every piece is empty.
[[nodiscard]] std::string_view base_name(std::string_view name);

// The name of the one file a compressed stream holds when the stream stores none: the
// archive's own file name without its compression extension ("notes.txt.xz" → "notes.txt",
// "b.tgz" → "b.tar"), or the whole name when it has no such extension.
[[nodiscard]] std::string stream_file_name(std::string_view archive_name);

// One running helper, owned by the operation that started it.
class HelperRun {
 public:
  HelperRun(sys::SpawnedChild spawned, std::uint64_t frame_max, std::uint64_t time_max_secs,
            std::uint64_t stderr_max);
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;
  ~HelperRun();

  ForeignResult<proto::Hello> hello();
  ForeignResult<proto::Msg> next();
  // From now on a thread of the run reads the helper's frames ahead of next(), holding up to
  // `bytes_max` bytes of them (one frame always passes), so that the helper decodes on while
  // the caller writes what it sent before. next() then hands out what that thread read, in
  // order; an error or a done or fatal frame is the last thing it reads.
  void read_ahead(std::uint64_t bytes_max);
  // Kills and reaps the helper and stops the threads; the wait status when one was obtained.
  // Only the first call does the work; it is safe from two threads.
  std::optional<int> finish();
  ForeignError end_error(std::optional<std::error_code> io);
  ForeignError fail(ForeignError error);
  // Records that data moved.
  void touch();
  // A data frame's storage the reader is done with, reused for the next frame read.
  void recycle(std::vector<std::uint8_t> storage);
  // Kills the helper without reaping it, so that a thread reading its output sees the end.
  void kill();
  [[nodiscard]] const std::string& stderr_tail() const { return stderr_tail_; }

 private:
  void watchdog(std::stop_token stop);
  // Reads and decodes one frame from the helper's output.
  ForeignResult<proto::Msg> read_next();
  void read_frames();
  void stop_reading_ahead();

  // The frames read ahead, between the reading thread and next().
  struct Ahead {
    struct Item {
      ForeignResult<proto::Msg> msg;
      std::uint64_t charge = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    std::uint64_t held = 0;
    std::uint64_t bytes_max = 0;
    bool ended = false;     // the reading thread has queued its last item
    bool stopping = false;  // the run is over: read nothing more
    // Who waits for the other: each side wakes the other only then, and the reading thread
    // only once several frames are queued or it is about to wait itself, so that small files
    // of a few frames each cost no wake-up per frame.
    bool next_waits = false;
    bool reader_waits = false;
    // The items next() took in one go and hands out one by one, and the room of those handed
    // out, given back when it takes the next lot; next()'s alone.
    std::deque<Item> taken;
    std::uint64_t released = 0;
    std::vector<std::vector<std::uint8_t>> spares;  // frames' storage given back by recycle()
  };

  std::mutex child_mutex_;
  sys::Child child_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> activity_ms_{0};
  // The watchdog counts idle time only while the client waits on the helper's output.
  std::atomic<bool> waiting_{false};
  std::atomic<bool> timed_out_{false};
  std::uint64_t frame_max_;
  std::uint64_t time_max_secs_;
  std::uint64_t stderr_max_;
  std::unique_ptr<sys::BufferedReader> out_;
  std::vector<std::uint8_t> spare_;  // used by the reading thread only
  std::mutex stop_mutex_;
  std::condition_variable_any stop_cv_;
  std::string stderr_kept_;
  std::string stderr_tail_;
  std::mutex finish_mutex_;
  bool finished_ = false;
  std::optional<int> status_;
  std::jthread stderr_thread_;
  std::jthread watchdog_thread_;
  std::unique_ptr<Ahead> ahead_;
  std::jthread ahead_thread_;
};

struct ListOutcome {
  std::vector<ForeignEntry> entries;
  std::vector<EntryFailure> failures;
  proto::Done done;
  std::string engine;
};

struct ExtractOptions {
  std::optional<std::span<const std::uint8_t>> password;  // borrowed for the call
  std::optional<std::vector<std::uint64_t>> select;
  std::uint64_t total_budget = UINT64_MAX;
  std::uint64_t entry_budget = UINT64_MAX;
  std::uint64_t entries_max = UINT64_MAX;
};

struct ExtractOutcome {
  std::vector<EntryFailure> failures;
  proto::Done done;
  std::string engine;
  bool from_kept_stream = false;  // read from the decoded stream its listing kept
};

// The content of one entry during extraction.
class EntryStream final : public sys::ByteReader {
 public:
  enum class State : std::uint8_t { Reading, Discarding, Ended, Failed };

  EntryStream(HelperRun& run, std::uint64_t& total, std::optional<std::uint64_t> declared,
              std::uint64_t entry_budget, std::uint64_t total_budget)
      : run_(run), total_(total), declared_(declared), entry_budget_(entry_budget), total_budget_(total_budget) {}

  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
  // Pulls the next frame of this entry.
  sys::IoResult<void> fill();
  // Drops the buffered bytes and pulls the rest of the entry.
  void drain();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const std::optional<EntryProblem>& problem() const { return problem_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] const std::optional<ForeignError>& failure() const { return failure_; }

 private:
  sys::IoResult<void> stop(ForeignError error);
  std::error_code record(EntryProblem problem, std::string detail);

  HelperRun& run_;
  std::uint64_t& total_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t entry_budget_;
  std::uint64_t total_budget_;
  std::uint64_t accepted_ = 0;
  std::optional<EntryProblem> problem_;
  std::string detail_;
  std::optional<ForeignError> failure_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  State state_ = State::Reading;
};

using EntryConsumer = std::function<sys::IoResult<void>(const ForeignEntry&, EntryStream&)>;

// What to create: the helper's writer and its options.
struct CreateSpec {
  std::optional<std::int64_t> level;
  std::string writer;
  std::function<bool()> cancelled;  // none: never cancelled
  std::optional<std::string> filter;
  std::optional<std::string> method;
  std::optional<std::string> encryption;  // the method's name; the password travels apart
  std::optional<std::span<const std::uint8_t>> password;  // borrowed for the call
  std::uint64_t total_bytes = 0;  // of all sources: only the processor allowance grows with it
  // zstd's worker threads for a tar.zst, which this side compresses; 1: on the thread that reads
  // the helper's output.
  std::uint64_t workers = 1;
};

// Memory one zstd worker holds at `level` (zstd's default when none): its compressor and the
// input and output of its job, for sizing the workers of a tar.zst.
[[nodiscard]] std::uint64_t zstd_worker_bytes(std::optional<std::int64_t> level);

// One item of a new archive, in archive order; its position is its index.
struct CreateItem {
  std::optional<std::int64_t> time;  // nanoseconds since 1970 UTC
  std::string name;                  // "/"-separated
  std::optional<std::string> link;   // a symbolic link's target
  std::uint32_t mode = 0;
  proto::EntryKind kind = proto::EntryKind::File;
};

// A file item's content and the size announced for it.
struct OpenedSource {
  std::unique_ptr<sys::ByteReader> reader;
  std::uint64_t size = 0;
};

// Opens the file item at a position; called once per file item, in order.
using SourceOpener = std::function<sys::IoResult<OpenedSource>(std::size_t position)>;

// Where a new archive goes. It starts empty: the output is written in order from position 0,
// and a 7-Zip archive is patched at its start once everything else is written.
class CreateOutput {
 public:
  virtual ~CreateOutput() = default;
  virtual sys::IoResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  virtual sys::IoResult<void> flush() = 0;
  // Moves to `position` from the start.
  virtual sys::IoResult<void> seek(std::uint64_t position) = 0;
};

struct Created {
  std::string format;
  std::vector<std::string> filters;
  std::string format_detail;
  bool encrypted = false;
  std::string engine;
  std::vector<EntryFailure> failures;  // sorted by index
  std::string stderr_tail;
  std::uint64_t entries = 0;  // entries the helper finished
  std::uint64_t bytes = 0;    // written to the output
};

class ForeignClient {
 public:
  ForeignClient(std::filesystem::path helper, ClientSettings settings, const core_fs::FsSettings& fs);

  // The helper beside the running program, given the front end's time zone.
  static ForeignResult<ForeignClient> beside_current_exe(const registry::Registry& registry,
                                                         const core_fs::FsSettings& fs,
                                                         std::optional<std::string> time_zone = std::nullopt);

  [[nodiscard]] const std::filesystem::path& helper_path() const { return helper_; }
  [[nodiscard]] const ClientSettings& settings() const { return settings_; }

  ForeignResult<std::unique_ptr<HelperRun>> start(const std::filesystem::path& archive, const proto::Request& request,
                                                  std::optional<std::span<const std::uint8_t>> password) const;
  // `stdin_fd` is the helper's descriptor 0, kept by the caller; `spill_fd`, when given, its
  // descriptor 4, which it may fill up to the request's spill size.
  ForeignResult<std::unique_ptr<HelperRun>> launch(int stdin_fd, const proto::Request& request,
                                                   std::optional<std::span<const std::uint8_t>> password,
                                                   std::uint64_t cpu_secs, int spill_fd = -1) const;

  // With `for_extraction`, the decoded stream of a compressed archive is kept (within a size
  // cap, where the settings name a place) for the next extraction of the same unchanged file,
  // which then reads it instead of decoding the archive again. Without `link_targets`, symbolic
  // links may come without their targets where only decoding the archive's data would give them.
  ForeignResult<ListOutcome> list(const std::filesystem::path& archive,
                                  std::optional<std::span<const std::uint8_t>> password,
                                  bool for_extraction = false, bool link_targets = true) const;
  ForeignResult<ExtractOutcome> extract(const std::filesystem::path& archive, const ExtractOptions& options,
                                        const EntryConsumer& consumer) const;
  // Streams the items to a helper on the calling thread while a thread of its own copies the
  // helper's output into `output`. Unreadable sources become failures, not errors.
  ForeignResult<Created> create(const CreateSpec& spec, std::span<const CreateItem> items, const SourceOpener& opener,
                                CreateOutput& output) const;

 private:
  [[nodiscard]] proto::Request request(proto::Op op) const;
  // What tells one version of a file from another: device, inode, size, change times.
  struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  struct Opened {
    sys::UniqueFd fd;
    FileId id;
  };
  struct Spill {
    sys::UniqueFd fd;
    FileId archive;
    std::uint64_t bytes = 0;
    std::vector<std::string> filters;  // of the archive, for the extraction's outcome
  };
  ForeignResult<Opened> open_archive(const std::filesystem::path& archive) const;
  // The kept stream of `archive` if it is the file listed then, unchanged; taken, used once.
  std::optional<Spill> take_spill(const Opened& archive) const;
  void name_stream_file(const std::filesystem::path& archive, const std::optional<proto::EntryHeader>& first,
                        ListOutcome& outcome) const;

  std::filesystem::path helper_;
  ClientSettings settings_;
  core_fs::NameRules rules_;
  // The name checks, made when a listing or an extraction first needs them (shared by copies).
  struct Checks;
  std::shared_ptr<Checks> checks_;
  // The decoded stream the last listing for an extraction kept (shared by copies).
  struct Shelf;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace foreign
