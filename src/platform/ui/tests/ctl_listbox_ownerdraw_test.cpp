// An owner-drawn list box as its owner and a user meet it: each row of a variable box is
// measured when it is added and keeps that height, rows without texts carry their data,
// the owner draws every visible row with its state, clicks find rows by those heights, and
// every row that goes is reported so its data can be freed.

#include <optional>
#include <vector>

#include <QImage>
#include <QListWidget>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// Plays the owner of an owner-drawn list box and checks what the box tells it. The fixture's
// message hook answers the measure, draw and delete messages and copies each structure into its
// own vector. Tests then add, click, draw and delete rows, and compare those vectors with what the
// box answers to LB_ messages. Row data carries the row's height, which is how the hook knows what
// to answer. The vectors only grow, so a test clears one before the step it wants to look at
// alone.
constexpr int kOwnerListId = 4945;
// Without LBS_HASSTRINGS the lParam of LB_ADDSTRING is stored as the row's data instead of being
// read as a text pointer, so plain numbers can be added. LBS_NOINTEGRALHEIGHT keeps the box from
// shrinking to whole rows.
constexpr DWORD kVariable = LBS_NOTIFY | LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER;

class UiOwnerDrawnListBox : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    // The hook is set before a test makes its box, so no measure request can come too early to be
    // seen. An empty optional means the hook has no answer for the message.
    onMessage_ = [this](UINT message, LPARAM lParam) -> std::optional<LRESULT> {
      switch (message) {
        case WM_MEASUREITEM: {
          auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
          // Copied before the height is overwritten, so the log keeps the default height that came
          // with the request. The first test checks that it is above zero.
          measured_.push_back(*mis);
          // A row's data names its height: the file box's rows grow with an error line.
          if (mis->itemData != 0) mis->itemHeight = static_cast<UINT>(mis->itemData % 1000);
          return TRUE;
        }
        case WM_DRAWITEM: {
          const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
          drawn_.push_back(*dis);
          // Red for a selected row and blue for the others: the drawing test reads these two
          // colours back from the grabbed picture.
          HBRUSH brush = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? RGB(200, 40, 40) : RGB(40, 120, 200));
          RECT r = dis->rcItem;
          // Leaves one pixel unpainted around each row, so a colour sample has to be taken inside
          // that edge.
          InflateRect(&r, -1, -1);
          FillRect(dis->hDC, &r, brush);
          DeleteObject(brush);
          return TRUE;
        }
        case WM_DELETEITEM:
          deleted_.push_back(*reinterpret_cast<const DELETEITEMSTRUCT*>(lParam));
          return TRUE;
        default:
          return std::nullopt;
      }
    };
  }

  // At 200 high the box cannot show all five rows of the drawing test, which need 40 + 56 + 40 +
  // 72 + 50 = 258.
  HWND MakeBox(DWORD style = kVariable) { return Make(WC_LISTBOXW, style, u"", kOwnerListId, 10, 10, 240, 200); }

  static RECT RowRect(HWND box, int row) {
    RECT r{};
    EXPECT_EQ(SendMessageW(box, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)), LB_OKAY);
    return r;
  }

  std::vector<MEASUREITEMSTRUCT> measured_;
  std::vector<DRAWITEMSTRUCT> drawn_;
  std::vector<DELETEITEMSTRUCT> deleted_;
};

