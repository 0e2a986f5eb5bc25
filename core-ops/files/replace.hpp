#pragma once

// Putting new files in place of old ones so that a failure at any step leaves the old files as
// they were. Every old file is first set aside (into the undo stash, or under a hidden name
// beside it), then each new file is renamed to its final name without ever replacing anything,
// and only when every move succeeded are the files set aside beside their places removed. A
// failure moves everything back in reverse order before the error is returned. With a journal
// each step is journalled as it happens, so a crash leaves a journal undo can take back.

#include "core-log/oplog.hpp"
#include "core-ops/files/file_error.hpp"
#include "core-ops/undo/journal.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace core_ops::files {

struct Move {
  std::filesystem::path from;  // the temporary file
  std::filesystem::path to;    // its final name

  friend bool operator==(const Move&, const Move&) = default;
};

struct ReplaceSeams {
  // Asked before the move of `index` into place; an error makes that move fail with it.
  std::function<std::error_code(std::size_t index, const Move& move)> fail_move;
};

// The hidden name beside `path` a replaced file waits under: "." + name + "." + tag + ".old".
[[nodiscard]] std::filesystem::path aside_path(const std::filesystem::path& path, std::string_view tag);

// Replaces the files `replaced` (paths that do not exist are skipped) by the `moves`, in
// order. `journal` may be null; journal failures are logged (label "undo") and never fail the
// replacement. On failure the journal, if any, gets the undone marker: nothing of it is left
// to take back.
[[nodiscard]] FileResult<void> replace_files(undo::Journal* journal, core_log::OpLog& log, std::string_view tag,
                                             const std::vector<std::filesystem::path>& replaced,
                                             const std::vector<Move>& moves, const ReplaceSeams& seams = {});

}  // namespace core_ops::files
