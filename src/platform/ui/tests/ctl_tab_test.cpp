// The tab control as a user drives it: clicks and arrow keys ask the parent before the
// selection moves (a TRUE answer keeps the old tab) and tell it afterwards, while changes
// made by code stay silent; item records, rectangles and the display area.

#include <QTabBar>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/ui/sheet_notify_table.h"
#include "platform/ui/sheet_types.h"

namespace pgr::ui::test {
namespace {

// Drives a real tab control by window messages and by synthetic Qt input, and checks the answers
// of both the control and the QTabBar behind it. SetUp makes a new control with three tabs for
// each test, under a parent whose handler logs the notification codes in codes_ and samples the
// selection while a notice is being handled. Tests then take the user path with ClickTab or a key,
// or the code path with SendMessageW, and compare codes_ with CurSel. Setting veto_ before an
// action makes the handler refuse the change.
class UiTab : public CtlFixture {
 protected:
  void SetUp() override {
    // Has to run first, since it creates parent_, which both the handler below and Make depend on.
    CtlFixture::SetUp();
    // Our own WM_NOTIFY handling: records the order of codes and answers TCN_SELCHANGING.
    parent_->OnMessage([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      // Only WM_NOTIFY carries an NMHDR in lParam, so other messages have to leave before the
      // cast.
      if (message != WM_NOTIFY) return std::nullopt;
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      codes_.push_back(hdr->code);
      if (hdr->code == TCN_SELCHANGING) {
        // Asked from inside the notice, because once the call has returned the selection may have
        // moved and the order could no longer be proved.
        selAtChanging_ = static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
        return veto_ ? ctl::kTabKeepSelection : FALSE;
      }
      if (hdr->code == TCN_SELCHANGE) {
        selAtChange_ = static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
      }
      return 0;
    });
    tab_ = Make(WC_TABCONTROLW, WS_TABSTOP, u"", 300, 10, 10, 320, 200);
    // Inserted with the default index, so General is 0, Network 1 and Security 2; the tests rely
    // on this order and on tab 0 being selected from the start.
    for (const WCHAR* t : {u"General", u"Network", u"Security"}) Insert(t);
  }

