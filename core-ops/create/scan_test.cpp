#include "core-ops/create/scan.hpp"

#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

plan::PlanCtx new_ctx() { return plan::PlanCtx(core_log::Catalog(testing::registry_in("en").messages())); }

std::string kind_name(const ItemKind& kind) {
  if (std::holds_alternative<item_kind::Dir>(kind)) return "dir";
  if (std::holds_alternative<item_kind::File>(kind)) return "file";
  if (std::holds_alternative<item_kind::Hardlink>(kind)) return "hardlink";
  return "symlink";
}

// src/ holds two hard links, a link to a folder, a link written with a backslash, a pipe, a
// subfolder and the file that stands for the archive being written.
struct Fixture {
  TempDir dir;
  fs::path src = dir / "src";
  Fixture() {
    fs::create_directories(src / "sub");
    testing::write_file(src / "a", "hello");
    fs::create_hard_link(src / "a", src / "b");
    testing::write_file(src / "big", std::string(100, 'x'));
    testing::write_file(src / "sub" / "c.txt", "abc");
    testing::write_file(src / "archive.kstx", "old");
    fs::create_directory_symlink("sub", src / "dirlink");
    fs::create_symlink("..\\x", src / "back");
    EXPECT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
  }
};

std::vector<Item> scan_source(const fs::path& source, std::vector<fs::path> skip, plan::PlanCtx& ctx,
                              std::uint64_t* total = nullptr) {
  Scanner scanner(Masks(), std::move(skip), ctx);
  scan(scanner, source, source.filename().string(), std::nullopt);
  if (total != nullptr) *total = scanner.total;
  return scanner.items;
}

TEST(CreateScan, OrdersParentsAndLinksOfAFixture) {
  Fixture fixture;
  auto ctx = new_ctx();
  std::uint64_t total = 0;
  const auto items = scan_source(fixture.src, {fixture.src / "archive.kstx"}, ctx, &total);

  std::vector<std::string> listed;
  for (const auto& item : items) listed.push_back(item.name + " " + kind_name(item.kind));
  EXPECT_EQ(listed, (std::vector<std::string>{"src dir", "src/a file", "src/b hardlink",
                                              "src/back symlink", "src/big file", "src/dirlink symlink",
                                              "src/sub dir", "src/sub/c.txt file"}));
  ASSERT_EQ(items.size(), 8U);
  EXPECT_FALSE(items[0].parent.has_value());
  for (std::size_t i = 1; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    ASSERT_TRUE(items[i].parent.has_value());
    EXPECT_LT(*items[i].parent, i);
    EXPECT_EQ(items[*items[i].parent].name + "/" + items[i].path.filename().string(), items[i].name);
    EXPECT_EQ(items[*items[i].parent].path / items[i].path.filename(), items[i].path);
  }
  EXPECT_EQ(std::get<item_kind::Hardlink>(items[2].kind).first, 1U);
  EXPECT_EQ(items[1].size, 5U);
  EXPECT_EQ(items[2].size, 0U);
  EXPECT_EQ(items[1].file_id, items[2].file_id);
  EXPECT_TRUE(items[1].file_id.has_value());
  EXPECT_EQ(std::get<item_kind::Symlink>(items[3].kind).target, "../x");
  EXPECT_EQ(std::get<item_kind::Symlink>(items[5].kind).target, "sub");
  EXPECT_EQ(total, 5U + 100U + 3U);
  EXPECT_TRUE(ctx.issues().empty()) << "a pipe is left out without a warning";
}

TEST(CreateScan, AgreesWithAnIndependentListing) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  Fixture fixture;
  const std::string script = R"(
import os, stat, sys
seen = set()
def walk(path, name):
    if os.fsencode(path) == os.fsencode(sys.argv[2]): return
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode):
        print(name, 'dir', 0)
        for entry in sorted(os.listdir(os.fsencode(path))):
            walk(os.path.join(path, os.fsdecode(entry)), name + '/' + os.fsdecode(entry))
    elif stat.S_ISREG(st.st_mode):
        key = (st.st_dev, st.st_ino)
        if st.st_nlink > 1 and key in seen:
            print(name, 'hardlink', 0)
        else:
            seen.add(key)
            print(name, 'file', st.st_size)
    elif stat.S_ISLNK(st.st_mode):
        print(name, 'symlink', 0)
