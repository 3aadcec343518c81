// The report-mode list view driven as a user drives it (clicks on rows and header
// sections, keys) and by its messages: columns and rows read back, callback sorting that
// keeps each row's data with it, and the parent's power to refuse a selection change.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "commctl_test_fixture.h"
#include "message_test_window.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_notify_table.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// Drives a list view with Win32 messages and with Qt mouse and key events on the tree view behind
// it, then checks the message answers, what Qt shows and what the parent was told. Decode copies
// each notification into a note, Notes and Codes read the collected notes, and answer_ lets a test
// reply as the parent. Filled and IconList empty the notes after building a list, so a test sees
// just what its own steps cause. Columns come before rows in report mode, and picture lists have
// to outlive the views that use them.
constexpr int kListId = 100;

// One notification, copied out. Which of the members after the code is filled depends on that
// code; the others stay zero.
struct ListNote {
  UINT code = 0;
  NMLISTVIEW lv{};         // LVN_* with an NMLISTVIEW
  NMITEMACTIVATE act{};    // NM_CLICK, NM_DBLCLK, NM_RCLICK
  WORD key = 0;            // LVN_KEYDOWN
};

class UiListView : public NotifyParentTest<ListNote> {
 protected:
  UiListView() : NotifyParentTest(560, 380) {}

  // The header is the first member of a larger structure, and the code tells which one. The copy
  // has to be made here because the pointer is good only while the notification is being handled.
  // A code that comes with another structure than these three needs its own branch, as all others
  // are read as NMLISTVIEW.
  ListNote Decode(const NMHDR& hdr, LPARAM lParam) const override {
    ListNote n;
    n.code = hdr.code;
    if (hdr.code == NM_CLICK || hdr.code == NM_DBLCLK || hdr.code == NM_RCLICK) {
      n.act = *reinterpret_cast<const NMITEMACTIVATE*>(lParam);
    } else if (hdr.code == LVN_KEYDOWN) {
      n.key = reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey;
    } else {
      n.lv = *reinterpret_cast<const NMLISTVIEW*>(lParam);
    }
    return n;
  }

  // For a child window the menu argument carries the control id, which comes back as idFrom in
  // each notification.
  HWND MakeList(DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS) {
    HWND h = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10,
                             520, 300, parent_->hwnd(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }

  // Gives null when the window's widget is not a tree view.
  static QTreeView* View(HWND list) { return dynamic_cast<QTreeView*>(WidgetOf(list)); }

  // The sub-item number is the index asked for, not the position the column ends up at. A column
  // asked for at 9 in a list of two lands at 2 but keeps sub-item 9.
  static int AddColumn(HWND list, int index, const WCHAR* title, int width, int fmt = LVCFMT_LEFT) {
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    c.fmt = fmt;
    c.cx = width;
    c.pszText = const_cast<WCHAR*>(title);
    c.iSubItem = index;
    return static_cast<int>(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(&c)));
  }

  // Returns the index the row really got, which differs from the one asked for in sorted lists and
  // beyond the end, or -1 when the insertion is refused.
  static int AddRow(HWND list, int at, const WCHAR* text, LPARAM data, int image = I_IMAGENONE) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    it.iItem = at;
    it.pszText = const_cast<WCHAR*>(text);
    it.lParam = data;
    it.iImage = image;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  }

  // The row travels in the wParam for this message, so iItem is left unset.
  static void SetText(HWND list, int row, int subItem, const WCHAR* text) {
    LVITEMW it{};
    it.iSubItem = subItem;
    it.pszText = const_cast<WCHAR*>(text);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  }

  // Uses the returned length to build the string. The buffer holds 127 characters and the
  // terminator, so longer texts would come back cut.
  static std::u16string Text(HWND list, int row, int subItem = 0) {
    WCHAR buffer[128]{};
    LVITEMW it{};
    it.iSubItem = subItem;
    it.pszText = buffer;
    it.cchTextMax = 128;
    const auto n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return std::u16string(buffer, static_cast<std::size_t>(n));
  }

  // A row that does not exist fails the expectation, so a wrong index shows up here and not just
  // as data of 0.
  static LPARAM Data(HWND list, int row) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = row;
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    return it.lParam;
  }

  // Asks for the selected and focused bits alone, so tests can compare the result with those flags
  // exactly.
  static UINT State(HWND list, int row) {
    return static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row),
                                          LVIS_SELECTED | LVIS_FOCUSED));
  }

  // Only bits in the mask change. A row of -1 applies the change to every row. FALSE comes back
  // when the parent refuses it.
  static BOOL SetState(HWND list, int row, UINT state, UINT mask) {
    LVITEMW it{};
    it.state = state;
    it.stateMask = mask;
    return static_cast<BOOL>(
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it)));
  }

  // Which rows Qt shows selected.
  static std::vector<int> ShownSelected(HWND list) {
    std::vector<int> rows;
    // Qt lists a selected row once for each of its selected columns, so counting column 0 alone
    // gives each row once.
    for (const QModelIndex& i : View(list)->selectionModel()->selectedIndexes()) {
      if (i.column() == 0) rows.push_back(i.row());
    }
    return rows;
  }

  // Aims at the middle of the first column's cell, so the click counts as on the row with or
  // without full-row selection.
  static void ClickRow(HWND list, int row, Qt::MouseButton button = Qt::LeftButton,
                       Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTreeView* v = View(list);
    const QRect r = v->visualRect(v->model()->index(row, 0));
    QTest::mouseClick(v->viewport(), button, mods, r.center());
  }

  // The middle of the section keeps the click away from the section's edges, where a press would
  // start a resize.
  static void ClickHeader(HWND list, int column) {
    QHeaderView* h = View(list)->header();
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, h->height() / 2));
  }

  // Rows are named "row 0", "row 1" and so on, with data 1000, 1001 and so on, so a row can be
  // recognised after it moves. The name uses a single digit, so at most ten rows make sense.
  HWND Filled(DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS, int rows = 4) {
    HWND list = MakeList(style);
    AddColumn(list, 0, u"Name", 120);
    AddColumn(list, 1, u"Size", 80, LVCFMT_RIGHT);
    for (int i = 0; i < rows; ++i) {
      const std::u16string name = u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i));
      AddRow(list, i, name.c_str(), 1000 + i);
    }
    // Building the list already sends notifications; dropping them lets tests compare the whole
    // log with what they expect.
    notes_.clear();
    recorder_->Clear();
    return list;
  }

};

