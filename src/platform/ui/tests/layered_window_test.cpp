// Layered windows as a skin window uses them: a premultiplied 32-bit picture with the blend's
// constant alpha, a colour key or full opacity, the window moved and sized with it; the
// pictures are captured through a presenter of the test's own, and the default presenter's
// overlay shows the same picture over the window.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "message_test_window.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/layered_window_qt.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

class CapturingPresenter : public pgr::ui::LayeredPresenter {
 public:
  struct Shown {
    HWND hwnd;
    QImage picture;
    QPoint position;
  };
  void Present(HWND hwnd, const QImage& picture, QPoint position) override {
    shown.push_back({hwnd, picture, position});
  }
  void SetOpacity(HWND hwnd, int value) override { opacity.emplace_back(hwnd, value); }
  void Forget(HWND) override {}
  std::vector<Shown> shown;
  std::vector<std::pair<HWND, int>> opacity;
};

// A top-down 32-bit DIB section whose bytes the test writes as premultiplied BGRA.
class PremultipliedSource {
 public:
  PremultipliedSource(int width, int height) : width_(width) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~PremultipliedSource() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  void Set(int x, int y, std::uint32_t argb) { static_cast<std::uint32_t*>(bits_)[y * width_ + x] = argb; }
  HDC dc() const { return dc_; }
  bool ok() const { return bitmap_ != nullptr && bits_ != nullptr && dc_ != nullptr; }

 private:
  int width_;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

constexpr std::uint32_t kLayerHalfRed = 0x80800000u;  // half covered, premultiplied
constexpr std::uint32_t kLayerClear = 0x00000000u;
constexpr std::uint32_t kLayerBlue = 0xFF0000FFu;
constexpr std::uint32_t kLayerMagenta = 0xFFFF00FFu;

class UiLayeredWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pgr::ui::SetLayeredPresenter(&capture_);
    window_ = std::make_unique<TestWindow>(nullptr, WS_POPUP);
    SetWindowLongPtrW(window_->hwnd(), GWL_EXSTYLE, GetWindowLongPtrW(window_->hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
    ShowWindow(window_->hwnd(), SW_SHOWNOACTIVATE);
    ASSERT_TRUE(source_.ok());
    for (int y = 0; y < 4; ++y) {
      source_.Set(0, y, kLayerHalfRed);
      source_.Set(1, y, kLayerClear);
      source_.Set(2, y, kLayerBlue);
      source_.Set(3, y, kLayerMagenta);
      for (int x = 4; x < 8; ++x) source_.Set(x, y, kLayerBlue);
    }
  }
  void TearDown() override {
    pgr::ui::SetLayeredPresenter(previous_);
    window_.reset();
  }

  CapturingPresenter capture_;
  pgr::ui::LayeredPresenter* previous_ = nullptr;
  std::unique_ptr<TestWindow> window_;
  PremultipliedSource source_{8, 4};
};

TEST_F(UiLayeredWindow, PicturesKeepTheirCoverageAndTheBlendsRules) {
  struct Case {
    const char* what;
    DWORD flags;
    BYTE constant;
    BYTE alphaFormat;
    std::uint32_t expected[4];  // pixels 0..3 of the first line, premultiplied ARGB
  };
  const Case cases[] = {
      {"per-pixel alpha", ULW_ALPHA, 255, AC_SRC_ALPHA, {kLayerHalfRed, kLayerClear, kLayerBlue, kLayerMagenta}},
      {"per-pixel alpha at half", ULW_ALPHA, 128, AC_SRC_ALPHA, {0x40400000u, kLayerClear, 0x80000080u, 0x80800080u}},
      {"constant alpha only", ULW_ALPHA, 255, 0, {0xFF800000u, 0xFF000000u, kLayerBlue, kLayerMagenta}},
      {"opaque", ULW_OPAQUE, 255, AC_SRC_ALPHA, {0xFF800000u, 0xFF000000u, kLayerBlue, kLayerMagenta}},
      {"colour key", ULW_COLORKEY, 255, 0, {0xFF800000u, 0xFF000000u, kLayerBlue, kLayerClear}},
  };
  for (const Case& c : cases) {
    capture_.shown.clear();
    const POINT to{120, 90};
    const SIZE size{8, 4};
    const POINT from{0, 0};
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, c.constant, c.alphaFormat};
    ASSERT_TRUE(UpdateLayeredWindow(window_->hwnd(), nullptr, &to, &size, source_.dc(), &from, RGB(255, 0, 255),
                                    &blend, c.flags))
        << c.what;
    ASSERT_EQ(capture_.shown.size(), 1u) << c.what;
    const auto& shown = capture_.shown[0];
    EXPECT_EQ(shown.hwnd, window_->hwnd());
    ASSERT_EQ(shown.picture.size(), QSize(8, 4)) << c.what;
    EXPECT_EQ(shown.picture.format(), QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(shown.picture.pixel(x, 0), c.expected[x]) << c.what << ", pixel " << x;
    }
    EXPECT_EQ(shown.position, QPoint(120, 90)) << c.what;
  }
  RECT r{};
  GetWindowRect(window_->hwnd(), &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 90);
  EXPECT_EQ(r.right - r.left, 8) << "sized to the picture";

