/*
 * Reads and writes extended attributes through an open descriptor or a path. The list and get
 * functions wrap their system call in a lambda and hand it to `read_sized`, which finds the size
 * and fetches the data; `names_from` and `bytes_from` then convert the buffer or pass the error
 * on. The path forms use the calls starting with "l", which act on a symbolic link itself.
 */
#include "sys/xattr.hpp"

#include <sys/xattr.h>

#include <array>

namespace sys {
namespace {

// The kernel answers a size query and then the data; the list or value may grow in between,
// which shows as ERANGE, so ask again.
template <class Query>
IoResult<std::vector<char>> read_sized(Query&& query) {
  for (;;) {
    const ssize_t wanted = retry_on_eintr([&] { return query(nullptr, 0); });
    if (wanted < 0) return fail(last_error());
    // Nothing there (most files have no attributes): no second call to learn that again.
    if (wanted == 0) return std::vector<char>();
    std::vector<char> buffer(static_cast<std::size_t>(wanted));
    const ssize_t got = retry_on_eintr([&] { return query(buffer.data(), buffer.size()); });
    if (got >= 0) {
      // The data may also have shrunk since the size query: if 10 bytes were announced and 7 came,
      // the last 3 are cut off.
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    if (errno != ERANGE) return fail(last_error());
  }
}

// The kernel's list is names that each end in a NUL. For "user.a\0user.b\0" the NUL at 6 yields
// bytes 0 to 5 and moves `start` to 7, and the NUL at 13 yields the second name. Empty names are
// skipped.
std::vector<std::string> split_names(const std::vector<char>& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] != '\0') continue;
    if (i > start) names.emplace_back(list.data() + start, i - start);
    start = i + 1;
  }
  return names;
}

IoResult<std::vector<std::string>> names_from(IoResult<std::vector<char>> list) {
  if (!list) return fail(list.error());
  return split_names(*list);
}

IoResult<Bytes> bytes_from(IoResult<std::vector<char>> value) {
  if (!value) return fail(value.error());
  return Bytes(value->begin(), value->end());
}

}  // namespace

bool is_privileged_xattr(std::string_view name) {
  // The dot belongs to each prefix: "securityx" does not match, and neither does
  // "user.security.x", as only the start of the name counts.
  constexpr std::array<std::string_view, 3> kPrivileged = {"security.", "trusted.", "system."};
  for (const auto prefix : kPrivileged) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

IoResult<std::vector<std::string>> list_xattrs(int fd) {
  return names_from(read_sized([fd](char* buf, std::size_t size) {
    return ::flistxattr(fd, buf, size);
  }));
}

IoResult<std::vector<std::string>> list_xattrs(const std::filesystem::path& path) {
  return names_from(read_sized([&path](char* buf, std::size_t size) {
    return ::llistxattr(path.c_str(), buf, size);
  }));
}

IoResult<Bytes> get_xattr(int fd, const std::string& name) {
  // `c_str()` would end at the NUL, so "user.a\0user.b" would silently read "user.a".
  if (name.find('\0') != std::string::npos) return fail(error_of(EINVAL));
  return bytes_from(read_sized([&](char* buf, std::size_t size) {
    return ::fgetxattr(fd, name.c_str(), buf, size);
  }));
}

IoResult<Bytes> get_xattr(const std::filesystem::path& path, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(error_of(EINVAL));
  return bytes_from(read_sized([&](char* buf, std::size_t size) {
    return ::lgetxattr(path.c_str(), name.c_str(), buf, size);
  }));
}

IoResult<void> set_xattr(int fd, std::string_view name, const Bytes& value) {
  if (name.find('\0') != std::string_view::npos) return fail(error_of(EINVAL));
  // A string_view need not end in a NUL, which the system call requires, hence the copy.
  const std::string c_name(name);
  const int rc = retry_on_eintr(
      [&] { return ::fsetxattr(fd, c_name.c_str(), value.data(), value.size(), 0); });
  if (rc != 0) return fail(last_error());
  return {};
}

}  // namespace sys
