/*
 * Checks that RecConfig::create accepts the shipped tables and refuses altered ones with the exact
 * error. Each case takes its own RecSources from shipped_sources, changes what it is about and
 * calls create, so a failure points at that change alone. Table disagreements must come back as
 * registry mismatches, cipher failures as crypto errors with their cause intact. The last test
 * covers the values that create derives from the machine and the settings, the thread count and
 * the memory budget.
 */
#include "core-recovery/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core-recovery/test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::shipped_sources;

TEST(RecConfig, ShippedTablesPassAndSortHeaderTags) {
  const auto config = RecConfig::create(shipped_sources());
  ASSERT_TRUE(config) << config.error().display();
  std::vector<std::uint64_t> ids;
  for (const auto& [id, name] : config->header_tags) ids.push_back(id);
  // Ascending ids put 0x7F at the end. That is the id of rec_check, which create requires to be
  // the last tag.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x7F}));
  EXPECT_EQ(config->header_tags.back().second, "rec_check");
  EXPECT_EQ(config->rs_variant, 1u);
  EXPECT_EQ(config->fields.rs_variant.width, 2u);
  EXPECT_EQ(config->fields.covered_len.width, 8u);
  EXPECT_EQ(config->rec_check_len, 16u);
}

// A keystream whose counter counts 32-byte blocks, which keyed areas could not rely on.
CryptoResult half_block_stream(std::uint64_t first_block, std::span<std::uint8_t> bytes) {
  // The position in the stream is first_block * 32 + i. With 64-byte blocks, the self-test's
  // second run starts at position 32 with 32 * 37 % 251 = 180, but the second half of its long run
  // starts at position 64 with 109, so the two differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ ((first_block * 32 + i) * 37 % 251));
  }
  return {};
}

struct Mismatch {
  const char* name;
  std::function<void(RecSources&)> change;
  const char* display;  // empty: must pass
};

TEST(RecConfig, RefusesTablesThatDisagreeWithTheCode) {
  using K = TagType::Kind;
  // The explicit TagDef& return type matters: without it the lambda would return a copy and the
  // edits would be lost. An unknown name throws, so a case can't run with its change silently
  // missing.
  auto tag = [](RecSources& s, const char* name) -> TagDef& {
    for (auto& t : s.tags) {
      if (t.name == name) return t;
    }
    throw std::logic_error(name);
  };
  const std::string prefix = "реєстр не узгоджений з відновленням: ";
  // Limits are tested from both sides: 32 passes and 33 fails for the block hash and for
  // rec_check. The "missing" case erases by position and so relies on covered_len being the sixth
  // tag in the shipped table. In "check not last" the id 0x02 sorts right after 0x01, which leaves
  // 0x0B at the end. The "keystream block" probe is added behind the shipped ones, so those have
  // to pass the self-test first.
  const Mismatch cases[] = {
      {"no variant", [](RecSources& s) { s.rs_variants = {{"leopard_gf8", 1}}; },
       "recovery.rs_variants: немає «leopard_gf16»"},
      {"align 32", [](RecSources& s) { s.block_align = 32; }, "recovery.block_align 32 не кратне групі шарда 64"},
      {"align 96", [](RecSources& s) { s.block_align = 96; }, "recovery.block_align 96 не кратне групі шарда 64"},
      {"align 0", [](RecSources& s) { s.block_align = 0; }, "recovery.block_align 0 не кратне групі шарда 64"},
      {"align 128", [](RecSources& s) { s.block_align = 128; }, ""},
      {"stream 0", [](RecSources& s) { s.stream_block_len = 0; }, "recovery.block_align не кратне crypto.stream_block_len"},
      {"stream 128", [](RecSources& s) { s.stream_block_len = 128; },
       "recovery.block_align не кратне crypto.stream_block_len"},
      {"hash 0", [](RecSources& s) { s.block_hash_len = 0; }, "recovery.block_hash_len 0 поза 1…32"},
      {"hash 33", [](RecSources& s) { s.block_hash_len = 33; }, "recovery.block_hash_len 33 поза 1…32"},
      {"hash 32", [](RecSources& s) { s.block_hash_len = 32; }, ""},
      {"unknown name", [](RecSources& s) { s.tags.push_back({0x0D, "salt", {K::U8, 0}}); },
       "recovery.tags: «salt» невідомий цій версії"},
      {"missing", [](RecSources& s) { s.tags.erase(s.tags.begin() + 5); }, "recovery.tags: немає «covered_len»"},
      {"varint", [&](RecSources& s) { tag(s, "block_size").type = {K::Varint, 0}; },
       "recovery.tags.block_size: тип не фіксованої довжини"},
      {"bytes", [&](RecSources& s) { tag(s, "rec_check").type = {K::Bytes, 0}; },
       "recovery.tags.rec_check: тип не фіксованої довжини"},
      {"check not last", [&](RecSources& s) { tag(s, "rec_check").id = 0x02; },
       "recovery.tags: rec_check має бути останнім"},
      {"check 33", [&](RecSources& s) { tag(s, "rec_check").type = {K::Fixed, 33}; }, "rec_check довший за H"},
      {"check 32", [&](RecSources& s) { tag(s, "rec_check").type = {K::Fixed, 32}; }, ""},
      {"keystream block", [](RecSources& s) { s.suite_probes.emplace_back(SuiteProbe{"half", half_block_stream}); },
       "crypto.stream_block_len не збігається з блоком потоку half"},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from leaking into the next.
    RecSources sources = shipped_sources();
    c.change(sources);
    const auto config = RecConfig::create(sources);
    if (std::string(c.display).empty()) {
      EXPECT_TRUE(config) << config.error().display();
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().kind, RecErrorKind::RegistryMismatch);
      EXPECT_EQ(config.error().display(), prefix + c.display);
    }
  }
}