  // Part of the source, the window left where it is.
  capture_.shown.clear();
  const SIZE part{4, 4};
  const POINT from{4, 0};
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(window_->hwnd(), nullptr, nullptr, &part, source_.dc(), &from, 0, &blend, ULW_ALPHA));
  ASSERT_EQ(capture_.shown.size(), 1u);
  EXPECT_EQ(capture_.shown[0].picture.pixel(0, 0), kLayerBlue);
  EXPECT_EQ(capture_.shown[0].position, QPoint(120, 90));
}

TEST_F(UiLayeredWindow, OnlyLayeredTopLevelWindowsAndWholeSourcesAreTaken) {
  const SIZE size{8, 4};
  const POINT from{0, 0};
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  TestWindow plain(nullptr, WS_POPUP);
  EXPECT_FALSE(UpdateLayeredWindow(plain.hwnd(), nullptr, nullptr, &size, source_.dc(), &from, 0, &blend, ULW_ALPHA));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const POINT outside{2, 0};
  EXPECT_FALSE(UpdateLayeredWindow(window_->hwnd(), nullptr, nullptr, &size, source_.dc(), &outside, 0, &blend,
                                   ULW_ALPHA))
      << "the source holds no 8 pixels from x = 2";
  EXPECT_TRUE(capture_.shown.empty());

  EXPECT_FALSE(SetLayeredWindowAttributes(plain.hwnd(), 0, 128, LWA_ALPHA));
  ASSERT_TRUE(SetLayeredWindowAttributes(window_->hwnd(), RGB(1, 2, 3), 200, LWA_ALPHA | LWA_COLORKEY));
  ASSERT_EQ(capture_.opacity.size(), 1u);
  EXPECT_EQ(capture_.opacity[0].second, 200);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(window_->hwnd(), &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(1, 2, 3));
  EXPECT_EQ(alpha, 200);
  EXPECT_EQ(flags, LWA_ALPHA | LWA_COLORKEY);
}

TEST_F(UiLayeredWindow, DefaultPresenterLaysThePictureOverTheWindow) {
  pgr::ui::SetLayeredPresenter(nullptr);
  // A round skin: opaque inside a circle, clear outside.
  PremultipliedSource skin(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int dx = x - 32;
      const int dy = y - 32;
      skin.Set(x, y, dx * dx + dy * dy < 30 * 30 ? 0xFF3070C0u : kLayerClear);
    }
  }
  const POINT to{60, 60};
  const SIZE size{64, 64};
  const POINT from{0, 0};
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(window_->hwnd(), nullptr, &to, &size, skin.dc(), &from, 0, &blend, ULW_ALPHA));
  QWidget* w = WidgetOf(window_->hwnd());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
  auto* overlay = w->findChild<QWidget*>(QStringLiteral("pgr_layered_picture"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->size(), QSize(64, 64));
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the window";
  const QImage shown = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(shown.pixel(32, 32), 0xFF3070C0u);
  EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0) << "clear outside the skin";
  pgr::test::SaveScreen(overlay, "layered_window_skin");
}

}  // namespace
}  // namespace pgr::ui::test
