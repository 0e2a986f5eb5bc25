/*
 * Drives the 7z Writer from option setting to close and checks what it sent out, partly byte by
 * byte and partly by having 7zz and py7zr read the archive back. The writer sends a 32-byte block
 * of zeros before any packed data and cannot go back to fill it in, so a finished archive is put
 * together after close from the captured bytes and the start header. write_archive does that whole
 * sequence for tests that care about the result; tests about call order, refusals or failures call
 * begin_entry, write_data and close themselves. A missing outside tool skips the test from that
 * point on, so assertions made earlier still count.
 */
#include "foreign/sevenzip/writer.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <random>

#include "foreign/sevenzip/test_support.hpp"

namespace foreign::sevenzip {
namespace {

using namespace foreign::sevenzip::testing;
using sys::testing::TempDir;
using sys::testing::shell_quote;

// The C++ standard fixes the output of mt19937, so a given seed yields the same bytes on any
// platform and a failure can be repeated. The low byte of each draw is kept, which gives content
// that hardly compresses.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Highly compressible content of an exact size. Whole 62-byte lines are appended until there is
// enough: for 1000 bytes that is 17 lines, 1054 bytes, cut back to 16 lines and 8 bytes.
std::string text(std::size_t size) {
  static const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

// Every kind of entry, names outside ASCII, contents that span several output buffers, a file
// declared longer than what it was given, and times down to 100 ns. Every entry has a time and
// every name lies in the Basic Multilingual Plane: py7zr 0.11 reads neither missing times nor
// surrogate pairs (7zz checks those below).
std::vector<Item> mixed_items() {
  // 1000 bytes are given against 70000 declared, so the archive has to account for 69000 bytes
  // that were never handed over.
  Item padded = file("padded.bin", text(1000));
  padded.declared = 70000;
  // Entries without content (directories, empty.txt) stand between entries with content, so a
  // reader gets the right bytes under the right name only if the header tells the two sorts apart.
  // The modes vary too, so that a fixed default would show.
  return {at_time(dir("docs/"), 1600000000),
          at_time(file("docs/readme.txt", text(5000)), 1614834367, 123456700),
          at_time(file("noise.bin", noise(200000, 7), 0600), 1700000000, 999999999),
          at_time(file("empty.txt", "", 0444), 1500000000),
          at_time(dir("Ünïcødé", 0700), 1400000000),
          at_time(file("Ünïcødé/файл ✓.txt", "привіт"), 1400000000),
          at_time(symlink("link", "docs/readme.txt"), 1600000001),
          at_time(padded, 1300000000),
          at_time(dir("empty-dir", 0750), 1200000000)};
}

// The two byte strings differ at most in their first 32 bytes: zeros in output, the real start
// header in archive.
struct Written {
  Bytes output;   // as the writer sent it
  Bytes archive;  // with the start header in place
  // Length of every piece the output received, in order of arrival.
  std::vector<std::size_t> pieces;
};

// Options go in before the first entry, and finished_archive comes after close because the start
// header is not ready earlier. Failures are reported with EXPECT, so the caller still gets
// whatever bytes were captured.
Written write_archive(const std::vector<Item>& items, const std::vector<std::pair<std::string, std::string>>& options = {}) {
  Capture capture;
  Writer writer(capture.output());
  for (const auto& [key, value] : options) {
    auto set = writer.set_option(key, value);
    // Two things are checked: set is empty when the value was refused, and *set is false when the
    // key is unknown to the writer.
    EXPECT_TRUE(set && *set) << key << "=" << value;
  }
  write_items(writer, items);
  auto closed = writer.close();
  EXPECT_TRUE(closed) << closed.error().display();
  return {capture.bytes, finished_archive(writer, capture.bytes), capture.pieces};
}

// Takes the archive path and then the target directory; callers must pass them in that order.
constexpr const char* kPy7zrExtract = R"(
import sys, py7zr
with py7zr.SevenZipFile(sys.argv[1]) as archive:
    archive.extractall(path=sys.argv[2])
)";

// --- the layout of the output ---------------------------------------------------------------

TEST(SevenZipWriter, OneStoredFileIsPlaceholderDataHeader) {
  // With copy the packed data is the content itself, so the layout can be computed by hand: 32
  // placeholder bytes, 5 bytes of "hello", and the header from byte 37 on.
  const Written w = write_archive({file("a.txt", "hello")}, {{"compression", "copy"}});
  // Has to be an ASSERT: the ranges below reach up to byte 37 and would run past the end of a
  // shorter output.
  ASSERT_GT(w.output.size(), 37u);
  EXPECT_EQ(Bytes(w.output.begin(), w.output.begin() + 32), Bytes(32, 0));
  EXPECT_EQ(as_text(std::span(w.output).subspan(32, 5)), "hello");
  EXPECT_EQ(Bytes(w.archive.begin() + 32, w.archive.end()), Bytes(w.output.begin() + 32, w.output.end()));

  // Reads a little-endian 64-bit number by starting at its highest byte, at + 7, and shifting down
  // to the lowest.
  auto le64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | w.archive[at + static_cast<std::size_t>(i)];
    return v;
  };
  EXPECT_EQ(Bytes(w.archive.begin(), w.archive.begin() + 8), (Bytes{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 3}));
  // The header's offset is counted from the end of the 32-byte start header, not from the start of
  // the file, so it equals the packed size, 5.
  EXPECT_EQ(le64(12), 5u);
  // The header's size: all that follows the 32 + 5 bytes before it.
  EXPECT_EQ(le64(20), w.output.size() - 37);

