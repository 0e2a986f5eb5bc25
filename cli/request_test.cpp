/*
 * Drives build_spec and password_from_file through real parsed command lines and real files. A
 * captured Ui supplies the registry and takes whatever would be printed, so a test can also show
 * that nothing was asked. Command words go through spec_of, which parses and builds in one step;
 * password files are written into a Scratch folder that lives as long as its test. Failures are
 * compared by their full text, since that text is what the user gets to see.
 */
#include "cli/request.hpp"

#include "cli/command.hpp"
#include "cli/test_support.hpp"
#include "cli/usage_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cli {
namespace {

using core_ops::Op;
using testing::CapturedUi;

// A private folder, removed with everything in it.
struct Scratch {
  // mkdtemp writes the chosen name over the six X in the string's own buffer, so the pattern is
  // the folder's path only after the call. When it fails the constructor throws and the destructor
  // does not run, so nothing is removed.
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-cli-request-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  // A copy would remove the folder while the first object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
  // before the path is handed out. Binary mode keeps line ends exactly as the case spells them.
  [[nodiscard]] std::filesystem::path file(const std::string& name, const std::string& bytes) const {
    const auto at = path / name;
    std::ofstream(at, std::ios::binary) << bytes;
    return at;
  }
  std::filesystem::path path;
};

using testing::matches_of;

// The words begin with the command's name, not the program's. Nothing here ties op to that word;
// the caller has to pass a matching pair.
SpecResult spec_of(const Ui& ui, Op op, const std::vector<std::string>& args) {
  return build_spec(ui, op, matches_of(ui, args));
}

// The length is passed along with the pointer, so the text does not depend on a closing zero byte.
std::string text_of(const core_crypto::Password& password) {
  return {reinterpret_cast<const char*>(password.bytes().data()), password.size()};
}

// Each refusal must repeat the value as it was typed. DVD is refused here while the next test
// takes dvd, so the letter case of a preset counts.
TEST(BuildSpec, RefusedValuesNameTheValue) {
  const CapturedUi captured;
  struct Case {
    Op op;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Op::Create, {"pack", "a", "--profile", "nosuch"}, "Invalid value for --profile: nosuch"},
      {Op::Create, {"pack", "a", "--overwrite", "Skip"}, "Invalid value for --overwrite: Skip"},
      {Op::Extract, {"unpack", "a.kstx", "--overwrite", "all"}, "Invalid value for --overwrite: all"},
      {Op::Create, {"pack", "a", "--volume", "junk"}, "Invalid value for --volume: junk"},
      {Op::Split, {"split", "a.kstx", "--volume", "DVD"}, "Invalid value for --volume: DVD"},
  };
  for (const auto& c : cases) {
    // The refused value stands last in each row, which makes it a fitting label.
    SCOPED_TRACE(c.args.back());
    const auto spec = spec_of(captured.ui, c.op, c.args);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error(), c.error);
  }
}

// The first half compares a whole request with the profile's own, so a field changed without an
// option shows up; the second half checks the options field by field.
TEST(BuildSpec, OptionsLayOverTheProfile) {
  const CapturedUi captured;
  const auto& registry = captured.ui.registry();
  const auto plain = spec_of(captured.ui, Op::Create, {"pack", "a"});
  ASSERT_TRUE(plain.has_value());
  const auto expected_start = core_ops::OpSpec::from_profile(Op::Create, registry, std::nullopt);
  ASSERT_TRUE(expected_start.has_value());
  // Without options the request is the default profile's, with the sources put in.
  auto start = *expected_start;
  // The only difference allowed between the profile's request and the built one.
  start.what.sources = {"a"};
  EXPECT_EQ(*plain, start);

  // --out stands before --profile and the other options after it, and all of them must hold: the
  // profile is the base wherever it is written.
  const auto spec = spec_of(captured.ui, Op::Create,
                            {"pack", "a", "b", "--out", "o.kstx", "--profile", "backup", "--mode", "fast",
                             "--hidden", "--recovery", "7", "--volume", "dvd", "--parity", "2", "--exclude",
                             "*.tmp", "--exclude", "*.o", "--keep-junk", "--format", "zip", "--method", "store",
                             "--overwrite", "rename"});
  ASSERT_TRUE(spec.has_value()) << spec.error();
  EXPECT_EQ(spec->profile, "backup");
  EXPECT_EQ(spec->what.sources, (std::vector<std::filesystem::path>{"a", "b"}));
  EXPECT_EQ(spec->deliver.target, std::filesystem::path("o.kstx"));
  EXPECT_EQ(spec->how.mode, "fast");
  EXPECT_TRUE(spec->protect.hidden);
  EXPECT_EQ(spec->protect.recovery_pct, 7);
  EXPECT_EQ(spec->deliver.volume, core_ops::VolumeChoice::preset("dvd"));
  EXPECT_EQ(spec->deliver.parity, 2U);
  EXPECT_TRUE(spec->deliver.parity_explicit);
  EXPECT_EQ(spec->what.exclude, (std::vector<std::string>{"*.tmp", "*.o"}));
  // The option is worded the other way round from the field: --keep-junk turns skip_junk off, as
  // --no-smart does with smart below.
  EXPECT_FALSE(spec->what.skip_junk);
  EXPECT_EQ(spec->how.format, "zip");
  EXPECT_EQ(spec->how.method, std::optional<std::string>("store"));
  EXPECT_EQ(spec->deliver.overwrite, core_fs::OnCollision::Rename);
  // Nothing asked without a terminal and without a password option.
  EXPECT_EQ(spec->protect.password, nullptr);

  const auto unpack = spec_of(captured.ui, Op::Extract,
                              {"unpack", "x.kstx", "--flatten", "--no-smart", "--repair", "--overwrite", "newer"});
  ASSERT_TRUE(unpack.has_value()) << unpack.error();
  EXPECT_EQ(unpack->what.sources, (std::vector<std::filesystem::path>{"x.kstx"}));
  EXPECT_TRUE(unpack->deliver.flatten);
  EXPECT_FALSE(unpack->deliver.smart);
  EXPECT_TRUE(unpack->protect.repair_first);
  EXPECT_EQ(unpack->deliver.overwrite, core_fs::OnCollision::Newer);

  // A size, with or without a blank before its unit, is as the settings' size parser reads it.
  for (const std::string size : {"700 MiB", "700MiB"}) {
    SCOPED_TRACE(size);
    const auto sized = spec_of(captured.ui, Op::Split, {"split", "x.kstx", "--volume", size});
    ASSERT_TRUE(sized.has_value()) << sized.error();
    // Units count in steps of 1024: 700 shifted by 20 bits is 734003200 bytes.
    EXPECT_EQ(sized->deliver.volume, core_ops::VolumeChoice::size(700ULL << 20));
  }
}

