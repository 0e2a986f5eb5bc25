/*
 * Checks the attribute functions on real files, so the file system behind the temporary folder
 * must support user attributes. The first test writes through a descriptor and compares what the
 * getfattr tool, the path form and the descriptor form read back; it is skipped where the tool is
 * missing. The others cover names with a NUL and the privileged prefixes.
 */
#include "sys/xattr.hpp"

#include "sys/test_support.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>

namespace sys {
namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Xattr, SetValuesAreSeenByGetfattrAndReadBack) {
  if (!testing::have_tool("getfattr")) GTEST_SKIP() << "getfattr (package attr) is not installed";
  testing::TempDir dir;
  const auto path = dir / "f";
  std::ofstream(path) << "x";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  // Starts and ends with a zero byte, so handling the value as a C string would shorten it and
  // fail the comparison.
  const Bytes binary = {0x00, 0xff, 0x10, 0x00};
  ASSERT_TRUE(set_xattr(fd.get(), "user.first", bytes("one")));
  ASSERT_TRUE(set_xattr(fd.get(), "user.binary", binary));
  ASSERT_TRUE(set_xattr(fd.get(), "user.first", bytes("replaced")));

  const auto dump = testing::command_output("getfattr --absolute-names -e hex -d " +
                                            testing::shell_quote(path.string()));
  ASSERT_TRUE(dump);
  EXPECT_NE(dump->find("user.binary=0x00ff1000"), std::string::npos) << *dump;
  // The hex digits spell "replaced", the second value given to this name.
  EXPECT_NE(dump->find("user.first=0x7265706c61636564"), std::string::npos) << *dump;

  auto names = list_xattrs(path);
  ASSERT_TRUE(names);
  // Three writes but two names, since the second write to "user.first" replaced its value.
  EXPECT_EQ(names->size(), 2u);
  EXPECT_EQ(get_xattr(path, "user.binary").value(), binary);
  EXPECT_EQ(get_xattr(fd.get(), "user.first").value(), bytes("replaced"));
  EXPECT_EQ(get_xattr(path, "user.none").error().value(), ENODATA);
}

TEST(Xattr, NamesHoldingNulAreRefusedInsteadOfTruncated) {
  testing::TempDir dir;
  const auto path = dir / "f";
  std::ofstream(path) << "x";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // The length 13 is 6 + 1 + 6; without it the string would stop at the NUL and be the valid name
  // "user.a".
  const std::string sneaky("user.a\0user.b", 13);
  EXPECT_EQ(set_xattr(fd.get(), sneaky, bytes("v")).error(), std::errc::invalid_argument);
  EXPECT_EQ(get_xattr(fd.get(), sneaky).error(), std::errc::invalid_argument);
  // The empty list shows that the refused write did not create "user.a" under the shortened name.
  EXPECT_TRUE(list_xattrs(fd.get()).value().empty());
}

TEST(Xattr, PrivilegedNamespacesAreRecognised) {
  // The last two rows are near misses: a privileged word after another namespace, and one without
  // its dot.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"security.capability", true}, {"trusted.overlay.opaque", true},
      {"system.posix_acl_access", true}, {"user.xdg.origin.url", false},
      {"user.security.x", false}, {"securityx", false}};
  for (const auto& [name, privileged] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_privileged_xattr(name), privileged);
  }
}

}  // namespace
}  // namespace sys
