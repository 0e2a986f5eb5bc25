/*
 * Builds the list of past operations from the log files themselves. Day folders are visited from
 * the newest back; in each, files with the log extension are opened and their last line is parsed
 * as a summary. Files without a usable summary, quiet runs and operations outside the configured
 * list are left out without an error. Rows are ordered by day folder first and by end time within
 * it, which lets reading stop once enough rows are found.
 */
#include "core-log/history.hpp"

#include "core-log/time.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace core_log::history {
namespace {

constexpr std::size_t kBlock = 4096;

// pread may return fewer bytes than asked, hence the loop. A return of 0 means the file ended
// early, for example because it shrank, and counts as failure.
bool read_at(int fd, char* into, std::size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t got = sys::retry_on_eintr([&] { return ::pread(fd, into, length, offset); });
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The last line of the file without its line ends, found by reading blocks backwards: first
// past the trailing line ends, then back to the line feed before the line.
std::optional<std::string> last_line(int fd, off_t length) {
  // Once set, this is at least 1, so a negative value can mean "not found yet". For "a\nbc\r\n",
  // stripping the line ends leaves offset 4, the line feed at 1 puts the start at 2, and the
  // result is "bc".
  off_t line_end = -1;  // the offset just after the last line's text, once known
  off_t line_start = 0;
  char block[kBlock];
  for (off_t block_end = length; block_end > 0;) {
    // Blocks are counted from the end: a file of 5000 bytes is read as 904 to 4999, then 0 to 903.
    const off_t block_start = std::max<off_t>(0, block_end - static_cast<off_t>(kBlock));
    const auto size = static_cast<std::size_t>(block_end - block_start);
    if (!read_at(fd, block, size, block_start)) return std::nullopt;
    std::size_t i = size;
    if (line_end < 0) {
      while (i > 0 && is_line_end(block[i - 1])) --i;
      if (i > 0) line_end = block_start + static_cast<off_t>(i);
    }
    if (line_end >= 0) {
      // In the block where the text ends, i excludes the trailing line ends, so their feeds are
      // not matched; in earlier blocks it spans the whole block.
      const std::string_view rest(block, i);
      const std::size_t feed = rest.rfind('\n');
      if (feed != std::string_view::npos) {
        line_start = block_start + static_cast<off_t>(feed) + 1;
        break;
      }
    }
    // With no feed found, the line reaches further back; if no block has one, it starts at offset
    // 0.
    block_end = block_start;
  }
  if (line_end < 0) return std::nullopt;  // nothing but line ends
  // Read again in one piece, as the line may span several blocks.
  std::string line(static_cast<std::size_t>(line_end - line_start), '\0');
  if (!read_at(fd, line.data(), line.size(), line_start)) return std::nullopt;
  return line;
}

struct DayFolder {
  std::int64_t day;
  std::filesystem::path path;
};

// A root that cannot be listed gives an empty list, and a listing that breaks off keeps the
// folders found so far.
std::vector<DayFolder> day_folders(const std::filesystem::path& root) {
  std::vector<DayFolder> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!sys::utf8::is_valid(name)) continue;
    const auto day = time::parse_day(name);
    std::error_code type_error;
    if (!day || it->symlink_status(type_error).type() != std::filesystem::file_type::directory) {
      continue;
    }
    folders.push_back({*day, it->path()});
  }
  // Newest first, which the early stop in read depends on.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const DayFolder& a, const DayFolder& b) { return a.day > b.day; });
  return folders;
}

std::vector<Item> folder_rows(const std::filesystem::path& folder, const std::string& extension,
                              const HistorySettings& history) {
  std::vector<Item> rows;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (path.extension().native() != extension) continue;
    std::optional<OpSummary> summary = read_summary(path);
    if (!summary || summary->quiet) continue;
    if (std::find(history.ops.begin(), history.ops.end(), summary->op) == history.ops.end()) {
      continue;
    }
    // Moving the texts out first does no harm, because state_of looks only at flags and counts.
    rows.push_back({std::move(summary->op), path, std::move(summary->archive),
                    std::move(summary->folder), summary->ended, summary->processed, summary->bytes,
                    state_of(*summary)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Item& a, const Item& b) { return a.ended > b.ended; });
  return rows;
}

}  // namespace

// The order decides mixed cases: a cancelled run with 3 errors is Cancelled, not Partial, and a
// fatal one with skipped entries is Failed.
State state_of(const OpSummary& s) {
  if (s.cancelled) return State::Cancelled;
  if (s.fatal || s.interrupted) return State::Failed;
  if (s.skipped != 0 || s.errors != 0) return State::Partial;
  return State::Done;
}

std::optional<OpSummary> read_summary(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO carrying a log's name cannot hold the history up.
  const int raw_fd = sys::retry_on_eintr(
      [&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (raw_fd < 0) return std::nullopt;
  const sys::UniqueFd fd(raw_fd);
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the file read, even if the path is
  // replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<std::string> line = last_line(fd.get(), st.st_size);
  if (!line) return std::nullopt;
  std::optional<SummaryLine> read = read_summary_line(*line);
  // A log whose last line has another level, such as one still being written, has no summary to
  // show.
  if (!read || read->lvl != "summary") return std::nullopt;
  return std::move(read->summary);
}

std::vector<Item> read(const std::filesystem::path& root, const LogSettings& log,
                       const HistorySettings& history) {
  std::vector<Item> result;
  const std::string extension = "." + log.file_ext;
  for (const DayFolder& folder : day_folders(root)) {
    std::vector<Item> rows = folder_rows(folder.path, extension, history);
    std::move(rows.begin(), rows.end(), std::back_inserter(result));
    // Tested only after a whole folder, because its rows must be sorted before any can be dropped.
    // With a maximum of 100, folders of 60 and 70 rows give 130, and the cut below drops the 30
    // earliest-ended rows of the older day.
    if (result.size() >= history.max) break;
  }
  if (result.size() > history.max) result.resize(static_cast<std::size_t>(history.max));
  return result;
}

}  // namespace core_log::history
