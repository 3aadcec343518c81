// The drawing state: colours and palette, the drawing batch and its changed rectangles,
// the context wrappers, and the brushes and pens made from records.

#include "lib/remotecontrol/hook/hook_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/remotecontrol/hook/hook_draw.h"

// ---- palette and colours --------------------------------------------------------------------------

QddhPalette QddhDefaultPalette() {
  QddhPalette p;
  int n = 0;
  auto put = [&](int r, int g, int b) {
    p.entries[static_cast<std::size_t>(n++)] =
        PALETTEENTRY{static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), 0};
  };
  static const int kFirst[10][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},
                                    {0, 0, 128},   {128, 0, 128}, {0, 128, 128},   {192, 192, 192},
                                    {192, 220, 192}, {166, 202, 240}};
  for (const auto& c : kFirst) put(c[0], c[1], c[2]);
  // The colour cube without its eight corners.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        const bool corner = (r == 0 || r == 5) && (g == 0 || g == 5) && (b == 0 || b == 5);
        if (!corner) put(r * 51, g * 51, b * 51);
      }
  for (int i = 1; i <= 28; ++i) put(i * 255 / 29, i * 255 / 29, i * 255 / 29);
  static const int kLast[10][3] = {{255, 252, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                   {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                   {0, 255, 255},   {255, 255, 255}};
  for (const auto& c : kLast) put(c[0], c[1], c[2]);
  return p;
}

std::uint32_t QddhNearestStandardColour(int r, int g, int b) {
  if (r == g && g == b) {
    if (r < 64) return 0;
    if (r < 160) return 0x808080;
    if (r < 224) return 0xC0C0C0;
    return 0xFFFFFF;
  }
  static const std::uint32_t kTable[32] = {
      0x8080,   0x8080, 0x800080, 0x808000, 0,   0,      0x800080, 0x808000,
      0x80,     0x8000, 0x80,     0x8000,   0,   0,      0x800000, 0x800000,
      0xFFFF,   0xFFFF, 0xFF00FF, 0xFFFF00, 0,   0,      0xFF00FF, 0xFFFF00,
      0xFF,     0xFF00, 0xFF,     0xFF00,   0,   0,      0xFF0000, 0xFF0000};
  int perm = 0;
  if (r < g) perm |= 1;
  if (b > std::min(r, g)) perm |= 2;
  if (b > std::max(r, g)) perm |= 4;
  const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const int mid = r + g + b - hi - lo;
  const int sum = r + g + b;
  int index;
  if (mid - lo >= hi - mid)
    index = perm + (sum >= 384 ? 16 : 0);
  else
    index = perm + 8 + (sum >= 192 ? 16 : 0);
  return kTable[index];
}

std::uint32_t QddhConvertColour(const QddhDrawState& st, std::uint32_t value) {
  if ((value >> 24) == 0xFF) {
    const PALETTEENTRY& e = st.palette.entries[value & 0xFF];
    value = RGB(e.peRed, e.peGreen, e.peBlue);
  }
  value &= 0xFFFFFF;
  if (st.mapMode == -1)
    value |= st.orMask;
  else if (st.mapMode == 1)
    value = QddhNearestStandardColour(GetRValue(value), GetGValue(value), GetBValue(value));
  return value | kQddhPaletteRelative;
}

// ---- changed rectangles ------------------------------------------------------------------------

namespace {

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool Contains(const RECT& a, const RECT& b) {
  return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
}
bool OverlapsOrTouches(const RECT& a, const RECT& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}
std::int64_t Area(const RECT& r) {
  return static_cast<std::int64_t>(r.right - r.left) * (r.bottom - r.top);
}
RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Cuts the strip of `cut` that `by` covers when `by` spans `cut` in one direction and the
// cut leaves a rectangle. True when `cut` changed.
bool CutStrip(RECT& cut, const RECT& by) {
  if (by.left <= cut.left && by.right >= cut.right) {
    if (by.top <= cut.top && by.bottom > cut.top && by.bottom < cut.bottom) {
      cut.top = by.bottom;
      return true;
    }
    if (by.bottom >= cut.bottom && by.top < cut.bottom && by.top > cut.top) {
      cut.bottom = by.top;
      return true;
    }
  }
  if (by.top <= cut.top && by.bottom >= cut.bottom) {
    if (by.left <= cut.left && by.right > cut.left && by.right < cut.right) {
      cut.left = by.right;
      return true;
    }
    if (by.right >= cut.right && by.left < cut.right && by.left > cut.left) {
      cut.right = by.left;
      return true;
    }
  }
  return false;
}

}  // namespace

void QddhDirtyRects::Reset(const RECT& bounds) {
  bounds_ = bounds;
  robin_ = 0;
  slots_.fill(RECT{});
}

bool QddhDirtyRects::Empty() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const RECT& r) { return r.right == 0; });
}

