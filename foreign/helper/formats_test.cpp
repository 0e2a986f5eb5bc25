// Foreign archives of every readable family, made at test time by other tools, listed and
// extracted through the helper and compared with bsdtar's reading and with the source files.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

// A stored name as both sides can compare it: no "." or empty components.
std::string normal(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

// mtree names escape bytes as backslash and three octal digits.
std::string unvis(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Listed {
  std::string type;
  std::optional<std::uint64_t> size;
};

// bsdtar's listing of the archive as mtree: name → type and size.
std::optional<std::map<std::string, Listed>> oracle_listing(const fs::path& dir, const std::string& source,
                                                             bool is_tree = false) {
  const std::string from = is_tree ? "-C " + source + " ." : "@" + source;
  auto text = capture(dir, "bsdtar --format=mtree --options=!all,type,size -cf - " + from);
  if (!text) return std::nullopt;
  std::map<std::string, Listed> out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    Listed listed;
    std::string word;
    while (words >> word) {
      if (word.rfind("type=", 0) == 0) listed.type = word.substr(5);
      if (word.rfind("size=", 0) == 0) listed.size = std::stoull(word.substr(5));
    }
    const std::string key = normal(unvis(name));
    if (!key.empty()) out[key] = listed;
  }
  return out;
}

std::string kind_type(proto::EntryKind kind) {
  switch (kind) {
    case proto::EntryKind::File: return "file";
    case proto::EntryKind::Dir: return "dir";
    case proto::EntryKind::Symlink: return "link";
    case proto::EntryKind::Hardlink: return "file";  // mtree lists a hard link as a file
    case proto::EntryKind::Other: return "other";
  }
  return "?";
}

struct Fixture {
  Fixture(std::string name_, std::vector<std::string> tools_, std::string make_, std::string password_ = {},
          bool data_from_src_ = true)
      : name(std::move(name_)), tools(std::move(tools_)), make(std::move(make_)), password(std::move(password_)),
        data_from_src(data_from_src_) {}
  std::string name;
  std::vector<std::string> tools;
  std::string make;  // run in the scratch folder, which holds src/; makes "a"
  std::string password;
  bool data_from_src;  // extracted files equal src/<name>
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out = {
      {"zip deflate", {"zip"}, "cd src && zip -qr ../a.zip . && mv ../a.zip ../a"},
      {"zip stored", {"zip"}, "cd src && zip -qr0 ../a.zip . && mv ../a.zip ../a"},
      {"zip password", {"zip"}, "cd src && zip -qr -P pass ../a.zip . && mv ../a.zip ../a", "pass"},
      {"7zz zip AES-256", {"7zz"}, "cd src && 7zz a -bd -tzip -mem=AES256 -ppass ../a.zip . >/dev/null && mv ../a.zip ../a", "pass"},
      {"cpio newc (GNU)", {"cpio"}, "cd src && find . | cpio -o -H newc > ../a"},
      {"iso9660 Rock Ridge and Joliet", {"xorriso"}, "xorriso -as mkisofs -R -J -o a src"},
      {"cab", {"gcab"}, "cd src && gcab -c -z ../a hello.txt sub/bin.dat"},
  };
  for (const std::string format : {"gnutar", "pax", "ustar", "newc", "odc"}) {
    for (const auto& [filter, flag, tool] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"gz", "-z", "gzip"}, {"bz2", "-j", "bzip2"}, {"zst", "--zstd", "zstd"}, {"lz4", "--lz4", "lz4"}}) {
      out.emplace_back("bsdtar " + format + "." + filter, std::vector<std::string>{"bsdtar", tool},
                       "bsdtar -cf a --format " + format + " " + flag + " -C src .");
    }
  }
  return out;
}

void check_against_oracles(const fs::path& dir, const Fixture& fixture) {
  ReadOptions options(proto::Op::Extract);
  if (!fixture.password.empty()) options.password = fixture.password;
  const HelperRun run = read_archive(dir / "a", options);
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "no done frame");
  EXPECT_TRUE(run.entry_errors.empty()) << run.entry_errors.front().detail;

  // bsdtar cannot list an encrypted archive as mtree; the tree it was made of stands in.
  auto oracle = fixture.password.empty() ? oracle_listing(dir, "a") : oracle_listing(dir, "src", true);
  ASSERT_TRUE(oracle.has_value()) << "bsdtar could not read the archive";
  std::map<std::string, Listed> ours;
  for (const auto& entry : run.entries) {
    const std::string key = normal(text_of(entry.path));
    if (key.empty()) continue;
    ours[key] = Listed{kind_type(entry.kind), entry.kind == proto::EntryKind::Dir ? std::nullopt : entry.size};
  }
  std::set<std::string> our_names;
  std::set<std::string> oracle_names;
  for (const auto& [name, listed] : ours) our_names.insert(name);
  for (const auto& [name, listed] : *oracle) oracle_names.insert(name);
  EXPECT_EQ(our_names, oracle_names);
  for (const auto& [name, listed] : ours) {
    auto found = oracle->find(name);
    if (found == oracle->end()) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(listed.type, found->second.type);
    if (listed.type == "file" && listed.size && found->second.size) {
      EXPECT_EQ(*listed.size, *found->second.size);
    }
  }

  if (!fixture.data_from_src) return;
  for (const auto& entry : run.entries) {
    if (entry.kind != proto::EntryKind::File) continue;
    const std::string name = normal(text_of(entry.path));
    SCOPED_TRACE(name);
    const auto data = run.data.find(entry.index);
    const std::string got = data == run.data.end() ? std::string() : data->second;
    if (entry.size == 0U && got.empty()) continue;  // the earlier link of a newc hard-link pair
    EXPECT_EQ(got, read_file(dir / "src" / name));
  }
}

