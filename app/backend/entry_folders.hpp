#pragma once
// The folders into which single entries are extracted for a preview or for opening. They may
// hold decrypted contents, so nobody else may read them: the preview folder and each entry
// folder are 0700 and the files inside 0600. Entry folders are named "<pid>-<n>" after the
// process and a running number; a preview's folder goes as soon as its preview is read, the
// others when the process's backend is dropped, and those of processes that died are swept at
// the next start.

#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace app::backend {

// Whether a process of that id runs.
using ProcessAlive = std::function<bool(std::int64_t pid)>;

// The system's answer: a process exists when a signal could be sent to it (or only the right to
// send one is missing).
[[nodiscard]] bool process_alive(std::int64_t pid);

// "4711-0", "4711-1", …
[[nodiscard]] std::string entry_folder_name(std::int64_t pid, std::uint64_t n);

// Makes `folder` (an entry folder inside the preview folder) and the preview folder above it,
// both 0700; a stale folder of that name from an earlier process is removed first.
[[nodiscard]] sys::IoResult<void> make_entry_folder(const std::filesystem::path& folder);

// What a run extracted into an entry folder, made private: folders 0700, files 0600. Links are
// passed over, never followed.
void make_private(const std::filesystem::path& folder);

// Removes the folder with everything in it; errors are dropped.
void remove_quietly(const std::filesystem::path& folder);

// Removes the entry folders of the preview folder that belong to `pid`.
void remove_own_folders(const std::filesystem::path& preview, std::int64_t pid);

// Removes the entry folders of processes that no longer run, and those named after `pid`
// itself (left by an earlier process that had the same id).
void sweep_dead_folders(const std::filesystem::path& preview, std::int64_t pid, const ProcessAlive& alive);

}  // namespace app::backend
