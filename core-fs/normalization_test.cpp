// The name forms checked against the Unicode Consortium's own normalization test data, read from
// Debian's unicode-data package.

#include "core-fs/names.hpp"
#include "sys/normalization_test_data.hpp"

#include <gtest/gtest.h>

namespace core_fs {
namespace {

using Line = sys::testing::NormalizationLine;

// Holds the parsed data once for the whole suite, since it runs to thousands of lines; the tests
// only read it.
class UnicodeNormalizationData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lines_ = new std::vector<Line>(sys::testing::normalization_test_lines()); }
  // GoogleTest runs this once after the last test of the suite. With the pointer reset, a repeated
  // run starts again from a fresh allocation.
  static void TearDownTestSuite() {
    delete lines_;
    lines_ = nullptr;
  }
  void SetUp() override {
    // An empty list means there is no data to test with. Skipping in SetUp also keeps the test
    // body from running, so the size assertion below does not fail then.
    if (lines_->empty()) {
      GTEST_SKIP() << sys::testing::kNormalizationTestSkip;
    }
  }
  static std::vector<Line>* lines_;
};

std::vector<Line>* UnicodeNormalizationData::lines_ = nullptr;

TEST_F(UnicodeNormalizationData, StoredNamesAreComposedAndDiskNamesDecomposeOnRequest) {
  // Guards against a partial read, which would let the loops pass after checking very little.
  ASSERT_GT(lines_->size(), 10000u);
  for (const Line& line : *lines_) {
    SCOPED_TRACE("NormalizationTest.txt line " + std::to_string(line.number));
    // NFC: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3); c4 == toNFC(c4) == toNFC(c5).
    for (std::size_t i : {0u, 1u, 2u}) {
      // Columns count from zero, so index 0 is c1 and index 1 is c2, the composed form.
      ASSERT_EQ(names::archive_name(line.columns[i]).name, line.columns[1]);
      ASSERT_EQ(names::disk_name(line.columns[i], NameForm::Nfd, false), line.columns[1]);
      // NFD: c3 == toNFD(c1) == toNFD(c2) == toNFD(c3); c5 == toNFD(c4) == toNFD(c5).
      ASSERT_EQ(names::disk_name(line.columns[i], NameForm::Nfd, true), line.columns[2]);
    }
    // The last two columns hold the compatibility forms, which may differ from the first three, so
    // they are checked against each other.
    for (std::size_t i : {3u, 4u}) {
      ASSERT_EQ(names::archive_name(line.columns[i]).name, line.columns[3]);
      ASSERT_EQ(names::disk_name(line.columns[i], NameForm::Nfd, true), line.columns[4]);
    }
  }
}

TEST_F(UnicodeNormalizationData, NameFormsAgreeWithTheNormalizedColumns) {
  for (const Line& line : *lines_) {
    SCOPED_TRACE("NormalizationTest.txt line " + std::to_string(line.number));
    const std::string& source = line.columns[0];
    const std::string& nfc = line.columns[1];
    const std::string& nfd = line.columns[2];
    ASSERT_EQ(names::name_form(nfc), NameForm::Nfc);
    // Text with nothing to decompose is the same in both columns, and then Nfc wins.
    ASSERT_EQ(names::name_form(nfd), nfd == nfc ? NameForm::Nfc : NameForm::Nfd);
    // Follows the order of name_form: composed is tried first, then decomposed, and a source that
    // matches neither column is Other.
    const NameForm expected = source == nfc ? NameForm::Nfc : source == nfd ? NameForm::Nfd : NameForm::Other;
    ASSERT_EQ(names::name_form(source), expected);
    ASSERT_EQ(names::archive_name(source).form, expected);
  }
}

}  // namespace
}  // namespace core_fs