void QddhDirtyRects::Add(RECT r) {
  r.left = std::max(r.left, bounds_.left);
  r.top = std::max(r.top, bounds_.top);
  r.right = std::min(r.right, bounds_.right);
  r.bottom = std::min(r.bottom, bounds_.bottom);
  if (EmptyRect(r)) return;
  for (bool again = true; again;) {
    again = false;
    for (RECT& s : slots_) {
      if (s.right == 0 || !OverlapsOrTouches(s, r)) continue;
      if (Contains(s, r)) return;
      if (Contains(r, s)) {
        s = RECT{};
        continue;
      }
      // Same columns or same rows and touching: one rectangle.
      if ((s.left == r.left && s.right == r.right) || (s.top == r.top && s.bottom == r.bottom)) {
        r = Union(r, s);
        s = RECT{};
        again = true;
        break;
      }
      if (CutStrip(r, s)) {
        again = true;
        break;
      }
      CutStrip(s, r);
    }
  }
  for (RECT& s : slots_)
    if (s.right == 0) {
      s = r;
      return;
    }
  Compact();
  Add(r);
}

void QddhDirtyRects::Compact() {
  const int take = robin_;
  robin_ = (robin_ + 1) % (kSlots - 1);
  const RECT moved = slots_[static_cast<std::size_t>(take)];
  slots_[static_cast<std::size_t>(take)] = RECT{};
  int best = -1;
  std::int64_t bestGrowth = 0;
  for (int i = 0; i < kSlots; ++i) {
    const RECT& s = slots_[static_cast<std::size_t>(i)];
    if (s.right == 0) continue;
    const std::int64_t growth = Area(Union(s, moved)) - Area(s);
    if (best < 0 || growth < bestGrowth) best = i, bestGrowth = growth;
  }
  if (best >= 0) {
    RECT& target = slots_[static_cast<std::size_t>(best)];
    target = Union(target, moved);
  } else {
    slots_[static_cast<std::size_t>(take)] = moved;
  }
}

bool QddhDirtyRects::Pop(RECT& out) {
  for (int i = kSlots - 1; i >= 0; --i) {
    RECT& s = slots_[static_cast<std::size_t>(i)];
    if (s.right == 0) continue;
    out = s;
    s = RECT{};
    return true;
  }
  return false;
}

// ---- the context wrapper -------------------------------------------------------------------------

void QddhDrawContext::Take(HDC dc) {
  if (dc_) Release();
  dc_ = dc;
  if (!dc_) return;
  oldPen_ = SelectObject(dc_, GetStockObject(BLACK_PEN));
  oldBrush_ = SelectObject(dc_, GetStockObject(BLACK_BRUSH));
  oldFont_ = SelectObject(dc_, GetStockObject(SYSTEM_FONT));
  text_ = back_ = initialText_ = initialBack_ = kQddhColourUnset;
  backMode_ = GetBkMode(dc_);
  SetROP2(dc_, R2_COPYPEN);
  mix_ = R2_COPYPEN - 1;
  SelectClipRgn(dc_, nullptr);
  if (window_) SetViewportOrgEx(dc_, -originX_, -originY_, nullptr);
  clip_ = RECT{};
}

