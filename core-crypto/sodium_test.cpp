/*
 * Tests the libsodium wrappers, the incremental SHA-256 and both AES-256-GCM paths, against fixed
 * vectors, against each other and against outside tools. Inputs come from seeded patterns, so a
 * key, nonce or text can be rebuilt from its seed wherever it is needed. The parameterised Gcm
 * tests run once per path and skip the hardware one where the processor lacks it, while the last
 * test compares the two paths directly and checks the portable result with Python. Tests that need
 * openssl or Python skip themselves when the tool is absent.
 */
#include "core-crypto/sodium.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::Guarded;
using core_crypto::sodium::GcmContext;
using kx_test::hex;
namespace sodium = core_crypto::sodium;
namespace error = core_crypto::error;

TEST(Sodium, InitSucceedsFromManyThreadsAtOnce) {
  std::vector<std::jthread> threads;
  // One int per thread: the elements are separate objects, so the threads may write them without a
  // lock. The packed bits of a vector<bool> would share storage and race.
  std::vector<int> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&ok, i] { ok[i] = sodium::init().has_value() ? 1 : 0; });
  }
  // Destroying a jthread joins it, so every write to `ok` has finished before the count reads it.
  threads.clear();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 8);
}

TEST(Sodium, RandomBytes) {
  auto none = sodium::random_vec(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto a = sodium::random_vec(32);
  auto b = sodium::random_vec(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws agree with a chance of 1 in 2^256, so equality here means the
  // source repeats itself.
  EXPECT_NE(*a, *b);
}

TEST(Sodium, ConstantTimeEquality) {
  struct Case {
    std::vector<std::uint8_t> a, b;
    bool equal;
  };
  // The unequal pairs differ in the last byte, in the first byte or in length only; the last row
  // has an empty side, which must not count as a match for a single zero byte.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{9, 2, 3}, {1, 2, 3}, false},
      {{1, 2, 3}, {1, 2}, false},
      {{}, {0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.a) + " vs " + hex(c.b));
    EXPECT_EQ(sodium::ct_eq(c.a, c.b), c.equal);
  }
}

TEST(Sodium, MemzeroWipesEveryByte) {
  std::vector<std::uint8_t> bytes(100, 0x5A);
  sodium::memzero(bytes);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
  std::string text = "hunter2";
  // An explicit span of char selects the second overload; it covers the 7 characters and not the
  // terminator.
  sodium::memzero(std::span(text.data(), text.size()));
  // Wiping changes the contents and not the length, so the string still holds 7 characters, all
  // NUL.
  EXPECT_EQ(text, std::string(7, '\0'));
}

// FIPS 180-2 vectors, including one that spans two blocks, fed whole and byte by byte.
TEST(Sha256, KnownVectors) {
  // The third text is 56 bytes long. With one padding byte and the 8-byte length that makes 65,
  // one more than a 64-byte block, so finalize has to process a second block.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [text, digest] : vectors) {
    SCOPED_TRACE(text);
    auto whole = sodium::Sha256::create();
    ASSERT_TRUE(whole);
    EXPECT_EQ(hex(whole->update(kx_test::bytes_of(text)).finalize()), digest);
    auto pieces = sodium::Sha256::create();
    // One-byte updates make the hasher collect partial blocks in its state, which the single call
    // above does not exercise in the same way.
    for (const char c : text) pieces->update(std::vector<std::uint8_t>{static_cast<std::uint8_t>(c)});
    EXPECT_EQ(hex(pieces->finalize()), digest);
  }
}

TEST(Sha256, MatchesOpensslOnLargeInput) {
  if (!kx_test::have_tool("openssl")) GTEST_SKIP() << "openssl not installed";
  kx_test::TempDir dir;
  // 1,000,003 is 15,625 blocks of 64 bytes and 3 bytes over, so the input ends in a partial block.
  const auto data = kx_test::pattern_bytes(1'000'003);
  const auto path = dir.write("data", data);
  auto out = kx_test::run("openssl dgst -sha256 -r " + path);
  ASSERT_TRUE(out);
  auto sha = sodium::Sha256::create();
  // With -r openssl prints the digest first and the file name after it; 32 bytes make the 64 hex
  // digits taken here.
  EXPECT_EQ(hex(sha->update(data).finalize()), out->substr(0, 64));
}

