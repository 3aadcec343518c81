// Bit-block transfers with their bitmap cache, source data (colour tables, packed pixels,
// tiles) and the saved screen rectangle.

#include <algorithm>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/hook/hook_draw.h"

namespace {

using qddh::Changed;

constexpr int kDataBits[8] = {1, 1, 2, 4, 8, 16, 24, 32};
constexpr int kDibBits[8] = {1, 1, 4, 4, 8, 16, 24, 32};
constexpr std::size_t kColourRoom[8] = {4, 7, 13, 49, 769, 13, 4, 13};
constexpr std::size_t kColourB[8] = {0, 3, 3, 3, 3, 1, 0, 1};
constexpr std::size_t kColourC[8] = {1, 4, 4, 4, 4, 1, 1, 1};
// The largest source the Guest makes: 8192 pixels a side and no more pixels than the
// larger of the Host screen and 4 Mi; beyond that the Host's numbers cannot be a picture
// for its screen, and the memory is not given.
constexpr int kMaxSide = 8192;
constexpr std::int64_t kMaxPixels = 4 << 20;

int Lo(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
int Hi(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }

// Size and format word of an entry's descriptor.
std::uint32_t DescSize(const QddhCacheEntry& e) { return KxLoadLe32(&e.descriptor[4]); }
std::uint16_t DescFormat(const QddhCacheEntry& e) {
  return static_cast<std::uint16_t>(e.descriptor[8] | e.descriptor[9] << 8);
}

void DropBitmap(QddhDrawState& st, QddhCacheEntry& e) {
  st.work.RestoreBitmap();
  if (e.bitmap) DeleteObject(e.bitmap);
  e.bitmap = nullptr;
  e.bits = nullptr;
}

// The DIB header and colour table of the current source.
std::vector<std::uint8_t> SourceHeader(QddhDrawState& st, const QddhCacheEntry& e, int width,
                                       int height, std::uint16_t formatWord) {
  const int f = formatWord & 7;
  const int bits = kDibBits[f];
  std::vector<RGBQUAD> table;
  DWORD compression = BI_RGB;
  std::array<DWORD, 3> masks{};
  const std::size_t got = e.colours.empty() ? 0 : e.colours.size() - 1;
  if (f == 0) {
    table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  } else if (f <= 4) {
    const int size = 1 << bits;
    for (int i = 0; i < size; ++i) {
      std::uint32_t c;
      if (static_cast<std::size_t>(3 * i + 3) <= got) {
        const std::uint8_t* p = &e.colours[1 + 3 * static_cast<std::size_t>(i)];
        c = (formatWord & 0x40) ? (0xFF000000u | p[0]) : RGB(p[0], p[1], p[2]);
      } else {
        c = 0xFF000000u | static_cast<std::uint32_t>(i & 0xFF);
      }
      c = QddhConvertColour(st, c);
      table.push_back(RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0});
    }
  } else if (f == 5 || f == 7) {
    if (got >= 12) {
      compression = BI_BITFIELDS;
      for (int i = 0; i < 3; ++i) masks[static_cast<std::size_t>(i)] = KxLoadLe32(&e.colours[1 + 4 * static_cast<std::size_t>(i)]);
    }
  }
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biCompression = compression;
  h.biClrUsed = static_cast<DWORD>(table.size());
  std::vector<std::uint8_t> out(sizeof h + (compression == BI_BITFIELDS ? 12 : 0) +
                                table.size() * sizeof(RGBQUAD));
  std::memcpy(out.data(), &h, sizeof h);
  if (compression == BI_BITFIELDS) std::memcpy(out.data() + sizeof h, masks.data(), 12);
  if (!table.empty()) std::memcpy(out.data() + sizeof h, table.data(), table.size() * sizeof(RGBQUAD));
  return out;
}

void Realise(QddhDrawState& st) {
  QddhBitmaps& b = *st.bitmaps;
  QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
  e.realise = false;
  if (b.width <= 0 || b.height <= 0) return;
  const auto header = SourceHeader(st, e, b.width, b.height, b.format);
  const auto* info = reinterpret_cast<const BITMAPINFO*>(header.data());
  const int f = b.format & 7;
  if (!b.changed && e.bitmap && e.bits && kDibBits[f] <= 8 && f != 0) {
    // Same picture: only its colours are new.
    if (st.work.SelectBitmap(e.bitmap)) {
      SetDIBColorTable(st.workDC, 0, info->bmiHeader.biClrUsed,
                       reinterpret_cast<const RGBQUAD*>(header.data() + sizeof(BITMAPINFOHEADER)));
    }
  } else {
    void* bits = nullptr;
    HBITMAP fresh = CreateDIBSection(st.workDC, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (fresh && !b.changed && e.bits) std::memcpy(bits, e.bits, b.pixelBytes);
    DropBitmap(st, e);
    e.bitmap = fresh;
    e.bits = static_cast<std::uint8_t*>(bits);
  }
  b.received = 0;
}

// The source's rows came top-down (and for version 7 unpadded): lay them out as the
// bottom-up DIB holds them, once.
void FinishSource(QddhDrawState& st) {
  QddhBitmaps& b = *st.bitmaps;
  QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
  b.waitPixels = false;
  if (!e.bits) return;
  const std::size_t stride = static_cast<std::size_t>(b.stride);
  const std::size_t rows = static_cast<std::size_t>(b.height);
  if (st.host.initVersion == 7) {
    const std::size_t raw = static_cast<std::size_t>(b.unpackedRowBytes);
    if (raw < stride && raw <= 131071) {
      for (std::size_t r = rows; r-- > 0;) {
        std::memmove(e.bits + r * stride, e.bits + r * raw, raw);
        std::memset(e.bits + r * stride + raw, 0, stride - raw);
      }
    }
  }
  if (!(b.format & 0x80)) {
    std::vector<std::uint8_t> tmp(stride);
    for (std::size_t r = 0; r < rows / 2; ++r) {
      std::uint8_t* x = e.bits + r * stride;
      std::uint8_t* y = e.bits + (rows - 1 - r) * stride;
      std::memcpy(tmp.data(), x, stride);
      std::memcpy(x, y, stride);
      std::memcpy(y, tmp.data(), stride);
    }
    b.format |= 0x80;
    e.descriptor[8] |= 0x80;
  }
  if ((b.format & 7) == 0 && (st.host.initFlags & 0x20)) {
    // A device monochrome bitmap: drawn with the context's text and background colours.
    HBITMAP mono = CreateBitmap(b.width, b.height + 1, 1, 1, nullptr);
    if (mono) {
      const auto header = SourceHeader(st, e, b.width, b.height, b.format);
      SetDIBits(st.workDC, mono, 1, static_cast<UINT>(b.height), e.bits,
                reinterpret_cast<const BITMAPINFO*>(header.data()), DIB_RGB_COLORS);
      DropBitmap(st, e);
      e.bitmap = mono;
    }
  }
  e.updated = true;
  GdiFlush();
}

// The scratch bitmap in the sprite context, reused while the need fits and is at least a
// quarter of it in each direction.
bool Scratch(QddhDrawState& st, int w, int h) {
  QddhBitmaps& b = *st.bitmaps;
  if (b.scratch && w <= b.scratchW && h <= b.scratchH && 4 * w >= b.scratchW && 4 * h >= b.scratchH)
    return st.sprite.SelectBitmap(b.scratch);
  if (b.scratch) {
    st.sprite.RestoreBitmap();
    DeleteObject(b.scratch);
  }
  b.scratch = CreateCompatibleBitmap(st.host.windowDC ? st.host.windowDC : st.screenDC, w, h);
  b.scratchW = b.scratch ? w : 0;
  b.scratchH = b.scratch ? h : 0;
  return b.scratch && st.sprite.SelectBitmap(b.scratch);
}

void DropScratch(QddhDrawState& st) {
  QddhBitmaps& b = *st.bitmaps;
  if (!b.scratch) return;
  st.sprite.RestoreBitmap();
  DeleteObject(b.scratch);
  b.scratch = nullptr;
  b.scratchW = b.scratchH = 0;
}

void Transfer(QddhDrawState& st, HDC src, int sx, int sy) {
  QddhBitmaps& b = *st.bitmaps;
  HDC dst = st.screenDC;
  const DWORD code = qddh::Rop(b.rop);
  const int mode = b.colours.flags & 0xC0;
  const bool same = b.sw == b.dw && b.sh == b.dh;
  if (mode == 0x80) {
    const BYTE alpha = static_cast<BYTE>((b.colours.back >> 8) & 0xFF);
    const BYTE perPixel = (b.colours.back & 1) ? AC_SRC_ALPHA : 0;
    AlphaBlend(dst, b.dx, b.dy, b.dw, b.dh, src, sx, sy, b.sw, b.sh,
               BLENDFUNCTION{AC_SRC_OVER, 0, alpha, perPixel});
    return;
  }
  if (mode == 0xC0) {
    const COLORREF key = GetNearestColor(src, QddhConvertColour(st, b.colours.back) & 0xFFFFFF);
    if (b.rop == 0xCC) {
      TransparentBlt(dst, b.dx, b.dy, b.dw, b.dh, src, sx, sy, b.sw, b.sh, key);
      return;
    }
    // Through a mask: 1 where the source has the key colour.
    HBITMAP mask = CreateBitmap(b.dw, b.dh + 1, 1, 1, nullptr);
    HDC maskDC = CreateCompatibleDC(nullptr);
    if (!mask || !maskDC || !Scratch(st, b.dw, b.dh)) {
      if (mask) DeleteObject(mask);
      if (maskDC) DeleteDC(maskDC);
      return;
    }
    HGDIOBJ oldMask = SelectObject(maskDC, mask);
    const COLORREF oldBk = SetBkColor(src, key);
    StretchBlt(maskDC, 0, 0, b.dw, b.dh, src, sx, sy, b.sw, b.sh, SRCCOPY);
    SetBkColor(src, oldBk);
    HDC scratch = st.spriteDC;
    SetTextColor(scratch, GetTextColor(dst));
    SetBkColor(scratch, GetBkColor(dst));
    SelectObject(scratch, GetCurrentObject(dst, OBJ_BRUSH));
    if (qddh::RopDest(b.rop)) BitBlt(scratch, 0, 0, b.dw, b.dh, dst, b.dx, b.dy, SRCCOPY);
    StretchBlt(scratch, 0, 0, b.dw, b.dh, src, sx, sy, b.sw, b.sh, code);
    SelectObject(scratch, GetStockObject(BLACK_BRUSH));
    const COLORREF t1 = SetTextColor(scratch, 0), b1 = SetBkColor(scratch, RGB(255, 255, 255));
    const COLORREF t2 = SetTextColor(dst, 0), b2 = SetBkColor(dst, RGB(255, 255, 255));
    BitBlt(scratch, 0, 0, b.dw, b.dh, maskDC, 0, 0, 0x00220326);
    BitBlt(dst, b.dx, b.dy, b.dw, b.dh, maskDC, 0, 0, SRCAND);
    BitBlt(dst, b.dx, b.dy, b.dw, b.dh, scratch, 0, 0, SRCPAINT);
    SetTextColor(scratch, t1), SetBkColor(scratch, b1);
    SetTextColor(dst, t2), SetBkColor(dst, b2);
    SelectObject(maskDC, oldMask);
    DeleteDC(maskDC);
    DeleteObject(mask);
    DropScratch(st);
    return;
  }
  if (same)
    BitBlt(dst, b.dx, b.dy, b.dw, b.dh, src, sx, sy, code);
  else
    StretchBlt(dst, b.dx, b.dy, b.dw, b.dh, src, sx, sy, b.sw, b.sh, code);
}

void DrawTransfer(QddhDrawState& st) {
  QddhBitmaps& b = *st.bitmaps;
  if (!st.drawing) {
    if (b.entry == 0) DropBitmap(st, b.cache[0]);
    return;
  }
  st.screen.RemoveClip();
  qddh::ApplyColours(st, st.screen, b.colours);
  if (qddh::RopPattern(b.rop)) qddh::SelectBrush(st, b.brush, st.screen);
  RECT r{b.dx, b.dy, b.dx + b.dw, b.dy + b.dh};
  if (!qddh::RopSource(b.rop)) {
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    PatBlt(st.screenDC, r.left, r.top, r.right - r.left, r.bottom - r.top, qddh::Rop(b.rop));
  } else if (b.screenSource) {
    if (st.host.noScreenEcho && Scratch(st, std::max(b.sw, 1), std::max(b.sh, 1))) {
      BitBlt(st.spriteDC, 0, 0, b.sw, b.sh, st.screenDC, b.sx, b.sy, SRCCOPY);
      Transfer(st, st.spriteDC, 0, 0);
    } else {
      Transfer(st, st.screenDC, b.sx, b.sy);
    }
  } else {
    QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
    if (b.height != 0 && e.bitmap && st.work.SelectBitmap(e.bitmap)) {
      GdiFlush();
      Transfer(st, st.workDC, b.sx, b.sy);
    }
    if (b.entry == 0) DropBitmap(st, e);
  }
  qddh::ResetColours(st.screen);
  Changed(st, r);
}

bool OpBitBlt(QddhDrawState& st, QddhReader& in) {
  QddhBitmaps& b = *st.bitmaps;
  st.bitmapDataInstalled = true;
  b.waitColours = b.waitPixels = false;
  const bool v7 = st.host.initVersion == 7;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  const bool screenSource = flags & 0x1000;
  const bool capture = (flags & 2) && (st.host.initFlags & 4);
  if (!screenSource && !capture) {
    if (flags & 1) {
      if (v7) {
        std::uint32_t code = 0;
        if (!in.U32(code)) return false;
        b.rop = static_cast<int>((code >> 16) & 0xFF);
      } else {
        std::uint8_t i = 0;
        if (!in.U8(i)) return false;
        b.rop = i;
      }
    }
    if ((flags & 0x80) && !qddh::ReadBrush(st, in, b.brush)) return false;
  }
  bool descriptor = false;
  std::array<std::uint8_t, 12> desc{};
  int colourCount = -1;
  b.screenSource = screenSource;
  if (!screenSource) {
    std::uint16_t field = 0;
    if (v7) {
      if (!in.U16(field)) return false;
      descriptor = field & 0x4080;
    } else {
      std::uint8_t f8 = 0;
      if (!in.U8(f8)) return false;
      field = f8;
      descriptor = f8 & 0x80;
    }
    b.entry = field & 0x7F;
    if (descriptor) {
      const std::uint8_t* p = nullptr;
      if (!v7 && b.entry < 127 && (st.host.initFlags & 8)) {
        if (!in.Bytes(12, p)) return false;
        std::memcpy(desc.data(), p, 12);
      } else {
        if (!in.Bytes(6, p)) return false;
        std::memcpy(desc.data() + 4, p, 6);
      }
    }
    if (flags & 0x2000) {
      std::uint8_t c = 0;
      if (!in.U8(c)) return false;
      colourCount = c;
    }
  }
  if ((flags & 0x40) && !qddh::ReadColourRecord(in, b.colours)) return false;
  std::uint32_t v = 0;
  QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
  const std::uint32_t descSize = descriptor ? KxLoadLe32(&desc[4]) : (e.hasDescriptor ? DescSize(e) : 0);
  switch ((flags >> 2) & 3) {
    case 1: case 3: if (!in.U32(v)) return false; b.dx = Lo(v), b.dy = Hi(v); break;
    case 2: b.dx = b.dy = 0; break;
    default: break;
  }
  switch ((flags >> 4) & 3) {
    case 1: if (!in.U32(v)) return false; b.dw = Lo(v), b.dh = Hi(v); break;
    case 2: b.dw = static_cast<int>(descSize & 0xFFFF), b.dh = static_cast<int>(descSize >> 16); break;
    case 3: b.dw = b.dh = 8; break;
    default: break;
  }
  switch ((flags >> 8) & 3) {
    case 1: case 3: if (!in.U32(v)) return false; b.sx = Lo(v), b.sy = Hi(v); break;
    case 2: b.sx = b.sy = 0; break;
    default: break;
  }
  switch ((flags >> 10) & 3) {
    case 1: if (!in.U32(v)) return false; b.sw = Lo(v), b.sh = Hi(v); break;
    case 2: b.sw = b.dw, b.sh = b.dh; break;
    case 3: b.sw = static_cast<int>(descSize & 0xFFFF), b.sh = static_cast<int>(descSize >> 16); break;
    default: break;
  }

  if (screenSource) {
    b.width = st.host.hostWidth;
    b.height = st.host.hostHeight;
    DrawTransfer(st);
    return true;
  }

  if (capture) {
    DropBitmap(st, e);
    const int w = b.sw, h = b.sh;
    if (w > 0 && h > 0 && w <= st.host.hostWidth && h <= st.host.hostHeight && st.drawing) {
      const bool mono = descriptor && (desc[8] & 7) == 0;
      e.bitmap = mono ? CreateBitmap(w, h, 1, 1, nullptr)
                      : CreateCompatibleBitmap(st.host.windowDC, w, h);
      if (e.bitmap && st.work.SelectBitmap(e.bitmap))
        BitBlt(st.workDC, 0, 0, w, h, st.screenDC, b.sx, b.sy, SRCCOPY);
      e.updated = true;
    }
    if (descriptor) {
      e.descriptor = desc;
      e.hasDescriptor = true;
    }
    // Colour data it announces are still taken (and dropped) by opcode 24.
    if (colourCount >= 0 && descriptor) {
      const int f = desc[8] & 7;
      b.colourExpected = std::min(kColourRoom[f], static_cast<std::size_t>(colourCount) * kColourB[f] + kColourC[f]);
      e.colours.assign(1, static_cast<std::uint8_t>(colourCount));
      b.colourReceived = 1;
      b.waitColours = b.colourExpected > 1;
      b.width = 0;  // nothing to realise or draw
    }
    return true;
  }

  // Source preparation.
  const std::uint32_t size = descSize;
  b.width = static_cast<int>(size & 0xFFFF);
  b.height = static_cast<int>(size >> 16);
  b.format = descriptor ? static_cast<std::uint16_t>(desc[8] | desc[9] << 8) : (e.hasDescriptor ? DescFormat(e) : 0);
  const int f = b.format & 7;
  const std::size_t stride = std::max<std::size_t>(
      4, ((static_cast<std::size_t>(b.width) * static_cast<std::size_t>(kDibBits[f]) + 31) & ~std::size_t{31}) / 8);
  b.stride = static_cast<int>(stride);
  b.pixelBytes = static_cast<std::size_t>(b.height) * stride;
  b.unpackedRowBytes = (b.width * kDataBits[f] + 7) / 8;
  b.dataBytes = st.host.initVersion == 7
                    ? static_cast<std::size_t>(b.height) * static_cast<std::size_t>(b.unpackedRowBytes)
                    : b.pixelBytes;
  const std::int64_t pixels = static_cast<std::int64_t>(b.width) * b.height;
  const bool tooBig = b.width > kMaxSide || b.height > kMaxSide ||
                      pixels > std::max<std::int64_t>(kMaxPixels, static_cast<std::int64_t>(st.host.hostWidth) * st.host.hostHeight);
  if (descriptor) {
    b.changed = b.entry == 0 || st.host.apiVersion < 0x07320100 || !e.hasDescriptor ||
                DescSize(e) != KxLoadLe32(&desc[4]) || (DescFormat(e) & 0x7F) != ((desc[8] | desc[9] << 8) & 0x7F);
    if (b.changed || f == 0 || colourCount > 0) DropBitmap(st, e);
    e.descriptor = desc;
    e.hasDescriptor = true;
    e.colours.assign(1, 0);
    b.colourExpected = 1;
    if (colourCount >= 0) {
      b.colourExpected = std::min(kColourRoom[f], static_cast<std::size_t>(colourCount) * kColourB[f] + kColourC[f]);
      e.colours[0] = static_cast<std::uint8_t>(colourCount);
    }
    b.colourReceived = 1;
    if (tooBig) {
      // Refused: its data are still read and dropped.
      DropBitmap(st, e);
      e.hasDescriptor = false;
      b.width = b.height = 0;
      b.pixelBytes = b.dataBytes = 0;
    }
  } else {
    b.changed = false;
  }
  b.tileRowBytes = st.host.tileWidth[static_cast<std::size_t>(f)] * static_cast<std::size_t>(kDataBits[f]) / 8;
  b.tileHeight = st.host.tileHeight[static_cast<std::size_t>(f)];
  b.bandStart = b.column = 0;
  b.received = 0;

  if (descriptor && b.colourExpected > 1) {
    b.waitColours = true;
    return true;
  }
  if (descriptor || e.realise) Realise(st);
  if (descriptor && b.pixelBytes > 0 && e.bits) {
    b.waitPixels = true;
    return true;
  }
  if (descriptor && b.pixelBytes > 0) return true;  // no bitmap: its data are dropped
  DrawTransfer(st);
  return true;
}

void AppendPixels(QddhDrawState& st, const std::uint8_t* data, std::size_t size) {
  QddhBitmaps& b = *st.bitmaps;
  QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
  if (!b.waitPixels || !e.bits) return;
  const std::size_t want = std::min(b.dataBytes, b.pixelBytes);
  const std::size_t take = std::min(size, want - b.received);
  std::memcpy(e.bits + b.received, data, take);
  b.received += take;
  if (b.received >= want) {
    FinishSource(st);
    DrawTransfer(st);
  }
}

bool OpBitmapData(QddhDrawState& st, QddhReader& in) {
  if (!st.bitmapDataInstalled) return false;
  QddhBitmaps& b = *st.bitmaps;
  std::uint16_t w = 0;
  if (!in.U16(w)) return false;
  if (b.waitColours) {
    const std::uint8_t* p = nullptr;
    if (!in.Bytes(w, p)) return false;
    QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
    const std::size_t take = std::min<std::size_t>(w, b.colourExpected - b.colourReceived);
    e.colours.insert(e.colours.end(), p, p + take);
    b.colourReceived += take;
    if (b.colourReceived >= b.colourExpected) {
      b.waitColours = false;
      if (b.width <= 0) return true;  // a screen capture's colours
      Realise(st);
      if (b.pixelBytes > 0 && e.bits)
        b.waitPixels = true;
      else if (b.pixelBytes == 0)
        DrawTransfer(st);
    }
    return true;
  }
  if ((w >> 8) == 0xFF) {
    if (st.host.resetBitmapUnpacker) st.host.resetBitmapUnpacker(w & 0xFF);
    if (!in.U16(w)) return false;
  }
  const std::uint8_t* p = nullptr;
  if (!in.Bytes(w & 0x7FFF, p)) return false;
  if (!b.waitPixels) return true;  // nothing due: dropped
  if (st.host.feedBitmapUnpacker)
    st.host.feedBitmapUnpacker(w, p);
  else
    AppendPixels(st, p, w & 0x7FFF);
  return true;
}

bool OpSaveBits(QddhDrawState& st, QddhReader& in) {
  QddhBitmaps& b = *st.bitmaps;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  if (flags & 1) {
    std::int16_t l = 0, t = 0, r = 0, bo = 0;
    if (!in.I16(l) || !in.I16(t) || !in.I16(r) || !in.I16(bo)) return false;
    b.saved = RECT{l, t, r, bo};
    if (b.savedBitmap) {
      st.work.RestoreBitmap();
      DeleteObject(b.savedBitmap);
      b.savedBitmap = nullptr;
    }
    const int w = r - l, h = bo - t + 1;
    // A rectangle that cannot lie on the Host screen gets no bitmap.
    if (w <= 0 || h <= 0 || w > st.host.hostWidth || h > st.host.hostHeight + 1) return true;
    b.savedBitmap = CreateCompatibleBitmap(st.host.windowDC ? st.host.windowDC : st.screenDC, w, h);
    if (st.drawing && b.savedBitmap && st.work.SelectBitmap(b.savedBitmap))
      BitBlt(st.workDC, 0, 0, w, h, st.screenDC, l, t, SRCCOPY);
    return true;
  }
  if (flags & 2) {
    if (!st.drawing || !b.savedBitmap || !st.work.SelectBitmap(b.savedBitmap)) return true;
    const RECT& s = b.saved;
    const int w = s.right - s.left, h = s.bottom - s.top + 1;
    st.screen.RemoveClip();
    st.screen.SetBackMode(OPAQUE);
    BitBlt(st.screenDC, s.left, s.top, w, h, st.workDC, 0, 0, SRCCOPY);
    Changed(st, RECT{s.left, s.top, s.right, s.top + h});
  }
  return true;
}

}  // namespace

void QddhRegisterBitmapOpcodes(QddhDrawOps& table) {
  table[1] = OpSaveBits;
  table[7] = OpBitBlt;
  table[24] = OpBitmapData;
}

void QddhBitmapDataDelivered(QddhDrawState& st, const std::uint8_t* data, std::size_t size) {
  AppendPixels(st, data, size);
}

bool QddhTilesDue(const QddhDrawState& st) {
  const QddhBitmaps& b = *st.bitmaps;
  return b.waitPixels && st.host.tileSlotCount > 0 && b.tileRowBytes > 0 && b.tileHeight > 0 &&
         b.tileRowBytes * b.tileHeight <= st.host.tileSlotSize;
}

void QddhPlaceTiles(QddhDrawState& st, const std::uint8_t* tiles, std::size_t tileBytes,
                    const std::uint16_t* indices, std::size_t count) {
  if (!QddhTilesDue(st)) return;
  QddhBitmaps& b = *st.bitmaps;
  QddhCacheEntry& e = b.cache[static_cast<std::size_t>(b.entry)];
  const std::size_t tileSize = b.tileRowBytes * b.tileHeight;
  const std::size_t rowData = static_cast<std::size_t>(b.unpackedRowBytes);
  const std::size_t rows = static_cast<std::size_t>(b.height);
  std::size_t newLeft = tiles ? tileBytes / tileSize : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t slotIndex = (indices[i] & 0x7FFFu) & (st.host.tileSlotCount - 1);
    std::uint8_t* slot = st.host.tileSlots + slotIndex * st.host.tileSlotSize;
    if (indices[i] & 0x8000) {
      if (newLeft == 0) return;  // new contents used up
      --newLeft;
      std::memcpy(slot, tiles + newLeft * tileSize, tileSize);
    }
    const std::size_t width = std::min(b.tileRowBytes, rowData - b.column);
    for (std::size_t r = 0; r < b.tileHeight && b.bandStart + r < rows; ++r)
      std::memcpy(e.bits + (b.bandStart + r) * static_cast<std::size_t>(b.stride) + b.column,
                  slot + r * b.tileRowBytes, width);
    b.column += b.tileRowBytes;
    if (b.column >= rowData) {
      b.column = 0;
      b.bandStart += b.tileHeight;
      if (b.bandStart >= rows) {
        FinishSource(st);
        DrawTransfer(st);
        return;
      }
    }
  }
}