TEST_F(UiListView, ColumnsReadBackWithTheirFormatWidthTextAndSubItem) {
  HWND list = MakeList();
  EXPECT_EQ(AddColumn(list, 0, u"Name", 120), 0);
  EXPECT_EQ(AddColumn(list, 1, u"Size", 70, LVCFMT_RIGHT), 1);
  EXPECT_EQ(AddColumn(list, 9, u"Kind", 90, LVCFMT_CENTER), 2) << "beyond the end appends";

  // Exactly room for "Size" and its terminator. With the limit lowered to 3 further down, two
  // characters of "Kind" and the terminator fit.
  WCHAR buffer[5]{};
  LVCOLUMNW c{};
  c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  c.pszText = buffer;
  c.cchTextMax = 5;
  ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 1, reinterpret_cast<LPARAM>(&c)));
  EXPECT_EQ(c.fmt, LVCFMT_RIGHT);
  EXPECT_EQ(c.cx, 70);
  EXPECT_EQ(c.iSubItem, 1);
  EXPECT_EQ(std::u16string(buffer), u"Size");
  c.cchTextMax = 3;
  ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&c)));
  EXPECT_EQ(std::u16string(buffer), u"Ki") << "the text is cut to the caller's buffer";
  EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 3, reinterpret_cast<LPARAM>(&c)));

  LVCOLUMNW set{};
  // The mask names text and width only, so the zero format and sub-item in this structure are not
  // part of the request.
  set.mask = LVCF_TEXT | LVCF_WIDTH;
  set.pszText = const_cast<WCHAR*>(u"Bytes");
  set.cx = 66;
  ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&set)));
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 66);
  EXPECT_EQ(View(list)->model()->headerData(1, Qt::Horizontal).toString(), QString("Bytes"));
  EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(150, 0)));
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 150);

  // A row's sub-item texts stay with their sub-items when a column moves in before them.
  AddRow(list, 0, u"a.txt", 1);
  SetText(list, 0, 1, u"12");
  LVCOLUMNW mid{};
  mid.mask = LVCF_TEXT | LVCF_SUBITEM | LVCF_WIDTH;
  mid.pszText = const_cast<WCHAR*>(u"Date");
  // Position 1 shows sub-item 3. From left to right the columns now show sub-items 0, 3, 1 and 9,
  // so position and sub-item no longer agree.
  mid.iSubItem = 3;
  mid.cx = 60;
  ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&mid)), 1);
  SetText(list, 0, 3, u"today");
  QTreeView* v = View(list);
  // The Qt model counts by position while SetText counts by sub-item, so "today", set as sub-item
  // 3, is found in column 1 and "12" has moved to column 2.
  EXPECT_EQ(v->model()->index(0, 1).data().toString(), QString("today"));
  EXPECT_EQ(v->model()->index(0, 2).data().toString(), QString("12"));
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 2, 0), 66) << "widths move with their columns";

  // Removing the inserted column brings sub-item 1 back to position 1 with its text intact.
  ASSERT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 1, 0));
  EXPECT_EQ(v->model()->index(0, 1).data().toString(), QString("12"));
  EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 7, 0));

  // The header is a window of its own that answers header messages, and asking again must give the
  // same handle.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  ASSERT_TRUE(IsWindow(header));
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), header);
}

