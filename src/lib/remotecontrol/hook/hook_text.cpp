// Text: glyphs cached by font slot and placed by index through a composition bitmap, and
// single-byte strings drawn with a logical font.

#include <algorithm>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/hook/hook_draw.h"
#include "lib/session/engine_object.h"
#include "platform/sys/codepage.h"

namespace {

using qddh::Changed;

// Keeps glyph bitmaps and text settings in QddhText and draws two kinds of text from them.
// OpGlyphCache fills the font slots; OpGlyphText ORs a string's cached glyphs into a one-bit
// strip, blits the strip to the screen through brushes and clears the rows it used, because the
// next string relies on a blank strip. OpTextOut uses neither cache nor strip and draws through
// ExtTextOutW with the font ReadFont made last. Many settings a record leaves out keep their
// earlier values, so records are parsed in full even while drawing is off.
constexpr int kStripWidth = 1152;
constexpr int kStripRowBytes = 144;
constexpr int kStripRows = 256;
constexpr std::size_t kStripBytes = kStripRowBytes * kStripRows;
// The bitmap is stored bottom-up, so its top row is the last in memory, at 36720. This offset is
// one row before that, 254 * 144: positions from 1152 up reach the top row, and smaller ones, left
// of the strip's start, fall into the row below it. Rows 0 to 254 fit, enough for a glyph 255 rows
// high.
constexpr std::size_t kStripRow0 = 36576;
// Glyph bitmaps held at most, all slots together.
constexpr std::size_t kGlyphPool = 4u << 20;

void ResetSlot(QddhText& t, std::size_t slot) {
  for (QddhGlyph& g : t.slots[slot]) {
    // The pool counts sizes rounded up to even, so 25 bytes are given back as 26. The min keeps
    // the unsigned total from wrapping below zero.
    t.poolUsed -= std::min(t.poolUsed, (g.bits.size() + 1) & ~std::size_t{1});
    g = QddhGlyph{};
  }
}

bool OpGlyphCache(QddhDrawState& st, QddhReader& in) {
  QddhText& t = *st.text;
  std::uint8_t f = 0, n = 0;
  if (!in.U8(f) || !in.U8(n)) return false;
  // A count of zero means clearing: slots 0 to 49 singly, 255 for all of them, and other values
  // change nothing. The four bytes that follow are read only to move past them.
  if (n == 0) {
    std::uint32_t unused = 0;
    if (!in.U32(unused)) return false;
    if (f < 50) ResetSlot(t, f);
    else if (f == 255)
      for (std::size_t s = 0; s < 50; ++s) ResetSlot(t, s);
    return true;
  }
  const std::size_t slot = f < 50 ? f : 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t a = 0, b = 0;
    if (!in.U32(a) || !in.U32(b)) return false;
    // Rows are padded to whole bytes: width 10 and height 12 take 2 * 12 = 24 bytes.
    const std::size_t size = ((a >> 24) + 7) / 8 * ((a >> 16) & 0xFF);
    const std::uint8_t* p = nullptr;
    if (!in.Bytes(size, p)) return false;
    QddhGlyph& g = t.slots[slot][(b >> 16) & 0xFF];
    // The replaced glyph's share is returned before the new size is tested, so replacing a glyph
    // needs room only for the difference.
    t.poolUsed -= std::min(t.poolUsed, (g.bits.size() + 1) & ~std::size_t{1});
    g = QddhGlyph{};
    g.a = a;
    g.b = static_cast<std::uint16_t>(b & 0xFFFF);
    const std::size_t block = (size + 1) & ~std::size_t{1};
    if (t.poolUsed + block > kGlyphPool) {
      KxDebugTrace("\r\n\r\n;QDDHTC Character memory full, Very very bad.\r\n\r\n");
      // The bitmap bytes are already consumed, so the next entry is read from the right place.
      // This glyph keeps its spacing in g.b but is not present, and so counts as zero pixels wide.
      continue;
    }
    // Copied because p points into the record's buffer, while the glyph is kept beyond it.
    g.bits.assign(p, p + size);
    g.present = true;
    t.poolUsed += block;
  }
  return true;
}

