#include "core-log/oplog.hpp"

#include "core-fs/unicode.hpp"
#include "core-log/dirs.hpp"
#include "core-log/json.hpp"
#include "sys/sync.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace core_log {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Fatal: return "fatal";
  }
  return "info";
}

std::string_view step_name(LogStep step) {
  switch (step) {
    case LogStep::What: return "what";
    case LogStep::How: return "how";
    case LogStep::Protect: return "protect";
    case LogStep::Deliver: return "deliver";
    case LogStep::Run: return "run";
  }
  return "run";
}

std::unique_ptr<LogProcess> LogProcess::current() {
  auto env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return std::make_unique<LogProcess>(std::make_shared<SystemClock>(), std::int64_t{::getpid()},
                                      env);
}

std::string LogProcess::new_op_id(Instant opened) {
  std::string id;
  for (const char c : time::rfc3339(opened)) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) id += c;
  }
  const std::uint64_t number = next_.fetch_add(1, std::memory_order_relaxed);
  return id + "-" + std::to_string(pid_) + "-" + std::to_string(number);
}

// ---------------------------------------------------------------------------------------------

namespace {

sys::IoResult<sys::UniqueFd> open_file(const std::filesystem::path& path, int flags) {
  const int fd = sys::retry_on_eintr(
      [&] { return ::open(path.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC, dirs::kFileMode); });
  if (fd < 0) return sys::fail(sys::last_error());
  return sys::UniqueFd(fd);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote =
        sys::retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool valid_text(std::optional<std::string_view> text) {
  return !text || sys::utf8::is_valid(*text);
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    core_fs::unicode::append_utf8(out, core_fs::unicode::next_code_point(text, pos));
  }
  return out;
}

// The path beside `path` whose name is the final name of `path` followed by `suffix` ("/x/a.kstx"
// or "/x/a.kstx/" with ".1.jsonl" gives "/x/a.kstx.1.jsonl"); none for a path that ends in "..",
// names only the root, or is empty. The name is read as UTF-8 with replacement.
std::optional<std::filesystem::path> beside(const std::filesystem::path& path,
                                            std::string_view suffix) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string_view folder = slash == std::string_view::npos ? std::string_view()
                                  : slash == 0                    ? text.substr(0, 1)
                                                                  : text.substr(0, slash);
  return std::filesystem::path(folder) / (lossy_utf8(name) + std::string(suffix));
}

}  // namespace

OpLog::OpLog(LogProcess& process, const LogConfig& config, std::string op_id, std::string_view op)
    : clock_(process.clock()),
      op_id_(std::move(op_id)),
      catalog_(config.messages),
      file_ext_(config.log.file_ext),
      copy_next_(config.log.copy_next_to_archive),
      started_(clock_->monotonic()),
      summary_(op_id_, std::string(op)),
      redactor_(catalog_.text("log.redacted")) {}

std::shared_ptr<OpLog> OpLog::open(LogProcess& process, const LogConfig& config,
                                   std::string_view op, std::string_view actor) {
  return open_at(process, config, dirs::log_root(config, process.env()), op, actor,
                 process.clock()->now());
}

std::shared_ptr<OpLog> OpLog::open_at(LogProcess& process, const LogConfig& config,
                                      const std::optional<std::filesystem::path>& root,
                                      std::string_view op, std::string_view actor, Instant opened) {
  std::shared_ptr<OpLog> log(new OpLog(process, config, process.new_op_id(opened), op));
  std::optional<Opening> opening;
  if (root) {
    const std::filesystem::path folder = *root / time::day_name(opened);
    std::filesystem::path path = folder / (log->op_id_ + "." + log->file_ext_);
    if (std::error_code error = dirs::create_folders(folder)) {
      opening.emplace(Opening{std::move(path), sys::fail(error)});
    } else {
      auto file = open_file(path, O_CREAT | O_EXCL | O_NOFOLLOW);
      opening.emplace(Opening{std::move(path), std::move(file)});
    }
  }
  log->begin(std::move(opening), op, actor);
  if (root) log->retention(*root, config.log.retention_days, opened);
  return log;
}

std::shared_ptr<OpLog> OpLog::append_to(LogProcess& process, const LogConfig& config,
                                        const std::filesystem::path& path, std::string_view op,
                                        std::string_view actor) {
  std::shared_ptr<OpLog> log(
      new OpLog(process, config, process.new_op_id(process.clock()->now()), op));
  log->begin(Opening{path, open_file(path, O_CREAT)}, op, actor);
  return log;
}

void OpLog::begin(std::optional<Opening> opening, std::string_view op, std::string_view actor) {
  if (opening && opening->file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(*opening->file);
    path_ = opening->path;
    summary_.set_log_path(opening->path);
  }
  record(LogLevel::Info, std::nullopt, std::nullopt, "log.started", {{"op", op}}, std::nullopt,
         actor);
  if (opening && !opening->file) {
    std::lock_guard lock(mutex_);
    summary_.set_log_error(opening->path.string() + ": " + opening->file.error().message());
  }
}

void OpLog::retention(const std::filesystem::path& root, std::uint32_t retention_days,
                      Instant opened) {
  // The day of opening is today, so the folder just written to is never old enough to go.
  const dirs::Pruned pruned = dirs::prune(root, retention_days, time::day_number(opened));
  if (!pruned.removed.empty()) {
    step(LogStep::Run, std::nullopt, "log.pruned", {{"count", pruned.removed.size()}});
  }
  for (const std::string& error : pruned.errors) raw(LogStep::Run, "prune", error);
}

OpLog::~OpLog() { write_summary(/*interrupted=*/true); }

