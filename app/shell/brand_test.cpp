// The brand icons against an independent SVG renderer, the painted mark and the window icon.
#include "app/shell/brand.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>

namespace {

namespace brand = app::brand;

// Checks the icon list by ids and lookups, by comparing its drawings with those of an external
// program, and by reading single pixels of themed and tinted renderings. This function gives the
// tests one default theme from the test registry to build their icons from. For the comparison,
// rsvg turns an icon's SVG into an image, visible proves that something was drawn, and differing
// counts the pixels where the two drawings disagree. Only that test runs the external program, and
// it skips when the program is not installed.
const registry::defaults::AppTheme& default_theme() {
  return app::ui::testing::fixed_registry().defaults().app.theme;
}

// The SVG drawn by rsvg-convert at `side` pixels.
QImage rsvg(const QByteArray& svg, int side) {
  QProcess convert;
  convert.start(QStringLiteral("rsvg-convert"),
                {QStringLiteral("--format=png"), QStringLiteral("-w"), QString::number(side), QStringLiteral("-h"),
                 QString::number(side)});
  convert.write(svg);
  // With no file argument the program reads its standard input to the end, so without this close
  // it would wait until the timeout.
  convert.closeWriteChannel();
  if (!convert.waitForFinished(60000) || convert.exitCode() != 0) return {};
  return QImage::fromData(convert.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// Pixels whose colour or coverage differ by more than `step` in any channel.
int differing(const QImage& a, const QImage& b, int step) {
  // The loops follow the size of `a` alone, so the caller has to make sure first that both images
  // are equally large.
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      // Compare what a viewer sees over white, so invisible colour under zero coverage is ignored.
      const auto over_white = [](const QColor& c, int channel) { return (channel * c.alpha() + 255 * (255 - c.alpha())) / 255; };
      // Black at alpha 128 becomes (0 * 128 + 255 * 127) / 255 = 127 over white. One channel past
      // the step is enough, and the pixel counts once.
      if (std::abs(over_white(p, p.red()) - over_white(q, q.red())) > step ||
          std::abs(over_white(p, p.green()) - over_white(q, q.green())) > step ||
          std::abs(over_white(p, p.blue()) - over_white(q, q.blue())) > step) {
        ++count;
      }
    }
  }
  return count;
}

int visible(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
  }
  return count;
}

TEST(BrandIcons, ListHoldsTheMarkAndElevenLineIconsInIdOrder) {
  const auto icons = brand::icons(default_theme());
  ASSERT_EQ(icons.size(), 12u);
  for (std::uint8_t id = 0; id < 12; ++id) {
    EXPECT_EQ(icons[id].id, id);
    // Compares addresses: the lookup has to point into the list, not at a copy.
    EXPECT_EQ(brand::find(icons, id), &icons[id]);
  }
  EXPECT_EQ(brand::find(icons, 12), nullptr);
  EXPECT_TRUE(brand::line_icon_svg(0).empty());
  EXPECT_TRUE(brand::line_icon_svg(12).empty());
  EXPECT_NE(brand::mark_svg().find("AccentColor"), std::string_view::npos);
  EXPECT_NE(brand::mark_svg().find("currentColor"), std::string_view::npos);
}

TEST(BrandIcons, DrawnAsAnIndependentRendererDrawsThem) {
  if (!app::ui::testing::installed("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  // The limit below is 96 * 96 / 100 = 92, so at most 91 of the 9216 pixels may differ.
  constexpr int kSide = 96;
  const auto icons = brand::icons(default_theme());
  for (const auto& icon : icons) {
    SCOPED_TRACE(static_cast<int>(icon.id));
    const QImage ours = brand::render(&icon, kSide, {}).convertToFormat(QImage::Format_ARGB32);
    const QImage theirs = rsvg(icon.svg, kSide);
    // Also catches a failed external run, whose null image is 0 by 0.
    ASSERT_EQ(theirs.size(), ours.size());
    // Two blank images would agree with each other and pass the comparison below.
    ASSERT_GT(visible(theirs), 100) << "the icon draws something";
    // Edges antialias a little differently; the shapes, colours and places agree.
    EXPECT_LT(differing(ours, theirs, 64), kSide * kSide / 100);
  }
}

TEST(BrandIcons, MarkTakesTheThemeAccentAndTintsRecolourLineIcons) {
  auto green = default_theme();
  green.accent = "#00FF00";
  const auto plain = brand::icons(default_theme());
  const auto painted = brand::icons(green);
  const auto green_pixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        count += c.alpha() == 255 && c.green() > 240 && c.red() < 16 && c.blue() < 16 ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_GT(green_pixels(brand::render(&painted[0], 96, {})), 50);
  // The control case: the default theme shows no such green, so the pixels counted above come from
  // the changed accent.
  EXPECT_EQ(green_pixels(brand::render(&plain[0], 96, {})), 0);
  for (std::uint8_t id = 1; id < 12; ++id) EXPECT_EQ(painted[id].svg, plain[id].svg);

  // A tint keeps the coverage and takes the colour.
  const QImage tinted = brand::render(&plain[9], 48, app::ui::style::tint(app::ui::Rgba{1, 0, 0, 1}));
  int opaque = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      const QColor c = tinted.pixelColor(x, y);
      if (c.alpha() == 255) {
        ++opaque;
        EXPECT_EQ(c, QColor(255, 0, 0));
      }
    }
  }
  // The colour check above runs on opaque pixels only, so a blank image would pass it without this
  // count.
  EXPECT_GT(opaque, 20);
  // No icon: an empty square of the size asked.
  const QImage none = brand::render(nullptr, 30, {});
  EXPECT_EQ(none.size(), QSize(30, 30));
  EXPECT_EQ(visible(none), 0);
}

TEST(BrandIcons, WindowIconIsTheMarkOnAGroundSquare) {
  const auto icon = brand::window_icon();
  ASSERT_TRUE(icon.has_value());
  const auto& app = app::ui::testing::fixed_registry().defaults().app;
  const QImage image = icon->pixmap(QSize(256, 256)).toImage();
  ASSERT_EQ(image.size(), QSize(static_cast<int>(app.brand.window), static_cast<int>(app.brand.window)));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners";
  // A point near the top edge and away from the left corner, where the square shows its plain
  // ground.
  EXPECT_EQ(image.pixelColor(128, 4), app::ui::to_qcolor(app::ui::Pal::from_theme(app.theme).ground));
}

}  // namespace
