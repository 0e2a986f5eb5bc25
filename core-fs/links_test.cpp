/*
 * Checks links::check_symlink in two ways: tables of targets with the expected cleaned text or
 * refusal kind, and real links written in a temporary folder. The disk half writes whatever the
 * check accepts, then walks paths through those links with a resolver of its own and requires the
 * end to lie beneath the root. That resolver shares no code with the check, so a hole in the text
 * rule shows up as a path that leaves the folder.
 */
#include "core-fs/links.hpp"

#include "core-fs/names.hpp"
#include "core-fs/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

namespace core_fs {
namespace {

using RejectKind = LinkReject::Kind;
namespace fs = std::filesystem;

// Built on the first call and then shared, so nothing is read from the settings before the tests
// run.
const NameRules& rules() {
  static const NameRules r = NameRules::from_settings(testing::default_settings());
  return r;
}

// The result is dereferenced unchecked, so pass only link paths that the name rules accept.
RelPath at(std::string_view text) { return *path::sanitize_path(text, rules()); }

// The accepting table fills `cleaned` and leaves `reject` alone; the refusing table does the
// reverse.
struct LinkCase {
  std::string link;
  std::string target;
  std::optional<std::string> cleaned;  // none: refused with `reject`
  RejectKind reject = RejectKind::Invalid;
};

TEST(CheckSymlink, KeepsTargetsThatStayInsideAndCleansThem) {
  // The link a/b/l sits at depth two, so two leading ".." reach the root exactly and are still
  // allowed. A digit before a colon is an ordinary name, and so is "...". The last case names the
  // link itself: a loop is accepted, since it leads nowhere outside.
  const std::vector<LinkCase> cases = {
      {"a/b/l", "../../x", "../../x"},
      {"a/b/l", "..", ".."},
      {"a/b/l", "../..", "../.."},
      {"a/b/l", "./../x/./y/", "../x/y"},
      {"l", "x", "x"},
      {"l", "./x//y/.", "x/y"},
      {"l", "1:x", "1:x"},
      {"l", "x/y/z", "x/y/z"},
      {"l", "...", "..."},
      {"a/l", "../a/l", "../a/l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    auto result = links::check_symlink(at(c.link), c.target, SymlinkPolicy::RelativeInside);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, fs::path(*c.cleaned));
  }
}

TEST(CheckSymlink, RefusesTargetsThatLeaveOrCannotBeJudged) {
  // Three ".." from depth two, or one from depth zero, are an escape. A letter with a colon counts
  // as absolute even without a slash after it. The NUL case passes its length, as the string would
  // otherwise end at "x".
  const std::vector<LinkCase> cases = {
      {"a/b/l", "../../../x", std::nullopt, RejectKind::Escape},
      {"l", "../x", std::nullopt, RejectKind::Escape},
      {"l", "..", std::nullopt, RejectKind::Escape},
      {"l", "./../x", std::nullopt, RejectKind::Escape},
      // A ".." after a name could climb out through a link of that name.
      {"a/b/l", "x/../../y", std::nullopt, RejectKind::Invalid},
      {"a/b/l", "x/../y", std::nullopt, RejectKind::Invalid},
      {"a/b/l", "../x/..", std::nullopt, RejectKind::Invalid},
      {"l", ".", std::nullopt, RejectKind::Invalid},
      {"l", "./", std::nullopt, RejectKind::Invalid},
      {"l", "", std::nullopt, RejectKind::Invalid},
      {"l", "a\\b", std::nullopt, RejectKind::Invalid},
      {"l", "..\\..\\x", std::nullopt, RejectKind::Invalid},
      {"l", std::string("x\0y", 3), std::nullopt, RejectKind::Invalid},
      {"l", "/etc/passwd", std::nullopt, RejectKind::Absolute},
      {"a/b/l", "//x", std::nullopt, RejectKind::Absolute},
      {"l", "C:x", std::nullopt, RejectKind::Absolute},
      {"l", "z:/x", std::nullopt, RejectKind::Absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    auto result = links::check_symlink(at(c.link), c.target, SymlinkPolicy::RelativeInside);
    ASSERT_FALSE(result) << "accepted as " << *result;
    EXPECT_EQ(result.error().kind, c.reject) << result.error().display();
  }
}

TEST(CheckSymlink, SkipPolicyDisablesEveryLink) {
  // The policy wins over the target's own faults: the absolute and the empty target would be
  // Absolute and Invalid under RelativeInside, yet here they too give Disabled.
  for (const std::string target : {"x", "../x", "/etc/passwd", ""}) {
    auto result = links::check_symlink(at("a/l"), target, SymlinkPolicy::Skip);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RejectKind::Disabled);
  }
}

TEST(LinkReject, DisplaysTheExactTexts) {
  EXPECT_EQ(LinkReject{RejectKind::Disabled}.display(), "посилання вимкнено налаштуваннями");
  EXPECT_EQ(LinkReject{RejectKind::Absolute}.display(), "абсолютна ціль посилання");
  EXPECT_EQ(LinkReject{RejectKind::Escape}.display(), "ціль посилання виходить за корінь");
  EXPECT_EQ(LinkReject{RejectKind::Invalid}.display(), "порожня або недопустима ціль посилання");
}

// Links written on a real disk in a folder inside a parent folder: whatever an accepted set of
// links is, no path through them may resolve outside the folder.
class LinksOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kx-links-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    parent_ = pattern;
    root_ = parent_ / "root";
    // The folder must exist before canonical can resolve it. The canonical form matters because
    // resolve() climbs by cutting the last name off a path, which is the true parent only if no
    // part of root_ is a link.
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(parent_); }

