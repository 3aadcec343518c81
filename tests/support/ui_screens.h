#pragma once
// Pictures of what the user sees: a test saves a window as a PNG into the build tree's
// screens folder, so that anyone can look at the dialogs a run produced.

#include <filesystem>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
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

// On a real display, saves the whole screen as <screens>/<name>.png: every window as the X
// server shows it, stacked as it is, read from the root window's pixels. (`xwd -root` is no
// substitute: Qt gives its windows a colormap of their own, and xwd's per-window composition
// then shows a window of ours over another one as a black box.) Offscreen there is no
// screen to read: returns an empty path then, and when the picture could not be written.
inline std::filesystem::path SaveWholeScreen(const std::string& name) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QImage shot = screen->grabWindow(0).toImage();
  if (shot.isNull()) return {};
  std::filesystem::create_directories(ScreensFolder());
  const std::filesystem::path file = ScreensFolder() / (name + ".png");
  if (!shot.save(QString::fromStdString(file.string()), "PNG")) return {};
  return file;
}

}  // namespace pgr::test