// --- AES-256-GCM -------------------------------------------------------------------------------

Guarded key_of(std::uint32_t seed) { return Guarded::copy_of(kx_test::pattern_bytes(32, seed)).value(); }

struct GcmCase {
  std::size_t plain_length;
  std::size_t ad_length;
};
// Empty inputs, partial and whole 16-byte blocks, and a long buffer crossing many blocks.
const std::vector<GcmCase> kGcmCases = {{0, 0}, {1, 0}, {0, 13}, {15, 13}, {16, 16}, {17, 1},
                                        {1000, 7}, {65536 + 3, 40}};

struct Sealed {
  std::vector<std::uint8_t> ciphertext;
  GcmContext::Tag tag;
};

// Takes the plaintext by value because sealing works in place: the caller's copy stays intact for
// comparison, and the local one becomes the ciphertext. A failed seal is recorded as a test
// failure and yields an all-zero tag.
Sealed seal_with(bool portable, std::uint32_t key_seed, const std::vector<std::uint8_t>& nonce,
                 const std::vector<std::uint8_t>& ad, std::vector<std::uint8_t> buffer) {
  auto ctx = GcmContext::create(portable, key_of(key_seed));
  EXPECT_TRUE(ctx);
  auto tag = ctx->seal_detached(nonce, ad, buffer);
  EXPECT_TRUE(tag);
  return {buffer, tag.value_or(GcmContext::Tag{})};
}

// Runs every test for both execution paths; the hardware path only where the processor has it.
class Gcm : public ::testing::TestWithParam<bool> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies need no check of their
  // own.
  void SetUp() override {
    if (!portable() && !sodium::aes_gcm_hardware_available()) {
      GTEST_SKIP() << "this processor has no AES instructions; only the portable path runs";
    }
  }
  [[nodiscard]] bool portable() const { return GetParam(); }
  // The default seed 1 rebuilds the key that the tests pass to seal_with, so context() opens what
  // was sealed there.
  GcmContext context(std::uint32_t key_seed = 1) const {
    return GcmContext::create(portable(), key_of(key_seed)).value();
  }
};

// The parameter is turned into a readable suffix, so results are listed under Portable and
// Hardware and not under an index.
INSTANTIATE_TEST_SUITE_P(Paths, Gcm, ::testing::Values(true, false),
                         [](const auto& path) { return path.param ? "Portable" : "Hardware"; });

TEST_P(Gcm, RoundTripsAndBindsKeyNonceAndAssociatedData) {
  const auto nonce = kx_test::pattern_bytes(12, 3);
  const auto ad = kx_test::bytes_of("header");
  // 4099 is 256 blocks of 16 bytes and 3 bytes over, so the last block is partial.
  const auto plain = kx_test::pattern_bytes(4099, 4);
  const Sealed sealed = seal_with(portable(), 1, nonce, ad, plain);
  EXPECT_NE(sealed.ciphertext, plain);

  // Opening overwrites its buffer, so it works on a copy and the sealed bytes stay available for
  // the tampering below.
  auto opened = sealed.ciphertext;
  ASSERT_TRUE(context().open_detached(nonce, ad, opened, sealed.tag));
  EXPECT_EQ(opened, plain);

  auto other_nonce = nonce;
  // A single flipped bit in the last nonce byte; the other associated data likewise differs from
  // the first in the case of one letter.
  other_nonce[11] ^= 1;
  const auto other_ad = kx_test::bytes_of("headeR");
  // One way to spoil a valid message. The nonce and associated data are pointers to the locals
  // above, which outlive the table.
  struct Tamper {
    const char* what;
    std::uint32_t key_seed;
    const std::vector<std::uint8_t>* nonce;
    const std::vector<std::uint8_t>* ad;
    std::size_t flip_ciphertext;  // index of a flipped byte, or npos
    std::size_t flip_tag;
  };
  constexpr auto kNone = static_cast<std::size_t>(-1);
  // Each row changes one input and leaves the rest valid, so a row that opens names the input that
  // is not authenticated. Index 2000 lies well inside the ciphertext, and 15 is the last tag byte.
  const std::vector<Tamper> tampers = {
      {"other key", 2, &nonce, &ad, kNone, kNone},
      {"other nonce", 1, &other_nonce, &ad, kNone, kNone},
      {"other associated data", 1, &nonce, &other_ad, kNone, kNone},
      {"flipped ciphertext byte", 1, &nonce, &ad, 2000, kNone},
      {"flipped tag byte", 1, &nonce, &ad, kNone, 15},
  };
  for (const auto& t : tampers) {
    SCOPED_TRACE(t.what);
    // Fresh copies for each row, because a failed open zeroes the buffer and would spoil the next
    // row.
    auto buffer = sealed.ciphertext;
    auto tag = sealed.tag;
    if (t.flip_ciphertext != kNone) buffer[t.flip_ciphertext] ^= 0x80;
    if (t.flip_tag != kNone) tag[t.flip_tag] ^= 0x01;
    auto result = context(t.key_seed).open_detached(*t.nonce, *t.ad, buffer, tag);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CryptoError(error::AuthFailed{}));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }))
        << "a failed open must leave no plaintext behind";
  }
}