void QddhDrawContext::Release() {
  if (!dc_) return;
  if (oldPen_) SelectObject(dc_, oldPen_);
  if (oldBrush_) SelectObject(dc_, oldBrush_);
  if (oldFont_) SelectObject(dc_, oldFont_);
  if (oldBitmap_) SelectObject(dc_, oldBitmap_);
  oldPen_ = oldBrush_ = oldFont_ = oldBitmap_ = nullptr;
  if (initialText_ != kQddhColourUnset) SetTextColor(dc_, initialText_);
  if (initialBack_ != kQddhColourUnset) SetBkColor(dc_, initialBack_);
  SetROP2(dc_, R2_COPYPEN);
  SetBkMode(dc_, OPAQUE);
  if (window_) SetViewportOrgEx(dc_, 0, 0, nullptr);
  MoveToEx(dc_, 0, 0, nullptr);
  SelectClipRgn(dc_, nullptr);
  dc_ = nullptr;
}

void QddhDrawContext::SetClip(const RECT& clip) {
  if (!dc_) return;
  SelectClipRgn(dc_, nullptr);
  IntersectClipRect(dc_, clip.left, clip.top, clip.right, clip.bottom);
  clip_ = clip;
}

void QddhDrawContext::RemoveClip() {
  if (dc_) SelectClipRgn(dc_, nullptr);
}

void QddhDrawContext::SetTextColour(COLORREF c) {
  c &= 0xFFFFFF;
  if (!dc_ || c == text_) return;
  const COLORREF old = SetTextColor(dc_, c);
  if (initialText_ == kQddhColourUnset) initialText_ = old;
  text_ = c;
}

void QddhDrawContext::SetBackColour(COLORREF c) {
  c &= 0xFFFFFF;
  if (!dc_ || c == back_) return;
  const COLORREF old = SetBkColor(dc_, c);
  if (initialBack_ == kQddhColourUnset) initialBack_ = old;
  back_ = c;
}

void QddhDrawContext::SetMix(int mix) {
  if (!dc_ || mix - 1 == mix_) return;
  SetROP2(dc_, mix);
  mix_ = mix - 1;
}

void QddhDrawContext::SetBackMode(int mode) {
  if (!dc_ || mode == backMode_) return;
  SetBkMode(dc_, mode);
  backMode_ = mode;
}

void QddhDrawContext::RestoreBitmap() {
  if (dc_ && oldBitmap_) SelectObject(dc_, oldBitmap_);
  oldBitmap_ = nullptr;
}

bool QddhDrawContext::SelectBitmap(HBITMAP bitmap) {
  if (!dc_ || !bitmap) return false;
  HGDIOBJ old = SelectObject(dc_, bitmap);
  if (!old) return false;
  if (!oldBitmap_) oldBitmap_ = old;
  return true;
}

// ---- records shared by the opcodes -------------------------------------------------------------

