/*
 * Checks protect::apply against keystream bytes generated apart from it, over positions that start
 * and end inside blocks as well as on their edges. One stub keystream records the block requests
 * it gets and another fails on every request, which shows how apply splits a range and how it
 * passes an error on. The positions and expected requests are worked out for 64-byte blocks.
 */
#include "core-recovery/protect.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core-recovery/test_support.hpp"

namespace core_recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_support::shipped_config;

// The first `blocks` keystream blocks, straight from libsodium.
Bytes keystream(std::size_t blocks) {
  Bytes out(blocks * 64, 0);
  EXPECT_TRUE(testing_support::xchacha20_xor(0, out));
  return out;
}

ProtectState keyed() {
  return {std::make_shared<testing_support::XChaChaKeystream>()};
}

TEST(Protect, XorsTheKeystreamAtTheBytesPosition) {
  const RecConfig c = shipped_config();
  const Bytes stream = keystream(8);
  struct Case {
    std::uint64_t position;
    std::size_t len;
  };
  // 100: block 1 bytes 36 … 45; 60: block 0 bytes 60 … 63 then block 1 bytes 0 … 5.
  const Case cases[] = {{100, 10}, {60, 10}, {0, 64}, {64, 130}, {63, 1}, {1, 300}, {127, 2}};
  // {1, 300} takes the last 63 bytes of block 0 and 237 bytes from block 1 on, ending at 301,
  // inside the 512 bytes of stream.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.position);
    Bytes data(k.len);
    for (std::size_t i = 0; i < k.len; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Bytes plain = data;
    ASSERT_TRUE(protect::apply(keyed(), c, k.position, data));
    for (std::size_t i = 0; i < k.len; ++i) {
      ASSERT_EQ(data[i], plain[i] ^ stream[k.position + i]) << i;
    }
    ASSERT_TRUE(protect::apply(keyed(), c, k.position, data));
    EXPECT_EQ(data, plain);
  }
}

// Records which keystream blocks were asked for.
class CountingKeystream final : public Keystream {
 public:
  // Leaves the bytes as they are; calls is mutable because the interface's method is const.
  CryptoResult xor_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) const override {
    calls.emplace_back(first_block, bytes.size());
    return {};
  }
  mutable std::vector<std::pair<std::uint64_t, std::size_t>> calls;
};

TEST(Protect, GeneratesEachKeystreamBlockOnceApartFromAPartialStart) {
  const RecConfig c = shipped_config();
  auto counting = std::make_shared<CountingKeystream>();
  Bytes data(200);
  ASSERT_TRUE(protect::apply({counting}, c, 60, data));
  // Position 60 is 4 bytes short of block 1: apply fetches all 64 bytes of block 0 into a side
  // buffer, uses 4, and passes the other 196 on in place.
  EXPECT_EQ(counting->calls, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 64}, {1, 196}}));
  counting->calls.clear();
  ASSERT_TRUE(protect::apply({counting}, c, 128, data));
  EXPECT_EQ(counting->calls, (std::vector<std::pair<std::uint64_t, std::size_t>>{{2, 200}}));
}

TEST(Protect, PlainAreasAreLeftAloneAndStreamFailuresAreCrypto) {
  const RecConfig c = shipped_config();
  Bytes data(32, 0x5A);
  ASSERT_TRUE(protect::apply({}, c, 100, data));
  EXPECT_EQ(data, Bytes(32, 0x5A));

  class Failing final : public Keystream {
   public:
    CryptoResult xor_stream(std::uint64_t, std::span<std::uint8_t>) const override {
      return sys::fail(core_crypto::CryptoError{core_crypto::error::Registry{"лічильник потоку"}});
    }
  };
  // Position 3 lies inside a block, so the error comes back from the side-buffer request.
  const auto r = protect::apply({std::make_shared<Failing>()}, c, 3, data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "криптографія: реєстр не узгоджений з криптографією: лічильник потоку");
}

}  // namespace
}  // namespace core_recovery
