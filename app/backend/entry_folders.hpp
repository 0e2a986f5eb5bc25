#pragma once
// The folders into which single entries are extracted for a preview or for opening. They may
// hold decrypted contents, so nobody else may read them: the preview folder and each entry
// folder are 0700 and the files inside 0600. Entry folders are named "<pid>-<n>" after the
// process and a running number; a preview's folder goes as soon as its preview is read, the
// others when the process's backend is dropped, and those of processes that died are swept at
// the next start — except a folder whose opened copy the user changed.

#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// A copy of an entry handed to the user's programs (opened, not previewed) may be edited and
// saved where it lies: it is made read-only, so that an editor warns before saving into the
// preview folder, and its size and modification time are noted in its entry folder. Clearing
// never removes a folder whose handed-over copy changed since: the folder is the user's then.
void hand_over(const std::filesystem::path& copy);

// Removes an entry folder, unless it holds a handed-over copy that changed (answered) or one
// that changed before and was kept (nothing answered). With `keep`, a changed copy's folder is
// marked kept for good, so later clearings leave it without a word; without, the next clearing
// with `keep` answers it again.
[[nodiscard]] std::optional<std::filesystem::path> clear_entry_folder(const std::filesystem::path& folder, bool keep);

// Clears everything in the preview folder (entry folders as `clear_entry_folder` with `keep`).
// The changed copies that were kept.
[[nodiscard]] std::vector<std::filesystem::path> clear_preview(const std::filesystem::path& preview);

// Clears the entry folders of the preview folder that belong to `pid`; a changed copy stays
// unmarked, so the next start names it.
void remove_own_folders(const std::filesystem::path& preview, std::int64_t pid);

// Clears the entry folders of processes that no longer run, and those named after `pid` itself
// (left by an earlier process that had the same id). The changed copies that were kept.
[[nodiscard]] std::vector<std::filesystem::path> sweep_dead_folders(const std::filesystem::path& preview,
                                                                    std::int64_t pid, const ProcessAlive& alive);

}  // namespace app::backend
