#pragma once
// Windows live on the GUI thread, the application's. The test program's main makes the
// application (offscreen unless QT_QPA_PLATFORM names a platform); this guard keeps a test
// that needs one from running without it.

#include <QApplication>

#include <cstdlib>
#include <memory>

inline void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "pgr_control_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> application(new QApplication(argc, argv));
}