  // Writes the link if the check accepts it; true when written.
  bool place(std::string_view link, std::string_view target) {
    const RelPath where = at(link);
    auto cleaned = links::check_symlink(where, target, SymlinkPolicy::RelativeInside);
    // A refusal is a normal outcome, since the random test feeds in many targets that must not be
    // written.
    if (!cleaned) return false;
    fs::create_directories((root_ / where.to_path()).parent_path());
    fs::create_symlink(*cleaned, root_ / where.to_path());
    return true;
  }

  // Follows links the way the system does, component by component. A missing last component
  // is where a new file would be created, so it counts; a missing folder before it, or a loop,
  // reaches nothing.
  std::optional<fs::path> resolve(const std::string& place) const {
    std::deque<std::string> pending;
    for (const auto& piece : fs::path(place)) pending.push_back(piece.string());
    fs::path current = root_;
    int links_followed = 0;
    // `pending` holds the names still to walk. A link's target goes in front of what is left: with
    // x -> "../..", the rest "x/y" becomes "..", "..", "y".
    while (!pending.empty()) {
      const std::string piece = pending.front();
      pending.pop_front();
      if (piece == "." || piece.empty()) continue;
      if (piece == "..") {
        // `current` never ends in a link, because links are replaced by their targets before it
        // moves. Climbing therefore starts from where a link led, not from the folder that holds
        // it.
        current = current.parent_path();
        continue;
      }
      const fs::path next = current / piece;
      std::error_code ec;
      // The link itself must be seen here, so the status may not follow it; the error code keeps a
      // missing name from throwing.
      const fs::file_status status = fs::symlink_status(next, ec);
      if (fs::is_symlink(status)) {
        // Linux also gives up after 40 links in one path, so a loop ends here as it would there.
        if (++links_followed > 40) return std::nullopt;
        const fs::path target = fs::read_symlink(next);
        // An absolute target restarts at the system root, so one that was wrongly accepted would
        // be found outside the folder.
        if (target.is_absolute()) current = "/";
        std::vector<std::string> inserted;
        for (const auto& t : target) {
          if (t != "/") inserted.push_back(t.string());
        }
        pending.insert(pending.begin(), inserted.begin(), inserted.end());
      } else if (fs::exists(status)) {
        current = next;
      } else {
        if (!pending.empty()) return std::nullopt;
        current = next;
      }
    }
    return current;
  }

  bool resolves_inside(const std::string& place) const {
    const std::optional<fs::path> resolved = resolve(place);
    if (!resolved) return true;
    // Compared name by name, so a sibling such as "root2" does not pass for "root" as it would
    // with a text prefix. Inside means that the whole of root_ was matched.
    const auto [end, unused] = std::mismatch(root_.begin(), root_.end(), resolved->begin(), resolved->end());
    return end == root_.end();
  }

  fs::path parent_;
  fs::path root_;
};

TEST_F(LinksOnDisk, ChainedLinksCannotClimbOut) {
  // a/b/x points at the root itself, which is allowed; a/b/l would then climb two more levels
  // through x and leave the folder.
  EXPECT_TRUE(place("a/b/x", "../.."));
  EXPECT_FALSE(place("a/b/l", "x/../../y"));
  EXPECT_TRUE(resolves_inside("a/b/x"));
  // Passes the link twice: a/b/x leads to the root, a/b/x again to the root, and the missing y
  // counts as a new file there.
  EXPECT_TRUE(resolves_inside("a/b/x/a/b/x/y"));
  EXPECT_FALSE(fs::is_symlink(root_ / "a/b/l"));
}

TEST_F(LinksOnDisk, RandomLinkSetsStayInside) {
  const std::vector<std::string> places = {"l1", "a/l2", "a/b/l3", "a/b/c/l4", "d/l5", "a/b/l6"};
  // Weighted towards climbing and towards passing through other links.
  const std::vector<std::string> pieces = {"..", "..", "..", ".", "a", "b", "d",
                                           "l1", "l2", "l3", "l4", "l5", "l6"};
  // "new" is never created, so it tests where a file written through a link would land.
  const std::vector<std::string> names = {"a", "b", "c", "d", "l1", "l2", "l3", "l4", "l5", "l6", "new"};
  fs::create_directories(root_ / "a/b/c");
  fs::create_directories(root_ / "d");
  // A fixed seed and plain remainders, whose results the standard fixes, make a failing round come
  // back on every run.
  std::mt19937 random(1234);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Removes the link, not what it points at. The folders above each place are real ones and stay
    // for the next round.
    for (const auto& link : places) fs::remove(root_ / link);
    std::string placed;
    for (const auto& link : places) {
      std::string target;
      const std::size_t length = 1 + random() % 4;
      for (std::size_t i = 0; i < length; ++i) {
        if (i) target += '/';
        target += pieces[random() % pieces.size()];
      }
      // Only accepted links are listed, so a failure message holds the exact set needed to repeat
      // it.
      if (place(link, target)) placed += link + " -> " + target + "; ";
    }
    // Each link, and each name one level beyond it.
    for (const auto& link : places) {
      ASSERT_TRUE(resolves_inside(link)) << placed << "resolving " << link;
      for (const auto& name : names) {
        ASSERT_TRUE(resolves_inside(link + "/" + name)) << placed << "resolving " << link << "/" << name;
      }
    }
  }
}

}  // namespace
}  // namespace core_fs
