/*
 * Checks the 7z reader mostly against other programs: 7zz or py7zr makes an archive, the reader
 * extracts it into a path-to-content map, and that map is compared with what the same program
 * extracts to disk. The fixture holds the input folder and the round trip through 7zz, and its
 * tests are skipped where 7zz is missing. Further tests build folders by hand or use the project's
 * own writer, so they run without that tool. Others damage archives, read through the C interface,
 * or drive the folder decoder directly.
 */
#include "foreign/sevenzip/reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "foreign/sevenzip/reader_c.h"
#include "foreign/sevenzip/reader_c_probe.h"
#include "foreign/sevenzip/test_support.hpp"

namespace foreign::sevenzip {
namespace {

using testing::Bytes;
using testing::Tree;

// Entry names are UTF-16, while the trees are keyed by UTF-8 paths. A high surrogate takes the
// next unit with it: D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, written as F0 9D 84
// 9E. A high surrogate in the last position has no partner and is encoded alone as three bytes.
std::string utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The folders an extraction makes for the paths, whether or not the archive lists them.
Tree with_parents(Tree tree) {
  // The paths are copied first so that the loop covers just the original entries, not the parents
  // it inserts.
  std::vector<std::string> paths;
  for (const auto& [path, value] : tree) paths.push_back(path);
  for (std::string path : paths) {
    while (path.find('/') != std::string::npos) {
      path.erase(path.rfind('/'));
      // For "a/b/c" this adds "a/b" and then "a". emplace leaves a path that is already present as
      // it was.
      tree.emplace(path, "<dir>");
    }
  }
  return tree;
}

// The mode as `ls -l` and 7zz show it.
std::string mode_text(const ReadEntry& e) {
  const std::uint32_t mode = e.mode();
  std::string out = e.is_dir ? "d" : e.is_symlink() ? "l" : "-";
  const char* letters = "rwxrwxrwx";
  // The mask starts at the owner's read bit and moves right once per letter, so 0644 becomes
  // "rw-r--r--". Bits above these nine have no effect on the text.
  for (int i = 0; i < 9; ++i) out += (mode & (0400u >> i)) != 0 ? letters[i] : '-';
  return out;
}

// The returned function keeps a reference to the bytes, not a copy, so they must outlive every
// reader or decoder opened over it. A range that runs past the end is refused as a whole, with
// nothing copied.
ReadAt over(const Bytes& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    // The offset is tested first, so the unsigned subtraction after it can't wrap.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
}

// A file that can't be opened gives empty bytes rather than an error, which then shows up when the
// archive is opened.
Bytes load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first failure while listing and reading every entry, or the tree the entries make.
struct Extracted {
  Tree tree;
  std::optional<ReadError> error;
};

// Runs one reader over the whole archive in entry order, asking for at most `piece` bytes at a
// time. On a failure the tree keeps what was complete before it, so callers look at the error
// first.
Extracted extract(const Bytes& archive, std::size_t piece = 10000) {
  Extracted result;
  auto reader = Reader::open(over(archive), archive.size());
  if (!reader) {
    result.error = reader.error();
    return result;
  }
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    const ReadEntry& e = reader->entries()[i];
    std::string path = utf8(e.name);
    // The expected trees have '/' between path parts, so the names are brought to the same form
    // before they become keys.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (e.is_dir) {
      result.tree[path] = "<dir>";
      continue;
    }
    // Files without a stream are selected too; their first read is expected to answer 0, which
    // leaves an empty string in the tree.
    if (auto selected = reader->select(i); !selected) {
      result.error = selected.error();
      return result;
    }
    std::string content;
    Bytes buffer(piece);
    for (;;) {
      auto got = reader->read(buffer);
      if (!got) {
        result.error = got.error();
        return result;
      }
      // Zero marks the end of the entry; any other count may be less than the buffer holds, so
      // only that many bytes are appended.
      if (*got == 0) break;
      content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    // A symlink's content is its target, and the arrow matches the way the reference tree records
    // links.
    result.tree[path] = e.is_symlink() ? "-> " + content : content;
  }
  return result;
}

// Content in which the branch converters find plenty to convert: x86 calls and jumps, ARM and
// ARM64 branch words, PowerPC and SPARC calls, between runs of text and noise.
std::string code_like(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
  // same content on each run.
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  const std::string text = "the quick brown fox jumps over the lazy dog; ";
  while (out.size() < size) {
    switch (rng() % 8) {
      // The runs have different lengths, so the instruction-like bytes land on aligned and
      // unaligned offsets alike. This one is an x86 call whose displacement has a zero top byte;
      // the next is a jump with a negative displacement.
      case 0: out += '\xE8'; for (int i = 0; i < 3; ++i) out += static_cast<char>(rng()); out += '\0'; break;
      case 1: out += '\xE9'; out += static_cast<char>(rng()); out += static_cast<char>(rng()); out += "\xFF\xFF"; break;
      case 2: out += static_cast<char>(rng()); out += static_cast<char>(rng()); out += static_cast<char>(rng() % 4); out += '\xEB'; break;
      case 3: out += static_cast<char>(0x94 | (rng() % 4)); out += static_cast<char>(rng()); out += static_cast<char>(rng()); out += static_cast<char>(rng()); break;
      case 4: out += '\x48'; out += static_cast<char>(rng()); out += static_cast<char>(rng()); out += '\x01'; break;
      case 5: out += '\x40'; out += static_cast<char>(rng() % 4); out += static_cast<char>(rng()); out += static_cast<char>(rng()); break;
      case 6: out += text.substr(0, rng() % text.size()); break;
      default: for (int i = 0; i < 5; ++i) out += static_cast<char>(rng()); break;
    }
  }
  // The last run usually goes past the requested size, and the tests count on exact sizes, so the
  // surplus is cut off.
  out.resize(size);
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // command reads it.
  std::ofstream(path, std::ios::binary) << content;
}

// Gives each test a fresh temporary folder with the same three input files. A test may add to the
// inputs or replace them before it calls make, which packs whatever is there at that moment.
class SevenZipReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running.
    if (!testing::have_7zz()) GTEST_SKIP() << "7zz (package 7zip) is not installed";
    // The three sizes add up to 150,000 + 70,001 + 3 = 220,004 bytes, a total the C interface test
    // expects, and the encryption test counts three files.
    write_file(input_ / "code.bin", code_like(150'000, 1));
    write_file(input_ / "sub/text.txt", code_like(70'001, 2));
    write_file(input_ / "sub/tiny", "abc");
  }

  // Makes an archive of the input folder with 7zz and answers its bytes.
  Bytes make(const std::string& switches) {
    const auto archive = temp_ / "made.7z";
    // The command "a" adds to an archive that already exists, so one left from an earlier call
    // must go first.
    std::filesystem::remove(archive);
    // The star stays outside the quotes so that the shell expands it; 7zz then receives the
    // folder's entries as separate arguments.
    const auto made = testing::sevenzip("a -t7z " + switches + " " + sys::testing::shell_quote(archive.string()) + " " +
                                        sys::testing::shell_quote((input_ / ".").string()) + "/*");
    // ASSERT macros need a function that returns void, so a failed command is recorded here and
    // the test goes on with whatever was written.
    EXPECT_TRUE(made.ok) << made.output;
    return load(archive);
  }

  // Answers the tree 7zz extracts from the same bytes, which is the expected result for extract.
  Tree reference(const Bytes& archive) {
    const auto file = testing::save(temp_ / "ref.7z", archive);
    const auto out = temp_ / "ref";
    // Files left by an earlier archive would otherwise appear in this tree as well.
    std::filesystem::remove_all(out);
    const auto ran = testing::sevenzip("x -snld -o" + sys::testing::shell_quote(out.string()) + " " +
                                       sys::testing::shell_quote(file.string()));
    EXPECT_TRUE(ran.ok) << ran.output;
    return testing::read_tree(out);
  }

  // Members are initialized in the order of declaration, so the temporary folder must come before
  // the path built from it.
  sys::testing::TempDir temp_;
  std::filesystem::path input_ = temp_ / "in";
};

// One row of the coder and filter table: the strings go into 7zz's switches, the ids into the
// expected error text.
struct MethodCase {
  std::string coder;   // 7zz's -m0 name
  std::uint64_t coder_id;
  std::string filter;  // 7zz's -mf name, empty for none
  std::uint64_t filter_id;
};

// Filters a non-LZMA coder may not be paired with.
bool refused(const MethodCase& c) {
  // LZMA and LZMA2 take every filter in the table, and an empty name means there is no pair to
  // refuse. So Deflate with IA64 answers true, LZMA with IA64 false.
  if (c.coder_id == method::kLzma || c.coder_id == method::kLzma2 || c.filter.empty()) return false;
  return c.filter_id == method::kArmThumb || c.filter_id == method::kIa64 || c.filter_id == method::kRiscV ||
         c.filter_id == method::kDelta;
}

// Six coders with eleven filter choices make 66 archives. Four coders refuse four filters each, so
// 16 rows must fail with the exact message and the other 50 must match 7zz's own extraction.
TEST_F(SevenZipReader, EveryCoderWithEveryFilterExtractsAsSevenZipDoesOrIsRefused) {
  const std::vector<std::pair<std::string, std::uint64_t>> coders = {
      {"Copy", method::kCopy},   {"LZMA", method::kLzma},   {"LZMA2", method::kLzma2},
      {"PPMd", method::kPpmd},   {"BZip2", method::kBzip2}, {"Deflate", method::kDeflate}};
  const std::vector<std::pair<std::string, std::uint64_t>> filters = {
      {"", 0},
      {"BCJ", method::kX86},
      {"BCJ2", method::kBcj2},
      {"ARM", method::kArm},
      {"ARMT", method::kArmThumb},
      {"ARM64", method::kArm64},
      {"PPC", method::kPowerPc},
      {"SPARC", method::kSparc},
      {"IA64", method::kIa64},
      {"RISCV", method::kRiscV},
      {"Delta:4", method::kDelta}};
  std::size_t row = 0;
  for (const auto& [coder, coder_id] : coders) {
    for (const auto& [filter, filter_id] : filters) {
      const MethodCase c{coder, coder_id, filter, filter_id};
      // Solid and packed headers vary across the rows rather than multiplying them.
      const bool solid = row % 2 == 0;
      // Rows 0 to 3 run through the four combinations, then they repeat. There are eleven filters,
      // so the same filter moves three places in that cycle from one coder to the next and meets
      // all four combinations over the first four coders.
      const bool packed_header = (row / 2) % 2 == 0;
      ++row;
      SCOPED_TRACE(fmt::format("{} {} solid={} hc={}", coder, filter, solid, packed_header));
      // A small dictionary keeps the decoders' set-up cheap.
      const std::string m0 = coder_id == method::kLzma || coder_id == method::kLzma2 ? coder + ":d=1m" : coder;
      std::string switches = "-m0=" + m0 + (filter.empty() ? "" : " -mf=" + filter) +
                             (solid ? " -ms=on" : " -ms=off") + (packed_header ? " -mhc=on" : " -mhc=off");
      const Bytes archive = make(switches);
      const Extracted got = extract(archive);
      if (refused(c)) {
        ASSERT_TRUE(got.error.has_value());
        EXPECT_EQ(got.error->kind, ReadError::Kind::unsupported);
        // Both ids are printed in lower-case hexadecimal without a prefix, as in "Unsupported
        // filter 3030401 for 40108".
        EXPECT_EQ(got.error->detail, fmt::format("Unsupported filter {:x} for {:x}", filter_id, coder_id));
        continue;
      }
      ASSERT_FALSE(got.error.has_value()) << got.error->detail;
      EXPECT_EQ(testing::tree_difference(got.tree, reference(archive)), "");
    }
  }
}

// A folder can hold its coders the other way round: "-m0=LZMA -m1=ARM" makes 7-Zip apply the
// branch filter to the packed stream, so reading runs it before the data coder ("-m0=ARM
// -m1=LZMA" is the usual order, in the table above as "-mf=ARM"). Both extract as 7-Zip
// extracts them, in small reads too.
TEST_F(SevenZipReader, BranchFilterOnThePackedSideExtractsAsSevenZipDoes) {
  // The usual order is included for comparison; with three coders and five filters the other way
  // round this makes 16 archives.
  std::vector<std::string> orders = {"-m0=ARM -m1=LZMA"};
  for (const std::string coder : {"LZMA:d=1m", "Deflate", "Copy"}) {
    for (const std::string filter : {"ARM", "ARMT", "BCJ", "SPARC", "IA64"}) orders.push_back("-m0=" + coder + " -m1=" + filter);
  }
  for (const auto& switches : orders) {
    SCOPED_TRACE(switches);
    const Bytes archive = make(switches + " -ms=on");
    const Tree expected = reference(archive);
    // The expected tree is made once per archive, because the read size must not change the
    // content. One size is just over 4 KiB, the other is larger than any input file.
    for (const std::size_t piece : {std::size_t{4097}, std::size_t{1} << 20}) {
      const Extracted got = extract(archive, piece);
      ASSERT_FALSE(got.error.has_value()) << got.error->detail;
      EXPECT_EQ(testing::tree_difference(got.tree, expected), "");
    }
  }
}

// The same archive is read with buffers from one byte up to 1 MiB, and each pass must give 7zz's
// tree. A converter that lost or repeated bytes between two reads would show up as a difference.
TEST_F(SevenZipReader, ReadsPiecesOfAnySizeAcrossHeldBackBytes) {
  // Small and odd read sizes make the converter hold bytes back at many places.
  for (const std::string switches : {"-m0=LZMA -mf=BCJ -ms=on", "-m0=Deflate -mf=ARM -ms=off", "-m0=Copy -mf=BCJ2"}) {
    SCOPED_TRACE(switches);
    const Bytes archive = make(switches);
    const Tree expected = reference(archive);
    for (std::size_t piece : {1u, 3u, 4097u, 1u << 20}) {
      SCOPED_TRACE(piece);
      const Extracted got = extract(archive, piece);
      ASSERT_FALSE(got.error.has_value()) << got.error->detail;
      EXPECT_EQ(testing::tree_difference(got.tree, expected), "");
    }
  }
}

// 7zz can write Deflate64, so the archive itself is valid and the failure has to come from the
// reader. The id appears in hexadecimal, and the result is `failed`, not the `fatal` that a
// refused header gives.
TEST_F(SevenZipReader, CoderThisBuildLacksIsUnsupportedWithItsId) {
  const Extracted got = extract(make("-m0=Deflate64"));
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->kind, ReadError::Kind::unsupported);
  EXPECT_EQ(got.error->detail, "Unknown codec ID: 40109");
  EXPECT_EQ(got.error->result, Status::failed);
}

TEST_F(SevenZipReader, EmptyFilesDirectoriesUnicodeNamesAndLinksAsSevenZipShowsThem) {
  write_file(input_ / "empty", "");
  std::filesystem::create_directories(input_ / "hollow/deeper");
  write_file(input_ / "назва ☃ 𝄞.txt", "unicode content");
  // The link's text is relative and is stored as written; the tree compares that text, not the
  // file it leads to.
  std::filesystem::create_symlink("sub/text.txt", input_ / "link");
  for (const std::string switches : {"-snl -ms=on", "-snl -ms=off -mhc=off"}) {
    SCOPED_TRACE(switches);
    const Bytes archive = make(switches);
    const Extracted got = extract(archive);
    ASSERT_FALSE(got.error.has_value()) << got.error->detail;
    EXPECT_EQ(testing::tree_difference(got.tree, reference(archive)), "");

    const auto listed = testing::listing(
        testing::sevenzip("l -slt " + sys::testing::shell_quote(testing::save(temp_ / "l.7z", archive).string())).output);
    auto reader = Reader::open(over(archive), archive.size());
    ASSERT_TRUE(reader);
    // With equal counts, and each entry found in the listing below, an entry that the reader
    // leaves out can't go unnoticed.
    ASSERT_EQ(reader->entries().size(), listed.size());
    for (const ReadEntry& e : reader->entries()) {
      const std::string path = utf8(e.name);
      SCOPED_TRACE(path);
      ASSERT_EQ(listed.count(path), 1u);
      const auto& props = listed.at(path);
      EXPECT_EQ(e.size, std::stoull(props.at("Size")));
      const std::string& attributes = props.at("Attributes");
      EXPECT_EQ(e.is_dir, attributes.front() == 'D') << attributes;
      // The text after the first space is the mode: "D drwxr-xr-x" leaves "drwxr-xr-x". Without a
      // space, npos + 1 wraps to 0 and the whole value is compared.
      EXPECT_EQ(attributes.substr(attributes.find(' ') + 1), mode_text(e)) << attributes;
      // A time is required of the reader only where 7zz shows one.
      if (props.count("Modified") != 0 && !props.at("Modified").empty()) {
        EXPECT_TRUE(e.mtime.has_value());
      }
    }
  }
}

// With readable headers the archive opens and lists its entries, and only selecting a file fails.
// With encrypted headers there is nothing to list, so opening itself must fail, and the result is
// then `fatal`.
TEST_F(SevenZipReader, EncryptedEntriesAreFlaggedAndEncryptedHeadersRefused) {
  const Bytes archive = make("-psecret -mhe=off");
  auto reader = Reader::open(over(archive), archive.size());
  ASSERT_TRUE(reader) << reader.error().detail;
  EXPECT_TRUE(reader->archive().has_encrypted);
  std::size_t files = 0;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    if (reader->entries()[i].is_dir) continue;
    ++files;
    EXPECT_TRUE(reader->entries()[i].encrypted);
    auto selected = reader->select(i);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().kind, ReadError::Kind::encrypted);
    EXPECT_EQ(selected.error().detail, "Crypto codec not supported yet (ID: 0x6F10701)");
  }
  // Without this count the loop would also pass on an archive that listed no files.
  EXPECT_EQ(files, 3u);