bool MakeComposition(QddhDrawState& st) {
  QddhText& t = *st.text;
  // The strip is made once, on the first string that needs it, and then reused.
  if (t.composition) return true;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[2];
  } info{};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = kStripWidth;
  info.h.biHeight = kStripRows;
  info.h.biPlanes = 1;
  info.h.biBitCount = 1;
  info.h.biClrUsed = 2;
  // Colour 0 stays black from the zeroed structure and colour 1 is white, so set glyph bits act as
  // all ones in the raster operations.
  info.colours[1] = RGBQUAD{255, 255, 255, 0};
  void* bits = nullptr;
  t.composition = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  t.compositionBits = static_cast<std::uint8_t*>(bits);
  if (t.compositionBits) std::memset(t.compositionBits, 0, kStripBytes);
  return t.composition != nullptr;
}

// ORs one glyph byte at strip position q of strip row j.
void OrByte(std::uint8_t* bits, int j, int q, std::uint8_t v) {
  std::uint8_t* row = bits + kStripRow0 - static_cast<std::size_t>(kStripRowBytes) * static_cast<std::size_t>(j);
  const int shift = q & 7;
  // ORing lets overlapping glyphs merge. At q = 1155 the byte is split: its upper five bits go to
  // byte 144 of the row and its lower three to byte 145.
  row[q >> 3] |= static_cast<std::uint8_t>(v >> shift);
  if (shift && (q >> 3) + 1 < 2 * kStripRowBytes)
    row[(q >> 3) + 1] |= static_cast<std::uint8_t>(v << (8 - shift));
}