TEST_P(Gcm, RefusesWrongLengths) {
  auto ctx = context();
  std::vector<std::uint8_t> buffer(10, 7);
  const std::vector<std::uint8_t> nonce11(11), nonce12(12), tag15(15), tag16(16);

  auto sealed = ctx.seal_detached(nonce11, {}, buffer);
  ASSERT_FALSE(sealed);
  // The error carries the length given and then the length needed: 11 against 12.
  EXPECT_EQ(sealed.error(), CryptoError(error::Length{"nonce GCM", 11, 12}));
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(10, 7)) << "a refused call must not touch the buffer";

  // The tag has its proper length here, and the nonce has in the next call, so each error can have
  // one cause only.
  auto bad_nonce = ctx.open_detached(nonce11, {}, buffer, tag16);
  ASSERT_FALSE(bad_nonce);
  EXPECT_EQ(bad_nonce.error(), CryptoError(error::Length{"nonce GCM", 11, 12}));
  auto bad_tag = ctx.open_detached(nonce12, {}, buffer, tag15);
  ASSERT_FALSE(bad_tag);
  EXPECT_EQ(bad_tag.error(), CryptoError(error::Length{"тегу GCM", 15, 16}));

  auto short_key = GcmContext::create(portable(), Guarded::copy_of(std::vector<std::uint8_t>(31)).value());
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error(), CryptoError(error::Length{"ключа GCM", 31, 32}));
}

// A context made in a loan of scratch seals and opens as one with regions of its own, and the
// loan, with the key and its expansion, is wiped when the context goes.
TEST_P(Gcm, ContextInScratchAgreesAndIsWipedWithTheLoan) {
  const auto nonce = kx_test::pattern_bytes(12, 3);
  const auto ad = kx_test::bytes_of("header");
  const auto plain = kx_test::pattern_bytes(1000, 4);
  const Sealed own = seal_with(portable(), 1, nonce, ad, plain);
  auto scratch = core_crypto::Scratch::create(GcmContext::kScratchLength).value();
  {
    // The inner block bounds the loan's life: the contexts in it are destroyed at the closing
    // brace, and only then is the scratch expected to be zero.
    auto loan = scratch.lend().value();
    const auto key = kx_test::pattern_bytes(32, 1);
    // The key has to be in the first 32 bytes before create_in takes the loan, since the expansion
    // is derived from it there.
    std::copy(key.begin(), key.end(), loan.bytes().begin());
    auto ctx = GcmContext::create_in(portable(), std::move(loan));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->portable(), portable());
    auto buffer = plain;
    auto tag = ctx->seal_detached(nonce, ad, buffer);
    ASSERT_TRUE(tag);
    EXPECT_EQ(buffer, own.ciphertext);
    EXPECT_EQ(*tag, own.tag);
    // Opening through the moved context checks that its views of the key and the expansion still
    // point to the right memory after a move.
    auto moved = std::move(*ctx);
    ASSERT_TRUE(moved.open_detached(nonce, ad, buffer, *tag));
    EXPECT_EQ(buffer, plain);
  }
  EXPECT_TRUE(std::all_of(scratch.view().begin(), scratch.view().end(), [](auto b) { return b == 0; }));

  // One byte under the minimum, 558 in place of 32 + 512 + 15 = 559, tests the exact boundary.
  auto small = core_crypto::Scratch::create(GcmContext::kScratchLength - 1).value();
  auto refused = GcmContext::create_in(portable(), small.lend().value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CryptoError(error::Length{"scratch GCM", GcmContext::kScratchLength - 1, GcmContext::kScratchLength}));
}

