// The typed settings record, written as JSON, against Python's own reading of defaults.toml:
// every key of the table must arrive in the record with its value, and nothing else.

#include "registry/defaults.hpp"
#include "registry/defaults/settings_fixture.hpp"
#include "registry/defaults/settings_json.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace registry::defaults::testing {
namespace {

const std::string kRegistryDir = KX_REGISTRY_DIR;

bool tomllib_available() {
  return std::system("/usr/bin/python3 -c 'import tomllib' >/dev/null 2>&1") == 0;
}

// Exit status of the comparison script for this record, its report on the test's output.
int compare_with_tomllib(const Defaults& defaults) {
  // CTest runs each test in its own process, in parallel: every dump gets a file of its own.
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "kx-typed-defaults-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return -1;
  close(fd);
  const std::filesystem::path typed = pattern;
  std::ofstream(typed) << to_json(defaults).dump(2);
  const std::string command = "/usr/bin/python3 '" + kRegistryDir + "/defaults_dump_compare.py' '" + typed.string() +
                              "' '" + kRegistryDir + "/tables/defaults.toml'";
  const int status = std::system(command.c_str());
  std::filesystem::remove(typed);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TypedDump : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tomllib_available()) GTEST_SKIP() << "python3 with tomllib is not installed (tools/setup installs it)";
    auto read = Defaults::deserialize(embedded_settings());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    defaults = std::move(*read);
  }
  Defaults defaults;
};

TEST_F(TypedDump, MatchesTomllibKeyForKey) { EXPECT_EQ(compare_with_tomllib(defaults), 0); }

// The comparison must notice what a faulty reader would do: a changed value, a lost key.
TEST_F(TypedDump, ComparisonNoticesAChangedValueAndALostKey) {
  Defaults changed = defaults;
  changed.volumes.presets.at("email").bytes += 1;
  EXPECT_EQ(compare_with_tomllib(changed), 1);
  Defaults lost = defaults;
  lost.fs.at("ntfs").case_sensitive.reset();
  EXPECT_EQ(compare_with_tomllib(lost), 1);
}

TEST(SettingsJson, WritesEachKindByItsRule) {
  const FsProfile profile{{"apfs"}, true, false, true, true, std::nullopt, {4096}};
  EXPECT_EQ(to_json(profile).dump(),
            R"({"ads":false,"hardlinks":true,"max_file_size":4096,"names":["apfs"],"symlinks":true,"xattr":true})");
  EXPECT_EQ(to_json(Links{SymlinkPolicy::skip, HardlinkPolicy::inside}).dump(),
            R"({"hardlinks":"inside","symlinks":"skip"})");
  EXPECT_EQ(to_json(OpenType{{"zst"}, std::nullopt, {}}).dump(), R"({"ext":["zst"]})");
  Foreign foreign;
  EXPECT_FALSE(to_json(foreign).contains("magic"));
  foreign.magic.push_back({"tar", 257, {0x75}});
  EXPECT_TRUE(to_json(foreign).contains("magic"));
  EXPECT_EQ(to_json(units::CharRange{0x200B, 0x200F}).dump(), "[8203,8207]");
  EXPECT_EQ(to_json(units::Magic{"gzip", 0, {0x1F, 0x8B}}).dump(), R"({"hex":[31,139],"name":"gzip","offset":0})");
}

}  // namespace
}  // namespace registry::defaults::testing