// The three sources fail at different points: no suite context at all, which create reports before
// it looks at any table; a probe that couldn't be built; and a probe that exists but whose
// xor_stream fails when the self-test runs it. The last two are reached only after the tables have
// passed.
TEST(RecConfig, CryptoFailuresAreReportedAsCrypto) {
  RecSources no_suite = shipped_sources();
  no_suite.suite_error = core_crypto::CryptoError{core_crypto::error::UnsupportedSuite{9}};
  RecSources broken_probe = shipped_sources();
  broken_probe.suite_probes.emplace_back(sys::fail(core_crypto::CryptoError{core_crypto::error::SodiumInit{}}));
  RecSources failing_stream = shipped_sources();
  failing_stream.suite_probes.emplace_back(SuiteProbe{
      "aes", [](std::uint64_t, std::span<std::uint8_t>) -> CryptoResult { return sys::fail(core_crypto::CryptoError{core_crypto::error::Registry{"лічильник"}}); }});
  // The cryptography's own error travels unchanged inside the recovery error.
  const std::pair<RecSources, core_crypto::CryptoError> cases[] = {
      {no_suite, core_crypto::CryptoError{core_crypto::error::UnsupportedSuite{9}}},
      {broken_probe, core_crypto::CryptoError{core_crypto::error::SodiumInit{}}},
      {failing_stream, core_crypto::CryptoError{core_crypto::error::Registry{"лічильник"}}}};
  for (const auto& [sources, cause] : cases) {
    const auto config = RecConfig::create(sources);
    ASSERT_FALSE(config);
    ASSERT_TRUE(config.error().crypto);
    // Comparing the whole CryptoError, and not just its text, shows that its kind and payload
    // survive the wrapping.
    EXPECT_EQ(*config.error().crypto, cause);
    EXPECT_EQ(config.error().display(), "криптографія: " + cause.display());
  }
}

TEST(RecConfig, ThreadsAndMemoryBudgetFollowMachineAndSettings) {
  struct Case {
    std::uint64_t cores, threads_max, ram_free, ram_total;
    std::uint64_t threads, mem_budget;
  };
  const std::uint64_t gib = 1ull << 30;
  // The rows stand for no cap, a cap below the core count, a cap above it, and a machine that
  // reports neither cores nor free memory. The budgets assume a shipped mem_budget_pct of 50 and
  // divide before multiplying as create does; 16 * gib / 2 would be 42 bytes too high.
  const Case cases[] = {
      {8, 0, 16 * gib, 32 * gib, 8, (16 * gib / 100) * 50},
      {8, 2, 16 * gib, 32 * gib, 2, (16 * gib / 100) * 50},
      {8, 16, 16 * gib, 32 * gib, 8, (16 * gib / 100) * 50},
      {0, 0, 0, 16 * gib, 1, (16 * gib / 100) * 50},  // no free-memory figure: the total stands in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cores << " cores, max " << c.threads_max);
    RecSources s = shipped_sources();
    s.cores = c.cores;
    s.threads_max = c.threads_max;
    s.ram_free = c.ram_free;
    s.ram_total = c.ram_total;
    const auto config = RecConfig::create(s);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->threads, c.threads);
    EXPECT_EQ(config->mem_budget, c.mem_budget);
  }
}

}  // namespace
}  // namespace core_recovery
