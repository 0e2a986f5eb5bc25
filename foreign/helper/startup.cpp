#include "foreign/helper/startup.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "foreign/helper/lockdown.hpp"
#include "foreign/helper/read.hpp"
#include "foreign/helper/stdout_writer.hpp"
#include "foreign/helper/write.hpp"
#include "embedded/format.hpp"
#include "foreign/proto/check.hpp"
#include "foreign/proto/frame.hpp"
#include "registry/defaults.hpp"
#include "registry/error.hpp"
#include "registry/format/consts.hpp"
#include "sys/unique_fd.hpp"

namespace foreign::helper {
namespace {

constexpr int kControlFd = 3;

// Allocation failure ends the process with a plain note: there is nothing to unwind to, and no
// exception may reach libarchive's C frames.
void out_of_memory() {
  constexpr char kText[] = "memory allocation failed\n";
  [[maybe_unused]] const auto written = ::write(2, kText, sizeof kText - 1);
  std::abort();
}


// A pipe of the default 64 KiB holds a quarter of one data frame, so the helper and its reader
// took turns, one waiting while the other ran. A wider pipe lets the helper decode ahead while the
// reader drains. Not a pipe, or a system limit below this width: the output stays as it was.
void widen_output_pipe() {
  constexpr int kOutputPipeBytes = 1 << 20;
  (void)::fcntl(1, F_SETPIPE_SZ, kOutputPipeBytes);
}

// Runs the steps after the writer exists; answers whether every frame could be written.
bool run(sys::ByteWriter& out, std::uint64_t archive_size) {
  if (auto closed = close_inherited_fds(); !closed)
    return send_fatal(out, proto::ErrorCode::Sandbox, closed.error()).has_value();

  auto settings = read_settings(registry::embedded::format());
  if (!settings) {
    ::close(kControlFd);
    return send_fatal(out, proto::ErrorCode::Protocol, settings.error()).has_value();
  }
  auto input = read_request(kControlFd, settings->frame_max);
  if (!input) return send_fatal(out, proto::ErrorCode::Protocol, input.error()).has_value();
  // Only a listing that asked for a spill keeps the descriptor it writes to.
  if (!(input->request.op == proto::Op::List && input->request.spill)) (void)::close(kSpillFd);

  // The embedded tables cannot change while the process runs, so the record read for the frame
  // limit serves the steps below too; it holds nothing the lock-down must see released.
  set_ctype_locale(settings->locales);
  clean_codecs::ffi::set_mem_limit(codec_limit(settings->mem_max, settings->codec_mem_percent, input->request.codec_mem));

  // The undefined-behaviour sanitizer checks a virtual call's object type through a pipe the
  // first time it meets the type; meet the writers' and the formatter's types while pipes can
  // still be made.
  if (!out.write_all({}) || !out.flush()) return false;
  if (input->request.op == proto::Op::Create) {
    // The create operation reads its input through these, called as plain byte readers (the
    // check is made per pair of the object's type and the type it is called through).
    sys::BufferedReader reader(std::make_unique<sys::FdReader>(sys::UniqueFd(-1)));
    std::uint8_t byte = 0;
    (void)sys::read_full(reader, std::span(&byte, 1));
    write::meet_writer_types();
  }
  (void)os_error_text(EIO);
  load_time_zone();
  // The processors this process may run on are asked for while the system still answers.
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  if (auto locked = lock_down(); !locked)
    return send_fatal(out, proto::ErrorCode::Sandbox, locked.error()).has_value();

  if (input->request.op == proto::Op::Create)
    return write::create_archive(input->request, std::move(input->password), out).has_value();
  return run_read(input->request, std::move(input->password), out, archive_size, threads).has_value();
}

}  // namespace

sys::Result<Settings, std::string> read_settings(std::string_view format_text) {
  auto format = registry::format::FormatConsts::parse(format_text);
  if (!format) return sys::fail(format.error().display());
  if (auto agreed = proto::check_ipc((*format)->ipc); !agreed) return sys::fail(agreed.error().display());
  auto defaults = registry::defaults::Defaults::embedded(**format);
  if (!defaults) return sys::fail(defaults.error().display());
  const auto& foreign = defaults->foreign;
  return Settings{foreign.frame_max.bytes, foreign.mem_max.bytes, foreign.codec_mem_percent, foreign.locales};
}

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

void load_time_zone() {
  // Some formats store local times, which must convert here as they do in the front end: its TZ
  // is the one variable the client passes. Without TZ the C library reads the system's zone
  // file again at every conversion, and once locked down that read fails and the times come
  // out as UTC; under a TZ naming the file the zone is read here, once, and kept for every
  // later call. A zone the front end named is read here too, while files can still be opened.
  ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

sys::Result<void, std::string> close_inherited_fds() {
  if (::close_range(kSpillFd + 1, UINT_MAX, 0) == 0) return {};
  // Kernels before close_range: every descriptor below the soft limit. One above a limit lowered
  // after it was opened survives this way, which close_range does not allow.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return sys::fail(fmt::format("getrlimit: {}", os_error_text(errno)));
  const rlim_t top = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX ? INT_MAX : limit.rlim_cur;
  for (rlim_t fd = kSpillFd + 1; fd < top; ++fd) ::close(static_cast<int>(fd));
  return {};
}

sys::Result<RequestInput, std::string> read_request(int fd, std::uint64_t frame_max) {
  sys::FdReader reader{sys::UniqueFd(fd)};  // closes the descriptor on every way out
  std::optional<proto::Request> request;
  std::optional<core_crypto::secret::Guarded> password;
  for (;;) {
    auto frame = proto::read_frame(reader, frame_max);
    if (!frame) return sys::fail(frame.error().display());
    if (!*frame) return sys::fail(std::string("канал керування закрито без end"));
    auto control = proto::Control::decode(std::move(**frame));
    if (!control) return sys::fail(control.error().display());
    if (auto* req = std::get_if<proto::Request>(&control->value)) {
      request = std::move(*req);
    } else if (auto* pass = std::get_if<proto::Control::Password>(&control->value)) {
      auto copy = core_crypto::secret::Guarded::copy_of(pass->bytes());
      if (!copy) return sys::fail(std::string("memory allocation failed"));
      password = std::move(*copy);
    } else {
      break;
    }
  }
  if (!request) return sys::fail(std::string("немає запиту"));
  return RequestInput{std::move(*request), std::move(password)};
}

std::optional<std::string> set_ctype_locale(const std::vector<std::string>& locales) {
  for (const auto& name : locales) {
    if (name.find('\0') != std::string::npos) continue;
    if (std::setlocale(LC_CTYPE, name.c_str()) != nullptr) return name;
  }
  return std::nullopt;
}

std::uint64_t codec_limit(std::uint64_t mem_max, std::uint8_t percent, std::optional<std::uint64_t> requested) {
  const auto cap = clean_codecs::ffi::codec_mem_cap(mem_max, percent).value_or(UINT64_MAX);
  return clean_codecs::ffi::helper_mem_limit(cap, requested);
}

sys::IoResult<void> send_fatal(sys::ByteWriter& out, proto::ErrorCode code, std::string detail) {
  proto::Msg msg{proto::Msg::Fatal{proto::ErrorFrame{code, std::nullopt, std::move(detail), {}}}};
  return msg.write(out);
}

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(out_of_memory);
  // Before anything can need them: guarded memory for the password, and the archive's size
  // while fstat is still allowed.
  if (sodium_init() < 0) out_of_memory();
  struct stat archive {};
  const std::uint64_t archive_size =
      ::fstat(0, &archive) == 0 && archive.st_size > 0 ? static_cast<std::uint64_t>(archive.st_size) : 0;

  widen_output_pipe();
  sys::BufferedWriter out(std::make_unique<StdoutWriter>());
  if (!run(out, archive_size)) return 1;
  if (!out.flush()) return 1;
  return 0;
}

}  // namespace foreign::helper
