// The Host's pointer over the control's window: a shape the Host sent shows as its own
// picture with its hot spot, not as a stock arrow, while the Host's pointer is wanted.

#include "products/control/tests/control_window_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace pgr::control_window_test;

// The session's drawing surface sets the pointer, as the session driver's does.
class PointerDriver final : public QRavix::ControlWindowDriver {
 public:
  explicit PointerDriver(FakeDriver& base) : base_(base) {}
  LONG SessionStatus() override { return base_.SessionStatus(); }
  bool RcRunning() override { return base_.RcRunning(); }
  DWORD SendKey(UINT vk, DWORD flags, bool unicode, HookKeyRecord* record) override {
    return base_.SendKey(vk, flags, unicode, record);
  }
  DWORD SendUnicode(DWORD c, DWORD flags, DWORD kind) override { return base_.SendUnicode(c, flags, kind); }
  DWORD SendMouse(UINT m, int x, int y, WPARAM keys) override { return base_.SendMouse(m, x, y, keys); }
  DWORD ReleaseMouseButtons() override { return base_.ReleaseMouseButtons(); }
  bool ButtonsHeld() override { return base_.ButtonsHeld(); }
  DWORD Draw(HDC dc, int x, int y, int w, int h, int sx, int sy) override {
    return base_.Draw(dc, x, y, w, h, sx, sy);
  }
  bool UpdateCursor() override {
    if (base_.surface == nullptr) return false;
    base_.surface->UpdateCursor();
    return true;
  }
  void ClipboardSendAuto() override {}
  bool ScreenSize(int* w, int* h) override { return base_.ScreenSize(w, h); }

 private:
  FakeDriver& base_;
};

// A pointer shape as the Host sends it: hot spot, size, planes and bits per pixel, the AND
// mask rows, then the colour rows (top row first).
std::vector<BYTE> Shape(int hotX, int hotY, int width, int height, int bits,
                        const std::vector<BYTE>& mask, const std::vector<BYTE>& colour) {
  std::vector<BYTE> shape = {static_cast<BYTE>(hotX), 0, static_cast<BYTE>(hotY), 0,
                             static_cast<BYTE>(width), 0, static_cast<BYTE>(height), 0,
                             0, 0, 1, static_cast<BYTE>(bits)};
  shape.insert(shape.end(), mask.begin(), mask.end());
  shape.insert(shape.end(), colour.begin(), colour.end());
  return shape;
}

class HostPointer : public ControlWindow {
 protected:
  void SetUp() override {
    ControlWindow::SetUp();
    surface_ = std::make_unique<KxWindowX>(control_);
    ASSERT_TRUE(surface_->CreateBitmap(200, 150, 0));
    driver_.surface = surface_.get();
    control_->SetWindowDriver(&pointerDriver_);
  }
  void TearDown() override {
    control_->SetWindowDriver(&driver_);
    driver_.surface = nullptr;
    surface_.reset();
    ControlWindow::TearDown();
  }
  void MovePointer(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget_->mapToGlobal(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget_, &move);
  }

  std::unique_ptr<KxWindowX> surface_;
  PointerDriver pointerDriver_{driver_};
};

TEST_F(HostPointer, AColourShapeShowsAsItsPictureWithItsHotSpot) {
  // 16 x 16, 24 bits: the left half red, the right half blue; the top four rows are
  // transparent by the mask.
  const int w = 16, h = 16;
  std::vector<BYTE> mask(2 * h, 0x00);
  for (int row = 0; row < 4; ++row) mask[2 * row] = mask[2 * row + 1] = 0xFF;
  std::vector<BYTE> colour;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool left = x < 8;
      colour.insert(colour.end(), {static_cast<BYTE>(left ? 0 : 255), 0, static_cast<BYTE>(left ? 255 : 0)});
    }
  }
  const std::vector<BYTE> shape = Shape(3, 5, w, h, 24, mask, colour);
  ASSERT_EQ(surface_->SetCursorShape(shape.data(), shape.size(), 16, nullptr, 0, false, 0), 0);
  MovePointer(QPoint(60, 40));

  const QCursor shown = widget_->cursor();
  ASSERT_EQ(shown.shape(), Qt::BitmapCursor) << "not a stock shape";
  EXPECT_EQ(shown.hotSpot(), QPoint(3, 5));
  const QImage picture = shown.pixmap().toImage();
  ASSERT_EQ(picture.size(), QSize(w, h));
  EXPECT_EQ(picture.pixelColor(2, 10), QColor(255, 0, 0));
  EXPECT_EQ(picture.pixelColor(12, 10), QColor(0, 0, 255));
  EXPECT_EQ(picture.pixelColor(2, 1).alpha(), 0) << "the mask's rows are see-through";
}

TEST_F(HostPointer, AMonochromeShapeKeepsItsOutlineAndTheStockArrowReturnsAfterAReset) {
  // 16 x 16, 1 bit: a white square with a black border, transparent around it.
  const int w = 16, h = 16;
  std::vector<BYTE> andPlane(2 * h, 0xFF), xorPlane(2 * h, 0x00);
  for (int y = 2; y < 12; ++y) {
    for (int x = 2; x < 12; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * 2 + x / 8;
      const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
      andPlane[at] &= static_cast<BYTE>(~bit);
      const bool border = x == 2 || x == 11 || y == 2 || y == 11;
      if (!border) xorPlane[at] |= bit;
    }
  }
  const std::vector<BYTE> shape = Shape(0, 0, w, h, 1, andPlane, xorPlane);
  ASSERT_EQ(surface_->SetCursorShape(shape.data(), shape.size(), 16, nullptr, 0, false, 0), 0);
  MovePointer(QPoint(30, 30));
  QCursor shown = widget_->cursor();
  ASSERT_EQ(shown.shape(), Qt::BitmapCursor);
  const QImage picture = shown.pixmap().toImage();
  EXPECT_EQ(picture.pixelColor(6, 6), QColor(255, 255, 255));
  EXPECT_EQ(picture.pixelColor(2, 6), QColor(0, 0, 0));
  EXPECT_EQ(picture.pixelColor(14, 14).alpha(), 0);

  // A live mouse-mode change resets the pending pointer to the system arrow.
  ASSERT_EQ(surface_->ResetCursor(), 0);
  MovePointer(QPoint(31, 30));
  EXPECT_EQ(widget_->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
