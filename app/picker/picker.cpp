/*
 * Holds the picker's listing and its click rules. read_dir turns a probe listing into sorted rows,
 * open() stores them with the folder and puts the cursor on row 0, and the click methods work on
 * those rows. Opening a folder leaves the selection alone, so paths picked in one folder outlive a
 * move to another.
 */
#include "app/picker/picker.hpp"

#include "registry/text.hpp"

#include <algorithm>
#include <numeric>

namespace app::picker {

std::string_view title_key(Mode mode) {
  switch (mode) {
    case Mode::Files:
    case Mode::AddFiles: return "ui.picker.files";
    case Mode::Archive:
    case Mode::Extract: return "ui.picker.archive";
    case Mode::Folder: return "ui.picker.folder";
  }
  return "ui.picker.files";
}

probe::Listing read_dir(const probe::Probe& probe, const std::filesystem::path& folder) {
  auto listed = probe.list(folder);
  if (!listed) return listed;
  std::vector<Item>& rows = *listed;
  // Each name is lower-cased once, not at every comparison.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const Item& row : rows) keys.push_back(registry::text::lower(row.name));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices keeps rows and keys in step: both are looked up by the same number and neither
  // moves while comparing.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].folder != rows[b].folder) return rows[a].folder;
    return keys[a] < keys[b];  // std::string compares bytes as unsigned values
  });
  std::vector<Item> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in the order, so no row is moved from twice.
  for (const std::size_t index : order) sorted.push_back(std::move(rows[index]));
  return sorted;
}

Picker Picker::create(const probe::Probe& probe, Mode mode, std::filesystem::path start) {
  // The picker stores its own copy of the path, so folder() names it even if the first open fails.
  Picker picker(mode, start);
  picker.open(probe, start);
  return picker;
}

void Picker::open(const probe::Probe& probe, const std::filesystem::path& folder) {
  auto listed = read_dir(probe, folder);
  if (!listed) {
    error_ = std::move(listed.error());
    return;
  }
  if (mode_ == Mode::Folder) std::erase_if(*listed, [](const Item& item) { return !item.folder; });
  // The old rows go before `folder` is read below, so a caller must not pass a path that lives in
  // items_.
  items_ = std::move(*listed);
  folder_ = folder;
  cursor_ = 0;
  error_.reset();
}

void Picker::up(const probe::Probe& probe) {
  if (const auto above = paths::parent(folder_.native())) open(probe, *above);
}

void Picker::toggle(std::size_t index) {
  if (index >= items_.size()) return;
  cursor_ = index;
  const Item& row = items_[index];
  if (many()) {
    if (selection_.erase(row.path) == 0) selection_.insert(row.path);
  } else if (!row.folder) {
    // Assigning a one-path set drops the file clicked before; clicking the same file again keeps
    // it.
    selection_ = {row.path};
  }
}

void Picker::point(std::size_t index) { cursor_ = items_.empty() ? 0 : std::min(index, items_.size() - 1); }

std::optional<Picked> Picker::activate(const probe::Probe& probe, std::size_t index) {
  if (index >= items_.size()) return std::nullopt;
  cursor_ = index;
  const Item row = items_[index];  // opening a folder replaces the rows
  if (row.folder) {
    open(probe, row.path);
    return std::nullopt;
  }
  // The selection is left as it was: an earlier clicked file stays in it but is not returned.
  if (!many()) return Picked{row.path};
  selection_.insert(row.path);
  return finish();
}

std::optional<Picked> Picker::finish() const {
  if (mode_ == Mode::Folder) return Picked{folder_};
  // Selected paths win over the cursor row, which counts only when nothing is selected.
  if (!selection_.empty()) return Picked(selection_.begin(), selection_.end());
  if (cursor_ >= items_.size()) return std::nullopt;
  const Item& row = items_[cursor_];
  if (row.folder && !many()) return std::nullopt;
  return Picked{row.path};
}

}  // namespace app::picker