TEST(GcmPaths, HardwareAndPortableAgreeWithPythonCryptography) {
  const bool hardware = sodium::aes_gcm_hardware_available();
  if (!kx_test::have_tool("/usr/bin/python3") ||
      !kx_test::run("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers.aead'")) {
    GTEST_SKIP() << "python3 with the cryptography package is needed (python3-cryptography)";
  }
  kx_test::TempDir dir;
  std::ostringstream cases;
  std::vector<Sealed> ours;
  for (std::size_t i = 0; i < kGcmCases.size(); ++i) {
    // The offsets keep the patterns of a case apart: with 8 cases the key seeds are 10 to 17,
    // nonces 110 to 117, associated data 210 to 217 and plaintexts 310 to 317.
    const auto seed = static_cast<std::uint32_t>(i + 10);
    const auto nonce = kx_test::pattern_bytes(12, seed + 100);
    const auto ad = kx_test::pattern_bytes(kGcmCases[i].ad_length, seed + 200);
    const auto plain = kx_test::pattern_bytes(kGcmCases[i].plain_length, seed + 300);
    const Sealed portable = seal_with(true, seed, nonce, ad, plain);
    // Only the portable result goes on to Python; equality here extends that check to the hardware
    // path.
    if (hardware) {
      const Sealed fast = seal_with(false, seed, nonce, ad, plain);
      EXPECT_EQ(fast.ciphertext, portable.ciphertext) << "case " << i;
      EXPECT_EQ(hex(fast.tag), hex(portable.tag)) << "case " << i;
    }
    ours.push_back(portable);
    // One line per case with four hex fields parted by single spaces. An empty field leaves
    // nothing between its spaces, and the script strips only the newline and splits on each space,
    // so the first case still yields four fields.
    cases << hex(kx_test::pattern_bytes(32, seed)) << ' ' << hex(nonce) << ' ' << hex(ad) << ' '
          << hex(plain) << '\n';
  }
  const std::string input = cases.str();
  dir.write("cases", kx_test::bytes_of(input));
  // AESGCM returns the ciphertext with the 16-byte tag appended, so the script cuts it there and
  // prints the two parts separately, in the order of the input lines.
  dir.write("oracle.py", kx_test::bytes_of(R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for line in open(sys.argv[1]):
    key, nonce, ad, plain = (bytes.fromhex(f) for f in line.rstrip('\n').split(' '))
    sealed = AESGCM(key).encrypt(nonce, plain, ad)
    print(sealed[:-16].hex(), sealed[-16:].hex())
)"));
  auto out = kx_test::run("/usr/bin/python3 " + dir.file("oracle.py") + " " + dir.file("cases"));
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto space = line.find(' ');
    // An empty ciphertext makes the line start with the space: `space` is 0 and the first part is
    // empty, as expected.
    EXPECT_EQ(line.substr(0, space), hex(ours[i].ciphertext));
    EXPECT_EQ(line.substr(space + 1), hex(ours[i].tag));
  }
  // Placed after the comparisons, so the portable path has been checked already and the skip only
  // shows that the other was not.
  if (!hardware) GTEST_SKIP() << "compared the portable path only: no AES instructions here";
}

}  // namespace
