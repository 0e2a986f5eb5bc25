#include "foreign/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include "foreign/proto/check.hpp"
#include "registry/machine.hpp"
#include "sys/pipe_signal.hpp"
#include "sys/utf8.hpp"

namespace foreign {

namespace {

using Clock = std::chrono::steady_clock;

// I/O errors the client makes itself, for places that carry a std::error_code.
enum class ClientErrc { NoStdout = 1, StreamBroken, ReadStopped, EntryProblem, HelperFailed };

class ClientCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "foreign-client"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<ClientErrc>(code)) {
      case ClientErrc::NoStdout: return "немає stdout";
      case ClientErrc::StreamBroken: return "потік обірвано";
      case ClientErrc::ReadStopped: return "процес читання зупинено";
      case ClientErrc::EntryProblem: return "запис не прочитано";
      case ClientErrc::HelperFailed: return "помічник зупинився";
    }
    return "помилка клієнта";
  }
};

std::error_code client_error(ClientErrc code) {
  static const ClientCategory category;
  return {static_cast<int>(code), category};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool helper_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::pair<std::string, bool> decode_name(std::span<const std::uint8_t> bytes) {
  if (sys::utf8::is_valid(bytes)) return {std::string(bytes.begin(), bytes.end()), true};
  return {sys::utf8::decode_lossy(bytes), false};
}

// What a run holds of the helper's frames read ahead: sixteen data frames, so that the helper
// never waits on a full pipe while a file is decided or a writer catches up, and never more than
// 16 MiB however large the frames are set.
constexpr std::size_t kFramesAhead = 16;

std::uint64_t frames_ahead(const ClientSettings& settings) {
  constexpr std::uint64_t kBytesMax = 16ULL << 20;
  const std::uint64_t frame = std::min(std::max<std::uint64_t>(settings.chunk, 1), settings.frame_max);
  return std::min(kBytesMax, std::uint64_t{kFramesAhead} * frame);
}

// The most a kept stream may take of its file system: a quarter of what is free, and never more
// than `most`. A kept stream of an archive that decodes to more is given up, and its extraction
// decodes the archive again.
std::uint64_t spill_cap(int fd, std::uint64_t most) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || fs.f_bsize <= 0) return 0;
  const auto free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
  return std::min(most, free_bytes / 4);
}

// The most a kept stream of a fast codec may hold: `most`, else a tenth of the memory available.
std::uint64_t fast_spill_cap(std::optional<std::uint64_t> most) {
  if (most) return *most;
  const auto memory = registry::LinuxMachine().memory();
  return memory ? memory->available / 10 : 0;
}