  if (!have_py7zr()) GTEST_SKIP() << "/usr/bin/python3 with py7zr not installed (python3-py7zr)";
  TempDir dir;
  const auto path = save(dir / "one.7z", w.archive);
  // Both CRCs of the start header, by Python's zlib.
  const auto crcs = python(dir.path(), R"(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
print(struct.unpack('<I', data[8:12])[0] == zlib.crc32(data[12:32]),
      struct.unpack('<I', data[28:32])[0] == zlib.crc32(data[37:]))
)", shell_quote(path.string()));
  ASSERT_TRUE(crcs.ok) << crcs.output;
  // The CRC at byte 8 covers bytes 12 to 31, and these include the CRC at byte 28, which covers
  // the header itself. The header's CRC therefore has to be in place before the other is computed.
  EXPECT_EQ(crcs.output, "True True\n");
}

// With no entries there is no size or CRC to wait for, so close sends the real start header in
// place of the placeholder.
TEST(SevenZipWriter, NoEntriesIsTheFinishedStartHeaderAlone) {
  Capture capture;
  Writer writer(capture.output());
  ASSERT_TRUE(writer.close());
  // Signature, version 0.3, the CRC-32 of the 20 zero bytes after it (0x0FD59B8D), zeros.
  Bytes expected{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x03, 0x8D, 0x9B, 0xD5, 0x0F};
  // Fills up the 12 bytes above to 32; header offset, size and CRC are then all zero.
  expected.resize(32, 0);
  EXPECT_EQ(capture.bytes, expected);
  std::array<std::uint8_t, kStartHeaderSize> head{};
  // After a close this state means the output is already complete and must not be patched.
  EXPECT_EQ(writer.get_head(head), HeadState::not_needed);

  if (!have_7zz()) GTEST_SKIP() << "7zz not installed (package 7zip)";
  TempDir dir;
  const auto listed = sevenzip("l " + shell_quote(save(dir / "empty.7z", capture.bytes).string()));
  ASSERT_TRUE(listed.ok) << listed.output;
  EXPECT_NE(listed.output.find("0 files"), std::string::npos) << listed.output;
}

TEST(SevenZipWriter, OnlyDirectoriesHaveNoPackedData) {
  // One name has a trailing slash and one has none; both must come out as directories.
  const std::vector<Item> items{dir("a/"), dir("a/b", 0700)};
  const Written w = write_archive(items);
  EXPECT_EQ(Bytes(w.output.begin(), w.output.begin() + 32), Bytes(32, 0));
  // Bytes 12 to 19 hold the header's offset. With nothing packed, the header directly follows the
  // start header, so the offset is 0.
  for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(w.archive[i], 0) << "next-header offset byte " << i;

  if (!have_7zz()) GTEST_SKIP() << "7zz not installed (package 7zip)";
  TempDir dir;
  const auto path = save(dir / "dirs.7z", w.archive);
  const Ran extracted = sevenzip("x -o" + shell_quote((dir / "out").string()) + " " + shell_quote(path.string()));
  ASSERT_TRUE(extracted.ok) << extracted.output;
  EXPECT_EQ(tree_difference(read_tree(dir / "out"), expected_tree(items)), "");
}

// --- every coder, read back by two independent readers --------------------------------------

struct CoderCase {
  const char* method;
  bool seven_zip_decodes;  // 7zz has no zstd decoder
  // The text 7zz prints as the method; for zstd, which it cannot decode, that is the bare method
  // ID in hex.
  const char* shown_method;
};

class SevenZipWriterCoder : public ::testing::TestWithParam<CoderCase> {};

// Listing needs just the header, so 7zz checks names, sizes and attributes even for zstd, while
// testing and extracting are left out there. The test skips when neither reader is installed and
// passes with either one.
TEST_P(SevenZipWriterCoder, ArchiveExtractsByteEqual) {
  const CoderCase c = GetParam();
  const std::vector<Item> items = mixed_items();
  const Written w = write_archive(items, {{"compression", c.method}});
  TempDir dir;
  const auto path = save(dir / "mixed.7z", w.archive);
  bool checked = false;

  if (have_7zz()) {
    checked = true;
    const auto listed = sevenzip("l -slt " + shell_quote(path.string()));
    ASSERT_TRUE(listed.ok) << listed.output;
    const auto entries = listing(listed.output);
    EXPECT_EQ(entries.size(), items.size()) << listed.output;
    // Returns a marker for an absent entry or key where at() would throw, so one gap shows up as a
    // mismatch and the remaining fields are still compared.
    auto field = [&](const std::string& item, const std::string& key) -> std::string {
      const auto found = entries.find(item);
      if (found == entries.end() || found->second.count(key) == 0) return "<missing>";
      return found->second.at(key);
    };
    EXPECT_EQ(field("docs/readme.txt", "Size"), "5000");
    // 7z times count 100 ns units, hence seven decimals: 123456700 ns becomes .1234567.
    EXPECT_EQ(field("docs/readme.txt", "Modified"), "2021-03-04 05:06:07.1234567");
    EXPECT_EQ(field("docs/readme.txt", "Attributes"), "A -rw-r--r--");
    EXPECT_EQ(field("docs/readme.txt", "Method"), c.shown_method);
    EXPECT_EQ(field("docs", "Attributes"), "D drwxr-xr-x");
    // Mode 0444 has no write bit, so the read-only attribute R is expected beside A.
    EXPECT_EQ(field("empty.txt", "Attributes"), "RA -r--r--r--");
    EXPECT_EQ(field("empty.txt", "Size"), "0");
    EXPECT_EQ(field("link", "Attributes"), "A lrwxrwxrwx");
    // A link's target is stored as its content, and "docs/readme.txt" is 15 bytes long.
    EXPECT_EQ(field("link", "Size"), "15");
    // Sizes count bytes, not letters: six Cyrillic letters take two bytes each in UTF-8.
    EXPECT_EQ(field("Ünïcødé/файл ✓.txt", "Size"), "12");
    EXPECT_EQ(field("padded.bin", "Size"), "70000");
    // Prints the full listing once if something above failed, rather than with each comparison.
    if (HasFailure()) ADD_FAILURE() << listed.output;

    if (c.seven_zip_decodes) {
      const Ran tested = sevenzip("t " + shell_quote(path.string()));
      EXPECT_TRUE(tested.ok) << tested.output;
      const Ran extracted = sevenzip("x -o" + shell_quote((dir / "by-7zz").string()) + " " + shell_quote(path.string()));
      ASSERT_TRUE(extracted.ok) << extracted.output;
      EXPECT_EQ(tree_difference(read_tree(dir / "by-7zz"), expected_tree(items)), "");
      const auto mode = std::filesystem::status(dir / "by-7zz" / "noise.bin").permissions();
      EXPECT_EQ(static_cast<unsigned>(mode), 0600u);
    }
  }
  // Runs for all four methods; for zstd it is the one check of the extracted contents.
  if (have_py7zr()) {
    checked = true;
    const auto out = dir / "by-py7zr";
    const auto extracted = python(dir.path(), kPy7zrExtract, shell_quote(path.string()) + " " + shell_quote(out.string()));
    ASSERT_TRUE(extracted.ok) << extracted.output;
    EXPECT_EQ(tree_difference(read_tree(out), expected_tree(items)), "");
  }
  if (!checked) GTEST_SKIP() << "neither 7zz (7zip) nor /usr/bin/python3 with py7zr (python3-py7zr) installed";
}

// The last argument names each case after its method, which works because the four names are
// distinct and purely alphanumeric, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Methods, SevenZipWriterCoder,
                         ::testing::Values(CoderCase{"copy", true, "Copy"}, CoderCase{"deflate", true, "Deflate"},
                                           CoderCase{"bzip2", true, "BZip2"}, CoderCase{"zstd", false, "04F71101"}),
                         [](const auto& param_info) { return std::string(param_info.param.method); });

