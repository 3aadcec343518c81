#pragma once
// Pictures of the script windows in the build tree's screens folder, one set per Qt
// platform: the offscreen pass keeps the plain names, a pass on a display adds the
// platform's name ("QfmScriptConfirm_xcb"), so that both sets stay side by side.

#include <filesystem>
#include <string>

#include <QGuiApplication>

#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace qfm_ui_test {

inline std::filesystem::path SaveWindowPicture(HWND window, const std::string& name) {
  const std::string platform = QGuiApplication::platformName().toStdString();
  return pgr::test::SaveScreen(pgr::ui::WidgetOf(window),
                               platform == "offscreen" ? name : name + "_" + platform);
}

}  // namespace qfm_ui_test
