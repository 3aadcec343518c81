// The recorder's drawing and texts: the information page that opens every recording, the
// mouse pointer drawn into each frame, and the recording's date and time texts. Both
// drawing surfaces are windows without a view that keep DIB sections, so their pixels can
// be read directly.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/session/engine_object.h"
#include "platform/gdi/gdi.h"

namespace {

// A drawing surface whose every bitmap is a DIB section.
class DibSurface : public KxWindow {
 public:
  DibSurface() { keepDibSection_ = true; }
};

constexpr BYTE kOutlinePrecision = 8;
constexpr COLORREF kPageGray = 0x777777;
constexpr COLORREF kPageText = 0xFFFFFF;

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

std::u16string FromUtf8(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    std::uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

int BytesPerPixel(int bits) { return bits == 15 ? 2 : bits / 8; }

}  // namespace

// ---- times and names ----

void KxSessionRecordingImpl::TakeTimes() {
  if (timesTaken_) return;
  GetSystemTime(&utcTime_);
  GetLocalTime(&localTime_);
  timesTaken_ = true;
}

std::u16string KxSessionRecordingImpl::FormatDateTime(bool utc, bool fileName) {
  TakeTimes();
  const SYSTEMTIME& t = utc ? utcTime_ : localTime_;
  char text[300];
  std::snprintf(text, sizeof text, fileName ? "%04u-%02u-%02u_%02u-%02u-%02u" : "%04u-%02u-%02u, %02u:%02u:%02u",
                unsigned{t.wYear}, unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond});
  return Ascii(text);
}

std::u16string KxSessionRecordingImpl::FormatLocaleDateTime(bool utc) {
  TakeTimes();
  const SYSTEMTIME& t = utc ? utcTime_ : localTime_;
  std::tm parts{};
  parts.tm_year = t.wYear - 1900;
  parts.tm_mon = t.wMonth - 1;
  parts.tm_mday = t.wDay;
  parts.tm_wday = t.wDayOfWeek;
  parts.tm_hour = t.wHour;
  parts.tm_min = t.wMinute;
  parts.tm_sec = t.wSecond;
  // The user's locale (LC_TIME) gives the names; its time pattern, else 24-hour time.
  char date[200] = {}, time[100] = {};
  if (std::strftime(date, sizeof date, "%A, %d %B %Y", &parts) == 0) date[0] = 0;
  if (std::strftime(time, sizeof time, "%X", &parts) == 0) {
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  }
  return FromUtf8(date) + u", " + FromUtf8(time);
}

// ---- the information page ----

const void* KxSessionRecordingImpl::RenderInfoPage(int width, int height, int bitsPerPixel,
                                                   const std::u16string lines[8], std::size_t* size) {
  if (size != nullptr) *size = 0;
  if (!infoSurface_) infoSurface_ = std::make_unique<DibSurface>();
  KxWindow& surface = *infoSurface_;
  if (!surface.CreateBitmap(width, height, bitsPerPixel) || surface.GetLargeBitmap() == nullptr) return nullptr;

  const std::u16string labels[8] = {u"Host name: ",          u"Host device name: ",        u"Guest device name: ",
                                    u"Guest login name: ",   u"Guest login domain: ",      u"",
                                    u"Recording time (local): ", u"Recording time (UTC): "};
  const std::u16string values[8] = {lines[0], lines[1], lines[2], lines[3], lines[4], u"",
                                    FormatLocaleDateTime(false), FormatDateTime(true, false)};

  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  surface.Lock();
  HGDIOBJ oldBitmap = SelectObject(dc, surface.GetLargeBitmap());
  HBRUSH brush = CreateSolidBrush(kPageGray);
  const RECT page{0, 0, width, height};
  const bool filled = oldBitmap != nullptr && brush != nullptr && FillRect(dc, &page, brush) != 0;
  if (brush != nullptr) DeleteObject(brush);
  if (!filled) {
    if (oldBitmap != nullptr) SelectObject(dc, oldBitmap);
    surface.Unlock();
    DeleteDC(dc);
    return nullptr;
  }
  SetBkColor(dc, kPageGray);
  SetTextColor(dc, kPageText);

  // The largest font of the first face that fits all eight lines into the page.
  static const char16_t* const kFaces[] = {u"Open Sans", u"Arial", u"Calibri", u""};
  HFONT font = nullptr;
  bool ownFont = false;
  int lineHeight = 32, labelColumn = 200;
  for (const char16_t* face : kFaces) {
    int fontSize = std::max(std::min((width / 64) * 2, 40), 10);
    for (;;) {
      HFONT candidate = *face != 0 ? CreateFontW(fontSize, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                                 kOutlinePrecision, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                                 VARIABLE_PITCH, face)
                                   : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      if (candidate == nullptr) break;
      HGDIOBJ before = SelectObject(dc, candidate);
      int labelWidth = 0, lineWidth = 20, height1 = fontSize + 4;
      SIZE extent[8][2] = {};
      for (int i = 0; i < 8; ++i) {
        GetTextExtentPoint32W(dc, labels[i].c_str(), static_cast<int>(labels[i].size()), &extent[i][0]);
        GetTextExtentPoint32W(dc, values[i].c_str(), static_cast<int>(values[i].size()), &extent[i][1]);
        labelWidth = std::max<int>(labelWidth, extent[i][0].cx);
        height1 = std::max<int>({height1, extent[i][0].cy, extent[i][1].cy});
      }
      const int column = labelWidth + 20;
      for (int i = 0; i < 8; ++i) {
        const int needed = extent[i][0].cx + 20 + extent[i][1].cx;
        if (needed > lineWidth) lineWidth = needed + 4;
      }
      SelectObject(dc, before);
      if (fontSize < 11 || (lineWidth <= width && 8 * height1 <= height)) {
        font = candidate;
        ownFont = *face != 0;
        lineHeight = height1;
        labelColumn = column;
        break;
      }
      if (*face != 0) DeleteObject(candidate);
      fontSize = std::max(fontSize - 2, 10);
    }
    if (font != nullptr) break;
  }
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ oldFont = SelectObject(dc, font);
  for (int i = 0; i < 8; ++i) {
    const int y = (i + 1) * lineHeight;
    TextOutW(dc, 20, y, labels[i].c_str(), static_cast<int>(labels[i].size()));
    TextOutW(dc, labelColumn + 20, y, values[i].c_str(), static_cast<int>(values[i].size()));
  }
  GdiFlush();
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  if (ownFont) DeleteObject(font);
  surface.Unlock();
  DeleteDC(dc);
  return surface.GetBits(size);
}

