#include "app/update/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

namespace {

using namespace app::fetch;
using registry::testing::env_of;

std::string dictionary(std::string_view settings, std::string_view exceptions = "") {
  std::string text = "<dictionary> {\n  FTPPassive : 1\n";
  text += settings;
  if (!exceptions.empty()) {
    text += "  ExceptionsList : <array> {\n";
    text += exceptions;
    text += "  }\n";
  }
  return text + "}\n";
}

TEST(FetchProxy, ReadsTheScutilDictionary) {
  const std::string on = "  HTTPSEnable : 1\r\n  HTTPSProxy : proxy.corp\n";
  struct Case {
    const char* name;
    std::string text;
    const char* host;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"on", dictionary(on), "k.example", "proxy.corp"},
      {"port", dictionary(on + "  HTTPSPort : 3128\n"), "k.example", "proxy.corp:3128"},
      {"port with plus", dictionary(on + "  HTTPSPort : +080\n"), "k.example", "proxy.corp:80"},
      {"port out of range", dictionary(on + "  HTTPSPort : 99999\n"), "k.example", "proxy.corp"},
      {"port not a number", dictionary(on + "  HTTPSPort : 31x\n"), "k.example", "proxy.corp"},
      {"off", dictionary("  HTTPSEnable : 0\n  HTTPSProxy : proxy.corp\n"), "k.example", std::nullopt},
      {"enable not exactly 1", dictionary("  HTTPSEnable : 01\n  HTTPSProxy : proxy.corp\n"), "k.example", std::nullopt},
      {"no proxy host", dictionary("  HTTPSEnable : 1\n"), "k.example", std::nullopt},
      {"empty proxy host", dictionary("  HTTPSEnable : 1\n  HTTPSProxy :\n"), "k.example", std::nullopt},
      {"later key wins", dictionary(on + "  HTTPSEnable : 0\n"), "k.example", std::nullopt},
      {"value with colon", dictionary("  HTTPSEnable : 1\n  HTTPSProxy : [::1]\n"), "k.example", "[::1]"},
      {"simple host direct", dictionary(on + "  ExcludeSimpleHostnames : 1\n"), "intranet", std::nullopt},
      {"simple host via proxy", dictionary(on + "  ExcludeSimpleHostnames : 0\n"), "intranet", "proxy.corp"},
      {"dotted host with simple rule", dictionary(on + "  ExcludeSimpleHostnames : 1\n"), "a.b", "proxy.corp"},
      {"star-dot exception", dictionary(on, "    0 : *.local\n"), "Printer.LOCAL", std::nullopt},
      {"star-dot covers the domain", dictionary(on, "    0 : *.local\n"), "local", std::nullopt},
      {"dot exception", dictionary(on, "    0 : .corp.example\n"), "www.corp.example", std::nullopt},
      {"dot exception, other domain", dictionary(on, "    0 : .corp.example\n"), "xcorp.example", "proxy.corp"},
      {"exceptions lower-cased", dictionary(on, "    0 : K.EXAMPLE\n"), "k.example", std::nullopt},
      {"address range matches only itself", dictionary(on, "    0 : 169.254/16\n"), "169.254.1.1", "proxy.corp"},
      {"address range equal", dictionary(on, "    0 : 169.254/16\n"), "169.254/16", std::nullopt},
      {"inner wildcard", dictionary(on, "    0 : a*c.example\n"), "abbc.example", std::nullopt},
      {"list ends at its brace",
       "  HTTPSEnable : 1\n  ExceptionsList : <array> {\n    0 : x.example\n  }\n  1 : k.example\n"
       "  HTTPSProxy : proxy.corp\n",
       "k.example", "proxy.corp"},
      {"second exception", dictionary(on, "    0 : x.example\n    1 : k.example\n"), "k.example", std::nullopt},
      {"exceptions without array", dictionary(on + "  ExceptionsList : k.example\n"), "k.example", "proxy.corp"},
      {"empty text", "", "k.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scutil_proxy(c.text, c.host), c.proxy);
  }
}

TEST(FetchProxy, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything", true},           {"*", "", true},
      {"*.local", "a.local", true},      {"*.local", ".local", true},
      {"*.local", "local", false},       {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},        {"a*b*c", "acb", false},
      {"ab*ba", "aba", false},           {"ab*ba", "abba", true},
      {"a**b", "ab", true},              {"k.example", "k.example", true},
      {"k.example", "K.example", false}, {"k.example", "k.example.", false},
      {"*x*", "abc", false},             {"*b*", "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.host);
    EXPECT_EQ(wildcard_match(c.pattern, c.host), c.match);
  }
}

TEST(FetchProxy, SplitUrl) {
  struct Case {
    const char* url;
    std::optional<UrlParts> parts;
  };
  const Case cases[] = {
      {"https://k.example/release.json", UrlParts{"k.example", 443, "/release.json"}},
      {"https://k.example", UrlParts{"k.example", 443, "/"}},
      {"https://k.example:8443/a/b", UrlParts{"k.example", 8443, "/a/b"}},
      {"https://k.example:+80", UrlParts{"k.example", 80, "/"}},
      {"https://k.example:", std::nullopt},
      {"https://k.example:65536/", std::nullopt},
      {"https://k.example:x/", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https:///a", std::nullopt},
      {"http://k.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(split_url(c.url), c.parts);
  }
}

TEST(FetchProxy, EnvironmentAsCurlReadsIt) {
  using Env = std::map<std::string, std::string>;
  const std::string url = "https://www.k.example/release.json";
  struct Case {
    const char* name;
    Env env;
    std::string url;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"none", {}, url, std::nullopt},
      {"lower case", {{"https_proxy", "http://p.corp:3128"}}, url, "p.corp:3128"},
      {"upper case", {{"HTTPS_PROXY", "http://P.corp:3128/"}}, url, "P.corp:3128"},
      {"lower case first", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, url, "a:1"},
      {"empty is unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}}, url, "b:2"},
      {"all_proxy last", {{"all_proxy", "socks5://s:1080"}, {"ALL_PROXY", "x:1"}}, url, "s:1080"},
      {"specific before all", {{"ALL_PROXY", "x:1"}, {"https_proxy", "h:2"}}, url, "h:2"},
      {"http_proxy is not for https", {{"http_proxy", "http://h:1"}}, url, std::nullopt},
      {"credentials left out", {{"https_proxy", "http://user:secret@127.0.0.1:8080"}}, url, "127.0.0.1:8080"},
      {"no scheme, no port", {{"https_proxy", "p.corp"}}, url, "p.corp"},
      {"ipv6 proxy", {{"https_proxy", "http://[::1]:3128"}}, url, "[::1]:3128"},
      {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, url, std::nullopt},
      {"no_proxy star in a list", {{"https_proxy", "p:1"}, {"no_proxy", "a,*"}}, url, "p:1"},
      {"no_proxy domain", {{"https_proxy", "p:1"}, {"no_proxy", "k.example"}}, url, std::nullopt},
      {"no_proxy leading dot", {{"https_proxy", "p:1"}, {"no_proxy", ".K.EXAMPLE"}}, url, std::nullopt},
      {"no_proxy trailing dots", {{"https_proxy", "p:1"}, {"no_proxy", "www.k.example."}}, "https://www.k.example./", std::nullopt},
      {"no_proxy other domain", {{"https_proxy", "p:1"}, {"no_proxy", "xk.example,example.org"}}, url, "p:1"},
      {"no_proxy list with blanks", {{"https_proxy", "p:1"}, {"no_proxy", " a.example ,, k.example"}}, url, std::nullopt},
      {"no_proxy blank separated stops", {{"https_proxy", "p:1"}, {"no_proxy", "a.example k.example"}}, url, "p:1"},
      {"no_proxy upper case", {{"https_proxy", "p:1"}, {"NO_PROXY", "k.example"}}, url, std::nullopt},
      {"no_proxy lower case first", {{"https_proxy", "p:1"}, {"no_proxy", "x.example"}, {"NO_PROXY", "k.example"}}, url, "p:1"},
      {"no_proxy address", {{"https_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}}, "https://127.0.0.1:8443/", std::nullopt},
      {"no_proxy network", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "https://10.2.3.4/", std::nullopt},
      {"no_proxy other network", {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/16"}}, "https://10.2.3.4/", "p:1"},
      {"no_proxy name for an address", {{"https_proxy", "p:1"}, {"no_proxy", "0.1"}}, "https://10.0.0.1/", "p:1"},
      {"no_proxy ipv6", {{"https_proxy", "p:1"}, {"no_proxy", "::1"}}, "https://[::1]:8443/", std::nullopt},
      {"no_proxy ipv6 network", {{"https_proxy", "p:1"}, {"no_proxy", "fd00::/8"}}, "https://[fd12::5]/", std::nullopt},
      {"user info in the url", {{"https_proxy", "p:1"}, {"no_proxy", "k.example"}}, "https://u@k.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env_proxy(env_of(c.env), c.url), c.proxy);
  }
}

TEST(FetchProxy, SecretsOfTheProxyVariables) {
  const auto secrets = env_proxy_secrets(env_of({{"https_proxy", "http://alice:s3cret@[bad"},
                                                 {"ALL_PROXY", "bob@host:1"},
                                                 {"all_proxy", "http://carol:pa/ss@host:1"},
                                                 {"HTTPS_PROXY", "http://host:1"}}));
  EXPECT_EQ(secrets, (std::vector<std::string>{"alice:s3cret", "carol:pa/ss", "s3cret", "pa/ss", "bob"}));
}

TEST(FetchProxy, AskingTheProxyCommand) {
  sys::testing::TempDir dir;
  const std::string text = dictionary("  HTTPSEnable : 1\n  HTTPSProxy : proxy.corp\n  HTTPSPort : 3128\n");
  sys::testing::write_text(dir / "dictionary", text);
  const std::vector<std::string> cat{"cat", (dir / "dictionary").string()};
  EXPECT_EQ(proxy_for(cat, "https://k.example/release.json"), "proxy.corp:3128");
  EXPECT_EQ(proxy_for(cat, "https://k.example:/release.json"), std::nullopt);  // no lookup for an empty port
  EXPECT_EQ(proxy_for({}, "https://k.example/"), std::nullopt);
  const std::vector<std::string> failing{"sh", "-c", "cat \"$0\"; exit 1", (dir / "dictionary").string()};
  EXPECT_EQ(proxy_for(failing, "https://k.example/"), std::nullopt);
  const std::vector<std::string> missing{"kx-no-such-proxy-tool"};
  EXPECT_EQ(proxy_for(missing, "https://k.example/"), std::nullopt);
}

}  // namespace
