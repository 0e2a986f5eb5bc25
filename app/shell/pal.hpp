#pragma once
// The window's colours and sizes. `Pal` turns the `[app.theme]` table into colours once, when the
// window starts; the look (the palette with a copy of the `[app.layout]` values) is then passed by
// value to every screen and captured by the style functions, so nothing borrows the model.

#include "registry/defaults/app.hpp"

class QColor;
class QPalette;

namespace app::ui {

// A colour as drawn: red, green, blue and alpha in 0..1.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  // The same colour with another alpha.
  [[nodiscard]] constexpr Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// Fully transparent: a border of no colour.
inline constexpr Rgba kTransparent{0, 0, 0, 0};

// The 26 colours of `[app.theme]`, in the order of its keys.
struct Pal {
  Rgba ground, surface, ink, muted, faint, line, line_soft, border, field, field_border, accent, accent_hover,
      accent_soft, on_accent, selection, success, success_soft, warn_soft, warn_border, warn_ink, warn_text,
      warn_icon, danger, skeleton, skeleton_strong, scrim;

  // Each "#RRGGBB" as opaque channels of 0..1; a text that does not parse is opaque black (the
  // settings' validation refuses such texts before a window exists).
  [[nodiscard]] static Pal from_theme(const registry::defaults::AppTheme& theme);
  // The toolkit's palette for the widgets that draw themselves with it (menus, tool tips,
  // selections): window ground, text ink, highlight accent, and the toolkit's own shades of them.
  // The theme's success, warning and danger colours have no role there; the screens use them
  // directly.
  [[nodiscard]] static QPalette toolkit_theme(const Pal& pal);

  friend bool operator==(const Pal&, const Pal&) = default;
};

// The palette with a copy of the layout values, captured by value by the style functions.
struct Look {
  Pal pal;
  registry::defaults::AppLayout layout;
};

[[nodiscard]] QColor to_qcolor(Rgba colour);

}  // namespace app::ui
