/*
 * Pins down the numbered names and the collision decisions, mostly through tables whose rows pair
 * an input with the expected result. The naming tests start from the shared default settings and
 * change a copy where they need other compound extensions or another pattern. The decision tests
 * pass in callbacks that count or record their calls, so they check not only the outcome but also
 * which candidate names were asked about, in what order, and when none should be.
 */
#include "core-fs/collision.hpp"

#include "core-fs/test_support.hpp"
#include "registry/defaults/creation.hpp"

#include <gtest/gtest.h>

#include <set>

namespace core_fs {

// Googletest finds this by argument-dependent lookup, so it has to sit in core_fs itself; inside
// the unnamed namespace it would not be found. The casts are needed because scoped enums have no
// stream output of their own.
void PrintTo(const CollisionOutcome& o, std::ostream* os) {
  *os << "kind " << static_cast<int>(o.kind) << " reason " << static_cast<int>(o.reason) << " name «"
      << o.new_name << "»";
}

namespace {

using OutcomeKind = CollisionOutcome::Kind;
using Reason = CollisionOutcome::SkipReason;

// Built once and shared as const; a test that needs other values changes its own copy, so no
// change leaks into another test.
const FsSettings& settings() {
  static const FsSettings s = testing::default_settings();
  return s;
}

struct Candidate {
  std::string name;
  std::uint32_t n;
  bool is_dir;
  std::string expected;
};

TEST(RenameCandidate, KeepsExtensionsAndCompoundFormatsTogether) {
  // Rows worth knowing: "backup.tar.xz" splits at its last dot because the default list does not
  // hold that compound, while "ARCHIVE.TAR.GZ" matches regardless of case and keeps its capitals.
  // "photos.2024" appears twice to show that only a file has an extension. "tar.gz" and ".tar.gz"
  // have no stem before the compound part, so they too split at the last dot.
  const std::vector<Candidate> cases = {
      {"report.txt", 1, false, "report (1).txt"},
      {"archive.tar.gz", 1, false, "archive (1).tar.gz"},
      {"ARCHIVE.TAR.GZ", 1, false, "ARCHIVE (1).TAR.GZ"},
      {"a.Tar.Zst", 2, false, "a (2).Tar.Zst"},
      {"backup.tar.xz", 1, false, "backup.tar (1).xz"},
      {"photos.2024", 3, true, "photos.2024 (3)"},
      {"photos.2024", 3, false, "photos (3).2024"},
      {".profile", 1, false, ".profile (1)"},
      {"name.", 1, false, "name. (1)"},
      {"tar.gz", 1, false, "tar (1).gz"},
      {".tar.gz", 1, false, ".tar (1).gz"},
      {"x.tar.gz", 12, false, "x (12).tar.gz"},
      {"noext", 9999, false, "noext (9999)"},
      {"звіт.докс", 4, false, "звіт (4).докс"},
      {"a.b.tar.gz", 1, false, "a.b (1).tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collision::rename_candidate(c.name, c.n, c.is_dir, settings()), c.expected);
  }
}

TEST(RenameCandidate, PrefersTheLongestCompoundExtension) {
  FsSettings s = settings();
  // All three entries match "x.pkg.tar.gz", with dots at offsets 5, 1 and 9. The expected split is
  // at 1, although that entry is neither first nor last in the list, so list order must not
  // decide.
  s.formats.compound_exts = {"tar.gz", "pkg.tar.gz", "gz"};
  EXPECT_EQ(collision::rename_candidate("x.pkg.tar.gz", 1, false, s), "x (1).pkg.tar.gz");
  // A one-part extension in the list changes nothing: the last dot opens the extension.
  s.formats.compound_exts = {"gz"};
  EXPECT_EQ(collision::rename_candidate("x.tar.gz", 1, false, s), "x.tar (1).gz");
}

TEST(RenameCandidate, KeepsTheCompoundExtensionsOfTheFormatSettings) {
  registry::defaults::Formats formats;
  // Compound formats from both order and planned have to reach the extension list. "tar.gz" is in
  // neither, so x.tar.gz splits at its last dot, and "zip" gives the same split with or without an
  // entry.
  formats.order = {"zip", "tar.xz"};
  formats.planned = {"tar.lz"};
  FsSettings s = settings();
  s.formats = FormatsSettings::from_defaults(formats);
  EXPECT_EQ(collision::rename_candidate("x.tar.xz", 1, false, s), "x (1).tar.xz");
  EXPECT_EQ(collision::rename_candidate("x.tar.lz", 1, false, s), "x (1).tar.lz");
  EXPECT_EQ(collision::rename_candidate("x.tar.gz", 1, false, s), "x.tar (1).gz");
  EXPECT_EQ(collision::rename_candidate("x.zip", 1, false, s), "x (1).zip");
}

TEST(RenameCandidate, ReplacesPlaceholdersInOrderOnTheTextSoFar) {
  FsSettings s = settings();
  s.names.rename_pattern = "{n}-{stem}{ext}{ext}";
  EXPECT_EQ(collision::rename_candidate("a.txt", 7, false, s), "7-a.txt.txt");
  // A stem holding a later placeholder is rewritten by that later step.
  s.names.rename_pattern = "{stem}_{n}{ext}";
  // The steps run as "{n}{ext}_{n}{ext}", then "5{ext}_5{ext}", then "5.md_5.md", because the
  // stem's own placeholders are in the text before the number and extension are filled in.
  EXPECT_EQ(collision::rename_candidate("{n}{ext}.md", 5, false, s), "5.md_5.md");
  // A stem holding "{stem}" is not expanded again.
  EXPECT_EQ(collision::rename_candidate("{stem}.md", 5, false, s), "{stem}_5.md");
}

struct Resolution {
  std::string what;
  OnCollision policy;
  IncomingEntry entry;
  std::optional<ExistingTarget> existing;
  CollisionOutcome expected;
};

TEST(ResolveCollision, DecidesByPolicyKindsAndTimes) {
  const IncomingEntry file{false, 100};
  const IncomingEntry dir{true, 100};
  const ExistingTarget old_file{false, 50};
  // No row uses Rename, which has its own tests below. The Newer rows cover both sides of the
  // strict comparison: 100 against 50 overwrites, while 100 against 100 or 101 skips, and a time
  // missing on either side skips as well.
  const std::vector<Resolution> cases = {
      {"absent, ask", OnCollision::Ask, file, std::nullopt, CollisionOutcome::of(OutcomeKind::Write)},
      {"absent, skip", OnCollision::Skip, dir, std::nullopt, CollisionOutcome::of(OutcomeKind::Write)},
      {"dir on dir, ask", OnCollision::Ask, dir, ExistingTarget{true, 1}, CollisionOutcome::of(OutcomeKind::Merge)},
      {"dir on dir, skip", OnCollision::Skip, dir, ExistingTarget{true, 1}, CollisionOutcome::of(OutcomeKind::Merge)},
      {"dir on dir, newer", OnCollision::Newer, dir, ExistingTarget{true, 500}, CollisionOutcome::of(OutcomeKind::Merge)},
      {"file, ask", OnCollision::Ask, file, old_file, CollisionOutcome::of(OutcomeKind::Ask)},
      {"file, skip", OnCollision::Skip, file, old_file, CollisionOutcome::skip(Reason::Policy)},
      {"newer arrives", OnCollision::Newer, file, old_file, CollisionOutcome::of(OutcomeKind::Overwrite)},
      {"equal times", OnCollision::Newer, file, ExistingTarget{false, 100}, CollisionOutcome::skip(Reason::NotOlder)},
      {"older arrives", OnCollision::Newer, file, ExistingTarget{false, 101}, CollisionOutcome::skip(Reason::NotOlder)},
      {"no existing time", OnCollision::Newer, file, ExistingTarget{false, std::nullopt}, CollisionOutcome::skip(Reason::NotOlder)},
      {"no entry time", OnCollision::Newer, IncomingEntry{false, std::nullopt}, old_file, CollisionOutcome::skip(Reason::NotOlder)},
      {"negative times", OnCollision::Newer, IncomingEntry{false, -5}, ExistingTarget{false, -6}, CollisionOutcome::of(OutcomeKind::Overwrite)},
      {"file on dir", OnCollision::Newer, file, ExistingTarget{true, 1}, CollisionOutcome::skip(Reason::KindsDiffer)},
      {"dir on file", OnCollision::Newer, dir, old_file, CollisionOutcome::skip(Reason::KindsDiffer)},
      {"file on dir, ask", OnCollision::Ask, file, ExistingTarget{true, 1}, CollisionOutcome::of(OutcomeKind::Ask)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    // Answers "taken" and counts. Since only the rename policy may consult it, any call made for
    // these rows is a failure.
    const NameTaken taken = [&](std::string_view) { ++calls; return true; };
    EXPECT_EQ(collision::resolve_collision(c.policy, "x.txt", c.entry, c.existing, taken, settings()), c.expected);
    EXPECT_EQ(calls, 0);
  }
}

TEST(ResolveCollision, RenameTakesTheFirstFreeNumber) {
  // The transparent comparator lets count() take a string_view without building a string.
  const std::set<std::string, std::less<>> existing = {"x.tar.gz", "x (1).tar.gz", "x (2).tar.gz"};
  std::vector<std::string> asked;
  const NameTaken taken = [&](std::string_view name) {
    // Copies the name, since the view refers to a candidate string that lives for one loop pass
    // only.
    asked.emplace_back(name);
    return existing.count(name) != 0;
  };
  EXPECT_EQ(collision::resolve_collision(OnCollision::Rename, "x.tar.gz", {false, 1}, ExistingTarget{false, 1},
                                         taken, settings()),
            CollisionOutcome::rename("x (3).tar.gz"));
  // The original name is in the set but is not asked about: numbering starts at 1, and the search
  // stops at the first free name.
  EXPECT_EQ(asked, (std::vector<std::string>{"x (1).tar.gz", "x (2).tar.gz", "x (3).tar.gz"}));

  // A folder arriving where a file stands is renamed whole.
  EXPECT_EQ(collision::resolve_collision(OnCollision::Rename, "x.tar.gz", {true, 1}, ExistingTarget{false, 1},
                                         [](std::string_view) { return false; }, settings()),
            CollisionOutcome::rename("x.tar.gz (1)"));
}

TEST(ResolveCollision, RenameGivesUpAfterTheLastNumber) {
  int calls = 0;
  const NameTaken all_taken = [&](std::string_view) { ++calls; return true; };
  EXPECT_EQ(collision::resolve_collision(OnCollision::Rename, "a.txt", {false, 1}, ExistingTarget{false, 1},
                                         all_taken, settings()),
            CollisionOutcome::skip(Reason::NoFreeName));
  // One question for each number from 1 to the default limit, and none beyond it.
  EXPECT_EQ(calls, 9999);

  FsSettings none = settings();
  none.names.rename_max = 0;
  // The counter is shared with the run above and must restart; with a limit of 0 the loop body
  // never runs, so the same skip comes back without a single question.
  calls = 0;
  EXPECT_EQ(collision::resolve_collision(OnCollision::Rename, "a.txt", {false, 1}, ExistingTarget{false, 1},
                                         all_taken, none),
            CollisionOutcome::skip(Reason::NoFreeName));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace core_fs