  // The default index 99 lies past the end, which appends. The mask names only text and lParam, so
  // the image stays at the control's own default. Returns the index the tab got.
  int Insert(const WCHAR* text, LPARAM param = 0, int at = 99) {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<WCHAR*>(text);
    item.lParam = param;
    return static_cast<int>(SendMessageW(tab_, TCM_INSERTITEMW, static_cast<WPARAM>(at),
                                         reinterpret_cast<LPARAM>(&item)));
  }
  int CurSel() const { return static_cast<int>(SendMessageW(tab_, TCM_GETCURSEL, 0, 0)); }
  // The rectangle is in the control's own coordinates, which is what QTest expects for a position
  // in the widget. A refused index leaves it zero and yields (0, 0).
  QPoint TabCenter(int index) const {
    RECT r{};
    SendMessageW(tab_, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void ClickTab(int index) { QTest::mouseClick(WidgetOf(tab_), Qt::LeftButton, {}, TabCenter(index)); }
  // The buffer starts full of '#', so the text and its end must both come from the control. With
  // chars = 4 there is room for three characters and the NUL. A failed read gives a marker no tab
  // is named by.
  std::u16string ItemText(int index, int chars = 64) const {
    std::u16string buffer(static_cast<std::size_t>(chars), u'#');
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer.data();
    item.cchTextMax = chars;
    if (!SendMessageW(tab_, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))) return u"<fail>";
    return std::u16string(buffer.c_str());
  }

  HWND tab_ = nullptr;
  bool veto_ = false;
  std::vector<UINT> codes_;
  // Starts at -2 because -1 is a real answer, meaning no tab is selected.
  int selAtChanging_ = -2;
  int selAtChange_ = -2;
};

// Walks the table row by row: the user action must send the row's code exactly once, then a change
// by code must send it or stay silent as the row says.
TEST_F(UiTab, NotificationTableHoldsForUserAndCode) {
  for (const ctl::NotifyRow& row : ctl::kTabNotifyTable) {
    SCOPED_TRACE(std::string(row.userAction) + " / " + std::to_string(static_cast<int>(row.code)));
    // Back to tab 0 before the log is cleared, so this move is not counted, and from there both
    // the click and the Right key lead to tab 1.
    SendMessageW(tab_, TCM_SETCURSEL, 0, 0);
    codes_.clear();
    // The wording of the row picks the action: a text containing "mouse" clicks, anything else
    // presses Right.
    if (std::string(row.userAction).find("mouse") != std::string::npos) {
      ClickTab(1);
    } else {
      SetFocus(tab_);
      QTest::keyClick(WidgetOf(tab_), Qt::Key_Right);
    }
    EXPECT_EQ(std::count(codes_.begin(), codes_.end(), row.code), 1) << row.qtSource;
    EXPECT_EQ(CurSel(), 1);
    // With no way to cause the change by code there is nothing left to compare, and the next row
    // follows.
    if (row.codeChange == ctl::CodeChange::kNoCodePath) continue;
    codes_.clear();
    // The user step ended on tab 1, so going to 2 is a real change and silence here means
    // something.
    SendMessageW(tab_, TCM_SETCURSEL, 2, 0);
    EXPECT_EQ(CurSel(), 2);
    const bool sent = std::count(codes_.begin(), codes_.end(), row.code) > 0;
    // Compared as two booleans, so an unexpected notice fails as much as a missing one.
    EXPECT_EQ(sent, row.codeChange == ctl::CodeChange::kSends) << row.howKept;
  }
}

TEST_F(UiTab, ClickAsksBeforeAndTellsAfterTheMove) {
  ClickTab(2);
  ASSERT_EQ(codes_.size(), 2u);
  EXPECT_EQ(codes_[0], TCN_SELCHANGING);
  EXPECT_EQ(codes_[1], TCN_SELCHANGE);
  EXPECT_EQ(selAtChanging_, 0) << "asked while the old tab is still selected";
  EXPECT_EQ(selAtChange_, 2) << "told once the new tab is selected";
}

TEST_F(UiTab, VetoKeepsTheOldTab) {
  veto_ = true;
  ClickTab(1);
  EXPECT_EQ(CurSel(), 0);
  // The whole log is compared, so a second question would fail as well as an announcement.
  EXPECT_EQ(codes_, std::vector<UINT>{TCN_SELCHANGING}) << "a refused change is not announced";
  EXPECT_EQ(static_cast<QTabBar*>(WidgetOf(tab_))->currentIndex(), 0) << "the user sees the old tab";
  // The arrow key takes the same question as the click and has to be refused too.
  SetFocus(tab_);
  QTest::keyClick(WidgetOf(tab_), Qt::Key_Right);
  EXPECT_EQ(CurSel(), 0);
  // Lifting the veto shows that the refusals left the control able to change tabs.
  veto_ = false;
  ClickTab(1);
  EXPECT_EQ(CurSel(), 1);
}

TEST_F(UiTab, ClickOnTheSelectedTabSendsNothing) {
  ClickTab(0);
  EXPECT_TRUE(codes_.empty());
}

TEST_F(UiTab, ItemRecordsReadBackAsSet) {
  EXPECT_EQ(SendMessageW(tab_, TCM_GETITEMCOUNT, 0, 0), 3);
  // Inserting past the end appends; inserting in the middle shifts the rest.
  EXPECT_EQ(Insert(u"Middle", 77, 1), 1);
  EXPECT_EQ(ItemText(1), u"Middle");
  EXPECT_EQ(ItemText(2), u"Network");
  TCITEMW item{};
  // Insert never set an image, and item starts zeroed, so the -1 below must have been written by
  // the control.
  item.mask = TCIF_PARAM | TCIF_IMAGE;
  ASSERT_TRUE(SendMessageW(tab_, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.lParam, 77);
  EXPECT_EQ(item.iImage, -1);

  // TCIF_PARAM is left out although set.lParam is 0: if the control ignored the mask, the 77 would
  // be overwritten.
  TCITEMW set{};
  set.mask = TCIF_TEXT | TCIF_IMAGE;
  set.pszText = const_cast<WCHAR*>(u"Renamed");
  set.iImage = 4;
  ASSERT_TRUE(SendMessageW(tab_, TCM_SETITEMW, 1, reinterpret_cast<LPARAM>(&set)));
  EXPECT_EQ(ItemText(1), u"Renamed");
  EXPECT_EQ(static_cast<QTabBar*>(WidgetOf(tab_))->tabText(1), QStringLiteral("Renamed"))
      << "the user sees the new title";
  // Emptied before the second read, or the old 77 could satisfy the check by itself.
  item = TCITEMW{};
  item.mask = TCIF_PARAM | TCIF_IMAGE;
  SendMessageW(tab_, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.lParam, 77) << "fields outside the mask stay";
  EXPECT_EQ(item.iImage, 4);

  // The text is cut to the buffer, NUL included.
  EXPECT_EQ(ItemText(1, 4), u"Ren");

  // Removing "Middle" moves Network from 2 back to 1.
  EXPECT_TRUE(SendMessageW(tab_, TCM_DELETEITEM, 1, 0));
  EXPECT_EQ(ItemText(1), u"Network");
  EXPECT_FALSE(SendMessageW(tab_, TCM_DELETEITEM, 9, 0));
  EXPECT_FALSE(SendMessageW(tab_, TCM_SETITEMW, 9, reinterpret_cast<LPARAM>(&set)));
  // As a WPARAM, -1 becomes a huge unsigned number, and it must still be refused as an index.
  EXPECT_FALSE(SendMessageW(tab_, TCM_GETITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item)));
  EXPECT_TRUE(codes_.empty()) << "no change by code notifies";
}

TEST_F(UiTab, SetCurSelAnswersThePreviousAndRefusesBadIndices) {
  // Each call returns the index it replaces: 0, then 2. The refused 7 gives -1 and leaves tab 1
  // selected.
  EXPECT_EQ(SendMessageW(tab_, TCM_SETCURSEL, 2, 0), 0);
  EXPECT_EQ(SendMessageW(tab_, TCM_SETCURSEL, 1, 0), 2);
  EXPECT_EQ(SendMessageW(tab_, TCM_SETCURSEL, 7, 0), -1);
  EXPECT_EQ(CurSel(), 1);
  EXPECT_TRUE(codes_.empty());
  SendMessageW(tab_, TCM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(CurSel(), -1);
}

TEST_F(UiTab, AdjustRectConvertsBothWaysBelowTheTabs) {
  // 320 by 200 like the control, but moved to (10, 20), so a conversion that forgot the
  // rectangle's own origin would show.
  RECT window{10, 20, 330, 220};
  RECT display = window;
  SendMessageW(tab_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  RECT item{};
  SendMessageW(tab_, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_GT(item.bottom, item.top);
  // item.bottom counts from the control's top edge, hence the added window.top: tabs ending at 24
  // would need a display top of at least 44.
  EXPECT_GE(display.top, window.top + item.bottom) << "the display area starts below the tabs";
  EXPECT_GT(display.left, window.left);
  EXPECT_LT(display.right, window.right);
  EXPECT_LT(display.bottom, window.bottom);
  // Turning the display area back into a window rectangle must be the exact inverse, edge by edge.
  RECT back = display;
  SendMessageW(tab_, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(back.left, window.left);
  EXPECT_EQ(back.top, window.top);
  EXPECT_EQ(back.right, window.right);
  EXPECT_EQ(back.bottom, window.bottom);
}

TEST_F(UiTab, ItemRectsLieSideBySideAndHitTestFindsThem) {
  RECT a{}, b{};
  ASSERT_TRUE(SendMessageW(tab_, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&a)));
  ASSERT_TRUE(SendMessageW(tab_, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&b)));
  // One pixel of overlap between neighbours is allowed.
  EXPECT_LE(a.right, b.left + 1);
  EXPECT_EQ(a.top, b.top);
  EXPECT_FALSE(SendMessageW(tab_, TCM_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&a)));
  TCHITTESTINFO hit{};
  hit.pt = POINT{TabCenter(1).x(), TabCenter(1).y()};
  EXPECT_EQ(SendMessageW(tab_, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  EXPECT_EQ(hit.flags, TCHT_ONITEM);
  // Inside the 320 by 200 control but well below the tab row, so the miss comes from the tabs and
  // not from leaving the window.
  hit.pt = POINT{300, 150};
  EXPECT_EQ(SendMessageW(tab_, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
}

}  // namespace
}  // namespace pgr::ui::test
