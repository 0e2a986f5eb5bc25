// The name forms checked against the Unicode Consortium's own normalization test data, read from
// Debian's unicode-data package.

#include "core-fs/names.hpp"
#include "core-fs/unicode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace core_fs {
namespace {

constexpr const char* kPlain = "/usr/share/unicode/NormalizationTest.txt";
constexpr const char* kCompressed = "/usr/share/unicode/NormalizationTest.txt.bz2";

struct PipeCloser {
  void operator()(FILE* f) const { pclose(f); }
};

// The whole file, or nothing when it (or bzip2 for the packaged copy) is not there.
std::string read_test_data() {
  std::string command;
  if (std::filesystem::exists(kPlain)) {
    command = std::string("cat ") + kPlain;
  } else if (std::filesystem::exists(kCompressed) && std::system("command -v bzip2 >/dev/null 2>&1") == 0) {
    command = std::string("bzip2 -dc ") + kCompressed;
  } else {
    return {};
  }
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string data;
  std::array<char, 65536> buffer;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) data.append(buffer.data(), got);
  return data;
}

// "1E0A 0323" → the UTF-8 text of those code points.
std::string decode_field(const std::string& field) {
  std::istringstream in(field);
  std::string hex;
  std::string out;
  while (in >> hex) unicode::append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

struct Line {
  int number;
  std::array<std::string, 5> c;  // source, NFC, NFD, NFKC, NFKD
};

std::vector<Line> parse(const std::string& data) {
  std::vector<Line> lines;
  std::istringstream in(data);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.empty() || text[0] == '#' || text[0] == '@') continue;
    Line line{number, {}};
    std::size_t start = 0;
    for (auto& field : line.c) {
      const std::size_t end = text.find(';', start);
      field = decode_field(text.substr(start, end - start));
      start = end + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

class UnicodeNormalizationData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lines_ = new std::vector<Line>(parse(read_test_data())); }
  static void TearDownTestSuite() {
    delete lines_;
    lines_ = nullptr;
  }
  void SetUp() override {
    if (lines_->empty()) {
      GTEST_SKIP() << "NormalizationTest.txt not found (install unicode-data and bzip2)";
    }
  }
  static std::vector<Line>* lines_;
};

std::vector<Line>* UnicodeNormalizationData::lines_ = nullptr;

TEST_F(UnicodeNormalizationData, StoredNamesAreComposedAndDiskNamesDecomposeOnRequest) {
  ASSERT_GT(lines_->size(), 10000u);
  for (const Line& line : *lines_) {
    SCOPED_TRACE("NormalizationTest.txt line " + std::to_string(line.number));
    // NFC: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3); c4 == toNFC(c4) == toNFC(c5).
    for (std::size_t i : {0u, 1u, 2u}) {
      ASSERT_EQ(names::archive_name(line.c[i]).name, line.c[1]);
      ASSERT_EQ(names::disk_name(line.c[i], NameForm::Nfd, false), line.c[1]);
      // NFD: c3 == toNFD(c1) == toNFD(c2) == toNFD(c3); c5 == toNFD(c4) == toNFD(c5).
      ASSERT_EQ(names::disk_name(line.c[i], NameForm::Nfd, true), line.c[2]);
    }
    for (std::size_t i : {3u, 4u}) {
      ASSERT_EQ(names::archive_name(line.c[i]).name, line.c[3]);
      ASSERT_EQ(names::disk_name(line.c[i], NameForm::Nfd, true), line.c[4]);
    }
  }
}

TEST_F(UnicodeNormalizationData, NameFormsAgreeWithTheNormalizedColumns) {
  for (const Line& line : *lines_) {
    SCOPED_TRACE("NormalizationTest.txt line " + std::to_string(line.number));
    const std::string& source = line.c[0];
    const std::string& nfc = line.c[1];
    const std::string& nfd = line.c[2];
    ASSERT_EQ(names::name_form(nfc), NameForm::Nfc);
    ASSERT_EQ(names::name_form(nfd), nfd == nfc ? NameForm::Nfc : NameForm::Nfd);
    const NameForm expected = source == nfc ? NameForm::Nfc : source == nfd ? NameForm::Nfd : NameForm::Other;
    ASSERT_EQ(names::name_form(source), expected);
    ASSERT_EQ(names::archive_name(source).form, expected);
  }
}

}  // namespace
}  // namespace core_fs
