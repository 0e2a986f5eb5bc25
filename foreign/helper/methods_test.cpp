#include "foreign/helper/methods.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foreign::helper::test {
namespace {

// The refusals of the 7z and zip readers name the method by number; the user sees its name, or
// the number itself where the table has none.
TEST(HelperMethods, ARefusalNamesTheMethodItsReaderCouldNotDecode) {
  struct Refusal {
    std::string text;
    std::string method;
  };
  const std::vector<Refusal> table = {
      {"Unknown codec ID: 40109", "Deflate64"},
      {"Unknown codec ID: 30401", "PPMd"},
      {"Unexpected codec ID: A", "ARM64"},
      {"Unexpected codec ID: 3030103", "BCJ"},
      {"Unknown codec ID: 7777", "0x7777"},
      {"Unsupported filter 3030401 for 40108", "IA64 + Deflate"},
      {"Unsupported ZIP compression method (9: deflation-64-bit)", "Deflate64"},
      {"Unsupported ZIP compression method during decompression of link entry (6: imploded)", "Implode"},
      {"Unsupported ZIP compression method (77: unknown)", "77"},
      // No method in the text: nothing named.
      {"Unknown codec ID: ", ""},
      {"Unsupported ZIP compression method (deflation-64-bit)", ""},
      {"Compression method not supported: 0x5", ""},
      {"Damaged 7-Zip archive", ""},
  };
  for (const Refusal& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unsupported_method(c.text), c.method);
  }
}

}  // namespace
}  // namespace foreign::helper::test
