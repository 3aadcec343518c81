// Copies from a bitmap that a window's paint shows straight from the bitmap's memory: what
// reaches the widget, what stays in the window's surface, and the copies that keep going
// through the surface.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <QImage>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

// What the window draws in WM_PAINT, given the paint DC and a memory DC holding the bitmap.
std::function<void(HDC dc, HDC memory)> g_straightDraw;
HDC g_straightMemory = nullptr;

LRESULT StraightPaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && g_straightDraw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    g_straightDraw(dc, g_straightMemory);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr int kStraightWidth = 200;
constexpr int kStraightHeight = 127;
constexpr RECT kStraightDirty{40, 30, 100, 80};
const QColor kStraightOld(0, 0, 200);
const QColor kStraightOver(0, 160, 0);
constexpr RECT kSpot{50, 40, 70, 60};  // drawn over a straight copy

// The bitmap's pixel at (x, y): every pixel tells where it came from.
QColor StraightPattern(int x, int y) { return QColor(x & 0xFF, y & 0xFF, 0x80); }

enum class StraightSource { Compatible, TopDownSection, BottomUpSection };

HBITMAP MakeStraightBitmap(StraightSource kind, int width, int height) {
  HBITMAP bitmap = nullptr;
  if (kind == StraightSource::Compatible) {
    bitmap = CreateBitmap(width, height, 1, 32, nullptr);
  } else {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = kind == StraightSource::TopDownSection ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  }
  if (bitmap == nullptr) return nullptr;
  QImage* image = pgr::gdi::ImageOf(bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image->setPixelColor(x, y, StraightPattern(x, y));
  pgr::gdi::CommitImage(bitmap);
  return bitmap;
}

struct StraightCase {
  const char* name;
  StraightSource source;
  std::function<void(HDC dc, HDC memory)> draw;
  // What the widget shows at (x, y) inside the dirty rectangle.
  std::function<QColor(int x, int y)> expected;
  // The copy went straight to the widget: the surface keeps what it held.
  bool straight;
};

void PrintTo(const StraightCase& c, std::ostream* os) { *os << c.name; }

void BlitAll(HDC dc, HDC memory) {
  BitBlt(dc, 0, 0, kStraightWidth, kStraightHeight, memory, 0, 0, SRCCOPY);
}

const StraightCase kStraightCases[] = {
    {"CompatibleBitmap", StraightSource::Compatible, BlitAll, StraightPattern, true},
    {"TopDownSection", StraightSource::TopDownSection, BlitAll, StraightPattern, true},
    {"SourceOffset", StraightSource::Compatible,
     [](HDC dc, HDC memory) {
       BitBlt(dc, 0, 0, kStraightWidth, kStraightHeight, memory, 5, 3, SRCCOPY);
     },
     [](int x, int y) { return StraightPattern(x + 5, y + 3); }, true},
    // Rows kept in another order are not the image Qt draws from.
    {"BottomUpSection", StraightSource::BottomUpSection, BlitAll, StraightPattern, false},
    {"Stretched", StraightSource::Compatible,
     [](HDC dc, HDC memory) { StretchBlt(dc, 0, 0, 200, 128, memory, 0, 0, 100, 64, SRCCOPY); },
     [](int x, int y) { return StraightPattern(x / 2, y / 2); }, false},
    {"OtherRop", StraightSource::Compatible,
     [](HDC dc, HDC memory) {
       BitBlt(dc, 0, 0, kStraightWidth, kStraightHeight, memory, 0, 0, SRCINVERT);
     },
     [](int x, int y) {
       const QColor p = StraightPattern(x, y);
       return QColor(p.red() ^ kStraightOld.red(), p.green() ^ kStraightOld.green(),
                     p.blue() ^ kStraightOld.blue());
     },
     false},
};

class UiPaintStraightBase : public pgr::ui::test::NoWindowsTest {
 protected:
  void TearDown() override {
    g_straightDraw = nullptr;
    if (g_straightMemory != nullptr) {
      DeleteObject(SelectObject(g_straightMemory, old_));
      DeleteDC(g_straightMemory);
      g_straightMemory = nullptr;
    }
    NoWindowsTest::TearDown();
  }

  // A window of the test size whose surface and widget show kStraightOld, and the bitmap.
  HWND MakeWindow(StraightSource source) {
    static const WCHAR* const kClass =
        pgr::ui::test::TestClass(u"UiPaintStraightTest", StraightPaintProc);
    // The frame of this style leaves a client area of the test size.
    const HWND hwnd = CreateWindowExW(0, kClass, u"Straight", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                      40, 208, 158, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) return nullptr;
    HBRUSH old =
        CreateSolidBrush(RGB(kStraightOld.red(), kStraightOld.green(), kStraightOld.blue()));
    g_straightDraw = [old](HDC dc, HDC) {
      const RECT all{0, 0, kStraightWidth, kStraightHeight};
      FillRect(dc, &all, old);
    };
    pgr::ui::WidgetOf(hwnd)->grab();
    DeleteObject(old);
    g_straightMemory = CreateCompatibleDC(nullptr);
    old_ = SelectObject(g_straightMemory, MakeStraightBitmap(source, 220, 140));
    return hwnd;
  }

  HGDIOBJ old_ = nullptr;
};

class UiPaintStraight : public UiPaintStraightBase,
                        public ::testing::WithParamInterface<StraightCase> {};
class UiPaintStraightOver : public UiPaintStraightBase {};

bool InStraightDirty(int x, int y) {
  return x >= kStraightDirty.left && x < kStraightDirty.right && y >= kStraightDirty.top &&
         y < kStraightDirty.bottom;
}

// Every pixel of a picture against what the case expects, counting the wrong ones.
int StraightMismatches(const QImage& picture, const std::function<QColor(int, int)>& inside,
                       const QColor& outside) {
  int wrong = 0;
  for (int y = 0; y < kStraightHeight; ++y)
    for (int x = 0; x < kStraightWidth; ++x)
      if (picture.pixelColor(x, y) != (InStraightDirty(x, y) ? inside(x, y) : outside)) ++wrong;
  return wrong;
}

TEST_P(UiPaintStraight, DirtyRectReachesTheWidgetAndOnlyCopiesGoThroughTheSurface) {
  const StraightCase& c = GetParam();
  const HWND hwnd = MakeWindow(c.source);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(g_straightMemory, nullptr);
  g_straightDraw = c.draw;
  InvalidateRect(hwnd, &kStraightDirty, FALSE);
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  const QImage picture = widget->grab().toImage();
  ASSERT_EQ(picture.size(), QSize(kStraightWidth, kStraightHeight));
  // The paint's clip keeps the old content outside the dirty rectangle.
  EXPECT_EQ(StraightMismatches(picture, c.expected, kStraightOld), 0);
  // A straight copy never lands in the surface; the others do.
  const QImage* surface = pgr::ui::SurfaceOf(hwnd);
  ASSERT_NE(surface, nullptr);
  const auto inSurface = [&](int x, int y) { return c.straight ? kStraightOld : c.expected(x, y); };
  EXPECT_EQ(StraightMismatches(*surface, inSurface, kStraightOld), 0);
  // Shown again with nothing invalid, the window looks the same: a part the surface lacks
  // is painted again.
  EXPECT_EQ(StraightMismatches(widget->grab().toImage(), c.expected, kStraightOld), 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, UiPaintStraight, ::testing::ValuesIn(kStraightCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Drawing over a straight copy in the same paint shows over it at once, and the next paint
// takes that part through the surface, so both end up there.
TEST_F(UiPaintStraightOver, DrawingOverAStraightCopyShowsAndLandsInTheSurface) {
  const HWND hwnd = MakeWindow(StraightSource::Compatible);
  ASSERT_NE(hwnd, nullptr);
  HBRUSH over =
      CreateSolidBrush(RGB(kStraightOver.red(), kStraightOver.green(), kStraightOver.blue()));
  g_straightDraw = [over](HDC dc, HDC memory) {
    BlitAll(dc, memory);
    FillRect(dc, &kSpot, over);
  };
  const auto expected = [&](int x, int y) {
    return x >= kSpot.left && x < kSpot.right && y >= kSpot.top && y < kSpot.bottom
               ? kStraightOver
               : StraightPattern(x, y);
  };
  InvalidateRect(hwnd, &kStraightDirty, FALSE);
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  EXPECT_EQ(StraightMismatches(widget->grab().toImage(), expected, kStraightOld), 0);
  EXPECT_EQ(pgr::ui::SurfaceOf(hwnd)->pixelColor(60, 50), kStraightOver);
  // That part is painted again, through the surface, and the window still looks the same.
  RECT pending{};
  EXPECT_TRUE(GetUpdateRect(hwnd, &pending, FALSE));
  EXPECT_EQ(StraightMismatches(widget->grab().toImage(), expected, kStraightOld), 0);
  EXPECT_FALSE(GetUpdateRect(hwnd, &pending, FALSE));
  DeleteObject(over);
}

}  // namespace