namespace qddh {

bool ReadColourRecord(QddhReader& in, ColourRecord& out) {
  const std::uint8_t* p = nullptr;
  if (!in.Bytes(12, p)) return false;
  auto le32 = [](const std::uint8_t* q) {
    return static_cast<std::uint32_t>(q[0]) | static_cast<std::uint32_t>(q[1]) << 8 |
           static_cast<std::uint32_t>(q[2]) << 16 | static_cast<std::uint32_t>(q[3]) << 24;
  };
  out.flags = p[0];
  out.back = le32(p + 4);
  out.text = le32(p + 8);
  return true;
}

void ApplyColours(QddhDrawState& st, QddhDrawContext& dc, const ColourRecord& rec) {
  switch (rec.flags & 0xC0) {
    case 0x00:
    case 0xC0: dc.SetBackMode(TRANSPARENT); break;
    default: dc.SetBackMode(OPAQUE); break;
  }
  const int mix = (rec.flags & 0xC0) == 0x80 ? R2_COPYPEN : (((rec.flags & 0x3F) - 1) & 15) + 1;
  dc.SetMix(mix);
  dc.SetBackColour(QddhConvertColour(st, rec.back));
  dc.SetTextColour(QddhConvertColour(st, rec.text));
}

void ResetColours(QddhDrawContext& dc) {
  dc.SetBackMode(OPAQUE);
  dc.SetMix(R2_COPYPEN);
}

void FreeHolder(QddhObjectHolder& holder) {
  if (holder.object) DeleteObject(holder.object);
  holder.object = nullptr;
}

namespace {

void Rekey(QddhObjectHolder& h, std::uint8_t kind, std::uint32_t k1, std::uint32_t k2,
           std::vector<std::uint8_t> pattern = {}) {
  if (h.valid && h.kind == kind && h.key1 == k1 && h.key2 == k2 && h.pattern == pattern) return;
  FreeHolder(h);
  h.kind = kind;
  h.key1 = k1;
  h.key2 = k2;
  h.pattern = std::move(pattern);
  h.valid = true;
}

std::uint32_t Rgb3(const std::uint8_t* p) { return RGB(p[0], p[1], p[2]); }

// An 8x8 DIB pattern of the record's depth with its colour table, as a packed DIB.
HBRUSH DibPattern(QddhDrawState& st, const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = bytes.size();
  int bits = 0;
  std::vector<RGBQUAD> table;
  std::size_t pixelBytes = 0;
  auto fromPalette = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const PALETTEENTRY& e = st.palette.entries[static_cast<std::size_t>(i)];
      table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
    }
  };
  if (n == 32) {
    bits = 4, pixelBytes = 32;
    fromPalette(16);
  } else if (n == 64) {
    bits = 8, pixelBytes = 64;
    fromPalette(256);
  } else if (n == 80) {
    bits = 4, pixelBytes = 32;
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t c = QddhConvertColour(st, Rgb3(&bytes[32 + 3 * static_cast<std::size_t>(i)]));
      table.push_back(RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0});
    }
  } else if (n == 192) {
    bits = 24, pixelBytes = 192;
  } else {
    return nullptr;
  }
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 8;
  h.biHeight = 8;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biClrUsed = static_cast<DWORD>(table.size());
  std::vector<std::uint8_t> dib(sizeof h + table.size() * sizeof(RGBQUAD) + pixelBytes);
  std::memcpy(dib.data(), &h, sizeof h);
  if (!table.empty()) std::memcpy(dib.data() + sizeof h, table.data(), table.size() * sizeof(RGBQUAD));
  std::memcpy(dib.data() + sizeof h + table.size() * sizeof(RGBQUAD), bytes.data(), pixelBytes);
  return CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
}

HGDIOBJ MakeBrush(QddhDrawState& st, const QddhObjectHolder& h, HDC dc) {
  switch (h.kind & 0xC0) {
    case 0x00:
    case 0x40: {
      const std::uint32_t c = QddhConvertColour(st, h.key1);
      return CreateSolidBrush(GetNearestColor(dc, c & 0xFFFFFF));
    }
    case 0xC0: {
      const int style = static_cast<int>(h.key2 & 31);
      if (style == 31) return nullptr;  // the stock hollow brush
      const std::uint32_t c = QddhConvertColour(st, h.key1);
      return CreateHatchBrush(style, GetNearestColor(dc, c & 0xFFFFFF));
    }
    default: break;
  }
  if (h.pattern.size() == 8) {
    WORD rows[8];
    for (int i = 0; i < 8; ++i) rows[i] = h.pattern[static_cast<std::size_t>(i)];
    HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, rows);
    if (!bitmap) return nullptr;
    HBRUSH brush = CreatePatternBrush(bitmap);
    DeleteObject(bitmap);
    return brush;
  }
  return DibPattern(st, h.pattern);
}

}  // namespace

bool ReadBrush(QddhDrawState& st, QddhReader& in, QddhObjectHolder& holder) {
  if (st.host.initVersion == 7) {
    std::uint16_t flags = 0;
    if (!in.U16(flags)) return false;
    if (flags & 0x1000) {
      Rekey(holder, 0xC0, 0, 31);
      holder.hollow = true;
      return true;
    }
  }
  holder.hollow = false;
  std::uint8_t kind = 0;
  if (!in.U8(kind)) return false;
  holder.originX = kind & 7;
  holder.originY = (kind >> 3) & 7;
  const std::uint8_t* p = nullptr;
  switch (kind & 0xC0) {
    case 0x00:
      if (!in.Bytes(3, p)) return false;
      Rekey(holder, 0x00, Rgb3(p), 0);
      return true;
    case 0x40: {
      std::uint8_t index = 0;
      if (!in.U8(index)) return false;
      Rekey(holder, 0x40, 0xFF000000u | index, 0);
      return true;
    }
    case 0xC0:
      if (!in.Bytes(7, p)) return false;
      // Bit 7 of the style: the colour bytes hold a palette index.
      Rekey(holder, 0xC0, (p[3] & 0x80) ? (0xFF000000u | p[0]) : Rgb3(p), p[3]);
      holder.hollow = (p[3] & 31) == 31;
      return true;
    default: {
      std::uint8_t n = 0;
      if (!in.U8(n)) return false;
      const std::size_t take = std::min<std::size_t>(n, 192);
      if (!in.Bytes(take, p)) return false;
      Rekey(holder, 0x80, n, 0, std::vector<std::uint8_t>(p, p + take));
      return true;
    }
  }
}

