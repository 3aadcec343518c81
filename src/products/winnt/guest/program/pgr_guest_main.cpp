// The Guest program: the Qt application the window layer runs on, the program's resource
// module and the application object, whose start makes the main frame.
//
// Test mode, for the program's own process tests and benchmark only: once start-up is
// complete the program prints "ready <pid> <picture|no-picture> <open result>
// <shown|minimized|hidden>" (the main window's state) on its standard output when
// PGR_GUEST_TEST_READY is set or PGR_GUEST_TEST_SCREEN names a PNG file, into which it
// then saves a picture of its main window first.

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

#if defined(__SANITIZE_ADDRESS__)
// Address-sanitizer builds: the leak check at exit leaves out what two system libraries
// keep for the life of the process by design (the font configuration's caches and what the
// D-Bus client that Qt's X11 platform loads holds), so that the exit status tells of our
// own leaks only.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

namespace {

void ReportStartup(CMainFrame* frame) {
  if (frame == nullptr) return;
  const char* file = std::getenv("PGR_GUEST_TEST_SCREEN");
  bool saved = false;
  if (file != nullptr && *file != '\0') {
    QWidget* widget = pgr::ui::WidgetOf(frame->GetSafeHwnd());
    saved = widget != nullptr && widget->grab().toImage().save(QString::fromUtf8(file), "PNG");
  }
  const HWND window = frame->GetSafeHwnd();
  const char* state = ::IsIconic(window) ? "minimized" : ::IsWindowVisible(window) ? "shown" : "hidden";
  std::printf("ready %d %s %ld %s\n", static_cast<int>(getpid()), saved ? "picture" : "no-picture",
              static_cast<long>(frame->GetControlOpenResult()), state);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as the process got them, before Qt takes its own options out.
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(pgr::sys::Utf8ToUtf16String(argv[i]));

  QApplication qt(argc, argv);
  guest_res::RegisterGuestResources();
  if (std::getenv("PGR_GUEST_TEST_SCREEN") != nullptr ||
      std::getenv("PGR_GUEST_TEST_READY") != nullptr) {
    CMainFrame::SetStartupCompleteHook(&ReportStartup);
  }

  CPgrGuestApp app;
  app.SetProcessArguments(std::move(arguments));
  if (!app.InitInstance()) {
    const int code = app.ExitInstance();
    // A later instance that handed its command line over has done its work.
    return app.IsSecondInstance() ? code : 1;
  }
  return app.Run();
}
