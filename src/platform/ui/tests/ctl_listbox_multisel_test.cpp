// A list box with LBS_MULTIPLESEL as the file box's list drives it: rows selected and
// deselected one at a time or all at once, the selected rows counted and listed in row
// order, and points told apart by the owner-measured row heights, also below the last row.

#include <optional>
#include <vector>

#include "ctl_test_fixture.h"

namespace pgr::ui::test {
namespace {

constexpr int kMultiListId = 4946;
constexpr DWORD kMultiVariable =
    LBS_NOTIFY | LBS_MULTIPLESEL | LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER;

class UiMultiSelectListBox : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    onMessage_ = [](UINT message, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_MEASUREITEM) {
        // The row's data is its height.
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        mis->itemHeight = static_cast<UINT>(mis->itemData);
        return TRUE;
      }
      if (message == WM_DRAWITEM || message == WM_DELETEITEM) return TRUE;
      return std::nullopt;
    };
  }
  HWND MakeBox(DWORD style = kMultiVariable) {
    const HWND box = Make(WC_LISTBOXW, style, u"", kMultiListId, 10, 10, 240, 200);
    for (LPARAM height : {38, 54, 38}) SendMessageW(box, LB_ADDSTRING, 0, height);
    return box;
  }
  static std::vector<int> SelectedRows(HWND box) {
    const auto count = static_cast<int>(SendMessageW(box, LB_GETSELCOUNT, 0, 0));
    std::vector<int> rows(static_cast<std::size_t>(std::max(count, 0)));
    const auto got = SendMessageW(box, LB_GETSELITEMS, rows.size(), reinterpret_cast<LPARAM>(rows.data()));
    rows.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    return rows;
  }
};

TEST_F(UiMultiSelectListBox, RowsAreSelectedOneAtATimeOrAllAtOnce) {
  const HWND box = MakeBox();
  EXPECT_TRUE(SelectedRows(box).empty());
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, TRUE, 2), LB_OKAY);
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, TRUE, 0), LB_OKAY);
  EXPECT_EQ(SelectedRows(box), (std::vector<int>{0, 2}));
  EXPECT_EQ(SendMessageW(box, LB_GETSEL, 1, 0), 0);
  EXPECT_EQ(SendMessageW(box, LB_GETSEL, 2, 0), 1);
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, TRUE, -1), LB_OKAY);
  EXPECT_EQ(SelectedRows(box), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, FALSE, 1), LB_OKAY);
  EXPECT_EQ(SelectedRows(box), (std::vector<int>{0, 2}));
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, FALSE, -1), LB_OKAY);
  EXPECT_TRUE(SelectedRows(box).empty());
  // Rows out of range.
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, TRUE, 3), LB_ERR);
  EXPECT_EQ(SendMessageW(box, LB_GETSEL, 7, 0), LB_ERR);
  // At most as many rows as asked for.
  SendMessageW(box, LB_SETSEL, TRUE, -1);
  int one[1] = {-1};
  EXPECT_EQ(SendMessageW(box, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(one)), 1);
  EXPECT_EQ(one[0], 0);
}

TEST_F(UiMultiSelectListBox, ASingleSelectionBoxHasNoSelectionSet) {
  const HWND box = MakeBox(LBS_NOTIFY | LBS_OWNERDRAWVARIABLE | WS_VSCROLL);
  EXPECT_EQ(SendMessageW(box, LB_SETSEL, TRUE, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(box, LB_GETSELCOUNT, 0, 0), LB_ERR);
}

TEST_F(UiMultiSelectListBox, PointsFindRowsByTheirMeasuredHeights) {
  const HWND box = MakeBox();
  RECT second{};
  ASSERT_EQ(SendMessageW(box, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)), LB_OKAY);
  EXPECT_EQ(second.bottom - second.top, 54);
  struct Case {
    int y;
    WORD row;
    bool outside;
  };
  const Case cases[] = {
      {second.top + 1, 1, false},
      {second.bottom - 1, 1, false},
      {second.bottom + 1, 2, false},
      {second.bottom + 38 + 20, 2, true},  // below the last row: the last, outside
  };
  for (const Case& c : cases) {
    const auto r = static_cast<DWORD>(SendMessageW(box, LB_ITEMFROMPOINT, 0, MAKELPARAM(20, c.y)));
    EXPECT_EQ(LOWORD(r), c.row) << c.y;
    EXPECT_EQ(HIWORD(r) != 0, c.outside) << c.y;
  }
}

}  // namespace
}  // namespace pgr::ui::test
