#include "app/update/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using app::update::Entry;
using app::update::Manifest;
using app::update::parse_manifest;

const std::string kEntry =
    R"({"url": "/dl/k.zip", "size": 12, "file": "k.zip", "version": "0.3.4", "sha256": "ab", "sig": "c2ln"})";

TEST(UpdateManifest, ReadsObjectsAndArrays) {
  const Entry full{"/dl/k.zip", 12, "k.zip", "0.3.4", "ab", "c2ln"};
  const Entry bare{"/dl/k.zip", 12, "k.zip", "0.3.4", std::nullopt, std::nullopt};
  struct Case {
    std::string json;
    Manifest manifest;
  };
  const Case cases[] = {
      {R"({"files": {"linux-x86_64": )" + kEntry + "}}", {{{"linux-x86_64", full}}, {}}},
      {R"( {"files": {}, "portable": {"mac": )" + kEntry + R"(}, "notes": [1, {"x": 2}]} )",
       {{}, {{"mac", full}}}},
      {R"({"files": {"a": ["/dl/k.zip", 12, "k.zip", "0.3.4"]}})", {{{"a", bare}}, {}}},
      {R"({"files": {"a": ["/dl/k.zip", 12, "k.zip", "0.3.4", "ab"]}})",
       {{{"a", Entry{"/dl/k.zip", 12, "k.zip", "0.3.4", "ab", std::nullopt}}}, {}}},
      {R"({"files": {"a": ["/dl/k.zip", 12, "k.zip", "0.3.4", null, "c2ln"]}})",
       {{{"a", Entry{"/dl/k.zip", 12, "k.zip", "0.3.4", std::nullopt, "c2ln"}}}, {}}},
      {R"({"files": {"a": {"url": "/dl/k.zip", "size": 12, "file": "k.zip", "version": "0.3.4",
                            "sha256": null, "sig": null, "extra": true}}})",
       {{{"a", bare}}, {}}},
      {R"([{"a": )" + kEntry + "}]", {{{"a", full}}, {}}},
      {R"([{}, {"a": )" + kEntry + "}]", {{}, {{"a", full}}}},
      // A key given twice inside the builds keeps the last value.
      {R"({"files": {"a": ["/x", 1, "x", "1.0.0"], "a": )" + kEntry + "}}", {{{"a", full}}, {}}},
      {R"({"files": {"a": ["/x", 18446744073709551615, "x", "1.0.0"]}})",
       {{{"a", Entry{"/x", 18446744073709551615ULL, "x", "1.0.0", std::nullopt, std::nullopt}}}, {}}},
      {R"({"files": {"a": ["/x", -0, "x", "1.0.0"]}})",
       {{{"a", Entry{"/x", 0, "x", "1.0.0", std::nullopt, std::nullopt}}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto manifest = parse_manifest(c.json);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(*manifest, c.manifest);
  }
}

TEST(UpdateManifest, RefusesWhatIsNotStrictlyAManifest) {
  struct Case {
    std::string json;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"files": {}, "files": {}})", "\"files\" двічі"},
      {R"({"files": {}, "other": 1, "other": 2})", "\"other\" двічі"},
      {R"({"files": {}} x)", "parse error"},
      {R"({"files": {}}{})", "parse error"},
      {R"({"files": {}, })", "parse error"},
      {R"({"files": {}} // note)", "parse error"},
      {"{\"files\": {\"a\": [\"/x\", 1, \"\xff\", \"1.0.0\"]}}", "parse error"},
      {"", "parse error"},
      {R"({"portable": {}})", "немає поля \"files\""},
      {R"([])", "немає поля \"files\""},
      {R"([{}, {}, {}])", "більше 2 елементів"},
      {R"("files")", "очікувався об'єкт або масив"},
      {R"({"files": []})", "\"files\": очікувався об'єкт"},
      {R"({"files": {"a": ["/x", -1, "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", 1.5, "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", 1.0, "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", 1e3, "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", 18446744073709551616, "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", "12", "x", "1.0.0"]}})", "\"size\""},
      {R"({"files": {"a": ["/x", 1, "x"]}})", "немає поля \"version\""},
      {R"({"files": {"a": ["/x", 1, "x", "1.0.0", null, null, null]}})", "більше 6 елементів"},
      {R"({"files": {"a": {"url": "/x", "size": 1, "version": "1.0.0"}}})", "немає поля \"file\""},
      {R"({"files": {"a": {"url": 5, "size": 1, "file": "x", "version": "1.0.0"}}})", "\"url\": очікувався текст"},
      {R"({"files": {"a": ["/x", 1, "x", "1.0.0", 7]}})", "\"sha256\": очікувався текст"},
      {R"({"files": {"a": 3}})", "очікувався об'єкт або масив"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto manifest = parse_manifest(c.json);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_NE(manifest.error().find(c.error_part), std::string::npos) << manifest.error();
  }
}

TEST(UpdateManifest, SiteUrlJoinsWithOneSlash) {
  using app::update::site_url;
  EXPECT_EQ(site_url("https://k.example", "/"), "https://k.example/");
  EXPECT_EQ(site_url("https://k.example//", "//release.json"), "https://k.example/release.json");
  EXPECT_EQ(site_url("https://k.example/sub", "a/b.json"), "https://k.example/sub/a/b.json");
}

TEST(UpdateManifest, ResolvesOnlyTheHomepagesOrigin) {
  struct Case {
    const char* homepage;
    const char* url;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"https://k.example", "https://k.example/dl/a.zip", "https://k.example/dl/a.zip"},
      {"https://k.example/sub/", "https://k.example/dl/a.zip", "https://k.example/dl/a.zip"},
      {"https://k.example/sub/", "/dl/a.zip", "https://k.example/dl/a.zip"},
      {"https://k.example:8443", "/a.zip", "https://k.example:8443/a.zip"},
      {"https://k.example", "/", "https://k.example/"},
      {"https://k.example", "/a/./b..c/.../x", "https://k.example/a/./b..c/.../x"},
      {"https://k.example", "https://k.example", std::nullopt},
      {"https://k.example", "https://k.example.evil/a.zip", std::nullopt},
      {"https://k.example", "https://k.examplex/a.zip", std::nullopt},
      {"https://k.example", "https://k.example:444/a.zip", std::nullopt},
      {"https://k.example", "http://k.example/a.zip", std::nullopt},
      {"https://k.example", "//evil.example/a.zip", std::nullopt},
      {"https://k.example", "a.zip", std::nullopt},
      {"https://k.example", "/a/../b", std::nullopt},
      {"https://k.example", "https://k.example/..", std::nullopt},
      {"https://k.example", "/a b", std::nullopt},
      {"https://k.example", "/a\u00a0b", std::nullopt},
      {"https://k.example", "/a\tb", std::nullopt},
      {"https://k.example", "/a\u0085b", std::nullopt},
      {"https://k.example", "/a\\b", std::nullopt},
      {"https://k.example", "/a\x7f", std::nullopt},
      {"http://k.example", "/a.zip", std::nullopt},
      {"https://", "/a.zip", std::nullopt},
      {"https:///x", "/a.zip", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.homepage) + " + " + c.url);
    EXPECT_EQ(app::update::resolve(c.homepage, c.url), c.resolved);
  }
}

}  // namespace