int QddhTransferFormat(const QddhDrawState& st) { return st.bitmaps->format & 7; }

bool QddhCacheDescriptor(const QddhDrawState& st, int entry, std::uint8_t out[12]) {
  if (entry < 1 || entry > 127) return false;
  const QddhCacheEntry& e = st.bitmaps->cache[static_cast<std::size_t>(entry)];
  if (!e.hasDescriptor) return false;
  std::memcpy(out, e.descriptor.data(), 12);
  return true;
}

namespace qddh {

void CopyCacheEntry(QddhDrawState& st, int n, HDC dest, int x, int y, int w, int h, int rop) {
  if (n < 0 || n > 127 || w <= 0 || h <= 0) return;
  QddhCacheEntry& e = st.bitmaps->cache[static_cast<std::size_t>(n)];
  if (!e.bitmap || !st.work.SelectBitmap(e.bitmap)) return;
  const std::uint32_t size = e.hasDescriptor ? DescSize(e) : 0;
  const int sw = static_cast<int>(size & 0xFFFF), sh = static_cast<int>(size >> 16);
  if (sw == w && sh == h)
    BitBlt(dest, x, y, w, h, st.workDC, 0, 0, Rop(rop));
  else
    StretchBlt(dest, x, y, w, h, st.workDC, 0, 0, sw, sh, Rop(rop));
}

}  // namespace qddh