void make_source(const fs::path& dir) {
  write_file(dir / "src" / "hello.txt", "hello, foreign world\n");
  std::string noise;
  std::uint32_t x = 2463534242U;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise += static_cast<char>(x & 0x7F);
  }
  write_file(dir / "src" / "sub" / "bin.dat", noise);
  write_file(dir / "src" / "sub" / "empty", "");
  write_file(dir / "src" / "пакунок.txt", "utf-8 name\n");
}

TEST(HelperFormats, ListAndExtractMatchOracles) {
  if (!have("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) not installed";
  for (const auto& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    bool missing = false;
    for (const auto& tool : fixture.tools) missing = missing || !have(tool);
    if (missing) {
      std::printf("skipped %s: a tool is not installed\n", fixture.name.c_str());
      continue;
    }
    TempDir dir;
    make_source(dir.path());
    ASSERT_TRUE(shell(dir.path(), fixture.make)) << fixture.make;
    check_against_oracles(dir.path(), fixture);
  }
}

TEST(HelperFormats, PythonZipWithUtf8NamesAndAnEmptyFile) {
  TempDir dir;
  const std::string script =
      "import zipfile\n"
      "with zipfile.ZipFile('a', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('каталог/файл.txt', 'вміст\\n')\n"
      "    z.writestr('empty', '')\n";
  write_file(dir / "make.py", script);
  ASSERT_TRUE(shell(dir.path(), "/usr/bin/python3 make.py"));
  const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
  ASSERT_TRUE(run.done.has_value());
  ASSERT_EQ(run.entries.size(), 2U);
  EXPECT_EQ(text_of(run.entries[0].path), "каталог/файл.txt");
  EXPECT_TRUE(run.entries[0].path_utf8);
  EXPECT_EQ(run.data.at(0), "вміст\n");
  EXPECT_EQ(run.ends.at(1), 0U);
  EXPECT_EQ(run.data.count(1), 0U);  // nothing to send, so no data frame
}

// RAR cannot be made here; libarchive's own samples stand in, read beside bsdtar and unar.
std::string uudecode(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string out;
  bool body = false;
  while (std::getline(lines, line)) {
    if (!body) {
      body = line.rfind("begin ", 0) == 0;
      continue;
    }
    if (line == "end" || line.empty()) break;
    const int length = (line[0] - 32) & 63;
    if (length == 0) break;
    std::string decoded;
    for (std::size_t i = 1; i + 3 < line.size(); i += 4) {
      const auto c = [&](std::size_t k) { return static_cast<unsigned>((line[i + k] - 32) & 63); };
      const unsigned triple = (c(0) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
      decoded += static_cast<char>((triple >> 16) & 0xFF);
      decoded += static_cast<char>((triple >> 8) & 0xFF);
      decoded += static_cast<char>(triple & 0xFF);
    }
    decoded.resize(static_cast<std::size_t>(length));
    out += decoded;
  }
  return out;
}

TEST(HelperFormats, RarSamplesMatchBsdtarAndUnar) {
  const fs::path samples = fs::path(KX_LIBARCHIVE_SOURCE) / "libarchive" / "test";
  if (!fs::exists(samples)) GTEST_SKIP() << "libarchive's test samples not found in " << samples;
  if (!have("bsdtar") || !have("unar")) GTEST_SKIP() << "bsdtar or unar not installed";
  for (const std::string sample :
       {"test_read_format_rar.rar", "test_read_format_rar_unicode.rar", "test_read_format_rar_compress_normal.rar",
        "test_read_format_rar5_stored.rar", "test_read_format_rar5_compressed.rar",
        "test_read_format_rar5_multiple_files.rar", "test_read_format_rar5_symlink.rar"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    write_file(dir / "a", uudecode(read_file(samples / (sample + ".uu"))));
    ASSERT_TRUE(shell(dir.path(), "mkdir bsd un && bsdtar -xf a -C bsd && unar -q -o un a"));
    const Fixture fixture(sample, {}, "", "", false);
    check_against_oracles(dir.path(), fixture);
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    for (const auto& entry : run.entries) {
      if (entry.kind != proto::EntryKind::File) continue;
      const std::string name = normal(text_of(entry.path));
      SCOPED_TRACE(name);
      const std::string got = run.data.count(entry.index) != 0 ? run.data.at(entry.index) : std::string();
      EXPECT_EQ(got, read_file(dir / "bsd" / name));
      // unar puts a single-entry archive's file directly in the folder, or a folder for several.
      fs::path unar_file;
      for (const auto& candidate : fs::recursive_directory_iterator(dir / "un")) {
        const auto rel = fs::relative(candidate.path(), dir / "un").string();
        if (rel == name || (rel.size() > name.size() && rel.compare(rel.size() - name.size(), name.size(), name) == 0 &&
                            rel[rel.size() - name.size() - 1] == '/'))
          unar_file = candidate.path();
      }
      if (!unar_file.empty()) {
        EXPECT_EQ(got, read_file(unar_file));
      }
    }
  }
}

}  // namespace
}  // namespace foreign::helper::test
