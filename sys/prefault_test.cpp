#include "sys/prefault.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sys {
namespace {

// A fresh anonymous mapping, unmapped at the end.
class Mapping {
 public:
  explicit Mapping(std::size_t pages)
      : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), bytes_(pages * page_) {
    void* data = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data != MAP_FAILED) data_ = static_cast<std::uint8_t*>(data);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
  }

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t page() const { return page_; }
  // Which pages are in memory, one flag per page.
  [[nodiscard]] std::vector<bool> resident() const {
    std::vector<unsigned char> flags(bytes_ / page_);
    if (::mincore(data_, bytes_, flags.data()) != 0) return {};
    std::vector<bool> in;
    for (const auto flag : flags) in.push_back((flag & 1U) != 0);
    return in;
  }

 private:
  std::size_t page_;
  std::size_t bytes_;
  std::uint8_t* data_ = nullptr;
};

bool kernel_populates() {
  Mapping probe(1);
  return ::madvise(probe.data(), probe.page(), MADV_POPULATE_WRITE) == 0;
}

TEST(Prefault, FaultsInTheWholePagesInsideTheBlockAndKeepsTheirBytes) {
  if (!kernel_populates()) GTEST_SKIP() << "this kernel cannot fault memory in ahead";
  const std::size_t pages = 64;
  Mapping mapping(pages);
  ASSERT_NE(mapping.data(), nullptr);
  const std::size_t page = mapping.page();
  // A page written before keeps what was written.
  std::memset(mapping.data() + 10 * page, 0x5A, page);
  // From the middle of page 1 to the middle of page 40: pages 2 to 39 are whole inside.
  prefault(mapping.data() + page + page / 2, 39 * page);
  const auto in = mapping.resident();
  ASSERT_EQ(in.size(), pages);
  for (std::size_t i = 0; i < pages; ++i) EXPECT_EQ(in[i], i >= 2 && i < 40) << "page " << i;
  for (std::size_t i = 0; i < page; ++i) ASSERT_EQ(mapping.data()[10 * page + i], 0x5A) << i;
  EXPECT_EQ(mapping.data()[20 * page], 0);
}

TEST(Prefault, LeavesSmallBlocksToTheirOwnFaults) {
  Mapping mapping(64);
  ASSERT_NE(mapping.data(), nullptr);
  prefault(mapping.data(), kPrefaultWorthACall - 1);
  prefault(nullptr, kPrefaultWorthACall * 4);
  for (const bool in : mapping.resident()) EXPECT_FALSE(in);
}

// A block reserved for far more than is filled takes memory only a little ahead of the filling.
TEST(Prefault, AheadOfAFillingStaysWithinASliceOrTwoOfIt) {
  if (!kernel_populates()) GTEST_SKIP() << "this kernel cannot fault memory in ahead";
  constexpr std::size_t kSlice = PrefaultAhead::kSlice;
  Mapping mapping(16 * kSlice / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  ASSERT_NE(mapping.data(), nullptr);
  const std::size_t page = mapping.page();
  const auto resident_from = [&](std::size_t from) {
    const auto in = mapping.resident();
    return static_cast<std::size_t>(std::count(in.begin() + static_cast<std::ptrdiff_t>(from / page), in.end(), true));
  };
  PrefaultAhead ahead(mapping.data(), 16 * kSlice);
  EXPECT_GT(resident_from(0), 0U);
  EXPECT_EQ(resident_from(3 * kSlice), 0U);
  ahead.reached(6 * kSlice);
  EXPECT_GT(resident_from(6 * kSlice), 0U);
  EXPECT_EQ(resident_from(9 * kSlice), 0U);
  // Everything below the filling is in, but the pages of a slice too small to be worth a call.
  EXPECT_GE(resident_from(0), 6 * kSlice / page - kPrefaultWorthACall / page);
}

TEST(Prefault, ReservedRoomKeepsTheBytesAlreadyThere) {
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  reserve_prefaulted(bytes, kPrefaultWorthACall * 2);
  EXPECT_GE(bytes.capacity(), kPrefaultWorthACall * 2);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // Room enough already: nothing is made again.
  const auto* data = bytes.data();
  reserve_prefaulted(bytes, 10);
  EXPECT_EQ(bytes.data(), data);
}

}  // namespace
}  // namespace sys
