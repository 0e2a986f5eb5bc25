// The golden-image comparison that the screens' tests use.
#include "app/shell/test_support.hpp"
#include "app/shell/widgets.hpp"

#include <gtest/gtest.h>

#include <QBoxLayout>

namespace {

// Takes one golden through its whole life: absent, written, matched, then differing from the
// screen.
TEST(GoldenImages, WritesOnlyWhenAskedComparesAndKeepsTheDifference) {
  if (!app::ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  const auto dir = app::ui::testing::work_dir() / "golden-self-test";
  // Leftovers of an interrupted run would supply the golden that the first comparison expects to
  // be absent.
  std::filesystem::remove_all(dir);
  app::ui::testing::Goldens goldens;
  goldens.dir = dir / "goldens";
  goldens.diffs = dir / "diffs";
  goldens.size = QSize(320, 200);

  QWidget screen;
  auto* layout = new QVBoxLayout(&screen);
  auto* box = new app::ui::BoxWidget;
  box->set_box(app::ui::style::Box{app::ui::Rgba{0.2F, 0.4F, 0.6F, 1}, std::nullopt, {}, true});
  layout->addWidget(box);

  // Without the update flag an absent golden is a failure, and its message has to name the
  // variable that writes it.
  const auto missing = app::ui::testing::matches_golden(screen, "swatch", "en", goldens);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("KX_UPDATE_GOLDENS=1"), std::string::npos);

  goldens.update = true;
  ASSERT_TRUE(app::ui::testing::matches_golden(screen, "swatch", "en", goldens));
  EXPECT_TRUE(std::filesystem::exists(goldens.dir / "swatch.en.png"));
  // Back to comparing, otherwise the next calls could pass by writing the image anew.
  goldens.update = false;
  EXPECT_TRUE(app::ui::testing::matches_golden(screen, "swatch", "en", goldens));
  EXPECT_FALSE(std::filesystem::exists(goldens.diffs / "swatch.en.diff.png")) << "nothing kept on success";

  // Only the red channel moves, from 0.2 to 0.9.
  box->set_box(app::ui::style::Box{app::ui::Rgba{0.9F, 0.4F, 0.6F, 1}, std::nullopt, {}, true});
  const auto changed = app::ui::testing::matches_golden(screen, "swatch", "en", goldens);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(std::filesystem::exists(goldens.diffs / "swatch.en.diff.png"));
  EXPECT_TRUE(std::filesystem::exists(goldens.diffs / "swatch.en.png"));
  // The middle of the 320 × 200 screen, inside the box: it must still show the first colour after
  // the failed comparison.
  EXPECT_EQ(QImage(QString::fromStdString((goldens.dir / "swatch.en.png").string())).pixelColor(160, 100),
            QColor::fromRgbF(0.2F, 0.4F, 0.6F)) << "the golden is left alone";
  std::filesystem::remove_all(dir);
}

}  // namespace
