// record-demo run as the demonstration runs it: the language of its messages is the one kestrix
// takes from the same environment.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// The first line record-demo writes for the faulty example, in the environment `env` ("NAME=value …").
std::string first_error_line(const std::string& env) {
  const std::string command = "env -i " + env + " '" KX_RECORD_DEMO "' --settings '" KX_EXAMPLES_DIR
                              "/record-demo-faulty.toml' 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    out += buffer.data();
    if (out.ends_with('\n')) break;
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
    EXPECT_EQ(first_error_line(c.env), c.line);
  }
}

}  // namespace
