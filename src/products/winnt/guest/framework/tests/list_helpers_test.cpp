// Report columns and sorting of a list pane, driven by clicks on a real list's header, and
// the list helpers the panes fill their lists with.

#include "products/winnt/guest/framework/list_helpers.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTreeView>

#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "test_guest_resources.h"

namespace {

constexpr UINT kListPaneTemplate = 820;
constexpr int kListId = 1301;
constexpr UINT kNameTitle = 21001, kSizeTitle = 21002, kNoteTitle = 21003, kListLongTitle = 21004;

constexpr pgr::ui::ResDialogItem kListPaneItems[] = {
    {kListId, u"SysListView32", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 0, 4, 4,
     250, 120},
};
constexpr pgr::ui::ResDialog kListDialogs[] = {
    {kListPaneTemplate, u"pane", WS_POPUP | WS_VISIBLE, 0, u"MS Shell Dlg", 8, 0, 0, 258, 128,
     kListPaneItems, std::size(kListPaneItems)},
};
const std::u16string kListLong(350, u'W');
const pgr::ui::ResString kListEnglish[] = {
    {kNameTitle, u"Name"},
    {kSizeTitle, u"Size"},
    {kNoteTitle, u"Note"},
    {kListLongTitle, kListLong},
};
const pgr::ui::ResLanguage kListLanguages[] = {
    {1033, kListEnglish, std::size(kListEnglish), kListDialogs, std::size(kListDialogs),
     guest_test::kBitmaps, std::size(guest_test::kBitmaps), nullptr, 0},
};
const pgr::ui::ResModule kListModule{"list-helpers-test", kListLanguages,
                                     std::size(kListLanguages)};

struct Row {
  const char16_t* name;
  int size;
};
const Row kRows[] = {{u"beta", 30}, {u"alpha", 10}, {u"delta", 20}, {u"gamma", 40}};

// A list pane: name and size sort (keys 2 and 4), the note column does not.
class TestPane : public CDlgBase {
 public:
  TestPane() : CDlgBase(kListPaneTemplate) {}

  void DoDataExchange(CDataExchange* dx) override {
    CDlgBase::DoDataExchange(dx);
    DDX_Control(dx, kListId, list);
  }
  void InitSortTable(DlgSortEntry* table, int count) override {
    CDlgBase::InitSortTable(table, count);
    table[0].key = 2;
    table[1].key = 4;
  }
  int SortList(int key) override {
    sorts.push_back(key);
    list.SortItems(&Compare, static_cast<DWORD_PTR>(key));
    return 0;
  }
  void OnSortColumnChanged() override { ++columnChanges; }

  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (int i = 0; i < list.GetItemCount(); ++i) names.push_back(list.GetItemText(i, 0).str());
    return names;
  }

  CListCtrl list;
  std::vector<int> sorts;
  int columnChanges = 0;

 private:
  static int Compare(LPARAM a, LPARAM b, LPARAM key) {
    const Row& x = kRows[a];
    const Row& y = kRows[b];
    int order = (key >> 1) == 1 ? std::u16string(x.name).compare(y.name) : x.size - y.size;
    order = order < 0 ? -1 : order > 0 ? 1 : 0;
    return (key & 1) ? -order : order;
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestPane, CDlgBase)
  ON_NOTIFY(LVN_COLUMNCLICK, kListId, OnColumnClick)
END_MESSAGE_MAP()

class GuestListHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::ui::RegisterResourceModule(kListModule, module_);
    AfxSetResourceHandle(module_);
    SetUiLanguageId(1033);
    ASSERT_TRUE(pane_.Create(kListPaneTemplate));
  }
  void TearDown() override {
    pane_.DestroyWindow();
    AfxSetResourceHandle(nullptr);
    pgr::ui::UnregisterResourceModule(module_);
  }

  void AddColumnsAndRows() {
    ASSERT_EQ(pane_.AddColumn(pane_.list, 0, kNameTitle, LVCFMT_LEFT, 80, 0), 0);
    ASSERT_EQ(pane_.AddColumn(pane_.list, 1, kSizeTitle, LVCFMT_RIGHT, 60, 1), 1);
    ASSERT_EQ(pane_.AddColumn(pane_.list, 2, kNoteTitle, LVCFMT_LEFT, 80, 2), 2);
    for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
      const std::u16string size = std::u16string(1, static_cast<char16_t>(u'0' + kRows[i].size / 10)) + u"0";
      ASSERT_EQ(ListViewInsertRow(pane_.list, i, -1, i, kRows[i].name, size.c_str(), u"-"), i);
    }
  }
  void ClickHeader(int column) {
    auto* view = dynamic_cast<QTreeView*>(pgr::ui::WidgetOf(pane_.list.m_hWnd));
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->header();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
  }
  CString Title(int column) {
    WCHAR buffer[512] = {};
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT;
    entry.pszText = buffer;
    entry.cchTextMax = 512;
    EXPECT_TRUE(pane_.list.GetColumn(column, &entry));
    return CString(buffer);
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6CA0);
  TestPane pane_;
};

