/*
 * Checks the display text of each error kind, building the errors through the factories and
 * comparing whole strings, punctuation included.
 */
#include "core-fs/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace core_fs {
namespace {

TEST(FsError, DisplaysOperationPathAndSystemText) {
  // The expected text takes its message from the same error code, so the test holds whatever
  // wording the platform's library uses for ENOENT.
  const std::error_code not_found(ENOENT, std::generic_category());
  EXPECT_EQ(FsError::io("a/b", "stat", not_found).display(), "stat «a/b»: " + not_found.message());
  EXPECT_EQ(FsError::io("x y", "quarantine", std::error_code(EACCES, std::generic_category())).display(),
            "quarantine «x y»: " + std::error_code(EACCES, std::generic_category()).message());
}

TEST(FsError, WrapsAPathRefusalInItsOwnText) {
  EXPECT_EQ(FsError::of_path(PathReject::with_limit(PathReject::Kind::TooDeep, 512)).display(),
            "шлях відхилено: глибина понад 512");
  EXPECT_EQ(FsError::of_path(PathReject::of(PathReject::Kind::Absolute)).display(),
            "шлях відхилено: абсолютний шлях");
}

TEST(FsError, NamesWhatThePlatformLacks) {
  EXPECT_EQ(FsError::not_supported("ACL").display(), "не підтримано на цій платформі: ACL");
}

}  // namespace
}  // namespace core_fs
