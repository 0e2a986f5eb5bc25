/*
 * Keeps a list of temporary and final paths and one flag, both under a mutex, that decide what the
 * destructor does. committed() and discard() set the flag, and the destructor removes the
 * temporaries only while it is unset. Entries are never taken off the list, so paths() still gives
 * them all after either call.
 */
#include "core-ops/files/created.hpp"

#include "registry/registry.hpp"

#include <system_error>

namespace core_ops::files {

std::shared_ptr<Created> Created::make(core_log::OpLog& log) { return make(log, nullptr); }

std::shared_ptr<Created> Created::make(core_log::OpLog& log, SharedTemporaries temporaries) {
  return std::shared_ptr<Created>(new Created(log, std::move(temporaries)));
}

void Created::note(const std::filesystem::path& temporary) {
  if (temporaries_) temporaries_->add(temporary);
}

Created::~Created() {
  std::vector<std::string> failures;
  {
    const std::lock_guard lock(mutex_);
    if (settled_) return;
    failures = remove_temporaries();
  }
  // Logged after the block above has released the mutex, so the log is not called under it.
  for (const auto& failure : failures) log_.raw(core_log::LogStep::Run, "discard", failure);
}

void Created::add(VolumePaths paths) {
  const std::lock_guard lock(mutex_);
  list_.push_back(std::move(paths));
}

std::vector<VolumePaths> Created::paths() const {
  const std::lock_guard lock(mutex_);
  return list_;
}

void Created::committed() {
  const std::lock_guard lock(mutex_);
  settled_ = true;
}

std::vector<std::string> Created::discard() {
  const std::lock_guard lock(mutex_);
  // Set before the removal, so a file that fails here is reported to the caller and not tried and
  // logged again by the destructor.
  settled_ = true;
  return remove_temporaries();
}

std::vector<std::string> Created::remove_temporaries() {
  std::vector<std::string> failures;
  for (const auto& paths : list_) {
    std::error_code error;
    std::filesystem::remove(paths.temporary, error);
    if (error && error != std::errc::no_such_file_or_directory)
      failures.push_back(registry::display_path(paths.temporary) + ": " + error.message());
  }
  return failures;
}

}  // namespace core_ops::files