void SolidBrushHolder(QddhObjectHolder& holder, std::uint32_t value) {
  Rekey(holder, 0x00, value, 0);
  holder.hollow = false;
  holder.originX = holder.originY = 0;
}

bool ReadPen(QddhReader& in, QddhObjectHolder& holder) {
  std::uint32_t s = 0, colour = 0;
  if (!in.U32(s) || !in.U32(colour)) return false;
  Rekey(holder, 0xFE, s, colour);
  return true;
}

void SelectBrush(QddhDrawState& st, QddhObjectHolder& holder, QddhDrawContext& dc) {
  if (!dc.dc() || !holder.valid) return;
  if (holder.hollow) {
    SelectObject(dc.dc(), GetStockObject(NULL_BRUSH));
    return;
  }
  if (!holder.object) holder.object = MakeBrush(st, holder, dc.dc());
  SetBrushOrgEx(dc.dc(), holder.originX, holder.originY, nullptr);
  SelectObject(dc.dc(), holder.object ? holder.object : GetStockObject(BLACK_BRUSH));
}

void SelectPen(QddhDrawState& st, QddhObjectHolder& holder, QddhDrawContext& dc) {
  if (!dc.dc() || !holder.valid) return;
  if (!holder.object) {
    const std::uint32_t c = QddhConvertColour(st, holder.key2);
    holder.object = CreatePen(static_cast<int>(holder.key1 >> 5), static_cast<int>(holder.key1 & 31),
                              c & 0xFFFFFF);
  }
  SelectObject(dc.dc(), holder.object ? holder.object : GetStockObject(BLACK_PEN));
}

RECT ScreenRect(const QddhDrawState& st) { return RECT{0, 0, st.host.hostWidth, st.host.hostHeight}; }

void Changed(QddhDrawState& st, RECT r) {
  if (!st.drawing) return;
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  if (EmptyRect(r)) return;
  if (st.echo && st.window.dc()) {
    st.window.RemoveClip();
    st.window.SetBackMode(OPAQUE);
    BitBlt(st.window.dc(), r.left, r.top, r.right - r.left, r.bottom - r.top, st.screenDC, r.left,
           r.top, SRCCOPY);
  } else {
    st.dirty.Add(r);
  }
}

}  // namespace qddh

// ---- the state -------------------------------------------------------------------------------------

QddhDrawState::QddhDrawState()
    : bitmaps(std::make_unique<QddhBitmaps>()),
      lines(std::make_unique<QddhLines>()),
      text(std::make_unique<QddhText>()),
      sprites(std::make_unique<QddhSprite>()) {}

QddhDrawState::~QddhDrawState() { QddhDrawClose(*this); }

namespace {

void DeleteShared(QddhDrawState& st) {
  for (HDC* dc : {&st.workDC, &st.screenDC, &st.spriteDC}) {
    if (*dc) DeleteDC(*dc);
    *dc = nullptr;
  }
}

}  // namespace

