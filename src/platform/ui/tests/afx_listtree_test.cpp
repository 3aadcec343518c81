// The MFC-like image list, list and tree classes over the controls: each member reaches
// its message with MFC's defaults, and the results come back in MFC's shapes (CString,
// POSITION walks, CEdit for the label editor).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include "message_test_window.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/ui_qt.h"

namespace pgr::ui::test {
namespace {

// Drives list, tree and image list wrappers over real controls inside a shown top-level window and
// checks what each call returns or leaves behind. The fixture owns that window, and host_ is only
// a wrapper looked up from its handle to serve as the parent of the controls. Each test builds its
// own control as a local object, so the control goes before the parent does. The list and tree
// tests run as one sequence in which later expectations depend on earlier inserts, sorts and
// edits.
class UiAfxListTree : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = std::make_unique<TestWindow>(nullptr, WS_OVERLAPPEDWINDOW);
    MoveWindow(parent_->hwnd(), 40, 40, 500, 360, TRUE);
    ShowWindow(parent_->hwnd(), SW_SHOW);
    host_ = CWnd::FromHandle(parent_->hwnd());
  }
  // The parent must go first: destroying it may leave Qt objects waiting for deferred deletion,
  // and sending those events now keeps them from reaching the next test.
  void TearDown() override {
    parent_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::unique_ptr<TestWindow> parent_;
  CWnd* host_ = nullptr;
};

// A positive result puts a after b, so larger data comes first: a = 10 and b = 30 give 20, and 30
// leads. The difference is narrowed to int, which is fine for the small values used here.
int ByDataDescending(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }

TEST_F(UiAfxListTree, ListCtrlColumnsRowsDataAndSelectionWalk) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, RECT{10, 10, 460, 300}, host_, 31));
  EXPECT_EQ(list.InsertColumn(0, u"Name", LVCFMT_LEFT, 140), 0);
  EXPECT_EQ(list.InsertColumn(1, u"Address", LVCFMT_RIGHT, 120, 1), 1);
  LVCOLUMNW c{};
  WCHAR title[16]{};
  c.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
  c.pszText = title;
  // The control copies the title into the caller's buffer, and the limit of 16 characters includes
  // the terminator.
  c.cchTextMax = 16;
  ASSERT_TRUE(list.GetColumn(1, &c));
  EXPECT_EQ(std::u16string(title), u"Address");
  EXPECT_EQ(c.fmt, LVCFMT_RIGHT);
  EXPECT_EQ(list.GetColumnWidth(1), 120);
  EXPECT_TRUE(list.SetColumnWidth(1, 90));
  EXPECT_EQ(list.GetColumnWidth(1), 90);
  EXPECT_EQ(SendMessageW(list.GetHeaderCtrl(), HDM_GETITEMCOUNT, 0, 0), 2);

  EXPECT_EQ(list.InsertItem(0, u"alpha"), 0);
  EXPECT_EQ(list.InsertItem(1, u"beta", 0), 1);
  // This overload sets the row's data while inserting it; the two rows above get theirs from
  // SetItemData, which makes the data 10, 20 and 30 before sorting.
  EXPECT_EQ(list.InsertItem(LVIF_TEXT | LVIF_PARAM, 2, u"gamma", 0, 0, 0, 30), 2);
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_TRUE(list.SetItemText(1, 1, u"10.0.0.2"));
  EXPECT_TRUE(list.GetItemText(1, 1) == u"10.0.0.2");
  EXPECT_TRUE(list.GetItemText(2, 0) == u"gamma");
  EXPECT_TRUE(list.SetItemData(0, 10));
  EXPECT_TRUE(list.SetItemData(1, 20));
  EXPECT_EQ(list.GetItemData(2), 30u);

  // The comparison receives the rows' data, not their indexes. The order becomes gamma (30), beta
  // (20), alpha (10).
  EXPECT_TRUE(list.SortItems(&ByDataDescending, 0));
  EXPECT_TRUE(list.GetItemText(0, 0) == u"gamma");
  EXPECT_EQ(list.GetItemData(2), 10u);
  // Beta stays in the middle, and its second column must have travelled with the row.
  EXPECT_TRUE(list.GetItemText(1, 1) == u"10.0.0.2");

  EXPECT_EQ(list.GetExtendedStyle(), 0u);
  list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);

  EXPECT_TRUE(list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_TRUE(list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(list.GetItemState(2, LVIS_FOCUSED), LVIS_FOCUSED);
  EXPECT_EQ(list.GetSelectedCount(), 2u);
  std::vector<int> selected;
  // GetNextSelectedItem returns the row at pos and moves pos on, to null after the last one, so
  // the loop has no step of its own.
  for (POSITION pos = list.GetFirstSelectedItemPosition(); pos != nullptr;) {
    selected.push_back(list.GetNextSelectedItem(pos));
  }
  EXPECT_EQ(selected, (std::vector<int>{0, 2}));
  // Starting at -1 includes row 0 in the search. Only row 2 was given the focus.
  EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 2);
  EXPECT_TRUE(list.EnsureVisible(2, FALSE));

  LVFINDINFOW find{};
  // With this flag the search compares row data and ignores text; 20 belongs to beta, now in row
  // 1.
  find.flags = LVFI_PARAM;
  find.lParam = 20;
  EXPECT_EQ(list.FindItem(&find), 1);

  EXPECT_TRUE(list.DeleteItem(1));
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.GetFirstSelectedItemPosition(), nullptr);
}