TEST_F(UiListView, RowsKeepTextSubItemsImageAndData) {
  HWND list = MakeList();
  const WCHAR* titles[] = {u"Name", u"One", u"Two", u"Three", u"Four", u"Five"};
  for (int c = 0; c < 6; ++c) AddColumn(list, c, titles[c], 60);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
  // Two pictures of 16 pixels side by side on magenta, the colour that is later made transparent.
  // The first has a yellow block and the second a blue one starting at x 19, which is 3 inside its
  // own picture.
  QImage strip(32, 16, QImage::Format_RGB32);
  strip.fill(QColor(255, 0, 255));
  QPainter painter(&strip);
  painter.fillRect(QRect(2, 3, 12, 10), QColor(230, 180, 40));
  painter.fillRect(QRect(19, 2, 10, 12), QColor(40, 120, 220));
  painter.end();
  HBITMAP bitmap = gdi::BitmapFromImage(strip);
  // The answer is the index of the first picture added, so the two are 0 and 1.
  ASSERT_EQ(ImageList_AddMasked(images, bitmap, RGB(255, 0, 255)), 0);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
  notes_.clear();

  EXPECT_EQ(AddRow(list, 0, u"first", 11, 1), 0);
  EXPECT_EQ(AddRow(list, 50, u"last", 33, 0), 1) << "an index beyond the count appends";
  // Goes in before "last" and pushes it from 1 to 2, which the later searches and text checks rely
  // on.
  EXPECT_EQ(AddRow(list, 1, u"middle", 22), 1);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  ASSERT_EQ(Notes(LVN_INSERTITEM).size(), 3u);
  EXPECT_EQ(Notes(LVN_INSERTITEM)[2].lv.iItem, 1);

  const WCHAR* subs[] = {u"s1", u"s2", u"s3", u"s4", u"s5"};
  for (int s = 1; s <= 5; ++s) SetText(list, 1, s, subs[s - 1]);
  for (int s = 1; s <= 5; ++s) {
    EXPECT_EQ(Text(list, 1, s), std::u16string(subs[s - 1])) << "sub-item " << s;
    // No column has been moved in this list, so sub-item and Qt column are the same number.
    EXPECT_EQ(View(list)->model()->index(1, s).data().toString(), QString::fromUtf16(subs[s - 1]));
  }
  EXPECT_EQ(Text(list, 2), u"last");
  EXPECT_EQ(Data(list, 1), 22);

  LVITEMW it{};
  it.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_TEXT;
  it.iItem = 0;
  // Room for three characters and the terminator, so "first" is read as "fir".
  WCHAR buffer[4]{};
  it.pszText = buffer;
  it.cchTextMax = 4;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(it.iImage, 1);
  EXPECT_EQ(it.lParam, 11);
  EXPECT_EQ(std::u16string(buffer), u"fir");
  auto* view = dynamic_cast<QTreeWidget*>(View(list));
  // The pixel at (8, 8) lies inside the blue block of picture 1, and (0, 0) lies on the magenta
  // border around it.
  const QImage shown = view->topLevelItem(0)->icon(0).pixmap(16, 16).toImage();
  EXPECT_EQ(QColor(shown.pixel(8, 8)), QColor(40, 120, 220)) << "the row shows its image";
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0) << "with the magenta masked out";
  const QImage none = view->topLevelItem(1)->icon(0).pixmap(16, 16).toImage();
  EXPECT_EQ(qAlpha(none.pixel(8, 8)), 0) << "no image given: an empty space of the image's size";

  // The structure is used again with just the row changed; three rows exist, so 7 is refused.
  it.iItem = 7;
  EXPECT_FALSE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  LVITEMW sub{};
  sub.mask = LVIF_TEXT;
  sub.iSubItem = 1;
  sub.iItem = 0;
  sub.pszText = const_cast<WCHAR*>(u"x");
  EXPECT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&sub)), -1)
      << "rows are inserted with sub-item 0 only";

  // The data 33 belongs to "last", now at row 2. The text search that follows ignores case and
  // finds "middle" at 1.
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  find.lParam = 33;
  EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 2);
  find.flags = LVFI_STRING;
  find.psz = u"MIDDLE";
  EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1);
  // Only row 2 comes after the start and it does not match. Unlike the combo's search, this one is
  // not expected to wrap.
  EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, 1, reinterpret_cast<LPARAM>(&find)), -1)
      << "the search starts after the given row";

  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  SetState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  pgr::test::SaveScreen(WidgetOf(parent_->hwnd()), "list_view_report");
  // The view goes first, so it cannot paint from pictures that are already destroyed.
  DestroyWindow(list);
  ImageList_Destroy(images);
  DeleteObject(bitmap);
}

TEST_F(UiListView, SortedStylesPlaceRowsByLabelWhateverIndexIsAsked) {
  HWND up = MakeList(LVS_REPORT | LVS_SORTASCENDING);
  AddColumn(up, 0, u"Name", 100);
  // The order grows as: pear; Apple, pear; Apple, pear, plum; Apple, banana, pear, plum. The index
  // asked for, 0 or 9, has no effect, and case is ignored.
  EXPECT_EQ(AddRow(up, 0, u"pear", 1), 0);
  EXPECT_EQ(AddRow(up, 0, u"Apple", 2), 0);
  EXPECT_EQ(AddRow(up, 0, u"plum", 3), 2);
  EXPECT_EQ(AddRow(up, 9, u"banana", 4), 1);
  HWND down = MakeList(LVS_REPORT | LVS_SORTDESCENDING);
  AddColumn(down, 0, u"Name", 100);
  AddRow(down, 0, u"a", 1);
  EXPECT_EQ(AddRow(down, 1, u"b", 2), 0);
}

// Compares and returns -1, 1 or 0 instead of subtracting, since the difference of two LPARAMs may
// not fit an int.
int CALLBACK_ByDataDescending(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

// A sorted list keeps its rule after its rows were put in another order: a new row goes
// before the first row whose label comes after its own, equal labels after the ones there.
TEST_F(UiListView, SortedInsertionAfterAnotherOrderGoesBeforeTheFirstGreaterLabel) {
  HWND list = MakeList(LVS_REPORT | LVS_SORTASCENDING);
  AddColumn(list, 0, u"Name", 100);
  for (const auto& [label, data] : {std::pair{u"b", 1}, std::pair{u"d", 2}, std::pair{u"f", 3}}) {
    AddRow(list, 0, label, data);
  }
  EXPECT_EQ(AddRow(list, 0, u"d", 4), 2) << "after the equal label";
  // By data, descending: d(4) f(3) d(2) b(1).
  ASSERT_TRUE(SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&CALLBACK_ByDataDescending)));
  EXPECT_EQ(AddRow(list, 0, u"e", 5), 1) << "before f, the first label after e";
  EXPECT_EQ(AddRow(list, 0, u"a", 6), 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  // Emptied, the rows are in label order again.
  for (const char16_t* label : {u"m", u"c", u"x", u"a", u"n"}) AddRow(list, 0, label, 0);
  // The labels are single letters, so joining them shows the whole order in one comparison.
  std::u16string order;
  for (int i = 0; i < 5; ++i) order += Text(list, i, 0);
  EXPECT_EQ(order, u"acmnx");
}

TEST_F(UiListView, HeaderClickSendsColumnClickWithNoItem) {
  HWND list = Filled();
  AddColumn(list, 2, u"Kind", 80);
  // Adding the third column may have notified the parent, so the log is emptied before the clicks.
  notes_.clear();
  ClickHeader(list, 2);
  ClickHeader(list, 0);
  const auto clicks = Notes(LVN_COLUMNCLICK);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].lv.iItem, -1);
  EXPECT_EQ(clicks[0].lv.iSubItem, 2);
  EXPECT_EQ(clicks[0].lv.hdr.idFrom, static_cast<UINT_PTR>(kListId));
  EXPECT_EQ(clicks[0].lv.hdr.hwndFrom, list);
  EXPECT_EQ(clicks[1].lv.iSubItem, 0);
  EXPECT_TRUE(Notes(LVN_ITEMCHANGED).empty()) << "a header click selects nothing";
}

