#include "app/update/fetch.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/update/check.hpp"
#include "app/update/test_support.hpp"
#include "registry/text.hpp"

namespace {

namespace fs = std::filesystem;
using app::fetch::System;
using namespace app::update::testing;

constexpr std::string_view kUrl = "https://k.example/release.json";
const std::string kCurlLine = R"(fetch = [
  "/usr/bin/curl", "--disable",)";

// Whether the process has ended (or never was): a process descriptor becomes readable when it
// ends, zombie or not; one that cannot be opened belongs to a process that is gone.
bool process_ended(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd one{fd, POLLIN, 0};
  const int ready = ::poll(&one, 1, 10'000);
  ::close(fd);
  return ready == 1;
}

pid_t pid_in(const fs::path& file) { return static_cast<pid_t>(std::stol(sys::testing::read_text(file))); }

// A stand-in for curl: a shell script that records its arguments and process ids in its folder.
class FakeCurl {
 public:
  explicit FakeCurl(std::string_view body, std::string_view proxy_line = "") {
    sys::testing::write_text(script(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "argv").string() +
                                           "\"\necho $$ > \"" + (dir_ / "pid").string() + "\"\n" +
                                           std::string(body) + "\n");
    ::chmod(script().c_str(), 0755);
    auto text = replaced(registry::testing::defaults_text(), kCurlLine,
                         "fetch = [\n  \"" + script().string() + "\", \"--disable\",");
    text = replaced(std::move(text), "cancel_poll_ms = 200", "cancel_poll_ms = 10");
    if (!proxy_line.empty())
      text = replaced(std::move(text), R"(proxy = { macos = ["/usr/sbin/scutil", "--proxy"] })", proxy_line);
    registry_ = registry_from(text);
  }

  [[nodiscard]] fs::path script() const { return dir_ / "curl"; }
  [[nodiscard]] fs::path file(const char* name) const { return dir_ / name; }
  [[nodiscard]] const registry::Registry& registry() const { return *registry_; }
  [[nodiscard]] System system() const { return System::create(*registry_, registry::process_env()); }
  [[nodiscard]] std::string argv() const { return sys::testing::read_text(dir_ / "argv"); }

 private:
  TempDir dir_;
  std::optional<registry::Registry> registry_;
};

sys::Result<void, std::string> get(const System& system, std::string& body, std::string_view url = kUrl,
                                   const app::update::CancelTest& cancelled = [] { return false; }) {
  return system.get(url, 777, cancelled, [&body](std::string_view block) {
    body.append(block);
    return true;
  });
}

class FetchSystem : public ::testing::Test {
 protected:
  ScopedEnv env{without_proxies()};
};

TEST_F(FetchSystem, RunsTheTemplateAndHandsOverTheBody) {
  FakeCurl curl("printf 'hello, '; printf 'world'");
  std::string body;
  ASSERT_TRUE(get(curl.system(), body).has_value());
  EXPECT_EQ(body, "hello, world");
  EXPECT_EQ(curl.argv(),
            "--disable\n--fail\n--silent\n--show-error\n--location\n--proto\n=https\n--proto-redir\n=https\n"
            "--connect-timeout\n15\n--speed-limit\n1\n--speed-time\n30\n--max-filesize\n777\n--user-agent\nKestrix\n"
            "--header\nAccept:\n--url\nhttps://k.example/release.json\n");
}

TEST_F(FetchSystem, FailureTexts) {
  struct Case {
    const char* name;
    const char* script;
    std::string url;
    std::string failure;  // "{program}" stands for the script's path
    bool started;
  };
  const Case cases[] = {
      {"exit status", "printf '  curl: (22) The requested URL returned error: 404\\n\\n' >&2; exit 22",
       std::string(kUrl), "{program}: exit status: 22: curl: (22) The requested URL returned error: 404", true},
      {"signal", "kill -9 $$", std::string(kUrl), "{program}: signal: 9: ", true},
      {"not https", "exit 0", "http://k.example/release.json", "не HTTPS: http://k.example/release.json", false},
      {"not https, upper case", "exit 0", "HTTPS://k.example/", "не HTTPS: HTTPS://k.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCurl curl(c.script);
    std::string body;
    const auto got = get(curl.system(), body, c.url);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), registry::text::replace_all(c.failure, "{program}", curl.script().string()));
    EXPECT_EQ(fs::exists(curl.file("argv")), c.started);
  }

  FakeCurl missing("");
  fs::remove(missing.script());
  std::string body;
  EXPECT_EQ(get(missing.system(), body).error(), missing.script().string() + ": No such file or directory");

  auto settings = app::fetch::Settings::of(default_registry());
  settings.fetch.clear();
  EXPECT_EQ(get(System(settings, registry::process_env()), body).error(), "update.fetch порожній");
}

