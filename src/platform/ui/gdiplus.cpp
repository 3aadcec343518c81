/*
 * Draws GDI+ style shapes and texts with Qt. A caller builds a Path, opens a Graphics on a Bitmap,
 * draws, and copies the finished picture to a DC with DrawOnDC. Small helpers turn colours,
 * rectangles, texts, fonts and gradients into Qt's types at the point of use, while the Qt objects
 * stay inside the Impl structs. The painter in a Graphics works directly on the Bitmap's image, so
 * the Bitmap must outlive it. Pen and font stay set in the painter between calls, so the methods
 * that need one set it first.
 */
#include "platform/ui/gdiplus.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include "platform/gdi/gdi_qt.h"

namespace pgr::ui::gdiplus {

namespace {

QColor GpColour(Argb argb) {
  // Alpha sits in the top byte but is QColor's last argument: 0x80FF0000 becomes red 255, green 0,
  // blue 0, alpha 128.
  return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24));
}
QRectF GpRect(const RectF& r) { return QRectF(r.x, r.y, r.width, r.height); }
QString GpText(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// GDI+ sizes fonts in points at 96 pixels per inch, whatever the screen says.
QFont GpFont(const Font& font) {
  QFont qt;
  const QString family = GpText(font.family);
  if (!family.isEmpty() && QFontDatabase::hasFamily(family)) {
    qt.setFamily(family);
  } else {
    qt.setStyleHint(QFont::SansSerif);
    qt.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    qt.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
  }
  // Rounds to the nearest whole pixel: 10 points give 13.33, so 13. The floor of 1 is needed
  // because Qt refuses a pixel size of 0 or less.
  qt.setPixelSize(std::max(1, static_cast<int>(font.points * 96.0f / 72.0f + 0.5f)));
  qt.setBold((font.style & kFontBold) != 0);
  qt.setItalic((font.style & kFontItalic) != 0);
  qt.setUnderline((font.style & kFontUnderline) != 0);
  qt.setStrikeOut((font.style & kFontStrikeout) != 0);
  return qt;
}

QLinearGradient GpGradient(Argb from, PointF p1, Argb to, PointF p2) {
  QLinearGradient gradient(QPointF(p1.x, p1.y), QPointF(p2.x, p2.y));
  gradient.setColorAt(0, GpColour(from));
  gradient.setColorAt(1, GpColour(to));
  gradient.setSpread(QGradient::PadSpread);
  return gradient;
}

}  // namespace

// Negating is enough because both systems start at the positive x axis: 90 clockwise, the bottom
// of an ellipse, is -90 in Qt.
double QtDegrees(float clockwiseDegrees) { return -static_cast<double>(clockwiseDegrees); }

// ---- paths ----------------------------------------------------------------------------------

struct Path::Impl {
  QPainterPath path;
  // Odd-even is GDI+'s alternate rule: where two figures overlap, the shared area is a hole, both
  // for filling and for IsVisible.
  Impl() { path.setFillRule(Qt::OddEvenFill); }
};

