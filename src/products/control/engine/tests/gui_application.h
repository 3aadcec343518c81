#pragma once
// Windows live on the GUI thread, the application's: this test program's main makes no
// application, so the first test that needs a window makes an offscreen one on the main
// thread.

#include <QApplication>

#include <cstdlib>
#include <memory>

inline void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "pgr_control_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> application(new QApplication(argc, argv));
}
