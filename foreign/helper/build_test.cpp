// What the helper program is built from: our LZMA entry points, never the system's liblzma.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

TEST(HelperBuild, LinksNoLiblzmaAndDefinesTheSevenEntryPoints) {
  if (!have("ldd") || !have("nm")) GTEST_SKIP() << "ldd or nm not installed";
  const auto libraries = capture("/", "ldd " + quoted(helper_path()));
  ASSERT_TRUE(libraries.has_value());
  EXPECT_EQ(libraries->find("liblzma"), std::string::npos) << *libraries;

  const auto symbols = capture("/", "nm " + quoted(helper_path()));
  ASSERT_TRUE(symbols.has_value());
  std::set<std::string> defined;
  std::istringstream lines(*symbols);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name && type == "T" && name.rfind("lzma_", 0) == 0) defined.insert(name);
  }
  EXPECT_EQ(defined, (std::set<std::string>{"lzma_alone_decoder", "lzma_code", "lzma_crc32", "lzma_end",
                                            "lzma_properties_decode", "lzma_raw_decoder", "lzma_stream_decoder"}));
}

// libarchive's own PPMd model and range decoders stay out: the readers reach ours through the
// two tables. Its functions carry these plain C names, static or not; ours are C++ and mangled.
TEST(HelperBuild, CarriesNoPpmdCodeOfLibarchive) {
  if (!have("nm")) GTEST_SKIP() << "nm not installed";
  const auto symbols = capture("/", "nm " + quoted(helper_path()));
  ASSERT_TRUE(symbols.has_value());
  std::set<std::string> tables;
  std::istringstream lines(*symbols);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    if (name.rfind("__archive_ppmd", 0) == 0) tables.insert(name);
    for (const char* prefix : {"Ppmd7", "Ppmd8", "Ppmd_", "RestartModel", "CreateSuccessors", "Range_Normalize"}) {
      EXPECT_NE(name.rfind(prefix, 0), 0U) << line;
    }
  }
  EXPECT_EQ(tables, (std::set<std::string>{"__archive_ppmd7_functions", "__archive_ppmd8_functions"}));
}

// Our 7z reader replaces libarchive's, so its branch converters and its PPMd calls stay out too:
// these are the library reader's own function names (static ones show in nm as local symbols).
TEST(HelperBuild, CarriesNoSevenZipDecodingOfLibarchive) {
  if (!have("nm")) GTEST_SKIP() << "nm not installed";
  const auto symbols = capture("/", "nm " + quoted(helper_path()));
  ASSERT_TRUE(symbols.has_value());
  const std::set<std::string> banned = {"x86_Convert", "arm_Convert", "arm64_Convert", "Bcj2_Decode",
                                        "Ppmd7_DecodeSymbol"};
  std::istringstream lines(*symbols);
  std::string line;
  bool ours = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    EXPECT_EQ(banned.count(name), 0U) << line;
    ours = ours || name == "kx_7z_reader_open";
  }
  EXPECT_TRUE(ours) << "our reader's C interface is not linked";
}

}  // namespace
}  // namespace foreign::helper::test
