// A toolbar as a frame fills and trims it: buttons from a toolbar resource with its cell
// size and separators, a button removed moving the rest, a button replaced by a menu button
// that opens its menu instead of clicking, and clicks, disabled and check buttons as a user
// meets them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "message_test_window.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"
#include "platform/ui/tests/toolbar_strip.h"

namespace pgr::ui::test {
namespace {

// Builds a toolbar from a resource module held in memory and checks its layout, its notices and
// its reaction to the mouse. SetUp registers the module, makes a frame that records WM_COMMAND and
// TBN_DROPDOWN, and loads the toolbar resource into a new bar. Tests change buttons by message,
// and Click aims at the rectangle the bar reports at that moment, so it follows whatever moved.
// The expected positions all come from buttons of 23 by 22 and separators 8 wide.
const HINSTANCE kBarModule = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x7B01));
// A 0 stands for a separator. The eight entries are six buttons and two separators, and only the
// buttons use up a picture, so the strip's pictures count 0 to 5.
const WORD kBarButtons[] = {32850, 32851, 0, 30704, 32883, 0, 32899, 30732};
const pgr::ui::ResToolbar kBars[] = {{110, 16, 15, kBarButtons, std::size(kBarButtons)}};

const std::vector<unsigned char>& StripPng() { return pgr::ui::testing::ToolbarStripPng(); }

class UiToolbar : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered under 110, the same id as the toolbar in kBars, which pairs the button list with
    // its pictures.
    bitmaps_[0] = pgr::ui::ResImage{110, StripPng().data(), StripPng().size()};
    // Holds pointers to bitmaps_ and kBars, and module_ in turn points here. They are members so
    // that the chain stays valid while the module is registered.
    languages_[0] = pgr::ui::ResLanguage{1033, nullptr, 0, nullptr, 0, bitmaps_, 1, nullptr, 0, nullptr, 0,
                                         nullptr, 0, kBars, 1};
    module_ = pgr::ui::ResModule{"toolbar test", languages_, 1};
    // Must come before LoadToolbarResource, which is given only the handle and the id.
    pgr::ui::RegisterResourceModule(module_, kBarModule);
    frame_ = std::make_unique<TestWindow>();
    frame_->OnMessage([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      // Recorded without being answered: control falls through to the nullopt at the end.
      if (message == WM_COMMAND) commands_.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
      if (message == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Copied whole, because the record belongs to the sender and need not outlive the call.
        if (hdr->code == TBN_DROPDOWN) dropDowns_.push_back(*reinterpret_cast<const NMTOOLBARW*>(lParam));
        return TBDDRET_DEFAULT;
      }
      return std::nullopt;
    });
    MoveWindow(frame_->hwnd(), 40, 40, 360, 120, TRUE);
    ShowWindow(frame_->hwnd(), SW_SHOW);
    // At 340 wide the bar is much longer than its buttons, which end at 131 + 23 = 154. The rest
    // is empty bar, and a later test releases the mouse there.
    bar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, 0, 0,
                           340, 28, frame_->hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xE800)), nullptr,
                           nullptr);
    ASSERT_NE(bar_, nullptr);
    ASSERT_TRUE(pgr::ui::LoadToolbarResource(bar_, kBarModule, 110, RGB(192, 192, 192)));
  }
  void TearDown() override {
    // The frame takes the bar with it, so the module is unregistered only after its user is gone.
    frame_.reset();
    pgr::ui::UnregisterResourceModule(kBarModule);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Looks the button up by command id, not by index; the answer is in the bar's own coordinates.
  RECT Rect(int command) const {
    RECT r{};
    EXPECT_TRUE(SendMessageW(bar_, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r))) << command;
    return r;
  }
  // Clicks the middle of the button, moved sideways by dx, with the rectangle fetched anew because
  // removing or widening a button shifts the ones after it.
  void Click(int command, int dx = 0) {
    const RECT r = Rect(command);
    QTest::mouseClick(WidgetOf(bar_), Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2));
  }
  // Gives -1 when no button has the command.
  int Index(int command) const {
    return static_cast<int>(SendMessageW(bar_, TB_COMMANDTOINDEX, static_cast<WPARAM>(command), 0));
  }
  // TB_DELETEBUTTON takes an index, so the command is translated first; after each removal the
  // later indices are one lower.
  void Remove(int command) { SendMessageW(bar_, TB_DELETEBUTTON, static_cast<WPARAM>(Index(command)), 0); }
  // A menu button in the place of the command's button, as the frame puts its menus there.
  void ReplaceByMenuButton(int command, int image) {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    // Only style and picture are named, so the button keeps its command and state and can still be
    // found by its id.
    info.dwMask = TBIF_STYLE | TBIF_IMAGE;
    // With this style the whole button opens the menu: a click sends TBN_DROPDOWN and no command.
    info.fsStyle = BTNS_WHOLEDROPDOWN;
    info.iImage = image;
    ASSERT_TRUE(SendMessageW(bar_, TB_SETBUTTONINFOW, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info)));
  }

  struct Command {
    WORD id;
    // The high word of wParam, which is 0 for a button click.
    WORD code;
    HWND from;
  };
  pgr::ui::ResImage bitmaps_[1]{};
  pgr::ui::ResLanguage languages_[1]{};
  pgr::ui::ResModule module_{};
  std::unique_ptr<TestWindow> frame_;
  HWND bar_ = nullptr;
  std::vector<Command> commands_;
  std::vector<NMTOOLBARW> dropDowns_;
};

