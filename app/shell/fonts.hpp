#pragma once
// The interface fonts. The faces of `[app.font].files` are embedded in the program and
// registered in their listed order, then the embedded Arabic and Devanagari faces. The toolkit
// has no application-wide fallback, so every font of the window names its families in order:
// the sans family, IBM Plex Sans Arabic, IBM Plex Sans Devanagari, then the system's Noto Sans
// CJK for Chinese, Japanese and Korean (its variant chosen by the interface language).

#include "registry/defaults/app.hpp"

#include <QFont>
#include <QStringList>

#include <string_view>
#include <vector>

namespace app::ui {

struct LoadedFonts {
  QStringList families;     // the families of the registered faces, in order, each once
  QStringList missing;      // embedded files that could not be registered
};

// Registers the embedded faces with the toolkit, once per process.
LoadedFonts load_fonts(const registry::defaults::AppFont& font);

// The families a font names, in the order the toolkit tries them: `first`, the script faces, and
// the CJK family of the language (zh, ja, ko; Simplified Chinese for every other language).
[[nodiscard]] QStringList families(const QString& first, std::string_view language);

// The four fonts of the view context: the sans family at weights 400, 500 and 600 and the mono
// family at 400, normal stretch, upright.
struct Fonts {
  QFont regular;
  QFont medium;
  QFont strong;
  QFont mono;
};
[[nodiscard]] Fonts make_fonts(const registry::defaults::AppFont& font, std::string_view language);

// A copy of `font` at a size in logical pixels.
[[nodiscard]] QFont sized(const QFont& font, float size);

}  // namespace app::ui
