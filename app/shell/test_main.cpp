// The Qt tests' main: one offscreen QApplication for the whole program, made before any test.
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>

// Fontconfig and the toolkit keep caches for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libfreetype\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  app::ui::testing::prepare_offscreen(QSize(1280, 800));
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  return RUN_ALL_TESTS();
}