bool QddhSyncDisplay(QddhDrawState& st) {
  HDC probe = st.host.windowDC;
  st.window.SetOrigin(0, 0);
  if (probe) st.window.Take(probe);
  // The Guest display: its depth decides the colour count and the mapping.
  // Without a window there is nothing to probe: the drawing layer's display is true colour
  // (a memory context would answer with its monochrome default bitmap).
  int bits = 32;
  if (probe) {
    HBITMAP test = CreateCompatibleBitmap(probe, 8, 8);
    BITMAP info{};
    if (test) GetObjectW(test, sizeof info, &info);
    if (test) DeleteObject(test);
    bits = test ? info.bmPlanes * info.bmBitsPixel : st.displayBits;
  }
  if (bits != st.displayBits && bits > 0) {
    DeleteShared(st);
    st.displayBits = bits;
    const int exponent = std::clamp(bits, 1, 24);
    st.displayColors = 1 << exponent;
  }
  for (HDC* dc : {&st.workDC, &st.screenDC, &st.spriteDC})
    if (!*dc) *dc = CreateCompatibleDC(probe);

  const QddhDrawHost& h = st.host;
  if (h.hostWidth != st.screenWidth || h.hostHeight != st.screenHeight ||
      h.hostColors != st.screenColors) {
    st.screenWidth = h.hostWidth;
    st.screenHeight = h.hostHeight;
    st.screenColors = h.hostColors;
    if (st.bitmaps->scratch) DeleteObject(st.bitmaps->scratch);
    st.bitmaps->scratch = nullptr;
    st.bitmaps->scratchW = st.bitmaps->scratchH = 0;
  }
  if (h.hostWidth && h.hostHeight && h.hostColors && probe) {
    // The display is true colour: the Host's palette only names colours, no logical
    // palette is realised.
    if (std::abs(h.hostColors) <= 256) {
      st.palette.version = 0x300;
      st.palette.count = static_cast<std::uint16_t>(std::abs(h.hostColors));
    } else {
      st.palette = QddhDefaultPalette();
    }
  }
  st.window.Release();

  if (!(h.blockFlags & 1)) {
    st.mapMode = 0;
  } else if (h.hostColors != 0 && st.displayColors != 0) {
    st.mapMode = st.displayColors >= 1 && st.displayColors <= 16 &&
                         (h.hostColors > 16 || h.hostColors < -16)
                     ? 1
                     : 0;
  }
  if (st.mapMode != 1 && st.displayColors > 32767 && h.windowDC) {
    // Displays of 15 or 16 bits drop the low bits of dark colours: those are set instead.
    const COLORREF near = GetNearestColor(h.windowDC, RGB(8, 8, 8));
    if (near == 0) st.mapMode = -1, st.orMask = 0x070707;
    else if (near == RGB(0, 8, 0)) st.mapMode = -1, st.orMask = 0x070307;
  }
  return true;
}

namespace qddh {

void BeginBatchCore(QddhDrawState& st) {
  const QddhDrawHost& h = st.host;
  st.view = h.view;
  const bool viewEmpty = st.view.right <= st.view.left || st.view.bottom <= st.view.top;
  st.dirty.Reset(viewEmpty ? ScreenRect(st) : st.view);
  st.drawing = false;
  if (st.workDC && st.screenDC && h.hostBitmap && h.windowDC) {
    st.screen.Take(st.screenDC);
    st.work.Take(st.workDC);
    st.sprite.Take(st.spriteDC);
    st.drawing = st.screen.SelectBitmap(h.hostBitmap);
  }
  st.echo = !viewEmpty;
  st.scaled = false;
  if (st.echo && h.windowWidth && h.windowHeight &&
      (h.windowWidth != st.view.right - st.view.left || h.windowHeight != st.view.bottom - st.view.top)) {
    st.scaled = true;
    st.echo = false;
  }
  st.window.SetOrigin(st.echo ? st.view.left : 0, st.echo ? st.view.top : 0);
  if (h.windowDC) st.window.Take(h.windowDC);
  st.echoAtBegin = st.echo;
  st.echo = st.echo && h.smooth >= 10;
}

void EndBatchCore(QddhDrawState& st) {
  const QddhDrawHost& h = st.host;
  RECT r;
  if (h.smooth > 4 && st.echoAtBegin && !st.echo && st.drawing && st.window.dc()) {
    st.window.RemoveClip();
    st.window.SetBackMode(OPAQUE);
    while (st.dirty.Pop(r))
      BitBlt(st.window.dc(), r.left, r.top, r.right - r.left, r.bottom - r.top, st.screenDC, r.left,
             r.top, SRCCOPY);
  }
  st.window.Release();
  if (!st.echo && h.updateRegion) {
    while (st.dirty.Pop(r)) {
      if (st.scaled) {
        const RECT& v = st.view;
        const int vw = v.right - v.left, vh = v.bottom - v.top;
        RECT c{std::max(r.left, v.left), std::max(r.top, v.top), std::min(r.right, v.right),
               std::min(r.bottom, v.bottom)};
        if (EmptyRect(c) || vw <= 0 || vh <= 0) continue;
        auto sx = [&](int x) {
          return static_cast<int>(static_cast<std::int64_t>(x - v.left) * h.windowWidth / vw);
        };
        auto sy = [&](int y) {
          return static_cast<int>(static_cast<std::int64_t>(y - v.top) * h.windowHeight / vh);
        };
        r = RECT{sx(c.left), sy(c.top), sx(c.right) + 1, sy(c.bottom) + 1};
      } else {
        OffsetRect(&r, -st.view.left, -st.view.top);
      }
      if (EmptyRect(r)) continue;
      HRGN part = CreateRectRgnIndirect(&r);
      CombineRgn(h.updateRegion, h.updateRegion, part, RGN_OR);
      DeleteObject(part);
    }
  }
  st.dirty.Reset(st.dirty.Bounds());
  st.screen.Release();
  st.work.Release();
  st.sprite.Release();
  st.drawing = false;
  st.echo = false;
}

}  // namespace qddh

