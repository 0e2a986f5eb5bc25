#pragma once
// The system tools of the desktop (xdg-mime, update-mime-database, update-desktop-database, and
// gio in tests) run in an environment of the caller's choosing, never through a shell, and are
// killed when they take too long.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/lang.hpp"
#include "sys/result.hpp"

namespace app::integration {

// A whole environment of "NAME=value" entries.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // A copy of this process's environment.
  [[nodiscard]] static Environment of_process();

  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
  // The value of the first entry named `name`; none when there is none.
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  // The same lookup for the registry's folder bases; it holds a copy of the entries.
  [[nodiscard]] registry::EnvLookup lookup() const;

 private:
  std::vector<std::string> entries_;
};

// What a tool that ran printed, and how it ended.
struct ToolOutput {
  int wait_status = 0;
  std::string out;  // at most kToolOutputMax bytes of each stream are kept
  std::string err;

  [[nodiscard]] bool succeeded() const;
};

inline constexpr std::size_t kToolOutputMax = 64 * 1024;

struct ToolFailure {
  enum class Kind : std::uint8_t { Missing, Start, TimedOut, Cancelled };
  Kind kind = Kind::Start;
  // "xdg-mime: No such file or directory", "xdg-mime: не відповів за 60 с", "xdg-mime: зупинено"
  std::string text;
};

// Asked while a tool runs; once it answers true the tool is killed (the window is closing).
using Cancelled = std::function<bool()>;

// Runs `args` (the program first, found on the PATH of `env`) with `env` alone and standard
// input from the null device, and collects its output until the tool and everything it started
// let go of it. After `limit`, or within a tenth of a second of `cancelled` answering true, the
// tool's whole process group is killed.
[[nodiscard]] sys::Result<ToolOutput, ToolFailure> run_tool(std::span<const std::string> args,
                                                            const Environment& env,
                                                            std::chrono::milliseconds limit,
                                                            const Cancelled& cancelled = {});

// "<program>: exit status: 1: <trimmed error output>" for a tool that did not succeed.
[[nodiscard]] std::string failure_text(std::string_view program, const ToolOutput& output);

}  // namespace app::integration