TEST_F(UiAfxListTree, TreeCtrlNavigationSelectionAndLabelEdit) {
  CTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_EDITLABELS,
                          RECT{10, 10, 300, 300}, host_, 32));
  HTREEITEM root = tree.InsertItem(u"root");
  HTREEITEM first = tree.InsertItem(u"first", root);
  HTREEITEM second = tree.InsertItem(u"second", 1, 2, root);
  // Inserted last but placed ahead of its siblings, so the children read zero, first, second.
  HTREEITEM zero = tree.InsertItem(u"zero", root, TVI_FIRST);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(tree.GetRootItem(), root);
  EXPECT_EQ(tree.GetChildItem(root), zero);
  EXPECT_EQ(tree.GetNextSiblingItem(zero), first);
  EXPECT_EQ(tree.GetPrevSiblingItem(second), first);
  EXPECT_EQ(tree.GetParentItem(second), root);
  EXPECT_TRUE(tree.ItemHasChildren(root));
  EXPECT_FALSE(tree.ItemHasChildren(first));
  // The count covers the whole tree: the root and its three children.
  EXPECT_EQ(tree.GetCount(), 4u);
  int image = 0;
  int selectedImage = 0;
  ASSERT_TRUE(tree.GetItemImage(second, image, selectedImage));
  EXPECT_EQ(image, 1);
  EXPECT_EQ(selectedImage, 2);

  EXPECT_TRUE(tree.SetItemData(first, 77));
  EXPECT_EQ(tree.GetItemData(first), 77u);
  EXPECT_TRUE(tree.SetItemText(first, u"first!"));
  EXPECT_TRUE(tree.GetItemText(first) == u"first!");
  EXPECT_TRUE(tree.Expand(root, TVE_EXPAND));
  EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), TVIS_EXPANDED);
  EXPECT_TRUE(tree.SelectItem(second));
  EXPECT_EQ(tree.GetSelectedItem(), second);
  EXPECT_TRUE(tree.EnsureVisible(second));

  CEdit* edit = tree.EditLabel(first);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(tree.GetEditControl(), edit) << "one object for the edit's life";
  EXPECT_EQ(edit->m_hWnd, reinterpret_cast<HWND>(tree.SendMessage(TVM_GETEDITCONTROL)));
  EXPECT_TRUE(edit->GetWindowTextString() == u"first!");
  EXPECT_EQ(tree.GetSelectedItem(), first) << "editing selects the item";
  // TRUE cancels the edit instead of storing the text. Either way the editor is gone afterwards.
  EXPECT_TRUE(tree.EndEditLabelNow(TRUE));
  EXPECT_EQ(tree.GetEditControl(), nullptr);

  EXPECT_TRUE(tree.DeleteItem(zero));
  EXPECT_TRUE(tree.GetItemText(zero).GetLength() == 0) << "a deleted item reads as nothing";
  EXPECT_TRUE(tree.DeleteAllItems());
  EXPECT_EQ(tree.GetCount(), 0u);
  EXPECT_EQ(tree.GetRootItem(), nullptr);
}

TEST_F(UiAfxListTree, ImageListOwnsItsHandleUntilDetached) {
  // The strip is as high as one image and twice as wide, so adding it yields two 16 by 16 images.
  // Add returns the index of the first, 0.
  QImage strip(32, 16, QImage::Format_RGB32);
  // The whole strip has the mask colour, so both images are fully transparent and the draw further
  // down can only be checked by its result.
  strip.fill(QColor(255, 0, 255));
  HBITMAP bitmap = gdi::BitmapFromImage(strip);
  HIMAGELIST kept = nullptr;
  {
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2));
    EXPECT_FALSE(images.Create(16, 16, ILC_MASK, 1, 1)) << "one list per object";
    EXPECT_EQ(images.Add(bitmap, RGB(255, 0, 255)), 0);
    EXPECT_EQ(images.GetImageCount(), 2);
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 100, 100}, host_, 33));
    // The tree only borrows the list: it is destroyed at the end of this block, yet the detached
    // handle must still hold two images.
    tree.SetImageList(&images, TVSIL_NORMAL);
    EXPECT_EQ(tree.GetImageList(TVSIL_NORMAL), images.m_hImageList);

    CDC dc;
    ASSERT_TRUE(dc.Attach(CreateCompatibleDC(nullptr)));
    HBITMAP target = gdi::BitmapFromImage(QImage(20, 20, QImage::Format_RGB32));
    HGDIOBJ old = SelectObject(dc, target);
    EXPECT_TRUE(images.Draw(&dc, 1, POINT{2, 2}, ILD_TRANSPARENT));
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(target);

    kept = images.Detach();
    EXPECT_EQ(images.m_hImageList, nullptr);
    CImageList other;
    EXPECT_TRUE(other.Attach(kept));
    EXPECT_EQ(other.GetImageCount(), 2);
    // Without this second detach, the destructor of other would destroy the list that kept still
    // refers to.
    other.Detach();
  }
  EXPECT_EQ(ImageList_GetImageCount(kept), 2) << "a detached list outlives the object";
  {
    CImageList owner;
    owner.Attach(kept);
  }
  // A destroyed handle counts as zero images, which shows that owner's destructor released the
  // list.
  EXPECT_EQ(ImageList_GetImageCount(kept), 0) << "an attached list goes with its object";
  // Adding copied the pixels, so the source bitmap still belongs to the test.
  DeleteObject(bitmap);
}

}  // namespace
}  // namespace pgr::ui::test
