/*
 * Checks the two texts of a RegistryError: the fixed diagnostic one and the one in the interface
 * language. Every error is built by its factory and compared with a string written out in full, so
 * a change in wording, quotes or the leading file name shows up here. The second test needs a
 * message table and takes it from a registry switched to English.
 */
#include "registry/error.hpp"

#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using registry::RegistryError;

// Invalid appears twice, because one finding must show no separator while two are joined by "; ".
// The newline that ends the TOML text must survive as well.
TEST(RegistryErrorDisplay, NamesTheFileFirstForEveryVariant) {
  const struct {
    RegistryError error;
    std::string text;
  } cases[] = {
      {RegistryError::io("/home/u/settings.toml", "Permission denied (os error 13)"),
       "/home/u/settings.toml: не вдалося прочитати: Permission denied (os error 13)"},
      {RegistryError::toml("messages.uk.toml", "TOML parse error at line 1, column 1\n"),
       "messages.uk.toml: помилка TOML: TOML parse error at line 1, column 1\n"},
      {RegistryError::not_editable("settings.toml", "format.tag"),
       "settings.toml: ключ `format.tag` не можна змінювати"},
      {RegistryError::unknown_key("settings.toml", "threads.maxx"),
       "settings.toml: невідомий ключ `threads.maxx`"},
      {RegistryError::wrong_type("settings.toml", "threads.max", "integer"),
       "settings.toml: ключ `threads.max` має бути типу integer"},
      {RegistryError::invalid("messages.uk.toml", {"немає напису volume.cd"}),
       "messages.uk.toml: немає напису volume.cd"},
      {RegistryError::invalid("defaults.toml", {"a: перше", "b: друге"}),
       "defaults.toml: a: перше; b: друге"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

// A user's settings file is reported in the interface language; what the reader said of the
// text stays as it was said.
TEST(RegistryErrorShown, SpeaksTheInterfaceLanguage) {
  auto registry = registry::Registry::fixed();
  // Has to come before messages() is used below, since the expected texts are the English ones.
  registry.localize("en");
  // In the last row the Ukrainian findings stand unchanged inside an English sentence; the type
  // name "integer" is likewise passed through as given.
  const struct {
    RegistryError error;
    std::string text;
  } cases[] = {
      {RegistryError::io("/home/u/settings.toml", "Permission denied (os error 13)"),
       "/home/u/settings.toml: couldn't read it: Permission denied (os error 13)"},
      {RegistryError::toml("settings.toml", "TOML parse error at line 1, column 5"),
       "settings.toml: not a valid settings file: TOML parse error at line 1, column 5"},
      {RegistryError::not_editable("settings.toml", "format.tag"),
       "settings.toml: “format.tag” can't be changed in the settings file"},
      {RegistryError::unknown_key("settings.toml", "threads.maxx"), "settings.toml: unknown setting “threads.maxx”"},
      {RegistryError::wrong_type("settings.toml", "threads.max", "integer"),
       "settings.toml: “threads.max” must be of type integer"},
      {RegistryError::invalid("defaults.toml", {"a: перше", "b: друге"}),
       "defaults.toml: a value isn't allowed: a: перше; b: друге"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.shown(registry.messages()), c.text);
  }
}

}  // namespace
