// A Host screen larger than the control's window, unscaled: the window shows it from the
// scroll position on, clicks and finished parts map through that position, and the edge
// scroller moves the view while the pointer rests near an edge, telling the container
// each new position.

#include "products/control/tests/control_window_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace pgr::control_window_test;

// ---- one axis ----

TEST(EdgeScrollStep, MovesTowardTheEdgeWithinThePicture) {
  struct Case {
    int pointer, window, picture, position;
    bool running;
    int step;
  };
  const Case cases[] = {
      // 800 wide over 1600: the zones are the outer 80 pixels on each side.
      {721, 800, 1600, 0, true, 32},
      {720, 800, 1600, 0, true, 0},     // the zone's border does not scroll
      {80, 800, 1600, 64, true, 0},
      {79, 800, 1600, 0, true, 0},      // already at the left edge
      {79, 800, 1600, 64, true, -32},
      {79, 800, 1600, 20, true, -20},   // only back to 0
      {799, 800, 1600, 790, true, 10},  // only up to the picture's end (1600 - 800)
      {799, 800, 1600, 800, true, 0},
      {799, 800, 600, 0, true, 0},      // a picture narrower than the window never scrolls
      {799, 800, 1600, 0, false, 0},    // nor while remote control does not run
      {5, 0, 1600, 40, true, 0},        // no window
      {5, 800, 0, 40, true, 0},         // no picture
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QRavix::EdgeScrollStep(c.pointer, c.window, c.picture, c.position, c.running), c.step)
        << "pointer " << c.pointer << " window " << c.window << " picture " << c.picture
        << " position " << c.position;
  }
}

// ---- the window ----

class ScrolledWindow : public ControlWindow {
 protected:
  void SetUp() override {
    ControlWindow::SetUp();
    surface_ = std::make_unique<KxWindowX>(control_);
    ASSERT_TRUE(surface_->CreateBitmap(480, 360, 0));
    driver_.surface = surface_.get();
    FillScreen(*surface_, 70);
  }
  void Show() {
    UpdateWindow(hwnd_);
    shown_ = widget_->grab().toImage();
  }
  // Whether the window's 240 x 180 picture is the screen seen from (x, y).
  int MismatchesFrom(int x, int y) {
    int wrong = 0;
    for (int wy = 0; wy < 180; wy += 3) {
      for (int wx = 0; wx < 240; wx += 3) {
        if (shown_.pixelColor(wx, wy) != ExpectedColour(wx + x, wy + y, 70)) ++wrong;
      }
    }
    return wrong;
  }

  void TearDown() override {
    driver_.surface = nullptr;
    surface_.reset();
    ControlWindow::TearDown();
  }

  std::unique_ptr<KxWindowX> surface_;
  QImage shown_;
};

TEST_F(ScrolledWindow, TheWindowShowsTheScreenFromTheScrollPositionOn) {
  Show();
  EXPECT_EQ(MismatchesFrom(0, 0), 0);
  ASSERT_EQ(control_->put_ScrollPositionX__nocheck(64), S_OK);
  ASSERT_EQ(control_->put_ScrollPositionY__nocheck(32), S_OK);
  Show();
  EXPECT_EQ(MismatchesFrom(64, 32), 0);
  EXPECT_FALSE(pgr::test::SaveScreen(widget_, "control_window_scrolled").empty());

  // Past the picture's end the last window-full stays in view; the stored value is kept.
  ASSERT_EQ(control_->put_ScrollPositionX__nocheck(1000), S_OK);
  Show();
  EXPECT_EQ(MismatchesFrom(480 - 240, 32), 0);
  LONG x = 0;
  ASSERT_EQ(control_->get_ScrollPositionX__nocheck(&x), S_OK);
  EXPECT_EQ(x, 1000);

  // Clicks land on the Host pixel they show.
  ASSERT_EQ(control_->put_ScrollPositionX__nocheck(64), S_OK);
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  ASSERT_FALSE(driver_.mouse.empty());
  EXPECT_EQ(driver_.mouse[0], (SentMouse{WM_LBUTTONDOWN, 164, 82}));

  // A finished part of the Host's screen repaints the window pixels that show it; one out of
  // view repaints nothing that can be seen.
  UpdateWindow(hwnd_);
  control_->RepaintView(RECT{100, 50, 132, 66});
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(hwnd_, &update, FALSE));
  EXPECT_EQ(update.left, 36);
  EXPECT_EQ(update.top, 18);
  EXPECT_EQ(update.right, 68);
  EXPECT_EQ(update.bottom, 34);
  UpdateWindow(hwnd_);
  control_->RepaintView(RECT{0, 0, 32, 16});
  EXPECT_FALSE(GetUpdateRect(hwnd_, &update, FALSE));

  // Fitted to the window the position has no effect.
  ASSERT_EQ(control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitHostToWindow), S_OK);
  EXPECT_EQ(control_->ScrollOrigin().x, 0);
  EXPECT_EQ(control_->ScrollOrigin().y, 0);
}