walk(sys.argv[1], os.path.basename(sys.argv[1]))
)";
  testing::write_file(fixture.dir / "list.py", script);
  const auto expected = sys::testing::command_output(
      "/usr/bin/python3 " + sys::testing::shell_quote((fixture.dir / "list.py").string()) + " " +
      sys::testing::shell_quote(fixture.src.string()) + " " +
      sys::testing::shell_quote((fixture.src / "archive.kstx").string()));
  ASSERT_TRUE(expected.has_value());

  auto ctx = new_ctx();
  std::ostringstream listed;
  for (const auto& item : scan_source(fixture.src, {fixture.src / "archive.kstx"}, ctx))
    listed << item.name << ' ' << kind_name(item.kind) << ' ' << item.size << '\n';
  EXPECT_EQ(listed.str(), *expected);
}

// A listing long enough to have its entries' status read on several threads gives the walk
// of one thread: the same items in the same order, links resolved to the same first names.
TEST(CreateScan, LongListingsReadOnSeveralThreadsWalkTheSame) {
  Fixture fixture;
  for (int i = 0; i < 150; ++i) {
    const fs::path file = fixture.src / ("n" + std::to_string(i));
    testing::write_file(file, std::string(static_cast<std::size_t>(i), 'n'));
    if (i % 10 == 0) fs::create_hard_link(file, fixture.src / ("hard" + std::to_string(i)));
  }
  fs::create_directories(fixture.src / "sub" / "more");
  const auto walk = [&](std::size_t threads) {
    auto ctx = new_ctx();
    Scanner scanner(Masks({"n1?"}), {fixture.src / "archive.kstx"}, ctx);
    scanner.threads = threads;
    scan(scanner, fixture.src, "src", std::nullopt);
    std::ostringstream out;
    for (const auto& item : scanner.items) {
      out << item.name << ' ' << kind_name(item.kind) << ' ' << item.size << ' ' << item.parent.value_or(999999);
      if (const auto* link = std::get_if<item_kind::Hardlink>(&item.kind)) out << " -> " << link->first;
      out << '\n';
    }
    out << "total " << scanner.total << " issues " << ctx.issues().size();
    return out.str();
  };
  const std::string one = walk(1);
  EXPECT_NE(one.find("src/n20 hardlink"), std::string::npos) << "the first name met keeps the content";
  EXPECT_EQ(one.find("src/n12 "), std::string::npos) << "masked out";
  EXPECT_EQ(walk(4), one);
}

// A walk of `src` on `threads` threads, masking "*.me" and skipping `skipped`, as text: each
// item with its kind, size, parent and link target, then the walk's notices and its total.
std::string walk_text(const fs::path& src, const fs::path& skipped, std::size_t threads) {
  auto ctx = new_ctx();
  Scanner scanner(Masks({"*.me"}), {skipped}, ctx);
  scanner.threads = threads;
  scan(scanner, src, "src", std::nullopt);
  std::ostringstream out;
  for (const auto& item : scanner.items) {
    out << item.name << ' ' << kind_name(item.kind) << ' ' << item.size << ' ' << item.parent.value_or(999999);
    if (const auto* link = std::get_if<item_kind::Hardlink>(&item.kind)) out << " -> " << link->first;
    out << '\n';
  }
  for (const auto& issue : ctx.issues()) out << issue.notice.entry.value_or("") << ": " << issue.notice.text << '\n';
  out << "total " << scanner.total;
  return out.str();
}

