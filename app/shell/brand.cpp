/*
 * Turns embedded SVG texts and a PNG into icons that can be drawn at any size. icons builds the
 * list, joining the shared SVG head to each line icon and parsing each text once into a renderer.
 * find then picks an entry by id, and render rasterises it. The mark gets its colours when the
 * list is built, the line icons when they are drawn. render accepts the null that find returns for
 * an unknown id.
 */
#include "app/shell/brand.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <string>

namespace app::brand {

namespace {

// The line icons on a 24-unit grid, black strokes without fill.
constexpr std::string_view kHead =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#000000" )";
// Each entry continues the tag that kHead leaves open, so it is not valid SVG by itself. Position
// decides the id: entry 0 is id 1, so inserting in the middle renumbers the icons after it.
constexpr std::array<std::string_view, 11> kLineIcons = {
    // 1 search
    R"(stroke-width="1.8" stroke-linecap="round"><circle cx="11" cy="11" r="7"/><path d="M20 20l-2.475-2.475"/></svg>)",
    // 2 drop: an arrow up over an open tray with rounded lower corners
    R"(stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"><path d="M12 15V4M7 9l5-5 5 5"/><path d="M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4"/></svg>)",
    // 3 folder
    R"(stroke-width="1.6" stroke-linejoin="round"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>)",
    // 4 document with a folded corner
    R"(stroke-width="1.6" stroke-linejoin="round"><path d="M5 3h9l5 5v13H5z"/><path d="M14 3v5h5"/></svg>)",
    // 5 image
    R"(stroke-width="1.6" stroke-linejoin="round"><rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-8 9"/></svg>)",
    // 6 archive: a lid over a box
    R"(stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="5" rx="1"/><path d="M5 9v11h14V9"/></svg>)",
    // 7 back
    R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M15 18l-6-6 6-6"/></svg>)",
    // 8 forward
    R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 18l6-6-6-6"/></svg>)",
    // 9 check
    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>)",
    // 10 close
    R"(stroke-width="1.8" stroke-linecap="round"><path d="M6 6l12 12M18 6L6 18"/></svg>)",
    // 11 warning
    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3L2 20h20z"/><path d="M12 10v4M12 17h.01"/></svg>)",
};

// A resource that cannot be opened gives an empty string, with no error reported.
std::string read_resource(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The renderer must be made before the bytes are moved into the icon. Copies of an Icon share that
// one renderer.
Icon icon_of(std::uint8_t id, QByteArray svg) {
  auto renderer = std::make_shared<QSvgRenderer>(svg);
  return Icon{id, std::move(svg), std::move(renderer)};
}

}  // namespace

std::string_view mark_svg() {
  // Read on the first call and kept until the program ends, which keeps the returned view valid.
  // An empty result from a failed read is kept as well.
  static const std::string mark = read_resource(":/brand/logo.svg");
  return mark;
}

std::string_view line_icon_svg(std::uint8_t id) {
  // Has to come before the lookup: id 0 is the mark and would index below the first entry.
  if (id < 1 || id > kLineIcons.size()) return {};
  // All eleven texts are joined on the first call and then stay in place, so the views handed out
  // remain valid.
  static const std::array<std::string, 11> texts = [] {
    std::array<std::string, 11> out;
    for (std::size_t i = 0; i < kLineIcons.size(); ++i) out[i] = std::string(kHead) + std::string(kLineIcons[i]);
    return out;
  }();
  return texts[id - 1U];
}

Icons icons(const registry::defaults::AppTheme& theme) {
  Icons list;
  list.reserve(12);
  // The colours are written into the SVG here, so another theme needs a new list.
  const std::string painted = registry::defaults::AppBrand::paint(mark_svg(), theme);
  list.push_back(icon_of(0, QByteArray::fromStdString(painted)));
  for (std::uint8_t id = 1; id <= kLineIcons.size(); ++id) {
    list.push_back(icon_of(id, QByteArray::fromStdString(std::string(line_icon_svg(id)))));
  }
  return list;
}

// The result points into the list and is valid until the list is changed or destroyed.
const Icon* find(const Icons& icons, std::uint8_t id) {
  for (const Icon& icon : icons) {
    if (icon.id == id) return &icon;
  }
  return nullptr;
}

QImage render(const Icon* icon, int side, const ui::style::Tint& tint) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // An SVG that failed to parse is treated like a missing icon and gives the transparent image.
  if (icon == nullptr || !icon->renderer || !icon->renderer->isValid()) return image;
  QPainter painter(&image);
  icon->renderer->render(&painter, QRectF(0, 0, side, side));
  if (tint.colour) {
    // Keep the drawing's coverage, take the tint's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the fill by the alpha already drawn: an edge pixel covered by half gets the
    // tint at half strength. With the default mode this would paint a solid square.
    painter.fillRect(image.rect(), ui::to_qcolor(*tint.colour));
  }
  return image;
}

std::optional<QIcon> window_icon() {
  QImage image(QStringLiteral(":/brand/window-icon.png"));
  if (image.isNull()) return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace app::brand