TEST_F(FetchSystem, AStopEndsTheToolAndWhatItStarted) {
  // The script keeps a child of its own that holds the output pipe open.
  const char* endless = "sleep 600 & echo $! > \"$(dirname \"$0\")/child.tmp\"; mv \"$(dirname \"$0\")/child.tmp\" "
                        "\"$(dirname \"$0\")/child\"; while :; do printf '%01000d' 0; done";
  const char* silent = "sleep 600 & echo $! > \"$(dirname \"$0\")/child.tmp\"; mv \"$(dirname \"$0\")/child.tmp\" "
                       "\"$(dirname \"$0\")/child\"; wait";
  {
    SCOPED_TRACE("the sink stops after the first block");
    FakeCurl curl(endless);
    int blocks = 0;
    const auto got = curl.system().get(kUrl, 777, [] { return false; }, [&](std::string_view) {
      ++blocks;
      return false;
    });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "зупинено");
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(process_ended(pid_in(curl.file("pid"))));
    EXPECT_TRUE(process_ended(pid_in(curl.file("child"))));
  }
  {
    SCOPED_TRACE("a cancel while nothing arrives");
    FakeCurl curl(silent);
    std::atomic<int> asked{0};
    std::string body;
    const auto got = get(curl.system(), body, kUrl, [&] {
      ++asked;
      return fs::exists(curl.file("child"));
    });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "зупинено");
    EXPECT_GT(asked.load(), 1);
    EXPECT_TRUE(process_ended(pid_in(curl.file("pid"))));
    EXPECT_TRUE(process_ended(pid_in(curl.file("child"))));
  }
  {
    SCOPED_TRACE("cancelled before the start");
    FakeCurl curl("exit 0");
    std::string body;
    EXPECT_EQ(get(curl.system(), body, kUrl, [] { return true; }).error(), "зупинено");
    EXPECT_FALSE(fs::exists(curl.file("argv")));
  }
}

TEST_F(FetchSystem, MuchErrorOutputDoesNotBlockTheTool) {
  FakeCurl curl("head -c 1048576 /dev/zero | tr '\\0' x >&2; printf body; exit 3");
  std::string body;
  const auto got = get(curl.system(), body);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(body, "body");
  EXPECT_EQ(got.error().size(), curl.script().string().size() + std::string(": exit status: 3: ").size() + 1048576);
}

TEST_F(FetchSystem, ProxyCredentialsReachNeitherArgumentsNorFailures) {
  ScopedEnv proxy({{"https_proxy", "http://alice:s3cret@[bad"}});
  const std::string dictionary = "HTTPSEnable : 1\nHTTPSProxy : 127.0.0.1\nHTTPSPort : 3128\n";
  TempDir tool;
  sys::testing::write_text(tool / "scutil", "#!/bin/sh\nprintf '" + dictionary + "'\n");
  ::chmod((tool / "scutil").c_str(), 0755);
  FakeCurl curl("echo \"curl: (5) Unsupported proxy syntax in '$https_proxy'\" >&2; exit 5",
                "proxy = { linux = [\"" + (tool / "scutil").string() + "\"] }");
  const System system = curl.system();
  std::string body;
  const auto got = get(system, body);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), curl.script().string() + ": exit status: 5: curl: (5) Unsupported proxy syntax in "
                                                  "'http://[hidden]@[bad'");
  // The proxy the system's tool names is added; the environment's is left to curl.
  const std::string argv = curl.argv();
  EXPECT_TRUE(argv.ends_with("--url\nhttps://k.example/release.json\n--proxy\nhttp://127.0.0.1:3128\n")) << argv;
  EXPECT_EQ(argv.find("s3cret"), std::string::npos);
  EXPECT_EQ(system.proxy(kUrl), "127.0.0.1:3128");

  FakeCurl plain("exit 0");
  ScopedEnv good({{"https_proxy", "http://alice:s3cret@proxy.corp:8080"}});
  EXPECT_EQ(plain.system().proxy(kUrl), "proxy.corp:8080");
  ASSERT_TRUE(get(plain.system(), body).has_value());
  EXPECT_EQ(plain.argv().find("s3cret"), std::string::npos);
  EXPECT_EQ(plain.argv().find("--proxy"), std::string::npos);
}

