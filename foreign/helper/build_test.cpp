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

}  // namespace
}  // namespace foreign::helper::test
