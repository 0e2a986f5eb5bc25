#include "app/integration/tools.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "registry/units.hpp"
#include "sys/process.hpp"

extern char** environ;

namespace app::integration {

Environment Environment::of_process() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return Environment(std::move(entries));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name))
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

registry::EnvLookup Environment::lookup() const {
  return [copy = *this](std::string_view name) { return copy.get(name); };
}

bool ToolOutput::succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string failure_text(std::string_view program, const ToolOutput& output) {
  std::string text = std::string(program) + ": " + sys::exit_description(output.wait_status);
  const std::string_view err = registry::units::trim(output.err);
  if (!err.empty()) text += ": " + std::string(err);
  return text;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a running tool's caller is asked whether to go on.
constexpr long long kCancelPollMs = 100;

// How long one wait may last: until the deadline, in slices while someone may cancel.
int wait_slice(Clock::time_point deadline, const Cancelled& cancelled) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const long long most = cancelled ? kCancelPollMs : 1000 * 1000;
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left, most)));
}

// Reads what is ready on one pipe into `text` (up to the cap; the rest is read and dropped);
// false once the pipe has ended.
bool drain(int fd, std::string& text) {
  std::array<char, 4096> buffer{};
  const ssize_t got = sys::retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (got <= 0) return got < 0 && errno == EAGAIN;
  const auto size = static_cast<std::size_t>(got);
  if (text.size() < kToolOutputMax) text.append(buffer.data(), std::min(size, kToolOutputMax - text.size()));
  return true;
}

enum class Waited : std::uint8_t { Done, TimedOut, Cancelled };

// Collects both streams until both end, the deadline comes or the caller cancels.
Waited collect(sys::SpawnedChild& run, ToolOutput& output, Clock::time_point deadline, const Cancelled& cancelled) {
  std::array<pollfd, 2> fds{pollfd{run.stdout_read.get(), POLLIN, 0}, pollfd{run.stderr_read.get(), POLLIN, 0}};
  std::array<std::string*, 2> texts{&output.out, &output.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (cancelled && cancelled()) return Waited::Cancelled;
    if (Clock::now() >= deadline) return Waited::TimedOut;
    const int ready = ::poll(fds.data(), fds.size(), wait_slice(deadline, cancelled));
    if (ready < 0 && errno != EINTR) return Waited::TimedOut;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!drain(fds[i].fd, *texts[i])) fds[i].fd = -1;  // poll passes over negative descriptors
    }
  }
  return Waited::Done;
}

// Whether the process ends before the deadline or a cancel, seen through a process descriptor
// that becomes readable at its end; it stays unreaped for its owner. Without process
// descriptors the owner's wait decides alone.
Waited ended_in_time(pid_t pid, Clock::time_point deadline, const Cancelled& cancelled) {
  const sys::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return Waited::Done;
  pollfd fd{process.get(), POLLIN, 0};
  while (true) {
    if (cancelled && cancelled()) return Waited::Cancelled;
    if (Clock::now() >= deadline) return Waited::TimedOut;
    const int ready = ::poll(&fd, 1, wait_slice(deadline, cancelled));
    if (ready > 0) return Waited::Done;
    if (ready < 0 && errno != EINTR) return Waited::Done;
  }
}

ToolFailure timed_out(const std::string& program, std::chrono::milliseconds limit) {
  return {ToolFailure::Kind::TimedOut, program + ": не відповів за " + std::to_string(limit.count() / 1000) + " с"};
}

// The failure of a run that did not end on its own.
ToolFailure stopped(const std::string& program, Waited waited, std::chrono::milliseconds limit) {
  if (waited == Waited::Cancelled) return {ToolFailure::Kind::Cancelled, program + ": зупинено"};
  return timed_out(program, limit);
}

}  // namespace

sys::Result<ToolOutput, ToolFailure> run_tool(std::span<const std::string> args, const Environment& env,
                                              std::chrono::milliseconds limit, const Cancelled& cancelled) {
  const std::string program = args.empty() ? std::string() : args.front();
  if (cancelled && cancelled()) return tl::unexpected(stopped(program, Waited::Cancelled, limit));
  const auto deadline = Clock::now() + limit;
  auto started = sys::spawn(args, {.in = sys::Stdio::Null, .out = sys::Stdio::Pipe, .err = sys::Stdio::Pipe},
                            env.entries());
  if (!started) {
    const bool missing = started.error() == std::errc::no_such_file_or_directory;
    return tl::unexpected(ToolFailure{missing ? ToolFailure::Kind::Missing : ToolFailure::Kind::Start,
                                      program + ": " + started.error().message()});
  }
  ToolOutput output;
  Waited waited = collect(*started, output, deadline, cancelled);
  // Both pipes ended; a tool that closed them and went on running is still bound by the deadline.
  if (waited == Waited::Done) waited = ended_in_time(started->child.pid(), deadline, cancelled);
  if (waited != Waited::Done) {
    (void)started->child.kill();
    (void)started->child.wait();
    return tl::unexpected(stopped(program, waited, limit));
  }
  const auto status = started->child.wait();
  if (!status) return tl::unexpected(ToolFailure{ToolFailure::Kind::Start, program + ": " + status.error().message()});
  output.wait_status = *status;
  return output;
}

}  // namespace app::integration
