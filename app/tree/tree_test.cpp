/*
 * Builds trees from short hand-written listings and checks the nodes, folder totals, sibling
 * order, folder lookup and name search that result. The file and dir helpers make the rows, while
 * at and paths_of translate between paths and node indices, so few expectations depend on the
 * numbering. Only the root's index, 0, is used directly.
 */
#include "app/tree/tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using app::Tree;
using core_ops::ListEntry;

// The defaults let a test spell out just the fields it is about; the kind "file" is what makes the
// build add a leaf and count it in every folder above.
ListEntry file(std::string path, std::uint64_t size = 0, std::uint64_t stored = 0,
               std::optional<std::int64_t> mtime = std::nullopt, bool ok = true) {
  return ListEntry{std::move(path), "file", size, stored, mtime, ok};
}

ListEntry dir(std::string path, std::optional<std::int64_t> mtime = std::nullopt, bool ok = true) {
  return ListEntry{std::move(path), "dir", 0, 0, mtime, ok};
}

// The paths of nodes, for readable comparisons.
std::vector<std::string> paths_of(const Tree& tree, const std::vector<std::size_t>& indices) {
  std::vector<std::string> out;
  for (const auto i : indices) out.push_back(tree.node(i).path);
  return out;
}

// Reaches folders only, because Tree::find does not step into files. A missing folder fails the
// test but does not stop it: the fallback 0 is the root, so the caller still has a valid index.
std::size_t at(const Tree& tree, std::vector<std::string> components) {
  const auto found = tree.find(components);
  EXPECT_TRUE(found);
  return found.value_or(0);
}

TEST(AppTreeBuild, FoldersSumTheFilesBelowThem) {
  const std::vector<ListEntry> rows = {file("a/b/c.txt", 10, 4, 111, false), file("a/d.txt", 5, 5)};
  const Tree tree = Tree::build(rows);
  // Two rows make five nodes: the root, a, a/b and the two files. The folders come from the paths
  // alone.
  ASSERT_EQ(tree.nodes().size(), 5u);

  const auto& root = tree.node(0);
  EXPECT_TRUE(root.is_dir);
  EXPECT_TRUE(root.flag);
  EXPECT_EQ(root.parent, std::nullopt);
  EXPECT_EQ(root.name, "");
  EXPECT_EQ(root.path, "");
  EXPECT_EQ(root.files, 2u);
  EXPECT_EQ(root.size, 15u);
  EXPECT_EQ(root.stored, 9u);

  const auto& a = tree.node(at(tree, {"a"}));
  EXPECT_EQ(a.path, "a");
  EXPECT_EQ(a.parent, 0u);
  EXPECT_EQ(a.files, 2u);
  EXPECT_EQ(a.size, 15u);
  EXPECT_EQ(a.stored, 9u);
  EXPECT_EQ(a.modified, std::nullopt);  // no row names it
  EXPECT_TRUE(a.flag);                  // a file's flag does not reach its folder

  const auto& b = tree.node(at(tree, {"a", "b"}));
  EXPECT_EQ(b.path, "a/b");
  EXPECT_EQ(b.files, 1u);
  EXPECT_EQ(b.size, 10u);
  EXPECT_EQ(b.stored, 4u);

  // A file cannot be looked up with at(), so it is taken from its folder's children. Its files
  // count stays 0, as that total belongs to folders.
  const auto& c = tree.node(b.children.at(0));
  EXPECT_EQ(c, (app::tree::Node{111, at(tree, {"a", "b"}), "c.txt", "a/b/c.txt", {}, 10, 4, 0, false, false}));
}

TEST(AppTreeBuild, DirRowsCompleteTheirFolderAndOddPathsAreTheSame) {
  const std::vector<ListEntry> rows = {
      file("a/x", 1), dir("a", 42, true), dir("/a/", 43, false),  // the same folder again
      file("a//y/", 2),                                           // a/y
      file("/"), file(""), dir("//"),                             // no component: skipped
      dir("e", 7),                                                // an empty folder
  };
  const Tree tree = Tree::build(rows);
  EXPECT_EQ(tree.nodes().size(), 5u);  // root, a, a/x, a/y, e
  const auto& a = tree.node(at(tree, {"a"}));
  // Both rows name the same folder. The later time replaces 42, while the flags are combined, so
  // one false is enough whatever the order.
  EXPECT_EQ(a.modified, 43);
  EXPECT_FALSE(a.flag);
  EXPECT_EQ(a.files, 2u);
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(paths_of(tree, a.children), (std::vector<std::string>{"a/x", "a/y"}));
  const auto& e = tree.node(at(tree, {"e"}));
  EXPECT_EQ(e.modified, 7);
  EXPECT_EQ(e.files, 0u);
  EXPECT_TRUE(e.children.empty());
  // The file rows "/" and "" have no name left and add nothing to the count.
  EXPECT_EQ(tree.node(0).files, 2u);
}