bool OpGlyphText(QddhDrawState& st, QddhReader& in) {
  QddhText& t = *st.text;
  std::uint8_t flags = 0, slot = 0, n = 0;
  if (!in.U8(flags) || !in.U8(slot) || !in.U8(n)) return false;
  // Each nibble is a raster operation of its own: the low one for the back brush, the high one for
  // the fore brush. 172 is 0xAC, and its high nibble 10 leaves out the fore pass; 204 is 0xCC and
  // runs both.
  int raster = (flags & 3) ? 204 : 172;
  if (flags & 1) {
    if (flags & 2) {
      std::uint8_t r = 0;
      if (!in.U8(r)) return false;
      raster = r;
    }
    if (!in.U32(t.fore)) return false;
  }
  if ((flags & 4) && !in.U32(t.back)) return false;
  std::int16_t v = 0;
  if (flags & 8) {
    if (!in.I16(v)) return false;
    t.x = v;
  }
  if (flags & 0x10) {
    if (!in.I16(v)) return false;
    t.y = v;
  }
  if (flags & 0x20) {
    std::int16_t l = 0, tp = 0, r = 0, b = 0;
    if (!in.I16(l) || !in.I16(tp) || !in.I16(r) || !in.I16(b)) return false;
    t.clip = RECT{l, tp, r, b};
  }
  std::array<std::int8_t, 256> adjust{};
  const std::uint8_t* indices = nullptr;
  if (n > 0) {
    if (flags & 0x80) {
      const std::uint8_t* p = nullptr;
      // One signed adjustment per gap between characters: five characters bring four bytes, and
      // the last one's adjustment stays zero.
      if (!in.Bytes(static_cast<std::size_t>(n - 1), p)) return false;
      for (int i = 0; i + 1 < n; ++i) adjust[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(p[i]);
    }
    if (!in.Bytes(n, indices)) return false;
  }
  if (slot >= 50) return false;
  // Colours, position and clip from the record are already stored here, so an empty string still
  // serves to change them.
  if (n == 0 || !MakeComposition(st)) return true;

  const auto& glyphs = t.slots[slot];
  const QddhGlyph& first = glyphs[indices[0]];
  const int firstOffset = static_cast<std::int8_t>(first.b & 0xFF);
  // The strip starts at the first glyph's start rounded down to a multiple of 16.
  const int start = firstOffset + t.x;
  // Rounds down below zero too: 37 gives 32, -5 gives -16 and -16 stays -16.
  const int strip0 = start >= 0 ? start / 16 * 16 : -((-start + 15) / 16) * 16;
  int r = t.x;
  int minX = 0, maxX = 0, tallest = 0;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const QddhGlyph& g = glyphs[indices[i]];
    const int w = g.present ? g.width() : 0, h = g.present ? g.height() : 0;
    const int xi = r + static_cast<std::int8_t>(g.b & 0xFF);
    // The offset of 1152 leaves room for glyphs that reach left of strip0; OrByte puts those in
    // the row below.
    const int q = xi - strip0 + kStripWidth;
    minX = any ? std::min(minX, xi) : xi;
    maxX = any ? std::max(maxX, xi) : xi;
    any = true;
    if (q < 0) break;
    maxX = std::max(maxX, xi + w);
    // The string ends before it can enter the strip's last 128 columns, which are left for pixels
    // that overhang strip0 on the left.
    if (q + w > 2 * kStripWidth - 128) break;
    tallest = std::max(tallest, h);
    const int columns = (w + 7) / 8;
    for (int c = 0; c < columns; ++c) {
      const int bitsHere = std::min(8, w - 8 * c);
      // Glyph bytes run down one eight-pixel column after another. For width 10 and height 12,
      // bytes 0 to 11 are the left eight pixels and 12 to 23 the other two, masked with 0xC0.
      const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - bitsHere));
      for (int row = 0; row < h; ++row)
        OrByte(t.compositionBits, row, q + 8 * c,
               g.bits[static_cast<std::size_t>(c * h + row)] & mask);
    }
    // The next pen position adds the signed high byte of g.b: pen 100, offset 1, width 7 and high
    // byte 2 give 110 before the adjustment.
    r = xi + w + static_cast<std::int8_t>(g.b >> 8) + adjust[static_cast<std::size_t>(i)];
  }
  RECT ext{std::max(minX, 0), std::max(t.y, 0), std::min(maxX, st.host.hostWidth),
           std::min(t.y + tallest, st.host.hostHeight)};
  if (flags & 0x40) {
    ext.left = std::max(ext.left, t.clip.left);
    ext.right = std::min(ext.right, t.clip.right);
    ext.top = std::max(ext.top, t.clip.top);
    ext.bottom = std::min(ext.bottom, t.clip.bottom);
  }
  if (ext.right <= ext.left || ext.bottom <= ext.top) ext = RECT{};

  if (st.drawing && ext.right > ext.left && st.work.SelectBitmap(t.composition)) {
    // GDI may batch calls, and the strip was written directly in memory, so pending work is
    // flushed before the blits and again after them, before the rows are cleared.
    GdiFlush();
    qddh::ColourRecord fixed;  // opaque background, copy-pen, white background, black text
    qddh::ApplyColours(st, st.screen, fixed);
    st.screen.RemoveClip();
    // As Windows ternary raster indexes, the kBack values change the screen only where the strip
    // is white and the kFore values only where it is black. Nibble 12 gives 0xE2 and 0xB8, plain
    // brush colour, so glyph pixels take t.back and the rest of the box t.fore. Nibble 10 gives
    // 0xAA, the unchanged screen.
    static const int kBack[16] = {0x22, 0x26, 0x2A, 0x2E, 0x62, 0x66, 0x6A, 0x6E,
                                  0xA2, 0xA6, 0xAA, 0xAE, 0xE2, 0xE6, 0xEA, 0xEE};
    static const int kFore[16] = {0x88, 0x89, 0x8A, 0x8B, 0x98, 0x99, 0x9A, 0x9B,
                                  0xA8, 0xA9, 0xAA, 0xAB, 0xB8, 0xB9, 0xBA, 0xBB};
    auto pass = [&](QddhObjectHolder& brush, std::uint32_t value, int index) {
      qddh::SolidBrushHolder(brush, value);
      qddh::SelectBrush(st, brush, st.screen);
      const int L = ext.left, T = ext.top, R = ext.right, B = ext.bottom;
      const int e = L - strip0, row = T - t.y;
      const DWORD code = qddh::Rop(index);
      if (e >= 0) {
        BitBlt(st.screenDC, L, T, R - L, B - T, st.workDC, e, row, code);
      } else {
        // The part left of strip0 sits at the right end of the strip, one row lower. With strip0
        // 32 and L 26, e is -6: six columns come from column 1146 of row + 1, the rest from column
        // 0.
        const int left = std::min(R - L, -e);
        BitBlt(st.screenDC, L, T, left, B - T, st.workDC, e + kStripWidth, row + 1, code);
        if (R - L + e > 0) BitBlt(st.screenDC, strip0, T, R - L + e, B - T, st.workDC, 0, row, code);
      }
    };
    if ((raster & 15) != 10) pass(t.backBrush, t.back, kBack[raster & 15]);
    if ((raster >> 4) != 10) pass(t.foreBrush, t.fore, kFore[raster >> 4]);
    SelectObject(st.screenDC, GetStockObject(BLACK_BRUSH));
    GdiFlush();
    Changed(st, ext);
  }
  // The rows used are cleared for the next string.
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(tallest) + 1, kStripRows);
  if (t.compositionBits)
    std::memset(t.compositionBits + kStripBytes - rows * kStripRowBytes, 0, rows * kStripRowBytes);
  return true;
}