// The sort's own parameter is used as a factor: -1 turns the ascending result round. For 1000 and
// 1003 the comparison gives -1, times -1 is 1, so 1003 goes first.
int CALLBACK_Descending(LPARAM a, LPARAM b, LPARAM sign) {
  return static_cast<int>((a < b ? -1 : a > b ? 1 : 0) * sign);
}
// Values in the same ten count as equal, such as 21 and 27, which shows whether the sort is
// stable.
int CALLBACK_ByTens(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(a / 10 - b / 10); }
// Used with LVM_SORTITEMSEX, which passes row positions and not row data, so this reverses the
// present order.
int CALLBACK_IndexDescending(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }

TEST_F(UiListView, SortingByCallbackReordersRowsWithTheirData) {
  HWND list = Filled();
  SetText(list, 3, 1, u"3 KB");
  // Row 1 of four will be row 2 once the order is reversed, which is where the state is looked
  // for.
  SetState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ASSERT_TRUE(SendMessageW(list, LVM_SORTITEMS, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(&CALLBACK_Descending)));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Data(list, i), 1003 - i);
    EXPECT_EQ(Text(list, i), u"row " + std::u16string(1, static_cast<char16_t>(u'3' - i)));
  }
  EXPECT_EQ(Text(list, 0, 1), u"3 KB") << "sub-items travel with their row";
  EXPECT_EQ(State(list, 2), LVIS_SELECTED | LVIS_FOCUSED) << "the state travels too";
  EXPECT_EQ(ShownSelected(list), std::vector<int>{2});

  // Equal keys keep their order; the index callback sees positions.
  HWND second = MakeList();
  AddColumn(second, 0, u"Name", 100);
  // The tens are 2, 0, 2, 0, 2. The zeros come first in their old order, 5 then 3, followed by 21,
  // 27 and 24.
  const LPARAM keys[] = {21, 5, 27, 3, 24};
  for (int i = 0; i < 5; ++i) AddRow(second, i, u"r", keys[i]);
  ASSERT_TRUE(SendMessageW(second, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&CALLBACK_ByTens)));
  const LPARAM stable[] = {5, 3, 21, 27, 24};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Data(second, i), stable[i]) << "row " << i;
  ASSERT_TRUE(SendMessageW(second, LVM_SORTITEMSEX, 0, reinterpret_cast<LPARAM>(&CALLBACK_IndexDescending)));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Data(second, i), stable[4 - i]);
  // Without a callback the sort is refused.
  EXPECT_FALSE(SendMessageW(second, LVM_SORTITEMS, 0, 0));
}

TEST_F(UiListView, ClickSelectsWithChangingThenChangedThenClick) {
  // Single selection, so a click on another row has to take the selection away from the old one.
  HWND list = Filled(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  ClickRow(list, 1);
  EXPECT_EQ(State(list, 1), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(ShownSelected(list), std::vector<int>{1});
  // No row was selected before, so there is just one change to report. The order matters to a
  // parent that acts on the click and expects the selection to be settled.
  ASSERT_EQ(Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  EXPECT_EQ(notes_[0].lv.iItem, 1);
  EXPECT_EQ(notes_[0].lv.uOldState, 0u);
  EXPECT_EQ(notes_[0].lv.uNewState, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(notes_[0].lv.uChanged, LVIF_STATE);
  EXPECT_EQ(notes_[0].lv.lParam, 1001);
  EXPECT_EQ(notes_[2].act.iItem, 1);
  // The recorder sees the same order (a notification is recorded when its handler returns).
  EXPECT_EQ(recorder_->Count(WM_NOTIFY), 3);

  // Both rows change this time: row 1 loses its state, then row 3 gains it.
  notes_.clear();
  ClickRow(list, 3);
  const auto changed = Notes(LVN_ITEMCHANGED);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].lv.iItem, 1) << "the old row gives up first";
  EXPECT_EQ(changed[0].lv.uNewState, 0u);
  EXPECT_EQ(changed[1].lv.iItem, 3);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  // The search begins after the row given, and no selected row follows 3. With LVNI_ALL any row
  // will do, so after 1 comes 2.
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 3, LVNI_SELECTED), -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 3);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 1, LVNI_ALL), 2);

  // Keys: the parent hears the key before the selection moves.
  notes_.clear();
  QTest::keyClick(View(list), Qt::Key_Up);
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_[0].code, LVN_KEYDOWN);
  EXPECT_EQ(notes_[0].key, VK_UP);
  // The arrow moves from row 3 up to row 2, and in single selection the selection goes along with
  // the focus.
  EXPECT_EQ(State(list, 2), LVIS_SELECTED | LVIS_FOCUSED);

  notes_.clear();
  ClickRow(list, 0, Qt::RightButton);
  EXPECT_EQ(State(list, 0), LVIS_SELECTED | LVIS_FOCUSED) << "a right click selects first";
  ASSERT_EQ(Notes(NM_RCLICK).size(), 1u);
  EXPECT_EQ(Notes(NM_RCLICK)[0].act.iItem, 0);

  notes_.clear();
  QTreeView* v = View(list);
  QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                     v->visualRect(v->model()->index(2, 0)).center());
  ASSERT_EQ(Notes(NM_DBLCLK).size(), 1u);
  EXPECT_EQ(Notes(NM_DBLCLK)[0].act.iItem, 2);
}

