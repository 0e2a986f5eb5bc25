#pragma once
// The window's pictograms: the product mark (id 0), painted in the theme's colours, and eleven
// monochrome line icons (ids 1 to 11: search, drop, folder, document, image, archive, back,
// forward, check, close, warning) drawn in black that the view kit tints per use. Built once
// when the window starts. And the window icon, a PNG made from the mark at build time.

#include "app/shell/style.hpp"
#include "registry/defaults/app.hpp"

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QSvgRenderer;

namespace app::brand {

struct Icon {
  std::uint8_t id = 0;
  QByteArray svg;
  std::shared_ptr<QSvgRenderer> renderer;
};
using Icons = std::vector<Icon>;

// The mark's SVG as embedded, with its paint tokens "currentColor" and "AccentColor".
[[nodiscard]] std::string_view mark_svg();
// The SVG text of line icon `id` (1 to 11); empty for any other id.
[[nodiscard]] std::string_view line_icon_svg(std::uint8_t id);

// The list in id order 0 to 11: the mark painted with the theme (`AppBrand::paint`), then the
// line icons as they stand.
[[nodiscard]] Icons icons(const registry::defaults::AppTheme& theme);
// The first icon with that id; none when the list lacks it.
[[nodiscard]] const Icon* find(const Icons& icons, std::uint8_t id);

// The icon drawn `side` × `side` pixels, tinted when the tint has a colour; an empty (fully
// transparent) image of that size for no icon.
[[nodiscard]] QImage render(const Icon* icon, int side, const ui::style::Tint& tint);

// The window icon decoded from the embedded PNG; none when it does not decode.
[[nodiscard]] std::optional<QIcon> window_icon();

}  // namespace app::brand