Path::Path() : impl_(std::make_unique<Impl>()) {}
Path::~Path() = default;
// Clones the Impl, so later changes to one path do not show in the other.
Path::Path(const Path& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Path& Path::operator=(const Path& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

void Path::AddArc(const RectF& bounds, float start, float sweep) {
  QPainterPath& p = impl_->path;
  const QRectF r = GpRect(bounds);
  // Empty, not "no elements": setting the fill rule leaves a move to (0, 0) behind.
  if (p.isEmpty()) {
    // Moves straight to the arc's start; arcTo alone would first draw a line from (0, 0).
    p.arcMoveTo(r, QtDegrees(start));
  } else {
    // A scratch path works out where the arc starts, so the joining line can end exactly there.
    QPainterPath probe;
    probe.arcMoveTo(r, QtDegrees(start));
    p.lineTo(probe.currentPosition());
  }
  // Start 180 with sweep 90 runs from the left edge over to the top, the top-left corner of a
  // rounded rectangle.
  p.arcTo(r, QtDegrees(start), QtDegrees(sweep));
}

void Path::AddLine(PointF from, PointF to) {
  QPainterPath& p = impl_->path;
  // A first line opens the figure at `from`; a later one is joined to the last point by an extra
  // line to its own `from`.
  if (p.isEmpty()) {
    p.moveTo(from.x, from.y);
  } else {
    p.lineTo(from.x, from.y);
  }
  p.lineTo(to.x, to.y);
}

void Path::AddPie(const RectF& bounds, float start, float sweep) {
  const QRectF r = GpRect(bounds);
  // Built apart and then appended, so no line runs from the current figure to the centre. arcTo
  // draws the first radius and closeSubpath the second.
  QPainterPath pie;
  pie.moveTo(r.center());
  pie.arcTo(r, QtDegrees(start), QtDegrees(sweep));
  pie.closeSubpath();
  impl_->path.addPath(pie);
}

void Path::AddPath(const Path& other) { impl_->path.addPath(other.impl_->path); }
void Path::CloseFigure() { impl_->path.closeSubpath(); }
void Path::Reset() {
  impl_->path.clear();
  // Set again so that a reset path fills like a newly built one.
  impl_->path.setFillRule(Qt::OddEvenFill);
}
bool Path::IsEmpty() const { return impl_->path.isEmpty(); }
bool Path::IsVisible(PointF point) const { return impl_->path.contains(QPointF(point.x, point.y)); }
PointF Path::CurrentPoint() const {
  const QPointF at = impl_->path.currentPosition();
  return PointF{static_cast<float>(at.x()), static_cast<float>(at.y())};
}

// ---- bitmaps --------------------------------------------------------------------------------

struct Bitmap::Impl {
  QImage image;
};

Bitmap::Bitmap(int width, int height) : impl_(std::make_unique<Impl>()) {
  // At least 1 x 1, since a QImage without area is null and cannot be painted on.
  impl_->image = QImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are uninitialised until filled.
  impl_->image.fill(Qt::transparent);
}
Bitmap::~Bitmap() = default;
int Bitmap::Width() const { return impl_->image.width(); }
int Bitmap::Height() const { return impl_->image.height(); }
Argb Bitmap::Pixel(int x, int y) const {
  // Outside the picture the answer is the same as for a transparent pixel.
  if (!impl_->image.valid(x, y)) return 0;
  // The colour comes back with alpha divided out again, so a faint pixel can differ slightly from
  // the colour that was drawn.
  return static_cast<Argb>(impl_->image.pixelColor(x, y).rgba());
}
bool Bitmap::DrawOnDC(HDC dc, int x, int y) const {
  return pgr::gdi::PaintOnDC(dc, [&](QPainter& painter) {
    // Source replaces the target's pixels instead of blending, so transparent parts overwrite what
    // was there too.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(x, y, impl_->image);
  });
}

// ---- drawing --------------------------------------------------------------------------------

struct Graphics::Impl {
  QPainter painter;
};

Graphics::Graphics(Bitmap& bitmap) : impl_(std::make_unique<Impl>()) {
  impl_->painter.begin(&bitmap.impl_->image);
  impl_->painter.setRenderHint(QPainter::Antialiasing);
  impl_->painter.setRenderHint(QPainter::TextAntialiasing);
  impl_->painter.setRenderHint(QPainter::SmoothPixmapTransform);
}
// Ends painting while the image still exists; destroy the Graphics before its Bitmap.
Graphics::~Graphics() { impl_->painter.end(); }

void Graphics::FillRectangle(const RectF& rect, Argb colour) {
  impl_->painter.fillRect(GpRect(rect), GpColour(colour));
}
void Graphics::FillRectangleGradient(const RectF& rect, Argb from, PointF p1, Argb to, PointF p2) {
  // p1 and p2 are in the bitmap's coordinates, not relative to the rectangle.
  impl_->painter.fillRect(GpRect(rect), QBrush(GpGradient(from, p1, to, p2)));
}
void Graphics::FillPath(const Path& path, Argb colour) {
  impl_->painter.fillPath(path.impl_->path, GpColour(colour));
}
void Graphics::FillPathGradient(const Path& path, Argb from, PointF p1, Argb to, PointF p2) {
  impl_->painter.fillPath(path.impl_->path, QBrush(GpGradient(from, p1, to, p2)));
}
void Graphics::DrawPath(const Path& path, Argb colour, float width) {
  // The pen is passed in here, so the painter's own pen is left alone.
  impl_->painter.strokePath(path.impl_->path, QPen(GpColour(colour), width));
}
void Graphics::DrawLine(PointF from, PointF to, Argb colour, float width) {
  impl_->painter.setPen(QPen(GpColour(colour), width));
  impl_->painter.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
}
void Graphics::DrawRectangle(const RectF& rect, Argb colour, float width) {
  impl_->painter.setPen(QPen(GpColour(colour), width));
  impl_->painter.setBrush(Qt::NoBrush);
  impl_->painter.drawRect(GpRect(rect));
}
RectF Graphics::MeasureString(const std::u16string& text, const Font& font) const {
  const QFontMetricsF metrics(GpFont(font));
  const QRectF box = metrics.boundingRect(GpText(text));
  // The width is the advance, which counts trailing spaces that the ink box misses. Empty text has
  // width 0 but still the height of a line.
  return RectF{0, 0, static_cast<float>(metrics.horizontalAdvance(GpText(text))),
               static_cast<float>(std::max(box.height(), metrics.height()))};
}
void Graphics::DrawString(const std::u16string& text, const Font& font, const RectF& layout,
                          Argb colour, int flags) {
  QPainter& p = impl_->painter;
  p.setFont(GpFont(font));
  p.setPen(GpColour(colour));
  int align = (flags & kTextCenter) != 0 ? Qt::AlignHCenter : Qt::AlignLeft;
  align |= Qt::AlignTop;
  // Saved here so that the clip ends with this call and does not cut later drawing.
  p.save();
  if ((flags & kTextLineLimit) != 0) p.setClipRect(GpRect(layout));
  p.drawText(GpRect(layout), align | Qt::TextSingleLine, GpText(text));
  p.restore();
}

}  // namespace pgr::ui::gdiplus
