#pragma once
// A picture of one of the control's windows, saved into the build tree's screens folder
// (named with the Qt platform when it is not offscreen), and the check that it shows
// something: a window painted as one plain surface fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

#include <QGuiApplication>
#include <QImage>
#include <QWidget>

namespace QRavix::UI::window_picture {

// What a picture of a window must have to count as showing it: more than a handful of
// colours (text is drawn smoothed) and a fair share of pixels unlike the commonest one.
struct PictureContent {
  int colours = 0;
  double unlikeBackground = 0;
};

inline PictureContent PictureContentOf(const QImage& picture) {
  std::map<QRgb, int> counts;
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ++counts[row[x]];
  }
  int commonest = 0;
  for (const auto& [colour, count] : counts) commonest = std::max(commonest, count);
  const double pixels = static_cast<double>(image.width()) * image.height();
  PictureContent content;
  content.colours = static_cast<int>(counts.size());
  content.unlikeBackground = pixels > 0 ? (pixels - commonest) / pixels : 0;
  return content;
}

// Takes and saves the window's picture; fails the test when it would be blank.
inline void PictureWindow(HWND window, const std::string& name) {
  QWidget* widget = pgr::ui::WidgetOf(window);
  ASSERT_NE(widget, nullptr);
  const QImage picture = widget->grab().toImage();
  ASSERT_FALSE(picture.isNull()) << name;
  const PictureContent content = PictureContentOf(picture);
  EXPECT_GE(content.colours, 8) << name << ": the picture is blank";
  EXPECT_GE(content.unlikeBackground, 0.01) << name << ": the picture is nearly blank";
  std::string file = name;
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("offscreen")) file += "_" + platform.toStdString();
  EXPECT_FALSE(pgr::test::SaveScreen(widget, file).empty()) << file;
}

}  // namespace QRavix::UI::window_picture
