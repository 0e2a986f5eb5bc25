#pragma once
// Browsing an open archive's folder tree: the folder shown, a back and a forward history, a
// search over every name, and the selected row. The rows shown are kept between calls and made
// anew only when the folder or the search changes, so moving the selection through a folder of
// a million rows costs the same as through ten.

#include "app/tree/tree.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::tree {

// A folder as its components from the root; empty for the root.
using FolderPath = std::vector<std::string>;

class Browser {
 public:
  // An empty listing: the root alone, nothing to select.
  Browser();
  // At the root, with empty histories and no search; the root's first row is selected.
  explicit Browser(Tree tree);

  // The rows shown, as node indices: the search hits while the search text, trimmed, is not
  // empty (from the whole tree, in depth-first order); otherwise the children of the shown
  // folder, or of the root when that folder is not in the tree.
  [[nodiscard]] const std::vector<std::size_t>& rows() const { return rows_; }

  // Moves the selection by `delta` rows, stopping at the first and the last; from no selection,
  // or one that is not among the rows, to the first row whatever the delta. Without rows the
  // selection is cleared.
  void move_selection(std::int64_t delta);
  // Selects a node by index; an index past the tree's nodes clears the selection.
  void select(std::optional<std::size_t> node);
  // The first or the last row; none without rows.
  void select_first();
  void select_last();

  // Goes to the folder of the first `depth` components of the shown one; a depth at or past the
  // shown folder's changes nothing.
  void crumb(std::size_t depth);
  // One folder up; nothing at the root.
  void up();
  // Shows `folder`: the search is emptied, the forward history dropped and the folder left
  // pushed on the back history. Going up selects the row of the folder just left; any other
  // move selects nothing. Going to the folder shown changes nothing at all.
  void go_to(FolderPath folder);
  // To the folder last left through `go_to` or `forward`, and the mirror of that; each empties
  // the search and selects as `go_to` does.
  void back();
  void forward();

  // Replaces the search text; a selected row that is still shown stays selected, otherwise the
  // first row is.
  void set_query(std::string text);

  [[nodiscard]] const Tree& tree() const { return tree_; }
  [[nodiscard]] const std::optional<std::size_t>& selection() const { return selection_; }
  [[nodiscard]] const FolderPath& current() const { return current_; }
  [[nodiscard]] const std::vector<FolderPath>& back_history() const { return back_; }
  [[nodiscard]] const std::vector<FolderPath>& forward_history() const { return forward_; }
  [[nodiscard]] const std::string& query() const { return query_; }

 private:
  void show_rows();
  // Shows `folder` with no search, selects as a move from the folder shown, and pushes that one
  // onto `left_to`.
  void show(FolderPath folder, std::vector<FolderPath>& left_to);
  // The selection after a move from `shown` to the current folder: the child on the way back
  // when the move went up, else none.
  void select_after_move(const FolderPath& shown);
  // Selects the node and finds its row.
  void select_node(std::optional<std::size_t> node);
  void select_position(std::size_t position);

  Tree tree_;
  FolderPath current_;
  std::vector<FolderPath> back_;
  std::vector<FolderPath> forward_;
  std::string query_;
  std::optional<std::size_t> selection_;
  std::vector<std::size_t> rows_;
  std::optional<std::size_t> position_;  // the selection's place among the rows, when it is there
};

}  // namespace app::tree
