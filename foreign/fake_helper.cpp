// A stand-in for the helper program in the client's tests. What it does is picked by the first
// word of the "archive" on its standard input; it reads the control conversation on descriptor 3
// like the real helper and answers in frames on standard output.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/stream.hpp"

extern char** environ;

namespace {

using namespace foreign::proto;

struct Out {
  sys::FdWriter fd{sys::UniqueFd(::dup(1))};
  void send(Msg msg) {
    if (!msg.write(fd)) ::_exit(9);
  }
  void hello() { send(Msg{Hello::current("fake 1")}); }
  void entry(std::uint64_t index, std::string name, std::optional<std::uint64_t> size = std::nullopt) {
    EntryHeader header;
    header.index = index;
    header.path.assign(name.begin(), name.end());
    header.size = size;
    send(Msg{header});
  }
  void data(std::string_view bytes) {
    send(Msg{Msg::Data{Payload::owned(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))}});
  }
  void end(std::uint64_t index, std::uint64_t bytes = 0) { send(Msg{EntryEnd{index, bytes}}); }
  void entry_error(std::optional<std::uint64_t> index, std::string detail) {
    send(Msg{Msg::EntryError{ErrorFrame{ErrorCode::Corrupt, index, std::move(detail), {}}}});
  }
  void done(std::uint64_t entries) { send(Msg{Done{entries, "fake", {}, {}, false, std::nullopt}}); }
};

std::string archive_word() {
  char buf[64] = {};
  ssize_t n = ::read(0, buf, sizeof buf - 1);
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return text.substr(0, text.find_first_of("\n "));
}

// The control conversation as one line: "request:<op>", "password:<bytes>", "end".
std::string read_control() {
  sys::BufferedReader in(std::make_unique<sys::FdReader>(sys::UniqueFd(::dup(3))));
  std::string seen;
  for (;;) {
    auto frame = read_frame(in, 1 << 20);
    if (!frame || !*frame) return seen + "|broken";
    auto control = Control::decode(std::move(**frame));
    if (!control) return seen + "|bad";
    if (auto* request = std::get_if<Request>(&control->value)) {
      seen += "request:" + std::to_string(static_cast<int>(request->op));
    } else if (auto* password = std::get_if<Control::Password>(&control->value)) {
      auto bytes = password->bytes();
      seen += ",password:" + std::string(bytes.begin(), bytes.end());
    } else {
      return seen + ",end";
    }
  }
}

std::string limit_text(int resource) {
  rlimit limit{};
  ::getrlimit(resource, &limit);
  auto show = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
  return show(limit.rlim_cur) + "/" + show(limit.rlim_max);
}

// How this process was started, one entry per fact.
void report(Out& out, char** argv, const std::string& control) {
  std::vector<std::string> facts;
  int argc = 0;
  while (argv[argc] != nullptr) ++argc;
  facts.push_back("argc=" + std::to_string(argc));
  facts.push_back(std::string("argv0=") + argv[0]);
  int envc = 0;
  while (environ != nullptr && environ[envc] != nullptr) ++envc;
  facts.push_back("env=" + std::to_string(envc));
  facts.push_back("control=" + control);
  facts.push_back("cpu=" + limit_text(RLIMIT_CPU));
  facts.push_back("fsize=" + limit_text(RLIMIT_FSIZE));
  facts.push_back("core=" + limit_text(RLIMIT_CORE));
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  facts.push_back(std::string("sigint=") + (action.sa_handler == SIG_IGN ? "ignored" : "default"));
  for (std::size_t i = 0; i < facts.size(); ++i) {
    out.entry(i, facts[i]);
    out.end(i);
  }
  out.done(facts.size() + 1);
}

}  // namespace

int main(int, char** argv) {
  // Open descriptors first, before this program opens any of its own.
  std::string fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  const std::string word = archive_word();
  const std::string control = read_control();
  Out out;

  if (word == "report") {
    // The descriptor list goes first, as the name of an extra entry.
    out.hello();
    out.entry(100, "fds=" + fds);
    out.end(100);
    report(out, argv, control);
  } else if (word == "silent") {
    return 0;
  } else if (word == "hang") {
    out.hello();
    for (;;) ::pause();
  } else if (word == "trickle") {
    out.hello();
    for (std::uint64_t i = 0; i < 25; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      out.entry(i, "e" + std::to_string(i));
      out.end(i);
    }
    out.done(25);
  } else if (word == "spin") {
    out.hello();
    auto last = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0;; ++i) {
      if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
        out.entry(i, "spin");
        out.end(i);
        last = std::chrono::steady_clock::now();
      }
    }
  } else if (word == "oom") {
    std::fputs("fake: memory allocation failed\n", stderr);
    return 1;
  } else if (word == "chatter") {
    std::string block(1024, 'x');
    for (int i = 0; i < 100; ++i) {
      block[0] = static_cast<char>('a' + i % 26);
      if (std::fwrite(block.data(), 1, block.size(), stderr) != block.size()) return 8;
    }
    std::fflush(stderr);
    out.hello();
    out.done(0);
  } else if (word == "four" || word == "sigint") {
    if (word == "sigint") ::raise(SIGINT);
    out.hello();
    for (std::uint64_t i = 0; i < 4; ++i) {
      out.entry(i, "e" + std::to_string(i));
      out.end(i);
    }
    out.done(4);
  } else if (word == "eight") {
    out.hello();
    for (std::uint64_t i = 0; i < 8; ++i) {
      out.entry(i, "e" + std::to_string(i));
      out.end(i);
    }
    out.entry_error(5, "bad block");
    out.entry_error(std::nullopt, "bad header");
    out.done(8);
  } else if (word == "data") {
    // An entry longer than it declares, then two normal ones.
    out.hello();
    out.entry(0, "long", 5);
    out.data("12345678");
    out.end(0, 8);
    out.entry(1, "abc", 3);
    out.data("abc");
    out.end(1, 3);
    out.entry(2, "defg", 4);
    out.data("de");
    out.data("fg");
    out.end(2, 4);
    out.done(3);
  } else if (word == "version3") {
    std::vector<std::uint8_t> value = Hello{3, "fake"}.encode();
    (void)write_frame(out.fd, 0x02, value);
  } else {
    std::fprintf(stderr, "fake: unknown archive '%s'\n", word.c_str());
    return 2;
  }
  return 0;
}