// Subfolders walked on helper threads are taken in order: hard links are matched across them
// in the order of a walk on one thread (the first name met keeps the content, whichever
// subfolder it lies in), masks and skipped paths apply inside them, and what cannot be read
// is said in the same order.
TEST(CreateScan, SubfoldersWalkedOnSeveralThreadsWalkTheSame) {
  TempDir dir;
  const fs::path src = dir / "src";
  for (const char* folder : {"a/deep/er", "b", "c/x", "d", "e/locked", "f/locked"}) fs::create_directories(src / folder);
  testing::write_file(src / "0top", "top");
  testing::write_file(src / "a" / "deep" / "er" / "one", "1");
  testing::write_file(src / "b" / "two", "22");
  testing::write_file(src / "c" / "x" / "three", "333");
  testing::write_file(src / "d" / "skip.me", "skipped");
  testing::write_file(src / "d" / "old.kstx", "old");
  testing::write_file(src / "e" / "locked" / "inside", "x");
  testing::write_file(src / "f" / "locked" / "inside", "y");
  testing::write_file(src / "g", "after the folders");
  fs::create_hard_link(src / "0top", src / "c" / "x" / "top-again");       // walk, then subfolder
  fs::create_hard_link(src / "a" / "deep" / "er" / "one", src / "d" / "one-again");  // across subfolders
  fs::create_hard_link(src / "b" / "two", src / "b" / "two-again");          // within one
  fs::create_hard_link(src / "c" / "x" / "three", src / "g-three");          // subfolder, then walk
  fs::create_symlink("../b/two", src / "a" / "to-two");
  // A listing long enough for its statuses to be read on threads of its own.
  for (int i = 0; i < 70; ++i) testing::write_file(src / "c" / ("n" + std::to_string(i)), "n");
  fs::permissions(src / "e" / "locked", fs::perms::none);
  fs::permissions(src / "f" / "locked", fs::perms::none);
  testing::as_unprivileged(dir.path(), [&] {
    const auto walk = [&](std::size_t threads) { return walk_text(src, src / "d" / "old.kstx", threads); };
    const std::string one = walk(1);
    for (const char* expected : {"src/c/x/top-again hardlink 0 ", "src/d/one-again hardlink 0 ",
                                 "src/b/two-again hardlink 0 ", "src/g-three hardlink 0 ", "src/e/locked: ",
                                 "src/f/locked: ", "total 96"}) {
      EXPECT_NE(one.find(expected), std::string::npos) << expected << " in\n" << one;
    }
    EXPECT_EQ(one.find("skip.me"), std::string::npos) << "masked out";
    EXPECT_EQ(one.find("old.kstx"), std::string::npos) << "skipped";
    EXPECT_LT(one.find("src/e/locked: "), one.find("src/f/locked: "));
    for (const std::size_t threads : {std::size_t{2}, std::size_t{4}, std::size_t{16}}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(walk(threads), one);
    }
  });
}

// A subtree far larger than its siblings is split again on the threads they are done with:
// what its own subfolders' helpers found (links across them and to the rest of the walk,
// places that cannot be read, masked and skipped names) reaches the walk in the order of a
// walk on one thread.
TEST(CreateScan, SubfoldersOfASubtreeWalkedApartWalkTheSame) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "a");
  testing::write_file(src / "a" / "first", "first");
  testing::write_file(src / "z", "last");
  // Enough in each of its subfolders that helpers start before its own thread has walked them all.
  for (int i = 0; i < 16; ++i) {
    const fs::path folder = src / "big" / ("p" + std::to_string(i));
    fs::create_directories(folder / "q" / "r");
    for (int f = 0; f < 40; ++f) testing::write_file(folder / ("f" + std::to_string(f)), std::string(static_cast<std::size_t>(i + f), 'x'));
    testing::write_file(folder / "q" / "r" / "deep", std::to_string(i));
    testing::write_file(folder / "q" / "drop.me", "masked");
  }
  fs::create_hard_link(src / "a" / "first", src / "big" / "p3" / "q" / "first-again");        // walk, then nested
  fs::create_hard_link(src / "big" / "p1" / "f2", src / "big" / "p9" / "q" / "r" / "f2-again");  // nested, both
  fs::create_hard_link(src / "big" / "p7" / "f5", src / "z-again");                         // nested, then walk
  testing::write_file(src / "big" / "p5" / "old.kstx", "old");
  for (const char* locked : {"big/p2/q/locked", "big/p10/locked"}) {
    fs::create_directories(src / locked);
    testing::write_file(src / locked / "inside", "x");
  }
  fs::permissions(src / "big" / "p2" / "q" / "locked", fs::perms::none);
  fs::permissions(src / "big" / "p10" / "locked", fs::perms::none);
  testing::as_unprivileged(dir.path(), [&] {
    const auto walk = [&](std::size_t threads) { return walk_text(src, src / "big" / "p5" / "old.kstx", threads); };
    const std::string one = walk(1);
    for (const char* expected : {"src/big/p3/q/first-again hardlink 0 ", "src/big/p9/q/r/f2-again hardlink 0 ",
                                 "src/z-again hardlink 0 ", "src/big/p2/q/locked: ", "src/big/p10/locked: "}) {
      EXPECT_NE(one.find(expected), std::string::npos) << expected << " in\n" << one;
    }
    EXPECT_EQ(one.find("drop.me"), std::string::npos) << "masked out";
    EXPECT_EQ(one.find("old.kstx"), std::string::npos) << "skipped";
    EXPECT_LT(one.find("src/big/p10/locked: "), one.find("src/big/p2/q/locked: ")) << "byte order: p10 before p2";
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{16}}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(walk(threads), one);
    }
  });
}

