/*
 * Checks the hints in two ways. The parameterised cases run the embedded English tables and
 * compare the finished sentences, so they also cover the rendering by notice(). The edited cases
 * load defaults with another file size limit and look at the raw message ids and arguments
 * instead, because the choice of preset is what matters there.
 */
#include "core-ops/suggest.hpp"

#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_ops::suggest {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct SuggestCase {
  // Also the source of the case's test name, so it must differ from the others.
  std::string description;
  SuggestInput input;
  std::vector<std::string> texts;  // the English notices, in order
};

class Suggestions : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(Suggestions, GivesTheHintsInOrderWithTheDefaults) {
  const auto registry = testing::registry_in("en");
  const core_log::Catalog catalog(registry.messages());
  std::vector<std::string> texts;
  for (const auto& suggestion : suggestions(GetParam().input, registry)) {
    const Notice notice = suggestion.notice(catalog);
    EXPECT_EQ(notice.level, core_log::LogLevel::Info);
    EXPECT_EQ(notice.msg_id, suggestion.msg_id);
    EXPECT_FALSE(notice.entry.has_value());
    texts.push_back(notice.text);
  }
  EXPECT_EQ(texts, GetParam().texts);
}

// Sizes are shown in units of 1024: the limit of 4294967295 bytes, one short of 4 GiB, rounds to
// 4.0 GB.
const std::string kFsHint = "The target disk won't take a file over 4.0 GB: split into volumes (CD)";
const std::string kMailHint = "Email won't accept over 18.0 MB: split into volumes (For email)";

// The cases sit on both sides of the strict comparison: 18 MiB passes and one byte more brings the
// mail hint.
INSTANTIATE_TEST_SUITE_P(
    Defaults, Suggestions,
    ::testing::Values(
        SuggestCase{"five gigabytes without volumes", {std::nullopt, 5'000'000'000, false}, {kFsHint, kMailHint}},
        SuggestCase{"volume of exactly the mail limit", {18 * kMiB, 5'000'000'000, false}, {}},
        SuggestCase{"volume one byte over the mail limit", {18 * kMiB + 1, 5'000'000'000, false}, {kMailHint}},
        SuggestCase{"total at the file system limit", {std::nullopt, 4294967295, false}, {kMailHint}},
        SuggestCase{"password alone", {std::nullopt, 10, true}, {"The recipient will need Kestrix to open it"}},
        SuggestCase{"password and a large total",
                    {std::nullopt, 5'000'000'000, true},
                    {"The recipient will need Kestrix to open it", kFsHint, kMailHint}},
        SuggestCase{"nothing at all", {std::nullopt, 0, false}, {}}),
    [](const auto& param_info) { return sys::testing::case_name(param_info.param.description); });

// The limit is swapped in the text of the defaults before parsing. If that text no longer holds
// the exact old setting, replaced() throws rather than letting a test run on unedited defaults.
registry::Registry with_fat32_limit(const std::string& limit) {
  return testing::registry_with(
      testing::replaced(std::string(registry::embedded::defaults()), "max_file_size = 4294967295",
                        "max_file_size = " + limit),
      std::string(registry::embedded::messages_uk()));
}

TEST(SuggestionsEdited, NoPresetUnderTheLimitLeavesTheVolumeEmpty) {
  const auto registry = with_fat32_limit("1000");
  const auto list = suggestions({std::nullopt, 5'000'000'000, false}, registry);
  // The mail hint comes second, since 5 GB is over that limit too.
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].msg_id, "suggest.volumes_fs");
  ASSERT_EQ(list[0].args.size(), 2U);
  EXPECT_EQ(list[0].args[1].first, "volume");
  // The hint is still given when no preset fits; just its volume name stays blank.
  EXPECT_EQ(list[0].args[1].second, "");
}

TEST(SuggestionsEdited, LargestPresetUnderTheLimitWins) {
  // Between DVD (4700372992) and Blu-ray: the DVD preset is the largest that fits.
  const auto registry = with_fat32_limit("10000000000");
  const core_log::Catalog catalog(registry.messages());
  // The total must exceed the raised limit of 10000000000, and without a password the file-system
  // hint comes first.
  const auto list = suggestions({std::nullopt, 20'000'000'000, false}, registry);
  ASSERT_FALSE(list.empty());
  // Looked up in the same catalogue, as this registry is not switched to English.
  EXPECT_EQ(list[0].args[1].second, catalog.text("volume.dvd"));
}

}  // namespace
}  // namespace core_ops::suggest