TEST_F(ScrolledWindow, ThePointerRestingAtAnEdgeScrollsTheViewAndTellsTheContainer) {
  RecordingEventSink* sink = AdviseSink();
  // Near the right edge (the zone is the outer 24 pixels of 240) and the bottom (18 of 180).
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(230, 170));
  EXPECT_TRUE(driver_.mouse.empty()) << "a move the scroller takes is not the Host's";
  // The hover (the window's own timer) scrolls both ways at once: one event with both.
  SendMessageW(hwnd_, WM_TIMER, CQRavixCtrl::kEdgeScrollTimer, 0);
  LONG x = -1, y = -1;
  control_->get_ScrollPositionX__nocheck(&x);
  control_->get_ScrollPositionY__nocheck(&y);
  EXPECT_EQ(x, 32);
  EXPECT_EQ(y, 32);
  ASSERT_EQ(sink->ids, std::vector<DISPID>{131});
  EXPECT_EQ(sink->firstArgs, std::vector<LONG>{32});
  Show();
  EXPECT_EQ(MismatchesFrom(32, 32), 0);

  // Resting there carries on to the picture's end (480 - 240 = 240, 360 - 180 = 180) and
  // then stops, with no further event.
  for (int i = 0; i < 12; ++i) SendMessageW(hwnd_, WM_TIMER, CQRavixCtrl::kEdgeScrollTimer, 0);
  control_->get_ScrollPositionX__nocheck(&x);
  control_->get_ScrollPositionY__nocheck(&y);
  EXPECT_EQ(x, 240);
  EXPECT_EQ(y, 180);
  const std::size_t events = sink->ids.size();
  EXPECT_EQ(events, 8u) << "240 / 32 rounds up to 8 moves";
  SendMessageW(hwnd_, WM_TIMER, CQRavixCtrl::kEdgeScrollTimer, 0);
  EXPECT_EQ(sink->ids.size(), events);

  // Away from the edges the moves are the Host's again, and nothing scrolls.
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(120, 90));
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(121, 90));
  EXPECT_FALSE(driver_.mouse.empty());

  // Leaving the window, switching auto-scroll off or fitting the screen stops it.
  struct Stop {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Stop> stops = {
      {"AutoScroll off", [&] { control_->put_AutoScroll__nocheck(VARIANT_FALSE); }},
      {"fitted", [&] { control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitHostToWindow); }},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    control_->put_AutoScroll__nocheck(VARIANT_TRUE);
    control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitNone);
    control_->put_ScrollPositionX__nocheck(100);
    stop.apply();
    driver_.mouse.clear();
    SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(2, 90));
    EXPECT_FALSE(driver_.mouse.empty()) << "the move is the Host's";
    EXPECT_EQ(SendMessageW(hwnd_, WM_MOUSEHOVER, 0, MAKELPARAM(2, 90)), 0);
    control_->get_ScrollPositionX__nocheck(&x);
    EXPECT_EQ(x, 100);
  }
  control_->put_AutoScroll__nocheck(VARIANT_TRUE);
  control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitNone);
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(2, 90));
  SendMessageW(hwnd_, WM_MOUSELEAVE, 0, 0);
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(120, 90));
  EXPECT_EQ(SendMessageW(hwnd_, WM_MOUSEHOVER, 0, MAKELPARAM(120, 90)), 1)
      << "outside the zones the hover is still the scroller's, and scrolls nothing";
  control_->get_ScrollPositionX__nocheck(&x);
  EXPECT_EQ(x, 100);

  // Without remote control running the view stays.
  driver_.status = QRavix::SessionStatus_Connecting;
  SendMessageW(hwnd_, WM_MOUSEHOVER, 0, MAKELPARAM(2, 90));
  control_->get_ScrollPositionX__nocheck(&x);
  EXPECT_EQ(x, 100);
}

}  // namespace
