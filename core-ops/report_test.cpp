/*
 * Checks the parity line of an archive description against a table of cases. A row fills the three
 * parity fields of an InfoOut, renders the line in the row's language and compares it with the
 * expected text, or with none when no line is due.
 */
#include "core-ops/report.hpp"

#include "core-log/test_support.hpp"

#include <gtest/gtest.h>

namespace core_ops {
namespace {

namespace fs = std::filesystem;

struct ParityCase {
  std::string name;
  std::string language;
  bool redundant;
  std::uint32_t total;
  std::vector<fs::path> found;
  std::optional<std::string> text;
};

class InfoOutParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(InfoOutParity, RendersTheParityLine) {
  const ParityCase& c = GetParam();
  InfoOut info;
  info.redundant_volumes = c.redundant;
  info.parity_total = c.total;
  info.parity_files = c.found;
  EXPECT_EQ(info.parity_text(core_log::testing::messages(c.language)), c.text);
}

// The row's name becomes part of the test name, so names must be unique and free of spaces and
// punctuation. The byte FF cannot occur in UTF-8, so it is shown as U+FFFD, whose encoding is EF
// BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoOutParity,
    ::testing::Values(
        ParityCase{"TwoOfThreeFound", "en", true, 3,
                   {"/v/a.001.kstr", "/v/a.002.kstr"}, "2 of 3: a.001.kstr, a.002.kstr"},
        ParityCase{"TwoOfThreeFoundInUkrainian", "uk", true, 3,
                   {"/v/a.001.kstr", "/v/a.002.kstr"}, "2 з 3: a.001.kstr, a.002.kstr"},
        ParityCase{"NoneFoundNoneDeclared", "en", false, 0, {}, std::nullopt},
        ParityCase{"NoneFoundButDeclared", "en", true, 2, {}, "expected, but none found"},
        ParityCase{"NameNotUtf8IsReplaced", "en", true, 1, {"/v/\xFF.001.kstr"},
                   "1 of 1: \xEF\xBF\xBD.001.kstr"},
        ParityCase{"PathWithoutFileNameShownWhole", "en", true, 2, {"a.001.kstr", "/"},
                   "2 of 2: a.001.kstr, /"},
        ParityCase{"TrailingSeparatorKeepsTheName", "en", true, 1, {"/v/a.001.kstr/"},
                   "1 of 1: a.001.kstr"}),
    [](const ::testing::TestParamInfo<ParityCase>& row) { return row.param.name; });

}  // namespace
}  // namespace core_ops
