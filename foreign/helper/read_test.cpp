// The read operation end to end: archives made by other tools at test time, read through the
// helper program.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "foreign/helper/test_support.hpp"

namespace foreign::helper::test {
namespace {

using proto::EntryKind;
using proto::ErrorCode;

struct ReadCase {
  std::string name;
  std::vector<std::string> tools;
  std::string make;  // shell commands run in the scratch folder; the archive is "a"
  ReadOptions options;
  std::function<void(const HelperRun&)> check;
};

void expect_fatal(const HelperRun& run, ErrorCode code, const std::string& detail) {
  ASSERT_TRUE(run.fatal.has_value());
  EXPECT_EQ(run.fatal->code, code);
  EXPECT_EQ(run.fatal->detail, detail);
  EXPECT_FALSE(run.done.has_value());
}

// A file of 1 MiB + 100 bytes with holes before, between and after two runs of data: one far
// longer than the chunks it is read in, one of three bytes.
constexpr const char* kMakeSparseFile =
    "/usr/bin/python3 -c \"f = open('s', 'wb'); f.seek(300000); "
    "f.write(bytes(i * 7 % 251 + 1 for i in range(120000))); f.seek(700000); f.write(b'abc'); "
    "f.truncate(1048676)\"";

std::string sparse_file_contents() {
  std::string out(1048676, '\0');
  for (std::size_t i = 0; i < 120000; ++i) out[300000 + i] = static_cast<char>(i * 7 % 251 + 1);
  out.replace(700000, 3, "abc");
  return out;
}

// A zip whose first file "f" asks for strong encryption (general purpose flags 0 and 6) with a
// well-formed decryption header (AES-256), and a plain file "g" after it. The reader knows the
// header but not the method. (The last line ends the here-document inside the shell's braces.)
constexpr const char* kMakeStrongZip = R"(/usr/bin/python3 - <<'EOF'
import re, struct, zipfile
head = (struct.pack('<H', 16) + bytes(16) + struct.pack('<IHHHHH', 32, 3, 0x6610, 256, 1, 0) + bytes(4)
        + struct.pack('<H', 16) + bytes(20))
with zipfile.ZipFile('a', 'w') as z:
    z.writestr('f', head + b'ciphertext')
    z.writestr('g', b'plain')
b = bytearray(open('a', 'rb').read())
for signature, at in ((b'PK\x03\x04', 6), (b'PK\x01\x02', 8)):
    b[re.search(re.escape(signature), b).start() + at] |= 0x41
open('a', 'wb').write(b)
EOF
true)";

ReadOptions extract_in_chunks_of(std::uint64_t chunk) {
  ReadOptions options(proto::Op::Extract);
  options.chunk = chunk;
  return options;
}

void expect_sparse_file(const HelperRun& run, std::size_t chunk) {
  ASSERT_TRUE(run.done.has_value());
  ASSERT_EQ(run.entries.size(), 1U);
  ASSERT_EQ(run.data.count(0), 1U);
  EXPECT_TRUE(run.data.at(0) == sparse_file_contents()) << "contents differ";
  EXPECT_EQ(run.ends.at(0), 1048676U);
  EXPECT_LE(run.largest_data, chunk);
}

// A gzip member of 100 bytes "x" whose header carries a CRC-16, changed by `flip`.
std::string make_gzip_with_header_crc(int flip) {
  return "/usr/bin/python3 -c \"import zlib, struct; h = bytes([31, 139, 8, 2, 0, 0, 0, 0, 0, 3]); "
         "c = zlib.compressobj(6, zlib.DEFLATED, -15); d = c.compress(b'x' * 100) + c.flush(); "
         "open('a', 'wb').write(h + struct.pack('<H', (zlib.crc32(h) & 0xFFFF) ^ " +
         std::to_string(flip) + ") + d + struct.pack('<II', zlib.crc32(b'x' * 100), 100))\"";
}

ReadOptions list_without_link_targets() {
  ReadOptions options(proto::Op::List);
  options.link_targets = false;
  return options;
}

// A 7z of a file "f" and a symbolic link "s" to it, stored as a link; with `damage`, the first
// byte of the packed data (the folder's first LZMA2 control byte, at offset 32) is zeroed, so
// that nothing of the folder decodes while the header at the end stays whole.
std::string make_7z_with_link(bool damage) {
  std::string make = "printf 'contents of f' > f && ln -s f s && 7zz a -bd -snl -m0=LZMA2 a.7z f s >/dev/null && mv a.7z a";
  if (damage) make += " && printf '\\000' | dd of=a bs=1 seek=32 conv=notrunc status=none";
  return make;
}

void expect_link_entry(const HelperRun& run, const std::optional<std::string>& target) {
  ASSERT_TRUE(run.done.has_value());
  ASSERT_EQ(run.entries.size(), 2U);
  const auto& link = run.entries[0].kind == EntryKind::Symlink ? run.entries[0] : run.entries[1];
  EXPECT_EQ(link.kind, EntryKind::Symlink);
  EXPECT_EQ(text_of(link.path), "s");
  if (target) EXPECT_EQ(text_of(link.link.value_or(std::vector<std::uint8_t>{})), *target);
  else EXPECT_FALSE(link.link.has_value());
}

std::vector<ReadCase> read_cases() {
  return {
      {"SparseGnuTarReadsItsHolesAsZeros", {"tar", "/usr/bin/python3"},
       std::string(kMakeSparseFile) + " && tar --sparse --format=gnu -cf a s", extract_in_chunks_of(4096),
       [](const HelperRun& run) { expect_sparse_file(run, 4096); }},
      {"SparsePaxTarReadsItsHolesAsZeros", {"tar", "/usr/bin/python3"},
       std::string(kMakeSparseFile) + " && tar --sparse --sparse-version=1.0 --format=posix -cf a s",
       extract_in_chunks_of(4096), [](const HelperRun& run) { expect_sparse_file(run, 4096); }},
      {"SmallBlocksOfADecompressedStreamStayWithinTheChunk", {"tar", "gzip", "/usr/bin/python3"},
       std::string(kMakeSparseFile) + " && tar -czf a s", extract_in_chunks_of(262144),
       [](const HelperRun& run) { expect_sparse_file(run, 262144); }},
      {"EmptyZip", {"/usr/bin/python3"},
       "/usr/bin/python3 -c 'import zipfile; zipfile.ZipFile(\"a\", \"w\").close()'", {},
       [](const HelperRun& run) {
         EXPECT_TRUE(run.hello.has_value());
         ASSERT_TRUE(run.done.has_value());
         EXPECT_EQ(run.done->entries, 0U);
         EXPECT_EQ(run.done->format, "zip");
         EXPECT_TRUE(run.entries.empty());
       }},
      {"PlainTextIsUnsupported", {}, "printf 'just some words\\n' > a", {},
       [](const HelperRun& run) { expect_fatal(run, ErrorCode::UnsupportedFormat, "raw"); }},
      {"GzipFileIsOneRawEntryOfUnknownSize", {"gzip"}, "printf 'hello gzip\\n' > f && gzip -c f > a",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         EXPECT_EQ(run.done->format, "raw");
         EXPECT_EQ(run.done->filters, std::vector<std::string>{"gzip"});
         ASSERT_EQ(run.entries.size(), 1U);
         EXPECT_FALSE(run.entries[0].size.has_value());
         EXPECT_EQ(run.data.at(0), "hello gzip\n");
       }},
      // The inflater reads ahead of where a member ends: the next member's first bytes must not
      // be lost to it, and what follows the last member is left alone.
      {"GzipMembersFollowOneAnotherAndTrailingBytesAreLeft", {"gzip"},
       "printf 'first\\n' | gzip -c > a && printf 'second\\n' | gzip -c >> a && printf 'not a member' >> a",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         EXPECT_EQ(run.data.at(0), "first\nsecond\n");
       }},
      // A member's header CRC-16, when it has one (gzip itself writes none), right and wrong.
      {"GzipHeaderWithItsCrcReads", {"/usr/bin/python3"}, make_gzip_with_header_crc(0), {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         EXPECT_EQ(run.data.at(0), std::string(100, 'x'));
       }},
      {"GzipHeaderCrcIsChecked", {"/usr/bin/python3"}, make_gzip_with_header_crc(1), {proto::Op::Extract},
       [](const HelperRun& run) {
         EXPECT_FALSE(run.done.has_value());
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_TRUE(run.data.empty());
       }},
      {"ProbeOfHundredEntryTarSendsNoEntries", {"bsdtar"},
       "mkdir d && for i in $(seq 1 100); do echo $i > d/f$i; done && bsdtar -cf a d/*",
       {proto::Op::Probe},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         EXPECT_EQ(run.done->entries, 0U);
         EXPECT_EQ(run.done->format, "tar");
         EXPECT_TRUE(run.entries.empty());
         EXPECT_TRUE(run.ends.empty());
       }},
      {"SelectSendsOnlyTheChosenFiles", {"bsdtar"},
       "mkdir d && echo zero > d/0 && echo one > d/1 && echo two > d/2 && bsdtar -cf a d",
       {proto::Op::Extract, std::nullopt, {3, 1}},
       [](const HelperRun& run) {
         ASSERT_EQ(run.entries.size(), 4U);  // d/ and three files
         ASSERT_TRUE(run.done.has_value());
         ASSERT_EQ(run.data.size(), 2U);
         EXPECT_EQ(run.data.count(1), 1U);
         EXPECT_EQ(run.data.count(3), 1U);
         for (const auto& [index, bytes] : run.ends)
           EXPECT_EQ(bytes, run.data.count(index) == 1 ? run.data.at(index).size() : 0U);
       }},
      {"EncryptedZipWrongPasswordIsFatal", {"zip"}, "echo secret text > f && zip -q -P right a.zip f && mv a.zip a",
       {proto::Op::List, "wrong"},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_EQ(run.fatal->code, ErrorCode::WrongPassword);
         EXPECT_EQ(run.fatal->format, "zip");
       }},
      {"EncryptedZipWithoutPasswordListsAndFlagsIt", {"zip"}, "echo secret text > f && zip -q -P right a.zip f && mv a.zip a",
       {proto::Op::List},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         EXPECT_TRUE(run.done->encrypted);
         ASSERT_EQ(run.entries.size(), 1U);
         EXPECT_TRUE(run.entries[0].encrypted);
         // The trial read only learns that the password is needed, which the header says.
         EXPECT_TRUE(run.entry_errors.empty());
       }},
      // Bit 6 of the general purpose flags asks for strong encryption, which the reader lacks.
      {"StrongEncryptedZipListingSaysTheReaderCannotDecrypt", {"/usr/bin/python3"},
       kMakeStrongZip,
       {proto::Op::List},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         ASSERT_EQ(run.entries.size(), 2U);
         ASSERT_EQ(run.entry_errors.size(), 1U);
         EXPECT_EQ(run.entry_errors[0].index, 0U);
         EXPECT_EQ(run.entry_errors[0].code, ErrorCode::EncryptedUnsupported);
       }},
      {"StrongEncryptedZipIsUnsupportedWhateverThePassword", {"/usr/bin/python3"},
       kMakeStrongZip,
       {proto::Op::Extract, "right"},
       [](const HelperRun& run) {
         ASSERT_EQ(run.entry_errors.size(), 1U);
         EXPECT_EQ(run.entry_errors[0].code, ErrorCode::EncryptedUnsupported);
         EXPECT_EQ(run.data.count(0), 0U);
         EXPECT_EQ(run.data.at(1), "plain");
       }},
      {"Encrypted7zListingSaysTheReaderCannotDecryptEachFile", {"7zz"},
       "mkdir d && echo secret > d/f && echo more > d/g && 7zz a -bd -ppass a.7z d >/dev/null && mv a.7z a",
       {proto::Op::List},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         ASSERT_EQ(run.entries.size(), 3U);  // the folder is not encrypted
         ASSERT_EQ(run.entry_errors.size(), 2U);
         for (const auto& error : run.entry_errors) {
           EXPECT_EQ(error.code, ErrorCode::EncryptedUnsupported);
           EXPECT_NE(error.index, std::optional<std::uint64_t>(0));
         }
       }},
      {"EncryptedZipWithoutPasswordCannotExtract", {"zip"}, "echo secret text > f && zip -q -P right a.zip f && mv a.zip a",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_EQ(run.entry_errors.size(), 1U);
         EXPECT_EQ(run.entry_errors[0].code, ErrorCode::NeedsPassword);
       }},
      {"Encrypted7zEntryIsUnsupportedWhateverThePassword", {"7zz"},
       "echo secret text > f && 7zz a -bd -ppass a.7z f >/dev/null && mv a.7z a",
       {proto::Op::Extract, "pass"},
       [](const HelperRun& run) {
         ASSERT_EQ(run.entry_errors.size(), 1U);
         EXPECT_EQ(run.entry_errors[0].code, ErrorCode::EncryptedUnsupported);
         EXPECT_EQ(run.entry_errors[0].detail, "");
         EXPECT_EQ(run.entry_errors[0].format, "7zip");
         EXPECT_TRUE(run.data.empty());
       }},
      {"PasswordWithNulIsRefused", {"zip"}, "echo x > f && zip -q -P right a.zip f && mv a.zip a",
       {proto::Op::List, std::string("ri\0ght", 6)},
       [](const HelperRun& run) { expect_fatal(run, ErrorCode::WrongPassword, "NUL у паролі"); }},
      {"EmptyPasswordIsRefusedByTheLibrary", {"zip"}, "echo x > f && zip -q -P right a.zip f && mv a.zip a",
       {proto::Op::List, std::string()},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_EQ(run.fatal->code, ErrorCode::Internal);
         EXPECT_NE(run.fatal->detail, "");
       }},
      {"LinkTargets", {"bsdtar"},
       "echo data > f && ln -s f s && ln f h && bsdtar -cf a f s h",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_EQ(run.entries.size(), 3U);
         EXPECT_EQ(run.entries[1].kind, EntryKind::Symlink);
         EXPECT_EQ(text_of(run.entries[1].link.value_or(std::vector<std::uint8_t>{})), "f");
         EXPECT_EQ(run.entries[2].kind, EntryKind::Hardlink);
         EXPECT_EQ(text_of(run.entries[2].link.value_or(std::vector<std::uint8_t>{})), "f");
         EXPECT_EQ(run.data.size(), 1U);  // only the file itself carries data
       }},
      // A 7z keeps a link's target in the folder's data: reading it means decoding the folder.
      {"SevenZipListingReadsLinkTargetsFromTheData", {"7zz"}, make_7z_with_link(false), {proto::Op::List},
       [](const HelperRun& run) {
         expect_link_entry(run, "f");
         EXPECT_TRUE(run.entry_errors.empty());
       }},
      {"SevenZipListingOfDamagedDataFailsOnTheLinkItCannotRead", {"7zz"}, make_7z_with_link(true),
       {proto::Op::List},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_EQ(run.fatal->code, ErrorCode::Corrupt);
       }},
      // Asked for no targets, the listing reads the header alone: no block is decoded, so data
      // damaged beyond decoding leaves the listing whole (the extraction still finds it).
      {"SevenZipListingWithoutLinkTargetsReadsTheHeaderAlone", {"7zz"}, make_7z_with_link(true),
       list_without_link_targets(),
       [](const HelperRun& run) {
         expect_link_entry(run, std::nullopt);
         EXPECT_TRUE(run.entry_errors.empty());
         EXPECT_EQ(run.done->entries, 2U);
       }},
      {"SevenZipExtractionOfDamagedDataFailsWhateverTheListing", {"7zz"}, make_7z_with_link(true),
       {proto::Op::Extract},
       [](const HelperRun& run) {
         EXPECT_TRUE(!run.entry_errors.empty() || run.fatal.has_value());
         for (const auto& [index, bytes] : run.data) EXPECT_NE(bytes, "contents of f");
       }},
      {"NewcHardLinkWithDataIsAFile", {"cpio"},
       "printf 'eleven byte' > one && ln one two && printf 'one\\ntwo\\n' | cpio -o -H newc > a",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         ASSERT_EQ(run.entries.size(), 2U);
         // GNU cpio keeps the data with the last link.
         EXPECT_EQ(run.entries[0].kind, EntryKind::File);
         EXPECT_EQ(run.entries[0].size, 0U);
         EXPECT_EQ(run.entries[1].kind, EntryKind::File);
         // It names the link it belongs to, so the empty first name can be told from an empty file.
         EXPECT_EQ(text_of(run.entries[1].link.value_or(std::vector<std::uint8_t>{})), "one");
         EXPECT_EQ(run.entries[1].size, 11U);
         EXPECT_EQ(run.data.at(1), "eleven byte");
         EXPECT_EQ(run.ends.at(0), 0U);
       }},
      {"SevenZipLzma2SegmentsDecodeOnThreadsAsOnOne", {"7zz"},
       // Blocks of 4 MiB from two encoder threads: three segments, each starting with a full reset.
       "/usr/bin/python3 -c \"open('f', 'wb').write(b''.join(b'%08d\\n' % (i * 7919 % 100000000) "
       "for i in range(1000000)))\" && 7zz a -bd -mmt=2 -m0=LZMA2:d=1m:c=4m a.7z f >/dev/null && mv a.7z a",
       {proto::Op::Extract},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.done.has_value());
         ASSERT_EQ(run.entries.size(), 1U);
         std::string expected;
         for (std::uint64_t i = 0; i < 1000000; ++i) expected += fmt::format("{:08d}\n", i * 7919 % 100000000);
         EXPECT_TRUE(run.data.at(0) == expected);
       }},
      {"UnreadableDescriptorIsAReadError", {}, "mkdir a", {},
       [](const HelperRun& run) {
         ASSERT_TRUE(run.fatal.has_value());
         EXPECT_EQ(run.fatal->code, ErrorCode::ReadError);
         EXPECT_NE(run.fatal->detail.find("os error 21"), std::string::npos) << run.fatal->detail;
       }},
  };
}

