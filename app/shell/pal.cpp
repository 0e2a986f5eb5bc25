/*
 * Turns the theme's colour texts into drawable colours, and those into a palette for the toolkit's
 * own widgets. Colours stay plain floats until to_qcolor converts them.
 */
#include "app/shell/pal.hpp"

#include <QColor>
#include <QPalette>

#include <cmath>

namespace app::ui {

namespace {

// Each channel is divided by 255, so 255 becomes 1.0 and 128 about 0.5.
Rgba colour_of(const std::string& text) {
  const auto rgb = registry::defaults::parse_hex_color(text);
  if (!rgb) return Rgba{0, 0, 0, 1};
  return Rgba{static_cast<float>(rgb->red) / 255.0F, static_cast<float>(rgb->green) / 255.0F,
              static_cast<float>(rgb->blue) / 255.0F, 1.0F};
}

// Relative luminance by the sRGB weights, enough to choose black or white text on a colour.
float luminance(Rgba c) { return 0.2126F * c.r + 0.7152F * c.g + 0.0722F * c.b; }

}  // namespace

Pal Pal::from_theme(const registry::defaults::AppTheme& t) {
  // Filled by position: the order must match the fields of Pal exactly, as two swapped colours
  // would still compile.
  return Pal{colour_of(t.ground),       colour_of(t.surface),         colour_of(t.ink),
             colour_of(t.muted),        colour_of(t.faint),           colour_of(t.line),
             colour_of(t.line_soft),    colour_of(t.border),          colour_of(t.field),
             colour_of(t.field_border), colour_of(t.accent),          colour_of(t.accent_hover),
             colour_of(t.accent_soft),  colour_of(t.on_accent),       colour_of(t.selection),
             colour_of(t.success),      colour_of(t.success_soft),    colour_of(t.warn_soft),
             colour_of(t.warn_border),  colour_of(t.warn_ink),        colour_of(t.warn_text),
             colour_of(t.warn_icon),    colour_of(t.danger),          colour_of(t.skeleton),
             colour_of(t.skeleton_strong), colour_of(t.scrim)};
}

QPalette Pal::toolkit_theme(const Pal& pal) {
  const QColor ground = to_qcolor(pal.ground);
  const QColor ink = to_qcolor(pal.ink);
  const QColor accent = to_qcolor(pal.accent);
  // The toolkit derives light, dark and mid shades from the button and window colours.
  QPalette palette(ground, ground);
  // Without a colour group, setColor sets the role for active, inactive and disabled alike. These
  // calls must follow the constructor, whose derived colours they replace.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
    palette.setColor(role, ink);
  }
  palette.setColor(QPalette::Base, ground);
  palette.setColor(QPalette::ToolTipBase, ground);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::LinkVisited, accent);
  // Black text goes on a light accent, white on a dark one: pure green has luminance 0.7152 and
  // gets black, pure blue 0.0722 and gets white.
  palette.setColor(QPalette::HighlightedText, luminance(pal.accent) > 0.5F ? QColor(Qt::black) : QColor(Qt::white));
  return palette;
}

QColor to_qcolor(Rgba c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

}  // namespace app::ui
