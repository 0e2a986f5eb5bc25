// kestrix-foreign-drive: runs the helper on one archive and lists it, extracts it into a folder
// or reads its contents and discards them. For tests, benchmarks and looking at the helper by
// hand; the real client lives in the front ends.
//
//   kestrix-foreign-drive [--op probe|list|extract] [--password TEXT] [--select N]... [--chunk N]
//                         [--out DIR] [--quiet] [--helper PATH] ARCHIVE
//   kestrix-foreign-drive --op create --writer NAME [--filter NAME] [--method NAME] [--level N]
//                         [--password TEXT --encryption NAME] [--chunk N] --out FILE FOLDER
//
// Creation streams the folder's regular files and folders to the helper through a FIFO, as the
// client does through a pipe, and writes the archive with the 7-Zip head laid over its start.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foreign/helper/testing/driver.hpp"
#include "sys/stream.hpp"

namespace {

namespace fs = std::filesystem;
namespace proto = foreign::proto;
namespace testing = foreign::helper::testing;


// Status 2 stands for a wrong command line and for a run that failed as a whole; 1 stands for a
// run that finished but reported errors.
int usage() {
  std::fputs(
      "usage: kestrix-foreign-drive [--op probe|list|extract] [--password TEXT] [--select N]... "
      "[--chunk N] [--out DIR] [--quiet] [--helper PATH] ARCHIVE\n"
      "       kestrix-foreign-drive --op create --writer NAME [--filter NAME] [--method NAME] [--level N] "
      "[--password TEXT --encryption NAME] [--chunk N] --out FILE FOLDER\n",
      stderr);
  return 2;
}

const char* kind_name(proto::EntryKind kind) {
  switch (kind) {
    case proto::EntryKind::File: return "file";
    case proto::EntryKind::Dir: return "dir";
    case proto::EntryKind::Symlink: return "symlink";
    case proto::EntryKind::Hardlink: return "hardlink";
    case proto::EntryKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can warn
  // when a new kind is not handled above.
  return "?";
}

// A stored path as a relative path below the output folder; none when it would leave it.
std::optional<fs::path> inside(const std::vector<std::uint8_t>& stored) {
  fs::path relative;
  for (const auto& part : fs::path(std::string(stored.begin(), stored.end()))) {
    // Drops the root, "." and the empty part a trailing slash leaves, so "/a/./b/" becomes a/b.
    if (part == "/" || part == "." || part.empty()) continue;
    // Any ".." refuses the whole path, even one like a/../b that would end up below the folder.
    if (part == "..") return std::nullopt;
    relative /= part;
  }
  // Paths such as "/" or "." have no part left to name a file.
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Writes the input frames of every folder and regular file below `root` (sorted by path) to the
// FIFO at `fifo`. False when a file cannot be read or the helper stops reading.
bool feed_input(const fs::path& fifo, const fs::path& root) {
  // Opening a FIFO for writing blocks until someone opens it for reading, so this function needs a
  // thread of its own beside the helper.
  sys::UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  sys::FdWriter out(std::move(fd));
  std::vector<fs::path> paths;
  for (const auto& found : fs::recursive_directory_iterator(root)) {
    if (found.is_directory() || found.is_regular_file()) paths.push_back(found.path());
  }
  // A directory iterator gives no fixed order. Sorting makes the indexes repeatable and puts a
  // folder before what it holds, as d comes before d/a.
  std::sort(paths.begin(), paths.end());
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t index = 0;
  for (const auto& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Stored names start below the root: with root in, the file in/d/a is sent as d/a.
    const std::string name = fs::relative(path, root).string();
    const bool dir = S_ISDIR(st.st_mode);
    proto::EntryHeader header;
    header.index = index;
    header.path.assign(name.begin(), name.end());
    header.path_utf8 = true;
    header.kind = dir ? proto::EntryKind::Dir : proto::EntryKind::File;
    // A folder's size is left unset, not sent as 0.
    if (!dir) header.size = static_cast<std::uint64_t>(st.st_size);
    header.mtime = st.st_mtim.tv_sec;
    header.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, which `kind`
    // already tells: 0100644 becomes 0644.
    header.mode = st.st_mode & 07777U;
    if (!proto::Input{header}.write(out)) return false;
    // A folder is its header alone; a file goes on with its data frames and an EntryEnd.
    if (!dir) {
      sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file) return false;
      sys::FdReader in(std::move(file));
      std::uint64_t sent = 0;
      for (;;) {
        auto got = in.read(buffer);
        if (!got) return false;
        // A read of zero bytes is the end of the file. An empty file therefore sends no data
        // frame, only an EntryEnd with 0 bytes.
        if (*got == 0) break;
        // The payload borrows the buffer instead of copying it, so the frame has to be written
        // before the next read fills the buffer again.
        const proto::Input data{proto::Input::Data{proto::Payload::borrowed(std::span(buffer.data(), *got))}};
        if (!data.write(out)) return false;
        sent += *got;
      }
      // Gives the bytes really sent, not the size from lstat, since the file may have changed in
      // between.
      if (!proto::Input{proto::EntryEnd{index, sent}}.write(out)) return false;
    }
    ++index;
  }
  // Sent only when every entry went out whole. The early returns above close the FIFO without it,
  // so a broken input does not look finished.
  return proto::Input{proto::Input::End{}}.write(out).has_value();
}

// The create operation: returns the exit status.
int create(testing::Launch& launch, const proto::Request& request,
           const std::optional<std::vector<std::uint8_t>>& password, const fs::path& out_file,
           const fs::path& root) {
  std::string pattern = (fs::temp_directory_path() / "kx-drive-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path scratch = pattern;
  const fs::path fifo = scratch / "input";
  std::signal(SIGPIPE, SIG_IGN);  // a helper that stops reading fails the feeder's write instead
  if (::mkfifo(fifo.c_str(), 0600) != 0) return 2;
  // The helper gets the FIFO in the place where the other operations name the archive to read.
  launch.archive = fifo;
  launch.control = testing::control_stream(request, password);
  std::FILE* out = std::fopen(out_file.c_str(), "wb");
  if (out == nullptr) return 2;
  int status = 0;
  std::optional<proto::Done> done;
  launch.on_frame = [&](testing::Received&& received) {
    auto& value = received.msg.value;
    if (const auto* data = std::get_if<proto::Msg::Data>(&value)) {
      const auto bytes = data->bytes.bytes();
      // A short write does not stop the run; it is remembered, and the remaining frames are still
      // taken.
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) status = 1;
    } else if (const auto* error = std::get_if<proto::Msg::EntryError>(&value)) {
      std::fprintf(stderr, "entry: %s\n", error->error.detail.c_str());
      status = 1;
    } else if (const auto* fatal = std::get_if<proto::Msg::Fatal>(&value)) {
      std::fprintf(stderr, "fatal: %s\n", fatal->error.detail.c_str());
      status = 1;
    } else if (const auto* finished = std::get_if<proto::Done>(&value)) {
      // Kept for later, because the head can be laid over the start only after the last data has
      // been written.
      done = *finished;
    }
  };
  // Written by the feeder thread and read here only after the join, so it needs no lock.
  bool fed = false;
  // Started before the helper because run_helper returns only when the run is over, and the helper
  // cannot finish until its input has been fed.
  std::thread feeder([&] { fed = feed_input(fifo, root); });
  auto outcome = testing::run_helper(launch);
  feeder.join();
  // Goes back and overwrites the first bytes in place; what follows the head stays as it was
  // written.
  if (done && done->head && std::fseek(out, 0, SEEK_SET) == 0)
    std::fwrite(done->head->data(), 1, done->head->size(), out);
  // stdio may hold the last bytes until now, so a full disk can show up only when the file is
  // closed.
  if (std::fclose(out) != 0) status = 1;
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 2;
  }
  std::fputs(outcome->stderr_text.c_str(), stderr);
  // A zero exit status is not enough, since the helper also exits 0 after a fatal frame. The run
  // counts only if the input was fed to its end and a done frame came. Status 2 wins over the 1
  // that single errors set.
  if (!outcome->protocol_error.empty() || outcome->exit_status != 0 || !fed || !done) return 2;
  return status;
}

}  // namespace

