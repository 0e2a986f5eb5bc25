/*
 * Reads processor, memory, disk and time-zone figures from Linux through system calls and /proc.
 * The two parsers take text and open no files, so they can be given fixed input; the LinuxMachine
 * methods read the file and pass it on. Failures come back as an empty optional or, for the two
 * folder questions, as an error code. Nothing is kept between calls, so each answer is a new
 * reading.
 */
#include "registry/machine.hpp"

#include <charconv>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace registry {
namespace {

// Reads to the end of the stream, because files in /proc commonly report a size of 0.
std::optional<std::string> read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty pieces are kept: "a\n" gives "a" and "", and an empty text gives one empty piece. The
// views point into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three octal digits.
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      int value = 0;
      const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 4, value, 8);
      // All three digits must have been read: \040 becomes 32, a blank, while in \04x the
      // backslash stays as it is.
      if (error == std::errc() && end == text.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A mount point holds a folder when it is the folder or one of its ancestors, judged by
// whole path components.
bool holds(std::string_view mount_point, std::string_view folder) {
  // The root needs its own case: in "/tmp" the character after "/" is "t", so the component test
  // below would refuse it.
  if (mount_point == "/") return !folder.empty() && folder.front() == '/';
  return folder.starts_with(mount_point) &&
         (folder.size() == mount_point.size() || folder[mount_point.size()] == '/');
}

}  // namespace

std::optional<Memory> memory_from_meminfo(std::string_view meminfo) {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  for (const std::string_view line : split(meminfo, '\n')) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    // Lines without a number are skipped. The parse stops at the blank before the unit, so
    // "16318480 kB" yields 16318480.
    if (error != std::errc()) continue;
    // The kernel writes "kB" and means KiB; a count too large to hold is no reading.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) continue;
    if (name == "MemTotal") total = kib * 1024;
    if (name == "MemAvailable") available = kib * 1024;
  }
  if (!total || !available) return std::nullopt;
  return Memory{*total, *available};
}

std::string fs_type_from_mountinfo(std::string_view mountinfo, std::uint64_t device_major,
                                   std::uint64_t device_minor, const std::filesystem::path& folder) {
  const std::string wanted_device = std::to_string(device_major) + ":" + std::to_string(device_minor);
  std::string by_device;
  std::string by_prefix;
  std::size_t longest = 0;
  for (const std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional…] - type source super-options
    const std::vector<std::string_view> fields = split(line, ' ');
    // Fields 0 to 5 are fixed, so 6 is the first place the dash can be. Optional fields push it
    // further right.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
    const std::string type(fields[dash + 1]);
    if (fields[2] == wanted_device) by_device = type;  // later lines are mounted on top
    const std::string mount_point = unescape_octal(fields[4]);
    // At equal length the later line wins, in keeping with the device rule above.
    if (holds(mount_point, folder.native()) && mount_point.size() >= longest) {
      longest = mount_point.size();
      by_prefix = type;
    }
  }
  // The path decides when no line has the folder's device. Btrfs subvolumes, for one, report
  // device numbers that mountinfo does not list.
  return by_device.empty() ? by_prefix : by_device;
}

std::optional<std::filesystem::path> LinuxMachine::executable() const {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe;
}

std::optional<std::uint64_t> LinuxMachine::cores() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Zero means the calling thread. If the kernel's mask is wider than this fixed-size set, the
  // call fails and the answer is none.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

std::optional<Memory> LinuxMachine::memory() const {
  const auto text = read_whole("/proc/meminfo");
  if (!text) return std::nullopt;
  return memory_from_meminfo(*text);
}

sys::Result<std::uint64_t, std::error_code> LinuxMachine::free_bytes(
    const std::filesystem::path& folder) const {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return sys::fail(std::error_code(errno, std::generic_category()));
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t size = info.f_frsize;
  // The block count is in units of f_frsize. A product too large for 64 bits is reported as the
  // largest value instead of wrapping to a small one; the zero test protects the division.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * size;
}

sys::Result<std::string, std::error_code> LinuxMachine::fs_type_name(
    const std::filesystem::path& folder) const {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return sys::fail(std::error_code(errno, std::generic_category()));
  const auto mountinfo = read_whole("/proc/self/mountinfo");
  if (!mountinfo) return sys::fail(std::make_error_code(std::errc::io_error));
  std::error_code ignored;
  // Mount points are listed with links resolved, so the folder is resolved too before the two are
  // compared as text. If that fails, the path as given is used.
  std::filesystem::path canonical = std::filesystem::canonical(folder, ignored);
  if (ignored) canonical = folder;
  return fs_type_from_mountinfo(*mountinfo, major(info.st_dev), minor(info.st_dev), canonical);
}

std::optional<std::int64_t> LinuxMachine::utc_offset(std::int64_t t) const {
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
  // The offset includes daylight saving time in force at that moment, so it can differ between two
  // times in one zone.
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace registry
