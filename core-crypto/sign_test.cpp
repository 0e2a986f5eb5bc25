/*
 * Checks Base64 decoding and encoding against fixed tables and a round trip, and Ed25519
 * verification against signatures made by the openssl command-line tool. The Ed25519 fixture makes
 * a fresh key, message and signature for each test, and skips the test where openssl is not
 * installed. One test expects the untouched triple to verify; the other changes one part at a time
 * and expects refusal.
 */
#include "core-crypto/sign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::CryptoError;
namespace sign = core_crypto::sign;
using Bytes = std::vector<std::uint8_t>;

TEST(Base64, DecodesStandardPaddedTextIgnoringWhitespace) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"TWFu", {0x4D, 0x61, 0x6E}},
      {"TW Fu", {0x4D, 0x61, 0x6E}},
      {"TWFu\n", {0x4D, 0x61, 0x6E}},
      {"\tT\r\nWFu ", {0x4D, 0x61, 0x6E}},
      {"TWE=", {0x4D, 0x61}},
      {"TQ==", {0x4D}},
      {"TWE=\n", {0x4D, 0x61}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing whitespace visible in a failure message.
    SCOPED_TRACE("'" + c.text + "'");
    auto decoded = sign::base64_decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, RefusesWhatIsNotStandardBase64) {
  // The two NUL rows give the length 5 explicitly, since building a string from a plain literal
  // would stop at the NUL.
  const std::vector<std::string> refused = {
      "TWF",                      // padding missing
      "TWE",                      // padding missing
      "TWFu!",                    // outside the alphabet and the ignore set
      "TW-_",                     // URL-safe alphabet
      "TWE=TWFu",                 // data after padding
      std::string("TWFu\0", 5),   // NUL is not whitespace
      std::string("TW\0Fu", 5),
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(kx_test::hex(kx_test::bytes_of(text)));
    auto decoded = sign::base64_decode(text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), CryptoError(core_crypto::error::Registry{"неправильний base64"}));
  }
}

TEST(Base64, EncodesPaddedAndRoundTrips) {
  EXPECT_EQ(sign::base64_encode({}), "");
  EXPECT_EQ(sign::base64_encode(Bytes{0x4D, 0x61}), "TWE=");
  EXPECT_EQ(sign::base64_encode(Bytes{0x4D, 0x61, 0x6E}), "TWFu");
  // Lengths 0 to 69 cover each remainder modulo 3, and so no padding, one `=` and two.
  for (std::size_t length = 0; length < 70; ++length) {
    const auto bytes = kx_test::pattern_bytes(length, static_cast<std::uint32_t>(length));
    const auto text = sign::base64_encode(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // and 0 bytes give 0.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(sign::base64_decode(text).value(), bytes) << "length " << length;
  }
}

class Ed25519 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::have_tool("openssl")) GTEST_SKIP() << "openssl not installed";
    message_ = kx_test::pattern_bytes(10'000);
    const auto key = dir_.file("key.pem");
    // A fatal failure in SetUp keeps the test body from running, so the tests never see a
    // half-filled fixture.
    ASSERT_TRUE(kx_test::run("openssl genpkey -algorithm ed25519 -out " + key));
    const auto der = dir_.file("pub.der");
    ASSERT_TRUE(kx_test::run("openssl pkey -in " + key + " -pubout -outform DER -out " + der));
    const auto spki = dir_.read("pub.der");
    ASSERT_EQ(spki.size(), 44u);  // fixed 12-byte prefix, then the raw key
    public_key_.assign(spki.end() - 32, spki.end());
    const auto msg = dir_.write("message", message_);
    // `-rawin` hands openssl the message itself rather than a digest, which matches
    // verify_detached taking the whole message.
    ASSERT_TRUE(kx_test::run("openssl pkeyutl -sign -rawin -inkey " + key + " -in " + msg +
                             " -out " + dir_.file("sig")));
    signature_ = dir_.read("sig");
    ASSERT_EQ(signature_.size(), 64u);
  }
  kx_test::TempDir dir_;
  Bytes message_, public_key_, signature_;
};

TEST_F(Ed25519, OpensslSignatureVerifies) {
  EXPECT_TRUE(sign::verify_detached(message_, signature_, public_key_));
}

TEST_F(Ed25519, AnyChangedByteOrWrongLengthFails) {
  struct Case {
    const char* what;
    Bytes message, signature, key;
  };
  // Takes the bytes by value, so the fixture's members stay intact for the other rows.
  auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  // Offsets 3 and 40 fall in the first and second 32-byte halves of the signature, R and S. The
  // 63-byte signature and the 33-byte key are refused by the length test, before libsodium is
  // called.
  const std::vector<Case> cases = {
      {"message byte", flipped(message_, 5000), signature_, public_key_},
      {"last message byte", flipped(message_, message_.size() - 1), signature_, public_key_},
      {"signature R byte", message_, flipped(signature_, 3), public_key_},
      {"signature S byte", message_, flipped(signature_, 40), public_key_},
      {"key byte", message_, signature_, flipped(public_key_, 0)},
      {"63-byte signature", message_, Bytes(signature_.begin(), signature_.end() - 1), public_key_},
      {"33-byte key", message_, signature_, [&] { auto k = public_key_; k.push_back(0); return k; }()},
      {"empty message", {}, signature_, public_key_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(sign::verify_detached(c.message, c.signature, c.key));
  }
}

}  // namespace
