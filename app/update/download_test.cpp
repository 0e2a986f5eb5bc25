/*
 * Runs download() against a local HTTPS server through the real fetcher, and in the last test
 * against a fake one. The fixture signs content with its own key, serves it and describes it as a
 * Release; the table's rows then spoil a release in different ways and name the failure, records
 * and raw text expected. The table and the cancel test also check that no ".part" file remains and
 * that an older file under the final name is untouched. The fixture's tests are skipped when
 * openssl, sha256sum or curl is absent.
 */
#include "app/update/download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "app/update/fetch.hpp"
#include "app/update/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::update::Fail;
using app::update::Release;
using namespace app::update::testing;

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A downloader that reports the largest size the partial file had after each block.
class Watching final : public app::update::Fetch {
 public:
  Watching(const app::update::Fetch& inner, fs::path partial) : inner_(inner), partial_(std::move(partial)) {}

  sys::Result<void, std::string> get(std::string_view url, std::uint64_t limit, const app::update::CancelTest& cancelled,
                                     const app::update::Sink& sink) const override {
    ++requests;
    // The sink runs first, so the size read afterwards includes this block if it was written.
    // Without this wrapper, a file that overshot and was then deleted would leave no trace for the
    // test.
    return inner_.get(url, limit, cancelled, [&](std::string_view block) {
      const bool go_on = sink(block);
      std::error_code ignored;
      const auto size = fs::file_size(partial_, ignored);
      if (!ignored) largest = std::max<std::uint64_t>(largest, size);
      return go_on;
    });
  }
  std::optional<std::string> proxy(std::string_view url) const override { return inner_.proxy(url); }

  mutable std::uint64_t largest = 0;
  mutable int requests = 0;

 private:
  const app::update::Fetch& inner_;
  fs::path partial_;
};

class UpdateDownload : public ::testing::Test {
 protected:
  // The order is a chain: the registry takes the signer's defaults, the server the site folder,
  // and the bundle the running server's certificate file. The members are optional so that none of
  // these is built when the skip returns first.
  void SetUp() override {
    if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("sha256sum") || !fs::exists("/usr/bin/curl"))
      GTEST_SKIP() << "openssl, sha256sum or /usr/bin/curl is not installed";
    signer.emplace();
    registry.emplace(registry_from(signer->defaults()));
    server.emplace(site.path());
    bundle.emplace(EnvValues{{"CURL_CA_BUNDLE", server->ca_bundle().string()}});
  }

  // A release of `content` published as `name`, its checks made over `signed_content`.
  Release publish(const std::string& name, const std::string& content, const std::string& signed_content) {
    // The server hands out content, while hash, signature and size come from signed_content, so
    // two different texts make a release whose checks cannot all hold. The local name is k.zip
    // whatever name it is served under.
    sys::testing::write_text(site / name, content);
    sys::testing::write_text(scratch / name, signed_content);
    return Release{"0.3.4", server->origin() + "/" + name, "k.zip", server->origin() + "/",
                   Signer::sha256(scratch / name), signer->sign(scratch / name), signed_content.size(), true};
  }

  ScopedEnv env{without_proxies()};
  TempDir site;
  TempDir scratch;
  TempDir home;
  fs::path folder = home / "data/update";
  std::optional<Signer> signer;
  std::optional<registry::Registry> registry;
  std::optional<WwwServer> server;
  std::optional<ScopedEnv> bundle;
};