// --- names and times as 7zz shows them -----------------------------------------------------

TEST(SevenZipWriter, NamesAndTimesShowAsGiven) {
  if (!have_7zz()) GTEST_SKIP() << "7zz not installed (package 7zip)";
  struct Case {
    Item item;
    const char* shown_path;
    const char* shown_time;
  };
  // The cases cover the epoch itself, a second before it, and digits finer than 100 ns: 123456789
  // ns shows as .1234567, the last 89 ns being dropped. The emoji and the clef lie outside the
  // Basic Multilingual Plane and need surrogate pairs in UTF-16. A directory's trailing slash is
  // not shown.
  const std::vector<Case> cases{
      {at_time(file("plain.txt", "a"), 0), "plain.txt", "1970-01-01 00:00:00.0000000"},
      {at_time(file("emoji 😀 𝄞.txt", "b"), 1614834367, 123456789), "emoji 😀 𝄞.txt", "2021-03-04 05:06:07.1234567"},
      {at_time(file("日本語/テスト", "c"), -1), "日本語/テスト", "1969-12-31 23:59:59.0000000"},
      // A time before 1601 has no FILETIME; it is held at 0, which 7zz shows as none.
      {at_time(dir("before-1601/"), -20000000000), "before-1601", ""},
      {file("no time", "d"), "no time", ""},
      {at_time(symlink("ссылка", "日本語/テスト"), 86400), "ссылка", "1970-01-02 00:00:00.0000000"},
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back(c.item);
  const Written w = write_archive(items, {{"compression", "deflate"}});
  TempDir dir;
  const auto listed = sevenzip("l -slt " + shell_quote(save(dir / "names.7z", w.archive).string()));
  ASSERT_TRUE(listed.ok) << listed.output;
  const auto entries = listing(listed.output);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown_path);
    const auto found = entries.find(c.shown_path);
    ASSERT_NE(found, entries.end()) << listed.output;
    EXPECT_EQ(found->second.at("Modified"), c.shown_time);
  }
}

