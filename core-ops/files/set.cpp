/*
 * Finds the volumes of a numbered set from one file name, opens them, and lets several files be
 * addressed by one running offset. `discover` yields only paths; `open_set` turns paths into
 * separate readers, while `MultiFile::open` turns them into parts that each know their start in
 * the whole. Reads and writes of a `MultiFile` both go through `walk`, which cuts a request at the
 * part borders. Lengths are taken once at opening, so the offsets do not follow a file that
 * changes size later.
 */
#include "core-ops/files/set.hpp"

#include "core-format/volume.hpp"
#include "registry/registry.hpp"
#include "sys/checked.hpp"
#include "sys/status.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace core_ops::files {

namespace {

// Stops at the maximum instead of wrapping: a wrapped sum would be small and break the ascending
// part starts that `walk` relies on.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// `stat` follows links, so a link to a regular file counts; a folder or a path that cannot be
// examined does not.
bool regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Empty text passes, so the caller checks the length as well.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::filesystem::path> discover(const std::filesystem::path& path, const registry::Registry& registry) {
  if (!path.has_filename()) return {path};
  const std::string bytes = path.filename().native();
  const std::string name =
      sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const std::string suffix = "." + registry.format().product.extension;
  if (!name.ends_with(suffix)) return {path};
  // With extension "kstx" and width 3, "photos.002.kstx" gives the head "photos.002", the number
  // "002" and the base "photos".
  const std::string head = name.substr(0, name.size() - suffix.size());
  const auto dot = head.rfind('.');
  // A dot at position 0 means nothing stands before the number, as in ".001.kstx".
  if (dot == std::string::npos || dot == 0) return {path};
  const std::string_view number = std::string_view(head).substr(dot + 1);
  if (number.size() != registry.defaults().volumes.name_width || !all_digits(number)) return {path};
  const std::string base = head.substr(0, dot);

  std::vector<std::filesystem::path> found;
  const auto limit = registry.defaults().limits.volumes_max;
  // Probes from index 0 whatever number was given, and stops at the first gap. The result can
  // therefore lack the given file: with 001 and 003 present, 003 leads to 001 alone.
  for (std::uint32_t i = 0; i < limit; ++i) {
    auto candidate = path.parent_path() / core_format::volume::volume_file_name(base, i, registry);
    if (!regular_file_at(candidate)) break;
    found.push_back(std::move(candidate));
  }
  if (found.empty()) return {path};
  return found;
}

core_format::IoResult<std::vector<core_format::SharedReadAt>> open_set(const std::vector<std::filesystem::path>& paths) {
  std::vector<core_format::SharedReadAt> readers;
  readers.reserve(paths.size());
  for (const auto& path : paths) {
    sys::UniqueFd file(sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file) return sys::fail(core_format::IoError::os(sys::last_error()));
    auto reader = core_format::FileAt::create(std::move(file));
    if (!reader) return sys::fail(std::move(reader.error()));
    readers.push_back(std::make_shared<core_format::FileAt>(std::move(*reader)));
  }
  return readers;
}

std::uint64_t total_len(const std::vector<std::filesystem::path>& paths) {
  std::uint64_t total = 0;
  for (const auto& path : paths) {
    if (auto status = sys::status_of(path)) total = saturating_add(total, status->size);
  }
  return total;
}

sys::IoResult<MultiFile> MultiFile::open(const std::vector<std::filesystem::path>& paths, bool writable) {
  MultiFile set;
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  for (const auto& path : paths) {
    sys::UniqueFd file(sys::retry_on_eintr([&] { return ::open(path.c_str(), flags); }));
    if (!file) return sys::fail(sys::last_error());
    auto status = sys::status_of_fd(file.get());
    if (!status) return sys::fail(status.error());
    // The start is the total before this file is added, so the total must grow only afterwards.
    // Lengths 10, 0 and 5 give the starts 0, 10 and 10 and a total of 15.
    set.parts_.push_back(Part{set.total_, std::move(file), status->size});
    set.total_ = saturating_add(set.total_, status->size);
  }
  return set;
}

// A range that does not fit is refused before anything is transferred, but an error in a later
// piece leaves the earlier pieces done.
template <class Transfer>
core_recovery::IoResult MultiFile::walk(std::uint64_t offset, std::uint64_t n, Transfer transfer) const {
  std::uint64_t end = 0;
  // The overflow test comes first because a wrapped end could look as if it were in range. An
  // empty request exactly at the end is accepted.
  if (__builtin_add_overflow(offset, n, &end) || end > total_) {
    return sys::fail(core_recovery::IoError::unexpected_eof("за межами набору томів"));
  }
  std::uint64_t position = offset;
  for (const auto& part : parts_) {
    if (position >= end) break;
    const std::uint64_t part_end = saturating_add(part.start, part.len);
    if (part.len == 0 || part_end <= position) continue;
    // For lengths 10, 0 and 5, six bytes from offset 8 become two bytes at 8 of the first part,
    // then four at 0 of the third, which go to offset 2 of the request.
    const std::uint64_t piece = std::min(part_end, end) - position;
    auto moved = transfer(part, position - part.start, position - offset, piece);
    if (!moved) return moved;
    position += piece;
  }
  return {};
}

core_recovery::IoResult MultiFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  return walk(offset, buffer.size(), [&](const Part& part, std::uint64_t at, std::uint64_t from, std::uint64_t len) {
    return core_recovery::FileAt(part.file.get())
        .read_at(at, buffer.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(len)));
  });
}

core_recovery::IoResult MultiFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  return walk(offset, bytes.size(), [&](const Part& part, std::uint64_t at, std::uint64_t from, std::uint64_t len) {
    return core_recovery::FileAt(part.file.get())
        .write_at(at, bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(len)));
  });
}

}  // namespace core_ops::files
