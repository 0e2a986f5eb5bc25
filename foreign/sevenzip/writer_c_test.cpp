/*
 * Checks the C interface by running the C probe and comparing each recorded result, then has the
 * 7zz tool extract the archive to prove that another program can read it. Separate tests cover an
 * output that refuses its first write, and null arguments. The extraction part is skipped where
 * the tool is not installed.
 */
#include "foreign/sevenzip/writer_c.h"

#include <gtest/gtest.h>

#include "foreign/sevenzip/test_support.hpp"
#include "foreign/sevenzip/writer_c_probe.h"

namespace foreign::sevenzip {
namespace {

using namespace foreign::sevenzip::testing;
using sys::testing::TempDir;
using sys::testing::shell_quote;

class SevenZipWriterC : public ::testing::TestWithParam<const char*> {};

TEST_P(SevenZipWriterC, ArchiveFromCReadsBack) {
  kx_probe_result r{};
  kx_probe_run(GetParam(), &r);
  // The bytes are copied out before the release frees them; the other results stay readable in r.
  const Bytes archive(r.output, r.output + r.output_size);
  kx_probe_release(&r);

  EXPECT_EQ(r.option_unknown, KX_7Z_WARN);
  EXPECT_EQ(r.option_ppmd, KX_7Z_FAILED);
  EXPECT_STREQ(r.ppmd_text, "`ppmd' compression not supported on this platform");
  EXPECT_EQ(r.option_method, KX_7Z_OK);
  // A warning here means nothing has gone out yet; after close the same call must hand out the
  // head.
  EXPECT_EQ(r.head_before, KX_7Z_WARN);
  EXPECT_EQ(r.header_dir, KX_7Z_OK);
  EXPECT_EQ(r.header_fifo, KX_7Z_FAILED);
  EXPECT_STREQ(r.fifo_text, "Unsupported file type of 'dir/pipe'");
  EXPECT_EQ(r.header_file, KX_7Z_OK);
  EXPECT_EQ(r.data_first, 3);
  EXPECT_EQ(r.data_rest, 2);
  EXPECT_EQ(r.finish, KX_7Z_OK);
  EXPECT_EQ(r.header_link, KX_7Z_OK);
  EXPECT_EQ(r.close_result, KX_7Z_OK);
  EXPECT_EQ(r.head_after, KX_7Z_OK);

  // Placed after the result checks so that they run even without the tool.
  if (!have_7zz()) GTEST_SKIP() << "7zz not installed (package 7zip)";
  TempDir dir;
  const auto path = save(dir / "c.7z", archive);
  const Ran extracted = sevenzip("x -o" + shell_quote((dir / "out").string()) + " " + shell_quote(path.string()));
  ASSERT_TRUE(extracted.ok) << extracted.output;
  // "abcde" is the first 3 bytes plus the 2 accepted from "defg". The refused FIFO must leave no
  // trace in the tree.
  const Tree expected{{"dir", "<dir>"}, {"dir/five.txt", "abcde"}, {"dir/link", "-> five.txt"}};
  EXPECT_EQ(tree_difference(read_tree(dir / "out"), expected), "");
  // The mode survives only if it was stored in the high half of the attributes.
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir / "out" / "dir" / "five.txt").permissions()), 0640u);
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipWriterC, ::testing::Values("copy", "deflate", "bzip2"));

TEST(SevenZipWriterCFailures, RefusedOutputIsFatalAndLeavesTheOutputsError) {
  int data = 0;
  int closed = 0;
  int head = 0;
  // Starts at 1 so that the expected 0 must come from the probe; the zeros above likewise differ
  // from the codes expected.
  int has_text = 1;
  kx_probe_refused_output(&data, &closed, &head, &has_text);
  EXPECT_EQ(data, KX_7Z_FATAL);
  EXPECT_EQ(has_text, 0);
  // The failed data call has broken the writer, so close fails without trying the output again.
  EXPECT_EQ(closed, KX_7Z_FATAL);
  EXPECT_EQ(head, KX_7Z_WARN) << "not even the placeholder went out";
}

TEST(SevenZipWriterCFailures, NullArgumentsAreRefused) {
  unsigned char head[KX_7Z_HEAD_SIZE];
  EXPECT_EQ(kx_7z_writer_new(nullptr, nullptr), nullptr);
  EXPECT_EQ(kx_7z_writer_get_head(nullptr, head), KX_7Z_FAILED);
  EXPECT_EQ(kx_7z_writer_close(nullptr), KX_7Z_FAILED);
  EXPECT_EQ(kx_7z_writer_error_string(nullptr), nullptr);
  kx_7z_writer_free(nullptr);

  // A lambda without captures converts to the plain function pointer the C interface takes.
  kx_7z_writer* w = kx_7z_writer_new([](void*, const void*, size_t) { return 0; }, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(kx_7z_writer_get_head(w, nullptr), KX_7Z_FAILED);
  EXPECT_EQ(kx_7z_writer_header(w, nullptr), KX_7Z_FAILED);
  // The refusals before this one must leave the writer usable, or the answer would be KX_7Z_FATAL.
  EXPECT_EQ(kx_7z_writer_data(w, "x", 1), KX_7Z_FAILED) << "no entry is open";
  kx_7z_writer_free(w);
}

}  // namespace
}  // namespace foreign::sevenzip
