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

void check_against_oracles(const fs::path& dir, const Fixture& fixture, bool extract_with_bsdtar = false) {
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

  const bool bsdtar_extracted = extract_with_bsdtar && shell(dir, "mkdir bsd && bsdtar -xf a -C bsd");
  if (extract_with_bsdtar) {
    EXPECT_TRUE(bsdtar_extracted) << "bsdtar -xf failed";
  }
  for (const auto& entry : run.entries) {
    if (entry.kind != proto::EntryKind::File) continue;
    const std::string name = normal(text_of(entry.path));
    SCOPED_TRACE(name);
    const auto data = run.data.find(entry.index);
    const std::string got = data == run.data.end() ? std::string() : data->second;
    if (bsdtar_extracted) {
      EXPECT_EQ(got, read_file(dir / "bsd" / name)) << "differs from bsdtar -xf";
    }
    if (!fixture.data_from_src) continue;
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


// A sample from libarchive's test folder, decoded into the scratch folder as "a".
bool place_sample(const fs::path& dir, const std::string& sample) {
  const fs::path from = fs::path(KX_LIBARCHIVE_SOURCE) / "libarchive" / "test" / (sample + ".uu");
  if (!fs::exists(from)) return false;
  write_file(dir / "a", uudecode(read_file(from)));
  return true;
}

bool tools_present(const std::vector<std::string>& tools) {
  for (const auto& tool : tools) {
    if (!have(tool)) return false;
  }
  return true;
}

// A tar of src/ in pax format, kept as "t", for the single-stream filters.
const std::string kTar = "bsdtar -cf t --format pax -C src . && ";

// The LZMA family through our own decoders behind libarchive: every filter and zip method that
// reaches them, each extracted beside bsdtar (Debian's build, on Debian's liblzma).
TEST(HelperFormats, LzmaFamilyMatchesSourcesAndBsdtar) {
  if (!have("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) not installed";
  const std::string zip_from_src = "cd src && 7zz a -bd -tzip ";
  const std::vector<Fixture> table = {
      {"tar.xz check none", {"xz"}, kTar + "xz -T1 --check=none -c t > a"},
      {"tar.xz check crc32", {"xz"}, kTar + "xz -T1 --check=crc32 -c t > a"},
      {"tar.xz check crc64", {"xz"}, kTar + "xz -T1 --check=crc64 -c t > a"},
      {"tar.xz check sha256", {"xz"}, kTar + "xz -T1 --check=sha256 -c t > a"},
      // Two streams with stream padding between them and after the last.
      {"tar.xz concatenated with padding",
       {"xz"},
       kTar + "head -c 70000 t | xz -T1 > a && head -c 8 /dev/zero >> a && tail -c +70001 t | xz -T1 --check=sha256 >> a"
              " && head -c 4 /dev/zero >> a"},
      {"tar.lzma", {"xz"}, kTar + "xz -T1 --format=lzma -c t > a"},
      {"tar.lz", {"lzip"}, kTar + "lzip -c t > a"},
      {"zip LZMA", {"7zz"}, zip_from_src + "-mm=LZMA ../a.zip . >/dev/null && mv ../a.zip ../a"},
      {"zip XZ", {"7zz"}, zip_from_src + "-mm=XZ ../a.zip . >/dev/null && mv ../a.zip ../a"},
      {"python zipfile ZIP_LZMA",
       {},
       "/usr/bin/python3 -c 'import os, zipfile\n"
       "with zipfile.ZipFile(\"a\", \"w\", zipfile.ZIP_LZMA) as z:\n"
       "    for root, dirs, files in os.walk(\"src\"):\n"
       "        for f in files:\n"
       "            p = os.path.join(root, f)\n"
       "            z.write(p, os.path.relpath(p, \"src\"))\n'"},
      // 7zz's defaults: LZMA2 data and headers compressed with LZMA.
      {"7z defaults (compressed headers)", {"7zz"}, "cd src && 7zz a -bd ../a.7z . >/dev/null && mv ../a.7z ../a"},
      {"7z LZMA, BCJ, uncompressed headers",
       {"7zz"},
       "cd src && 7zz a -bd -m0=BCJ -m1=LZMA -mhc=off ../a.7z . >/dev/null && mv ../a.7z ../a"},
  };
  for (const auto& fixture : table) {
    SCOPED_TRACE(fixture.name);
    if (!tools_present(fixture.tools)) {
      std::printf("skipped %s: a tool is not installed\n", fixture.name.c_str());
      continue;
    }
    TempDir dir;
    make_source(dir.path());
    ASSERT_TRUE(shell(dir.path(), fixture.make)) << fixture.make;
    check_against_oracles(dir.path(), fixture, true);
  }
}

// Every error frame of a run, entry errors and the fatal one.
std::vector<proto::ErrorFrame> errors_of(const HelperRun& run) {
  std::vector<proto::ErrorFrame> out = run.entry_errors;
  if (run.fatal) out.push_back(*run.fatal);
  return out;
}

bool has_error(const HelperRun& run, proto::ErrorCode code) {
  for (const auto& error : errors_of(run)) {
    if (error.code == code) return true;
  }
  return false;
}

TEST(HelperFormats, LzmaFamilyFailuresAreErrorFrames) {
  if (!have("xz")) GTEST_SKIP() << "xz (xz-utils) not installed";
  struct Case {
    std::string name;
    std::string make;
    std::optional<std::uint64_t> codec_mem;
    proto::ErrorCode expected;
  };
  // A byte in the middle of the compressed data flipped, far from the headers the open reads.
  const std::string flip =
      "n=$(($(stat -c %s a) / 2)) && b=$(od -An -tu1 -j $n -N1 a | tr -d ' ') && "
      "printf \"$(printf '\\\\%03o' $((b ^ 0x55)))\" | dd of=a bs=1 seek=$n conv=notrunc status=none";
  const std::vector<Case> table = {
      {"damaged .xz under sha256", "xz -T1 --check=sha256 -c src/sub/bin.dat > a && " + flip, std::nullopt,
       proto::ErrorCode::Corrupt},
      {"damaged .lzma", "xz -T1 --format=lzma -c src/sub/bin.dat > a && " + flip, std::nullopt,
       proto::ErrorCode::Corrupt},
      // Read from a pipe, so xz cannot shrink the dictionary to the input's size.
      {"8 MiB dictionary under a 1 MiB codec limit", "cat src/sub/bin.dat | xz -T1 --lzma2=dict=8MiB > a",
       1U << 20, proto::ErrorCode::ResourceLimit},
      {".lzma with an 8 MiB dictionary under a 1 MiB codec limit",
       "cat src/sub/bin.dat | xz -T1 --format=lzma --lzma1=dict=8MiB > a", 1U << 20,
       proto::ErrorCode::ResourceLimit},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_source(dir.path());
    ASSERT_TRUE(shell(dir.path(), c.make)) << c.make;
    ReadOptions options(proto::Op::Extract);
    options.codec_mem = c.codec_mem;
    const HelperRun run = read_archive(dir / "a", options);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_TRUE(has_error(run, c.expected)) << errors_of(run).size() << " error frames";
    // A refused dictionary decodes nothing at all.
    if (c.expected == proto::ErrorCode::ResourceLimit) {
      EXPECT_TRUE(run.data.empty());
    }
  }
}

// 150 KB of words from a large vocabulary, which fill a 1 MiB model of order 16 (the smallest a
// zip entry can ask for) three times over, packed by python3-ppmd's PPMd8 encoder into a zip
// entry (method 98) with the restore method of the first argument: 0 restarts a full model, 1
// and 2 cut it down and refresh it. More text fills the model more often and only costs time.
const char* const kPpmd8ZipScript = R"(
import io, ppmd, random, struct, sys, zlib
order, restore, mib = 16, int(sys.argv[1]), 1
rnd = random.Random(7)
vocab = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(4000)]
words, size = [], 0
while size < 150_000:
    word = rnd.choice(vocab) + (str(rnd.randrange(1000)) if rnd.random() < 0.1 else '')
    words.append(word)
    size += len(word) + 1
text = ' '.join(words).encode()
open('src/words.txt', 'wb').write(text)
buf = io.BytesIO()
enc = ppmd.Ppmd8Encoder(buf, order, mib << 20, restore)
enc.encode(text)
enc.flush()
enc.close()
data = struct.pack('<H', (order - 1) | ((mib - 1) << 4) | (restore << 12)) + buf.getvalue()
name, crc = b'words.txt', zlib.crc32(text)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, 98, 0, 0x21, crc, len(data), len(text), len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, 98, 0, 0x21, crc, len(data), len(text),
                      len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
open('a', 'wb').write(local + data + central + end)
)";

std::string quoted_script(const char* text) { return quoted(fs::path(text)); }

// PPMd (7-Zip's H variant in 7z, I variant 1 in zip and RAR's) through our own tables.
TEST(HelperFormats, PpmdMatchesSourcesAndBsdtar) {
  if (!have("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) not installed";
  const std::string seven = "cd src && 7zz a -bd ";
  const std::string to_a7z = " ../a.7z . >/dev/null && mv ../a.7z ../a";
  const std::string to_azip = " ../a.zip . >/dev/null && mv ../a.zip ../a";
  const std::vector<Fixture> table = {
      // 64 KiB of model against 200 KB of noise: the model restarts again and again.
      {"7z PPMd o=2 mem=64k", {"7zz"}, seven + "-m0=PPMd:o=2:mem=64k" + to_a7z},
      {"7z PPMd o=6 mem=16m", {"7zz"}, seven + "-m0=PPMd:o=6:mem=16m" + to_a7z},
      {"7z PPMd o=32 mem=1m, uncompressed headers", {"7zz"}, seven + "-m0=PPMd:o=32:mem=1m -mhc=off" + to_a7z},
      {"zip PPMd defaults", {"7zz"}, seven + "-tzip -mm=PPMd" + to_azip},
      {"zip PPMd o=2 mem=1m", {"7zz"}, seven + "-tzip -mm=PPMd:o=2:mem=1m" + to_azip},
      {"zip PPMd o=16 mem=64m", {"7zz"}, seven + "-tzip -mm=PPMd:o=16:mem=64m" + to_azip},
      // Models that fill many times over: 7-Zip restarts its PPMd7 model of order 32 in 7z; in
      // zip 7zz always writes restore method 0, so the PPMd8 restart, cut-off and refresh come from
      // python3-ppmd (restore method 2 decodes as 1, which the decoder's own tests show).
      {"7z PPMd o=32 mem=64k over 150 KB of words", {"7zz", "/usr/bin/python3"},
       "/usr/bin/python3 -c " + quoted_script(kPpmd8ZipScript) + " 0 && rm a && " + seven + "-m0=PPMd:o=32:mem=64k" + to_a7z},
      {"zip PPMd8 o=16 1 MiB restore 0 (restart), python3-ppmd", {"/usr/bin/python3"},
       "/usr/bin/python3 -c " + quoted_script(kPpmd8ZipScript) + " 0"},
      {"zip PPMd8 o=16 1 MiB restore 1 (cut-off), python3-ppmd", {"/usr/bin/python3"},
       "/usr/bin/python3 -c " + quoted_script(kPpmd8ZipScript) + " 1"},
  };
  for (const auto& fixture : table) {
    SCOPED_TRACE(fixture.name);
    if (!tools_present(fixture.tools)) {
      std::printf("skipped %s: a tool is not installed\n", fixture.name.c_str());
      continue;
    }
    if (fixture.make.find("Ppmd8Encoder") != std::string::npos && !shell("/", "/usr/bin/python3 -c 'import ppmd'")) {
      std::printf("skipped %s: python3-ppmd is not installed\n", fixture.name.c_str());
      continue;
    }
    TempDir dir;
    make_source(dir.path());
    ASSERT_TRUE(shell(dir.path(), fixture.make)) << fixture.make;
    check_against_oracles(dir.path(), fixture, true);
  }

  // libarchive's own PPMd samples, as bsdtar reads them; RAR cannot be made here, so unar too.
  for (const std::string sample :
       {"test_read_format_rar_compress_best.rar",
        "test_read_format_7zip_ppmd.7z", "test_read_format_zip_ppmd8.zipx", "test_read_format_zip_ppmd8_multi.zipx"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    if (!place_sample(dir.path(), sample)) {
      std::printf("skipped %s: libarchive's test samples not found\n", sample.c_str());
      continue;
    }
    check_against_oracles(dir.path(), Fixture(sample, {}, "", "", false), true);
    if (sample.find(".rar") == std::string::npos || !have("unar")) continue;
    ASSERT_TRUE(shell(dir.path(), "mkdir un && unar -q -o un a"));
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    for (const auto& entry : run.entries) {
      if (entry.kind != proto::EntryKind::File) continue;
      const std::string name = normal(text_of(entry.path));
      SCOPED_TRACE(name);
      const std::string got = run.data.count(entry.index) != 0 ? run.data.at(entry.index) : std::string();
      // unar puts a single file directly in the folder and several in a folder of their own.
      std::optional<std::string> unar_bytes;
      for (const auto& found : fs::recursive_directory_iterator(dir / "un")) {
        const std::string rel = fs::relative(found.path(), dir / "un").string();
        if (rel == name || (rel.size() > name.size() && rel.ends_with("/" + name))) unar_bytes = read_file(found.path());
      }
      ASSERT_TRUE(unar_bytes.has_value()) << "unar did not extract it";
      EXPECT_EQ(got, *unar_bytes);
    }
  }
}

// Samples that once crashed libarchive's own PPMd code: error frames, a normal exit.
TEST(HelperFormats, PpmdCrashSamplesGiveErrorFrames) {
  for (const std::string sample :
       {"test_read_format_rar_ppmd_use_after_free.rar", "test_read_format_rar_ppmd_use_after_free2.rar",
        "test_read_format_zip_ppmd8_crash_1.zipx", "test_read_format_zip_ppmd8_crash_2.zipx"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    if (!place_sample(dir.path(), sample)) GTEST_SKIP() << "libarchive's test samples not found";
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_FALSE(errors_of(run).empty());
    EXPECT_EQ(run.stderr_text, "");
  }
}

// Files and folders that an extraction by another program left in `root`, as names relative to it.
std::map<std::string, std::string> extracted_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& found : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(found.path(), root).string();
    out[name] = found.is_symlink() ? "link:" + fs::read_symlink(found.path()).string()
                : found.is_directory() ? "dir"
                                       : read_file(found.path());
  }
  return out;
}

// libarchive's own 7z samples through our reader behind the library: every coder and filter
// chain they hold (BCJ2 in both layouts and behind copy coders, PPMd, delta, ARM64, zstd), links,
// attributes, empty archives and files. Debian's bsdtar is the oracle where its libarchive reads
// the sample; 3.6 knows neither ARM64 nor zstd in 7z, so py7zr (zstd) or 7zz (ARM64) stand in.
TEST(HelperFormats, SevenZipSamplesMatchOtherReaders) {
  if (!have("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) not installed";
  const std::string py7zr = "/usr/bin/python3 -c \"import py7zr; py7zr.SevenZipFile('a').extractall('x')\"";
  const std::string sevenzz = "7zz x -bd -snl -ox a";
  std::vector<std::pair<std::string, std::string>> samples;  // name, oracle's extraction into x/
  for (const char* name :
       {"bcj2_bzip2", "bcj2_copy_1", "bcj2_copy_2", "bcj2_copy_lzma", "bcj2_deflate", "bcj2_lzma1_1", "bcj2_lzma1_2",
        "bcj2_lzma2_1", "bcj2_lzma2_2", "bcj_bzip2", "bcj_copy", "bcj_deflate", "bcj_lzma1", "bcj_lzma2", "bzip2",
        "copy", "copy_2", "deflate", "delta4_lzma1", "delta4_lzma2", "delta_lzma1", "delta_lzma2", "empty_archive",
        "empty_file", "lzma1", "lzma1_2", "lzma1_lzma2", "lzma2", "lzma2_arm", "packinfo_digests", "ppmd",
        "symbolic_name", "win_attrib"}) {
    samples.emplace_back(name, "");
  }
  for (const char* name : {"solid_zstd", "zstd", "zstd_arm", "zstd_bcj", "zstd_nobcj"}) samples.emplace_back(name, py7zr);
  for (const char* name : {"deflate_arm64", "lzma2_arm64"}) samples.emplace_back(name, sevenzz);
  for (const auto& [name, oracle] : samples) {
    const std::string sample = "test_read_format_7zip_" + name + ".7z";
    SCOPED_TRACE(sample);
    TempDir dir;
    if (!place_sample(dir.path(), sample)) GTEST_SKIP() << "libarchive's test samples not found";
    if (oracle.empty()) {
      check_against_oracles(dir.path(), Fixture(sample, {}, "", "", false), true);
      continue;
    }
    if (!tools_present({oracle == sevenzz ? "7zz" : "/usr/bin/python3"})) {
      std::printf("skipped %s: its oracle is not installed\n", sample.c_str());
      continue;
    }
    ASSERT_TRUE(shell(dir.path(), oracle)) << oracle;
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "no done frame");
    EXPECT_TRUE(run.entry_errors.empty()) << run.entry_errors.front().detail;
    std::map<std::string, std::string> ours;
    for (const auto& entry : run.entries) {
      const std::string key = normal(text_of(entry.path));
      if (entry.kind == proto::EntryKind::Dir) ours[key] = "dir";
      if (entry.kind == proto::EntryKind::Symlink) ours[key] = "link:" + text_of(entry.link.value_or(std::vector<std::uint8_t>{}));
      if (entry.kind == proto::EntryKind::File)
        ours[key] = run.data.count(entry.index) != 0 ? run.data.at(entry.index) : std::string();
    }
    EXPECT_EQ(ours, extracted_tree(dir / "x"));
  }
}

// Encrypted and malformed samples: error frames of the right kind, a normal exit, quiet stderr.
TEST(HelperFormats, SevenZipEncryptedAndMalformedSamplesGiveErrorFrames) {
  struct Case {
    std::string sample;
    bool fatal;  // the whole archive refused, rather than entry by entry
    std::optional<proto::ErrorCode> code;
  };
  const std::vector<Case> table = {
      {"test_read_format_7zip_encryption.7z", false, proto::ErrorCode::EncryptedUnsupported},
      {"test_read_format_7zip_encryption_partially.7z", false, proto::ErrorCode::EncryptedUnsupported},
      {"test_read_format_7zip_encryption_header.7z", true, proto::ErrorCode::EncryptedUnsupported},
      {"test_read_format_7zip_malformed.7z", true, std::nullopt},
      {"test_read_format_7zip_malformed2.7z", true, std::nullopt},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.sample);
    TempDir dir;
    if (!place_sample(dir.path(), c.sample)) GTEST_SKIP() << "libarchive's test samples not found";
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_EQ(run.fatal.has_value(), c.fatal) << (run.fatal ? run.fatal->detail : "");
    EXPECT_FALSE(errors_of(run).empty());
    if (!c.code) continue;
    for (const auto& error : errors_of(run)) {
      EXPECT_EQ(error.code, *c.code) << error.detail;
      // The data is never touched, so no library text stands behind an entry's refusal.
      if (!c.fatal) {
        EXPECT_EQ(error.detail, "");
      }
    }
  }
}

// A method this build lacks is a missing feature, not damage, whatever words the reader uses,
// and the error names the method.
TEST(HelperFormats, SevenZipMethodsThisBuildLacksAreUnsupported) {
  if (!have("7zz")) GTEST_SKIP() << "7zz (7zip) not installed";
  struct Case {
    std::string make;
    std::string detail;
    std::string method;
  };
  const std::vector<Case> table = {
      {"cd src && 7zz a -bd -m0=Deflate64 ../a.7z hello.txt", "Unknown codec ID: 40109", "Deflate64"},
      {"cd src && 7zz a -bd -m0=IA64 -m1=Deflate ../a.7z hello.txt", "Unsupported filter 3030401 for 40108",
       "IA64 + Deflate"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.make);
    TempDir dir;
    make_source(dir.path());
    ASSERT_TRUE(shell(dir.path(), c.make + " && mv ../a.7z ../a"));
    const HelperRun run = read_archive(dir / "a", {proto::Op::Extract});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    ASSERT_FALSE(errors_of(run).empty());
    for (const auto& error : errors_of(run)) {
      EXPECT_EQ(error.code, proto::ErrorCode::UnsupportedFeature) << error.detail;
      EXPECT_EQ(error.detail, c.detail);
      EXPECT_EQ(error.method, c.method);
    }
  }
}

}  // namespace
}  // namespace foreign::helper::test