TEST(AppTreeBuild, ChildrenFoldersFirstThenByLowerCasedNameStable) {
  const std::vector<ListEntry> rows = {file("B.txt"), file("c"),   file("a/in"), file("x", 1), file("X", 2),
                                       file("x", 3),  file("ab"),  file("abc"),  dir("Zed"),   file("éa"),
                                       file("Éb"),    file("ea")};
  const Tree tree = Tree::build(rows);
  // The lambda is called at once, and binding its result to a const reference keeps that vector
  // alive until the end of the test.
  const auto& names = [&] {
    std::vector<std::string> out;
    for (const auto i : tree.node(0).children) out.push_back(tree.node(i).name);
    return out;
  }();
  // "x" and "X" compare equal and keep the listing's order; "é" (C3 A9) sorts after ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Zed", "ab", "abc", "B.txt", "c", "ea", "x", "X", "x", "éa",
                                             "Éb"}));
  // The three files share the key "x", so only their sizes 1, 2 and 3 can show that the sort kept
  // their order. Two of them even have the same path: file rows are not merged as folder rows are.
  std::vector<std::uint64_t> sizes;
  for (const auto i : tree.node(0).children)
    if (tree.node(i).name == "x" || tree.node(i).name == "X") sizes.push_back(tree.node(i).size);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 2, 3}));
  const auto& children = tree.node(0).children;
  // Asks whether a child sorts before its predecessor, which is also false for equal keys, so ties
  // pass.
  for (std::size_t i = 1; i < children.size(); ++i)
    EXPECT_FALSE(Tree::child_is_less(tree, children[i], children[i - 1])) << i;
}

TEST(AppTreeBuild, SumsSaturate) {
  // Two files of 2^63 add up to 2^64, one more than the type holds. A plain sum would wrap to 0;
  // the saturating one stays at the maximum, also when the root adds the small file's 1.
  const std::uint64_t half = std::uint64_t{1} << 63;
  const std::vector<ListEntry> rows = {file("big/one", half, half), file("big/two", half, half), file("small", 1, 1)};
  const Tree tree = Tree::build(rows);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  for (const std::size_t i : {std::size_t{0}, at(tree, {"big"})}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tree.node(i).size, max);
    EXPECT_EQ(tree.node(i).stored, max);
  }
  // The count is summed apart from the sizes and remains exact.
  EXPECT_EQ(tree.node(0).files, 3u);
}

TEST(AppTreeFind, FollowsFolderNamesExactly) {
  // The folder dup is first made by the path of its file; its own row comes later and only fills
  // in the time.
  const std::vector<ListEntry> rows = {file("a/b/c"), file("x"), file("dup/1"), dir("dup", 5)};
  const Tree tree = Tree::build(rows);
  EXPECT_EQ(tree.find(std::vector<std::string>{}), 0u);
  EXPECT_EQ(tree.node(at(tree, {"a", "b"})).path, "a/b");
  EXPECT_EQ(tree.find(std::vector<std::string>{"A"}), std::nullopt);       // case matters
  EXPECT_EQ(tree.find(std::vector<std::string>{"x"}), std::nullopt);       // a file is no folder
  EXPECT_EQ(tree.find(std::vector<std::string>{"a", "c"}), std::nullopt);  // not a direct child
  EXPECT_EQ(tree.find(std::vector<std::string>{"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(tree.node(at(tree, {"dup"})).modified, 5);
}

TEST(AppTreeSearch, FindsNamesInAnyCaseInPreOrder) {
  const std::vector<ListEntry> rows = {
      file("docs/report.pdf"), file("Reports/2024/q1.xlsx"), file("Reports/rep.txt"), file("other.txt"),
      file("Документи/ЗВІТ.pdf"), file("Λόγος/ΛΌΓΟΣ.txt"), file("misc/Ελληνικά.odt"),
  };
  const Tree tree = Tree::build(rows);
  // Only names are compared, not paths, so Reports/2024/q1.xlsx is no hit although its path holds
  // "rep". The order follows the sorted tree: docs comes before Reports, and a folder before what
  // is in it.
  EXPECT_EQ(paths_of(tree, tree.search("  REP ")),
            (std::vector<std::string>{"docs/report.pdf", "Reports", "Reports/rep.txt"}));
  // A no-break space and an em space are trimmed like the tab.
  EXPECT_EQ(paths_of(tree, tree.search("\u00A0\tq1\u2003")), (std::vector<std::string>{"Reports/2024/q1.xlsx"}));
  EXPECT_TRUE(tree.search("   ").empty());
  EXPECT_TRUE(tree.search("").empty());
  EXPECT_TRUE(tree.search("nothing like it").empty());
  // Cyrillic and Greek letters match whatever their case; a final sigma matches a sigma.
  EXPECT_EQ(paths_of(tree, tree.search("звіт")), (std::vector<std::string>{"Документи/ЗВІТ.pdf"}));
  EXPECT_EQ(paths_of(tree, tree.search("ДОКУМЕНТИ")), (std::vector<std::string>{"Документи"}));
  // The query ends in a final sigma, while the capital name lower-cases to a plain one. Both fold
  // to the same key.
  EXPECT_EQ(paths_of(tree, tree.search("λόγος")), (std::vector<std::string>{"Λόγος", "Λόγος/ΛΌΓΟΣ.txt"}));
  EXPECT_EQ(paths_of(tree, tree.search("ΕΛΛΗΝΙΚΆ")), (std::vector<std::string>{"misc/Ελληνικά.odt"}));
  // Every node can be found, the root never.
  EXPECT_EQ(tree.search(".").size(), 7u);
}

}  // namespace
