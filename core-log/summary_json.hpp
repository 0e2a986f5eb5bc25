#pragma once

// A summary as a JSON object, for the log's summary line and for results that carry it.

#include "core-log/json.hpp"
#include "core-log/summary.hpp"

#include <filesystem>
#include <string>

namespace core_log {

// How a path is written into JSON; none writes its bytes as they are.
using PathText = std::string (*)(const std::filesystem::path&);

// The 18 keys of a summary as a JSON object, in field order. With the bytes of paths as they
// are the caller must have checked them for UTF-8; a `path_text` that replaces what is not
// UTF-8 (as the command line's results do) makes the object always writable.
[[nodiscard]] json::Object summary_object(const OpSummary& summary, PathText path_text = nullptr);

}  // namespace core_log