void QddhBeginDraw(QddhDrawState& st) {
  if (st.batchDepth++ > 0) return;
  qddh::BeginBatchCore(st);
}

void QddhEndDraw(QddhDrawState& st) {
  if (st.batchDepth == 0) return;
  if (--st.batchDepth > 0) return;
  qddh::EndBatchCore(st);
}

// ---- the palette opcode -------------------------------------------------------------------------

namespace {

bool OpSetPalette(QddhDrawState& st, QddhReader& in) {
  std::uint8_t first = 0, last = 0;
  if (!in.U8(first) || !in.U8(last)) return false;
  if (last >= first) {
    const std::uint8_t* p = nullptr;
    const std::size_t n = static_cast<std::size_t>(last - first + 1);
    if (!in.Bytes(3 * n, p)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t c = RGB(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
      if (st.mapMode == 1)
        c = QddhNearestStandardColour(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
      else if (st.mapMode == -1)
        c |= st.orMask;
      st.palette.entries[first + i] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
    }
  }
  qddh::EndBatchCore(st);
  qddh::BeginBatchCore(st);
  for (QddhCacheEntry& e : st.bitmaps->cache) e.realise = true;
  return true;
}

}  // namespace

void QddhRegisterStateOpcodes(QddhDrawOps& table) { table[6] = OpSetPalette; }

void QddhDrawOnInit(QddhDrawState& st) {
  st.pathDataInstalled = false;
  st.bitmapDataInstalled = false;
  // The first records after initialisation repeat zeros.
  QddhBitmaps& b = *st.bitmaps;
  b.waitColours = b.waitPixels = false;
  b.dx = b.dy = b.dw = b.dh = b.sx = b.sy = b.sw = b.sh = 0;
  b.rop = 0;
  b.colours = qddh::ColourRecord{0, 0, 0};
  qddh::FreeHolder(st.lines->frameBrush);
  qddh::FreeHolder(st.lines->pathPen);
  qddh::FreeHolder(st.lines->pathBrush);
  *st.lines = QddhLines{};
}

bool QddhHasAlphaBlend(const QddhDrawState&) { return true; }

void QddhDrawClose(QddhDrawState& st) {
  st.window.Release();
  st.screen.Release();
  st.work.Release();
  st.sprite.Release();
  auto drop = [](auto& handle) {
    if (handle) DeleteObject(handle);
    handle = nullptr;
  };
  if (st.bitmaps) {
    QddhBitmaps& b = *st.bitmaps;
    for (QddhCacheEntry& e : b.cache) {
      drop(e.bitmap);
      e.bits = nullptr;
    }
    drop(b.savedBitmap);
    drop(b.scratch);
    qddh::FreeHolder(b.brush);
  }
  if (st.lines) {
    qddh::FreeHolder(st.lines->frameBrush);
    qddh::FreeHolder(st.lines->pathPen);
    qddh::FreeHolder(st.lines->pathBrush);
  }
  if (st.text) {
    drop(st.text->composition);
    st.text->compositionBits = nullptr;
    drop(st.text->font);
    qddh::FreeHolder(st.text->foreBrush);
    qddh::FreeHolder(st.text->backBrush);
  }
  if (st.sprites) {
    drop(st.sprites->save1);
    drop(st.sprites->save2);
  }
  DeleteShared(st);
}
