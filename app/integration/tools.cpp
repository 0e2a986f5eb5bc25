#include "app/integration/tools.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Collects both streams until both end; false when the deadline came first.
bool collect(sys::SpawnedChild& run, ToolOutput& output, Clock::time_point deadline) {
  std::array<pollfd, 2> fds{pollfd{run.stdout_read.get(), POLLIN, 0}, pollfd{run.stderr_read.get(), POLLIN, 0}};
  std::array<std::string*, 2> texts{&output.out, &output.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000 * 1000)));
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!drain(fds[i].fd, *texts[i])) fds[i].fd = -1;  // poll passes over negative descriptors
    }
  }
  return true;
}

// Whether the process ends before the deadline, seen through a process descriptor that becomes
// readable at its end; it stays unreaped for its owner. Without process descriptors the owner's
// wait decides alone.
bool ended_in_time(pid_t pid, Clock::time_point deadline) {
  const sys::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return true;
  pollfd fd{process.get(), POLLIN, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

ToolFailure timed_out(const std::string& program, std::chrono::milliseconds limit) {
  return {ToolFailure::Kind::TimedOut, program + ": не відповів за " + std::to_string(limit.count() / 1000) + " с"};
}

}  // namespace

sys::Result<ToolOutput, ToolFailure> run_tool(std::span<const std::string> args, const Environment& env,
                                              std::chrono::milliseconds limit) {
  const std::string program = args.empty() ? std::string() : args.front();
  const auto deadline = Clock::now() + limit;
  auto started = sys::spawn(args, {.in = sys::Stdio::Null, .out = sys::Stdio::Pipe, .err = sys::Stdio::Pipe},
                            env.entries());
  if (!started) {
    const bool missing = started.error() == std::errc::no_such_file_or_directory;
    return tl::unexpected(ToolFailure{missing ? ToolFailure::Kind::Missing : ToolFailure::Kind::Start,
                                      program + ": " + started.error().message()});
  }
  ToolOutput output;
  if (!collect(*started, output, deadline)) {
    (void)started->child.kill();
    (void)started->child.wait();
    return tl::unexpected(timed_out(program, limit));
  }
  // Both pipes ended; a tool that closed them and went on running is still bound by the deadline.
  if (!ended_in_time(started->child.pid(), deadline)) {
    (void)started->child.kill();
    (void)started->child.wait();
    return tl::unexpected(timed_out(program, limit));
  }
  const auto status = started->child.wait();
  if (!status) return tl::unexpected(ToolFailure{ToolFailure::Kind::Start, program + ": " + status.error().message()});
  output.wait_status = *status;
  return output;
}

}  // namespace app::integration