TEST_F(UpdateDownload, OnlyAVerifiedReleaseReachesItsName) {
  const auto fetch = app::fetch::System::create(*registry, registry::process_env());
  const std::string content = noise(300'000, 1);
  const Release good = publish("good.zip", content, content);
  const fs::path final_path = folder / "k.zip";
  const fs::path partial = folder / "k.zip.part";

  struct Row {
    const char* name;
    Release release;
    Fail fail;
    std::vector<std::string> ids;  // the update records after "update.download"
    std::optional<std::string> raw;
    // False where the refusal comes before fetch.get(), so the server must not be asked at all.
    bool requested = true;
  };
  std::string changed = content;
  // Flipping the lowest bit of one byte keeps the length at 300000, so the size check passes. With
  // the hash taken from the changed file, only the signature is left to fail.
  changed[1234] = static_cast<char>(changed[1234] ^ 1);
  Release bad_signature = publish("changed.zip", changed, content);
  bad_signature.sha256 = Signer::sha256(site / "changed.zip");  // the hash agrees, the signature does not
  // 300001 bytes against 300000 announced. The hash fits the longer file, so the size alone must
  // stop it, and that happens in the sink: the row expects no "update.downloaded".
  Release too_long = publish("long.zip", content + "x", content);
  too_long.sha256 = Signer::sha256(site / "long.zip");
  // 299999 bytes arrive and the transfer ends normally, so "update.downloaded" is logged before
  // verify() finds the count too small.
  const Release too_short = publish("short.zip", content.substr(1), content);
  Release not_base64 = good;
  not_base64.sig = "not base64!";
  Release no_sig = good;
  no_sig.sig = std::nullopt;
  Release huge = good;
  // 2 to the power of 31, twice the registry's limit of 1073741824, so it is refused before the
  // request.
  huge.size = 2147483648ULL;
  Release wrong_hash = good;
  // Of the right length, so the comparison has to reach the characters. The raw text expected
  // holds the computed digest first, then the published one.
  wrong_hash.sha256 = std::string(64, '0');
  const std::string computed = *good.sha256;

  const Row rows[] = {
      {"one byte changed", bad_signature, Fail::Verify, {"update.downloaded", "update.bad_signature"}, *good.sig},
      {"one byte too many", too_long, Fail::Verify, {"update.size_mismatch"}, std::nullopt},
      {"one byte short", too_short, Fail::Verify, {"update.downloaded", "update.size_mismatch"}, std::nullopt},
      {"sig not base64", not_base64, Fail::Verify, {"update.downloaded", "update.bad_signature"}, "not base64!"},
      {"no sig", no_sig, Fail::Verify, {}, good.url, false},
      {"2 GiB announced", huge, Fail::Verify, {"update.size_mismatch"}, std::nullopt, false},
      {"wrong sha256", wrong_hash, Fail::Verify, {"update.downloaded", "update.hash_mismatch"},
       computed + " " + std::string(64, '0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(folder);
    sys::testing::write_text(final_path, "older release");
    Watching watching(fetch, partial);
    LogCapture capture;
    const auto result = app::update::download(watching, *registry, row.release, folder, {}, [] { return false; },
                                              capture.log());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.fail);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(sys::testing::read_text(final_path), "older release");
    EXPECT_EQ(watching.requests, row.requested ? 1 : 0);
    // Holds for the long release too, since the block that passes the size is refused before it is
    // written.
    EXPECT_LE(watching.largest, row.release.size);

    auto ids = capture.ids();
    const auto records = capture.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Record& r) { return r.lvl == "error"; }), 1);
    // This row fails before "update.download" is logged, so it has no leading record to strip and
    // its only record is compared here. The std::string makes this a comparison of text, not of
    // pointers.
    if (row.name != std::string("no sig")) {
      ASSERT_FALSE(ids.empty());
      EXPECT_EQ(ids.front(), "update.download");
      ids.erase(ids.begin());
    } else {
      EXPECT_EQ(ids, std::vector<std::string>{"update.unsigned"});
      ids.clear();
    }
    EXPECT_EQ(ids, row.ids);
    EXPECT_EQ(capture.records().back().raw, row.raw);
  }
  {
    LogCapture capture;
    (void)app::update::download(fetch, *registry, too_long, folder, {}, [] { return false; }, capture.log());
    // The count includes the refused block, and only the last byte passes the limit, so the
    // message says 300001 however the blocks were cut.
    EXPECT_EQ(capture.records().back().msg, "Size 300001 B, expected 300000 B");
    LogCapture giant;
    (void)app::update::download(fetch, *registry, huge, folder, {}, [] { return false; }, giant.log());
    EXPECT_EQ(giant.records().back().msg, "Size 2147483648 B, expected 1073741824 B");
  }

  // The entry " upper" is a marker that selects a digest in capitals; the others are put on both
  // sides of the digest. All must pass, as verify() trims the published text and folds letter
  // case.
  for (const char* published : {"", "  ", " upper"}) {
    SCOPED_TRACE(std::string("sha256 written as '") + published + "'");
    Release release = good;
    if (std::string(published) == " upper") {
      for (char& c : *release.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      release.sha256 = published + *release.sha256 + published;
    }
    sys::testing::write_text(final_path, "older release");
    LogCapture capture;
    std::uint64_t last_progress = 0;
    const auto result = app::update::download(
        fetch, *registry, release, folder,
        [&](std::uint64_t received, std::uint64_t total) {
          EXPECT_EQ(total, content.size());
          EXPECT_GT(received, last_progress);
          last_progress = received;
        },
        [] { return false; }, capture.log());
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(capture.ids());
    EXPECT_EQ(*result, final_path);
    EXPECT_EQ(sys::testing::read_text(final_path), content);
    EXPECT_EQ(last_progress, content.size());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(capture.ids(), (std::vector<std::string>{"update.download", "update.downloaded", "update.verified"}));
    EXPECT_EQ(capture.records().front().msg, "Downloading " + good.url + " → " + final_path.string());
  }
}

