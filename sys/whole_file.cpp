#include "sys/whole_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "sys/io.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"

namespace sys {
namespace {

using Step = IoResult<void>;

Step create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return {};
  if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_error());
  return {};
}

Step write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return fail(last_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

class WholeFileCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "whole_file"; }
  [[nodiscard]] std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_regular_file() {
  static const WholeFileCategory category;
  return {1, category};
}

IoResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max) {
  // Without blocking: a FIFO must not hold the open until a writer comes; the type decides.
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!fd) return fail(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  if (S_ISDIR(st.st_mode)) return fail(error_of(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file());
  if (static_cast<std::uint64_t>(st.st_size) > max) return fail(error_of(EFBIG));
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  // A file that grows while it is read is held to the same limit.
  auto read = read_limited(fd.get(), max, [&](std::string_view piece) { text.append(piece); });
  if (!read) return fail(read.error());
  return text;
}

IoResult<void> read_limited(int fd, std::uint64_t max, const std::function<void(std::string_view)>& take) {
  char buffer[16384];
  std::uint64_t total = 0;
  IoResult<void> result;
  while (true) {
    const auto got = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) {
      result = fail(last_error());
      break;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > max) {
      result = fail(error_of(EFBIG));
      break;
    }
    take(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::explicit_bzero(buffer, sizeof buffer);
  return result;
}

std::filesystem::path temporary_path(const std::filesystem::path& path, std::int64_t pid,
                                     std::uint64_t nonce) {
  // 255 bytes at most per name: the dot, the process id (at most 20 characters with a sign),
  // the nonce and the punctuation take 44, so a name of up to 211 bytes is kept whole.
  constexpr std::size_t kNameKept = 211;
  const std::string name = path.filename().string();
  const std::string kept = name.substr(0, kNameKept);
  char nonce_hex[17];
  std::snprintf(nonce_hex, sizeof nonce_hex, "%016llx", static_cast<unsigned long long>(nonce));
  return path.parent_path() / ("." + kept + "." + std::to_string(pid) + "." + nonce_hex + ".tmp");
}

namespace {

// The temporary being written; removed unless it was renamed into place.
class Temporary {
 public:
  explicit Temporary(std::filesystem::path path) : path_(std::move(path)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  bool renamed_ = false;
};

IoResult<std::uint64_t> random_nonce() {
  std::uint64_t nonce = 0;
  const auto got = retry_on_eintr([&] { return ::getrandom(&nonce, sizeof nonce, 0); });
  if (got < 0) return fail(last_error());
  if (static_cast<std::size_t>(got) != sizeof nonce) return fail(error_of(EAGAIN));
  return nonce;
}

// A new temporary of this process, created exclusively: a name that is taken (by a writer that
// drew the same nonce, or by a planted link) is never opened; another nonce is drawn instead.
IoResult<std::pair<UniqueFd, std::filesystem::path>> create_temporary(const std::filesystem::path& path) {
  constexpr int kAttempts = 8;
  std::error_code last = error_of(EEXIST);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto nonce = random_nonce();
    if (!nonce) return fail(nonce.error());
    auto temporary = temporary_path(path, ::getpid(), *nonce);
    UniqueFd fd(retry_on_eintr([&] {
      return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (fd) return std::pair{std::move(fd), std::move(temporary)};
    last = last_error();
    if (last != std::errc::file_exists) break;
  }
  return fail(last);
}

}  // namespace

IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                            RenameFn rename_fn) {
  const auto folder = path.parent_path();
  if (auto made = create_folders(folder); !made) return made;
  auto created = create_temporary(path);
  if (!created) return fail(created.error());
  auto& [fd, temporary_name] = *created;
  Temporary temporary(std::move(temporary_name));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (auto synced = sync_file(fd.get()); !synced) return synced;
  if (::close(fd.release()) != 0) return fail(last_error());
  if ((rename_fn ? rename_fn : &std::rename)(temporary.path().c_str(), path.c_str()) != 0)
    return fail(last_error());
  temporary.renamed();
  return sync_dir(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace sys
