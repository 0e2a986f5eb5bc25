/*
 * Escapes each line, ends it with a newline and hands it to a stream in one write; failure comes
 * back as false, which line_err drops.
 */
#include "cli/ui.hpp"

#include "sys/visible.hpp"

#include <cerrno>
#include <unistd.h>

namespace cli {

bool FdStream::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write is no failure: after 3 of 10 bytes the loop sends the other 7.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FileStream::write(std::string_view text) {
  // True can mean just buffered; a full disk may show only at flush.
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool FileStream::flush() { return std::fflush(file_) == 0; }

Stream& standard_output() {
  static FileStream out(stdout);
  return out;
}

Stream& standard_error() {
  static FdStream err(STDERR_FILENO);
  return err;
}

void Ui::warn(std::string_view text) const {
  if (!json_) line_err(text);
}

bool Ui::line_out(std::string_view text) const {
  std::string line = sys::visible(text);
  // Added after the escaping, so the line end stays raw.
  line.push_back('\n');
  return out_->write(line);
}

void Ui::line_err(std::string_view text) const {
  std::string line = sys::visible(text);
  line.push_back('\n');
  (void)err_->write(line);
}

}  // namespace cli