// ---- strings with a logical font ------------------------------------------------------------------

bool ReadFont(QddhDrawState& st, QddhReader& in) {
  QddhText& t = *st.text;
  std::uint8_t length = 0;
  if (!in.U8(length)) return false;
  LOGFONTW f{};
  // The length counts its own byte: 19 means 13 fixed bytes and a 5-byte face name. When the test
  // fails, the font is made from the zeroed structure.
  if (length >= 14 && in.Remaining() >= static_cast<std::size_t>(length - 1)) {
    std::int16_t h = 0, w = 0, esc = 0, ori = 0, weight = 0;
    std::uint8_t pitch = 0, style = 0, prec = 0;
    in.I16(h), in.I16(w), in.I16(esc), in.I16(ori), in.I16(weight);
    in.U8(pitch), in.U8(style), in.U8(prec);
    const std::uint8_t* face = nullptr;
    in.Bytes(static_cast<std::size_t>(length - 14), face);
    f.lfHeight = h, f.lfWidth = w, f.lfEscapement = esc, f.lfOrientation = ori, f.lfWeight = weight;
    f.lfItalic = (style >> 4) & 1;
    f.lfUnderline = (style >> 5) & 1;
    f.lfStrikeOut = (style >> 6) & 1;
    f.lfCharSet = (style & 1) ? 0 : (style & 4) ? 255 : (style & 2) ? 2 : 0;
    f.lfOutPrecision = prec & 15;
    f.lfClipPrecision = prec >> 4;
    f.lfPitchAndFamily = pitch;
    // At most 31 characters are taken, so the zeroed last element still ends the name.
    for (int i = 0; i < std::min(length - 14, 31); ++i) f.lfFaceName[i] = face[i];
  }
  f.lfQuality = 1;
  f.lfPitchAndFamily = static_cast<BYTE>(f.lfPitchAndFamily + 1);
  if (t.font) {
    // GDI does not delete a font that is selected into a device context, so both contexts get a
    // stock font first.
    if (st.screen.dc()) SelectObject(st.screen.dc(), GetStockObject(SYSTEM_FONT));
    if (st.window.dc()) SelectObject(st.window.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(t.font);
  }
  t.font = CreateFontIndirectW(&f);
  return true;
}

bool OpTextOut(QddhDrawState& st, QddhReader& in) {
  QddhText& t = *st.text;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  switch (flags & 3) {
    case 0: case 1: t.textClip = qddh::ScreenRect(st); break;
    case 2: {
      std::int16_t l = 0, tp = 0, r = 0, b = 0;
      if (!in.I16(l) || !in.I16(tp) || !in.I16(r) || !in.I16(b)) return false;
      t.textClip = RECT{l, tp, r, b};
      break;
    }
    // Value 3 keeps the clip of the previous record.
    default: break;
  }
  const bool hasRect = flags & 0x60;
  if (hasRect && (flags & 0x80)) {
    std::uint32_t a = 0, b = 0;
    if (!in.U32(a) || !in.U32(b)) return false;
    t.textRect = RECT{static_cast<LONG>(a & 0xFFFF), static_cast<LONG>(a >> 16),
                      static_cast<LONG>(b & 0xFFFF), static_cast<LONG>(b >> 16)};
  }
  const std::uint8_t* p = nullptr;
  // Bit 8 refers to the spacing half, bytes 12 to 23: with bit 4 all 24 bytes are new, alone it
  // keeps everything. Without bit 8 that half is zeroed, and bit 4 then brings only the first 12
  // bytes.
  if ((flags & 8) && (flags & 4)) {
    if (!in.Bytes(24, p)) return false;
    std::memcpy(t.textColours.data(), p, 24);
  } else if (!(flags & 8)) {
    std::memset(t.textColours.data() + 12, 0, 12);
    if (flags & 4) {
      if (!in.Bytes(12, p)) return false;
      std::memcpy(t.textColours.data(), p, 12);
    }
  }
  std::uint16_t count = 0, x = 0, y = 0;
  if (!in.U16(count)) return false;
  if (count > 0) {
    if (!in.U16(x) || !in.U16(y)) return false;
    if ((flags & 0x10) && !ReadFont(st, in)) return false;
  }
  const std::uint8_t* chars = nullptr;
  if (!in.Bytes(count, chars)) return false;
  // Only now may the handler leave: the font and the stored settings must follow the record even
  // while nothing is drawn.
  if (!st.drawing) return true;

  RECT clip = t.textClip;
  if ((flags & 0x20) && hasRect) {
    clip.left = std::max<LONG>({clip.left, t.textRect.left, 0});
    clip.top = std::max<LONG>({clip.top, t.textRect.top, 0});
    clip.right = std::min(clip.right, t.textRect.right);
    clip.bottom = std::min(clip.bottom, t.textRect.bottom);
    if (clip.right < clip.left || clip.bottom < clip.top) clip = RECT{};
  }
  qddh::ColourRecord colours;
  colours.flags = t.textColours[0];
  colours.back = KxLoadLe32(&t.textColours[4]);
  colours.text = KxLoadLe32(&t.textColours[8]);
  std::u16string text(count, u'\0');
  if (count > 0)
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(chars), count, text.data(), count);
  auto le16 = [&](std::size_t at) {
    return static_cast<int>(t.textColours[at] | t.textColours[at + 1] << 8);
  };
  const int breakExtra = le16(12), breakMark = le16(16), breakCount = le16(20);
  const int extra = static_cast<std::int16_t>(le16(22));
  st.screen.SetClip(clip);
  qddh::ApplyColours(st, st.screen, colours);
  HGDIOBJ oldFont = nullptr;
  if (count > 0 && t.font) oldFont = SelectObject(st.screenDC, t.font);
  if (extra) SetTextCharacterExtra(st.screenDC, extra);
  if (breakExtra) {
    // Zero arguments clear the rounding error GDI carries from one justified string to the next.
    // The error is carried on only when breakMark is half the break count plus one, for example 4
    // with 6 breaks.
    if (breakMark != (breakCount >> 1) + 1) SetTextJustification(st.screenDC, 0, 0);
    SetTextJustification(st.screenDC, breakExtra, breakCount);
  } else {
    SetTextJustification(st.screenDC, 0, 0);
  }
  const UINT options = ((flags & 0x40) ? ETO_OPAQUE : 0u) | ((flags & 0x20) ? ETO_CLIPPED : 0u);
  ExtTextOutW(st.screenDC, x, y, options, hasRect ? &t.textRect : nullptr,
              reinterpret_cast<LPCWSTR>(text.data()), count, nullptr);
  if (extra) SetTextCharacterExtra(st.screenDC, 0);
  if (oldFont) SelectObject(st.screenDC, oldFont);
  qddh::ResetColours(st.screen);
  st.screen.RemoveClip();
  if (count > 0) {
    // The text's extent is not measured, so the whole clip is reported as changed. Without
    // characters only the filled rectangle inside the clip is.
    Changed(st, clip);
  } else if ((flags & 0x40) && hasRect) {
    RECT c;
    if (IntersectRect(&c, &clip, &t.textRect)) Changed(st, c);
  }
  return true;
}

}  // namespace

void QddhRegisterTextOpcodes(QddhDrawOps& table) {
  table[8] = OpTextOut;
  // This opcode is also installed before the initialisation record, so its handler may only fill
  // the cache and must not draw.
  table[18] = OpGlyphCache;
  table[19] = OpGlyphText;
}
