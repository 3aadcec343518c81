// The main of the test programs that drive windows: the process set-up every test program
// gets, then one QApplication on this (the GUI) thread: offscreen, unless the caller named
// a platform in QT_QPA_PLATFORM (the second CI pass runs these programs on an X server, to
// see what a real display shows). Style, palette, font and scale are pinned so that sizes
// measured by tests and the saved pictures do not depend on the machine's desktop settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "support/sem_free_check.h"
#include "support/test_setup.h"

// The window library's guard against modal loops nobody answers. Weak, because programs
// that test only drawing use this main without linking the window library.
namespace pgr::ui::testing {
using FailureReporter = void (*)(const std::string& message);
void FailUnansweredModals(bool on, FailureReporter report) __attribute__((weak));
}  // namespace pgr::ui::testing

namespace {
void ReportUnansweredModal(const std::string& message) { ADD_FAILURE() << message; }
}  // namespace

int main(int argc, char** argv) {
  pgr::test::SetUpTestProcess();
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  unsetenv("QT_STYLE_OVERRIDE");
  unsetenv("QT_FONT_DPI");
  ::testing::InitGoogleTest(&argc, argv);
  pgr::test::InstallSemFreeCheck();

  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  QApplication::setFont(font);
  // A modal loop with no answer would wait for a user who never comes: it fails the test
  // and ends instead.
  if (pgr::ui::testing::FailUnansweredModals)
    pgr::ui::testing::FailUnansweredModals(true, &ReportUnansweredModal);
  return pgr::test::SemFreeCheckStatus(RUN_ALL_TESTS());
}