TEST_F(UpdateDownload, ACancelRemovesThePartialFile) {
  const auto fetch = app::fetch::System::create(*registry, registry::process_env());
  const std::string content = noise(1 << 20, 2);
  const Release release = publish("big.zip", content, content);
  const fs::path final_path = folder / "k.zip";
  for (const bool after_the_last_block : {false, true}) {
    SCOPED_TRACE(after_the_last_block ? "after the last block" : "during the transfer");
    fs::create_directories(folder);
    sys::testing::write_text(final_path, "older release");
    // Atomic because the fetcher's watcher thread reads it while the progress callback sets it.
    // at_cancel needs no such care: it is written on the thread that called download() and read
    // there after the return.
    std::atomic<bool> cancel{false};
    std::uint64_t at_cancel = 0;
    LogCapture capture;
    const auto result = app::update::download(
        fetch, *registry, release, folder,
        [&](std::uint64_t received, std::uint64_t total) {
          if (cancel) ADD_FAILURE() << "a block after the cancel was taken";
          // The fetcher reads at most 65536 bytes at once, so the first round stops well before
          // 1048576: with full blocks at 131072, the second one. The second round sets the flag
          // when the sink has nothing left to refuse, and download()'s own test after the transfer
          // must see it.
          if (after_the_last_block ? received == total : received >= 100'000) {
            at_cancel = received;
            cancel = true;
          }
        },
        [&] { return cancel.load(); }, capture.log());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Fail::Cancelled);
    EXPECT_FALSE(fs::exists(folder / "k.zip.part"));
    EXPECT_EQ(sys::testing::read_text(final_path), "older release");
    ASSERT_EQ(capture.ids(), (std::vector<std::string>{"update.download", "update.cancelled"}));
    EXPECT_EQ(capture.records().back().msg, "Cancelled: " + std::to_string(at_cancel) + " B received, " +
                                                (folder / "k.zip.part").string() + " deleted");
    // Shows that the rounds really differ: only the second may have received everything.
    EXPECT_EQ(at_cancel == content.size(), after_the_last_block);
  }
}

TEST(UpdateDownloadFaults, AFolderThatCannotBeMadeFailsTheDownload) {
  FakeFetch fetch;
  fetch.serve("https://k.example/k.zip", "abc");
  TempDir home;
  // A regular file in the place of a parent folder makes create_directories fail.
  sys::testing::write_text(home / "file", "");
  // Hash and signature only have to be present here: both runs fail before verify() looks at them.
  const Release release{"0.3.4", "https://k.example/k.zip", "k.zip", "https://k.example/", "ab", "YWJj", 3, true};
  LogCapture capture;
  const auto result = app::update::download(fetch, default_registry(), release, home / "file" / "update", {},
                                            [] { return false; }, capture.log());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Fail::Download);
  EXPECT_EQ(capture.ids(), (std::vector<std::string>{"update.download", "update.fetch_failed"}));
  EXPECT_TRUE(fetch.requests().empty());

  // A failed transfer keeps the downloader's text.
  FakeFetch failing;
  failing.fail("https://k.example/k.zip", "/usr/bin/curl: exit status: 7: curl: (7) refused", "ab");
  LogCapture refused;
  EXPECT_EQ(app::update::download(failing, default_registry(), release, home / "update", {}, [] { return false; },
                                  refused.log())
                .error(),
            Fail::Download);
  EXPECT_EQ(refused.ids(), (std::vector<std::string>{"update.download", "update.fetch_failed"}));
  EXPECT_EQ(refused.records().back().raw, "/usr/bin/curl: exit status: 7: curl: (7) refused");
  // The partial file is created before the transfer starts, so its absence here means it was
  // removed.
  EXPECT_FALSE(fs::exists(home / "update" / "k.zip.part"));
}

}  // namespace
