#pragma once
// Pictures of what the user sees: a test saves a window as a PNG into the build tree's
// screens folder, so that anyone can look at the dialogs a run produced.

#include <filesystem>
#include <string>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "support/test_env.h"

namespace pgr::test {

inline std::filesystem::path ScreensFolder() { return BuildRoot() / "screens"; }

// Saves the widget as <screens>/<name>.png and returns the file's path (empty when the
// picture could not be written).
inline std::filesystem::path SaveScreen(QWidget* widget, const std::string& name) {
  std::filesystem::create_directories(ScreensFolder());
  const std::filesystem::path file = ScreensFolder() / (name + ".png");
  if (!widget->grab().toImage().save(QString::fromStdString(file.string()), "PNG")) return {};
  return file;
}

}  // namespace pgr::test