TEST(CreateScan, FolderThatCannotBeListedKeepsItsItemAndWarnsOnce) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "locked");
  testing::write_file(src / "locked" / "inside", "x");
  testing::write_file(src / "z", "z");
  fs::permissions(src / "locked", fs::perms::none);
  testing::as_unprivileged(dir.path(), [&] {
    auto ctx = new_ctx();
    const auto items = scan_source(src, {}, ctx);
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"src", "src/locked", "src/z"}));
    ASSERT_EQ(ctx.issues().size(), 1U);
    const auto& issue = ctx.issues().front();
    EXPECT_EQ(issue.level, plan::IssueLevel::Warn);
    EXPECT_EQ(issue.notice.msg_id, "error.target_unavailable");
    EXPECT_NE(issue.notice.text.find((src / "locked").string()), std::string::npos) << issue.notice.text;
  });
}

TEST(CreateScan, MissingSourceWarnsAndMasksCutWholeFolders) {
  TempDir dir;
  fs::create_directories(dir / "docs" / "deep");
  testing::write_file(dir / "docs" / "deep" / "a.txt", "a");
  auto ctx = new_ctx();
  Scanner scanner(Masks({"/docs"}), {}, ctx);
  scan(scanner, dir / "docs", "docs", std::nullopt);
  scan(scanner, dir / "gone", "gone", std::nullopt);
  EXPECT_TRUE(scanner.items.empty());
  ASSERT_EQ(ctx.issues().size(), 1U);
  EXPECT_EQ(ctx.issues().front().notice.entry, std::optional<std::string>("gone"));
}

TEST(CreateScan, OpensEveryFolderWithoutFollowingLinks) {
  if (const char* traced = std::getenv("KX_SCAN_TRACED")) {
    auto ctx = new_ctx();
    (void)scan_source(traced, {}, ctx);
    return;
  }
  Fixture fixture;
  const auto trace = testing::traced_opens("CreateScan.OpensEveryFolderWithoutFollowingLinks", "KX_SCAN_TRACED",
                                           fixture.src.string(), fixture.dir / "trace");
  if (!trace) GTEST_SKIP() << "strace is not installed or cannot trace here";
  int folders = 0;
  for (const auto& line : *trace) {
    if (line.find(fixture.src.string()) == std::string::npos && line.find("\"sub\"") == std::string::npos)
      continue;
    if (line.find("O_DIRECTORY") == std::string::npos) continue;
    ++folders;
    EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
  }
  EXPECT_EQ(folders, 2) << "src and src/sub";
}

TEST(CreateLinkText, ReplacesBackslashesAndBadBytes) {
  EXPECT_EQ(link_text("..\\x"), "../x");
  EXPECT_EQ(link_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

// Names that meet in one archive name are kept apart by the rename pattern, in scan order, and
// every name that changed on the way is marked with the name it had on disk.
TEST(CreateScan, SettledNamesNeverMeetInOneFolder) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "d\xFF");
  testing::write_file(src / "a\xFF", "1");
  testing::write_file(src / "a\xFE", "2");
  testing::write_file(src / "a\xEF\xBF\xBD", "3");      // U+FFFD itself, a valid name
  testing::write_file(src / "e\xCC\x81.txt", "4");      // e and a combining acute: NFD
  testing::write_file(src / "\xC3\xA9.txt", "5");       // é composed: NFC, the same stored name
  testing::write_file(src / "d\xFF" / "x\x80", "6");
  auto ctx = new_ctx();
  auto items = scan_source(src, {}, ctx);
  settle_names(items, core_fs::FsSettings::from_registry(testing::registry_in("en")));

  std::vector<std::string> got;
  for (const auto& item : items) got.push_back(item.name + (item.renamed_from ? " <- " + *item.renamed_from : ""));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "src",
                     "src/a\xEF\xBF\xBD",
                     "src/a\xEF\xBF\xBD (2) <- a\\xFE",
                     "src/a\xEF\xBF\xBD (3) <- a\\xFF",
                     "src/d\xEF\xBF\xBD <- d\\xFF",
                     "src/d\xEF\xBF\xBD/x\xEF\xBF\xBD <- x\\x80",
                     "src/\xC3\xA9.txt",
                     "src/\xC3\xA9 (2).txt <- \xC3\xA9.txt",
                 }));
}

}  // namespace
}  // namespace core_ops::create
