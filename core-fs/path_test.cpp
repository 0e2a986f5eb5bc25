/*
 * Pins down which path texts become a RelPath, which are refused, and the exact refusal each one
 * earns. Tables of accepted and refused texts go through sanitize_path; names_root,
 * check_component and join are then tested at the points where their rules differ from it. The
 * expected limits, 1024 bytes per component and 512 components, come from the default settings
 * behind path_rules(), so changing those defaults means changing the numbers here. The last tests
 * fix how paths and refusals are shown as text.
 */
#include "core-fs/path.hpp"

#include "core-fs/names.hpp"
#include "core-fs/test_support.hpp"

#include <gtest/gtest.h>

namespace core_fs {
namespace {

using Kind = PathReject::Kind;
using Components = std::vector<std::string>;

// Built on first use and kept for the whole run, so the returned reference stays valid.
const NameRules& path_rules() {
  static const NameRules r = NameRules::from_settings(testing::default_settings());
  return r;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Starts with one "d" and adds the rest, so deep_path(3) is "d/d/d". The smallest result is "d",
// even for 0.
std::string deep_path(std::size_t components) {
  std::string out = "d";
  for (std::size_t i = 1; i < components; ++i) out += "/d";
  return out;
}

struct Accepted {
  std::string text;
  // Must not be empty: the test compares name() with the last entry.
  Components components;
};

TEST(SanitizePath, SplitsOnBothSeparatorsAndDropsEmptyAndDotPieces) {
  const std::vector<Accepted> cases = {
      {"a/b", {"a", "b"}},
      {"a\\b", {"a", "b"}},
      {"a//b/./c", {"a", "b", "c"}},
      {"a/b/", {"a", "b"}},
      {"./a", {"a"}},
      {"1:x", {"1:x"}},            // not a drive letter: the colon stays in the component
      {"é:x", {"é:x"}},            // nor is a non-ASCII letter
      {"a..b/...x", {"a..b", "...x"}},
      {" a", {" a"}},
      {repeat("x", 1024), {repeat("x", 1024)}},
  };
  // The three accessors work differently on the same text: one splits it, one counts slashes, one
  // looks for the last slash. Each row checks that they agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = path::sanitize_path(c.text, path_rules());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->components(), c.components);
    EXPECT_EQ(result->depth(), c.components.size());
    EXPECT_EQ(result->name(), c.components.back());
  }
}

struct Refused {
  std::string text;
  // Compared as a whole, so the offending component or the limit must match as well as the kind.
  PathReject reject;
};

TEST(SanitizePath, RefusesEveryWayOut) {
  const std::vector<Refused> cases = {
      {"", PathReject::of(Kind::Empty)},
      {".", PathReject::of(Kind::Empty)},
      {"./", PathReject::of(Kind::Empty)},
      {"/", PathReject::of(Kind::Absolute)},
      {"\\", PathReject::of(Kind::Absolute)},
      {"/etc/passwd", PathReject::of(Kind::Absolute)},
      {"\\x", PathReject::of(Kind::Absolute)},
      {"C:/x", PathReject::of(Kind::DriveLetter)},
      {"c:x", PathReject::of(Kind::DriveLetter)},
      {"z:", PathReject::of(Kind::DriveLetter)},
      {"\\\\server\\share", PathReject::of(Kind::NetworkPrefix)},
      {"//server/share", PathReject::of(Kind::NetworkPrefix)},
      {"/\\x", PathReject::of(Kind::NetworkPrefix)},
      {"\\\\?\\C:\\x", PathReject::of(Kind::NetworkPrefix)},
      {"..", PathReject::of(Kind::Escape)},
      {"a/..", PathReject::of(Kind::Escape)},
      {"a/../b", PathReject::of(Kind::Escape)},  // even where it would stay inside
      {"a\\..\\b", PathReject::of(Kind::Escape)},
      {"...", PathReject::with_component(Kind::DotsAndSpaces, "...")},
      {"a/   /b", PathReject::with_component(Kind::DotsAndSpaces, "   ")},
      {"a/. ./b", PathReject::with_component(Kind::DotsAndSpaces, ". .")},
      {repeat("x", 1025), PathReject::with_limit(Kind::TooLong, 1024)},
      {deep_path(513), PathReject::with_limit(Kind::TooDeep, 512)},
      // NUL wins over everything but emptiness, wherever it stands.
      {std::string("a/b\0c", 5), PathReject::of(Kind::Nul)},
      {std::string("/\0", 2), PathReject::of(Kind::Nul)},
      {std::string("../\0", 4), PathReject::of(Kind::Nul)},
      // The first refused component wins over the depth.
      {deep_path(600) + "/..", PathReject::of(Kind::Escape)},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because some rows are very long: deep_path(600) alone is 1199.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto result = path::sanitize_path(c.text, path_rules());
    // The message is built only when the assertion fails, which is when result does hold a path to
    // show.
    ASSERT_FALSE(result) << "accepted as " << result->display();
    EXPECT_EQ(result.error(), c.reject) << result.error().display();
  }
}

// Together with the refused row of 513 components, this fixes the limit at exactly 512.
TEST(SanitizePath, AcceptsExactlyTheDepthLimit) {
  auto result = path::sanitize_path(deep_path(512), path_rules());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->components().size(), 512u);
}

TEST(NamesRoot, OnlyDotsAndSeparatorsThatLeaveNoComponent) {
  for (const std::string_view text : {".", "./", ".//", "././", ".\\", "./.\\"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(path::names_root(text));
    // The same texts are still refused as paths: naming the root is not a place inside it.
    EXPECT_EQ(path::sanitize_path(text, path_rules()).error(), PathReject::of(Kind::Empty));
  }
  // Each text fails for one of three reasons: it is empty or starts with a separator, it contains
  // "..", or it holds some other character, such as the space in ". " or the letter in "a/.".
  for (const std::string_view text : {"", "/", "/.", "//", "..", "./..", "...", ". ", "./a", "a/.", "\\."}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(path::names_root(text));
  }
}

// A single component is not split, so a backslash is just a character of the name, while "/" would
// make two components out of one in the joined text.
TEST(CheckComponent, BackslashIsOrdinaryButSlashIsNot) {
  EXPECT_TRUE(path::check_component("a\\b", path_rules()));
  EXPECT_EQ(path::check_component("a/b", path_rules()).error(),
            PathReject::with_component(Kind::Separator, "a/b"));
  EXPECT_EQ(path::check_component("", path_rules()).error(), PathReject::of(Kind::Empty));
  EXPECT_EQ(path::check_component("..", path_rules()).error(), PathReject::of(Kind::Escape));
  // The refusal carries the component with its spaces intact, not a trimmed copy.
  EXPECT_EQ(path::check_component(" . ", path_rules()).error(),
            PathReject::with_component(Kind::DotsAndSpaces, " . "));
}

TEST(CheckComponent, CountsBytesNotCharacters) {
  // 512 two-byte letters are 1024 bytes and pass; one more is refused.
  EXPECT_TRUE(path::check_component(repeat("ї", 512), path_rules()));
  // One ASCII letter more makes 1025 bytes, though only 513 characters.
  EXPECT_EQ(path::check_component(repeat("ї", 512) + "x", path_rules()).error(),
            PathReject::with_limit(Kind::TooLong, 1024));
}

TEST(RelPathJoin, ChecksTheComponentAndTheDepthWithoutChangingTheReceiver) {
  // Dereferenced without a check because the text is known to be accepted.
  const RelPath base = *path::sanitize_path("a/b", path_rules());
  auto joined = base.join("c\\d", path_rules());
  ASSERT_TRUE(joined);
  // "c\d" stays one component here, whereas sanitize_path would have split it into "c" and "d".
  EXPECT_EQ(joined->components(), (Components{"a", "b", "c\\d"}));
  EXPECT_EQ(joined->depth(), 3U);
  EXPECT_EQ(joined->name(), "c\\d");
  // join builds a new text, so the path it was called on must still have its two components.
  EXPECT_EQ(base.components(), (Components{"a", "b"}));
  EXPECT_EQ(base.name(), "b");

  EXPECT_EQ(base.join("c/d", path_rules()).error(), PathReject::with_component(Kind::Separator, "c/d"));
  EXPECT_EQ(base.join("..", path_rules()).error(), PathReject::of(Kind::Escape));

  // A path of 512 components is itself accepted; only the next join is refused, as its result
  // would have 513.
  const RelPath full = *path::sanitize_path(deep_path(512), path_rules());
  EXPECT_EQ(full.join("x", path_rules()).error(), PathReject::with_limit(Kind::TooDeep, 512));
}

TEST(RelPathJoin, BuildsFromTheEmptyPath) {
  // The empty path has no components at all, not a single empty one.
  EXPECT_TRUE(RelPath().components().empty());
  EXPECT_EQ(RelPath().depth(), 0U);
  EXPECT_EQ(RelPath().name(), "");
  auto one = RelPath().join("top", path_rules());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->components(), Components{"top"});
  EXPECT_EQ(one->depth(), 1U);
  EXPECT_EQ(one->name(), "top");
  // No "/" is put in front of the first component, otherwise the text would read as an absolute
  // path.
  EXPECT_EQ(one->display(), "top");
}

TEST(RelPath, RendersAsPlatformPathAndDisplayText) {
  // The backslash becomes "/" because the pieces are joined anew, while the space inside "c d" is
  // kept.
  const RelPath p = *path::sanitize_path("a\\b/c d", path_rules());
  EXPECT_EQ(p.to_path(), std::filesystem::path("a/b/c d"));
  // This matters when the path is appended to a folder: in std::filesystem an absolute right-hand
  // side replaces the folder instead of extending it.
  EXPECT_FALSE(p.to_path().is_absolute());
  EXPECT_EQ(p.display(), "a/b/c d");
}

TEST(PathReject, DisplaysTheExactTexts) {
  // One row for each kind, so a new kind needs a row as well. WindowsName is built by hand, since
  // neither sanitize_path nor check_component returns it.
  const std::vector<std::pair<PathReject, std::string>> cases = {
      {PathReject::of(Kind::Empty), "порожній шлях або компонент"},
      {PathReject::of(Kind::Absolute), "абсолютний шлях"},
      {PathReject::of(Kind::DriveLetter), "шлях з літерою диска"},
      {PathReject::of(Kind::NetworkPrefix), "мережевий шлях (UNC) або префікс пристрою"},
      {PathReject::of(Kind::Escape), "вихід за корінь («..»)"},
      {PathReject::with_component(Kind::DotsAndSpaces, ". ."), "компонент з самих крапок і пробілів: «. .»"},
      {PathReject::of(Kind::Nul), "символ NUL"},
      {PathReject::with_component(Kind::Separator, "a/b"), "роздільник у компоненті: «a/b»"},
      {PathReject::with_limit(Kind::TooLong, 1024), "компонент довший за 1024 Б"},
      {PathReject::with_limit(Kind::TooDeep, 512), "глибина понад 512"},
      {PathReject::with_component(Kind::WindowsName, "a:b"), "імʼя недопустиме на Windows: «a:b»"},
  };
  for (const auto& [reject, text] : cases) EXPECT_EQ(reject.display(), text);
}

}  // namespace
}  // namespace core_fs