  const Bytes hidden = make("-psecret -mhe=on");
  auto refused_open = Reader::open(over(hidden), hidden.size());
  ASSERT_FALSE(refused_open);
  EXPECT_EQ(refused_open.error().kind, ReadError::Kind::encrypted);
  EXPECT_EQ(refused_open.error().result, Status::fatal);
}

// In a solid folder the files share one compressed stream, so the last one can be reached only by
// decoding those before it. A wrong skip would give bytes of a neighbouring file.
TEST_F(SevenZipReader, SkipsToALaterEntryOfASolidFolder) {
  const Bytes archive = make("-m0=LZMA -mf=BCJ -ms=on");
  const Tree expected = reference(archive);
  auto reader = Reader::open(over(archive), archive.size());
  ASSERT_TRUE(reader);
  // Only the last file with a stream: the ones before it are decoded and dropped.
  std::size_t last = 0;
  for (std::size_t i = 0; i < reader->entries().size(); ++i)
    if (reader->entries()[i].has_stream) last = i;
  ASSERT_TRUE(reader->select(last));
  std::string content;
  Bytes buffer(5000);
  for (;;) {
    auto got = reader->read(buffer);
    ASSERT_TRUE(got) << got.error().detail;
    if (*got == 0) break;
    content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  // 7zz decides the order of the files in the archive, so the expected content is looked up by
  // name.
  EXPECT_EQ(content, expected.at(utf8(reader->entries()[last].name)));
}

// Uses two small files so that the archive is short and can be extracted again for each damaged
// copy.
TEST_F(SevenZipReader, DamageIsReportedNeverCrashes) {
  std::filesystem::remove_all(input_);
  write_file(input_ / "a", code_like(20'000, 3));
  write_file(input_ / "b", "bee");
  const Bytes good = make("-m0=LZMA2:d=64k -ms=on -mhc=on");
  // Prefixes and flipped bytes (through the data and every byte of the packed header at the
  // end): an error or, where the damage missed everything checked, a tree; never a crash or hang.
  for (std::size_t cut : {std::size_t{0}, std::size_t{6}, std::size_t{31}, std::size_t{32}, good.size() / 2, good.size() - 1}) {
    Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(extract(bytes).error.has_value()) << cut;
  }
  std::vector<std::size_t> places;
  // Takes about forty places spread evenly over the archive; the step is at least 1 only while the
  // archive has 40 bytes or more.
  for (std::size_t at = 0; at < good.size(); at += good.size() / 40) places.push_back(at);
  // The condition keeps the unsigned subtraction from wrapping when the archive is shorter than
  // 160 bytes.
  for (std::size_t at = good.size() > 160 ? good.size() - 160 : 0; at < good.size(); ++at) places.push_back(at);
  std::size_t errors = 0;
  for (std::size_t at : places) {
    Bytes bytes = good;
    // XOR with a nonzero value always changes the byte, and each round starts from a fresh copy,
    // so there is exactly one damaged byte at a time.
    bytes[at] ^= 0x5A;
    if (extract(bytes).error) ++errors;
  }
  // Some bytes aren't covered by a check, so the test asks for errors at more than half of the
  // places, not at all of them.
  EXPECT_GT(errors, places.size() / 2);
  // A damaged file body under an intact header is caught.
  Bytes body = good;
  // Offset 40 lies past the 32-byte start header, and a single flipped bit is enough.
  body[40] ^= 1;
  EXPECT_TRUE(extract(body).error.has_value());
}

// The program writes an archive and extracts it again with py7zr itself, so that extraction is the
// reference here and not 7zz's. Its arguments are the archive, the input folder, the mode and the
// output folder, in that order.
TEST_F(SevenZipReader, ZstdArchivesWrittenByPy7zrExtractAsPy7zrDoes) {
  if (!testing::have_py7zr()) GTEST_SKIP() << "py7zr with zstandard (python3-py7zr, python3-zstandard) is not installed";
  // py7zr writes every archive solid: "single" holds one file, so its folder has one stream.
  const std::string program = R"(
import os, sys, py7zr
filters = [{"id": py7zr.FILTER_ZSTD, "level": 3}]
files = sorted(os.path.relpath(os.path.join(r, n), sys.argv[2]) for r, _, ns in os.walk(sys.argv[2]) for n in ns)
if sys.argv[3] == "single":
    files = files[:1]
with py7zr.SevenZipFile(sys.argv[1], "w", filters=filters) as z:
    for f in files:
        z.write(os.path.join(sys.argv[2], f), f)
with py7zr.SevenZipFile(sys.argv[1], "r") as z:
    z.extractall(sys.argv[4])
)";
  for (const std::string mode : {"solid", "single"}) {
    SCOPED_TRACE(mode);
    const auto archive = temp_ / ("zstd-" + mode + ".7z");
    const auto out = temp_ / ("py-" + mode);
    const auto ran = testing::python(temp_.path(), program,
                                     sys::testing::shell_quote(archive.string()) + " " +
                                         sys::testing::shell_quote(input_.string()) + " " + mode + " " +
                                         sys::testing::shell_quote(out.string()));
    ASSERT_TRUE(ran.ok) << ran.output;
    const Bytes bytes = load(archive);
    const Extracted got = extract(bytes);
    ASSERT_FALSE(got.error.has_value()) << got.error->detail;
    // The program adds files only, so the archive has no entry for "sub", yet extraction creates
    // that folder on disk. The parents are added to the reader's tree to make the two comparable.
    EXPECT_EQ(testing::tree_difference(with_parents(got.tree), testing::read_tree(out)), "");
  }
}

// 4099 is 1024 × 4 + 3 and also 256 × 16 + 3, so ARM's 4-byte words and IA64's 16-byte bundles
// both leave three bytes over. A reader that dropped such a tail would produce a shorter file.
TEST_F(SevenZipReader, LzmaWithABranchFilterEndsWithTheLastUnalignedBytes) {
  // 4 KiB + 3: the last three bytes are no whole instruction and come out only at the end.
  std::filesystem::remove_all(input_);
  write_file(input_ / "odd.bin", code_like(4099, 9));
  for (const std::string filter : {"ARM", "ARMT", "IA64", "RISCV", "BCJ"}) {
    SCOPED_TRACE(filter);
    const Bytes archive = make("-m0=LZMA -mf=" + filter);
    const Extracted got = extract(archive);
    ASSERT_FALSE(got.error.has_value()) << got.error->detail;
    EXPECT_EQ(testing::tree_difference(got.tree, reference(archive)), "");
  }
}

// The folder's packed streams, where the archive puts them.
std::vector<PackedStream> packed_streams(const Archive& a, const Folder& f) {
  // The archive stores only sizes, so a stream's position is the sum of those before it, and the
  // offset moves on for skipped streams too. With sizes 10, 20, 30 and a folder that owns the last
  // two, the streams start at 10 and 30 past the base.
  std::vector<PackedStream> out;
  std::uint64_t offset = kStartHeaderSize + a.pack_pos;
  for (std::size_t i = 0; i < a.pack_sizes.size(); ++i) {
    if (i >= f.first_pack && i < f.first_pack + f.packed_in.size()) out.push_back({offset, a.pack_sizes[i]});
    offset += a.pack_sizes[i];
  }
  return out;
}

// Decodes the folder once in full and once under a reduced size, through the decoder and not
// through the reader's entries.
TEST_F(SevenZipReader, FourStreamConverterStopsAtTheFoldersUnpackedSize) {
  const Bytes archive = make("-m0=LZMA -mf=BCJ2 -ms=on");
  auto reader = Reader::open(over(archive), archive.size());
  ASSERT_TRUE(reader);
  // A solid archive puts all the files in one folder, whose output is then the whole 220,004
  // bytes.
  ASSERT_EQ(reader->archive().folders.size(), 1u);
  const Folder& real = reader->archive().folders[0];
  auto whole = decode_whole(real, packed_streams(reader->archive(), real), over(archive), UINT64_MAX);
  ASSERT_TRUE(whole) << whole.error().detail;
  // The same streams under a smaller unpacked size: exactly that many bytes, the same ones.
  Folder cut = real;
  const auto out = cut.main_out();
  ASSERT_TRUE(out.has_value());
  // 100,001 is less than the real size, so the packed streams still have data when the decoder has
  // to stop. The change is made on a copy, which leaves the reader's own folder as it was.
  cut.unpack_sizes[*out] = 100'001;
  auto decoder = FolderDecoder::open(cut, packed_streams(reader->archive(), cut), over(archive));
  ASSERT_TRUE(decoder) << decoder.error().detail;
  Bytes got;
  Bytes buffer(65536);
  for (;;) {
    auto n = (*decoder)->read(buffer);
    ASSERT_TRUE(n) << n.error().detail;
    if (*n == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // The size is checked first because the comparison below takes its length from this buffer
  // alone.
  ASSERT_EQ(got.size(), 100'001u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole->begin()));
}

// The folders are built by hand, so neither 7zz nor the fixture is needed. All the cases must be
// refused by open, before any content is read, and with the exact message a caller would see.
TEST(SevenZipFolderDecoder, RefusesFiltersAsFirstCodersAndUnknownMethods) {
  struct Case {
    std::vector<FolderCoder> coders;
    std::string message;
    ReadError::Kind kind;
  };
  // PPMd properties are an order byte and a four-byte memory size: the first such case has order
  // 1, below the minimum of 2, and the second is a byte short. Delta takes a single property byte,
  // so two are refused.
  const std::vector<Case> cases = {
      {{{method::kRiscV, 1, 1, {}}}, "Unexpected codec ID: B", ReadError::Kind::unsupported},
      {{{method::kX86, 1, 1, {}}}, "Unexpected codec ID: 3030103", ReadError::Kind::unsupported},
      {{{0x040109, 1, 1, {}}}, "Unknown codec ID: 40109", ReadError::Kind::unsupported},
      {{{method::kAes, 1, 1, {}}}, "Crypto codec not supported yet (ID: 0x6F10701)", ReadError::Kind::encrypted},
      {{{method::kPpmd, 1, 1, {1, 0, 0, 1, 0}}}, "Malformed PPMd parameter", ReadError::Kind::unsupported},
      {{{method::kPpmd, 1, 1, {6, 0, 0, 0}}}, "Malformed PPMd parameter", ReadError::Kind::unsupported},
      {{{method::kLzma2, 1, 1, {16}}, {method::kDelta, 1, 1, {3, 4}}}, "Invalid Delta parameter",
       ReadError::Kind::unsupported},
      {{{method::kLzma, 1, 1, {0x5D, 0, 0, 1, 0}}, {0x7777, 1, 1, {}}}, "Unexpected codec ID: 7777",
       ReadError::Kind::unsupported},
      {{{method::kDeflate, 1, 1, {}}, {method::kIa64, 1, 1, {}}}, "Unsupported filter 3030401 for 40108",
       ReadError::Kind::unsupported},
  };
  const Bytes nothing(16, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Folder folder;
    folder.coders = c.coders;
    // With two coders the pair connects input 1, the filter's, to output 0, the data coder's.
    // Input 0 is then the one left for the packed stream.
    if (c.coders.size() == 2) folder.bind_pairs.push_back({1, 0});
    folder.packed_in.push_back(0);
    folder.unpack_sizes.assign(c.coders.size(), 16);
    const std::vector<PackedStream> packed = {{0, nothing.size()}};
    auto opened = FolderDecoder::open(folder, packed, over(nothing));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().detail, c.message);
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(opened.error().result, Status::failed);
  }
}

// Covers three outcomes of the C probe: a full read that answers the content total, a refused
// filter with its text, and an archive that can't be opened.
TEST_F(SevenZipReader, CInterfaceReadsEveryEntryAndReportsRefusals) {
  std::array<char, 256> error{};
  const Bytes good = make("-m0=PPMd -ms=on");
  EXPECT_EQ(kx_7z_reader_probe_total(good.data(), good.size(), error.data(), error.size()), 150'000 + 70'001 + 3)
      << error.data();
  const Bytes refused_filter = make("-m0=Deflate -mf=IA64");
  EXPECT_EQ(kx_7z_reader_probe_total(refused_filter.data(), refused_filter.size(), error.data(), error.size()),
            KX_7Z_FAILED);
  EXPECT_STREQ(error.data(), "Unsupported filter 3030401 for 40108");
  // Forty bytes keep the 32-byte start header but not the header at the archive's end that it
  // points to, so opening fails and the result is fatal.
  const Bytes cut(good.begin(), good.begin() + 40);
  EXPECT_EQ(kx_7z_reader_probe_total(cut.data(), cut.size(), error.data(), error.size()), KX_7Z_FATAL);
}

// Checks the project's writer and reader against each other, so the expected tree comes from the
// items themselves and no outside tool is needed. The items include an empty file, a directory and
// a symlink along with two files that have content.
TEST(SevenZipReaderWriter, ReadsTheWritersOutput) {
  for (const char* compression : {"store", "deflate", "bzip2", "zstd"}) {
    SCOPED_TRACE(compression);
    testing::Capture capture;
    Writer writer(capture.output());
    ASSERT_TRUE(writer.set_option("compression", std::string_view(compression)));
    const std::vector<testing::Item> items = {testing::file("a.txt", code_like(90'000, 7)), testing::dir("d"),
                                              testing::file("d/empty", ""), testing::symlink("d/l", "../a.txt"),
                                              testing::file("d/b", "second")};
    testing::write_items(writer, items);
    ASSERT_TRUE(writer.close());
    // The start header is taken from the writer after close and put over the first bytes of the
    // output; the captured bytes alone are not yet the finished archive.
    const Bytes archive = testing::finished_archive(writer, capture.bytes);
    const Extracted got = extract(archive);
    ASSERT_FALSE(got.error.has_value()) << got.error->detail;
    EXPECT_EQ(testing::tree_difference(got.tree, testing::expected_tree(items)), "");
  }
}

}  // namespace
}  // namespace foreign::sevenzip
