#pragma once
// What the program draws with GDI+ on Windows, over QPainter on a 32-bit ARGB image: paths
// of elliptic arcs, pie segments and lines with hit tests, solid and linear-gradient fills,
// pens of fractional width, and texts in fonts sized in points. Angles are GDI+'s: degrees
// measured clockwise from the positive x axis (y grows downwards); one helper turns them
// into Qt's counter-clockwise ones. Everything is drawn anti-aliased.
//
// A Bitmap belongs to its creator; a Graphics draws on one Bitmap while it lives. GUI
// thread only (fonts are Qt's).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ui_types.h"

namespace pgr::ui::gdiplus {

using Argb = std::uint32_t;  // 0xAARRGGBB

struct PointF {
  float x = 0;
  float y = 0;
};
struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// Qt's angle (counter-clockwise degrees) of a GDI+ angle (clockwise degrees).
PGR_UI_API double QtDegrees(float clockwiseDegrees);

class PGR_UI_API Path {
 public:
  Path();
  ~Path();
  Path(const Path& other);
  Path& operator=(const Path& other);

  // An arc of the ellipse inside `bounds` from `start` over `sweep` (clockwise degrees),
  // joined to the figure's last point.
  void AddArc(const RectF& bounds, float start, float sweep);
  void AddLine(PointF from, PointF to);
  // A closed pie segment: centre, arc, back to the centre.
  void AddPie(const RectF& bounds, float start, float sweep);
  // Appends `other`'s figures as figures of their own.
  void AddPath(const Path& other);
  void CloseFigure();
  void Reset();
  bool IsEmpty() const;
  // Whether the point lies inside the path's area (the alternate fill rule).
  bool IsVisible(PointF point) const;
  PointF CurrentPoint() const;

 private:
  friend class Graphics;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Text style bits: GDI+'s FontStyle.
inline constexpr int kFontBold = 1;
inline constexpr int kFontItalic = 2;
inline constexpr int kFontUnderline = 4;
inline constexpr int kFontStrikeout = 8;

struct Font {
  // A family the system lacks, or none, falls back to the generic sans-serif family.
  std::u16string family;
  float points = 10;
  int style = 0;
};

// Text placement in its layout box.
inline constexpr int kTextCenter = 1;
inline constexpr int kTextLineLimit = 2;  // only whole lines

// A 32-bit ARGB picture, transparent black at first.
class PGR_UI_API Bitmap {
 public:
  Bitmap(int width, int height);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  int Width() const;
  int Height() const;
  Argb Pixel(int x, int y) const;
  // Copies the picture to the DC at (x, y); false when the DC cannot draw.
  bool DrawOnDC(HDC dc, int x, int y) const;

 private:
  friend class Graphics;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PGR_UI_API Graphics {
 public:
  explicit Graphics(Bitmap& bitmap);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  void FillRectangle(const RectF& rect, Argb colour);
  // Linear gradient from `from` at `p1` to `to` at `p2`, clamped beyond them.
  void FillRectangleGradient(const RectF& rect, Argb from, PointF p1, Argb to, PointF p2);
  void FillPath(const Path& path, Argb colour);
  void FillPathGradient(const Path& path, Argb from, PointF p1, Argb to, PointF p2);
  void DrawPath(const Path& path, Argb colour, float width);
  void DrawLine(PointF from, PointF to, Argb colour, float width);
  void DrawRectangle(const RectF& rect, Argb colour, float width);
  // The size the text takes in the font on one line.
  RectF MeasureString(const std::u16string& text, const Font& font) const;
  void DrawString(const std::u16string& text, const Font& font, const RectF& layout, Argb colour,
                  int flags);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pgr::ui::gdiplus