TEST_F(UiToolbar, ResourceGivesButtonsPicturesAndSeparatorsInOrder) {
  ASSERT_EQ(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0), 8);
  EXPECT_EQ(SendMessageW(bar_, TB_GETBUTTONSIZE, 0, 0), MAKELONG(23, 22)) << "the 16x15 cell plus 7";
  struct Row {
    int command;
    bool separator;
    int picture;
    int left;
  };
  // Each left edge is the previous one plus 23 for a button or 8 for a separator: 0, 23, 46, then
  // 46 + 8 = 54, 77, 100, 108 and 131.
  const Row rows[] = {{32850, false, 0, 0},  {32851, false, 1, 23}, {0, true, 0, 46},      {30704, false, 2, 54},
                      {32883, false, 3, 77}, {0, true, 0, 100},     {32899, false, 4, 108}, {30732, false, 5, 131}};
  for (int i = 0; i < 8; ++i) {
    TBBUTTON b{};
    ASSERT_TRUE(SendMessageW(bar_, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b)));
    EXPECT_EQ((b.fsStyle & BTNS_SEP) != 0, rows[i].separator) << i;
    RECT r{};
    ASSERT_TRUE(SendMessageW(bar_, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, rows[i].left) << i;
    // Command and picture are compared for real buttons only; the zeros in the separator rows are
    // not checked.
    if (!rows[i].separator) {
      EXPECT_EQ(b.idCommand, rows[i].command) << i;
      EXPECT_EQ(b.iBitmap, rows[i].picture) << i;
      EXPECT_EQ(Index(rows[i].command), i);
    }
  }
  EXPECT_EQ(Index(12345), -1);
}

TEST_F(UiToolbar, RemovedButtonsCloseUpAndMenuButtonsOpenTheirMenu) {
  // Taken before any change. The button stands at 131, and the checks below are offsets from that.
  const RECT before = Rect(30732);
  Remove(32899);
  EXPECT_EQ(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0), 7);
  EXPECT_EQ(Index(32899), -1);
  EXPECT_EQ(Rect(30732).left, before.left - 23) << "the buttons after it move up";

  ReplaceByMenuButton(32883, 3);
  ReplaceByMenuButton(30732, 5);
  // Read after both replacements, since the drop-down record is compared with these edges.
  const RECT menu = Rect(32883);
  EXPECT_EQ(menu.right - menu.left, 23 + 8) << "room for the arrow";
  // 131 - 23 + 8 = 116. Only the wider 32883 pushes it right; its own arrow widens it to the right
  // and leaves its left edge alone.
  EXPECT_EQ(Rect(30732).left, before.left - 23 + 8);

  Click(32883);
  ASSERT_EQ(dropDowns_.size(), 1u);
  EXPECT_EQ(dropDowns_[0].iItem, 32883);
  EXPECT_EQ(dropDowns_[0].hdr.hwndFrom, bar_);
  EXPECT_EQ(dropDowns_[0].rcButton.left, menu.left);
  EXPECT_EQ(dropDowns_[0].rcButton.right, menu.right);
  EXPECT_TRUE(commands_.empty()) << "a menu button does not click";

  // An ordinary click afterwards shows that commands are being recorded, so the empty log above
  // was a real result.
  Click(32850);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].id, 32850);
  EXPECT_EQ(commands_[0].code, 0);
  EXPECT_EQ(commands_[0].from, bar_);
}

