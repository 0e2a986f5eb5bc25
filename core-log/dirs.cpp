/*
 * Creates log folders and deletes expired day folders, handing file system failures back as
 * values. Pruning looks at the direct entries of the root, takes real directories whose names
 * parse as days, and judges age by that name, not by file times. One folder that cannot be removed
 * does not stop the rest.
 */
#include "core-log/dirs.hpp"

#include "core-log/time.hpp"
#include "sys/utf8.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace core_log::dirs {
namespace {

std::string error_text(const std::filesystem::path& path, const std::error_code& error) {
  return path.string() + ": " + error.message();
}

bool is_day_folder(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().native();
  if (!sys::utf8::is_valid(name) || !time::parse_day(name)) return false;
  std::error_code ignored;
  // symlink_status does not follow links, so a link to a directory is refused. A failed query does
  // not yield the directory type either.
  return entry.symlink_status(ignored).type() == std::filesystem::file_type::directory;
}

// Whether a folder of day `day` is past the retention on day `today`.
bool expired(std::int64_t today, std::int64_t day, std::uint32_t retention_days) {
  std::int64_t age = 0;
  // The wrapped difference is useless here. If today is later, the true age is beyond any 32-bit
  // retention.
  if (__builtin_sub_overflow(today, day, &age)) return today > day;
  // With a retention of 90, age 90 stays and 91 goes; a future day has a negative age and stays.
  return age > std::int64_t{retention_days};
}

}  // namespace

std::optional<std::filesystem::path> log_root(const LogConfig& config,
                                              const registry::EnvLookup& env) {
  if (!config.log_base) return std::nullopt;
  return config.log_base(config.log.dir_name, env);
}

std::error_code create_folders(const std::filesystem::path& folder) {
  // Ends the recursion for relative paths, since the parent of "logs" is empty.
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  const std::filesystem::path parent = folder.parent_path();
  // The root folder is its own parent; without this test the recursion would not end.
  if (parent != folder) {
    if (auto error = create_folders(parent)) return error;
  }
  // Another process may create the folder between the stat and this call, so EEXIST counts as
  // success.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return {errno, std::generic_category()};
  }
  return {};
}

Pruned prune(const std::filesystem::path& root, std::uint32_t retention_days, std::int64_t today) {
  Pruned pruned;
  if (retention_days == 0) return pruned;
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) pruned.errors.push_back(error_text(root, error));
    return pruned;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::filesystem::directory_entry& entry = *it;
    if (!is_day_folder(entry)) continue;
    // Dereferencing is valid because is_day_folder has already parsed this name.
    const std::int64_t day = *time::parse_day(entry.path().filename().native());
    if (!expired(today, day, retention_days)) continue;
    // Kept apart from the listing's error, so a failed removal does not end the loop.
    std::error_code removal;
    std::filesystem::remove_all(entry.path(), removal);
    if (removal) pruned.errors.push_back(error_text(entry.path(), removal));
    else pruned.removed.push_back(entry.path());
  }
  // The listing itself broke off; the entries after the failure were never seen.
  if (error) pruned.errors.push_back(error_text(root, error));
  return pruned;
}

}  // namespace core_log::dirs