TEST_F(GuestListHelpersTest, HeaderClicksSortByTheColumnsKeys) {
  AddColumnsAndRows();
  using Names = std::vector<std::u16string>;
  EXPECT_EQ(pane_.Names(), (Names{u"beta", u"alpha", u"delta", u"gamma"}));

  ClickHeader(1);  // another column: ascending by size
  EXPECT_EQ(pane_.Names(), (Names{u"alpha", u"delta", u"beta", u"gamma"}));
  ClickHeader(1);  // the same column again: reversed
  EXPECT_EQ(pane_.Names(), (Names{u"gamma", u"beta", u"delta", u"alpha"}));
  ClickHeader(1);
  EXPECT_EQ(pane_.Names(), (Names{u"alpha", u"delta", u"beta", u"gamma"}));
  ClickHeader(2);  // no sort key: nothing happens
  EXPECT_EQ(pane_.Names(), (Names{u"alpha", u"delta", u"beta", u"gamma"}));
  ClickHeader(0);  // back to the name column, in its own direction
  EXPECT_EQ(pane_.Names(), (Names{u"alpha", u"beta", u"delta", u"gamma"}));

  EXPECT_EQ(pane_.sorts, (std::vector<int>{4, 5, 4, 2}));
  EXPECT_EQ(pane_.columnChanges, 2);
  EXPECT_EQ(pane_.SortColumn(), 0);

  pane_.SetSortColumn(8, true);
  pane_.SetSortColumn(-1, true);
  EXPECT_EQ(pane_.sorts.size(), 4u) << "no column 8 or -1";
}

TEST_F(GuestListHelpersTest, ColumnTableHoldsEightColumns) {
  for (int i = 0; i < kDlgMaxColumns; ++i) {
    EXPECT_EQ(pane_.AddColumn(pane_.list, i, kNameTitle + (i % 3), LVCFMT_LEFT, 30, i), i);
  }
  EXPECT_EQ(pane_.AddColumn(pane_.list, 8, kNameTitle, LVCFMT_LEFT, 30, 8), -1);
  auto* view = dynamic_cast<QTreeView*>(pgr::ui::WidgetOf(pane_.list.m_hWnd));
  EXPECT_EQ(view->header()->count(), kDlgMaxColumns) << "the ninth was not added";
  EXPECT_EQ(pane_.ColumnCount(), kDlgMaxColumns);
  EXPECT_EQ(pane_.ColumnAt(1).titleStringId, kSizeTitle);
  EXPECT_EQ(pane_.ColumnAt(7).listColumn, 7);
  EXPECT_EQ(Title(2).str(), u"Note");
}

TEST_F(GuestListHelpersTest, ColumnTitleFromStringsCutTo300) {
  AddColumnsAndRows();
  EXPECT_TRUE(SetListColumnTitle(pane_.list, 2, kListLongTitle));
  EXPECT_EQ(Title(2).GetLength(), kListColumnTitleMax);
  EXPECT_TRUE(SetListColumnTitle(pane_.list, 0, 29999));
  EXPECT_EQ(Title(0).str(), u"?");
  EXPECT_FALSE(SetListColumnTitle(pane_.list, 5, kNameTitle)) << "no such column";
}

TEST_F(GuestListHelpersTest, InsertRowStopsAtTheFirstMissingText) {
  AddColumnsAndRows();
  EXPECT_EQ(ListViewInsertRow(pane_.list, 0, 0, 99, nullptr, u"x"), -1);
  EXPECT_EQ(pane_.list.GetItemCount(), 4);

  const int row = ListViewInsertRow(pane_.list, 1, 2, 3, u"epsilon", u"50", nullptr, u"never");
  ASSERT_EQ(row, 1);
  EXPECT_EQ(pane_.list.GetItemText(row, 0).str(), u"epsilon");
  EXPECT_EQ(pane_.list.GetItemText(row, 1).str(), u"50");
  EXPECT_EQ(pane_.list.GetItemText(row, 2).str(), u"") << "after the first missing text";
  EXPECT_EQ(pane_.list.GetItemData(row), 3u);
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  ASSERT_TRUE(pane_.list.GetItem(&item));
  EXPECT_EQ(item.iImage, 2);
}

TEST_F(GuestListHelpersTest, ImageListFromABitmapResource) {
  // The 2x3 picture holds two images one pixel wide.
  for (bool plain : {false, true}) {
    HIMAGELIST list = CreateImageListFromBitmap(guest_test::kSplashBitmap, 1, 3, ILC_COLOR32, RGB(255, 0, 255), 2, 2, plain);
    ASSERT_NE(list, nullptr) << plain;
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    EXPECT_EQ(cx, 1);
    EXPECT_EQ(cy, 3);
    ImageList_Destroy(list);
  }
  EXPECT_EQ(CreateImageListFromBitmap(4711, 1, 3, ILC_COLOR32, 0, 2, 2, false), nullptr);
}

}  // namespace
