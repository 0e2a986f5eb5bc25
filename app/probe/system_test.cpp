/*
 * Runs the real probe on files made in a temporary folder: own archives from the container's
 * writer, links, a FIFO, a file too short to be an archive and, where Python is installed, a zip.
 * The first test asks the same questions of each path and compares the answers with one table row;
 * the second covers folder listing and its error texts. The archives are written with the same
 * cheap registry that the probe is given there, so both sides work from the same format tables.
 */
#include "app/probe/system.hpp"

#include "core-format/fixed.hpp"
#include "core-format/writer_test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cf = core_format;
using app::probe::ArchiveId;
using app::probe::Stat;
using Bytes = std::vector<std::uint8_t>;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  // The view carries its length, so a zero byte inside an archive does not end it early.
  sys::testing::write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A small own archive written by the container's writer; encrypted when a password is given.
Bytes own_archive(std::optional<std::string_view> password) {
  const auto& registry = cf::testing_support::cheap_registry();
  cf::testing_support::MemorySink memory;
  cf::writer::WriterOptions options;
  // A base-2 logarithm: 2^16 is 65536 bytes, so the 5000-byte entry below fits in one chunk.
  options.chunk_size_log2 = 16;
  if (password) {
    // The result is dereferenced at once, so callers must pass a password that create accepts.
    options.password = *core_crypto::Password::create(*password);
    options.kdf_profile = "test";
  }
  // The options are moved into the writer and must not be read after this.
  auto writer = cf::writer::ArchiveWriter::create(memory.sink(), std::move(options), registry);
  EXPECT_TRUE(writer) << writer.error().display();
  cf::writer::EntryMeta meta;
  meta.name = "notes.txt";
  cf::testing_support::MemorySource source(cf::testing_support::text_bytes(5000));
  EXPECT_TRUE(writer->add_file(0, meta, source));
  // Finishing uses up the writer, and the archive is complete only afterwards, so the bytes are
  // taken from memory last.
  auto finished = std::move(*writer).finish();
  EXPECT_TRUE(finished) << finished.error().display();
  // Returns the first volume alone, which is enough only while the options ask for no splitting.
  return memory.volumes->contents().front();
}

