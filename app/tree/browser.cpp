/*
 * Keeps the folder shown, the search, the visible rows and the selection of a tree view in step.
 * Moves between folders end in show, which rebuilds the rows, picks the selection and records the
 * folder left in one of the two histories. The selected node and its row position are stored
 * separately, because a selected node need not be among the rows.
 */
#include "app/tree/browser.hpp"

#include "registry/units.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace app::tree {
namespace {

// Whether `prefix` is shorter than `path` and its start.
bool goes_up_from(const FolderPath& prefix, const FolderPath& path) {
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

Browser::Browser() : Browser(Tree::build({})) {}

Browser::Browser(Tree tree) : tree_(std::move(tree)) {
  // The rows must exist before the first one can be selected.
  show_rows();
  select_first();
}

void Browser::show_rows() {
  if (!registry::units::trim(query_).empty()) {
    rows_ = tree_.search(query_);
  } else {
    const auto folder = tree_.find(current_).value_or(0);
    rows_ = tree_.node(folder).children;
  }
  // New rows make the old position stale, so it is looked up again for the same node.
  select_node(selection_);
}

void Browser::select_node(std::optional<std::size_t> node) {
  if (node && *node >= tree_.nodes().size()) node.reset();
  selection_ = node;
  position_.reset();
  if (!node) return;
  const auto found = std::find(rows_.begin(), rows_.end(), *node);
  if (found != rows_.end()) position_ = static_cast<std::size_t>(found - rows_.begin());
}

// The position must be below rows_.size(); it is not checked. No search is needed, which keeps
// moving cheap.
void Browser::select_position(std::size_t position) {
  selection_ = rows_[position];
  position_ = position;
}

void Browser::select(std::optional<std::size_t> node) { select_node(node); }

void Browser::select_first() {
  if (rows_.empty()) {
    select_node(std::nullopt);
  } else {
    select_position(0);
  }
}

void Browser::select_last() {
  if (rows_.empty()) {
    select_node(std::nullopt);
  } else {
    select_position(rows_.size() - 1);
  }
}

void Browser::move_selection(std::int64_t delta) {
  if (rows_.empty()) {
    select_node(std::nullopt);
    return;
  }
  if (!position_) {
    select_position(0);
    return;
  }
  const std::size_t last = rows_.size() - 1;
  const std::size_t at = *position_;
  std::size_t to = at;
  if (delta < 0) {
    // For the smallest delta, -2^63, plain negation would overflow; this yields 2^63.
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;  // -delta without overflow
    to = back >= at ? 0 : at - static_cast<std::size_t>(back);
  } else if (delta > 0) {
    const auto ahead = static_cast<std::uint64_t>(delta);
    // Comparing with the distance left avoids a sum that could wrap: at row 2 of 0 to 9, a delta
    // of 20 exceeds 7 and stops at 9.
    to = ahead >= last - at ? last : at + static_cast<std::size_t>(ahead);
  }
  select_position(to);
}

void Browser::crumb(std::size_t depth) {
  const auto keep = static_cast<std::ptrdiff_t>(std::min(depth, current_.size()));
  go_to(FolderPath(current_.begin(), current_.begin() + keep));
}

void Browser::up() {
  if (!current_.empty()) crumb(current_.size() - 1);
}

void Browser::select_after_move(const FolderPath& shown) {
  std::optional<std::size_t> child;
  if (goes_up_from(current_, shown)) {
    // Going from a/b/c up to a takes a/b, so row b is selected.
    const auto on_the_way = std::span<const std::string>(shown).first(current_.size() + 1);
    child = tree_.find(on_the_way);
  }
  select_node(child);
}

void Browser::show(FolderPath folder, std::vector<FolderPath>& left_to) {
  FolderPath shown = std::exchange(current_, std::move(folder));
  query_.clear();
  selection_.reset();
  show_rows();
  select_after_move(shown);
  left_to.push_back(std::move(shown));
}

void Browser::go_to(FolderPath folder) {
  if (folder == current_) return;
  forward_.clear();
  show(std::move(folder), back_);
}

void Browser::back() {
  if (back_.empty()) return;
  // Taken off its history before show pushes the folder being left onto the other one.
  FolderPath to = std::move(back_.back());
  back_.pop_back();
  show(std::move(to), forward_);
}

void Browser::forward() {
  if (forward_.empty()) return;
  FolderPath to = std::move(forward_.back());
  forward_.pop_back();
  show(std::move(to), back_);
}

void Browser::set_query(std::string text) {
  query_ = std::move(text);
  show_rows();
  if (!position_) select_first();
}

}  // namespace app::tree
