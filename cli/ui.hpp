#pragma once

// Where the command line writes and how it finds its texts: the loaded registry, the --json
// flag, and the two output streams (results on standard output; questions, warnings, progress
// and errors on standard error).

#include "registry/messages.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cli {

// An output the program writes text to. Writes report whether every byte went out.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool write(std::string_view text) = 0;
  virtual bool flush() = 0;
};

// A descriptor written with write(2) at once: a line goes out in one call, so lines of
// several threads do not mix, and nothing waits in a buffer.
class FdStream final : public Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  bool write(std::string_view text) override;
  bool flush() override { return true; }

 private:
  int fd_;
};

// A stdio stream, buffered: for results, which can be millions of lines.
class FileStream final : public Stream {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  bool write(std::string_view text) override;
  bool flush() override;

 private:
  std::FILE* file_;
};

// Keeps what is written; for tests and for building output in memory.
class StringStream final : public Stream {
 public:
  bool write(std::string_view text) override {
    text_ += text;
    return true;
  }
  bool flush() override { return true; }
  [[nodiscard]] const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// Standard output (buffered) and standard error (unbuffered) of the process.
[[nodiscard]] Stream& standard_output();
[[nodiscard]] Stream& standard_error();

class Ui {
 public:
  Ui(registry::Registry registry, bool json)
      : Ui(std::move(registry), json, standard_output(), standard_error()) {}
  Ui(registry::Registry registry, bool json, Stream& out, Stream& err)
      : registry_(std::move(registry)), json_(json), out_(&out), err_(&err) {}

  [[nodiscard]] const registry::Registry& registry() const { return registry_; }
  [[nodiscard]] bool json() const { return json_; }
  [[nodiscard]] Stream& out() const { return *out_; }
  [[nodiscard]] Stream& err() const { return *err_; }

  [[nodiscard]] std::string t(std::string_view key) const { return registry_.messages().text(key); }
  [[nodiscard]] std::string r(std::string_view key,
                              std::initializer_list<registry::messages::Arg> args) const {
    return registry_.messages().render(key, args);
  }

  // One line on standard error; under --json nothing.
  void warn(std::string_view text) const;
  // One line, written in one piece, with whatever could act on a terminal shown escaped
  // (sys/visible.hpp).
  // line_out answers whether the line was written.
  bool line_out(std::string_view text) const;
  void line_err(std::string_view text) const;

 private:
  registry::Registry registry_;
  bool json_;
  Stream* out_;
  Stream* err_;
};

}  // namespace cli
