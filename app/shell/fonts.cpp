/*
 * Registers the font faces compiled into the program's resources and builds the QFont values that
 * text is drawn with. load_fonts has to run before any of those fonts is used, because make_fonts
 * only writes family names into them and does not check that a face stands behind each name. The
 * fallback order is put together in families(), which make_fonts reaches through font_of, and
 * sized() copies a finished font, so the list survives a change of size.
 */
#include "app/shell/fonts.hpp"

#include <QDir>
#include <QFontDatabase>

#include <cmath>

// The embedded faces live in an object of the static library that nothing else refers to:
// naming its initializer pulls it into the program. Outside any namespace, as the toolkit's
// macro declares the function it calls.
static void register_embedded_fonts() { Q_INIT_RESOURCE(fonts); }

namespace app::ui {

namespace {

constexpr const char* kScriptFamilies[] = {"IBM Plex Sans Arabic", "IBM Plex Sans Devanagari"};

QString cjk_family(std::string_view language) {
  if (language == "ja") return QStringLiteral("Noto Sans CJK JP");
  if (language == "ko") return QStringLiteral("Noto Sans CJK KR");
  return QStringLiteral("Noto Sans CJK SC");
}

// A face that fails is noted by its path and loading goes on with the next one. Several faces can
// share a family, so a name is appended only at its first appearance, which keeps the order of
// registration.
void add_face(const QString& path, LoadedFonts& loaded) {
  const int id = QFontDatabase::addApplicationFont(path);
  if (id < 0) {
    loaded.missing.push_back(path);
    return;
  }
  for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
    if (!loaded.families.contains(family)) loaded.families.push_back(family);
  }
}

QFont font_of(const QString& first, std::string_view language, QFont::Weight weight) {
  QFont font(first);
  font.setFamilies(families(first, language));
  font.setWeight(weight);
  font.setStretch(QFont::Unstretched);
  font.setStyle(QFont::StyleNormal);
  return font;
}

}  // namespace

LoadedFonts load_fonts(const registry::defaults::AppFont& font) {
  register_embedded_fonts();
  LoadedFonts loaded;
  for (const std::string& file : font.files) add_face(QStringLiteral(":/fonts/") + QString::fromStdString(file), loaded);
  const QDir fallback(QStringLiteral(":/fonts/fallback"));
  // Sorted by name, so the order of registration is the same on every run.
  for (const QString& file : fallback.entryList(QDir::Files, QDir::Name)) add_face(fallback.filePath(file), loaded);
  return loaded;
}

QStringList families(const QString& first, std::string_view language) {
  QStringList list{first};
  for (const char* family : kScriptFamilies) list.push_back(QString::fromLatin1(family));
  list.push_back(cjk_family(language));
  return list;
}

Fonts make_fonts(const registry::defaults::AppFont& font, std::string_view language) {
  const QString sans = QString::fromStdString(font.sans);
  const QString mono = QString::fromStdString(font.mono);
  return Fonts{font_of(sans, language, QFont::Normal), font_of(sans, language, QFont::Medium),
               font_of(sans, language, QFont::DemiBold), font_of(mono, language, QFont::Normal)};
}

QFont sized(const QFont& font, float size) {
  QFont copy = font;
  // Rounds to whole pixels, 14.4 to 14 and 14.5 to 15. The floor of 1 is there because Qt rejects
  // a pixel size of zero or less.
  copy.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return copy;
}

}  // namespace app::ui
