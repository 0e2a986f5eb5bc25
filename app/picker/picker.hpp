#pragma once

// The in-app file picker's state: one folder shown at a time, its rows in display order, the
// row the keyboard and double clicks act on, and a selection that spans folders. Folders are
// read through the window model's probe, on the window's thread: one listing per open.

#include "app/paths/paths.hpp"
#include "app/picker/item.hpp"
#include "app/probe/probe.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace app::picker {

// What the picking is for; the value is the declaration order.
enum class Mode : std::uint8_t {
  Files,     // sources of a new compression: files and folders, many
  AddFiles,  // sources added to the open wizard: files and folders, many
  Archive,   // the archive to open: one file
  Extract,   // the archive to extract: one file
  Folder,    // the wizard's destination: only folders are listed, the shown one is the result
};

// The title key of the picker's dialog in that mode.
[[nodiscard]] std::string_view title_key(Mode mode);

// The folder's rows for display: folders first, then by the fully lower-cased names compared
// byte by byte (a name that starts another first); equal names keep the system's order.
// Hidden names and entries whose status cannot be read are not listed.
[[nodiscard]] probe::Listing read_dir(const probe::Probe& probe, const std::filesystem::path& folder);

using Selection = std::set<std::filesystem::path, paths::PathLess>;
// Paths handed back when the picking is finished.
using Picked = std::vector<std::filesystem::path>;

class Picker {
 public:
  // A picker showing `start`; when it cannot be listed the picker shows the error and no rows.
  [[nodiscard]] static Picker create(const probe::Probe& probe, Mode mode, std::filesystem::path start);

  // Shows `folder`. When it cannot be listed, only `error` changes: the shown folder, its rows,
  // the cursor and the selection stay.
  void open(const probe::Probe& probe, const std::filesystem::path& folder);
  // Opens the shown folder's parent; nothing at the root.
  void up(const probe::Probe& probe);
  // A single click on row `index`.
  void toggle(std::size_t index);
  // Moves the cursor to row `index`, to the last row past the end, to 0 without rows; the
  // keyboard's way through the rows, which selects nothing.
  void point(std::size_t index);
  // A double click (or Enter) on row `index`: opens a folder, or finishes with a file; the
  // paths when the picking is finished.
  [[nodiscard]] std::optional<Picked> activate(const probe::Probe& probe, std::size_t index);
  // What the choose button gives now; none when it cannot be pressed.
  [[nodiscard]] std::optional<Picked> finish() const;

  [[nodiscard]] Mode mode() const { return mode_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] const std::vector<Item>& items() const { return items_; }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  // May equal or pass the number of rows (an empty folder): then no row is the cursor row.
  [[nodiscard]] std::size_t cursor() const { return cursor_; }
  [[nodiscard]] const Selection& selection() const { return selection_; }
  [[nodiscard]] bool selected(const std::filesystem::path& path) const { return selection_.contains(path); }

 private:
  Picker(Mode mode, std::filesystem::path folder) : folder_(std::move(folder)), mode_(mode) {}
  [[nodiscard]] bool many() const { return mode_ == Mode::Files || mode_ == Mode::AddFiles; }

  std::filesystem::path folder_;
  std::vector<Item> items_;
  std::optional<std::string> error_;
  std::size_t cursor_ = 0;
  Selection selection_;
  Mode mode_;
};

}  // namespace app::picker