// --- options --------------------------------------------------------------------------------

TEST(SevenZipWriter, OptionsAreTakenOrRefusedWithTheLibraryMessage) {
  // The limits come from the zstd library in use, so the cases one step beyond them stay correct
  // when that library changes.
  const std::string top = std::to_string(ZSTD_maxCLevel());
  const std::string bottom = std::to_string(std::min(0, ZSTD_minCLevel()));
  struct Case {
    std::string key;
    std::optional<std::string> value;
    std::optional<Status> refused;  // none: taken
    std::string message;
  };
  // Method names match in all lower or all upper case, yet "Deflate" is unknown. The lzma and ppmd
  // names are recognised but refused with their own message, which shows the name in lower case.
  // For levels, one leading plus sign is accepted; trailing text, an empty value or a second sign
  // is not.
  const std::vector<Case> cases{
      {"compression", "copy", {}, ""},
      {"compression", "STORE", {}, ""},
      {"compression", std::nullopt, {}, ""},
      {"compression", "DEFLATE", {}, ""},
      {"compression", "bzip2", {}, ""},
      {"compression", "ZSTD", {}, ""},
      {"compression", "lzma1", Status::failed, "`lzma1' compression not supported on this platform"},
      {"compression", "LZMA2", Status::failed, "`lzma2' compression not supported on this platform"},
      {"compression", "PPMd", Status::failed, "`ppmd' compression not supported on this platform"},
      {"compression", "ppmd", Status::failed, "`ppmd' compression not supported on this platform"},
      {"compression", "Deflate", Status::failed, "Unknown compression name: `Deflate'"},
      {"compression", "xz", Status::failed, "Unknown compression name: `xz'"},
      {"compression-level", "9", {}, ""},
      {"compression-level", top, {}, ""},
      {"compression-level", bottom, {}, ""},
      {"compression-level", "+5", {}, ""},
      {"compression-level", std::to_string(ZSTD_maxCLevel() + 1), Status::failed,
       "compression-level option value `" + std::to_string(ZSTD_maxCLevel() + 1) + "' out of range"},
      {"compression-level", std::to_string(std::min(0, ZSTD_minCLevel()) - 1L), Status::failed,
       "compression-level option value `" + std::to_string(std::min(0, ZSTD_minCLevel()) - 1L) + "' out of range"},
      {"compression-level", "5x", Status::failed, "compression-level option value `5x' is not an integer"},
      {"compression-level", "", Status::failed, "compression-level option value `' is not an integer"},
      {"compression-level", "+-5", Status::failed, "compression-level option value `+-5' is not an integer"},
      {"threads", "4", {}, ""},
      {"threads", "0", {}, ""},
      {"threads", "-1", Status::failed, "threads option value `-1' is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value.value_or("(none)"));
    Capture capture;
    Writer writer(capture.output());
    auto set = writer.set_option(c.key, c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    if (!c.refused) {
      ASSERT_TRUE(set) << set.error().display();
      EXPECT_TRUE(*set);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().status(), *c.refused);
      EXPECT_EQ(set.error().display(), c.message);
    }
  }
  Capture capture;
  Writer writer(capture.output());
  auto unknown = writer.set_option("hdrcharset", "UTF-8");
  // An unknown key is not an error: the call succeeds and yields false, unlike a refused value,
  // which yields an error.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown) << "a key the writer does not know is left to the caller to report";
}

TEST(SevenZipWriter, RefusedMethodKeepsThePreviousOne) {
  Capture capture;
  Writer writer(capture.output());
  ASSERT_TRUE(writer.set_option("compression", "copy"));
  ASSERT_FALSE(writer.set_option("compression", "ppmd"));
  write_items(writer, {file("a", "stored as is")});
  ASSERT_TRUE(writer.close());
  // The content begins right after the 32-byte placeholder and appears unchanged only if copy is
  // still in force after the refusal.
  EXPECT_EQ(as_text(std::span(capture.bytes).subspan(32, 12)), "stored as is");
}

// A level the coder cannot take fails the first entry with content, not the option, and leaves
// nothing to finish.
TEST(SevenZipWriter, LevelOutsideTheCodersRangeFailsTheFirstEntryWithContent) {
  struct Case {
    const char* method;
    const char* level;
    const char* message;  // empty: the coder starts
  };
  // set_option checks a level against zstd's wide range, so 10 and -1 get through it and are
  // caught when deflate or bzip2 starts with its own range of 0 to 9. Copy starts whatever the
  // level is.
  const std::vector<Case> cases{
      {"deflate", "10", "compression-level option value `10' out of range 0-9"},
      {"bzip2", "-1", "compression-level option value `-1' out of range 0-9"},
      {"deflate", "0", ""},
      {"bzip2", "9", ""},
      {"zstd", "19", ""},
      {"copy", "22", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " level " + c.level);
    Capture capture;
    Writer writer(capture.output());
    ASSERT_TRUE(writer.set_option("compression", c.method));
    ASSERT_TRUE(writer.set_option("compression-level", c.level));
    Entry folder;
    folder.path = "d";
    folder.kind = EntryKind::dir;
    ASSERT_TRUE(writer.begin_entry(folder)) << "an entry without content starts no coder";
    Entry entry;
    entry.path = "d/f";
    entry.size = 5;
    auto begun = writer.begin_entry(entry);
    // A started coder is all these cases ask for, so the writer is dropped with its entry open and
    // without a close.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(begun) << begun.error().display();
      continue;
    }
    ASSERT_FALSE(begun);
    // Fatal, where a refused option is merely failed: the writer cannot go on, and close below has
    // to fail as well.
    EXPECT_EQ(begun.error().status(), Status::fatal);
    EXPECT_EQ(begun.error().display(), c.message);
    auto closed = writer.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().status(), Status::fatal);
  }
}