// A vertical bar wraps after every button: the rows stack, a separator alone in its row
// is a gap as high as a separator is wide, and the extent covers them all.
TEST_F(UiToolbar, WrappedButtonsStartNewRows) {
  const int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    // By index, because both separators were declared with 0 and could not be told apart by
    // command.
    info.dwMask = TBIF_BYINDEX | TBIF_STATE;
    // The state is read first and the wrap bit added to it, or writing it back would drop bits
    // such as the enabled one.
    SendMessageW(bar_, TB_GETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
    info.fsState |= TBSTATE_WRAP;
    SendMessageW(bar_, TB_SETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
  }
  // 32850, 32851, separator, 30704, 32883, separator, 32899, 30732.
  EXPECT_EQ(Rect(32850).top, 0);
  EXPECT_EQ(Rect(32851).top, 22);
  // Two button rows of 22 and one separator gap of 8 give 52.
  EXPECT_EQ(Rect(30704).top, 44 + 8);
  EXPECT_EQ(Rect(30704).left, 0);
  // Five buttons and two separators lie above it: 5 * 22 + 2 * 8 = 126.
  EXPECT_EQ(Rect(30732).top, 4 * 22 + 2 * 8 + 22);
  SIZE extent{};
  ASSERT_TRUE(SendMessageW(bar_, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&extent)));
  EXPECT_EQ(extent.cx, 23);
  // All six buttons and both gaps: 132 + 16 = 148.
  EXPECT_EQ(extent.cy, 6 * 22 + 2 * 8);
  // Two per row: the wrap on every second button.
  for (int i = 0; i < count; ++i) {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_BYINDEX | TBIF_STATE;
    SendMessageW(bar_, TB_GETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
    // Wraps after indices 1, 3, 5 and 7, and clears the bit on the others, which the first loop
    // had set. The second row is then a separator followed by 30704, so here the separator costs
    // width and not height.
    info.fsState = (i % 2 == 1) ? (info.fsState | TBSTATE_WRAP) : (info.fsState & ~TBSTATE_WRAP);
    SendMessageW(bar_, TB_SETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
  }
  EXPECT_EQ(Rect(32851).top, 0);
  EXPECT_EQ(Rect(32851).left, 23);
  EXPECT_EQ(Rect(30704).top, 22);
  EXPECT_EQ(Rect(30704).left, 8);  // after the separator that opens the row
  // A click still finds its button in a lower row.
  Click(30704);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].id, 30704);
}

TEST_F(UiToolbar, DisabledButtonsDoNothingAndCheckButtonsToggle) {
  ASSERT_TRUE(SendMessageW(bar_, TB_ENABLEBUTTON, 32851, MAKELONG(FALSE, 0)));
  EXPECT_FALSE(SendMessageW(bar_, TB_ISBUTTONENABLED, 32851, 0));
  Click(32851);
  EXPECT_TRUE(commands_.empty());
  SendMessageW(bar_, TB_ENABLEBUTTON, 32851, MAKELONG(TRUE, 0));
  Click(32851);
  // One command after two clicks: the one made while the button was disabled left nothing behind.
  EXPECT_EQ(commands_.size(), 1u);

  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  // Changes the style alone, so the button goes on answering to 30704.
  info.dwMask = TBIF_STYLE;
  info.fsStyle = BTNS_CHECK;
  SendMessageW(bar_, TB_SETBUTTONINFOW, 30704, reinterpret_cast<LPARAM>(&info));
  // The first click checks the button and the second releases it again.
  Click(30704);
  EXPECT_TRUE(SendMessageW(bar_, TB_ISBUTTONCHECKED, 30704, 0));
  Click(30704);
  EXPECT_FALSE(SendMessageW(bar_, TB_ISBUTTONCHECKED, 30704, 0));

  // A press that leaves the button before the release is no click.
  commands_.clear();
  const RECT r = Rect(32850);
  // Five pixels in from the edge and 10 down, well inside a button 23 by 22.
  QTest::mousePress(WidgetOf(bar_), Qt::LeftButton, Qt::NoModifier, QPoint(r.left + 5, 10));
  // Still on the bar, but past the last button.
  QTest::mouseRelease(WidgetOf(bar_), Qt::LeftButton, Qt::NoModifier, QPoint(330, 10));
  EXPECT_TRUE(commands_.empty());

  SendMessageW(bar_, TB_HIDEBUTTON, 32850, MAKELONG(TRUE, 0));
  // 32851 moves from 23 to 0.
  EXPECT_EQ(Rect(32851).left, 0) << "a hidden button takes no room";
}

TEST_F(UiToolbar, Picture) {
  // Brings a menu button, a closed-up gap and a disabled button together in one saved picture.
  ReplaceByMenuButton(32883, 3);
  Remove(32899);
  SendMessageW(bar_, TB_ENABLEBUTTON, 32851, MAKELONG(FALSE, 0));
  pgr::test::SaveScreen(WidgetOf(frame_->hwnd()), "toolbar");
}

}  // namespace
}  // namespace pgr::ui::test
