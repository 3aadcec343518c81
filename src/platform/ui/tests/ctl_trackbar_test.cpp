// The trackbar: range and position set by code stay silent and are clamped; a user's key
// step tells the parent with WM_HSCROLL and then a WM_NOTIFY carrying the new position.

#include <QSlider>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/ui/trackbar_types.h"

namespace pgr::ui::test {
namespace {

class UiTrackbar : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    onMessage_ = [this](UINT message, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == slider_) {
        order_.push_back("hscroll");
        positionAtScroll_ = static_cast<int>(SendMessageW(slider_, TBM_GETPOS, 0, 0));
      }
      return std::nullopt;
    };
    slider_ = Make(TRACKBAR_CLASSW, WS_TABSTOP | TBS_AUTOTICKS, u"", 450, 10, 10, 200, 30);
  }
  HWND slider_ = nullptr;
  std::vector<std::string> order_;
  int positionAtScroll_ = -1;
};

TEST_F(UiTrackbar, CodeMovesSilentlyWithinTheRange) {
  SendMessageW(slider_, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
  EXPECT_EQ(SendMessageW(slider_, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETRANGEMAX, 0, 0), 4);
  SendMessageW(slider_, TBM_SETPOS, TRUE, 3);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 3);
  SendMessageW(slider_, TBM_SETPOS, TRUE, 9);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 4);
  SendMessageW(slider_, TBM_SETPOS, TRUE, -2);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 0);
  EXPECT_TRUE(notifies_.empty());
  EXPECT_TRUE(order_.empty());
}

TEST_F(UiTrackbar, AUserStepTellsTheParentScrollThenNotice) {
  SendMessageW(slider_, TBM_SETRANGE, TRUE, MAKELPARAM(0, 3));
  SetFocus(slider_);
  QTest::keyClick(WidgetOf(slider_), Qt::Key_Right);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(order_, std::vector<std::string>{"hscroll"});
  EXPECT_EQ(positionAtScroll_, 1);
  EXPECT_EQ(CountNotify(slider_, TRBN_THUMBPOSCHANGING), 1);
  // At the end of the range a step moves nothing and tells nothing.
  QTest::keyClick(WidgetOf(slider_), Qt::Key_Left);
  QTest::keyClick(WidgetOf(slider_), Qt::Key_Left);
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(CountNotify(slider_, TRBN_THUMBPOSCHANGING), 2);
}

}  // namespace
}  // namespace pgr::ui::test
