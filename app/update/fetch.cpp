/*
 * Runs an external download tool as a child process and hands its standard output, block by block,
 * to the caller's sink. System::get() builds the command from the registry's settings and works
 * with two helper threads: one drains the error output, the other polls the cancel test and kills
 * the child, so a cancel takes effect even while no data comes. Transfer holds the state that the
 * watcher and the reading thread share. Success needs an exit status of 0, and proxy credentials
 * are replaced in the tool's failure texts.
 */
#include "app/update/fetch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/update/proxy.hpp"
#include "registry/text.hpp"
#include "registry/units.hpp"
#include "sys/process.hpp"
#include "sys/utf8.hpp"

namespace app::fetch {

namespace {

using Failure = sys::Unexpected<std::string>;

constexpr std::string_view kStopped = "зупинено";
constexpr std::size_t kBlockSize = 64 * 1024;

std::string decode(std::string_view bytes) {
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Everything the descriptor gives until its end; a read error ends it with what was read.
std::string drain(const sys::UniqueFd& fd) {
  std::string text;
  std::vector<char> buffer(kBlockSize);
  while (true) {
    const auto got = sys::retry_on_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    if (got <= 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// One running transfer: the child, guarded because the watcher, the reader and the final wait
// all reach it; the stop flag; and the end that releases the watcher.
class Transfer {
 public:
  explicit Transfer(sys::Child& child) : child_(child) {}

  // The flag is set before the kill, so when the child's death ends the body, get() already sees
  // the stop and does not report a killed tool as the cause.
  void stop() {
    stopped_ = true;
    kill();
  }
  void kill() {
    std::lock_guard lock(child_mutex_);
    (void)child_.kill();
  }
  sys::IoResult<int> wait() {
    std::lock_guard lock(child_mutex_);
    return child_.wait();
  }
  [[nodiscard]] bool stopped() const { return stopped_; }

  // Asks the cancel test every `poll` until the transfer is done.
  void watch(const update::CancelTest& cancelled, std::chrono::milliseconds poll) {
    std::unique_lock lock(done_mutex_);
    while (!done_) {
      // The lock is dropped while the caller's test runs, so finish() never waits for it; done_ is
      // read again under the lock before sleeping, so a finish in between is not missed.
      lock.unlock();
      if (cancelled()) {
        stop();
        return;
      }
      lock.lock();
      wake_.wait_for(lock, poll, [this] { return done_; });
    }
  }
  void finish() {
    {
      std::lock_guard lock(done_mutex_);
      done_ = true;
    }
    wake_.notify_all();
  }

 private:
  sys::Child& child_;
  std::mutex child_mutex_;
  std::atomic<bool> stopped_{false};
  std::mutex done_mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

}  // namespace

Settings Settings::of(const registry::Registry& registry) {
  const auto& update = registry.defaults().update;
  Settings settings;
  settings.agent = registry.format().product.name;
  settings.fetch = update.fetch;
  settings.proxy_cmd = update.proxy_cmd();
  settings.proxy_args = update.proxy_args;
  settings.connect = update.connect_secs;
  settings.stall = update.stall_secs;
  settings.cancel_poll_ms = update.cancel_poll_ms;
  settings.redaction_mark = registry.messages().text("log.redacted");
  return settings;
}

std::vector<std::string> System::command(std::string_view url, std::uint64_t limit) const {
  using registry::text::replace_all;
  std::vector<std::string> args;
  args.reserve(settings_.fetch.size() + settings_.proxy_args.size());
  // Each element stays one argument. {url} is filled in last, so a URL that happens to contain
  // {max} or another placeholder is passed on as it is.
  for (const std::string& element : settings_.fetch) {
    std::string arg = replace_all(element, "{agent}", settings_.agent);
    arg = replace_all(std::move(arg), "{max}", std::to_string(limit));
    arg = replace_all(std::move(arg), "{connect}", std::to_string(settings_.connect));
    arg = replace_all(std::move(arg), "{stall}", std::to_string(settings_.stall));
    args.push_back(replace_all(std::move(arg), "{url}", url));
  }
  // Only a proxy found through proxy_cmd adds arguments; one from the environment is reported by
  // proxy() but not put into the command.
  if (const auto proxy = proxy_for(settings_.proxy_cmd, url)) {
    for (const std::string& element : settings_.proxy_args) args.push_back(replace_all(element, "{proxy}", *proxy));
  }
  return args;
}

std::string System::without_proxy_credentials(std::string text) const {
  for (const std::string& secret : env_proxy_secrets(env_)) {
    text = registry::text::replace_all(std::move(text), secret, settings_.redaction_mark);
  }
  return text;
}

sys::Result<void, std::string> System::get(std::string_view url, std::uint64_t limit,
                                           const update::CancelTest& cancelled, const update::Sink& sink) const {
  if (!url.starts_with("https://")) return Failure("не HTTPS: " + std::string(url));
  if (cancelled()) return Failure(std::string(kStopped));
  const auto args = command(url, limit);
  if (args.empty()) return Failure("update.fetch порожній");
  const std::string& program = args.front();
  auto started = sys::spawn(args);
  if (!started) return Failure(without_proxy_credentials(program + ": " + started.error().message()));

  // The error output is drained beside the body, so a tool that writes much of it never blocks.
  std::string errors;
  std::jthread error_reader([&errors, fd = std::move(started->stderr_read)] { errors = drain(fd); });

  Transfer transfer(started->child);
  std::optional<std::string> read_error;
  {
    // At least 1 ms: a poll of 0 would make the watcher spin.
    const auto poll = std::chrono::milliseconds(std::max<std::uint64_t>(settings_.cancel_poll_ms, 1));
    // Leaving this block joins the watcher, so finish() must come before its end; otherwise the
    // join would last until a cancel.
    std::jthread watcher([&] { transfer.watch(cancelled, poll); });
    sys::UniqueFd body = std::move(started->stdout_read);
    std::vector<char> buffer(kBlockSize);
    while (true) {
      const auto got = ::read(body.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read_error = sys::last_error().message();
        // kill(), not stop(): the stop flag would hide the read error behind kStopped.
        transfer.kill();
        break;
      }
      if (got == 0) break;
      if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        transfer.stop();
        break;
      }
    }
    // Closed before the wait, so a child still writing gets a broken pipe instead of blocking on a
    // full one.
    body.reset();
    transfer.finish();
  }

  // The watcher has ended by now, so holding the child's mutex throughout the wait keeps no kill()
  // waiting.
  const auto status = transfer.wait();
  if (!status) {
    transfer.kill();  // nothing may keep the error output open while it is drained
    return Failure(without_proxy_credentials(status.error().message()));
  }
  // The reader thread writes errors until this join; the text is complete and unshared only
  // afterwards.
  error_reader.join();
  // A stop usually leaves a killed child with a failing status, so it is judged before the status
  // is.
  if (transfer.stopped()) return Failure(std::string(kStopped));
  if (read_error) return Failure(without_proxy_credentials(*read_error));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    const std::string text = decode(errors);
    return Failure(without_proxy_credentials(program + ": " + sys::exit_description(*status) + ": " +
                                             std::string(registry::units::trim(text))));
  }
  return {};
}

std::optional<std::string> System::proxy(std::string_view url) const {
  if (auto named = proxy_for(settings_.proxy_cmd, url)) return named;
  return env_proxy(env_, url);
}

}  // namespace app::fetch