TEST_F(UiOwnerDrawnListBox, EachRowIsMeasuredOnceAndKeepsItsHeight) {
  HWND box = MakeBox();
  // Rows 0 and 2 are both 40 high but differ in the thousands, so data handed to the wrong row
  // would still be noticed.
  const LPARAM records[] = {1040, 2056, 3040, 4072};  // data: the height in the last three digits
  for (LPARAM r : records) SendMessageW(box, LB_ADDSTRING, 0, r);
  ASSERT_EQ(measured_.size(), 4u);
  for (std::size_t i = 0; i < measured_.size(); ++i) {
    EXPECT_EQ(measured_[i].CtlType, ODT_LISTBOX);
    EXPECT_EQ(measured_[i].CtlID, static_cast<UINT>(kOwnerListId));
    EXPECT_EQ(measured_[i].itemID, i);
    EXPECT_EQ(measured_[i].itemData, static_cast<ULONG_PTR>(records[i]));
    EXPECT_GT(measured_[i].itemHeight, 0u) << "comes with a default height";
  }
  struct Case {
    int row;
    int height;
  };
  for (const Case& c : {Case{0, 40}, Case{1, 56}, Case{2, 40}, Case{3, 72}}) {
    EXPECT_EQ(SendMessageW(box, LB_GETITEMHEIGHT, static_cast<WPARAM>(c.row), 0), c.height) << c.row;
    const RECT r = RowRect(box, c.row);
    EXPECT_EQ(r.bottom - r.top, c.height) << c.row;
  }
  EXPECT_EQ(RowRect(box, 1).top, RowRect(box, 0).bottom) << "rows follow each other";
  EXPECT_EQ(RowRect(box, 3).top, 40 + 56 + 40 + RowRect(box, 0).top);

  // Rows without texts: the data is what LB_GETTEXT gives, and what LB_GETITEMDATA gives.
  EXPECT_EQ(SendMessageW(box, LB_GETITEMDATA, 1, 0), 2056);
  ULONG_PTR text = 0;
  // The answer is the number of bytes copied, here the size of the pointer-sized data, not a text
  // length.
  EXPECT_EQ(SendMessageW(box, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&text)), static_cast<LRESULT>(sizeof text));
  EXPECT_EQ(text, 2056u);

  // Inserting measures the new row only; a changed height moves the rows below.
  measured_.clear();
  SendMessageW(box, LB_INSERTSTRING, 1, 5030);
  ASSERT_EQ(measured_.size(), 1u);
  EXPECT_EQ(measured_[0].itemID, 1u);
  // The height is in the low word. Row 0 shrinks from 40 to 20, so the row just inserted at 1 now
  // starts 20 below it. A height of zero is refused.
  EXPECT_EQ(SendMessageW(box, LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0)), LB_OKAY);
  EXPECT_EQ(RowRect(box, 1).top - RowRect(box, 0).top, 20);
  EXPECT_EQ(SendMessageW(box, LB_SETITEMHEIGHT, 0, MAKELPARAM(0, 0)), LB_ERR);
}

TEST_F(UiOwnerDrawnListBox, TheOwnerDrawsVisibleRowsWithTheirStateAndClicksFindThem) {
  HWND box = MakeBox();
  for (LPARAM r : {1040, 2056, 3040, 4072, 5050}) SendMessageW(box, LB_ADDSTRING, 0, r);
  auto* l = As<QListWidget>(box);
  ASSERT_NE(l, nullptr);

  // A click in the second row's lower half: found by the measured heights.
  const RECT second = RowRect(box, 1);
  ClearLog();
  // Row rectangles are in the box's client coordinates while the click is in the viewport's, hence
  // the subtraction. With rows starting at 0, row 1 spans 40 to 96 and the click lands at 90;
  // uniform rows of 40 would give row 2.
  QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                    QPoint(30, second.bottom - 6) - l->viewport()->pos());
  EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(CountCode(box, LBN_SELCHANGE), 1);

  // The click may already have caused painting, so the log is emptied to hold just the draws made
  // by grab().
  drawn_.clear();
  const QImage shown = l->viewport()->grab().toImage();
  // The first four rows end at 208 and the fourth starts at 136, so it is partly visible; the
  // fifth starts below the box and may or may not be drawn.
  ASSERT_GE(drawn_.size(), 4u);
  EXPECT_LE(drawn_.size(), 5u);
  RECT client{};
  GetClientRect(box, &client);
  for (const DRAWITEMSTRUCT& d : drawn_) {
    EXPECT_EQ(d.CtlType, ODT_LISTBOX);
    EXPECT_EQ(d.CtlID, static_cast<UINT>(kOwnerListId));
    EXPECT_EQ(d.hwndItem, box);
    EXPECT_EQ(d.itemAction, ODA_DRAWENTIRE);
    EXPECT_EQ((d.itemState & ODS_SELECTED) != 0, d.itemID == 1) << d.itemID;
    EXPECT_EQ(d.itemData, static_cast<ULONG_PTR>(SendMessageW(box, LB_GETITEMDATA, d.itemID, 0)));
    EXPECT_EQ(d.rcItem.left, 0);
  }
  // Indexing by 1 relies on rows being drawn from the top down, so the second entry is the
  // selected row.
  EXPECT_EQ(drawn_[1].rcItem.bottom - drawn_[1].rcItem.top, 56);
  const int y = (drawn_[1].rcItem.top + drawn_[1].rcItem.bottom) / 2;
  EXPECT_EQ(gdi::ColorRefOf(shown.pixelColor(20, y)), RGB(200, 40, 40)) << "what the owner drew shows";
  EXPECT_EQ(gdi::ColorRefOf(shown.pixelColor(20, drawn_[0].rcItem.top + 10)), RGB(40, 120, 200));
  pgr::test::SaveScreen(WidgetOf(Parent()), "owner_drawn_list_box");
}

