// The main of the test programs that drive windows: the process set-up every test program
// gets, then one offscreen QApplication on this (the GUI) thread. Style, palette, font and
// scale are pinned so that sizes measured by tests and the saved pictures do not depend
// on the machine's desktop settings.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "support/test_setup.h"

int main(int argc, char** argv) {
  pgr::test::SetUpTestProcess();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  unsetenv("QT_STYLE_OVERRIDE");
  unsetenv("QT_FONT_DPI");
  ::testing::InitGoogleTest(&argc, argv);

  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  QApplication::setFont(font);
  return RUN_ALL_TESTS();
}