TEST(SevenZipWriter, ZstdPropertiesCarryTheLibraryVersionAndTheLevel) {
  if (!have_py7zr()) GTEST_SKIP() << "/usr/bin/python3 with py7zr not installed (python3-py7zr)";
  const std::vector<Item> items{file("a.txt", text(100000)), file("b.bin", noise(70000, 3))};
  const Written w = write_archive(items, {{"compression", "zstd"}, {"compression-level", "19"}});
  TempDir dir;
  const auto path = save(dir / "zstd.7z", w.archive);
  const auto coders = python(dir.path(), R"(
import sys, py7zr
with py7zr.SevenZipFile(sys.argv[1]) as archive:
    coder = archive.header.main_streams.unpackinfo.folders[0].coders[0]
    print(coder['method'].hex(), coder['properties'].hex())
)", shell_quote(path.string()));
  ASSERT_TRUE(coders.ok) << coders.output;
  char expected[32];
  // The five property bytes are the library's major and minor version, the level (19 is 0x13) and
  // two zeros; version 1.5 would give 0105130000.
  std::snprintf(expected, sizeof expected, "04f71101 %02x%02x130000\n", ZSTD_VERSION_MAJOR, ZSTD_VERSION_MINOR);
  EXPECT_EQ(coders.output, expected);
  const auto out = dir / "out";
  const Ran extracted = python(dir.path(), kPy7zrExtract, shell_quote(path.string()) + " " + shell_quote(out.string()));
  ASSERT_TRUE(extracted.ok) << extracted.output;
  EXPECT_EQ(tree_difference(read_tree(out), expected_tree(items)), "");
}

