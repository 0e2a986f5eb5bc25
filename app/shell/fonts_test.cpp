// The embedded fonts and what they cover.
#include "app/shell/fonts.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QRawFont>

#include <unicode/uchar.h>

namespace {

TEST(Fonts, EmbeddedFacesRegisterInOrder) {
  const auto& loaded = app::ui::testing::loaded_fonts();
  EXPECT_TRUE(loaded.missing.isEmpty()) << loaded.missing.join(", ").toStdString();
  // The faces of other weights also bring their legacy family names ("IBM Plex Sans Medm"); the
  // typographic families come first, in the order the faces are listed.
  const QStringList expected{"IBM Plex Sans", "IBM Plex Mono", "IBM Plex Sans Arabic", "IBM Plex Sans Devanagari"};
  qsizetype previous = -1;
  for (const QString& family : expected) {
    SCOPED_TRACE(family.toStdString());
    const qsizetype at = loaded.families.indexOf(family);
    EXPECT_GT(at, previous);
    previous = at;
  }
  EXPECT_EQ(app::ui::families("IBM Plex Sans", "ko"),
            (QStringList{"IBM Plex Sans", "IBM Plex Sans Arabic", "IBM Plex Sans Devanagari", "Noto Sans CJK KR"}));
  const auto fonts = app::ui::make_fonts(app::ui::testing::fixed_registry().defaults().app.font, "en");
  EXPECT_EQ(fonts.regular.weight(), QFont::Normal);
  EXPECT_EQ(fonts.medium.weight(), QFont::Medium);
  EXPECT_EQ(fonts.strong.weight(), QFont::DemiBold);
  EXPECT_EQ(fonts.mono.families().front(), "IBM Plex Mono");
  EXPECT_EQ(app::ui::sized(fonts.regular, 14.4F).pixelSize(), 14);
  // The weights find their own embedded faces.
  for (const auto& [font, style] : {std::pair{fonts.regular, "Regular"}, std::pair{fonts.medium, "Medium"},
                                    std::pair{fonts.strong, "SemiBold"}}) {
    const QFontInfo info(app::ui::sized(font, 14));
    EXPECT_EQ(info.family(), "IBM Plex Sans");
    EXPECT_EQ(info.styleName(), style);
  }
  EXPECT_EQ(QFontInfo(fonts.mono).family(), "IBM Plex Mono");
}

// Every character of every language's own name, and of the welcome page in the languages with
// their own scripts, is in one of the families a window font names.
TEST(Fonts, CoverTheLanguageNamesAndTheWelcomeTexts) {
  (void)app::ui::testing::loaded_fonts();
  auto registry = app::ui::testing::fixed_registry();
  const auto& app = registry.defaults().app;
  const std::vector<std::string> welcome = {
      "app.title",          "ui.home.search_commands", "ui.home.drop_title", "ui.home.drop_hint",
      "ui.home.drop_active", "ui.home.recent",         "ui.act.compress",    "ui.act.extract",
      "ui.act.send",        "ui.act.test",             "ui.act.open_archive", "ui.act.pick_files"};
  const std::vector<std::string> scripts = {"en", "ar", "hi", "zh", "ja", "ko"};
  int checked = 0;
  for (const auto& language : app.languages) {
    SCOPED_TRACE(language);
    registry.localize(language);
    std::vector<std::string> texts = {registry.messages().text("lang.name")};
    if (std::find(scripts.begin(), scripts.end(), language) != scripts.end()) {
      for (const auto& key : welcome) texts.push_back(registry.messages().text(key));
    }
    std::vector<QRawFont> raw;
    for (const QString& family : app::ui::families(QString::fromStdString(app.font.sans), language)) {
      raw.push_back(QRawFont::fromFont(QFont(family)));
    }
    for (const auto& text : texts) {
      for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        // Spaces and invisible controls (direction marks, isolates) draw nothing.
        if (u_isspace(static_cast<UChar32>(c)) || u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR) continue;
        ++checked;
        const bool covered =
            std::any_of(raw.begin(), raw.end(), [c](const QRawFont& font) { return font.supportsCharacter(c); });
        EXPECT_TRUE(covered) << "U+" << std::hex << static_cast<std::uint32_t>(c) << " of \"" << text << "\"";
      }
    }
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