TEST(HelperRead, Cases) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    bool missing = false;
    for (const auto& tool : c.tools) {
      if (!have(tool)) {
        std::printf("skipped %s: %s not installed\n", c.name.c_str(), tool.c_str());
        missing = true;
      }
    }
    if (missing) continue;
    TempDir dir;
    ASSERT_TRUE(shell(dir.path(), c.make)) << c.make;
    const HelperRun run = read_archive(dir / "a", c.options);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    c.check(run);
  }
}

// A stream that decodes to nothing is the stream of an empty file, as the stream tools have it:
// listed and extracted as one empty entry, under every filter, in a listing and an extraction.
TEST(HelperRead, EmptyStreamsAreOneEmptyFile) {
  struct Stream {
    std::string tool;
    std::string make;
    std::string filter;
  };
  const std::vector<Stream> streams = {
      {"gzip", "gzip -c < /dev/null > a", "gzip"},  {"xz", "xz -c < /dev/null > a", "xz"},
      {"bzip2", "bzip2 -c < /dev/null > a", "bzip2"}, {"zstd", "zstd -q -c < /dev/null > a", "zstd"},
      {"lz4", "lz4 -q -c < /dev/null > a", "lz4"},   {"lzip", "lzip -c < /dev/null > a", "lzip"},
      {"xz", "xz --format=lzma -c < /dev/null > a", "lzma"},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.make);
    if (!have(stream.tool)) {
      std::printf("skipped the empty %s stream: %s not installed\n", stream.filter.c_str(), stream.tool.c_str());
      continue;
    }
    TempDir dir;
    ASSERT_TRUE(shell(dir.path(), stream.make));
    for (const proto::Op op : {proto::Op::List, proto::Op::Extract}) {
      const HelperRun run = read_archive(dir / "a", ReadOptions(op));
      EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
      ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : std::string("no fatal frame"));
      EXPECT_EQ(run.done->format, "raw");
      EXPECT_EQ(run.done->filters, std::vector<std::string>{stream.filter});
      ASSERT_EQ(run.entries.size(), 1U);
      EXPECT_EQ(run.entries[0].kind, EntryKind::File);
      EXPECT_EQ(run.entries[0].size, std::optional<std::uint64_t>(0));
      EXPECT_EQ(run.ends.at(0), 0U);
      EXPECT_TRUE(run.data.empty());
    }
  }
  // Nothing at all, with no compression around it, is no archive.
  TempDir dir;
  write_file(dir / "a", "");
  const HelperRun run = read_archive(dir / "a");
  ASSERT_TRUE(run.fatal.has_value());
  EXPECT_EQ(run.fatal->code, ErrorCode::UnsupportedFormat);
}

TEST(HelperRead, EngineIsTheBuiltLibarchive) {
  TempDir dir;
  write_file(dir / "a", "x");
  const HelperRun run = read_archive(dir / "a");
  ASSERT_TRUE(run.hello.has_value());
  EXPECT_EQ(run.hello->engine, "libarchive 3.7.4");
  EXPECT_EQ(run.hello->version, 2U);
}

}  // namespace
}  // namespace foreign::helper::test