void OpLog::record(LogLevel level, std::optional<LogStep> step,
                   std::optional<std::string_view> entry, std::string_view key, Args args,
                   std::optional<std::string_view> raw, std::optional<std::string_view> actor) {
  const std::string msg = catalog_.render(key, args);
  std::lock_guard lock(mutex_);
  ++seq_;
  const std::string ts = time::rfc3339(clock_->now());
  std::optional<std::string> redacted_entry;
  std::optional<std::string> redacted_raw;
  if (entry) redacted_entry = redactor_.redact(*entry);
  const std::string redacted_msg = redactor_.redact(msg);
  if (raw) redacted_raw = redactor_.redact(*raw);
  if (!valid_text(redacted_entry) || !valid_text(redacted_msg) || !valid_text(redacted_raw) ||
      !valid_text(actor) || !valid_text(key) || !valid_text(op_id_)) {
    write_line(std::nullopt);
    return;
  }
  json::Object line = json::Object::object();
  line["ts"] = ts;
  line["op_id"] = op_id_;
  line["seq"] = seq_;
  line["lvl"] = level_name(level);
  if (step) line["step"] = step_name(*step);
  if (redacted_entry) line["entry"] = *redacted_entry;
  line["msg_id"] = key;
  line["msg"] = redacted_msg;
  if (redacted_raw) line["raw"] = *redacted_raw;
  if (actor) line["actor"] = *actor;
  write_line(json::compact(line));
}

void OpLog::write_line(std::optional<std::string> line) {
  if (!file_ || !line) {
    summary_.add_log_failure();
    return;
  }
  *line += '\n';
  if (!write_all(file_.get(), *line)) summary_.add_log_failure();
}

void OpLog::step(std::optional<LogStep> step, std::optional<std::string_view> entry,
                 std::string_view key, Args args) {
  record(LogLevel::Info, step, entry, key, args, std::nullopt);
}

void OpLog::warn(std::optional<LogStep> step, std::optional<std::string_view> entry,
                 std::string_view key, Args args) {
  {
    std::lock_guard lock(mutex_);
    summary_.add_warning();
  }
  record(LogLevel::Warn, step, entry, key, args, std::nullopt);
}

void OpLog::error(std::optional<LogStep> step, std::optional<std::string_view> entry,
                  std::string_view key, Args args, std::optional<std::string_view> raw) {
  {
    std::lock_guard lock(mutex_);
    summary_.add_error();
  }
  record(LogLevel::Error, step, entry, key, args, raw);
}

void OpLog::fatal(std::optional<LogStep> step, std::string_view key, Args args,
                  std::optional<std::string_view> raw) {
  {
    std::lock_guard lock(mutex_);
    summary_.set_fatal();
    summary_.add_error();
  }
  record(LogLevel::Fatal, step, std::nullopt, key, args, raw);
}

void OpLog::raw(std::optional<LogStep> step, std::string_view label, std::string_view text) {
  record(LogLevel::Info, step, std::nullopt, "log.raw", {{"label", label}}, text);
}

void OpLog::entry_done(std::uint64_t byte_count) {
  std::lock_guard lock(mutex_);
  summary_.add_processed(byte_count);
}

void OpLog::entry_skipped() {
  std::lock_guard lock(mutex_);
  summary_.add_skipped();
}

void OpLog::quiet() {
  std::lock_guard lock(mutex_);
  summary_.set_quiet();
}

void OpLog::cancelled() {
  std::lock_guard lock(mutex_);
  summary_.set_cancelled();
}

void OpLog::subject(std::optional<std::filesystem::path> archive,
                    std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  summary_.subject(std::move(archive), std::move(folder));
}

sys::Result<void, core_crypto::CryptoError> OpLog::hide(const core_crypto::Password& password) {
  if (password.size() == 0) return {};
  auto copy = core_crypto::Guarded::copy_of(password.bytes());
  if (!copy) return sys::fail(std::move(copy).error());
  std::lock_guard lock(mutex_);
  redactor_.add(*std::move(copy));
  return {};
}

OpSummary OpLog::snapshot() const {
  const auto elapsed = clock_->monotonic() - started_;
  std::lock_guard lock(mutex_);
  return summary_.build(elapsed, /*interrupted=*/false);
}

std::optional<std::filesystem::path> OpLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

OpSummary OpLog::finish() { return write_summary(/*interrupted=*/false); }

OpSummary OpLog::write_summary(bool interrupted) {
  std::lock_guard lock(mutex_);
  if (finished_) return *finished_;
  OpSummary summary = summary_.build(clock_->monotonic() - started_, interrupted);
  const Instant now = clock_->now();
  summary.ended = time::unix_nanos(now);
  ++seq_;
  const std::string msg = catalog_.text(summary.msg_id());
  const std::uint64_t failures_before = summary_.log_failures();
  write_line(summary_line(time::rfc3339(now), seq_, msg, summary));
  if (file_) (void)sys::sync_data(file_.get());
  // The returned summary, unlike the line, also counts a summary line that was lost.
  summary.log_failures += summary_.log_failures() - failures_before;
  finished_ = summary;
  return summary;
}

std::optional<sys::IoResult<std::filesystem::path>> OpLog::copy_next_to_archive(
    const std::filesystem::path& archive) const {
  if (!copy_next_) return std::nullopt;
  const std::optional<std::filesystem::path> source = path();
  if (!source) return std::nullopt;
  const std::optional<std::filesystem::path> target =
      beside(archive, "." + op_id_ + "." + file_ext_);
  if (!target) return std::nullopt;
  std::error_code error;
  std::filesystem::copy_file(*source, *target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) return sys::IoResult<std::filesystem::path>(sys::fail(error));
  return sys::IoResult<std::filesystem::path>(*target);
}

}  // namespace core_log
