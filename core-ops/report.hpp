#pragma once

// The result of every run: how it ended, the summary of its log, every notice kept during
// planning and the run, and what the operation produced.

#include "core-log/summary.hpp"
#include "core-ops/error.hpp"
#include "core-ops/event.hpp"
#include "core-ops/recovery/state.hpp"
#include "registry/defaults/cli.hpp"
#include "registry/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The operation of a request (create, extract, list, test, repair, info, undo, join, split);
// reports carry it without looking into it.
namespace core_ops::spec {
enum class Op : std::uint8_t;
}  // namespace core_ops::spec

namespace core_ops {
using spec::Op;

namespace status {
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
// The run finished, but some entries failed or were skipped.
struct Partial {
  friend bool operator==(const Partial&, const Partial&) = default;
};
// The fatal notice is held here only, never among the report's notices.
struct Failed {
  Notice notice;
  FailKind kind = FailKind::Failed;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace status

using ReportStatus = std::variant<status::Ok, status::Partial, status::Failed, status::Cancelled>;

// The description of an archive that the info operation gives.
struct InfoOut {
  std::string mode;  // "normal" or "hidden"
  std::string version;
  bool encrypted = false;
  std::optional<std::string> hidden_profile;
  std::uint32_t volumes = 0;
  std::uint64_t entries = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t plain_bytes = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t physical_bytes = 0;
  std::uint64_t recovery_areas = 0;
  std::uint64_t recovery_bytes = 0;
  bool redundant_volumes = false;  // the archive declares parity volumes
  std::uint32_t parity_total = 0;  // how many it declares
  std::vector<std::filesystem::path> parity_files;  // the ones found
  std::optional<std::int64_t> created;  // nanoseconds since 1970-01-01 UTC
  std::optional<std::string> creator;

  // The parity line of a description: "2 of 3: a.001.kstr, a.002.kstr" when parity files were
  // found, the missing text when some are declared but none was found, otherwise none.
  [[nodiscard]] std::optional<std::string> parity_text(const registry::Messages& messages) const;

  friend bool operator==(const InfoOut&, const InfoOut&) = default;
};

// One row of a listing.
struct ListEntry {
  std::string path;
  std::string kind;  // "file", "dir", "symlink", "hardlink", "alt_stream" or "unknown"
  std::uint64_t size = 0;
  std::uint64_t stored = 0;
  std::optional<std::int64_t> mtime;  // nanoseconds since 1970-01-01 UTC
  bool ok = true;  // neither damaged nor in need of a newer version

  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// The rows of a listing, handed out one at a time in listing order. An archive's index can
// hold millions of entries: rows made from it as they are written out leave no second copy of
// the whole listing in memory. The rows never change once made, so any thread may walk them.
class ListRows {
 public:
  virtual ~ListRows() = default;
  [[nodiscard]] virtual std::uint64_t count() const = 0;
  // Hands each row to `take` in order until it answers false; false when it stopped early.
  // The row handed over lives only until `take` returns.
  virtual bool each(const std::function<bool(const ListEntry&)>& take) const = 0;
};

namespace output {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Created {
  std::vector<std::filesystem::path> paths;  // the finished volumes or files
  std::uint32_t volumes = 0;
  std::uint64_t bytes = 0;
  std::vector<Notice> suggestions;
  friend bool operator==(const Created&, const Created&) = default;
};
struct Extracted {
  std::filesystem::path root;
  bool open_folder = false;
  std::optional<std::filesystem::path> trash_archive;  // the archive to move to the trash
  friend bool operator==(const Extracted&, const Extracted&) = default;
};
struct List {
  std::shared_ptr<const ListRows> rows;  // none for no rows

  // Rows already whole in memory.
  [[nodiscard]] static List of(std::vector<ListEntry> entries);
  [[nodiscard]] std::uint64_t count() const { return rows ? rows->count() : 0; }
  // Each row in order, as ListRows::each; true at once without rows.
  bool each(const std::function<bool(const ListEntry&)>& take) const { return !rows || rows->each(take); }
  // Every row gathered, for a reader that needs them all at once.
  [[nodiscard]] std::vector<ListEntry> entries() const;
  friend bool operator==(const List& a, const List& b) { return a.entries() == b.entries(); }
};
struct Info {
  InfoOut info;
  friend bool operator==(const Info&, const Info&) = default;
};
struct Tested {
  std::uint64_t entries = 0;
  std::uint64_t bad = 0;
  std::vector<RecoveryState> recovery;
  friend bool operator==(const Tested&, const Tested&) = default;
};
struct Repaired {
  std::vector<RecoveryState> recovery;
  std::uint32_t volumes_rebuilt = 0;
  friend bool operator==(const Repaired&, const Repaired&) = default;
};
struct Undone {
  std::uint64_t restored = 0;
  std::uint64_t removed = 0;
  std::uint64_t kept = 0;
  friend bool operator==(const Undone&, const Undone&) = default;
};
}  // namespace output

using Output = std::variant<output::None, output::Created, output::Extracted, output::List,
                            output::Info, output::Tested, output::Repaired, output::Undone>;

// "none", "created", "extracted", "list", "info", "tested", "repaired" or "undone".
[[nodiscard]] std::string_view output_tag(const Output& output);

struct Report {
  Op op{};
  ReportStatus status;
  core_log::OpSummary summary;
  std::vector<Notice> notices;  // planning, then the run, in order
  Output output;

  [[nodiscard]] bool ok() const { return std::holds_alternative<status::Ok>(status); }
  // The operation's log file; none when it has none.
  [[nodiscard]] const std::optional<std::filesystem::path>& log_path() const {
    return summary.log_path;
  }
  // The exit status [cli.exit] gives this report: by the failure kind of a failed run,
  // otherwise ok, partial or cancelled.
  [[nodiscard]] std::uint8_t exit_code(const registry::defaults::ExitCodes& codes) const;
};

}  // namespace core_ops