TEST_F(UiListView, RefusedChangeKeepsTheOldSelectionForClicksAndMessages) {
  HWND list = Filled(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS);
  // Selected before the refusing answer is set, so there is an old selection to keep.
  ClickRow(list, 0);
  ASSERT_EQ(State(list, 0), LVIS_SELECTED | LVIS_FOCUSED);
  // TRUE refuses the change, and only for row 2. Row 0 is asked whether it may lose its state and
  // agrees, but the move is dropped as a whole.
  answer_ = [](LPARAM lParam) -> LRESULT {
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
    return nm->hdr.code == LVN_ITEMCHANGING && nm->iItem == 2 ? TRUE : FALSE;
  };
  notes_.clear();
  ClickRow(list, 2);
  EXPECT_EQ(State(list, 0), LVIS_SELECTED | LVIS_FOCUSED) << "row 0 was asked and agreed, yet keeps it";
  EXPECT_EQ(State(list, 2), 0u);
  EXPECT_EQ(ShownSelected(list), std::vector<int>{0});
  EXPECT_TRUE(Notes(LVN_ITEMCHANGED).empty());
  EXPECT_EQ(Notes(NM_CLICK).size(), 1u) << "the click itself is still reported";

  notes_.clear();
  // The same refusal through a message: it answers FALSE, and neither the list's state nor Qt's
  // selection moves.
  EXPECT_FALSE(SetState(list, 2, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_EQ(State(list, 0), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(State(list, 2), 0u);
  EXPECT_EQ(ShownSelected(list), std::vector<int>{0});
  EXPECT_TRUE(Notes(LVN_ITEMCHANGED).empty());

  // Another row is not refused: the message selects it and single selection drops row 0.
  EXPECT_TRUE(SetState(list, 3, LVIS_SELECTED, LVIS_SELECTED));
  // The message changed the selected bit alone, so the focus stays on row 0 while the selection
  // moves to row 3.
  EXPECT_EQ(State(list, 0), LVIS_FOCUSED);
  EXPECT_EQ(State(list, 3), LVIS_SELECTED);
  EXPECT_EQ(ShownSelected(list), std::vector<int>{3});
}

TEST_F(UiListView, MultipleSelectionTogglesWithControlAndClearsOnEmptySpace) {
  HWND list = Filled(LVS_REPORT | LVS_SHOWSELALWAYS);
  ClickRow(list, 0);
  ClickRow(list, 2, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  EXPECT_EQ(ShownSelected(list), (std::vector<int>{0, 2}));
  // A second Control click takes row 0 out of the selection but still moves the focus to it,
  // leaving the focused bit alone.
  ClickRow(list, 0, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(State(list, 0), LVIS_FOCUSED);
  EXPECT_TRUE(SetState(list, -1, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 4);
  QTreeView* v = View(list);
  // Five pixels above the bottom edge is below the four short rows, so no row is hit.
  QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, v->viewport()->height() - 5));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 0)
      << "empty space keeps the focus where it was";
}

TEST_F(UiListView, DeletionReportsEachRowUnlessTheParentDeclines) {
  HWND list = Filled();
  ASSERT_TRUE(SendMessageW(list, LVM_DELETEITEM, 1, 0));
  ASSERT_EQ(Notes(LVN_DELETEITEM).size(), 1u);
  // The notice carries the row's data, which is what a parent needs to free what belongs to the
  // row.
  EXPECT_EQ(Notes(LVN_DELETEITEM)[0].lv.lParam, 1001);
  EXPECT_EQ(Text(list, 1), u"row 2");
  // Three rows are left with indices 0 to 2, so 3 is out of range.
  EXPECT_FALSE(SendMessageW(list, LVM_DELETEITEM, 3, 0));

  notes_.clear();
  ASSERT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
  // The notice for the whole list comes first, then one for each of the three rows left.
  EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM, LVN_DELETEITEM}));
  EXPECT_EQ(notes_[0].lv.iItem, -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);

  HWND other = Filled();
  // Answering TRUE to LVN_DELETEALLITEMS tells the list to skip the notices for single rows.
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == LVN_DELETEALLITEMS ? TRUE : FALSE;
  };
  // Destroying the window clears the rows by the same path as LVM_DELETEALLITEMS, so the parent is
  // asked here too. Filled emptied the log, so it shows the destruction alone.
  DestroyWindow(other);
  EXPECT_EQ(Codes(), std::vector<UINT>{LVN_DELETEALLITEMS}) << "TRUE spares the per-row notices";
}

// ---- icon view ----------------------------------------------------------------------------

// Pictures of `size` in four colours, as a pane's device pictures.
HIMAGELIST IconViewPictures(int size) {
  // The caller owns the result and has to destroy it; the icon fixture keeps it in lists_ for
  // that.
  HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 4, 2);
  QImage strip(size * 4, size, QImage::Format_RGB32);
  strip.fill(QColor(255, 0, 255));
  QPainter p(&strip);
  const QColor colours[] = {QColor(40, 120, 220), QColor(230, 160, 40), QColor(60, 170, 80), QColor(150, 60, 170)};
  // Each picture is a square with a margin of an eighth. For a size of 64 the margin is 8 and the
  // square 48, so picture 1 is filled from x 72 to 119.
  for (int i = 0; i < 4; ++i) p.fillRect(QRect(i * size + size / 8, size / 8, size * 3 / 4, size * 3 / 4), colours[i]);
  // Painting must have ended before the image is turned into a bitmap.
  p.end();
  HBITMAP bitmap = gdi::BitmapFromImage(strip);
  ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
  // The image list has its own copy of the pixels, so the bitmap can go at once.
  DeleteObject(bitmap);
  return list;
}

class UiListViewIcons : public UiListView {
 protected:
  // The base fixture is taken down first and the pictures are destroyed after it.
  void TearDown() override {
    UiListView::TearDown();
    for (HIMAGELIST l : lists_) ImageList_Destroy(l);
  }