TEST(PasswordFile, FirstLineWithoutItsLineEnd) {
  const CapturedUi captured;
  const Scratch scratch;
  struct Case {
    std::string name;
    std::string bytes;
    std::string password;  // empty: the error below
    std::string error;
  };
  // An empty error column marks a row that must succeed. For "pw\r\r\n" the line end goes first,
  // then both carriage returns, leaving "pw"; "\r\n" leaves nothing by the same steps and is
  // refused, as is an empty first line even when a second one follows.
  const std::vector<Case> cases = {
      {"crlf", "secret\r\n", "secret", ""},
      {"lf", "secret\n", "secret", ""},
      {"no line end", "secret", "secret", ""},
      {"later lines ignored", "first\nsecond\n", "first", ""},
      {"carriage returns left at the end", "pw\r\r\n", "pw", ""},
      {"inner blanks kept", " two words \n", " two words ", ""},
      {"empty first line", "\nsecond\n", "", "Empty password"},
      {"only a carriage return", "\r\n", "", "Empty password"},
      {"empty file", "", "", "Empty password"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Files are numbered because the case names are sentences with blanks.
    const auto path = scratch.file("pw" + std::to_string(i), c.bytes);
    const auto password = password_from_file(captured.ui.registry(), path);
    if (c.error.empty()) {
      ASSERT_TRUE(password.has_value()) << password.error();
      // The first star opens the result, the second the shared pointer inside it.
      EXPECT_EQ(text_of(**password), c.password);
    } else {
      ASSERT_FALSE(password.has_value());
      EXPECT_EQ(password.error(), c.error);
    }
  }

  // More than a password file can hold: refused without reading on, also from an endless device.
  const auto broken = scratch.file("broken", "pass\xff\n");
  const auto missing = scratch.path / "missing";
  // 65539 bytes in all. Its first line alone would be a good password, so the refusal comes from
  // the size of the whole file.
  const auto oversized = scratch.file("oversized", "pw\n" + std::string(64 * 1024, 'x'));
  // Has neither an end nor a line end, so a reader waiting for one of them would never return. The
  // type is spelled out because the braced list below needs four values of one type.
  const std::filesystem::path endless = "/dev/zero";
  // The four causes share one message. The byte 0xff in the first file cannot occur in UTF-8 text.
  for (const auto& path : {broken, missing, oversized, endless}) {
    SCOPED_TRACE(path.filename().string());
    const auto password = password_from_file(captured.ui.registry(), path);
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(), "Couldn't read the password file: " + path.string());
  }
}

// A password file together with a request to be asked: the file is used and the question is
// dropped.
TEST(PasswordFile, WinsOverAskingAndFeedsTheRequest) {
  const CapturedUi captured;
  const Scratch scratch;
  const auto path = scratch.file("pw", "from file\r\nnext\n");
  for (const Op op : {Op::Create, Op::List}) {
    // The asking option comes after the file for pack and before it for list, so the order of the
    // words cannot be what decides.
    const std::vector<std::string> args = op == Op::Create
                                              ? std::vector<std::string>{"pack", "a", "--password-file",
                                                                         path.string(), "--ask-password"}
                                              : std::vector<std::string>{"list", "a.kstx", "-p", "--password-file",
                                                                         path.string()};
    const auto spec = spec_of(captured.ui, op, args);
    ASSERT_TRUE(spec.has_value()) << spec.error();
    // Stops the test here when there is no password, since the next line reads through the
    // pointer.
    ASSERT_NE(spec->protect.password, nullptr);
    EXPECT_EQ(text_of(*spec->protect.password), "from file");
  }
  // No question was written.
  EXPECT_EQ(captured.err.text(), "");
}

}  // namespace
}  // namespace cli
