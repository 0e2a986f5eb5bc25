/*
 * Seals and opens chunks, groups, trailers and headers with each suite kind the machine can run,
 * and checks the keystream, the subkeys and the key commitment. The parameterised fixture supplies
 * one key, archive id, entry nonce and plaintext; its tests mostly seal a copy, then open it
 * unchanged or with one input altered, and compare bytes or exact errors. Separate tests pin the
 * counter limit and the equality of the two AES paths. The last group recomputes results with
 * b3sum and Python libraries and is skipped where those tools are not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core-crypto/sodium.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::ChunkRef;
using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::Guarded;
using core_crypto::SuiteKind;
using core_crypto::suite::AesPath;
using core_crypto::suite::Suite;
using kx_test::hex;
namespace error = core_crypto::error;
using Bytes = std::vector<std::uint8_t>;

Suite suite_of_kind(SuiteKind kind) {
  auto base = Suite::create(kx_test::shipped_suite_table(),
                            kind == SuiteKind::AesPortable ? AesPath::Portable : AesPath::Detect);
  EXPECT_TRUE(base);
  // Suite id 1 is XChaCha and id 2 is AES; which AES implementation runs was settled by the path
  // given to create. Asking for AesSodium therefore yields it only where detection finds the
  // instructions, so callers check the hardware first.
  auto suite = base->for_id(kind == SuiteKind::XChaCha ? 1 : 2);
  EXPECT_TRUE(suite);
  return *suite;
}

Guarded seal_key_of(std::uint32_t seed) { return *Guarded::copy_of(kx_test::pattern_bytes(32, seed)); }

const CryptoError kAuthFailed{error::AuthFailed{}};

// Every suite kind this processor can run: libsodium's AES only with AES instructions.
std::vector<SuiteKind> runnable_kinds() {
  std::vector<SuiteKind> kinds = {SuiteKind::XChaCha, SuiteKind::AesPortable};
  if (core_crypto::sodium::aes_gcm_hardware_available()) kinds.push_back(SuiteKind::AesSodium);
  return kinds;
}

// GoogleTest builds the test names from these, so each must be unique and made of letters and
// digits.
std::string kind_name(const testing::TestParamInfo<SuiteKind>& row) {
  switch (row.param) {
    case SuiteKind::AesSodium: return "AesSodium";
    case SuiteKind::AesPortable: return "AesPortable";
    case SuiteKind::XChaCha: return "XChaCha";
  }
  return "?";
}

// GoogleTest builds a new fixture for each test and kind, so a test may change these members
// without affecting another.
class Sealing : public testing::TestWithParam<SuiteKind> {
 protected:
  Suite suite = suite_of_kind(GetParam());
  Guarded key = seal_key_of(1);
  Bytes archive_id = kx_test::pattern_bytes(16, 2);
  Bytes entry_nonce = kx_test::pattern_bytes(16, 3);
  Bytes plain = kx_test::pattern_bytes(1000, 4);
  // Entry id 7, chunk index 3, last 0, raw 1. The tests that alter one flag depend on these
  // values: last can be set to 1 and raw to 0, and both are real changes.
  ChunkRef chunk() const { return {archive_id, 7, 3, 0, 1}; }
};

// An entry key made in borrowed scratch seals exactly as one in guarded memory of its own, and
// leaves nothing of itself in the scratch once it goes; with the scratch lent out, keys still
// come (in memory of their own).
TEST_P(Sealing, EntryKeysInScratchSealTheSameAndAreWipedAfterwards) {
  // One byte more than the key needs, so the scratch exists for XChaCha too, where the needed
  // length is 0.
  auto scratch = core_crypto::Scratch::create(suite.key_scratch_len() + 1);
  ASSERT_TRUE(scratch);
  const bool aes = GetParam() != SuiteKind::XChaCha;
  EXPECT_EQ(suite.key_scratch_len() != 0, aes);
  // Sealed by the one-call form, which passes no scratch, so it is the reference for both keys
  // below.
  Bytes own = plain;
  ASSERT_TRUE(suite.seal_chunk(key, entry_nonce, chunk(), own));
  {
    // The inner block ends the life of both entry keys before the scratch is looked at again.
    auto entry = suite.entry_key(key, entry_nonce, &*scratch);
    ASSERT_TRUE(entry);
    const auto& held = scratch->view();
    // Under AES the prepared key must really lie in the scratch, or the wipe check further down
    // would prove nothing. Under XChaCha the scratch stays all zero.
    EXPECT_EQ(std::any_of(held.begin(), held.end(), [](std::uint8_t b) { return b != 0; }), aes);
    Bytes in_scratch = plain;
    ASSERT_TRUE(suite.seal_chunk(*entry, chunk(), in_scratch));
    EXPECT_EQ(in_scratch, own);

    // The first key still holds the scratch, so this one has to find other memory and yet seal to
    // the same bytes.
    auto second = suite.entry_key(key, entry_nonce, &*scratch);
    ASSERT_TRUE(second);
    Bytes beside = plain;
    ASSERT_TRUE(suite.seal_chunk(*second, chunk(), beside));
    EXPECT_EQ(beside, own);
    ASSERT_TRUE(suite.open_chunk(*second, chunk(), beside));
    EXPECT_EQ(beside, plain);
  }
  const auto& after = scratch->view();
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == 0; }));

  // A scratch too small for the key is not used.
  if (aes) {
    // One byte short of what the key takes. The key must still be made, and the scratch must stay
    // all zero, which shows that no part of the key was written there.
    auto small = core_crypto::Scratch::create(suite.key_scratch_len() - 1);
    ASSERT_TRUE(small);
    auto entry = suite.entry_key(key, entry_nonce, &*small);
    ASSERT_TRUE(entry);
    const auto& untouched = small->view();
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_P(Sealing, ChunksRoundTripInPlaceThroughBothForms) {
  Bytes data = plain;
  ASSERT_TRUE(suite.seal_chunk(key, entry_nonce, chunk(), data));
  EXPECT_EQ(data.size(), plain.size() + 16);
  // Compares just the first 1000 bytes, because the sizes differ by the tag and whole vectors
  // would be unequal even if nothing had been encrypted.
  EXPECT_NE(Bytes(data.begin(), data.begin() + 1000), plain);

  // The per-entry key gives the same bytes as the one-call form, and each opens the other's.
  auto entry = suite.entry_key(key, entry_nonce);
  ASSERT_TRUE(entry);
  Bytes again = plain;
  ASSERT_TRUE(suite.seal_chunk(*entry, chunk(), again));
  EXPECT_EQ(again, data);
  ASSERT_TRUE(suite.open_chunk(*entry, chunk(), data));
  EXPECT_EQ(data, plain);
  ASSERT_TRUE(suite.open_chunk(key, entry_nonce, chunk(), again));
  EXPECT_EQ(again, plain);
}

TEST_P(Sealing, OneEntryKeyServesEveryChunkOfTheEntry) {
  auto entry = suite.entry_key(key, entry_nonce);
  ASSERT_TRUE(entry);
  std::vector<Bytes> sealed;
  for (std::uint64_t index = 0; index < 4; ++index) {
    Bytes data = plain;
    // Only index 3 carries the last flag. Opening must repeat the same flags, since they are part
    // of the associated data.
    ASSERT_TRUE(suite.seal_chunk(*entry, {archive_id, 7, index, index == 3 ? std::uint8_t{1} : std::uint8_t{0}, 0}, data));
    sealed.push_back(data);
  }
  EXPECT_NE(sealed[0], sealed[1]);  // the chunk index is in the nonce
  for (std::uint64_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(suite.open_chunk(key, entry_nonce, {archive_id, 7, index, index == 3 ? std::uint8_t{1} : std::uint8_t{0}, 0}, sealed[index]));
    EXPECT_EQ(sealed[index], plain);
  }
}

// The writer keeps its subkeys in a record that may move while entry keys are in use.
TEST_P(Sealing, EntryKeyOutlivesAMoveOfItsSubkeys) {
  auto fmk = Fmk::generate();
  auto keys = suite.subkeys(*fmk);
  ASSERT_TRUE(keys);
  auto entry = suite.entry_key(keys->dk, entry_nonce);
  ASSERT_TRUE(entry);
  // The entry key was made from the record's old place. It must go on working after the move, and
  // the moved subkey must open what it seals.
  const core_crypto::Subkeys moved = std::move(*keys);
  Bytes data = plain;
  ASSERT_TRUE(suite.seal_chunk(*entry, chunk(), data));
  ASSERT_TRUE(suite.open_chunk(moved.dk, entry_nonce, chunk(), data));
  EXPECT_EQ(data, plain);
}

TEST_P(Sealing, EmptyAndTruncatedChunks) {
  Bytes empty;
  ASSERT_TRUE(suite.seal_chunk(key, entry_nonce, chunk(), empty));
  // No plaintext still gives a 16-byte tag, so an empty chunk is authenticated like a full one.
  EXPECT_EQ(empty.size(), 16u);
  ASSERT_TRUE(suite.open_chunk(key, entry_nonce, chunk(), empty));
  EXPECT_TRUE(empty.empty());

  // One byte less than a tag, so it is refused before any decryption, and the buffer is emptied
  // all the same.
  Bytes short_chunk(15, 0xAA);
  auto opened = suite.open_chunk(key, entry_nonce, chunk(), short_chunk);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kAuthFailed);
  EXPECT_TRUE(short_chunk.empty());
}

// Changing any nonce or associated-data input between sealing and opening.
TEST_P(Sealing, ChunkOpensOnlyWithEveryBoundValueUnchanged) {
  Bytes sealed = plain;
  ASSERT_TRUE(suite.seal_chunk(key, entry_nonce, chunk(), sealed));
  struct Change {
    std::string what;
    std::function<void(Bytes& nonce, Bytes& id, ChunkRef& ref, Bytes& data)> apply;
  };
  // Each row alters one input. Bit 40 of the entry id shows that its upper bytes count as well.
  // The two nonce rows cover both AES uses of the entry nonce: bytes 0 to 11 choose the one-time
  // key and bytes 12 to 15 go into the GCM nonce. Byte 500 lies in the ciphertext and the last
  // byte in the tag.
  const std::vector<Change> changes = {
      {"chunk index", [](Bytes&, Bytes&, ChunkRef& ref, Bytes&) { ref.chunk_index += 1; }},
      {"entry id", [](Bytes&, Bytes&, ChunkRef& ref, Bytes&) { ref.entry_id ^= 1ull << 40; }},
      {"last flag", [](Bytes&, Bytes&, ChunkRef& ref, Bytes&) { ref.last = 1; }},
      {"raw flag", [](Bytes&, Bytes&, ChunkRef& ref, Bytes&) { ref.raw = 0; }},
      {"archive id", [](Bytes&, Bytes& id, ChunkRef&, Bytes&) { id[15] ^= 1; }},
      {"entry nonce, subkey prefix", [](Bytes& nonce, Bytes&, ChunkRef&, Bytes&) { nonce[0] ^= 1; }},
      {"entry nonce, GCM part", [](Bytes& nonce, Bytes&, ChunkRef&, Bytes&) { nonce[15] ^= 1; }},
      {"ciphertext", [](Bytes&, Bytes&, ChunkRef&, Bytes& data) { data[500] ^= 1; }},
      {"tag", [](Bytes&, Bytes&, ChunkRef&, Bytes& data) { data.back() ^= 1; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    Bytes nonce = entry_nonce;
    Bytes id = archive_id;
    Bytes data = sealed;
    ChunkRef ref = chunk();
    change.apply(nonce, id, ref, data);
    // Needed for the archive id row: the reference was built from the fixture's id, so without
    // this line the altered copy would not reach the call and the chunk would open.
    ref.archive_id = id;
    auto opened = suite.open_chunk(key, nonce, ref, data);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kAuthFailed);
    EXPECT_TRUE(data.empty());
  }
  Bytes data = sealed;
  // With no input but the key changed, the error is the same as for altered data.
  auto wrong_key = suite.open_chunk(seal_key_of(9), entry_nonce, chunk(), data);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), kAuthFailed);
}

TEST_P(Sealing, GroupsTrailersAndHeadersRoundTripAndRefuseChanges) {
  // Each piece: seal, then open with the sealed bytes or the stored nonce changed at one byte.
  struct Piece {
    std::string name;
    // An empty second value marks a piece that carries its nonce in front. The loop below uses it
    // to choose the expected overhead and to leave out the nonce changes.
    std::function<std::pair<Bytes, Bytes>()> seal;  // (sealed bytes, stored nonce or empty)
    std::function<core_crypto::suite::Result<Bytes>(const Bytes& sealed, const Bytes& nonce)> open;
  };
  const std::vector<Piece> pieces = {
      {"group", [&] { return std::pair{*suite.seal_group(key, archive_id, plain), Bytes{}}; },
       [&](const Bytes& s, const Bytes&) { return suite.open_group(key, archive_id, s); }},
      {"trailer",
       [&] {
         auto sealed = *suite.seal_trailer(key, archive_id, plain);
         return std::pair{sealed.sealed, Bytes(sealed.nonce.begin(), sealed.nonce.end())};
       },
       [&](const Bytes& s, const Bytes& n) { return suite.open_trailer(key, archive_id, n, s); }},
      {"hidden header",
       [&] {
         auto sealed = *suite.seal_hidden_header(key, plain);
         return std::pair{sealed.sealed, Bytes(sealed.nonce.begin(), sealed.nonce.end())};
       },
       [&](const Bytes& s, const Bytes& n) { return suite.open_hidden_header(key, n, s); }},
      {"recovery header", [&] { return std::pair{*suite.seal_recovery_header(key, plain), Bytes{}}; },
       [&](const Bytes& s, const Bytes&) { return suite.open_recovery_header(key, s); }},
  };
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece.name);
    const auto [sealed, nonce] = piece.seal();
    // 24 bytes of nonce and 16 of tag when the nonce is in front, or the tag alone when it is
    // returned apart.
    const std::size_t overhead = nonce.empty() ? 40 : 16;
    ASSERT_EQ(sealed.size(), plain.size() + overhead);
    auto opened = piece.open(sealed, nonce);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, plain);
    // A second seal draws a fresh nonce.
    EXPECT_NE(piece.seal().first, sealed);
    // Where the nonce is in front, bytes 0 and 23 are its first and last; elsewhere they are
    // ciphertext. The middle byte is ciphertext and the final one belongs to the tag, so each
    // region is damaged at least once.
    for (const std::size_t at : {std::size_t{0}, std::size_t{23}, sealed.size() / 2, sealed.size() - 1}) {
      SCOPED_TRACE(at);
      Bytes damaged = sealed;
      damaged[at] ^= 0x80;
      auto refused = piece.open(damaged, nonce);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kAuthFailed);
    }
    // The ends of the nonce and the two bytes on either side of offset 12, where the prefix used
    // for the AES one-time key stops.
    for (const std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{23}}) {
      // A nonce in front was already damaged through the sealed bytes above.
      if (nonce.empty()) break;
      SCOPED_TRACE("nonce byte " + std::to_string(at));
      Bytes other = nonce;
      other[at] ^= 1;
      EXPECT_FALSE(piece.open(sealed, other));
    }
  }
  // The archive id is bound into the group and the trailer.
  Bytes other_id = archive_id;
  other_id[0] ^= 1;
  auto group = suite.seal_group(key, archive_id, plain);
  // The key and the sealed bytes are right here, so the refusal comes from the id alone.
  EXPECT_EQ(suite.open_group(key, other_id, *group).error(), kAuthFailed);
  auto trailer = suite.seal_trailer(key, archive_id, plain);
  EXPECT_EQ(suite.open_trailer(key, other_id, trailer->nonce, trailer->sealed).error(), kAuthFailed);
  // Pieces of one kind do not open as another (different associated data).
  EXPECT_EQ(suite.open_recovery_header(key, *group).error(), kAuthFailed);
}

TEST_P(Sealing, ShortSealedPiecesAndWrongLengths) {
  // 39 bytes are one short of the 40 that a nonce and a tag take.
  EXPECT_EQ(suite.open_group(key, archive_id, Bytes(39)).error(), kAuthFailed);
  EXPECT_EQ(suite.open_recovery_header(key, Bytes(39)).error(), kAuthFailed);
  // The nonce has its right length, so the 15 bytes, one less than a tag, are what is refused.
  EXPECT_EQ(suite.open_trailer(key, archive_id, Bytes(24), Bytes(15)).error(), kAuthFailed);
  auto empty_group = suite.seal_group(key, archive_id, {});
  ASSERT_EQ(empty_group->size(), 40u);
  auto opened = suite.open_group(key, archive_id, *empty_group);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  // The 40 sealed bytes are long enough, so the error has to name the nonce, with the length given
  // and the length wanted.
  const CryptoError short_nonce{error::Length{"nonce", 12, 24}};
  EXPECT_EQ(suite.open_trailer(key, archive_id, Bytes(12), Bytes(40)).error(), short_nonce);
  EXPECT_EQ(suite.open_hidden_header(key, Bytes(12), Bytes(40)).error(), short_nonce);

  const Bytes id15(15, 1);
  const CryptoError short_id{error::Length{"archive_id", 15, 16}};
  Bytes data = plain;
  EXPECT_EQ(suite.seal_chunk(key, entry_nonce, {id15, 1, 0, 1, 0}, data).error(), short_id);
  // A refused seal must not have begun encrypting in place.
  EXPECT_EQ(data, plain);
  EXPECT_EQ(suite.open_chunk(key, entry_nonce, {id15, 1, 0, 1, 0}, data).error(), short_id);
  EXPECT_EQ(suite.seal_group(key, id15, plain).error(), short_id);
  EXPECT_EQ(suite.open_group(key, id15, Bytes(60)).error(), short_id);
  EXPECT_EQ(suite.seal_trailer(key, id15, plain).error(), short_id);
  EXPECT_EQ(suite.open_trailer(key, id15, Bytes(24), Bytes(60)).error(), short_id);
  EXPECT_EQ(suite.slot_ad(id15, 0).error(), short_id);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(suite.seal_chunk(key, Bytes(15), chunk(), data).error(), (CryptoError{error::Length{"entry_nonce", 15, 16}}));
  EXPECT_EQ(suite.entry_key(key, Bytes(17)).error(), (CryptoError{error::Length{"entry_nonce", 17, 16}}));
}

// Bytes at stream offset 64·c are reached by passing c; whole and split calls agree.
TEST_P(Sealing, KeystreamSplitsAtBlockCounters) {
  const Bytes nonce = kx_test::pattern_bytes(24, 5);
  Bytes whole(100, 0);
  // The 100 bytes from counter 5 take all of block 5 and 36 bytes of block 6, so the split below
  // falls exactly on the block edge. Over zeros, the output is the keystream itself.
  ASSERT_TRUE(suite.xor_stream(key, nonce, 5, whole));
  Bytes split(100, 0);
  ASSERT_TRUE(suite.xor_stream(key, nonce, 5, std::span(split).first(64)));
  ASSERT_TRUE(suite.xor_stream(key, nonce, 6, std::span(split).subspan(64)));
  EXPECT_EQ(split, whole);
  EXPECT_NE(whole, Bytes(100, 0));

  Bytes data = plain;
  ASSERT_TRUE(suite.xor_stream(key, nonce, 0, data));
  EXPECT_NE(data, plain);
  // XOR with the same stream undoes itself, so one function both encrypts and decrypts.
  ASSERT_TRUE(suite.xor_stream(key, nonce, 0, data));
  EXPECT_EQ(data, plain);

  // Another nonce or key gives another stream.
  Bytes other(100, 0);
  Bytes other_nonce = nonce;
  // The last byte of the nonce must count too; under AES it acts through the derived stream key.
  other_nonce[23] ^= 1;
  ASSERT_TRUE(suite.xor_stream(key, other_nonce, 5, other));
  EXPECT_NE(other, whole);
  EXPECT_EQ(suite.xor_stream(key, Bytes(12), 0, data).error(), (CryptoError{error::Length{"nonce", 12, 24}}));
}

// The kinds are worked out when the tests are registered, so without AES instructions the
// AesSodium cases do not exist, rather than showing up as skipped.
INSTANTIATE_TEST_SUITE_P(Kinds, Sealing, testing::ValuesIn(runnable_kinds()), kind_name);

TEST(SealingAes, CounterOverflowIsRefused) {
  const Suite suite = suite_of_kind(SuiteKind::AesPortable);
  const Guarded key = seal_key_of(1);
  Bytes last_block(64, 0);
  // 64 bytes fit in one block, so the largest counter is still usable. The 65-byte buffer below
  // needs a second block, for which the counter cannot be raised.
  EXPECT_TRUE(suite.xor_stream(key, Bytes(24, 1), UINT64_MAX, last_block));
  Bytes beyond(65, 0);
  auto refused = suite.xor_stream(key, Bytes(24, 1), UINT64_MAX, beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CryptoError{error::Registry{"лічильник потоку"}}));
}

TEST(SealingAes, BothAesPathsGiveTheSameBytes) {
  if (!core_crypto::sodium::aes_gcm_hardware_available()) GTEST_SKIP() << "no AES instructions here";
  const Suite hardware = suite_of_kind(SuiteKind::AesSodium);
  const Suite portable = suite_of_kind(SuiteKind::AesPortable);
  const Guarded key = seal_key_of(1);
  const Bytes id = kx_test::pattern_bytes(16, 2);
  const Bytes nonce = kx_test::pattern_bytes(16, 3);
  Bytes a = kx_test::pattern_bytes(3000, 4);
  Bytes b = a;
  ASSERT_TRUE(hardware.seal_chunk(key, nonce, {id, 1, 2, 1, 0}, a));
  ASSERT_TRUE(portable.seal_chunk(key, nonce, {id, 1, 2, 1, 0}, b));
  EXPECT_EQ(a, b);
  // 200 bytes from counter 3 use blocks 3 to 6, with 8 bytes taken from the last, so full and
  // partial blocks are both compared.
  Bytes sa(200, 0), sb(200, 0);
  ASSERT_TRUE(hardware.xor_stream(key, Bytes(24, 7), 3, sa));
  ASSERT_TRUE(portable.xor_stream(key, Bytes(24, 7), 3, sb));
  EXPECT_EQ(sa, sb);
}

TEST(SealingAes, EntryNoncePrefixSelectsTheOneTimeKey) {
  // Two entry nonces that differ only in the prefix byte 0: under XChaCha the nonce differs; under
  // AES the GCM nonce is the same, so only a different one-time key can make the bytes differ.
  for (const SuiteKind kind : runnable_kinds()) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Suite suite = suite_of_kind(kind);
    const Guarded key = seal_key_of(1);
    const Bytes id = kx_test::pattern_bytes(16, 2);
    Bytes nonce = kx_test::pattern_bytes(16, 3);
    // Equal plaintexts, so that a difference in the ciphertext can come only from the key or the
    // nonce.
    Bytes a(64, 0x55), b(64, 0x55);
    ASSERT_TRUE(suite.seal_chunk(key, nonce, {id, 1, 0, 1, 0}, a));
    nonce[0] ^= 1;
    ASSERT_TRUE(suite.seal_chunk(key, nonce, {id, 1, 0, 1, 0}, b));
    // Leaves out the 16 tag bytes, so the ciphertexts themselves have to differ.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 64), Bytes(b.begin(), b.begin() + 64));
  }
}

TEST(Subkeys, FourDistinctKeysAndAStableCommitment) {
  const Suite suite = suite_of_kind(SuiteKind::XChaCha);
  auto fmk = Fmk::generate();
  ASSERT_TRUE(fmk);
  auto keys = suite.subkeys(*fmk);
  ASSERT_TRUE(keys);
  const auto commit = suite.key_commit(*fmk);
  EXPECT_EQ(commit, suite.key_commit(*fmk));
  // The commitment is compared along with the four subkeys, ten pairs in all, so it cannot equal
  // one of them.
  const std::vector<Bytes> all = {Bytes(keys->dk.bytes().begin(), keys->dk.bytes().end()),
                                  Bytes(keys->mk.bytes().begin(), keys->mk.bytes().end()),
                                  Bytes(keys->rk.bytes().begin(), keys->rk.bytes().end()),
                                  Bytes(keys->pk.bytes().begin(), keys->pk.bytes().end()),
                                  Bytes(commit.begin(), commit.end())};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].size(), 32u);
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
  }
}

TEST(Subkeys, EqualB3sumDeriveKey) {
  if (!kx_test::have_tool("b3sum")) GTEST_SKIP() << "b3sum not installed (tools/setup installs it)";
  const Suite suite = suite_of_kind(SuiteKind::XChaCha);
  const Bytes fmk_bytes = kx_test::pattern_bytes(32, 11);
  auto fmk = Fmk::from_slice(fmk_bytes);
  auto keys = suite.subkeys(*fmk);
  ASSERT_TRUE(keys);
  kx_test::TempDir dir;
  // b3sum takes the key material as a file, while the context is given on the command line.
  const std::string file = dir.write("fmk", fmk_bytes);
  const auto commit = suite.key_commit(*fmk);
  // The contexts are written out here instead of being read from the suite, so a changed string in
  // the suite's table fails the test. The spans view keys and commit, which have to outlive the
  // rows.
  const std::vector<std::pair<std::string, std::span<const std::uint8_t>>> rows = {
      {"KSX v1 data key", keys->dk.bytes()},       {"KSX v1 meta key", keys->mk.bytes()},
      {"KSX v1 recovery key", keys->rk.bytes()},   {"KSX v1 parity key", keys->pk.bytes()},
      {"KSX v1 key commitment", commit}};
  for (const auto& [context, derived] : rows) {
    SCOPED_TRACE(context);
    auto out = kx_test::run("b3sum --no-names --derive-key '" + context + "' " + file);
    ASSERT_TRUE(out);
    // The first 64 hex digits are the 32-byte digest; cutting there drops the line end.
    EXPECT_EQ(out->substr(0, 64), hex(derived));
  }
}

// XChaCha20 at a block counter against an independent implementation. Debian's package installs
// it as `Cryptodome` for the system interpreter; a pip install names it `Crypto`. Its counter is
// 32 bits wide, so the counters tried stay below 2^32.
std::optional<std::string> pycryptodome_python() {
  for (const std::string python : {"python3", "/usr/bin/python3"}) {
    for (const std::string module : {"Cryptodome", "Crypto"}) {
      if (kx_test::run(python + " -c 'import " + module + ".Cipher.ChaCha20' 2>/dev/null")) {
        // The returned command ends inside an open double quote. The caller adds the rest of the
        // script, with single quotes only, and then the closing quote.
        return python + " -c \"from " + module + ".Cipher import ChaCha20; ";
      }
    }
  }
  return std::nullopt;
}

TEST(Keystream, XChaChaAtCounterEqualsPycryptodome) {
  const auto python = pycryptodome_python();
  if (!python) GTEST_SKIP() << "python3 pycryptodome not installed (tools/setup installs python3-pycryptodome)";
  const Suite suite = suite_of_kind(SuiteKind::XChaCha);
  const Bytes key_bytes = kx_test::pattern_bytes(32, 21);
  const Bytes nonce = kx_test::pattern_bytes(24, 22);
  const Guarded key = *Guarded::copy_of(key_bytes);
  for (const std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{1000003}}) {
    SCOPED_TRACE(counter);
    // 150 zero bytes cover two full blocks and 22 bytes of a third, and encrypting zeros gives the
    // bare keystream.
    Bytes stream(150, 0);
    ASSERT_TRUE(suite.xor_stream(key, nonce, counter, stream));
    // The 24-byte nonce makes this library use XChaCha20. Its seek counts bytes, so counter 5
    // becomes offset 320.
    const std::string script = "c = ChaCha20.new(key=bytes.fromhex('" + hex(key_bytes) + "'), nonce=bytes.fromhex('" +
                               hex(nonce) + "')); c.seek(64 * " + std::to_string(counter) +
                               "); print(c.encrypt(bytes(150)).hex())";
    auto out = kx_test::run(*python + script + "\"");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->substr(0, 300), hex(stream));
  }
}

// The AES suite's construction rebuilt from independent parts: BLAKE3 derive-key (b3sum) for the
// one-time key and AES-256-GCM from python3-cryptography.
TEST(SealingAes, ChunkEqualsIndependentConstruction) {
  if (!kx_test::have_tool("b3sum") ||
      !kx_test::run("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null")) {
    GTEST_SKIP() << "b3sum or python3-cryptography not installed (tools/setup installs them)";
  }
  const Suite suite = suite_of_kind(SuiteKind::AesPortable);
  const Bytes key_bytes = kx_test::pattern_bytes(32, 31);
  const Bytes id = kx_test::pattern_bytes(16, 32);
  const Bytes entry_nonce = kx_test::pattern_bytes(16, 33);
  // 77 bytes is not a multiple of the 16-byte AES block, so a partial block is compared as well.
  const Bytes plain = kx_test::pattern_bytes(77, 34);
  Bytes sealed = plain;
  ASSERT_TRUE(suite.seal_chunk(*Guarded::copy_of(key_bytes), entry_nonce, {id, 9, 2, 1, 0}, sealed));

  kx_test::TempDir dir;
  Bytes input = key_bytes;
  // The one-time key is derived from 44 bytes: the 32-byte key and then the first 12 bytes of the
  // entry nonce.
  input.insert(input.end(), entry_nonce.begin(), entry_nonce.begin() + 12);
  auto one_time = kx_test::run("b3sum --no-names --derive-key 'KSX v1 gcm subkey' " + dir.write("in", input));
  ASSERT_TRUE(one_time);
  // The last four bytes of the entry nonce and the 8-byte chunk index make up the 12-byte GCM
  // nonce. The index is 2, so the first byte added is 2 and the other seven are 0.
  Bytes gcm_nonce(entry_nonce.begin() + 12, entry_nonce.end());
  for (int i = 0; i < 8; ++i) gcm_nonce.push_back(i == 0 ? 2 : 0);
  // Rebuilds by hand what chunk_ad makes: 8 prefix bytes with the closing zero, 16 of archive id,
  // entry id 9 and chunk index 2 in 8 bytes each, then last 1 and raw 0, 42 bytes in all.
  Bytes ad = {'K', 'S', 'X', 'd', 'a', 't', 'a', 0};
  ad.insert(ad.end(), id.begin(), id.end());
  for (const std::uint64_t v : {std::uint64_t{9}, std::uint64_t{2}}) {
    for (int i = 0; i < 8; ++i) ad.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  ad.push_back(1);
  ad.push_back(0);
  const std::string script =
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM; print(AESGCM(bytes.fromhex('" +
      one_time->substr(0, 64) + "')).encrypt(bytes.fromhex('" + hex(gcm_nonce) + "'), bytes.fromhex('" + hex(plain) +
      "'), bytes.fromhex('" + hex(ad) + "')).hex())";
  auto out = kx_test::run("/usr/bin/python3 -c \"" + script + "\"");
  ASSERT_TRUE(out);
  // This library returns the ciphertext with the tag behind it, the same layout as a sealed chunk:
  // 77 + 16 = 93 bytes, or 186 hex digits.
  EXPECT_EQ(out->substr(0, 2 * sealed.size()), hex(sealed));
}

}  // namespace