  // A sorted icon view of five Hosts, inserted out of order.
  HWND IconList(int pictureSize = 64, DWORD extra = 0) {
    HWND list = MakeList(LVS_ICON | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_AUTOARRANGE | extra);
    lists_.push_back(IconViewPictures(pictureSize));
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(lists_.back()));
    // The style sorts the rows, so the indices asked for do not count. The data runs from 1 to 5
    // in label order, so row i ends up with data i + 1. The last label is long so that it has to
    // cope with a narrow cell.
    AddRow(list, 0, u"Delta", 4, 3);
    AddRow(list, 0, u"alpha", 1, 0);
    AddRow(list, 5, u"Charlie", 3, 2);
    AddRow(list, 0, u"bravo", 2, 1);
    AddRow(list, 0, u"echo office printer room", 5, 0);
    notes_.clear();
    return list;
  }

  static RECT ItemRect(HWND list, int row, int code) {
    RECT r{};
    // On the way in the left field says which part is wanted; the answer overwrites it with the
    // rectangle.
    r.left = code;
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
    return r;
  }

  // A point in the list's client coordinates, as the viewport sees it.
  static QPoint InViewport(HWND list, int x, int y) {
    // Item rectangles count from the list's client corner, but Qt delivers clicks in viewport
    // coordinates, so the viewport's offset is taken off.
    QTreeView* v = View(list);
    return QPoint(x, y) - v->viewport()->pos();
  }

  static void ClickAt(HWND list, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(View(list)->viewport(), button, Qt::NoModifier, InViewport(list, x, y));
  }

  // The row comes back both as the message's answer and in the structure, and the two must agree.
  // The flags say which part was hit.
  static int HitTest(HWND list, int x, int y, UINT* flags) {
    LVHITTESTINFO info{};
    info.pt = POINT{x, y};
    const auto row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(row, info.iItem);
    *flags = info.flags;
    return row;
  }

  // Every picture list a test has used, including those replaced by a larger one, so that all of
  // them are destroyed at teardown.
  std::vector<HIMAGELIST> lists_;
};

TEST_F(UiListViewIcons, RowsSortByLabelAndLieInAGridOfTheSpacing) {
  HWND list = IconList();
  std::vector<std::u16string> order;
  for (int i = 0; i < 5; ++i) order.push_back(Text(list, i));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"alpha", u"bravo", u"Charlie", u"Delta", u"echo office printer room"}));
  EXPECT_EQ(Data(list, 2), 3);
  EXPECT_TRUE(View(list)->isHeaderHidden());

  const LRESULT spacing = SendMessageW(list, LVM_GETITEMSPACING, FALSE, 0);
  // The cell width is packed in the low word and the height in the high word.
  const int cx = LOWORD(static_cast<std::uintptr_t>(spacing));
  const int cy = HIWORD(static_cast<std::uintptr_t>(spacing));
  // A default cell is the picture's width plus 43, which gives 107 for 64 pixels and 171 for the
  // 128 pixel pictures further down.
  EXPECT_EQ(cx, 64 + 43);
  EXPECT_GT(cy, 64);
  const RECT a = ItemRect(list, 0, LVIR_ICON);
  const RECT b = ItemRect(list, 1, LVIR_ICON);
  EXPECT_EQ(a.right - a.left, 64);
  EXPECT_EQ(a.bottom - a.top, 64);
  EXPECT_EQ(b.left - a.left, cx);
  EXPECT_EQ(b.top, a.top);
  const RECT label = ItemRect(list, 0, LVIR_LABEL);
  EXPECT_GT(label.top, a.bottom - 1) << "the label is below the picture";

  // A spacing of our own, and a wrap onto a second line of cells.
  const LRESULT old = SendMessageW(list, LVM_SETICONSPACING, 0, MAKELPARAM(150, 140));
  // Setting the spacing answers the one it replaces, in the same packed form.
  EXPECT_EQ(old, spacing);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMSPACING, FALSE, 0), MAKELONG(150, 140));
  const RECT c0 = ItemRect(list, 0, LVIR_BOUNDS);
  const RECT c1 = ItemRect(list, 1, LVIR_BOUNDS);
  EXPECT_EQ(c1.left - c0.left, 150);
  RECT client{};
  GetClientRect(list, &client);
  // A list 520 wide gives three cells of 150 on a line. The two checks that follow make sure a
  // line has more than one cell and that five rows need a second line.
  const int perRow = (client.right - 4) / 150;  // the border takes a little
  ASSERT_GE(perRow, 2);
  ASSERT_LT(perRow, 5);
  // Row number perRow is the first on the second line: same left edge as row 0, one cell height
  // lower.
  const RECT wrapped = ItemRect(list, perRow, LVIR_BOUNDS);
  EXPECT_EQ(wrapped.left, c0.left);
  EXPECT_EQ(wrapped.top - c0.top, 140);
  // Minus one in both halves means no spacing of the caller's own, so the picture's default
  // applies again.
  SendMessageW(list, LVM_SETICONSPACING, 0, MAKELPARAM(-1, -1));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMSPACING, FALSE, 0), spacing) << "back to the default";

  // The extra-large pictures widen the grid.
  lists_.push_back(IconViewPictures(128));
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(lists_.back()));
  const RECT big = ItemRect(list, 0, LVIR_ICON);
  EXPECT_EQ(big.right - big.left, 128);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(SendMessageW(list, LVM_GETITEMSPACING, FALSE, 0))), 128 + 43);
}