TEST_F(UiOwnerDrawnListBox, EveryRowThatGoesIsReportedWithItsData) {
  HWND box = MakeBox();
  for (LPARAM r : {1020, 2020, 3020}) SendMessageW(box, LB_ADDSTRING, 0, r);
  EXPECT_EQ(SendMessageW(box, LB_DELETESTRING, 1, 0), 2);
  ASSERT_EQ(deleted_.size(), 1u);
  // The index reported is the one the row had before it was removed.
  EXPECT_EQ(deleted_[0].itemID, 1u);
  EXPECT_EQ(deleted_[0].itemData, 2020u);
  EXPECT_EQ(deleted_[0].CtlType, ODT_LISTBOX);
  EXPECT_EQ(deleted_[0].hwndItem, box);

  SendMessageW(box, LB_ADDSTRING, 0, 4020);
  // Rows 1020, 3020 and 4020 are left at this point, and the reset reports them from the top down.
  deleted_.clear();
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  ASSERT_EQ(deleted_.size(), 3u);
  EXPECT_EQ(deleted_[0].itemData, 1020u);
  EXPECT_EQ(deleted_[2].itemData, 4020u);

  SendMessageW(box, LB_ADDSTRING, 0, 5020);
  SendMessageW(box, LB_ADDSTRING, 0, 6020);
  deleted_.clear();
  DestroyWindow(box);
  ASSERT_EQ(deleted_.size(), 2u) << "destroying the box reports the rows left";
  EXPECT_EQ(deleted_[1].itemData, 6020u);

  // A box that draws itself reports nothing.
  HWND plain = Make(WC_LISTBOXW, LBS_NOTIFY, u"", 52, 10, 10, 200, 100);
  SendMessageW(plain, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"text"));
  deleted_.clear();
  SendMessageW(plain, LB_RESETCONTENT, 0, 0);
  EXPECT_TRUE(deleted_.empty());
}

TEST_F(UiOwnerDrawnListBox, FixedBoxesMeasureOnceAndStringsStayWithHasStrings) {
  HWND box = MakeBox(LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_SORT | WS_BORDER);
  for (const WCHAR* s : {u"beta", u"alpha", u"gamma"}) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Three rows were added but the owner was asked once, unlike the variable box, which asks for
  // each new row.
  EXPECT_EQ(measured_.size(), 1u) << "one height for all rows";
  WCHAR text[16]{};
  // The answer is the length without the terminator. "alpha" was added second and is read at 0
  // because of LBS_SORT.
  EXPECT_EQ(SendMessageW(box, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_EQ(std::u16string(text), u"alpha") << "with strings the box still sorts";
  const int h = static_cast<int>(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(RowRect(box, 2).bottom - RowRect(box, 2).top, h);
}

}  // namespace
}  // namespace pgr::ui::test
