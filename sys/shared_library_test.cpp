/*
 * Checks that a function bound from a library still works after its handle is destroyed, and that
 * an absent library yields none.
 */
#include "sys/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace sys {
namespace {

using Length = std::size_t (*)(const char*);

TEST(SharedLibrary, BindsWhatTheLibraryHasAndOutlivesItsHandle) {
  Length length = nullptr;
  {
    const auto libc = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(libc.has_value());
    EXPECT_TRUE(libc->bind("strlen", length));
    // Starts non-null, so the check below proves that a failed bind clears the slot.
    Length missing = [](const char*) -> std::size_t { return 0; };
    EXPECT_FALSE(libc->bind("kx_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
  }
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4U);
}

TEST(SharedLibrary, AbsentLibraryIsNone) { EXPECT_FALSE(SharedLibrary::open("libkx-absent.so.0").has_value()); }

}  // namespace
}  // namespace sys
