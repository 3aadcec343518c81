// Item texts of combo and list boxes, selection exchange with both kinds of box, and style
// changes through CWnd, on real controls in a parent window.

#include <gtest/gtest.h>

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/window.h"

namespace {

// Fills a drop-down combo box and a list box with the same three strings in a real parent window,
// then reads texts, moves selection indexes and changes style bits through the wrapper classes.
// The exchange reaches the boxes only through the parent and their ids, so the ids given at
// creation must match those passed to the exchange calls. Each test gets freshly created controls.
constexpr UINT kComboId = 101;
constexpr UINT kListId = 102;

class UiAfxLists : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, u"lists", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                 nullptr, nullptr));
    ASSERT_TRUE(combo_.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, RECT{10, 10, 150, 120},
                              &parent_, kComboId));
    ASSERT_TRUE(list_.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, RECT{160, 10, 290, 120},
                             &parent_, kListId));
    for (const WCHAR* text : {u"alpha", u"beta", u"Gamma delta"}) {
      combo_.AddString(text);
      list_.AddString(text);
    }
  }
  // Destroying the parent takes both child boxes with it.
  void TearDown() override { parent_.DestroyWindow(); }

  CWnd parent_;
  CComboBox combo_;
  CListBox list_;
};

TEST_F(UiAfxLists, ItemTextsComeWholeAndABadIndexGivesTheBoxError) {
  CString text;
  // The result is the text's length without a terminator: 5 + 1 + 5 = 11 for the item at index 2.
  EXPECT_EQ(combo_.GetLBText(2, text), 11);
  EXPECT_EQ(text.str(), u"Gamma delta");
  EXPECT_EQ(list_.GetText(1, text), 4);
  EXPECT_EQ(text.str(), u"beta");

  text = u"left over";
  // Three items end at index 2, so 3 is the first index out of range. The stale text must be
  // emptied too, so a caller that ignores the result does not read an old item.
  EXPECT_EQ(combo_.GetLBText(3, text), CB_ERR);
  EXPECT_TRUE(text.IsEmpty());
  text = u"left over";
  EXPECT_EQ(list_.GetText(-1, text), LB_ERR);
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(UiAfxLists, SelectionIndexesGoBothWaysForBothKindsOfBox) {
  int comboIndex = 2;
  int listIndex = 1;
  {
    // FALSE copies from the variables into the controls, TRUE further down copies back.
    CDataExchange load(&parent_, FALSE);
    DDX_CBIndex(&load, kComboId, comboIndex);
    DDX_LBIndex(&load, kListId, listIndex);
  }
  EXPECT_EQ(combo_.GetCurSel(), 2);
  EXPECT_EQ(list_.GetCurSel(), 1);

  combo_.SetCurSel(0);
  // Index -1 clears the selection; listIndex still holds 1 here, so the later check proves that
  // the save overwrote it.
  list_.SetCurSel(-1);
  {
    CDataExchange save(&parent_, TRUE);
    DDX_CBIndex(&save, kComboId, comboIndex);
    DDX_LBIndex(&save, kListId, listIndex);
  }
  EXPECT_EQ(comboIndex, 0);
  EXPECT_EQ(listIndex, -1);  // no selection
}

TEST_F(UiAfxLists, StyleChangesReportWhetherAnythingChangedAndTakeEffect) {
  EXPECT_TRUE(list_.IsWindowEnabled());
  EXPECT_TRUE(list_.ModifyStyle(0, WS_DISABLED));
  EXPECT_FALSE(list_.IsWindowEnabled());
  EXPECT_FALSE(list_.ModifyStyle(0, WS_DISABLED));  // already so: nothing changed
  EXPECT_TRUE(list_.ModifyStyle(WS_DISABLED, 0));
  EXPECT_TRUE(list_.IsWindowEnabled());

  EXPECT_TRUE(parent_.ModifyStyleEx(0, WS_EX_CONTROLPARENT));
  EXPECT_NE(GetWindowLongPtrW(parent_.m_hWnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0);
  EXPECT_FALSE(parent_.ModifyStyleEx(WS_EX_TOPMOST, 0));  // was not set
}

}  // namespace
