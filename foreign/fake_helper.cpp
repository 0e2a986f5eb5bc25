// A stand-in for the helper program in the client's tests. What it does is picked by the first
// word of the "archive" on its standard input; it reads the control conversation on descriptor 3
// like the real helper and answers in frames on standard output.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  void done(std::uint64_t entries) { send(Msg{Done{entries, "fake", {}, {}, false, std::nullopt, std::nullopt}}); }
};

std::string archive_word() {
  char buf[64] = {};
  ssize_t n = ::read(0, buf, sizeof buf - 1);
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return text.substr(0, text.find_first_of("\n "));
}

// The control conversation as one line: "request:<op>", "password:<bytes>", "end". The request
// and the password are kept as well.
std::string read_control(Request& kept, std::string& password_kept) {
  sys::BufferedReader in(std::make_unique<sys::FdReader>(sys::UniqueFd(::dup(3))));
  std::string seen;
  for (;;) {
    auto frame = read_frame(in, 1 << 20);
    if (!frame || !*frame) return seen + "|broken";
    auto control = Control::decode(std::move(**frame));
    if (!control) return seen + "|bad";
    if (auto* request = std::get_if<Request>(&control->value)) {
      seen += "request:" + std::to_string(static_cast<int>(request->op));
      kept = *request;
    } else if (auto* password = std::get_if<Control::Password>(&control->value)) {
      password_kept.assign(password->bytes().begin(), password->bytes().end());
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
  if (envc == 1) {
    facts.push_back(std::string("env=") + environ[0]);
  } else {
    facts.push_back("env=" + std::to_string(envc));
  }
  facts.push_back("control=" + control);
  facts.push_back("cpu=" + limit_text(RLIMIT_CPU));
  facts.push_back("fsize=" + limit_text(RLIMIT_FSIZE));
  facts.push_back("core=" + limit_text(RLIMIT_CORE));
  facts.push_back("nproc=" + limit_text(RLIMIT_NPROC));
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  facts.push_back(std::string("sigint=") + (action.sa_handler == SIG_IGN ? "ignored" : "default"));
  for (std::size_t i = 0; i < facts.size(); ++i) {
    out.entry(i, facts[i]);
    out.end(i);
  }
  out.done(facts.size() + 1);
}


std::string show(const std::optional<std::string>& text) { return text ? *text : "-"; }

[[noreturn]] void hang() {
  for (;;) ::pause();
}

// The create operation's stand-ins, picked by the request's writer. "echo" and "echo-head" send
// every content byte back as output and describe what arrived in the done record's detail;
// "reject" also refuses entries by number; "fatal-mid" gives up after the first entry; "report"
// tells what the request and the limits were. Input that ends before its end frame makes them
// wait to be killed.
void create(Out& out, const Request& request, const std::string& password) {
  const std::string writer = request.writer.value_or("");
  out.hello();
  sys::BufferedReader in(std::make_unique<sys::FdReader>(sys::UniqueFd(::dup(0))));
  std::string log;
  std::uint64_t entries = 0;
  std::uint64_t zeros = 0;
  for (;;) {
    auto frame = read_frame(in, 1 << 21);
    if (!frame || !*frame) hang();
    auto input = Input::decode(std::move(**frame));
    if (!input) hang();
    if (auto* header = std::get_if<EntryHeader>(&input->value)) {
      log += "entry " + std::to_string(header->index) + " " + std::string(header->path.begin(), header->path.end()) +
             " kind=" + std::to_string(static_cast<int>(header->kind)) +
             " size=" + (header->size ? std::to_string(*header->size) : "-") +
             " mtime=" + (header->mtime ? std::to_string(*header->mtime) + "." + std::to_string(header->mtime_nsec) : "-") +
             " mode=" + std::to_string(header->mode) +
             " link=" + (header->link ? std::string(header->link->begin(), header->link->end()) : "-") + "\n";
      zeros = 0;
      if (writer == "fatal-mid") {
        out.send(Msg{Msg::Fatal{ErrorFrame{ErrorCode::WriteError, std::nullopt, "disk on fire", {}}}});
        std::exit(0);
      }
    } else if (auto* data = std::get_if<Input::Data>(&input->value)) {
      auto bytes = data->bytes.bytes();
      for (auto b : bytes) zeros += b == 0 ? 1 : 0;
      if (writer != "report") out.send(Msg{Msg::Data{Payload::borrowed(bytes)}});
    } else if (auto* end = std::get_if<EntryEnd>(&input->value)) {
      log += "end " + std::to_string(end->index) + " " + std::to_string(end->bytes) + " zeros=" + std::to_string(zeros) + "\n";
      if (writer != "report") out.end(end->index, end->bytes);
      ++entries;
    } else {
      break;
    }
  }
  if (writer == "report") {
    std::string text = "cpu=" + limit_text(RLIMIT_CPU) + ";enc=" + show(request.encryption) +
                       ";writer=" + writer + ";filter=" + show(request.filter) + ";method=" + show(request.method) +
                       ";level=" + (request.level ? std::to_string(*request.level) : "-") +
                       ";password=" + (password.empty() ? "-" : password) +
                       ";codec_mem=" + std::to_string(request.codec_mem.value_or(0));
    out.send(Msg{Done{entries, text, {}, log, false, std::nullopt, std::nullopt}});
    return;
  }
  if (writer == "reject") {
    out.send(Msg{Msg::EntryError{ErrorFrame{ErrorCode::WriteError, 2, "no room", {}}}});
    out.send(Msg{Msg::EntryError{ErrorFrame{ErrorCode::WriteError, 1, "late", {}}}});
    out.send(Msg{Msg::EntryError{ErrorFrame{ErrorCode::Internal, 9, "stray", {}}}});
  }
  std::optional<std::vector<std::uint8_t>> head;
  if (writer == "echo-head") head = std::vector<std::uint8_t>(32, 'H');
  out.send(Msg{Done{entries, "fake", {"f1", "f2"}, log, false, head, std::nullopt}});
}

EntryHeader header_of(std::uint64_t index, std::string name, EntryKind kind, std::optional<std::uint64_t> size,
                      bool encrypted = false, std::optional<std::string> link = std::nullopt) {
  EntryHeader header;
  header.index = index;
  header.path.assign(name.begin(), name.end());
  header.kind = kind;
  header.size = size;
  header.encrypted = encrypted;
  if (link) header.link = std::vector<std::uint8_t>(link->begin(), link->end());
  return header;
}

bool selected(const Request& request, std::uint64_t index) {
  if (request.op != Op::Extract) return false;
  return request.select.empty() ||
         std::find(request.select.begin(), request.select.end(), index) != request.select.end();
}

// Entries 0, 1, 3 and 4 with contents naming them, and a header that could not be read at 2.
void gap(Out& out, const Request& request) {
  out.hello();
  for (std::uint64_t i = 0; i < 5; ++i) {
    if (i == 2) {
      out.entry_error(2, "bad header");
      continue;
    }
    const std::string name = std::string(1, static_cast<char>('a' + i));
    const std::string content = "content of " + name;
    out.send(Msg{header_of(i, name, EntryKind::File, content.size())});
    if (selected(request, i)) {
      out.data(content);
      out.end(i, content.size());
    } else {
      out.end(i);
    }
  }
  out.done(5);
}
}  // namespace

int main(int, char** argv) {
  // Open descriptors first, before this program opens any of its own.
  std::string fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  // "deaf": gone before reading anything of the control conversation. Peeked with pread, as the
  // archive is read again below; creation's input is a pipe, where pread fails.
  char first[4] = {};
  if (::pread(0, first, sizeof first, 0) == static_cast<ssize_t>(sizeof first) &&
      std::string_view(first, sizeof first) == "deaf")
    return 0;
  Request request;
  std::string password;
  const std::string control = read_control(request, password);
  Out out;
  if (request.op == Op::Create) {
    create(out, request, password);
    return 0;
  }
  const std::string word = archive_word();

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
  } else if (word == "short") {
    // An entry that ends before its declared size, one without a declared size, one whole.
    out.hello();
    out.entry(0, "cut", 5);
    out.data("123");
    out.end(0, 3);
    out.entry(1, "unsized");
    out.data("xy");
    out.end(1, 2);
    out.entry(2, "empty", 0);
    out.end(2, 0);
    out.done(3);
  } else if (word == "flood") {
    // Twelve entries of one 256 KiB frame each, far more than a pipe holds; once everything is
    // written, a file "<archive>.sent" beside the archive says so.
    out.hello();
    const std::string block(256 << 10, 'z');
    for (std::uint64_t i = 0; i < 12; ++i) {
      out.entry(i, "f" + std::to_string(i), block.size());
      if (selected(request, i)) out.data(block);
      out.end(i, selected(request, i) ? block.size() : 0);
    }
    out.done(12);
    char archive[4096] = {};
    const ssize_t n = ::readlink("/proc/self/fd/0", archive, sizeof archive - 1);
    if (n <= 0) return 10;
    const std::string sent = std::string(archive, static_cast<std::size_t>(n)) + ".sent";
    const int fd = ::open(sent.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 11;
    ::close(fd);
  } else if (word == "gap") {
    gap(out, request);
  } else if (word == "misnumbered") {
    out.hello();
    out.entry(0, "a");
    out.end(0);
    out.entry(2, "c");
    out.end(2);
    out.done(3);
  } else if (word == "odd") {
    // Entries that extraction must not write, beside two it may.
    out.hello();
    out.send(Msg{header_of(0, "../etc/passwd", EntryKind::File, 4)});
    out.send(Msg{header_of(1, "link", EntryKind::Symlink, std::nullopt, false, "target")});
    out.send(Msg{header_of(2, "hard", EntryKind::Hardlink, std::nullopt, false, "a")});
    out.send(Msg{header_of(3, "dev", EntryKind::Other, std::nullopt)});
    out.send(Msg{header_of(4, "d/", EntryKind::Dir, std::nullopt)});
    out.send(Msg{header_of(5, "d/secret", EntryKind::File, 7, true)});
    // The archive's own folder, as `tar -C dir -cf x.tar .` stores it; a file cannot be it.
    out.send(Msg{header_of(6, "./", EntryKind::Dir, std::nullopt)});
    out.send(Msg{header_of(7, ".", EntryKind::File, 0)});
    for (std::uint64_t i = 0; i < 8; ++i) out.end(i);
    out.done(8);
  } else if (word == "pwentry") {
    // One encrypted entry whose password is wrong, one plain entry.
    out.hello();
    out.send(Msg{header_of(0, "secret", EntryKind::File, 3, true)});
    if (selected(request, 0)) {
      out.send(Msg{Msg::EntryError{ErrorFrame{ErrorCode::WrongPassword, 0, "bad pw", {}}}});
    } else {
      out.end(0);
    }
    out.send(Msg{header_of(1, "plain", EntryKind::File, 3)});
    if (selected(request, 1)) out.data("abc");
    out.end(1, selected(request, 1) ? 3 : 0);
    out.done(2);
  } else if (word == "version3") {
    std::vector<std::uint8_t> value = Hello{3, "fake"}.encode();
    (void)write_frame(out.fd, 0x02, value);
  } else {
    std::fprintf(stderr, "fake: unknown archive '%s'\n", word.c_str());
    return 2;
  }
  return 0;
}
