#include "cli/term.hpp"

#include "sys/utf8.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace cli::term {

// ---------------------------------------------------------------------------------------------
// The interrupt slot and the attributes to put back. Both are process-wide because a signal
// handler can reach nothing else; the handler only loads atomics and calls tcsetattr, sigaction
// and raise, which are safe there.

namespace {

std::atomic<core_ops::CancelToken*> g_token{nullptr};
std::atomic<bool> g_first_used{false};
std::atomic<bool> g_handler_installed{false};
termios g_saved_attrs{};
std::atomic<bool> g_attrs_changed{false};

void install_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  g_handler_installed.store(true, std::memory_order_release);
}

// Puts the terminal back when a read has changed it, then ends the process by the default
// action of SIGINT, so the parent sees the signal.
void end_by_interrupt() {
  if (g_attrs_changed.load(std::memory_order_acquire)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_attrs);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGINT, &fallback, nullptr);
  raise(SIGINT);
}

// While it lives the terminal holds other attributes than `saved`: an interrupt that ends the
// process restores them first. Without a handler of ours (a prompt before the run, or SIGINT
// left at its default) one is installed; an ignored SIGINT stays ignored.
class ChangedAttrs {
 public:
  explicit ChangedAttrs(const termios& saved) : saved_(saved) {
    g_saved_attrs = saved;
    g_attrs_changed.store(true, std::memory_order_release);
    if (!g_handler_installed.load(std::memory_order_acquire)) {
      struct sigaction current {};
      if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) install_handler();
    }
  }
  ~ChangedAttrs() {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_attrs_changed.store(false, std::memory_order_release);
  }
  ChangedAttrs(const ChangedAttrs&) = delete;
  ChangedAttrs& operator=(const ChangedAttrs&) = delete;

 private:
  termios saved_;
};

IoText io_text(int error) {
  return "не вдалося прочитати з термінала: " + std::generic_category().message(error);
}

// One byte of standard input: the byte, none at the end, or the error number.
sys::Result<std::optional<unsigned char>, int> read_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return std::optional<unsigned char>{};
    if (errno != EINTR) return sys::fail(errno);
  }
}

// Byte by byte, so nothing after the line is taken from the input and no buffer but ours
// ever holds the bytes.
sys::Result<core_crypto::SecretText, IoText> read_line() {
  core_crypto::SecretText line;
  for (;;) {
    const auto byte = read_byte();
    if (!byte) return sys::fail(io_text(byte.error()));
    if (!*byte) return line;
    line.push_back(static_cast<char>(**byte));
    if (**byte == '\n') return line;
  }
}

}  // namespace

void on_interrupt(int) {
  const int saved_errno = errno;
  core_ops::CancelToken* token = g_token.load(std::memory_order_acquire);
  if (token != nullptr && !g_first_used.exchange(true, std::memory_order_acq_rel)) {
    token->cancel();
  } else {
    end_by_interrupt();
  }
  errno = saved_errno;
}

void install_cancel(const core_ops::CancelToken& token) {
  core_ops::CancelToken* expected = nullptr;
  // The copy is never released: the slot holds it until the process ends.
  auto* kept = new core_ops::CancelToken(token);
  if (!g_token.compare_exchange_strong(expected, kept, std::memory_order_acq_rel)) {
    delete kept;
    return;
  }
  install_handler();
}

// ---------------------------------------------------------------------------------------------

bool stdin_is_tty() { return ::isatty(STDIN_FILENO) == 1; }
bool stderr_is_tty() { return ::isatty(STDERR_FILENO) == 1; }

sys::Result<core_crypto::SecretText, IoText> read_line_hidden() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return read_line();
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const ChangedAttrs changed(saved);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  return read_line();
}

sys::Result<core_crypto::SecretText, IoText> read_secret(std::string_view prompt, Stream& err) {
  // The echo goes off before the prompt shows, so what is typed as soon as it appears is not
  // echoed either.
  termios saved{};
  std::optional<ChangedAttrs> changed;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    changed.emplace(saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  if (!err.write(prompt) || !err.flush()) {
    return sys::fail("не вдалося записати запит: " + std::generic_category().message(errno));
  }
  auto line = read_line();
  changed.reset();
  if (!line) return line;
  (void)err.write("\n");
  line->trim_line_end();
  return line;
}

sys::Result<std::optional<char32_t>, IoText> read_char() {
  const auto lead = read_byte();
  if (!lead) return sys::fail(io_text(lead.error()));
  if (!*lead) return std::optional<char32_t>{};
  const unsigned char first = **lead;
  if (first < 0x80) return std::optional<char32_t>{first};
  const std::size_t length = (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : 4;
  unsigned char bytes[4] = {first, 0, 0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = read_byte();
    if (!next) return sys::fail(io_text(next.error()));
    if (!*next) return std::optional<char32_t>{};
    bytes[i] = **next;
  }
  const auto sequence = sys::utf8::sequence_at(std::span<const std::uint8_t>(bytes, length), 0);
  if (!sequence.valid || sequence.length != length) return std::optional<char32_t>{};
  char32_t code = first & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (bytes[i] & 0x3Fu);
  return std::optional<char32_t>{code};
}

std::optional<char32_t> read_key(std::string_view prompt, Stream& err) {
  if (!stdin_is_tty()) return std::nullopt;
  (void)err.write(prompt);
  (void)err.flush();
  sys::Result<std::optional<char32_t>, IoText> key = std::optional<char32_t>{};
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    key = read_char();
  } else {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    const ChangedAttrs changed(saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    key = read_char();
  }
  (void)err.write("\n");
  return key ? *key : std::nullopt;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace cli::term