namespace testing = foreign::helper::testing;
namespace proto = foreign::proto;

// Reads the options into a request, then either hands over to create or runs the helper here, with
// a callback that lists entries and saves their contents as frames arrive.
int main(int argc, char** argv) {
  proto::Request request;
  request.op = proto::Op::List;
  request.chunk = 256 * 1024;
  std::optional<std::vector<std::uint8_t>> password;
  std::optional<fs::path> out_dir;
  bool quiet = false;
  testing::Launch launch;
  // Only the default; --helper replaces it.
  launch.helper = testing::helper_beside_self();

  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that takes a value matches only when another argument follows it.
    const bool has_value = i + 1 < argc;
    if (arg == "--op" && has_value) {
      const std::string_view op = argv[++i];
      if (op == "probe") request.op = proto::Op::Probe;
      else if (op == "list") request.op = proto::Op::List;
      else if (op == "extract") request.op = proto::Op::Extract;
      else if (op == "create") request.op = proto::Op::Create;
      else return usage();
    } else if (arg == "--writer" && has_value) {
      request.writer = argv[++i];
    } else if (arg == "--filter" && has_value) {
      request.filter = argv[++i];
    } else if (arg == "--method" && has_value) {
      request.method = argv[++i];
    } else if (arg == "--encryption" && has_value) {
      request.encryption = argv[++i];
    } else if (arg == "--level" && has_value) {
      request.level = std::stoll(argv[++i]);
    } else if (arg == "--password" && has_value) {
      const std::string_view text = argv[++i];
      password = std::vector<std::uint8_t>(text.begin(), text.end());
    } else if (arg == "--select" && has_value) {
      // May be given more than once; each use adds one index.
      request.select.push_back(std::stoull(argv[++i]));
    } else if (arg == "--chunk" && has_value) {
      request.chunk = std::stoull(argv[++i]);
    } else if (arg == "--out" && has_value) {
      out_dir = fs::path(argv[++i]);
    } else if (arg == "--helper" && has_value) {
      launch.helper = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      // The first argument that matches no option ends the loop and is left in `i` as the archive
      // or folder.
      break;
    }
  }
  // Exactly one argument must remain. With `--quiet a b`, argc is 4 and the loop stops at i = 2,
  // so 3 is not 4 and the usage is shown. With no arguments at all, 2 is not 1.
  if (i + 1 != argc) return usage();
  if (request.op == proto::Op::Create) {
    // Creation needs a writer and an output. Here --out names the archive file, while for
    // extraction it names a folder.
    if (!out_dir || !request.writer) return usage();
    return create(launch, request, password, *out_dir, argv[i]);
  }
  launch.archive = fs::path(argv[i]);
  launch.control = testing::control_stream(request, password);

  std::map<std::uint64_t, fs::path> targets;
  // At most one file is open at a time, and whether it is open decides what happens to data: with
  // none open, the bytes are read and dropped.
  std::ofstream file;
  int status = 0;
  launch.on_frame = [&](testing::Received&& received) {
    auto& value = received.msg.value;
    if (const auto* header = std::get_if<proto::EntryHeader>(&value)) {
      // Silences only the listing; errors are printed either way.
      if (!quiet)
        fmt::print("{}\t{}\t{}\t{}\n", header->index, kind_name(header->kind),
                   header->size ? fmt::format("{}", *header->size) : "-",
                   std::string(header->path.begin(), header->path.end()));
      // Only regular files are written. Folders appear just as parents of files, so an empty one
      // is not made, and links are not recreated.
      if (out_dir && request.op == proto::Op::Extract && header->kind == proto::EntryKind::File) {
        // For a path that inside refuses, no file is opened and the entry's data is dropped like
        // any other unsaved data.
        if (auto relative = inside(header->path)) {
          const fs::path target = *out_dir / *relative;
          // An archive may hold a file without an entry for its folder, so the parents are made
          // here.
          fs::create_directories(target.parent_path());
          file = std::ofstream(target, std::ios::binary | std::ios::trunc);
        }
      }
    } else if (const auto* data = std::get_if<proto::Msg::Data>(&value)) {
      if (file.is_open()) {
        const auto bytes = data->bytes.bytes();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      }
    } else if (std::holds_alternative<proto::EntryEnd>(value)) {
      if (file.is_open()) file.close();
    } else if (const auto* error = std::get_if<proto::Msg::EntryError>(&value)) {
      // A failed entry is closed here as well, so data of a later entry cannot be added to it.
      // What was written before the error stays on disk.
      if (file.is_open()) file.close();
      // An error without an index is printed as entry 0.
      std::fprintf(stderr, "entry %llu: %s\n", static_cast<unsigned long long>(error->error.index.value_or(0)),
                   error->error.detail.c_str());
      status = 1;
    } else if (const auto* fatal = std::get_if<proto::Msg::Fatal>(&value)) {
      std::fprintf(stderr, "fatal: %s\n", fatal->error.detail.c_str());
      status = 1;
    }
  };
  auto outcome = testing::run_helper(launch);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 2;
  }
  // Frames that could not be understood make the run a failure, whatever the callback has already
  // printed or saved.
  if (!outcome->protocol_error.empty()) {
    std::fprintf(stderr, "protocol: %s\n", outcome->protocol_error.c_str());
    return 2;
  }
  std::fputs(outcome->stderr_text.c_str(), stderr);
  // A failed process outranks the status the frames set. A fatal frame followed by a normal exit
  // therefore gives 1.
  if (outcome->exit_status != 0) return 2;
  return status;
}
