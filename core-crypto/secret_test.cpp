/*
 * Tests guarded regions, scratch loans and pools, file keys and passwords through their public
 * interface. Memory protection is checked with death tests, which expect a forbidden write to kill
 * a child process. Wiping is observed through the scratch view, which stays readable after a loan
 * ends. Password tests compare normalised bytes with hand-picked equivalents and with the Unicode
 * conformance data when it is available.
 */
#include "core-crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-crypto/test_tools.hpp"
#include "sys/normalization_test_data.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::Guarded;
using core_crypto::Password;
namespace error = core_crypto::error;

// Copies the bytes into an ordinary string so they can be compared and printed by the test.
std::string text_of(const Password& password) {
  return {password.bytes().begin(), password.bytes().end()};
}

TEST(Guarded, HoldsACopyAndClonesIntoANewRegion) {
  const auto secret = kx_test::pattern_bytes(48);
  auto region = Guarded::copy_of(secret);
  ASSERT_TRUE(region);
  EXPECT_EQ(std::vector(region->bytes().begin(), region->bytes().end()), secret);
  auto clone = region->try_clone();
  ASSERT_TRUE(clone);
  // Equal contents alone would also hold for a shared region; differing addresses show that the
  // clone has its own.
  EXPECT_NE(clone->bytes().data(), region->bytes().data());
  EXPECT_TRUE(std::equal(clone->bytes().begin(), clone->bytes().end(), secret.begin(), secret.end()));

  auto empty = Guarded::copy_of({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
}

TEST(Guarded, FailingFillReleasesTheRegionAndPassesItsError) {
  // The explicit Result return type makes create take the branch that inspects the outcome of the
  // fill; a void callback has no way to fail.
  auto failed = Guarded::create(16, [](std::span<std::uint8_t>) -> sys::Result<void, CryptoError> {
    return sys::fail(CryptoError{error::Registry{"test"}});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CryptoError(error::Registry{"test"}));
}

TEST(GuardedDeathTest, RegionIsReadOnlyAfterFilling) {
  // The threadsafe style runs the test afresh in a new process rather than continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto region = Guarded::copy_of(kx_test::pattern_bytes(32)).value();
  // The cast removes only the compiler's protection; the write below must be stopped by the page
  // protection set when sealing.
  auto* writable = const_cast<std::uint8_t*>(region.bytes().data());
  EXPECT_DEATH(writable[0] ^= 1, "");
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(Scratch, LendsOnceAtATimeAndWipesEveryLoan) {
  auto scratch = core_crypto::Scratch::create(64);
  ASSERT_TRUE(scratch);
  EXPECT_TRUE(all_zero(scratch->view()));
  {
    auto loan = scratch->lend();
    ASSERT_TRUE(loan);
    ASSERT_EQ(loan->bytes().size(), 64u);
    // A non-zero pattern, so that the later all-zero check can tell a wiped region from an
    // untouched one.
    std::fill(loan->bytes().begin(), loan->bytes().end(), std::uint8_t{0xA5});
    EXPECT_FALSE(scratch->lend()) << "a second loan while the first is out";
    // A loan moved on is still the one loan; the moved-from one ends nothing.
    auto moved = std::move(*loan);
    // Destroys the moved-from loan. The pattern must survive and the region must still count as
    // lent, because moved now holds the loan.
    loan.reset();
    EXPECT_FALSE(all_zero(scratch->view()));
    EXPECT_FALSE(scratch->lend());
  }
  // moved ended at the closing brace above, which wiped the region and made it available again.
  EXPECT_TRUE(all_zero(scratch->view())) << "the secret outlived its loan";
  EXPECT_TRUE(scratch->lend());
}

TEST(ScratchDeathTest, RegionEndsAtAGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scratch = core_crypto::Scratch::create(64).value();
  auto loan = scratch.lend().value();
  // libsodium places the data directly against the trailing guard page, so index 64, the first
  // byte past the end, already faults.
  EXPECT_DEATH(loan.bytes().data()[loan.bytes().size()] = 1, "");
}

TEST(ScratchPool, OneRegionPerBorrowerAtATimeReusedAfterwards) {
  core_crypto::ScratchPool pool(64);
  const std::uint8_t* first = nullptr;
  {
    // Both are held at once and the pool starts empty, so each borrow has to create a region.
    auto a = pool.borrow();
    auto b = pool.borrow();
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    EXPECT_NE(a.get()->view().data(), b.get()->view().data());
    // Kept for comparing addresses only; it is not read through.
    first = a.get()->view().data();
    // What a borrower leaves in its region is wiped with the loan, before anyone else has it.
    auto loan = a.get()->lend();
    // Locals go in reverse order: the loan is wiped first, then b and a return their regions. A
    // loan declared before its borrower would outlive it.
    ASSERT_TRUE(loan);
    std::fill(loan->bytes().begin(), loan->bytes().end(), std::uint8_t{7});
  }
  auto again = pool.borrow();
  auto other = pool.borrow();
  ASSERT_NE(again.get(), nullptr);
  // Accepts the old region from either borrow, so the test does not depend on the order in which
  // the pool hands out free regions.
  EXPECT_TRUE(again.get()->view().data() == first || other.get()->view().data() == first);
  EXPECT_TRUE(all_zero(again.get()->view()));
  EXPECT_TRUE(all_zero(other.get()->view()));

  core_crypto::ScratchPool none(0);
  EXPECT_EQ(none.borrow().get(), nullptr);
}

TEST(Fmk, GeneratesFreshKeysAndAcceptsOnly32Bytes) {
  auto a = Fmk::generate();
  auto b = Fmk::generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes().size(), 32u);
  // Comparing from one begin iterator is enough here, since both keys have 32 bytes. Two random
  // 256-bit keys match with a chance of 1 in 2^256.
  EXPECT_FALSE(std::equal(a->bytes().begin(), a->bytes().end(), b->bytes().begin()));

  // Covers empty input and both neighbours of the valid length; the error must carry the actual
  // length as well as the expected 32.
  for (const std::size_t length : {0u, 31u, 33u}) {
    SCOPED_TRACE(length);
    auto refused = Fmk::from_slice(std::vector<std::uint8_t>(length));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CryptoError(error::Length{"секрету", length, 32}));
  }
  const auto bytes = kx_test::pattern_bytes(32);
  auto key = Fmk::from_slice(bytes);
  ASSERT_TRUE(key);
  auto clone = key->try_clone();
  ASSERT_TRUE(clone);
  EXPECT_TRUE(std::equal(clone->bytes().begin(), clone->bytes().end(), bytes.begin(), bytes.end()));
}

// Canonically equivalent spellings must become the same bytes, or a password typed on another
// keyboard or system would not open the archive.
TEST(Password, CanonicallyEquivalentFormsGiveIdenticalBytesAndKeys) {
  struct Case {
    const char* what;
    std::string decomposed;
    std::string composed;
  };
  // In the third case the dot below (U+0323) must be sorted before the circumflex (U+0302) ahead
  // of composing; the fourth has them sorted already. Hangul syllables compose by arithmetic: the
  // first lead and vowel give U+AC00, and the first trailing consonant adds 1. The angstrom sign
  // is replaced by U+00C5 although it has no combining mark.
  const std::vector<Case> cases = {
      {"Latin acute", "Cafe\u0301 cre\u0300me", "Caf\u00E9 cr\u00E8me"},
      {"Ukrainian short i and yi", "\u0438\u0306\u0456\u0308\u0436\u0430\u043A", "\u0439\u0457\u0436\u0430\u043A"},
      {"combining marks in either order", "a\u0302\u0323", "\u1EAD"},
      {"combining marks reordered", "a\u0323\u0302", "\u1EAD"},
      {"Hangul jamo", "\u1100\u1161\u11A8", "\uAC01"},
      {"angstrom sign is a singleton", "\u212B", "\u00C5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decomposed = Password::create(c.decomposed);
    auto composed = Password::create(c.composed);
    ASSERT_TRUE(decomposed && composed);
    EXPECT_EQ(text_of(*decomposed), c.composed);
    // Text already in NFC must come through unchanged.
    EXPECT_EQ(text_of(*composed), c.composed);
    // Both sides use the same context string, so only the password bytes could make the keys
    // differ.
    auto key_a = core_crypto::Hasher::derive_key("password key").update(decomposed->bytes()).finalize();
    auto key_b = core_crypto::Hasher::derive_key("password key").update(composed->bytes()).finalize();
    EXPECT_EQ(key_a, key_b);
  }
}

// getline treats the line feed as a terminator, so "a\nb\n" gives two lines and no empty third
// one. The batch check below relies on that count.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The Unicode conformance file: NFC(c1) = NFC(c3) = c2 on every line. Lines are normalised in
// batches joined by line feeds (a starter that composes with nothing, so each line normalises
// on its own), which keeps the number of guarded allocations small.
TEST(Password, AgreesWithUnicodeNormalizationTest) {
  const auto data = sys::testing::normalization_test_lines();
  if (data.empty()) GTEST_SKIP() << sys::testing::kNormalizationTestSkip;
  struct Line {
    std::string source, nfc, nfd;
  };
  std::vector<Line> lines;
  for (const auto& line : data) {
    const auto& source = line.columns[0];
    // A line feed inside a source would split one entry in two and shift every later comparison in
    // its batch.
    ASSERT_EQ(source.find('\n'), std::string::npos) << "the batch separator occurs in line " << line.number;
    lines.push_back({source, line.columns[1], line.columns[2]});
  }
  // Guards against passing on a truncated data file.
  ASSERT_GT(lines.size(), 15'000u);

  constexpr std::size_t kBatch = 1000;
  std::size_t failures = 0;
  // The last batch may be shorter: 2500 lines would give 0 to 1000, 1000 to 2000 and 2000 to 2500.
  // The failure limit is tested between batches, so one batch can report more than 10.
  for (std::size_t first = 0; first < lines.size() && failures < 10; first += kBatch) {
    const std::size_t last = std::min(first + kBatch, lines.size());
    // Pointers to members choose the field, so the original and the decomposed column are both
    // checked against the same NFC column.
    for (const auto column : {&Line::source, &Line::nfd}) {
      std::string batch;
      for (std::size_t i = first; i < last; ++i) batch += lines[i].*column + '\n';
      auto password = Password::create(batch);
      ASSERT_TRUE(password);
      const auto normalised = split_lines(text_of(*password));
      // The counts must agree before indexing, as entry i is looked up at i - first.
      ASSERT_EQ(normalised.size(), last - first);
      for (std::size_t i = first; i < last; ++i) {
        if (normalised[i - first] == lines[i].nfc) continue;
        ADD_FAILURE() << "line " << i << " of the test data is not normalised as expected";
        ++failures;
      }
    }
  }
}

TEST(Password, EmptyPasswordAndItsClone) {
  auto empty = Password::create("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  auto clone = empty->try_clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->size(), 0u);

  // None of these letters has a decomposition, so the text comes back exactly as given.
  auto secret = Password::create("пароль");
  auto secret_clone = secret->try_clone();
  ASSERT_TRUE(secret_clone);
  EXPECT_EQ(text_of(*secret_clone), "пароль");
}

TEST(Password, RefusesIllFormedUtf8) {
  const std::vector<std::string> ill_formed = {
      "\xFF\xFE",          // never valid
      "abc\xC3",           // truncated sequence
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
  };
  for (const auto& bytes : ill_formed) {
    // Traced as hex because the bytes are not printable text.
    SCOPED_TRACE(kx_test::hex(kx_test::bytes_of(bytes)));
    auto refused = Password::from_utf8(kx_test::bytes_of(bytes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CryptoError(error::Registry{"пароль не UTF-8"}));
  }
}

TEST(Password, IsNeverShown) {
  auto password = Password::create("correct horse").value();
  std::ostringstream streamed;
  streamed << password;
  EXPECT_EQ(streamed.str(), "Password(приховано)");
  EXPECT_EQ(fmt::format("{}", password), "Password(приховано)");
  // GoogleTest prints through the stream operator when a type has one, so a failed assertion on a
  // Password shows the placeholder too.
  EXPECT_EQ(::testing::PrintToString(password), "Password(приховано)");
  // Counted in bytes: 9 for "Password(", 18 for nine two-byte Cyrillic letters and 1 for the
  // bracket.
  EXPECT_EQ(std::string(Password::kDebugText).size(), 28u);
}

}  // namespace
