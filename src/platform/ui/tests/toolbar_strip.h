#pragma once
// The toolbar tests' bitmap: six 16 x 15 pictures on the light grey that toolbar bitmaps
// leave transparent, as PNG bytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <vector>

namespace pgr::ui::testing {

inline const std::vector<unsigned char>& ToolbarStripPng() {
  static const std::vector<unsigned char> png = [] {
    QImage strip(16 * 6, 15, QImage::Format_RGB32);
    strip.fill(QColor(192, 192, 192));
    QPainter p(&strip);
    for (int i = 0; i < 6; ++i) p.fillRect(QRect(i * 16 + 3, 2, 10, 11), QColor::fromHsv(i * 55, 200, 210));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    strip.save(&buffer, "PNG");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  }();
  return png;
}

}  // namespace pgr::ui::testing
