/*
 * Starts the helper in a forked child whose descriptors lead to the archive and to pipes, feeds it
 * a control stream, drains what it writes and reaps it. The order matters: the parent drops its
 * copies of the child's pipe ends right after the fork so that end of file can arrive, then writes
 * and closes the control pipe, reads stdout as frames up to its end, collects stderr and waits
 * last. Frames go to the caller's callback or pile up in the outcome. control_stream prepares the
 * bytes that run_helper sends.
 */
#include "foreign/helper/testing/driver.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/tags.hpp"
#include "sys/stream.hpp"
#include "sys/unique_fd.hpp"

namespace foreign::helper::testing {
namespace {

// Reads errno, so it has to be called before anything else can overwrite it.
std::string sys_text(const char* call) { return fmt::format("{}: {}", call, std::strerror(errno)); }

struct Pipe {
  sys::UniqueFd read;
  sys::UniqueFd write;
};

sys::Result<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these numbers out of the helper; a duplicate that dup2 places on another
  // number loses the flag and survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return sys::fail(sys_text("pipe2"));
  return Pipe{sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
}

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const Launch& launch, int archive, int out, int err, int control, int extra,
                             const char* helper) {
  // A failure in the child can be told to the parent through the exit status alone: 127 then
  // appears in Outcome::exit_status.
  if (::dup2(archive, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(control, 3) < 0) ::_exit(127);
  if (extra >= 0 && launch.extra_fd && ::dup2(extra, *launch.extra_fd) < 0) ::_exit(127);
  if (launch.nofile_soft) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The hard limit read just above goes back unchanged; the soft one alone moves.
    limit.rlim_cur = *launch.nofile_soft;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
  }
  char* const argv[] = {const_cast<char*>(helper), nullptr};
  char* const envp[] = {nullptr};
  ::execve(helper, argv, envp);
  ::_exit(127);
}

}  // namespace

std::vector<std::uint8_t> control_stream(const proto::Request& request,
                                         const std::optional<std::vector<std::uint8_t>>& password, bool with_end) {
  sys::MemoryWriter out;
  (void)proto::Control{request}.write(out);
  if (password) (void)proto::Control{proto::Control::Password::borrowed(*password)}.write(out);
  // Without the end frame the helper meets the closed pipe instead.
  if (with_end) (void)proto::Control{proto::Control::End{}}.write(out);
  return out.bytes();
}

sys::Result<Outcome, std::string> run_helper(const Launch& launch) {
  const std::string archive_path = launch.archive ? launch.archive->string() : "/dev/null";
  sys::UniqueFd archive(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive) return sys::fail(sys_text("open archive"));
  auto out = make_pipe();
  auto err = make_pipe();
  auto control = make_pipe();
  auto extra = make_pipe();
  if (!out || !err || !control || !extra) return sys::fail(std::string("pipe2 failed"));
  // Made before the fork because building a string allocates, which the child must not do.
  const std::string helper = launch.helper.string();

  const pid_t pid = ::fork();
  if (pid < 0) return sys::fail(sys_text("fork"));
  if (pid == 0)
    exec_child(launch, archive.get(), out->write.get(), err->write.get(), control->read.get(),
               launch.extra_fd ? extra->write.get() : -1, helper.c_str());

  // As long as the parent held a writing end, its reads from that pipe would never see end of
  // file.
  archive.reset();
  out->write.reset();
  err->write.reset();
  control->read.reset();
  extra->write.reset();
  if (launch.close_stdout) out->read.reset();

  Outcome outcome;
  if (launch.extra_fd) {
    // The helper closes inherited descriptors before it reads its control stream, which has not
    // been written yet: the pipe ends while the helper still runs. The wait only guards a hang.
    pollfd poll_fd{extra->read.get(), POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, 20000);
    char byte = 0;
    // A closed pipe makes poll answer 1 and read answer 0. A timeout gives 0 from poll, and a byte
    // written by the helper gives 1 from read; both count as not closed.
    outcome.extra_closed_early = ready == 1 && ::read(extra->read.get(), &byte, 1) == 0;
  }

  // Control frames are small: they fit the pipe, so writing them first cannot block.
  std::span<const std::uint8_t> left(launch.control);
  while (!left.empty()) {
    const ssize_t n = ::write(control->write.get(), left.data(), left.size());
    // A helper that has gone away ends the feeding quietly; its frames and exit status tell the
    // rest.
    if (n <= 0) break;
    left = left.subspan(static_cast<std::size_t>(n));
  }
  control->write.reset();

  if (out->read) {
    // Read the way the client reads, so that measurements through this driver stand for it:
    // frame heads come out of a buffer and one storage serves every large frame in turn.
    sys::BufferedReader reader(std::make_unique<sys::FdReader>(std::move(out->read)));
    std::vector<std::uint8_t> spare;
    for (;;) {
      auto frame = proto::read_frame(reader, UINT64_MAX, spare);
      if (!frame) {
        outcome.protocol_error = frame.error().display();
        break;
      }
      // An empty optional is the end of the stream between frames, which is no protocol error.
      if (!*frame) break;
      auto msg = proto::Msg::decode(std::move(**frame));
      if (!msg) {
        outcome.protocol_error = msg.error().display();
        break;
      }
      Received received{std::move(*msg)};
      if (launch.on_frame) {
        launch.on_frame(std::move(received));
        // Whatever data storage the handler left behind is used again.
        if (auto* data = std::get_if<proto::Msg::Data>(&received.msg.value)) {
          auto storage = data->bytes.take();
          // Keeps the larger of the two storages, so a small frame does not cost the next large
          // one a new allocation.
          if (storage.capacity() > spare.capacity()) spare = std::move(storage);
        }
      } else {
        outcome.frames.push_back(std::move(received));
      }
    }
  }

  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(err->read.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::filesystem::path helper_beside_self() {
  std::error_code ec;
  // If the link cannot be read, the path is empty and the result is the bare program name,
  // relative to the working directory.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "kestrix-foreign";
}

}  // namespace foreign::helper::testing