// An unnamed file in `dir` for a kept stream; none where the file system makes none.
sys::UniqueFd unnamed_file(const std::filesystem::path& dir) {
  return sys::UniqueFd(sys::retry_on_eintr([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
}

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

struct ForeignClient::Shelf {
  std::mutex mutex;
  std::optional<Spill> spill;
};

ClientSettings ClientSettings::from_registry(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  ClientSettings s;
  s.time_max_secs = d.foreign.time_max_secs;
  s.mem_max = d.foreign.mem_max.bytes;
  s.frame_max = d.foreign.frame_max.bytes;
  s.chunk = d.foreign.chunk.bytes;
  s.stderr_max = d.foreign.stderr_max.bytes;
  s.write_rate = d.foreign.write_rate.bytes;
  s.codec_mem_percent = d.foreign.codec_mem_percent;
  s.entries_max = d.limits.entries_max;
  if (auto agreed = proto::check_ipc(registry.format().ipc); !agreed) s.ipc_mismatch = agreed.error().display();
  return s;
}

std::uint64_t cpu_allowance(const ClientSettings& settings, std::uint64_t bytes) {
  return saturating_add(settings.time_max_secs, bytes / std::max<std::uint64_t>(settings.write_rate, 1));
}

std::string_view base_name(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) last = name.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? name : last;
}

std::string stream_file_name(std::string_view archive_name) {
  struct Suffix {
    std::string_view extension;  // lower case, without the dot
    std::string_view becomes;
  };
  static constexpr Suffix kSuffixes[] = {
      {"gz", ""},   {"gzip", ""}, {"z", ""},      {"xz", ""},     {"bz2", ""},    {"bz", ""},      {"bzip2", ""},
      {"zst", ""},  {"zstd", ""}, {"lzma", ""},   {"lz", ""},     {"lz4", ""},    {"tgz", ".tar"}, {"taz", ".tar"},
      {"txz", ".tar"}, {"tbz", ".tar"}, {"tbz2", ".tar"}, {"tb2", ".tar"}, {"tzst", ".tar"}, {"tlz", ".tar"},
      {"tlz4", ".tar"},
  };
  const std::size_t dot = archive_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(archive_name);
  std::string extension(archive_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& suffix : kSuffixes) {
    if (suffix.extension == extension) return std::string(archive_name.substr(0, dot)) + std::string(suffix.becomes);
  }
  return std::string(archive_name);
}

ForeignEntry ForeignEntry::from_header(const proto::EntryHeader& header, const core_fs::NameRules& rules,
                                       const core_fs::risks::RiskChecker& checker) {
  auto entry = from_header(header, rules);
  entry.risks = core_fs::risks::name_risks(base_name(entry.name), checker);
  return entry;
}

ForeignEntry ForeignEntry::from_header(const proto::EntryHeader& header, const core_fs::NameRules& rules) {
  auto [name, exact] = decode_name(header.path);
  auto path = core_fs::path::sanitize_path(name, rules);
  ForeignEntry entry{.size = header.size,
                     .time = std::nullopt,
                     .raw_path = header.path,
                     .name = name,
                     .name_utf8 = exact,
                     .path = std::move(path),
                     .risks = {},
                     .link = std::nullopt,
                     .raw_link = header.link,
                     .index = header.index,
                     .mode = header.mode,
                     .encrypted = header.encrypted,
                     .kind = header.kind};
  if (header.mtime) {
    std::int64_t ns = 0;
    if (!__builtin_mul_overflow(*header.mtime, std::int64_t{1'000'000'000}, &ns) &&
        !__builtin_add_overflow(ns, static_cast<std::int64_t>(header.mtime_nsec), &ns)) {
      entry.time = ns;
    }
  }
  if (header.link) entry.link = decode_name(*header.link).first;
  return entry;
}

// ---- HelperRun ----

HelperRun::HelperRun(sys::SpawnedChild spawned, std::uint64_t frame_max, std::uint64_t time_max_secs,
                     std::uint64_t stderr_max)
    : child_(std::move(spawned.child)),
      start_(Clock::now()),
      frame_max_(frame_max),
      time_max_secs_(time_max_secs),
      stderr_max_(stderr_max),
      out_(std::make_unique<sys::BufferedReader>(std::make_unique<sys::FdReader>(std::move(spawned.stdout_read)))) {
  if (spawned.stderr_read) {
    stderr_thread_ = std::jthread([this, fd = std::move(spawned.stderr_read)] {
      std::vector<char> block(4096);
      for (;;) {
        ssize_t n = sys::retry_on_eintr([&] { return ::read(fd.get(), block.data(), block.size()); });
        if (n <= 0) break;
        std::size_t room = stderr_max_ > stderr_kept_.size() ? stderr_max_ - stderr_kept_.size() : 0;
        stderr_kept_.append(block.data(), std::min(room, static_cast<std::size_t>(n)));
      }
    });
  }
  watchdog_thread_ = std::jthread([this](std::stop_token stop) { watchdog(std::move(stop)); });
}

HelperRun::~HelperRun() {
  finish();
  stop_reading_ahead();
}

void HelperRun::touch() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  std::uint64_t seen = activity_ms_.load(std::memory_order_relaxed);
  while (seen < value && !activity_ms_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void HelperRun::watchdog(std::stop_token stop) {
  const auto limit = std::chrono::milliseconds(
      time_max_secs_ > std::numeric_limits<std::int64_t>::max() / 1000 ? std::numeric_limits<std::int64_t>::max()
                                                                      : static_cast<std::int64_t>(time_max_secs_ * 1000));
  std::unique_lock lock(stop_mutex_);
  while (!stop.stop_requested()) {
    // Time the client spends away from the helper's pipes is not the helper's idleness.
    if (!waiting_.load()) touch();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    auto activity = std::chrono::milliseconds(static_cast<std::int64_t>(activity_ms_.load(std::memory_order_relaxed)));
    auto idle = since > activity ? since - activity : std::chrono::milliseconds(0);
    if (idle >= limit) {
      timed_out_.store(true);
      std::lock_guard child_lock(child_mutex_);
      (void)child_.kill();
      return;
    }
    auto left = limit - idle;
    if (left > std::chrono::hours(24 * 365)) {
      stop_cv_.wait(lock, stop, [] { return false; });
    } else {
      stop_cv_.wait_for(lock, stop, left, [] { return false; });
    }
  }
}

std::optional<int> HelperRun::finish() {
  std::lock_guard guard(finish_mutex_);
  if (finished_) return status_;
  finished_ = true;
  {
    std::lock_guard lock(child_mutex_);
    (void)child_.kill();
    if (auto status = child_.wait()) status_ = *status;
  }
  if (watchdog_thread_.joinable()) {
    watchdog_thread_.request_stop();
    watchdog_thread_.join();
  }
  if (stderr_thread_.joinable()) {
    stderr_thread_.join();
    stderr_tail_ = sys::utf8::decode_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(stderr_kept_.data()), stderr_kept_.size()));
  }
  return status_;
}

ForeignError HelperRun::end_error(std::optional<std::error_code> io) {
  auto status = finish();
  if (timed_out_.load()) return ForeignError::timeout(time_max_secs_);
  if (!status) return ForeignError::io(ForeignError::Kind::Channel, io ? *io : client_error(ClientErrc::StreamBroken));
  if (stderr_tail_.find("memory allocation") != std::string::npos) return ForeignError::limit(LimitKind::memory());
  if (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXCPU) return ForeignError::timeout(time_max_secs_);
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return ForeignError::crashed(exit_status_text(*status), stderr_tail_);
  return ForeignError::detailed(ForeignError::Kind::Protocol, "потік кадрів обірвано");
}

void HelperRun::kill() {
  std::lock_guard lock(child_mutex_);
  (void)child_.kill();
}

void HelperRun::recycle(std::vector<std::uint8_t> storage) {
  if (ahead_) {
    // The reading thread owns spare_ now; buffers wait for it here, as many as frames may be
    // ahead. A small frame's own allocation is not kept: a data frame read into it grew it
    // anew and cleared the new bytes, which cost the reading thread more than the read.
    const std::lock_guard lock(ahead_->mutex);
    if (storage.size() > proto::kFrameStorageFrom && ahead_->spares.size() < kFramesAhead)
      ahead_->spares.push_back(std::move(storage));
    return;
  }
  if (storage.capacity() > spare_.capacity()) spare_ = std::move(storage);
}

ForeignError HelperRun::fail(ForeignError error) {
  finish();
  return error;
}

ForeignResult<proto::Msg> HelperRun::next() {
  if (!ahead_) return read_next();
  auto& ahead = *ahead_;
  if (ahead.taken.empty()) {
    std::unique_lock lock(ahead.mutex);
    ahead.held -= std::min(ahead.held, std::exchange(ahead.released, 0));
    if (ahead.reader_waits) ahead.changed.notify_all();
    if (ahead.items.empty() && !ahead.ended) {
      ahead.next_waits = true;
      ahead.changed.wait(lock, [&] { return !ahead.items.empty() || ahead.ended; });
      ahead.next_waits = false;
    }
    if (ahead.items.empty()) {
      // Asked again after the last item: the stream of frames is over.
      lock.unlock();
      return tl::unexpected(end_error(std::nullopt));
    }
    // All that is queued in one go: one lock and at most one wake-up for many frames.
    ahead.taken.swap(ahead.items);
  }
  auto item = std::move(ahead.taken.front());
  ahead.taken.pop_front();
  // Its room stays counted until next() takes the next lot, so the frames read ahead never
  // hold more than the room allows.
  ahead.released += item.charge;
  return std::move(item.msg);
}

void HelperRun::read_ahead(std::uint64_t bytes_max) {
  if (ahead_) return;
  ahead_ = std::make_unique<Ahead>();
  ahead_->bytes_max = bytes_max;
  ahead_thread_ = std::jthread([this] { read_frames(); });
}

void HelperRun::read_frames() {
  // What a frame without data counts against the room: a header or an end is small, but a
  // listing of millions of them must not pile up unbounded either.
  constexpr std::uint64_t kRecordCharge = 256;
  // Frames queued before next() is woken for them, when more are buffered.
  constexpr std::size_t kFramesPerWake = 16;
  auto& ahead = *ahead_;
  for (;;) {
    {
      std::unique_lock lock(ahead.mutex);
      // Waiting here is the client's own slowness, not the helper's: next() is not running, so
      // the watchdog does not count it.
      const auto room = [&] { return ahead.stopping || ahead.held == 0 || ahead.held < ahead.bytes_max; };
      if (!room()) {
        if (ahead.next_waits) ahead.changed.notify_all();
        ahead.reader_waits = true;
        ahead.changed.wait(lock, room);
        ahead.reader_waits = false;
      }
      if (ahead.stopping) break;
      if (spare_.capacity() == 0 && !ahead.spares.empty()) {
        // The largest, which a whole data frame fits without growing.
        const auto largest = std::max_element(ahead.spares.begin(), ahead.spares.end(),
                                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
        spare_ = std::move(*largest);
        ahead.spares.erase(largest);
      }
    }
    ForeignResult<proto::Msg> msg = tl::unexpected(ForeignError::limit(LimitKind::memory()));
    try {
      msg = read_next();
    } catch (const std::bad_alloc&) {
      // Nothing may leave this thread but a result: a frame that found no memory is the run's
      // failure, as it is on the caller's thread.
      msg = tl::unexpected(fail(ForeignError::limit(LimitKind::memory())));
    }
    bool last = !msg;
    std::uint64_t charge = kRecordCharge;
    if (msg) {
      if (const auto* data = std::get_if<proto::Msg::Data>(&msg->value)) charge += data->bytes.bytes().size();
      last = std::holds_alternative<proto::Done>(msg->value) || std::holds_alternative<proto::Msg::Fatal>(msg->value);
    }
    const std::lock_guard lock(ahead.mutex);
    ahead.items.push_back(Ahead::Item{std::move(msg), charge});
    ahead.held += charge;
    if (last) ahead.ended = true;
    // A few frames at once, unless reading on would wait for the helper (nothing buffered) or
    // the room is half taken: next() gets what is there before this thread waits.
    if (ahead.next_waits && (last || ahead.items.size() >= kFramesPerWake || out_->buffered() == 0 ||
                             ahead.held >= ahead.bytes_max / 2)) {
      ahead.changed.notify_all();
    }
    if (last) return;
  }
  const std::lock_guard lock(ahead.mutex);
  ahead.ended = true;
  ahead.changed.notify_all();
}

void HelperRun::stop_reading_ahead() {
  if (!ahead_) return;
  {
    const std::lock_guard lock(ahead_->mutex);
    ahead_->stopping = true;
    ahead_->changed.notify_all();
  }
  // The helper is gone (finish): a read that was waiting on it has ended.
  if (ahead_thread_.joinable()) ahead_thread_.join();
}

ForeignResult<proto::Msg> HelperRun::read_next() {
  touch();
  waiting_.store(true);
  auto frame = proto::read_frame(*out_, frame_max_, spare_);
  waiting_.store(false);
  touch();
  if (!frame) {
    const auto& error = frame.error();
    if (error.kind() == proto::ProtoError::Kind::Io) return tl::unexpected(end_error(error.io_error()));
    if (error.kind() == proto::ProtoError::Kind::Truncated) return tl::unexpected(end_error(std::nullopt));
    return tl::unexpected(fail(ForeignError::from_proto(error)));
  }
  if (!*frame) return tl::unexpected(end_error(std::nullopt));
  auto msg = proto::Msg::decode(std::move(**frame));
  if (!msg) return tl::unexpected(fail(ForeignError::from_proto(msg.error())));
  return std::move(*msg);
}

ForeignResult<proto::Hello> HelperRun::hello() {
  auto msg = next();
  if (!msg) return tl::unexpected(msg.error());
  if (auto* hello = std::get_if<proto::Hello>(&msg->value)) return *hello;
  if (auto* fatal = std::get_if<proto::Msg::Fatal>(&msg->value))
    return tl::unexpected(fail(ForeignError::from_fatal(fatal->error)));
  return tl::unexpected(fail(ForeignError::detailed(ForeignError::Kind::Protocol, "очікувався кадр hello")));
}

// ---- EntryStream ----

sys::IoResult<void> EntryStream::stop(ForeignError error) {
  failure_ = std::move(error);
  state_ = State::Failed;
  buffer_.clear();
  position_ = 0;
  return tl::unexpected(client_error(ClientErrc::HelperFailed));
}

std::error_code EntryStream::record(EntryProblem problem, std::string detail) {
  if (!problem_) {
    problem_ = std::move(problem);
    detail_ = std::move(detail);
  }
  return client_error(ClientErrc::EntryProblem);
}

sys::IoResult<void> EntryStream::fill() {
  auto msg = run_.next();
  if (!msg) return stop(msg.error());
  if (auto* data = std::get_if<proto::Msg::Data>(&msg->value)) {
    if (state_ != State::Reading) return {};
    auto bytes = data->bytes.bytes();
    std::uint64_t n = saturating_add(accepted_, bytes.size());
    if (n > entry_budget_) {
      state_ = State::Discarding;
      return tl::unexpected(record(EntryProblem::too_large(entry_budget_), {}));
    }
    if (declared_ && n > *declared_) {
      state_ = State::Discarding;
      return tl::unexpected(record(EntryProblem(EntryProblem::Kind::LongerThanDeclared), {}));
    }
    std::uint64_t t = saturating_add(total_, bytes.size());
    if (t > total_budget_) return stop(run_.fail(ForeignError::limit(LimitKind::total(total_budget_))));
    accepted_ = n;
    total_ = t;
    run_.recycle(std::move(buffer_));
    buffer_ = data->bytes.take();
    position_ = 0;
    return {};
  }
  if (std::holds_alternative<proto::EntryEnd>(msg->value)) {
    // An entry that ends before its declared size was cut short (a volume of a multi-volume
    // set read alone, a damaged archive the library did not notice): it must not pass for
    // whole. Only data taken while reading counts, so an entry the consumer left is not judged.
    if (state_ == State::Reading && declared_ && accepted_ < *declared_) {
      record(EntryProblem(EntryProblem::Kind::ShorterThanDeclared), {});
    }
    state_ = State::Ended;
    return {};
  }
  if (auto* error = std::get_if<proto::Msg::EntryError>(&msg->value)) {
    record(EntryProblem::from_frame(error->error), error->error.detail);
    state_ = State::Ended;
    return {};
  }
  return stop(run_.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "неочікуваний кадр у записі")));
}

sys::IoResult<std::size_t> EntryStream::read(std::span<std::uint8_t> out) {
  for (;;) {
    if (position_ < buffer_.size()) {
      std::size_t n = std::min(out.size(), buffer_.size() - position_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(position_), n, out.begin());
      position_ += n;
      return n;
    }
    switch (state_) {
      case State::Reading: {
        auto filled = fill();
        if (!filled) return tl::unexpected(filled.error());
        break;
      }
      case State::Ended:
        if (!problem_) return std::size_t{0};
        return tl::unexpected(client_error(ClientErrc::EntryProblem));
      case State::Discarding: return tl::unexpected(client_error(ClientErrc::EntryProblem));
      case State::Failed: return tl::unexpected(client_error(ClientErrc::ReadStopped));
    }
  }
}

void EntryStream::drain() {
  // Kept whole (not cleared) so that the next frame reuses it without zeroing.
  run_.recycle(std::move(buffer_));
  buffer_ = {};
  position_ = 0;
  if (state_ == State::Reading) state_ = State::Discarding;
  while (state_ == State::Discarding) {
    if (!fill()) break;
  }
}

// ---- ForeignClient ----

// Making the checker loads ICU's i18n library for its confusable checks: a run that never lists
// or extracts a foreign archive (most runs make a client all the same) is spared it.
struct ForeignClient::Checks {
  explicit Checks(const core_fs::FsSettings& settings) : fs(settings) {}

  const core_fs::risks::RiskChecker& checker() {
    std::call_once(made, [this] { made_checker.emplace(fs); });
    return *made_checker;
  }

  core_fs::FsSettings fs;
  std::once_flag made;
  std::optional<core_fs::risks::RiskChecker> made_checker;
};

ForeignClient::ForeignClient(std::filesystem::path helper, ClientSettings settings, const core_fs::FsSettings& fs)
    : helper_(std::move(helper)),
      settings_(settings),
      rules_(core_fs::NameRules::from_settings(fs)),
      checks_(std::make_shared<Checks>(fs)),
      shelf_(std::make_shared<Shelf>()) {}

ForeignResult<ForeignClient> ForeignClient::beside_current_exe(const registry::Registry& registry,
                                                               const core_fs::FsSettings& fs,
                                                               std::optional<std::string> time_zone) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string name = registry.format().product.foreign_name;
  if (ec) return tl::unexpected(ForeignError::io(ForeignError::Kind::Start, ec));
  if (!exe.has_parent_path()) return tl::unexpected(ForeignError::helper_missing(name));
  auto settings = ClientSettings::from_registry(registry);
  settings.time_zone = std::move(time_zone);
  std::error_code temp_error;
  if (auto temp = std::filesystem::temp_directory_path(temp_error); !temp_error) settings.spill_dir = std::move(temp);
  return ForeignClient(exe.parent_path() / name, std::move(settings), fs);
}

proto::Request ForeignClient::request(proto::Op op) const {
  proto::Request request;
  request.op = op;
  request.chunk = settings_.chunk;
  request.codec_mem = static_cast<std::uint64_t>(settings_.codec_mem_percent) * (settings_.mem_max / 100);
  return request;
}

ForeignResult<ForeignClient::Opened> ForeignClient::open_archive(const std::filesystem::path& archive) const {
  if (!helper_file_exists(helper_)) return tl::unexpected(ForeignError::helper_missing(helper_));
  sys::UniqueFd fd(sys::retry_on_eintr([&] { return ::open(archive.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return tl::unexpected(ForeignError::io(ForeignError::Kind::Open, sys::last_error()));
  struct stat st {};
  FileId id;
  if (::fstat(fd.get(), &st) == 0) {
    id = FileId{.dev = static_cast<std::uint64_t>(st.st_dev),
                .ino = static_cast<std::uint64_t>(st.st_ino),
                .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                .mtime_ns = nanoseconds(st.st_mtim),
                .ctime_ns = nanoseconds(st.st_ctim)};
  }
  return Opened{std::move(fd), id};
}

ForeignResult<std::unique_ptr<HelperRun>> ForeignClient::start(
    const std::filesystem::path& archive, const proto::Request& request,
    std::optional<std::span<const std::uint8_t>> password) const {
  auto opened = open_archive(archive);
  if (!opened) return tl::unexpected(opened.error());
  return launch(opened->fd.get(), request, password, cpu_allowance(settings_, opened->id.size));
}

std::optional<ForeignClient::Spill> ForeignClient::take_spill(const Opened& archive) const {
  std::lock_guard lock(shelf_->mutex);
  auto spill = std::exchange(shelf_->spill, std::nullopt);
  // A file written since it was listed, or another file at that path, is decoded anew.
  if (!spill || archive.id.ino == 0 || !(spill->archive == archive.id)) return std::nullopt;
  return spill;
}

ForeignResult<std::unique_ptr<HelperRun>> ForeignClient::launch(
    int stdin_fd, const proto::Request& request, std::optional<std::span<const std::uint8_t>> password,
    std::uint64_t cpu_secs, int spill_fd) const {
  if (settings_.ipc_mismatch)
    return tl::unexpected(ForeignError::detailed(ForeignError::Kind::Protocol, *settings_.ipc_mismatch));
  if (!helper_file_exists(helper_)) return tl::unexpected(ForeignError::helper_missing(helper_));
  auto control = sys::make_pipe();
  if (!control) return tl::unexpected(ForeignError::io(ForeignError::Kind::Start, control.error()));
  sys::ChildLimits limits{.cpu_secs = cpu_secs,
                          .mem_bytes = settings_.mem_max,
                          .address_space = sys::address_space_limit_usable(),
                          .file_size = sys::file_size_limit_usable(),
                          .file_size_max = spill_fd >= 0 ? request.spill.value_or(0) : 0,
                          // A listing that keeps the decoded stream decodes .xz blocks on threads, an
                          // extraction the segments of a 7z folder's LZMA2 stream.
                          .threads = spill_fd >= 0 || request.op == proto::Op::Extract};
  std::vector<std::string> environment;
  if (settings_.time_zone) environment.push_back("TZ=" + *settings_.time_zone);
  auto spawned = sys::spawn_confined(helper_, stdin_fd, control->first.get(), limits, environment, spill_fd);
  control->first.reset();
  if (!spawned) return tl::unexpected(ForeignError::io(ForeignError::Kind::Start, spawned.error()));
  if (!spawned->stdout_read) {
    return tl::unexpected(ForeignError::io(ForeignError::Kind::Start, client_error(ClientErrc::NoStdout)));
  }
  auto run = std::make_unique<HelperRun>(std::move(*spawned), settings_.frame_max, settings_.time_max_secs,
                                         settings_.stderr_max);

  sys::IoResult<void> written;
  {
    // A helper that dies before reading its request must fail this write, not end the caller.
    sys::PipeSignalHold hold;
    sys::BufferedWriter out(std::make_unique<sys::FdWriter>(std::move(control->second)));
    written = proto::Control{request}.write(out);
    if (written && password) written = proto::Control{proto::Control::Password::borrowed(*password)}.write(out);
    if (written) written = proto::Control{proto::Control::End{}}.write(out);
    if (written) written = out.flush();
  }
  if (!written) return tl::unexpected(run->end_error(written.error()));
  return run;
}

// A compressed stream's one file is "data" to the reader unless the stream stores a name (a
// gzip header may): it is named as the stream tools name it, after the archive, and checked as
// every name is.
void ForeignClient::name_stream_file(const std::filesystem::path& archive,
                                     const std::optional<proto::EntryHeader>& first, ListOutcome& outcome) const {
  constexpr std::string_view kReaderName = "data";
  if (outcome.done.format != "raw" || outcome.entries.size() != 1 || !first) return;
  if (first->path != std::vector<std::uint8_t>(kReaderName.begin(), kReaderName.end())) return;
  const std::string own = archive.filename().string();
  const std::string name = stream_file_name(own);
  if (name.empty()) return;
  proto::EntryHeader header = *first;
  header.path.assign(name.begin(), name.end());
  outcome.entries[0] = ForeignEntry::from_header(header, rules_, checks_->checker());
}

ForeignResult<ListOutcome> ForeignClient::list(const std::filesystem::path& archive,
                                               std::optional<std::span<const std::uint8_t>> password,
                                               bool for_extraction, bool link_targets) const {
  auto opened = open_archive(archive);
  if (!opened) return tl::unexpected(opened.error());
  auto req = request(proto::Op::List);
  req.link_targets = link_targets;
  sys::UniqueFd spill;
  if (for_extraction && settings_.spill_dir) {
    // Whatever an earlier listing kept is of no use once another is made.
    std::lock_guard lock(shelf_->mutex);
    shelf_->spill.reset();
  }
  if (for_extraction && settings_.spill_dir && !password) {
    spill = unnamed_file(*settings_.spill_dir);
    if (spill) {
      const std::uint64_t cap = spill_cap(spill.get(), settings_.spill_max);
      if (cap > 0) {
        req.spill = cap;
        if (const std::uint64_t fast = fast_spill_cap(settings_.spill_fast_max); fast > 0)
          req.spill_fast = std::min(cap, fast);
      } else {
        spill.reset();
      }
    }
  }
  auto run = launch(opened->fd.get(), req, password, cpu_allowance(settings_, opened->id.size), spill ? spill.get() : -1);
  if (!run) return tl::unexpected(run.error());
  auto& helper = **run;
  auto hello = helper.hello();
  if (!hello) return tl::unexpected(hello.error());
  ListOutcome outcome;
  outcome.engine = hello->engine;
  std::optional<proto::EntryHeader> first;  // kept to name a compressed stream's file
  // The helper reads on while the entries it sent are checked.
  helper.read_ahead(frames_ahead(settings_));
  for (;;) {
    auto msg = helper.next();
    if (!msg) return tl::unexpected(msg.error());
    if (auto* header = std::get_if<proto::EntryHeader>(&msg->value)) {
      if (outcome.entries.size() >= settings_.entries_max)
        return tl::unexpected(helper.fail(ForeignError::limit(LimitKind::count(settings_.entries_max))));
      if (outcome.entries.empty()) first = *header;
      outcome.entries.push_back(ForeignEntry::from_header(*header, rules_, checks_->checker()));
    } else if (std::holds_alternative<proto::EntryEnd>(msg->value)) {
      continue;
    } else if (auto* error = std::get_if<proto::Msg::EntryError>(&msg->value)) {
      EntryFailure failure{.index = error->error.index.value_or(0),
                           .name = {},
                           .problem = EntryProblem::from_frame(error->error),
                           .detail = error->error.detail};
      if (error->error.index) {
        auto found = std::find_if(outcome.entries.rbegin(), outcome.entries.rend(),
                                  [&](const ForeignEntry& e) { return e.index == *error->error.index; });
        if (found != outcome.entries.rend()) failure.name = found->name;
      }
      outcome.failures.push_back(std::move(failure));
    } else if (auto* done = std::get_if<proto::Done>(&msg->value)) {
      helper.finish();
      outcome.done = *done;
      outcome.done.head.reset();
      outcome.done.spilled.reset();
      name_stream_file(archive, first, outcome);
      // Kept only when the file holds exactly what the helper says it wrote: the whole stream.
      struct stat st {};
      if (spill && done->spilled &&
          ::fstat(spill.get(), &st) == 0 && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) == *done->spilled) {
        std::lock_guard lock(shelf_->mutex);
        shelf_->spill = Spill{std::move(spill), opened->id, *done->spilled, done->filters};
      }
      return outcome;
    } else if (auto* fatal = std::get_if<proto::Msg::Fatal>(&msg->value)) {
      return tl::unexpected(helper.fail(ForeignError::from_fatal(fatal->error)));
    } else {
      return tl::unexpected(
          helper.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "неочікуваний кадр у переліку")));
    }
  }
}

ForeignResult<ExtractOutcome> ForeignClient::extract(const std::filesystem::path& archive,
                                                     const ExtractOptions& options,
                                                     const EntryConsumer& consumer) const {
  auto req = request(proto::Op::Extract);
  if (options.select) req.select = *options.select;
  auto opened = open_archive(archive);
  if (!opened) return tl::unexpected(opened.error());
  // The stream the listing kept, when it is this file's, is read in the archive's place.
  auto spill = options.password ? std::nullopt : take_spill(*opened);
  const int input = spill ? spill->fd.get() : opened->fd.get();
  const std::uint64_t input_size = spill ? spill->bytes : opened->id.size;
  auto run = launch(input, req, options.password, cpu_allowance(settings_, input_size));
  // The helper holds the kept stream now: the last one to close it frees its pages, which for a
  // large stream takes a while, and the helper's exit does that beside the last files' writing.
  if (spill) spill->fd.reset();
  if (!run) return tl::unexpected(run.error());
  auto& helper = **run;
  auto hello = helper.hello();
  if (!hello) return tl::unexpected(hello.error());
  ExtractOutcome outcome;
  outcome.engine = hello->engine;
  outcome.from_kept_stream = spill.has_value();
  // The helper decodes the next frames while the consumer writes the last ones.
  helper.read_ahead(frames_ahead(settings_));
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  for (;;) {
    auto msg = helper.next();
    if (!msg) return tl::unexpected(msg.error());
    if (auto* header = std::get_if<proto::EntryHeader>(&msg->value)) {
      if (++count > options.entries_max)
        return tl::unexpected(helper.fail(ForeignError::limit(LimitKind::count(options.entries_max))));
      auto entry = ForeignEntry::from_header(*header, rules_);
      EntryStream stream(helper, total, entry.size, options.entry_budget, options.total_budget);
      auto answered = consumer(entry, stream);
      if (stream.failure()) return tl::unexpected(*stream.failure());
      if (!answered && !stream.problem()) {
        // The consumer's own failure (a full disk, a cancellation) ends the extraction: callers
        // rely on nothing more being decoded after it.
        return tl::unexpected(helper.fail(ForeignError::io(ForeignError::Kind::TargetWrite, answered.error())));
      }
      stream.drain();
      if (stream.failure()) return tl::unexpected(*stream.failure());
      if (stream.problem()) {
        outcome.failures.push_back(
            EntryFailure{.index = entry.index, .name = entry.name, .problem = *stream.problem(), .detail = stream.detail()});
      }
    } else if (auto* error = std::get_if<proto::Msg::EntryError>(&msg->value)) {
      outcome.failures.push_back(EntryFailure{.index = error->error.index.value_or(0),
                                              .name = {},
                                              .problem = EntryProblem::from_frame(error->error),
                                              .detail = error->error.detail});
    } else if (auto* done = std::get_if<proto::Done>(&msg->value)) {
      helper.finish();
      outcome.done = *done;
      outcome.done.head.reset();
      outcome.done.spilled.reset();
      if (spill) outcome.done.filters = spill->filters;
      return outcome;
    } else if (auto* fatal = std::get_if<proto::Msg::Fatal>(&msg->value)) {
      return tl::unexpected(helper.fail(ForeignError::from_fatal(fatal->error)));
    } else {
      return tl::unexpected(helper.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "кадр поза записом")));
    }
  }
}

}  // namespace foreign
