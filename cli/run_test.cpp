#include "cli/run.hpp"

#include "core-format/archive_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace cli {
namespace {

// A scratch home with English as the system language: the settings file and everything else
// the program looks for live in it.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-cli-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    home = pattern;
    vars = {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"LANG", "en_US.UTF-8"}};
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  std::uint8_t run_with(std::vector<std::string> args, registry::LoadInput texts = embedded_texts(),
                        Stream* to = nullptr) {
    out.clear();
    err.clear();
    RunInput input;
    input.args = std::move(args);
    input.env = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = vars.find(std::string(name));
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
    input.texts = std::move(texts);
    input.out = to != nullptr ? to : &out;
    input.err = &err;
    return run(input);
  }

  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto path = home / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  std::filesystem::path home;
  std::map<std::string, std::string> vars;
  StringStream out;
  StringStream err;
};

TEST_F(RunTest, BrokenBuiltInTablesGiveOneLineAndOne) {
  auto texts = embedded_texts();
  const std::string broken = "[cli\nsettings_name = 1\n";
  texts.defaults = broken;
  EXPECT_EQ(run_with({"list", "a.kstx"}, texts), 1);
  const auto shown = lines(err.text());
  ASSERT_EQ(shown.size(), 1U) << err.text();
  // Where the fault is and what it is, without the excerpt of the text.
  EXPECT_NE(shown[0].find("line 1, column 5"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("expected ']'"), std::string::npos) << shown[0];
  EXPECT_EQ(out.text(), "");
}

TEST_F(RunTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{"--version"}, "kestrix 0.3.3\n"},
      {{"--help"}, ""},
      {{"pack", "--help"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(run_with(c.args), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(out.text().empty());
    EXPECT_EQ(out.text().substr(0, c.starts.size()), c.starts);
  }
}

TEST_F(RunTest, UsageErrorsAreOneLineAndTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, "Wrong command line — see --help"},
      {{"pack", "a", "--bogus"}, "Unknown argument: --bogus"},
      {{"pack", "a", "--profile", "nosuch"}, "Invalid value for --profile: nosuch"},
      {{"pack", "a", "--overwrite", "Skip"}, "Invalid value for --overwrite: Skip"},
      {{"split", "a.kstx", "--volume", "junk"}, "Invalid value for --volume: junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run_with(c.args), 2);
    EXPECT_EQ(err.text(), c.line + "\n");
    EXPECT_EQ(out.text(), "");
  }
  // With --json a request that cannot be built is one object on standard output.
  EXPECT_EQ(run_with({"pack", "a", "--profile", "nosuch", "--json"}), 2);
  EXPECT_EQ(out.text(), "{\"error\":\"Invalid value for --profile: nosuch\",\"exit\":2}\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(RunTest, BrokenSettingsFileGivesTwoLinesAndTheBuiltInUsageCode) {
  // The file's own [cli.exit] must not decide the code of its own failure.
  const std::string broken = "[cli.exit]\nusage = 42\n[kdf\n";
  write("config/Kestrix/settings.toml", broken);
  const auto given = write("elsewhere.toml", broken);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", "a.kstx"}, {"list", "a.kstx", "--settings", given.string()}}) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run_with(args), 2);
    const auto shown = lines(err.text());
    ASSERT_EQ(shown.size(), 2U) << err.text();
    EXPECT_EQ(shown[0], "Error in the settings file");
    EXPECT_EQ(shown[1].rfind(args.size() == 2 ? (home / "config").string() : given.string(), 0), 0U) << shown[1];
    EXPECT_NE(shown[1].find("line 3, column 5"), std::string::npos) << shown[1];
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(RunTest, SettingsFileNamedButMissingIsAUsageError) {
  const auto missing = home / "nosuch.toml";
  EXPECT_EQ(run_with({"list", "a.kstx", "--settings", missing.string()}), 2);
  const auto shown = lines(err.text());
  ASSERT_EQ(shown.size(), 2U) << err.text();
  EXPECT_EQ(shown[0], "Error in the settings file");
  EXPECT_EQ(shown[1].rfind(missing.string(), 0), 0U) << shown[1];
  EXPECT_EQ(out.text(), "");
}

// Takes `room` bytes, then refuses every write: a full disk, or a reader gone mid-listing.
class FullStream final : public Stream {
 public:
  explicit FullStream(std::size_t room) : room_(room) {}
  bool write(std::string_view text) override {
    if (text.size() > room_) {
      room_ = 0;
      return false;
    }
    room_ -= text.size();
    return true;
  }
  bool flush() override { return true; }

 private:
  std::size_t room_;
};

// An archive of a folder with a file in it, an empty file and a file whose data is there.
std::filesystem::path small_archive(const std::filesystem::path& folder) {
  namespace fixture = core_format::fixture;
  using core_format::index::EntryKind;
  const auto built = fixture::Builder(fixture::Options{}).build_raw({
      {"docs", 0, EntryKind::Dir, {}, std::nullopt, std::nullopt, 1767225600000000000},
      {"a.txt", 1, EntryKind::File, fixture::content(1536, 1), std::nullopt, std::nullopt, 1767225601000000000},
      {"empty", 0, EntryKind::File, {}, std::nullopt, std::nullopt, std::nullopt},
      {"big.bin", 0, EntryKind::File, fixture::content(70'000, 2), std::nullopt, std::nullopt, std::nullopt},
  });
  const auto path = folder / "small.kstx";
  const auto& bytes = built.volumes.at(0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The listing handed out row by row from the archive's index prints what the whole list did:
// the same text lines, and one compact JSON object in byte order of its members.
TEST_F(RunTest, ListingPrintsTheSameTextAndJsonAsTheWholeList) {
  const auto archive = small_archive(home);
  ASSERT_EQ(run_with({"list", archive.string()}), 0) << err.text();
  EXPECT_EQ(out.text(),
            "         0 B  docs\n"
            "      1.5 KB  docs/a.txt\n"
            "         0 B  empty\n"
            "     68.4 KB  big.bin\n");
  EXPECT_EQ(err.text(), "");

  ASSERT_EQ(run_with({"list", "--json", archive.string()}), 0) << err.text();
  const std::string line = out.text();
  const auto object = nlohmann::json::parse(line);
  EXPECT_EQ(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", line);
  auto output = object.at("report").at("output");
  // Stored sizes depend on the compressor; each file with data stores some bytes.
  for (auto& entry : output.at("entries")) {
    if (entry.at("size") != 0) {
      EXPECT_GT(entry.at("stored"), 0) << entry;
    }
    entry.erase("stored");
  }
  EXPECT_EQ(output.dump(), R"j({"entries":[)j"
                           R"j({"kind":"dir","mtime":1767225600000000000,"ok":true,"path":"docs","size":0},)j"
                           R"j({"kind":"file","mtime":1767225601000000000,"ok":true,"path":"docs/a.txt","size":1536},)j"
                           R"j({"kind":"file","ok":true,"path":"empty","size":0},)j"
                           R"j({"kind":"file","ok":true,"path":"big.bin","size":70000}],"kind":"list"})j");
  EXPECT_EQ(object.at("exit"), 0);
  EXPECT_EQ(object.at("report").at("status").at("state"), "ok");
}

// Standard output refusing bytes part way through the rows is a failure said on standard
// error, in text and in JSON, not a listing that ends early with success.
TEST_F(RunTest, ListingCutShortByItsOutputFails) {
  const auto archive = small_archive(home);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"list", archive.string()};
    if (json) args.emplace_back("--json");
    ASSERT_EQ(run_with(args), 0);
    const auto second = out.text().find(json ? R"("path":"docs/a.txt")" : "docs/a.txt");
    ASSERT_NE(second, std::string::npos);
    FullStream full(second);
    EXPECT_EQ(run_with(args, embedded_texts(), &full), 3);
    EXPECT_EQ(lines(err.text()).back(), "Couldn't write the result to standard output");
  }
}

}  // namespace
}  // namespace cli
