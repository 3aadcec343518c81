// The Guest program: the Qt application the window layer runs on, the program's resource
// module and the application object, whose start makes the main frame.
//
// Test mode, for the program's own process tests only: with PGR_GUEST_TEST_SCREEN naming
// a PNG file, the program saves a picture of its main window there once start-up is
// complete and prints "ready <pid>" on its standard output.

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
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

namespace {

void SaveStartupPicture(CMainFrame* frame) {
  const char* file = std::getenv("PGR_GUEST_TEST_SCREEN");
  if (file == nullptr || *file == '\0' || frame == nullptr) return;
  QWidget* widget = pgr::ui::WidgetOf(frame->GetSafeHwnd());
  const bool saved = widget != nullptr && widget->grab().toImage().save(QString::fromUtf8(file), "PNG");
  std::printf("ready %d %s\n", static_cast<int>(getpid()), saved ? "picture" : "no-picture");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as the process got them, before Qt takes its own options out.
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(pgr::sys::Utf8ToUtf16String(argv[i]));

  QApplication qt(argc, argv);
  guest_res::RegisterGuestResources();
  if (std::getenv("PGR_GUEST_TEST_SCREEN") != nullptr) {
    CMainFrame::SetStartupCompleteHook(&SaveStartupPicture);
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