TEST_F(UiListViewIcons, ClicksOnPictureOrLabelSelectAndEmptySpaceClears) {
  HWND list = IconList();
  const RECT icon = ItemRect(list, 2, LVIR_ICON);
  ClickAt(list, (icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
  EXPECT_EQ(State(list, 2), LVIS_SELECTED | LVIS_FOCUSED);
  ASSERT_FALSE(Notes(LVN_ITEMCHANGED).empty());
  // The last change is the one that gives the clicked row its state; a change for a row losing it
  // would come earlier.
  const NMLISTVIEW changed = Notes(LVN_ITEMCHANGED).back().lv;
  EXPECT_EQ(changed.iItem, 2);
  EXPECT_EQ(changed.uChanged, LVIF_STATE);
  EXPECT_EQ(changed.uNewState & (LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(changed.uOldState & LVIS_SELECTED, 0u);
  EXPECT_EQ(changed.lParam, 3);
  ASSERT_EQ(Notes(NM_CLICK).size(), 1u);
  EXPECT_EQ(Notes(NM_CLICK)[0].act.iItem, 2);

  // The label is outside the picture, so this proves that both parts of a cell belong to its row.
  const RECT label = ItemRect(list, 1, LVIR_LABEL);
  notes_.clear();
  ClickAt(list, (label.left + label.right) / 2, (label.top + label.bottom) / 2, Qt::RightButton);
  EXPECT_EQ(State(list, 1), LVIS_SELECTED | LVIS_FOCUSED) << "a right click selects first";
  EXPECT_EQ(State(list, 2), 0u);
  ASSERT_EQ(Notes(NM_RCLICK).size(), 1u);
  EXPECT_EQ(Notes(NM_RCLICK)[0].act.iItem, 1);

  notes_.clear();
  // The rectangle of row 2 read at the start is still right, as selecting does not move the cells.
  QTest::mouseDClick(View(list)->viewport(), Qt::LeftButton, Qt::NoModifier,
                     InViewport(list, (icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2));
  ASSERT_EQ(Notes(NM_DBLCLK).size(), 1u);
  EXPECT_EQ(Notes(NM_DBLCLK)[0].act.iItem, 2);

  // Between the cells' pictures, beside a label: empty space.
  const RECT cell = ItemRect(list, 0, LVIR_BOUNDS);
  const RECT firstIcon = ItemRect(list, 0, LVIR_ICON);
  // The cell is 107 wide and the picture 64, so two pixels from the cell's left edge is beside the
  // picture, inside the cell but on no item.
  ClickAt(list, cell.left + 2, (firstIcon.top + firstIcon.bottom) / 2);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  // A click on no item is still reported, with -1 as its row.
  EXPECT_EQ(Notes(NM_CLICK).back().act.iItem, -1);

  struct Case {
    const char* what;
    int x, y;
    int row;
    UINT flags;
  };
  const RECT label3 = ItemRect(list, 3, LVIR_LABEL);
  RECT client{};
  GetClientRect(list, &client);
  // The points outside the list have negative coordinates, and the flags then name the side.
  // Inside the list but off every item the answer is LVHT_NOWHERE.
  const Case cases[] = {
      {"picture", (icon.left + icon.right) / 2, icon.top + 3, 2, LVHT_ONITEMICON},
      {"label", (label3.left + label3.right) / 2, label3.top + 2, 3, LVHT_ONITEMLABEL},
      {"beside a picture", cell.left + 2, firstIcon.top + 5, -1, LVHT_NOWHERE},
      {"below every row", 20, client.bottom - 4, -1, LVHT_NOWHERE},
      {"above the list", 20, -3, -1, LVHT_ABOVE},
      {"left of the list", -3, 20, -1, LVHT_TOLEFT},
  };
  for (const Case& c : cases) {
    UINT flags = 0;
    EXPECT_EQ(HitTest(list, c.x, c.y, &flags), c.row) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST_F(UiListViewIcons, ArrowKeysMoveAlongTheGrid) {
  HWND list = IconList();
  SendMessageW(list, LVM_SETICONSPACING, 0, MAKELPARAM(170, 120));
  RECT client{};
  GetClientRect(list, &client);
  // With 520 asked for and the border taken off, 170 fits three times. Five rows then lie as 0, 1,
  // 2 above 3 and 4, which the steps rely on.
  const int perRow = (client.right - 4) / 170;
  ASSERT_EQ(perRow, 3) << "the test expects three cells a line";
  SetFocus(list);
  SetState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Reads the focus back through the list's own message, so the check does not depend on Qt's
  // current index.
  auto focused = [&] { return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); };
  struct Step {
    Qt::Key key;
    int focus;
  };
  // From 0, Right gives 1 and Down gives 4, one line lower. A second Down has no line to go to and
  // stays, as does the second Up at 0. End and Home go to the last and first row.
  const Step steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 4}, {Qt::Key_Down, 4}, {Qt::Key_Left, 3},
                        {Qt::Key_Up, 0},    {Qt::Key_Up, 0},   {Qt::Key_End, 4},  {Qt::Key_Home, 0}};
  for (const Step& s : steps) {
    QTest::keyClick(View(list), s.key);
    EXPECT_EQ(focused(), s.focus) << "key " << s.key;
  }
}

TEST_F(UiListViewIcons, SwitchingBetweenReportAndIconsKeepsRowsAndState) {
  HWND list = IconList();
  // The icon view needs no column, but the report has nothing to show its labels in without one.
  AddColumn(list, 0, u"Name", 160);
  SetState(list, 3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE));
  // Clears the type bits before setting the new type and leaves the other bits, such as sorting,
  // as they were.
  SetWindowLongPtrW(list, GWL_STYLE, static_cast<LONG_PTR>((style & ~LVS_TYPEMASK) | LVS_REPORT));
  EXPECT_FALSE(View(list)->isHeaderHidden());
  EXPECT_EQ(State(list, 3), LVIS_SELECTED | LVIS_FOCUSED);
  const QRect r = View(list)->visualRect(View(list)->model()->index(3, 0));
  // A cell with a 64 pixel picture could not be this low, so the height shows that the row layout
  // really changed.
  EXPECT_LT(r.height(), 40) << "report rows again";
  SetWindowLongPtrW(list, GWL_STYLE, static_cast<LONG_PTR>(style));
  EXPECT_TRUE(View(list)->isHeaderHidden());
  const RECT icon = ItemRect(list, 3, LVIR_ICON);
  // The 64 pixel pictures set before the switch are still in use after it.
  EXPECT_EQ(icon.right - icon.left, 64);
}

// A press on a row that moves past the drag distance begins a drag, once per press.
TEST_F(UiListViewIcons, PressAndMoveBeginsADragFromTheRow) {
  for (DWORD kind : {static_cast<DWORD>(LVS_ICON), static_cast<DWORD>(LVS_REPORT)}) {
    SCOPED_TRACE(kind == LVS_ICON ? "icons" : "report");
    HWND list = IconList();
    AddColumn(list, 0, u"Name", 160);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE));
    SetWindowLongPtrW(list, GWL_STYLE, static_cast<LONG_PTR>((style & ~LVS_TYPEMASK) | kind));
    QWidget* viewport = View(list)->viewport();
    const QPoint start = View(list)->visualRect(View(list)->model()->index(1, 0)).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // Sends a move with the left button held, straight to the viewport, so each step is exactly
    // the distance the test wants.
    auto move = [&](QPoint to) {
      QMouseEvent e(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &e);
    };
    move(start + QPoint(1, 0));
    EXPECT_TRUE(Notes(LVN_BEGINDRAG).empty()) << "not yet past the drag distance";
    move(start + QPoint(30, 4));
    // The drag has begun by now, so this further move must not send a second notice.
    move(start + QPoint(40, 8));
    ASSERT_EQ(Notes(LVN_BEGINDRAG).size(), 1u);
    const NMLISTVIEW drag = Notes(LVN_BEGINDRAG)[0].lv;
    EXPECT_EQ(drag.iItem, 1);
    // Row 1 is "bravo", which was added with data 2, in both views.
    EXPECT_EQ(drag.lParam, 2);
    // The notice gives the point where the button went down, not where the drag was noticed, and
    // counts from the view's corner, not the viewport's.
    const QPoint client = viewport->mapTo(View(list), start);
    EXPECT_EQ(drag.ptAction.x, client.x());
    EXPECT_EQ(drag.ptAction.y, client.y());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 8));
    EXPECT_EQ(State(list, 1), LVIS_SELECTED | LVIS_FOCUSED) << "the press selected the row dragged";

    // A press on empty space drags nothing.
    notes_.clear();
    // The bottom right corner is clear of the five rows in both views.
    const QPoint empty(viewport->width() - 3, viewport->height() - 3);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    move(empty - QPoint(40, 40));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, empty - QPoint(40, 40));
    EXPECT_TRUE(Notes(LVN_BEGINDRAG).empty());
    // Destroyed within the loop so that the second view does not lie over the first one at the
    // same place.
    DestroyWindow(list);
  }
}