// ---- the system's curl against local servers

const std::string kManifest = R"({"files": {"linux-x86_64": {"url": "/dl/k.zip", "size": 3, "file": "k.zip",
  "version": "0.3.4", "sha256": "ab", "sig": "c2ln"}}})";

class FetchCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sys::testing::have_tool("openssl") || !fs::exists("/usr/bin/curl"))
      GTEST_SKIP() << "openssl or /usr/bin/curl is not installed";
    sys::testing::write_text(site / "release.json", kManifest);
  }

  app::update::CheckOutcome check(std::string_view homepage, LogCapture& capture) {
    const auto fetch = System::create(registry, registry::process_env());
    return app::update::check(fetch, {registry, std::string(homepage), "0.3.3", "linux-x86_64"}, capture.log());
  }

  ScopedEnv env{without_proxies()};
  TempDir site;
  registry::Registry registry = default_registry();
};

TEST_F(FetchCurl, FindsTheReleaseOverTls) {
  WwwServer server(site.path());
  {
    ScopedEnv bundle({{"CURL_CA_BUNDLE", server.ca_bundle().string()}});
    LogCapture capture;
    const auto outcome = check(server.origin(), capture);
    ASSERT_EQ(outcome.kind, app::update::CheckOutcome::Kind::Found) << ::testing::PrintToString(capture.ids());
    EXPECT_EQ(outcome.release->version, "0.3.4");
    EXPECT_EQ(outcome.release->url, server.origin() + "/dl/k.zip");
    EXPECT_EQ(capture.ids(), (std::vector<std::string>{"update.check", "update.found"}));
  }
  {
    SCOPED_TRACE("a certificate nobody vouches for");
    ScopedEnv no_bundle({{"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    LogCapture capture;
    EXPECT_EQ(check(server.origin(), capture).kind, app::update::CheckOutcome::Kind::Failed);
    ASSERT_EQ(capture.ids().back(), "update.fetch_failed");
    EXPECT_NE(capture.records().back().raw->find("/usr/bin/curl: exit status: 60: "), std::string::npos)
        << *capture.records().back().raw;
  }
}

TEST_F(FetchCurl, AnHttpErrorIsExitStatus22) {
  TestCertificate certificate;
  ScriptServer server(kNotFoundServer, {certificate.cert().string(), certificate.key().string()});
  ScopedEnv bundle({{"CURL_CA_BUNDLE", certificate.cert().string()}});
  LogCapture capture;
  EXPECT_EQ(check("https://127.0.0.1:" + std::to_string(server.port()), capture).kind,
            app::update::CheckOutcome::Kind::Failed);
  ASSERT_EQ(capture.ids().back(), "update.fetch_failed");
  EXPECT_TRUE(capture.records().back().raw->starts_with("/usr/bin/curl: exit status: 22: curl: (22) "))
      << *capture.records().back().raw;
}

TEST_F(FetchCurl, ThroughTheEnvironmentsProxy) {
  WwwServer server(site.path());
  TempDir seen;
  ScriptServer proxy(kConnectProxy, {(seen / "auth").string()});
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv with_proxy({{"CURL_CA_BUNDLE", server.ca_bundle().string()},
                        {"https_proxy", "http://user:secret@" + address}});
  LogCapture capture;
  const auto outcome = check(server.origin(), capture);
  ASSERT_EQ(outcome.kind, app::update::CheckOutcome::Kind::Found) << ::testing::PrintToString(capture.ids());
  EXPECT_EQ(sys::testing::read_text(seen / "auth"), "Basic dXNlcjpzZWNyZXQ=\n");  // user:secret
  ASSERT_EQ(capture.ids(), (std::vector<std::string>{"update.check", "update.proxy", "update.found"}));
  EXPECT_EQ(capture.records()[1].msg, "Via proxy " + address);
  EXPECT_EQ(capture.text().find("secret"), std::string::npos);

  ScopedEnv malformed({{"https_proxy", "http://alice:s3cret@[bad"}});
  LogCapture failing;
  EXPECT_EQ(check(server.origin(), failing).kind, app::update::CheckOutcome::Kind::Failed);
  const auto raw = failing.records().back().raw.value_or("");
  EXPECT_NE(raw.find("[hidden]"), std::string::npos) << raw;
  EXPECT_EQ(failing.text().find("s3cret"), std::string::npos) << raw;
}

}  // namespace