// --- content against the declared size ------------------------------------------------------

TEST(SevenZipWriter, ContentIsTakenUpToTheDeclaredSize) {
  Capture capture;
  Writer writer(capture.output());
  ASSERT_TRUE(writer.set_option("compression", "copy"));
  Entry entry;
  entry.path = "five";
  entry.size = 5;
  ASSERT_TRUE(writer.begin_entry(entry));
  auto first = writer.write_data(as_bytes("abc"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 3u);
  auto second = writer.write_data(as_bytes("defg"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u) << "only what is left of the declared size is taken";
  auto third = writer.write_data(as_bytes("h"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, 0u);
  ASSERT_TRUE(writer.finish_entry());

  Entry folder;
  folder.path = "folder";
  folder.kind = EntryKind::dir;
  folder.size = 100;  // a folder has no content whatever its size says
  ASSERT_TRUE(writer.begin_entry(folder));
  auto into_folder = writer.write_data(as_bytes("x"));
  ASSERT_TRUE(into_folder);
  EXPECT_EQ(*into_folder, 0u);
  // The folder entry is still open here; close has to cope without a finish_entry before it.
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(as_text(std::span(capture.bytes).subspan(32, 5)), "abcde");
}

// --- the start header and the output stream -------------------------------------------------

TEST(SevenZipWriter, OutputFlowsBeforeCloseAndTheHeadIsReadyOnlyAfter) {
  Capture capture;
  Writer writer(capture.output());
  ASSERT_TRUE(writer.set_option("compression", "copy"));
  std::array<std::uint8_t, kStartHeaderSize> head{};
  EXPECT_EQ(writer.get_head(head), HeadState::not_needed);

  Entry entry;
  entry.path = "big";
  entry.size = 200000;
  ASSERT_TRUE(writer.begin_entry(entry));
  const std::string content = noise(200000, 11);
  ASSERT_TRUE(writer.write_data(as_bytes(content).first(10)));
  EXPECT_EQ(writer.get_head(head), HeadState::not_needed) << "ten bytes still sit in the buffer";
  // The 200000 bytes fill three pack buffers; the remainder stays in the writer until close.
  ASSERT_TRUE(writer.write_data(as_bytes(content).subspan(10)));
  EXPECT_EQ(writer.get_head(head), HeadState::not_ready);
  ASSERT_GE(capture.bytes.size(), 32u + 3 * kPackBufferSize) << "full buffers go out at once";
  EXPECT_EQ(capture.pieces.front(), 32u);
  // Before close, each piece after the placeholder is exactly one full buffer. Shorter ones may
  // come from close, which is why the later check allows smaller sizes.
  for (std::size_t i = 1; i < capture.pieces.size(); ++i) EXPECT_EQ(capture.pieces[i], kPackBufferSize);

  ASSERT_TRUE(writer.close());
  ASSERT_EQ(writer.get_head(head), HeadState::ready);
  for (const std::size_t piece : capture.pieces) EXPECT_LE(piece, kPackBufferSize);
  EXPECT_EQ(Bytes(capture.bytes.begin(), capture.bytes.begin() + 32), Bytes(32, 0)) << "the head is never written";
  // Without this count a second close that sent the header again would go unnoticed.
  const std::size_t pieces_at_close = capture.pieces.size();
  EXPECT_TRUE(writer.close()) << "closing again does nothing";
  EXPECT_EQ(capture.pieces.size(), pieces_at_close);
}

TEST(SevenZipWriter, RefusedOutputEndsTheArchiveWithoutAHead) {
  struct Case {
    const char* name;
    // With 200000 bytes the pieces are 0 for the placeholder, 1 to 3 for full buffers, 4 for the
    // remainder and 5 for the header. Pieces 4 and 5 are sent by close, so refusing them lets
    // write_data succeed.
    std::size_t refused_piece;  // 0 is the placeholder, 1 the first buffer
    bool fails_in_data;         // else the failure comes at close
    HeadState head_after;
  };
  // Refusing the placeholder leaves the head at not_needed, as nothing got out; from the first
  // buffer on it stays at not_ready for good.
  const std::vector<Case> cases{
      {"placeholder", 0, true, HeadState::not_needed},
      {"first buffer", 1, true, HeadState::not_ready},
      {"last packed bytes", 4, false, HeadState::not_ready},
      {"header", 5, false, HeadState::not_ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    capture.refuse_piece = c.refused_piece;
    Writer writer(capture.output());
    ASSERT_TRUE(writer.set_option("compression", "copy"));
    Entry entry;
    entry.path = "f";
    entry.size = 200000;  // three full buffers and a part
    ASSERT_TRUE(writer.begin_entry(entry));
    const std::string content = noise(200000, 5);
    auto written = writer.write_data(as_bytes(content));
    // Called even when write_data has failed, since close must then report a fatal error and not
    // finish a damaged archive.
    auto closed = writer.close();
    const auto& failure = c.fails_in_data ? written.error() : closed.error();
    ASSERT_EQ(!written, c.fails_in_data);
    ASSERT_FALSE(closed);
    EXPECT_EQ(failure.kind, WriteError::Kind::output);
    EXPECT_EQ(failure.status(), Status::fatal);
    EXPECT_EQ(failure.display(), "") << "the output's own error stands";
    EXPECT_EQ(closed.error().status(), Status::fatal);
    std::array<std::uint8_t, kStartHeaderSize> head{};
    EXPECT_EQ(writer.get_head(head), c.head_after);
    // The failure sticks: a writer whose output was refused takes no further entries.
    auto later = writer.begin_entry(entry);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().status(), Status::fatal);
  }
}

// --- refused entries ------------------------------------------------------------------------

TEST(SevenZipWriter, RefusedEntriesLeaveTheArchiveWhole) {
  Capture capture;
  Writer writer(capture.output());
  ASSERT_TRUE(writer.set_option("compression", "deflate"));
  // Starts the deflate stream first, so the refusals below fall in the middle of a running stream
  // and must not disturb it.
  write_items(writer, {file("first", "one")});
  struct Case {
    std::string path;
    EntryKind kind;
    const char* message;
  };
  // In the first name 0xC3 opens a two-byte sequence that 0x28 cannot continue; in the second, ED
  // A0 80 would encode the lone surrogate U+D800, which UTF-8 forbids. A directory named by
  // slashes alone has nothing left once they are taken off.
  const std::vector<Case> cases{
      {"bad \xC3\x28 name", EntryKind::file, "Can't translate pathname 'bad \xC3\x28 name' to UTF-16LE"},
      {"surrogate \xED\xA0\x80", EntryKind::file, "Can't translate pathname 'surrogate \xED\xA0\x80' to UTF-16LE"},
      {"", EntryKind::file, "Invalid empty pathname"},
      {"///", EntryKind::dir, "Invalid empty pathname"},
  };
  for (const Case& c : cases) {
    Entry entry;
    entry.path = c.path;
    entry.kind = c.kind;
    entry.size = 3;
    auto begun = writer.begin_entry(entry);
    ASSERT_FALSE(begun);
    // Failed, not fatal: just this entry is lost, and the writer accepts more.
    EXPECT_EQ(begun.error().status(), Status::failed);
    EXPECT_EQ(begun.error().display(), c.message);
  }
  const std::vector<Item> after{file("second", "two"), dir("third/")};
  write_items(writer, after);
  ASSERT_TRUE(writer.close());

  if (!have_7zz()) GTEST_SKIP() << "7zz not installed (package 7zip)";
  TempDir scratch;
  const auto path = save(scratch / "refused.7z", finished_archive(writer, capture.bytes));
  const Ran extracted = sevenzip("x -o" + shell_quote((scratch / "out").string()) + " " + shell_quote(path.string()));
  ASSERT_TRUE(extracted.ok) << extracted.output;
  // Spelled out by hand so that a leftover of any refused entry, or damage to a neighbour, shows
  // as a difference.
  const std::vector<Item> kept{file("first", "one"), file("second", "two"), dir("third")};
  EXPECT_EQ(tree_difference(read_tree(scratch / "out"), expected_tree(kept)), "");
}

}  // namespace
}  // namespace foreign::sevenzip
