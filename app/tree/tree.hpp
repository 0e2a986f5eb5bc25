#pragma once
// An archive's flat listing as a folder tree, built once when the listing arrives: folders the
// user can enter, with per-folder totals, and a search over every name. Nodes are addressed by
// index; node 0 is the root, and no index changes after the build.

#include "core-ops/report.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::tree {

struct Node {
  std::optional<std::int64_t> modified;  // the row's time; none for the root and unnamed folders
  std::optional<std::size_t> parent;     // none only for the root
  std::string name;                      // the last path component; empty for the root
  std::string path;                      // the components from the root joined with "/"
  std::vector<std::size_t> children;     // folders first, then by lower-cased name
  std::uint64_t size = 0;                // a folder: the sum over every file below it
  std::uint64_t stored = 0;              // the same for the stored (compressed) size
  std::uint64_t files = 0;               // a folder: the files anywhere below it
  bool is_dir = false;
  bool flag = true;  // the listing row's flag; a folder's is the AND of the rows naming it

  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace app::tree

namespace app {

class Tree {
 public:
  // One pass over the rows in listing order; rows of kind "dir" are folders, any other kind a
  // file. Empty components are dropped ("a//b/" is "a/b"); a row with none left is skipped.
  // Never fails.
  [[nodiscard]] static Tree build(std::span<const core_ops::ListEntry> rows);

  // The folder reached from the root by following the components exactly (case-sensitive);
  // the root for none, nothing when a component names no folder.
  [[nodiscard]] std::optional<std::size_t> find(std::span<const std::string> components) const;

  // Every node but the root whose name holds the query, trimmed of white space and compared
  // without regard to case, in depth-first pre-order; nothing for a blank query.
  [[nodiscard]] std::vector<std::size_t> search(std::string_view query) const;

  // The order of siblings: folders first, then names compared after lower-casing, byte by byte.
  [[nodiscard]] static bool child_is_less(const Tree& tree, std::size_t a, std::size_t b);

  [[nodiscard]] const std::vector<tree::Node>& nodes() const { return nodes_; }
  // A node by index; an index outside the tree is a programming error.
  [[nodiscard]] const tree::Node& node(std::size_t index) const { return nodes_.at(index); }

 private:
  std::vector<tree::Node> nodes_;
  std::vector<std::string> keys_;  // each name lower-cased once, for sorting and searching
};

// The lower-cased form that names are sorted and searched by. Final sigma is folded to sigma,
// so that "ΛΟΓΟΣ.txt" (lower-cased "λογοσ.txt") is found by the word "λογος".
[[nodiscard]] std::string search_key(std::string_view text);

}  // namespace app
