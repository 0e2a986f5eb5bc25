// record-demo run as the demonstration runs it: the language of its messages is the one kestrix
// takes from the same environment.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// What record-demo writes for the faulty example, in the environment `env` ("NAME=value …"):
// its first line, or everything with `whole`.
std::string error_text(const std::string& env, bool whole = false) {
  const std::string command = "env -i " + env + " '" KX_RECORD_DEMO "' --settings '" KX_EXAMPLES_DIR
                              "/record-demo-faulty.toml' 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    out += buffer.data();
    if (!whole && out.ends_with('\n')) break;
  }
  ::pclose(pipe);
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

TEST(RecordDemo, SettingsErrorsSpeakTheLanguageKestrixWould) {
  const struct {
    std::string env;
    std::string line;
  } cases[] = {
      {"LANG=C.UTF-8", "Error in the settings file"},  // no language of ours: the first offered
      {"", "Error in the settings file"},
      {"LANG=uk_UA.UTF-8", "Помилка у файлі налаштувань"},
      {"LANG=C.UTF-8 LANGUAGE=de", "Fehler in der Einstellungsdatei"},
      {"LANG=uk_UA.UTF-8 LC_ALL=en_GB.UTF-8", "Error in the settings file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    EXPECT_EQ(error_text(c.env), c.line);
  }
}

// Under a locale that names no language of ours the whole report is English: the heading, the
// record engine's message and the key path.
TEST(RecordDemo, FaultyExampleReadsInEnglishUnderTheCLocale) {
  const std::string text = error_text("LANG=C.UTF-8", true);
  EXPECT_EQ(text, "Error in the settings file\ninvalid type: integer `0`, expected a string\nin `header.tags.type`");
  for (const char c : text) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << text;
}

}  // namespace