bool KxSessionRecordingImpl::GetInfoPagePalette(std::uint32_t table[256]) {
  return infoSurface_ != nullptr && infoSurface_->GetDIBPalette(table);
}

// ---- the pointer ----

bool KxSessionRecordingImpl::DrawPointer(std::uint8_t* frame, HCURSOR pointer, int x, int y,
                                         const std::uint32_t* palette) {
  const int width = picWidth_, height = picHeight_, row = rowLength_, depth = bitsPerPixel_;
  if (frame == nullptr || pointer == nullptr || (x == -1 && y == -1) || width <= 0 || height <= 0 || row <= 0) {
    return false;
  }
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  const int bytes = BytesPerPixel(depth);
  if (row < width * bytes) return false;

  ICONINFO info{};
  if (!GetIconInfo(pointer, &info)) return false;
  auto release = [&info] {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  };
  BITMAP shape{};
  int pw = 0, ph = 0;
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof shape, &shape) != 0) {
    pw = shape.bmWidth, ph = shape.bmHeight;
  } else if (info.hbmMask != nullptr && GetObjectW(info.hbmMask, sizeof shape, &shape) != 0) {
    // A monochrome pointer's mask holds the AND and the XOR halves one above the other.
    pw = shape.bmWidth, ph = shape.bmHeight / 2;
  }
  const int left = x - static_cast<int>(info.xHotspot), top = y - static_cast<int>(info.yHotspot);
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(left + pw, width), y1 = std::min(top + ph, height);
  if (pw <= 0 || ph <= 0 || x0 >= x1 || y0 >= y1) {
    release();
    return false;
  }

  if (!pointerSurface_) pointerSurface_ = std::make_unique<DibSurface>();
  KxWindow& surface = *pointerSurface_;
  if (pw != pointerWidth_ || ph != pointerHeight_ || depth != pointerDepth_ || surface.GetLargeBitmap() == nullptr) {
    surface.FreeBitmaps();
    surface.CreateBitmap(pw, ph, depth);
    pointerWidth_ = pw, pointerHeight_ = ph, pointerDepth_ = depth;
  }
  std::size_t size = 0;
  auto* bits = surface.GetLargeBitmap() != nullptr && surface.GetBitsPerPixel() == depth
                   ? static_cast<std::uint8_t*>(surface.GetBits(&size))
                   : nullptr;
  const std::size_t surfaceRow = bits != nullptr ? size / static_cast<std::size_t>(ph) : 0;
  if (bits == nullptr || size % static_cast<std::size_t>(ph) != 0 ||
      surfaceRow < static_cast<std::size_t>(pw) * bytes) {
    release();
    return false;
  }
  // The frame is top-down, the surface bottom-up.
  const std::size_t span = static_cast<std::size_t>(x1 - x0) * bytes;
  auto surfaceAt = [&](int fy) { return bits + (ph - 1 - (fy - top)) * surfaceRow + (x0 - left) * bytes; };
  auto frameAt = [&](int fy) { return frame + static_cast<std::size_t>(fy) * row + static_cast<std::size_t>(x0) * bytes; };
  for (int fy = y0; fy < y1; ++fy) std::memcpy(surfaceAt(fy), frameAt(fy), span);

  bool drawn = false;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc != nullptr) {
    HGDIOBJ old = SelectObject(dc, surface.GetLargeBitmap());
    bool colours = true;
    if (depth == 8) {
      RGBQUAD table[256];
      for (int i = 0; palette != nullptr && i < 256; ++i) {
        table[i] = RGBQUAD{static_cast<BYTE>(palette[i]), static_cast<BYTE>(palette[i] >> 8),
                           static_cast<BYTE>(palette[i] >> 16), 0};
      }
      colours = palette != nullptr && SetDIBColorTable(dc, 0, 256, table) >= 256;
    }
    if (old != nullptr && colours) {
      drawn = DrawIconEx(dc, 0, 0, pointer, pw, ph, 0, nullptr, DI_NORMAL) != 0;
      GdiFlush();
    }
    if (old != nullptr) SelectObject(dc, old);
    DeleteDC(dc);
  }
  if (drawn) {
    for (int fy = y0; fy < y1; ++fy) std::memcpy(frameAt(fy), surfaceAt(fy), span);
    lastPointerX_ = x, lastPointerY_ = y;
    lastPointer_ = pointer;
  }
  release();
  return drawn;
}
