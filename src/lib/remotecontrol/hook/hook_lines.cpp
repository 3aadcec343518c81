// Single pixels, rectangle frames, poly-lines and span paths.

#include <algorithm>
#include <vector>

#include "lib/remotecontrol/hook/hook_draw.h"

namespace {

using qddh::Changed;

// Four signed 16-bit values in the order left, top, right, bottom. The rectangle is written only
// after all four are read, so a record that is cut short leaves the caller's values as they were.
bool ReadRect(QddhReader& in, RECT& r) {
  std::int16_t l = 0, t = 0, rr = 0, b = 0;
  if (!in.I16(l) || !in.I16(t) || !in.I16(rr) || !in.I16(b)) return false;
  r = RECT{l, t, rr, b};
  return true;
}

// A colour field: with the index flag one palette index taken as it is, else three bytes
// converted by the colour mapping.
bool ReadColour(QddhDrawState& st, QddhReader& in, bool index, std::uint32_t& out) {
  const std::uint8_t* p = nullptr;
  if (index) {
    std::uint8_t i = 0;
    if (!in.U8(i)) return false;
    const PALETTEENTRY& e = st.palette.entries[i];
    out = RGB(e.peRed, e.peGreen, e.peBlue) | kQddhPaletteRelative;
    return true;
  }
  if (!in.Bytes(3, p)) return false;
  out = QddhConvertColour(st, RGB(p[0], p[1], p[2]));
  return true;
}

// Position, colour and mix stay in QddhLines between records, and a flag bit marks each field the
// record carries. A field left out keeps its last value: with flags 8 only x changes.
bool OpSetPixel(QddhDrawState& st, QddhReader& in) {
  QddhLines& l = *st.lines;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  std::uint16_t v = 0;
  if (flags & 8) {
    if (!in.U16(v)) return false;
    l.px = v;
  }
  if (flags & 4) {
    if (!in.U16(v)) return false;
    l.py = v;
  }
  if ((flags & 2) && !ReadColour(st, in, flags & 0x10, l.pcolour)) return false;
  if (flags & 1) {
    std::uint8_t mix = 0;
    if (!in.U8(mix)) return false;
    l.pmix = mix;
  }
  // The fields above are stored even when nothing is drawn, so that later records which leave them
  // out still find the right values.
  if (!st.drawing) return true;
  st.screen.RemoveClip();
  // The pixel is combined with the screen by the mix, as a pen stroke of that mix would be,
  // not set to the colour: the record sets the mix around the pixel and puts copy-pen back
  // after it, which has a purpose only if the mix acts on the pixel. Our drawing layer's
  // SetPixel ignores the mix, so the combination is done here.
  const int t = ((l.pmix - 1) & 15);
  const std::uint32_t p = l.pcolour & 0xFFFFFF;
  const COLORREF old = GetPixel(st.screenDC, l.px, l.py);
  // GetPixel fails for a point outside the bitmap or the clip; there is then nothing to combine
  // with and nothing to repaint.
  if (old == CLR_INVALID) return true;
  const std::uint32_t d = old & 0xFFFFFF;
  // Each bit of t admits one of the four combinations of pen and screen bits. Copy-pen is mix 13,
  // so t is 12 and the first two terms give p. XOR is mix 7, so t is 6 and the middle two terms
  // give p ^ d.
  const std::uint32_t mixed = ((t & 8) ? (p & d) : 0) | ((t & 4) ? (p & ~d) : 0) |
                          ((t & 2) ? (~p & d) : 0) | ((t & 1) ? (~p & ~d) : 0);
  SetPixel(st.screenDC, l.px, l.py, mixed & 0xFFFFFF);
  Changed(st, RECT{l.px, l.py, l.px + 1, l.py + 1});
  return true;
}

bool OpFrameRect(QddhDrawState& st, QddhReader& in) {
  QddhLines& l = *st.lines;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  if (flags & 0x80) {
    std::uint32_t code = 0;
    if (!in.U32(code)) return false;
    l.frameRop = static_cast<int>((code >> 16) & 0xFF);
  }
  RECT rect = l.frame;
  switch ((flags >> 5) & 3) {
    case 3: break;
    case 1:
      // An inset of the previous frame. The thicknesses are still those of the earlier record,
      // because this record's own are read further down: frame (0, 0, 100, 50) with both at 2
      // becomes (2, 2, 98, 48).
      rect = RECT{l.frame.left + l.thickA, l.frame.top + l.thickB, l.frame.right - l.thickA,
                  l.frame.bottom - l.thickB};
      break;
    default:
      if (!ReadRect(in, rect)) return false;
      break;
  }
  l.frame = rect;
  switch ((flags >> 3) & 3) {
    case 0: l.frameClip = qddh::ScreenRect(st); break;
    case 3: break;
    default:
      if (!ReadRect(in, l.frameClip)) return false;
      break;
  }
  switch ((flags >> 1) & 3) {
    // The low byte is thickA and the high byte thickB, so 0x0302 gives 2 and 3. Codes 1 to 3 are
    // themselves the thickness for both.
    case 0: {
      std::uint16_t t = 0;
      if (!in.U16(t)) return false;
      l.thickA = t & 0xFF;
      l.thickB = t >> 8;
      break;
    }
    default: l.thickA = l.thickB = (flags >> 1) & 3; break;
  }
  if ((flags & 1) && !qddh::ReadColourRecord(in, l.frameColours)) return false;
  if ((flags & 0x100) && !qddh::ReadBrush(st, in, l.frameBrush)) return false;
  if (!st.drawing) return true;
  st.screen.SetClip(l.frameClip);
  qddh::ApplyColours(st, st.screen, l.frameColours);
  // A raster code that ignores the pattern, such as 0x55, needs no brush, so none is selected for
  // it.
  if (qddh::RopPattern(l.frameRop)) qddh::SelectBrush(st, l.frameBrush, st.screen);
  const int a = l.thickA, b = l.thickB;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The side bands run between the top and bottom bands, so the corners are painted once; an
  // inverting raster code would undo them on a second pass. Rectangle (0, 0, 10, 8) with thickA 1
  // has sides from y 1 to 7.
  const RECT bands[4] = {
      {rect.left, rect.top, rect.left + w, rect.top + a},
      {rect.left, rect.bottom - a, rect.left + w, rect.bottom},
      {rect.left, rect.top + a, rect.left + b, rect.top + a + (h - 2 * a)},
      {rect.right - b, rect.top + a, rect.right, rect.top + a + (h - 2 * a)},
  };
  const DWORD code = qddh::Rop(l.frameRop);
  for (const RECT& r : bands)
    BitBlt(st.screenDC, r.left, r.top, r.right - r.left, r.bottom - r.top, st.screenDC, 0, 0, code);
  qddh::ResetColours(st.screen);
  st.screen.RemoveClip();
  // The bands are reported one by one, so the untouched inside of the frame is not marked as
  // changed.
  for (RECT r : bands) {
    RECT c;
    if (IntersectRect(&c, &r, &l.frameClip)) Changed(st, c);
  }
  return true;
}

// The low four flag bits choose the kind: 6 draws a poly-line at once, 11 only stores the pen or
// brush for opcode 23, 12 and 14 are accepted without reading more, and other values fail the
// record.
bool OpStrokePath(QddhDrawState& st, QddhReader& in) {
  QddhLines& l = *st.lines;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  switch ((flags >> 4) & 3) {
    case 0: l.pathClip = qddh::ScreenRect(st); break;
    case 2: break;
    default:
      if (!ReadRect(in, l.pathClip)) return false;
      break;
  }
  if ((flags & 0x40) && !qddh::ReadColourRecord(in, l.pathColours)) return false;
  const int kind = flags & 15;
  if (kind == 6) {
    if ((flags & 0x400) && !qddh::ReadPen(in, l.pathPen)) return false;
    std::uint16_t count = 2;
    if ((flags & 0x100) && !in.U16(count)) return false;
    std::vector<POINT> points;
    if (flags & 0x200) {
      // The points are checked against the record before any memory is taken for them.
      if (in.Remaining() < 4u * count) {
        in.MarkCut();
        return false;
      }
      points.resize(count);
      for (POINT& p : points) {
        std::int16_t x = 0, y = 0;
        if (!in.I16(x) || !in.I16(y)) return false;
        p = POINT{x, y};
      }
      if (count == 2) l.lastLine = {points[0], points[1]};
    } else {
      // Without points in the record the last two-point line is drawn again, whatever count was
      // read.
      points.assign(l.lastLine.begin(), l.lastLine.end());
    }
    if (!st.drawing || points.size() < 2) return true;
    st.screen.SetClip(l.pathClip);
    qddh::ApplyColours(st, st.screen, l.pathColours);
    qddh::SelectPen(st, l.pathPen, st.screen);
    Polyline(st.screenDC, points.data(), static_cast<int>(points.size()));
    qddh::ResetColours(st.screen);
    st.screen.RemoveClip();
    RECT c;
    const RECT screen = qddh::ScreenRect(st);
    // The whole visible clip is marked as changed, not the bounds of the line.
    if (IntersectRect(&c, &screen, &l.pathClip)) Changed(st, c);
    return true;
  }
  if (kind == 11) {
    l.pathMode = 0;
    if (((flags >> 8) & 3) == 1) {
      if (!qddh::ReadPen(in, l.pathPen)) return false;
      l.pathMode = 1;
    }
    // A record may carry both pen and brush. Both have to be read to stay in step, and the brush
    // then decides the mode.
    if (((flags >> 10) & 3) == 1) {
      if (!qddh::ReadBrush(st, in, l.pathBrush)) return false;
      l.pathMode = 2;
    }
    if (!st.drawing) l.pathMode = 0;
    // Set even when nothing is drawn: opcode 23 fails without it, and its data must still be read
    // through.
    st.pathDataInstalled = true;
    return true;
  }
  return kind == 12 || kind == 14;
}

// A segment is a count n, an ignored u16, a row y and n - 1 pairs of x0 and x1, so n 3 means two
// spans and n 0 or 1 none.
bool OpPathData(QddhDrawState& st, QddhReader& in) {
  if (!st.pathDataInstalled) return false;
  QddhLines& l = *st.lines;
  std::int16_t segments = 0;
  if (!in.I16(segments)) return false;
  // PatBlt takes a raster code and ignores the mix set on the drawing context, so the mix is
  // translated here: 13 (copy-pen) gives 0xF0 and 7 (XOR) gives 0x5A. Mix 16 (white) is masked to
  // index 0 and gives 0xFF.
  static const int kFillRop[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                   0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};
  const bool draw = st.drawing && l.pathMode != 0;
  if (draw) {
    st.screen.SetClip(l.pathClip);
    qddh::ApplyColours(st, st.screen, l.pathColours);
    if (l.pathMode == 1) qddh::SelectPen(st, l.pathPen, st.screen);
    else qddh::SelectBrush(st, l.pathBrush, st.screen);
  }
  RECT touched{0, 0, 0, 0};
  for (int s = 0; s < segments; ++s) {
    std::uint8_t n = 0;
    std::uint16_t unused = 0, y = 0;
    if (!in.U8(n) || !in.U16(unused) || !in.U16(y)) return false;
    for (int i = 1; i < n; ++i) {
      std::uint16_t x0 = 0, x1 = 0;
      if (!in.U16(x0) || !in.U16(x1)) return false;
      if (!draw) continue;
      if (l.pathMode == 1) {
        MoveToEx(st.screenDC, x0, y, nullptr);
        LineTo(st.screenDC, x1, y);
      } else {
        PatBlt(st.screenDC, x0, y, x1 - x0, 1, qddh::Rop(kFillRop[l.pathColours.flags & 15]));
      }
      // Serves only as a flag that something was drawn; the area reported below is the clip within
      // the screen.
      touched = RECT{0, 0, 1, 1};
    }
  }
  if (draw) {
    qddh::ResetColours(st.screen);
    st.screen.RemoveClip();
    if (touched.right) {
      RECT c;
      const RECT screen = qddh::ScreenRect(st);
      if (IntersectRect(&c, &screen, &l.pathClip)) Changed(st, c);
    }
  }
  return true;
}

}  // namespace

void QddhRegisterLineOpcodes(QddhDrawOps& table) {
  // The index is the opcode. Opcode 3 stores the clip, colours and pen or brush that opcode 23
  // draws with, so these two handlers must agree on the path fields of QddhLines.
  table[2] = OpSetPixel;
  table[3] = OpStrokePath;
  table[4] = OpFrameRect;
  table[23] = OpPathData;
}