TEST(AppProbe, AnswersForArchivesFilesAndLinks) {
  const sys::testing::TempDir dir;
  const app::probe::System probe(cf::testing_support::cheap_registry());
  const Bytes plain = own_archive(std::nullopt);
  const Bytes locked = own_archive("tiny kettle");
  write_bytes(dir / "plain.kstx", plain);
  write_bytes(dir / "locked.kstx", locked);
  write_bytes(dir / "short.bin", Bytes(20, 0x8A));  // starts like the magic, too short for a prologue
  // The relative targets here and in "dangling" are resolved from the link's own folder, not from
  // the working directory.
  fs::create_symlink("plain.kstx", dir / "link.kstx");
  fs::create_symlink(dir.path(), dir / "link-to-dir");
  fs::create_symlink("missing", dir / "dangling");
  // Nothing ever opens the other end, so a blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const bool have_python = fs::exists("/usr/bin/python3");
  if (have_python) {
    ASSERT_TRUE(sys::testing::command_output(
        "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); "
        "z.writestr(\"a.txt\", \"hello\" * 100); z.close()' " +
        sys::testing::shell_quote((dir / "notes.zip").string())));
  }

  // Each own archive has an id of its own; a link shares its target's.
  const auto plain_id = probe.archive_id(dir / "plain.kstx");
  const auto locked_id = probe.archive_id(dir / "locked.kstx");
  // Both ids must be present before they are dereferenced in the comparison.
  ASSERT_TRUE(plain_id && locked_id);
  EXPECT_NE(*plain_id, *locked_id);

  struct Case {
    const char* name;
    std::optional<Stat> stat;
    bool needs_password;
    std::optional<ArchiveId> id;
    std::optional<std::string> foreign;
    bool magic;  // the first 32 bytes start with the own prologue's magic
  };
  // Sizes for links are those of the target. "short.bin" shows that the questions are answered
  // separately: it counts as needing a password, yet it has no id.
  const Case cases[] = {
      {"plain.kstx", Stat{true, false, plain.size()}, false, plain_id, std::nullopt, true},
      {"locked.kstx", Stat{true, false, locked.size()}, true, locked_id, std::nullopt, true},
      {"link.kstx", Stat{true, false, plain.size()}, false, plain_id, std::nullopt, true},
      {"short.bin", Stat{true, false, 20}, true, std::nullopt, std::nullopt, false},
      {"link-to-dir", Stat{false, true, 0}, false, std::nullopt, std::nullopt, false},
      {"dangling", std::nullopt, false, std::nullopt, std::nullopt, false},
      {"pipe", Stat{false, false, 0}, false, std::nullopt, std::nullopt, false},
      {"missing", std::nullopt, false, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    EXPECT_EQ(probe.stat(path), c.stat);
    EXPECT_EQ(probe.needs_password(path), c.needs_password);
    EXPECT_EQ(probe.archive_id(path), c.id);
    EXPECT_EQ(probe.foreign_format(path), c.foreign);
    const auto head = probe.head(path, 32);
    // A head is expected exactly where stat reports a regular file; testing c.stat first keeps the
    // missing paths from being dereferenced.
    EXPECT_EQ(head.has_value(), c.stat && c.stat->regular);
    // The size is tested first, so has_magic sees only a full 32 bytes. "short.bin" yields 20 and
    // gives false without being asked.
    EXPECT_EQ(head && head->size() == 32 && cf::fixed::Prologue::has_magic(*head), c.magic);
  }
  EXPECT_EQ(probe.head(dir / "short.bin", 32), Bytes(20, 0x8A));
  // Asking for zero bytes of a readable file gives an empty vector, not none.
  EXPECT_EQ(probe.head(dir / "plain.kstx", 0), Bytes{});

  // Placed after the checks that need no zip, so those still run on a machine without Python.
  if (!have_python) GTEST_SKIP() << "/usr/bin/python3 is not installed (tools/setup installs it)";
  const fs::path zip = dir / "notes.zip";
  // The expected size is read from the file, since the zip's length is up to the Python library
  // that wrote it.
  EXPECT_EQ(probe.stat(zip), (Stat{true, false, fs::file_size(zip)}));
  EXPECT_FALSE(probe.needs_password(zip));
  EXPECT_EQ(probe.archive_id(zip), std::nullopt);
  EXPECT_EQ(probe.foreign_format(zip), "zip");
  EXPECT_EQ(probe.head(zip, 4), (Bytes{'P', 'K', 3, 4}));
}

TEST(AppProbe, ListsAFolderThroughItemOf) {
  const sys::testing::TempDir dir;
  sys::testing::write_text(dir / "one.txt", "1");
  sys::testing::write_text(dir / ".dot", "hidden");
  fs::create_directory(dir / "sub");
  fs::create_symlink("gone", dir / "dangling");
  const app::probe::System probe(registry::Registry::fixed());

  // Taken before "pipe" is created, so the expected rows need not account for it.
  auto rows = probe.list(dir.path());
  ASSERT_TRUE(rows) << rows.error();
  // The system enumerates in no fixed order, so the rows are sorted by name before comparing.
  std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The hidden file and the dangling link give no row. The one-character file has size 1, and the
  // folder reports 0.
  EXPECT_EQ(*rows, (std::vector<app::picker::Item>{{"one.txt", dir / "one.txt", 1, false}, {"sub", dir / "sub", 0, true}}));

  EXPECT_EQ(probe.list(dir / "missing").error(), sys::testing::system_text(ENOENT));
  EXPECT_EQ(probe.list(dir / "one.txt").error(), sys::testing::system_text(ENOTDIR));
  // A FIFO is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(probe.list(dir / "pipe").error(), sys::testing::system_text(ENOTDIR));
}

}  // namespace
