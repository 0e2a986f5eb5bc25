#include "app/tree/tree.hpp"

#include "app/paths/paths.hpp"
#include "registry/text.hpp"
#include "registry/units.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <unordered_map>

namespace app {
namespace {

constexpr std::size_t kRoot = 0;

// How many folder nodes the rows can make, from one pass without a lookup: a row whose folder
// part differs from the previous row's can make one new folder per component of it, any other
// row none. Listings name a folder's entries together, so this is close to the true count; held
// below the row count, so an unusual listing costs one growth of the node list at worst, never a
// reservation several times too large.
std::size_t folders_at_most(std::span<const core_ops::ListEntry> rows) {
  std::size_t count = 0;
  std::string_view previous;
  for (const auto& row : rows) {
    const std::string_view path = row.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view folder =
        row.kind == "dir" ? path : (slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    if (folder == previous) continue;
    previous = folder;
    if (!folder.empty()) count += static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
    if (count >= rows.size()) return rows.size();
  }
  return count;
}

}  // namespace

std::string search_key(std::string_view text) {
  std::string key = registry::text::lower(text);
  // U+03C2 (CF 82) to U+03C3 (CF 83): same length, so in place.
  for (std::size_t at = key.find("\xCF\x82"); at != std::string::npos; at = key.find("\xCF\x82", at + 2))
    key[at + 1] = '\x83';
  return key;
}

Tree Tree::build(std::span<const core_ops::ListEntry> rows) {
  Tree tree;
  // Growing the node list copies every node made so far and touches twice the memory.
  const std::size_t capacity = 1 + rows.size() + folders_at_most(rows);
  tree.nodes_.reserve(capacity);
  tree.keys_.reserve(capacity);
  tree.nodes_.push_back(tree::Node{std::nullopt, std::nullopt, {}, {}, {}, 0, 0, 0, true, true});
  tree.keys_.emplace_back();
  std::unordered_map<std::string, std::size_t> folders;
  folders.emplace(std::string(), kRoot);

  const auto append = [&tree](tree::Node node) {
    const std::size_t index = tree.nodes_.size();
    tree.keys_.push_back(search_key(node.name));
    tree.nodes_[*node.parent].children.push_back(index);
    tree.nodes_.push_back(std::move(node));
    return index;
  };

  std::string walked;
  for (const auto& row : rows) {
    const auto parts = paths::pieces(row.path);
    if (parts.empty()) continue;
    const bool is_dir = row.kind == "dir";
    const std::size_t folder_parts = is_dir ? parts.size() : parts.size() - 1;
    std::size_t at = kRoot;
    walked.clear();
    for (std::size_t i = 0; i < folder_parts; ++i) {
      if (i > 0) walked += '/';
      walked += parts[i];
      const auto found = folders.find(walked);
      if (found != folders.end()) {
        at = found->second;
        continue;
      }
      at = append(tree::Node{std::nullopt, at, std::string(parts[i]), walked, {}, 0, 0, 0, true, true});
      folders.emplace(walked, at);
    }
    if (is_dir) {
      tree.nodes_[at].modified = row.mtime;
      tree.nodes_[at].flag = tree.nodes_[at].flag && row.ok;
      continue;
    }
    std::string path = walked.empty() ? std::string(parts.back()) : walked + "/" + std::string(parts.back());
    append(tree::Node{row.mtime, at, std::string(parts.back()), std::move(path), {}, row.size, row.stored, 0,
                      false, row.ok});
    for (std::optional<std::size_t> up = at; up; up = tree.nodes_[*up].parent) {
      auto& folder = tree.nodes_[*up];
      folder.size = sys::checked::saturating_add(folder.size, row.size);
      folder.stored = sys::checked::saturating_add(folder.stored, row.stored);
      folder.files = sys::checked::saturating_add(folder.files, std::uint64_t{1});
    }
  }

  for (auto& node : tree.nodes_) {
    if (node.children.size() < 2) continue;
    std::stable_sort(node.children.begin(), node.children.end(),
                     [&tree](std::size_t a, std::size_t b) { return child_is_less(tree, a, b); });
  }
  return tree;
}

bool Tree::child_is_less(const Tree& tree, std::size_t a, std::size_t b) {
  const bool a_dir = tree.nodes_.at(a).is_dir;
  const bool b_dir = tree.nodes_.at(b).is_dir;
  if (a_dir != b_dir) return a_dir;
  return tree.keys_[a] < tree.keys_[b];
}

std::optional<std::size_t> Tree::find(std::span<const std::string> components) const {
  std::size_t at = kRoot;
  for (const auto& component : components) {
    const auto& children = nodes_[at].children;
    const auto next = std::find_if(children.begin(), children.end(), [&](std::size_t child) {
      return nodes_[child].is_dir && nodes_[child].name == component;
    });
    if (next == children.end()) return std::nullopt;
    at = *next;
  }
  return at;
}

std::vector<std::size_t> Tree::search(std::string_view query) const {
  const std::string wanted = search_key(registry::units::trim(query));
  std::vector<std::size_t> hits;
  if (wanted.empty()) return hits;
  std::vector<std::size_t> stack = {kRoot};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (at != kRoot && keys_[at].find(wanted) != std::string::npos) hits.push_back(at);
    const auto& children = nodes_[at].children;
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return hits;
}

}  // namespace app