// Checks nothing by itself: it saves the icon view at both picture sizes to be looked at.
TEST_F(UiListViewIcons, Picture) {
  HWND list = IconList();
  SetState(list, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(list);
  pgr::test::SaveScreen(WidgetOf(parent_->hwnd()), "list_view_icons_64");
  // The smaller pictures stay in lists_ until teardown, so replacing them here does not lose them.
  lists_.push_back(IconViewPictures(128));
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(lists_.back()));
  pgr::test::SaveScreen(WidgetOf(parent_->hwnd()), "list_view_icons_128");
}

// The notification table, walked: each row's change once as a user and once by code.
class UiListViewNotifyTable : public UiListView,
                              public ::testing::WithParamInterface<ctl::NotifyRow> {};

// Each table row is tested in two steps. The matching user action has to send its code at least
// once; then, unless the table says no code path exists, the same change made by a message must
// notify or stay silent as the row says.
TEST_P(UiListViewNotifyTable, UserAndCodeChangesNotifyAsTheTableSays) {
  const ctl::NotifyRow& row = GetParam();
  HWND list = Filled(LVS_REPORT | LVS_SHOWSELALWAYS);
  auto count = [&] { return Notes(row.code).size(); };
  // Maps each code to the action that should cause it. A code added to the table without a case
  // here fails the test instead of being passed over.
  switch (row.code) {
    case LVN_ITEMCHANGING:
    case LVN_ITEMCHANGED:
    case NM_CLICK:
      ClickRow(list, 1);
      break;
    case NM_RCLICK:
      ClickRow(list, 1, Qt::RightButton);
      break;
    case NM_DBLCLK: {
      QTreeView* v = View(list);
      QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                         v->visualRect(v->model()->index(1, 0)).center());
      break;
    }
    case LVN_KEYDOWN:
      QTest::keyClick(View(list), Qt::Key_Down);
      break;
    case LVN_COLUMNCLICK:
      ClickHeader(list, 1);
      break;
    default:
      FAIL() << "no user action for " << row.userAction;
  }
  EXPECT_GE(count(), 1u) << row.userAction << " via " << row.qtSource;
  // There is no message to try for such a code, so the user's half is the whole test.
  if (row.codeChange == ctl::CodeChange::kNoCodePath) return;
  notes_.clear();
  if (row.code == LVN_KEYDOWN) {
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
  } else {
    // Row 2 and not row 1, because a click above may have selected row 1 already, and setting a
    // state it has would change nothing.
    SetState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
  }
  EXPECT_EQ(count() > 0, row.codeChange == ctl::CodeChange::kSends) << row.codeAction << ": " << row.howKept;
}

// The cases are read from the notification table itself, so a row added there for the list view is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(Rows, UiListViewNotifyTable, ::testing::ValuesIn(NotifyRowsOf(WC_LISTVIEWW)));

}  // namespace
}  // namespace pgr::ui::test
