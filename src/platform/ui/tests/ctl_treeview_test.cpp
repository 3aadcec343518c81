// The tree view driven as a user drives it (clicks on items and expanders, keys, typing in
// the label editor) and by its messages: item placement and navigation, refusable
// selection and expansion, children filled only when first opened, label editing through a
// real edit window, and handles that fail cleanly once their item is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QPainter>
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

// Exercises the tree view through its messages and through mouse and keyboard input on the
// QTreeWidget behind it. Each test makes its own tree, fills it with Insert and acts on it; Decode
// turns each notification into a TreeNote while its record is still valid, and the tests read
// these back through Notes and Codes. Setting answer_ lets a test play a parent that refuses,
// accepts or changes the tree from inside a notice. Most tests empty notes_ after building the
// tree, so only the step under test is judged. The last suite runs the same kind of steps from the
// shared notification table.
constexpr int kTreeId = 200;
// Buttons together with lines at the root give top-level items an expander too, and ClickExpander
// needs one there.
constexpr DWORD kStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;

// One notification copied out of the sender's memory. The code decides which fields are filled;
// the others keep their defaults.
struct TreeNote {
  UINT code = 0;
  NMTREEVIEWW tv{};       // TVN_SELCHANGING/ED, TVN_ITEMEXPANDING/ED, TVN_DELETEITEM
  HTREEITEM item = nullptr;  // TVN_BEGIN/ENDLABELEDIT
  // Keeps a null text, which means a cancelled edit, apart from an empty one.
  bool textNull = false;
  std::u16string text;
  WORD key = 0;
};

class UiTreeView : public NotifyParentTest<TreeNote> {
 protected:
  UiTreeView() : NotifyParentTest(360, 340) {}

  // Picks the record type by code, because lParam points to a different structure for different
  // notices and only the leading NMHDR is common to them.
  TreeNote Decode(const NMHDR& hdr, LPARAM lParam) const override {
    TreeNote n;
    n.code = hdr.code;
    if (hdr.code == TVN_BEGINLABELEDITW || hdr.code == TVN_ENDLABELEDITW) {
      const auto* di = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
      n.item = di->item.hItem;
      n.textNull = di->item.pszText == nullptr;
      // Copied into a string of its own, since the edit's buffer may be gone by the time a test
      // looks.
      if (!n.textNull) n.text = di->item.pszText;
    } else if (hdr.code == TVN_KEYDOWN) {
      n.key = reinterpret_cast<const NMTVKEYDOWN*>(lParam)->wVKey;
    } else if (hdr.code != NM_CLICK && hdr.code != NM_DBLCLK && hdr.code != NM_RCLICK &&
               hdr.code != NM_RETURN) {
      // Reached by every code not named above, so a new notice with another record needs its own
      // branch, or this would read it as the wrong type. The excluded NM_ codes are not read as a
      // tree record at all.
      n.tv = *reinterpret_cast<const NMTREEVIEWW*>(lParam);
    }
    return n;
  }

  HWND MakeTree(DWORD style = kStyle) {
    HWND h = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, 320,
                             280, parent_->hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTreeId)),
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }

  // Null if the widget behind the handle is not a QTreeWidget.
  static QTreeWidget* View(HWND tree) { return dynamic_cast<QTreeWidget*>(WidgetOf(tree)); }

  // Adds one item and returns its handle, or null if the tree refuses. The default of -2 for
  // children means "say nothing about children"; -1 could not serve for that, as it is
  // I_CHILDRENCALLBACK.
  static HTREEITEM Insert(HWND tree, HTREEITEM parent, HTREEITEM after, const WCHAR* text, LPARAM data,
                          int children = -2, int image = 0, int selectedImage = 0) {
    TVINSERTSTRUCTW is{};
    is.hParent = parent;
    is.hInsertAfter = after;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    is.item.pszText = const_cast<WCHAR*>(text);
    is.item.lParam = data;
    is.item.iImage = image;
    is.item.iSelectedImage = selectedImage;
    // Only an explicit value sets TVIF_CHILDREN; without it, whether the item counts as a parent
    // follows from the items really inserted below it.
    if (children != -2) {
      is.item.mask |= TVIF_CHILDREN;
      is.item.cChildren = children;
    }
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
  }

  // Wraps every step through the tree: code names the relation, and item is null for questions
  // about the tree itself, such as the root or the caret.
  static HTREEITEM Next(HWND tree, HTREEITEM item, WPARAM code) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }

  static std::u16string Text(HWND tree, HTREEITEM item) {
    WCHAR buffer[64]{};
    TVITEMW it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer;
    it.cchTextMax = 64;
    // A marker instead of an empty string, so a stale handle is not mistaken for an item without a
    // label.
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return u"<failed>";
    return buffer;
  }

  static QTreeWidgetItem* QtItem(HWND tree, HTREEITEM item) {
    // Found by text: the handles are the tree's own, Qt knows nothing of them.
    const QString text = QString::fromStdU16String(Text(tree, item));
    // The first exact match at any depth wins, so labels have to be unique among the items a test
    // looks up this way.
    const auto found = View(tree)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }

  static void ClickItem(HWND tree, HTREEITEM item, Qt::MouseButton button = Qt::LeftButton) {
    QTreeWidget* v = View(tree);
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // tree widget around it.
    const QRect r = v->visualItemRect(QtItem(tree, item));
    QTest::mouseClick(v->viewport(), button, Qt::NoModifier, r.center());
  }

  // The expander sits in the indentation just left of the item's rectangle, so the click lands
  // half an indentation before it: with a left edge of 20 and an indentation of 20, at x = 10.
  static void ClickExpander(HWND tree, HTREEITEM item) {
    QTreeWidget* v = View(tree);
    const QRect r = v->visualItemRect(QtItem(tree, item));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(r.left() - v->indentation() / 2, r.center().y()));
  }

};

TEST_F(UiTreeView, InsertionPlacesItemsAndNavigationFindsThem) {
  HWND tree = MakeTree();
  // Inserted out of order on purpose. The roots grow from b to b d, then a b d, then a b C d,
  // where TVI_SORT places C without regard to case, and e goes after d.
  HTREEITEM b = Insert(tree, TVI_ROOT, TVI_LAST, u"b", 2);
  HTREEITEM d = Insert(tree, TVI_ROOT, TVI_LAST, u"d", 4);
  HTREEITEM a = Insert(tree, TVI_ROOT, TVI_FIRST, u"a", 1);
  HTREEITEM c = Insert(tree, TVI_ROOT, TVI_SORT, u"C", 3);
  // A null parent means the root, just as TVI_ROOT does.
  HTREEITEM e = Insert(tree, nullptr, d, u"e", 5);
  // The children of b become b2, then b1 b2, then b1 b15 b2, covering the end, the front and the
  // place after a given sibling.
  HTREEITEM b2 = Insert(tree, b, TVI_LAST, u"b2", 22);
  HTREEITEM b1 = Insert(tree, b, TVI_FIRST, u"b1", 21);
  HTREEITEM b15 = Insert(tree, b, b1, u"b15", 215);
  ASSERT_NE(e, nullptr);
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(a), 0x7FFFFFFFu) << "handles fit 31 bits";

  std::vector<std::u16string> roots;
  // Starts at the first root and follows the siblings until null, so the children of b do not
  // appear.
  for (HTREEITEM i = Next(tree, nullptr, TVGN_ROOT); i != nullptr; i = Next(tree, i, TVGN_NEXT)) {
    roots.push_back(Text(tree, i));
  }
  EXPECT_EQ(roots, (std::vector<std::u16string>{u"a", u"b", u"C", u"d", u"e"}));
  EXPECT_EQ(Next(tree, b, TVGN_CHILD), b1);
  EXPECT_EQ(Next(tree, b1, TVGN_NEXT), b15);
  EXPECT_EQ(Next(tree, b2, TVGN_PREVIOUS), b15);
  EXPECT_EQ(Next(tree, b2, TVGN_NEXT), nullptr);
  EXPECT_EQ(Next(tree, b15, TVGN_PARENT), b);
  EXPECT_EQ(Next(tree, a, TVGN_PARENT), nullptr);
  EXPECT_EQ(Next(tree, c, TVGN_PREVIOUS), b);
  // Five roots and three children; items in closed branches count too.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 8);
  EXPECT_EQ(Next(tree, nullptr, TVGN_FIRSTVISIBLE), a);
  EXPECT_EQ(Next(tree, a, TVGN_NEXTVISIBLE), b) << "b is closed";

  TVITEMW it{};
  it.mask = TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
  // Only bits named in the state mask are reported, so the state of 0 below says just that b is
  // not expanded.
  it.stateMask = TVIS_EXPANDED;
  it.hItem = b;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(it.lParam, 2);
  // A yes or no and not a count: b has three children.
  EXPECT_EQ(it.cChildren, 1);
  EXPECT_EQ(it.state, 0u);
  TVITEMW set{};
  set.mask = TVIF_TEXT | TVIF_PARAM;
  set.hItem = c;
  set.pszText = const_cast<WCHAR*>(u"c!");
  set.lParam = 33;
  ASSERT_TRUE(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set)));
  EXPECT_EQ(Text(tree, c), u"c!");
  // QtItem searches by the new label, so finding the item at all already shows that Qt's side was
  // renamed.
  EXPECT_EQ(QtItem(tree, c)->text(0), QString("c!"));

  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(d)));
  EXPECT_EQ(Next(tree, nullptr, TVGN_DROPHILITE), d);
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), nullptr) << "a drop target is not the selection";
  // A null item takes the drop highlight away.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
  EXPECT_EQ(Next(tree, nullptr, TVGN_DROPHILITE), nullptr);

  // b has been closed until now, and its child b2 cannot be seen without opening it.
  EXPECT_TRUE(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(b2)));
  EXPECT_TRUE(QtItem(tree, b)->isExpanded()) << "ensuring a child visible opens its parent";
}

TEST_F(UiTreeView, SelectionByClickKeyAndMessageCanBeRefused) {
  HWND tree = MakeTree();
  HTREEITEM one = Insert(tree, TVI_ROOT, TVI_LAST, u"one", 1);
  HTREEITEM two = Insert(tree, TVI_ROOT, TVI_LAST, u"two", 2);
  HTREEITEM three = Insert(tree, TVI_ROOT, TVI_LAST, u"three", 3);
  notes_.clear();

  ClickItem(tree, two);
  // The order matters: the parent is asked, then told, and the click itself is reported last.
  ASSERT_EQ(Codes({TVN_SELCHANGINGW, TVN_SELCHANGEDW, NM_CLICK}),
            (std::vector<UINT>{TVN_SELCHANGINGW, TVN_SELCHANGEDW, NM_CLICK}));
  const TreeNote changing = Notes(TVN_SELCHANGINGW)[0];
  EXPECT_EQ(changing.tv.action, TVC_BYMOUSE);
  // Nothing was selected in the new tree, so there is no old item to name.
  EXPECT_EQ(changing.tv.itemOld.hItem, nullptr);
  EXPECT_EQ(changing.tv.itemNew.hItem, two);
  EXPECT_EQ(changing.tv.itemNew.lParam, 2);
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), two);
  EXPECT_EQ(View(tree)->currentItem(), QtItem(tree, two));

  notes_.clear();
  QTest::keyClick(View(tree), Qt::Key_Down);
  ASSERT_FALSE(notes_.empty());
  // The key is reported before the selection change it causes.
  EXPECT_EQ(notes_[0].code, TVN_KEYDOWN);
  EXPECT_EQ(Notes(TVN_SELCHANGEDW).at(0).tv.action, TVC_BYKEYBOARD);
  EXPECT_EQ(Notes(TVN_SELCHANGEDW).at(0).tv.itemOld.hItem, two);
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), three);

  // Answers TRUE to the question only. NMHDR comes first in every notification record, so reading
  // the code through it is valid for all of them.
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == TVN_SELCHANGINGW ? TRUE : FALSE;
  };
  notes_.clear();
  ClickItem(tree, one);
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), three);
  // Qt's own selection must be put back as well, or the user would see an item highlighted that
  // the tree does not regard as selected.
  EXPECT_EQ(View(tree)->selectedItems(), QList<QTreeWidgetItem*>{QtItem(tree, three)});
  // A change by message is put to the parent too, and the refusal comes back as FALSE.
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(one)));
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), three);
  EXPECT_TRUE(Notes(TVN_SELCHANGEDW).empty());

  answer_ = nullptr;
  notes_.clear();
  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(one)));
  ASSERT_EQ(Notes(TVN_SELCHANGEDW).size(), 1u);
  // The action tells the causes apart: mouse, keyboard, or unknown for a change made by code.
  EXPECT_EQ(Notes(TVN_SELCHANGEDW)[0].tv.action, TVC_UNKNOWN);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(one), TVIS_SELECTED),
            static_cast<LRESULT>(TVIS_SELECTED));
}

TEST_F(UiTreeView, LazyChildrenAreFilledWhenTheItemFirstOpens) {
  HWND tree = MakeTree();
  // Declared to have children while none are inserted, which is how an item is offered for filling
  // later.
  HTREEITEM folder = Insert(tree, TVI_ROOT, TVI_LAST, u"folder", 1, 1);
  HTREEITEM other = Insert(tree, TVI_ROOT, TVI_LAST, u"other", 2, I_CHILDRENCALLBACK);
  QTreeWidgetItem* qFolder = QtItem(tree, folder);
  EXPECT_EQ(qFolder->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << "an expander with no children yet";
  int fills = 0;
  // Plays a parent that fills a branch when it is about to open. The search for a first child
  // keeps a reopened branch from being filled twice. The code is tested before action and itemNew
  // are read, because other notices may carry another record.
  answer_ = [&](LPARAM lParam) -> LRESULT {
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    if (nm->hdr.code == TVN_ITEMEXPANDINGW && nm->action == TVE_EXPAND &&
        SendMessageW(nm->hdr.hwndFrom, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(nm->itemNew.hItem)) == 0) {
      ++fills;
      // The item's data tells the branches apart: 1 is folder, anything else gets the labels of
      // other.
      Insert(nm->hdr.hwndFrom, nm->itemNew.hItem, TVI_LAST, nm->itemNew.lParam == 1 ? u"f1" : u"o1", 10);
      Insert(nm->hdr.hwndFrom, nm->itemNew.hItem, TVI_LAST, nm->itemNew.lParam == 1 ? u"f2" : u"o2", 11);
    }
    return 0;
  };
  notes_.clear();
  ClickExpander(tree, folder);
  EXPECT_EQ(fills, 1);
  EXPECT_TRUE(qFolder->isExpanded());
  // The children inserted during the question are already there when the branch opens.
  EXPECT_EQ(qFolder->childCount(), 2);
  EXPECT_EQ(Codes({TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}),
            (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}));
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), nullptr) << "the expander does not select";

  // By message too, the first time; after that code opens and closes without asking.
  notes_.clear();
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(other)));
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(Notes(TVN_ITEMEXPANDEDW).size(), 1u);
  notes_.clear();
  // Closes and reopens the branch. It has been opened once before, so neither step sends a notice.
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(other)));
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(other)));
  EXPECT_TRUE(notes_.empty());
  // The second bit records that the item was opened at some time, and it outlives a collapse.
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(other), TVIS_EXPANDED | TVIS_EXPANDEDONCE),
            static_cast<LRESULT>(TVIS_EXPANDED | TVIS_EXPANDEDONCE));

  // The user is always asked, and a refusal keeps the item closed.
  SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder));
  // Replaces the filling handler, so from here each question about expanding is refused.
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == TVN_ITEMEXPANDINGW ? TRUE : FALSE;
  };
  notes_.clear();
  ClickExpander(tree, folder);
  EXPECT_FALSE(qFolder->isExpanded());
  EXPECT_EQ(Notes(TVN_ITEMEXPANDINGW).size(), 1u);
  EXPECT_TRUE(Notes(TVN_ITEMEXPANDEDW).empty());
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder)))
      << "collapsing a closed item fails";
}

TEST_F(UiTreeView, CollapsingMovesTheCaretOutOfTheBranch) {
  HWND tree = MakeTree();
  HTREEITEM top = Insert(tree, TVI_ROOT, TVI_LAST, u"top", 1);
  HTREEITEM leaf = Insert(tree, top, TVI_LAST, u"leaf", 2);
  // The item lies in a closed branch, so selecting it has to open top first.
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(leaf)));
  EXPECT_TRUE(QtItem(tree, top)->isExpanded()) << "selecting opens the way to the item";
  QTest::keyClick(View(tree), Qt::Key_Left);  // to the parent
  QTest::keyClick(View(tree), Qt::Key_Left);  // closes it
  // The first Left already moved the caret up from leaf, and the second closes the branch around
  // it.
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), top);
  EXPECT_FALSE(QtItem(tree, top)->isExpanded());
  // On a closed item with children, Right opens it and leaves the caret where it is.
  QTest::keyClick(View(tree), Qt::Key_Right);
  EXPECT_TRUE(QtItem(tree, top)->isExpanded());
}

// A tree whose labels can be edited, holding the item under edit and a second one, with the focus
// on the tree and an empty log when the test begins.
class UiTreeViewLabelEdit : public UiTreeView {
 protected:
  void SetUp() override {
    UiTreeView::SetUp();
    // Without TVS_EDITLABELS a tree view does not let its labels be edited.
    tree_ = MakeTree(kStyle | TVS_EDITLABELS);
    item_ = Insert(tree_, TVI_ROOT, TVI_LAST, u"old name", 7);
    Insert(tree_, TVI_ROOT, TVI_LAST, u"neighbour", 8);
    // Gives the focus a known starting place, to which it must return when the edit ends.
    SetFocus(tree_);
    notes_.clear();
  }
  // Returns the edit window, or null if the parent refused to let the edit begin.
  HWND StartEdit() {
    return reinterpret_cast<HWND>(SendMessageW(tree_, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item_)));
  }
  HWND tree_ = nullptr;
  HTREEITEM item_ = nullptr;
};

TEST_F(UiTreeViewLabelEdit, EnterEndsWithTheTypedTextAndTrueKeepsIt) {
  // For the end notice TRUE means "take the new text", while for the begin notice TRUE would
  // refuse the edit, so the two codes must not share an answer.
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == TVN_ENDLABELEDITW ? TRUE : FALSE;
  };
  HWND edit = StartEdit();
  ASSERT_TRUE(IsWindow(edit));
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(tree_, TVM_GETEDITCONTROL, 0, 0)), edit);
  EXPECT_EQ(GetParent(edit), tree_);
  WCHAR cls[16]{};
  GetClassNameW(edit, cls, 16);
  EXPECT_EQ(std::u16string(cls), u"Edit");
  EXPECT_EQ(GetFocus(), edit);
  ASSERT_EQ(Notes(TVN_BEGINLABELEDITW).size(), 1u);
  EXPECT_EQ(Notes(TVN_BEGINLABELEDITW)[0].text, u"old name");

  // The result is "new name" and not "old namenew name", so typing replaces the old label, which
  // starts out selected.
  QTest::keyClicks(WidgetOf(edit), "new name");
  QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
  // Ended by the key event itself, so the notice is there without turning the message loop.
  const auto ends = Notes(TVN_ENDLABELEDITW);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0].textNull);
  EXPECT_EQ(ends[0].text, u"new name");
  EXPECT_EQ(ends[0].item, item_);
  EXPECT_EQ(Text(tree_, item_), u"new name");
  // The end of an edit destroys its window, clears the tree's record of it and gives the focus
  // back.
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(SendMessageW(tree_, TVM_GETEDITCONTROL, 0, 0), 0);
  EXPECT_EQ(GetFocus(), tree_);
}

TEST_F(UiTreeViewLabelEdit, EscapeCancelsWithNoText) {
  HWND edit = StartEdit();
  ASSERT_TRUE(IsWindow(edit));
  QTest::keyClicks(WidgetOf(edit), "typed");
  QTest::keyClick(WidgetOf(edit), Qt::Key_Escape);
  const auto ends = Notes(TVN_ENDLABELEDITW);
  ASSERT_EQ(ends.size(), 1u);
  // A null text tells the parent that the edit was cancelled, although something had been typed.
  EXPECT_TRUE(ends[0].textNull);
  EXPECT_EQ(Text(tree_, item_), u"old name");
  EXPECT_FALSE(IsWindow(edit));
}

TEST_F(UiTreeViewLabelEdit, KeysSentByMessageReachTheEdit) {
  // What a dialog's pre-translation does with Enter: send it on to the edit window.
  HWND edit = StartEdit();
  ASSERT_TRUE(IsWindow(edit));
  // Sets the text directly, so the only key involved is the Enter sent as a message.
  SetWindowTextW(edit, u"by message");
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_EQ(Notes(TVN_ENDLABELEDITW).size(), 1u);
  EXPECT_EQ(Notes(TVN_ENDLABELEDITW)[0].text, u"by message");
  EXPECT_EQ(Text(tree_, item_), u"old name") << "the parent answered FALSE: the old label stays";
  EXPECT_FALSE(IsWindow(edit));
}

TEST_F(UiTreeViewLabelEdit, FocusLeavingTheEditEndsItKeepingTheText) {
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == TVN_ENDLABELEDITW ? TRUE : FALSE;
  };
  HWND edit = StartEdit();
  ASSERT_TRUE(IsWindow(edit));
  QTest::keyClicks(WidgetOf(edit), "moved on");
  // Moving the focus is the whole trigger; no key ends this edit.
  SetFocus(tree_);
  // The end is posted from the edit's focus loss, so it runs once the loop turns.
  PumpMessages();
  ASSERT_EQ(Notes(TVN_ENDLABELEDITW).size(), 1u);
  EXPECT_EQ(Notes(TVN_ENDLABELEDITW)[0].text, u"moved on");
  EXPECT_EQ(Text(tree_, item_), u"moved on");
  EXPECT_FALSE(IsWindow(edit));
  // A second turn of the loop gives a doubled end the chance to arrive, and the count must stay at
  // one.
  PumpMessages();
  EXPECT_EQ(Notes(TVN_ENDLABELEDITW).size(), 1u) << "ended once";
}

TEST_F(UiTreeViewLabelEdit, RefusedBeginShowsNoEdit) {
  // For the begin notice TRUE refuses, so the edit is given up before a window exists and no end
  // notice follows.
  answer_ = [](LPARAM lParam) -> LRESULT {
    return reinterpret_cast<const NMHDR*>(lParam)->code == TVN_BEGINLABELEDITW ? TRUE : FALSE;
  };
  EXPECT_EQ(StartEdit(), nullptr);
  EXPECT_EQ(SendMessageW(tree_, TVM_GETEDITCONTROL, 0, 0), 0);
  EXPECT_EQ(GetWindow(tree_, GW_CHILD), nullptr) << "no edit window was made";
  EXPECT_TRUE(Notes(TVN_ENDLABELEDITW).empty());
}

TEST_F(UiTreeView, DeletingAParentReportsEveryItemAndLeavesStaleHandles) {
  HWND tree = MakeTree();
  HTREEITEM top = Insert(tree, TVI_ROOT, TVI_LAST, u"top", 1);
  HTREEITEM mid = Insert(tree, top, TVI_LAST, u"mid", 2);
  HTREEITEM low = Insert(tree, mid, TVI_LAST, u"low", 3);
  Insert(tree, mid, TVI_LAST, u"low2", 4);
  Insert(tree, top, TVI_LAST, u"mid2", 5);
  HTREEITEM keep = Insert(tree, TVI_ROOT, TVI_LAST, u"keep", 6);
  // Puts the caret deep inside the branch about to go; the check further down expects no selection
  // afterwards, not a move to keep.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(low));
  notes_.clear();

  ASSERT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(top)));
  // Collected as a set, since the order in which a branch is reported is not part of this check.
  std::set<LPARAM> reported;
  for (const TreeNote& n : Notes(TVN_DELETEITEMW)) reported.insert(n.tv.itemOld.lParam);
  // The top item and everything below it, two levels deep. The 6 of keep must not appear.
  EXPECT_EQ(reported, (std::set<LPARAM>{1, 2, 3, 4, 5}));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), nullptr);

  // Every use of a deleted item's handle fails and changes nothing.
  for (HTREEITEM stale : {top, mid, low}) {
    TVITEMW it{};
    // The record itself is valid, so the refusals below can only come from the handle.
    it.mask = TVIF_PARAM;
    it.hItem = stale;
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(Next(tree, stale, TVGN_CHILD), nullptr);
    EXPECT_EQ(Next(tree, stale, TVGN_NEXT), nullptr);
    EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(stale)));
    EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(stale)));
    EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(stale)));
    EXPECT_EQ(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(stale)), 0);
    TVINSERTSTRUCTW is{};
    // A stale parent has to be refused; falling back to the root would add an item nobody asked
    // for.
    is.hParent = stale;
    is.hInsertAfter = TVI_LAST;
    EXPECT_EQ(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)), 0);
  }
  HTREEITEM reused = Insert(tree, TVI_ROOT, TVI_LAST, u"new", 9);
  EXPECT_NE(reused, top) << "a new item never takes a deleted item's handle value at once";
  EXPECT_EQ(Text(tree, keep), u"keep");

  // Another tree's handle is not this tree's item.
  HWND second = MakeTree();
  // keep is alive in the first tree, so this shows that a handle is checked against the tree it is
  // given to.
  EXPECT_EQ(Next(second, keep, TVGN_NEXT), nullptr);
  EXPECT_FALSE(SendMessageW(second, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(keep)));
  EXPECT_EQ(Text(tree, keep), u"keep");

  notes_.clear();
  DestroyWindow(tree);
  // Two are left in the first tree: keep and the item labelled "new".
  EXPECT_EQ(Notes(TVN_DELETEITEMW).size(), 2u) << "destroying reports the remaining items";
}

TEST_F(UiTreeView, AHandlerDeletingDuringDeletionIsSafe) {
  HWND tree = MakeTree();
  HTREEITEM top = Insert(tree, TVI_ROOT, TVI_LAST, u"top", 1);
  Insert(tree, top, TVI_LAST, u"one", 2);
  HTREEITEM two = Insert(tree, top, TVI_LAST, u"two", 3);
  Insert(tree, top, TVI_LAST, u"three", 4);
  // Reenters the deletion from its own notice. The data 1 belongs to top, so the nested calls run
  // only while top is being reported.
  answer_ = [&](LPARAM lParam) -> LRESULT {
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    if (nm->hdr.code == TVN_DELETEITEMW && nm->itemOld.lParam == 1) {
      // Deleting the item being deleted, and one of its children, from inside the notice.
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(top));
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(two));
    }
    return 0;
  };
  notes_.clear();
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(top)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
  // A multiset keeps duplicates, so an item reported twice would fail here where a plain set would
  // hide it.
  std::multiset<LPARAM> reported;
  for (const TreeNote& n : Notes(TVN_DELETEITEMW)) reported.insert(n.tv.itemOld.lParam);
  EXPECT_EQ(reported, (std::multiset<LPARAM>{1, 2, 3, 4})) << "each item reported once";
}

// Sorting orders by label without case, only one level unless asked for the branch, and
// leaves an open branch open.
TEST_F(UiTreeView, SortingChildrenIsOneLevelCaselessAndKeepsExpansion) {
  HWND tree = MakeTree();
  HTREEITEM folders = Insert(tree, TVI_ROOT, TVI_LAST, u"Folders", 1);
  HTREEITEM zeta = Insert(tree, folders, TVI_LAST, u"zeta", 2);
  Insert(tree, folders, TVI_LAST, u"Beta", 3);
  HTREEITEM alpha = Insert(tree, folders, TVI_LAST, u"alpha", 4);
  // Inserted as z2 before Z1, so it shows whether a sort reached this level.
  Insert(tree, zeta, TVI_LAST, u"z2", 5);
  Insert(tree, zeta, TVI_LAST, u"Z1", 6);
  Insert(tree, TVI_ROOT, TVI_LAST, u"Archive", 7);
  // Both branches are opened first, so that a sort which rebuilt the items would be seen to close
  // them.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folders));
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(zeta));

  // Reads the labels of one level in order; TVI_ROOT works as the parent too.
  auto children = [&](HTREEITEM parent) {
    std::vector<std::u16string> out;
    for (HTREEITEM i = Next(tree, parent, TVGN_CHILD); i != nullptr; i = Next(tree, i, TVGN_NEXT)) {
      out.push_back(Text(tree, i));
    }
    return out;
  };
  // FALSE sorts only the direct children: zeta, Beta, alpha becomes alpha, Beta, zeta. With case
  // counted, Beta would come first.
  ASSERT_TRUE(SendMessageW(tree, TVM_SORTCHILDREN, FALSE, reinterpret_cast<LPARAM>(folders)));
  EXPECT_EQ(children(folders), (std::vector<std::u16string>{u"alpha", u"Beta", u"zeta"}));
  EXPECT_EQ(children(zeta), (std::vector<std::u16string>{u"z2", u"Z1"})) << "grandchildren stay";
  EXPECT_EQ(children(TVI_ROOT), (std::vector<std::u16string>{u"Folders", u"Archive"}));
  EXPECT_TRUE(QtItem(tree, folders)->isExpanded());
  EXPECT_TRUE(QtItem(tree, zeta)->isExpanded());
  EXPECT_EQ(Next(tree, folders, TVGN_CHILD), alpha) << "handles follow their items";

  // Sorting the root moves Folders behind Archive with its whole branch, and the levels inside
  // keep their order.
  ASSERT_TRUE(SendMessageW(tree, TVM_SORTCHILDREN, FALSE, reinterpret_cast<LPARAM>(TVI_ROOT)));
  EXPECT_EQ(children(TVI_ROOT), (std::vector<std::u16string>{u"Archive", u"Folders"}));
  EXPECT_EQ(children(zeta), (std::vector<std::u16string>{u"z2", u"Z1"}));
  ASSERT_TRUE(SendMessageW(tree, TVM_SORTCHILDREN, TRUE, reinterpret_cast<LPARAM>(TVI_ROOT)));
  EXPECT_EQ(children(zeta), (std::vector<std::u16string>{u"Z1", u"z2"})) << "the whole branch when asked";
  EXPECT_FALSE(SendMessageW(tree, TVM_SORTCHILDREN, FALSE, 0x12345));
}

// Where a point falls, as a drop target or a right click asks: the row's parts, the empty
// area below the rows and the sides outside the client area.
TEST_F(UiTreeView, HitTestNamesTheItemAndThePartOfTheRow) {
  HWND tree = MakeTree();
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(QColor(40, 120, 220));
  HBITMAP bitmap = gdi::BitmapFromImage(picture);
  // One picture 16 wide is enough to give each row an icon part for the hit test to name.
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  ASSERT_EQ(ImageList_Add(images, bitmap, nullptr), 0);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  HTREEITEM top = Insert(tree, TVI_ROOT, TVI_LAST, u"Top", 1);
  HTREEITEM child = Insert(tree, top, TVI_LAST, u"Child with a label", 2);
  // Opened so that the child has a row on screen to be hit.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));

  auto rectOf = [&](HTREEITEM item) {
    RECT r{};
    // This message takes the item handle in the first bytes of the very rectangle it then fills.
    // Copying the bytes puts it there without a cast between unrelated types.
    std::memcpy(&r, &item, sizeof item);
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  const RECT c = rectOf(child);
  const RECT t = rectOf(top);
  // Ties three answers together: the height of a row, the height reported for all items, and rows
  // that touch without a gap.
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0), c.bottom - c.top) << "the height layouts count with";
  EXPECT_EQ(c.top, t.bottom) << "rows follow each other";
  const int midC = (c.top + c.bottom) / 2;
  RECT client{};
  GetClientRect(tree, &client);
  // One indent is the width of a level, so half an indent left of an item is the middle of the
  // place for its button.
  const int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
  struct Case {
    const char* where;
    POINT pt;
    UINT flags;
    HTREEITEM item;
  };
  // Points are built from the measured rectangles, so they hold for any font. The item's rectangle
  // starts at its 16-pixel icon, so 4 in is the icon and 30 in is the label. Half an indent to the
  // left is the button for top, but plain indent for the childless child.
  const Case cases[] = {
      {"icon", {c.left + 4, midC}, TVHT_ONITEMICON, child},
      {"label", {c.left + 30, midC}, TVHT_ONITEMLABEL, child},
      {"right of the label", {client.right - 8, midC}, TVHT_ONITEMRIGHT, child},
      {"indent", {c.left - indent - 4, midC}, TVHT_ONITEMINDENT, child},
      {"button of a parent", {t.left - indent / 2, (t.top + t.bottom) / 2}, TVHT_ONITEMBUTTON, top},
      {"button place of a leaf", {c.left - indent / 2, midC}, TVHT_ONITEMINDENT, child},
      {"below the rows", {c.left + 4, client.bottom - 6}, TVHT_NOWHERE, nullptr},
      {"above", {20, -5}, TVHT_ABOVE, nullptr},
      {"below", {20, client.bottom + 40}, TVHT_BELOW, nullptr},
      {"left", {-3, midC}, TVHT_TOLEFT, nullptr},
      {"right", {client.right + 9, midC}, TVHT_TORIGHT, nullptr},
      {"below and right", {client.right + 9, client.bottom + 40}, TVHT_BELOW | TVHT_TORIGHT, nullptr},
  };
  for (const Case& k : cases) {
    TVHITTESTINFO info{};
    info.pt = k.pt;
    // Preloaded with a value that is no expected answer, so a null result must have been written
    // by the control.
    info.hItem = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(7));
    const auto answer = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(answer, k.item) << k.where;
    EXPECT_EQ(info.hItem, k.item) << k.where;
    EXPECT_EQ(info.flags, k.flags) << k.where;
    // For hits on a row the flags must also fall within the groups a caller would test to see if
    // an item was met.
    if (k.item != nullptr) {
      EXPECT_NE(info.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT | TVHT_ONITEMBUTTON), 0u);
    }
  }
  // A null record is answered with 0.
  EXPECT_EQ(SendMessageW(tree, TVM_HITTEST, 0, 0), 0);

  // A drop target follows the point: hit-tested, highlighted, then cleared.
  TVHITTESTINFO over{};
  // The same point as the label case, so the item found is child.
  over.pt = {c.left + 30, midC};
  SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&over));
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(over.hItem)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(child), TVIS_DROPHILITED),
            static_cast<LRESULT>(TVIS_DROPHILITED));
  EXPECT_EQ(Next(tree, nullptr, TVGN_CARET), nullptr) << "the highlight is not the selection";
  SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(child), TVIS_DROPHILITED), 0);
  // The tree goes before the image list it was given, and the test destroys the list and the
  // bitmap because it created them.
  DestroyWindow(tree);
  ImageList_Destroy(images);
  DeleteObject(bitmap);
}

TEST_F(UiTreeView, PictureWithImages) {
  HWND tree = MakeTree();
  // Three cells of 16 by 16 side by side, on a background in the colour that is masked out below.
  QImage strip(48, 16, QImage::Format_RGB32);
  strip.fill(QColor(255, 0, 255));
  QPainter p(&strip);
  // Each rectangle stays inside its own cell: x from 2 to 14, from 18 to 30 and from 36 to 44.
  p.fillRect(QRect(2, 3, 12, 10), QColor(230, 180, 40));
  p.fillRect(QRect(18, 2, 12, 12), QColor(40, 120, 220));
  p.fillRect(QRect(36, 4, 8, 8), QColor(60, 160, 60));
  // The painter has to finish before the image is turned into a bitmap.
  p.end();
  HBITMAP bitmap = gdi::BitmapFromImage(strip);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 1);
  // The mask colour must equal the fill above for the background to become transparent. The answer
  // 0 is the index of the first picture added.
  ASSERT_EQ(ImageList_AddMasked(images, bitmap, RGB(255, 0, 255)), 0);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  HTREEITEM computers = Insert(tree, TVI_ROOT, TVI_LAST, u"Computers", 1, -2, 0, 0);
  HTREEITEM office = Insert(tree, computers, TVI_LAST, u"Office", 2, -2, 1, 1);
  Insert(tree, office, TVI_LAST, u"Front desk", 3, -2, 2, 2);
  Insert(tree, office, TVI_LAST, u"Meeting room", 4, -2, 2, 2);
  // Declared to have children without any, so the picture also shows a closed item with an
  // expander.
  Insert(tree, TVI_ROOT, TVI_LAST, u"Not yet opened", 5, 1, 0, 0);
  // Selecting office opens computers above it, and the next call opens office itself, so every row
  // is in the picture.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(office));
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(office));
  EXPECT_FALSE(QtItem(tree, office)->icon(0).isNull());
  pgr::test::SaveScreen(WidgetOf(parent_->hwnd()), "tree_view");
  DestroyWindow(tree);
  ImageList_Destroy(images);
  DeleteObject(bitmap);
}

// The notification table, walked for the tree's rows.
class UiTreeViewNotifyTable : public UiTreeView, public ::testing::WithParamInterface<ctl::NotifyRow> {};

// Runs one row of the table: first the user action for its code, on item a, then the change by
// code, on item b. The second half must send the notice or stay silent as the row says.
TEST_P(UiTreeViewNotifyTable, UserAndCodeChangesNotifyAsTheTableSays) {
  const ctl::NotifyRow& row = GetParam();
  // Of the row's styles only the one for label editing is taken over; the rest is the usual set.
  HWND tree = MakeTree(kStyle | (row.style & TVS_EDITLABELS));
  // Both items have a real child, so either can be expanded. Two are needed because the first
  // opening differs from later ones.
  HTREEITEM a = Insert(tree, TVI_ROOT, TVI_LAST, u"a", 1, 1);
  HTREEITEM b = Insert(tree, TVI_ROOT, TVI_LAST, u"b", 2, 1);
  Insert(tree, a, TVI_LAST, u"a1", 3);
  Insert(tree, b, TVI_LAST, u"b1", 4);
  notes_.clear();
  // The word "none" marks a notice no user action causes, and such a row goes straight to the code
  // path.
  const bool userPath = std::string_view(row.userAction) != "none";
  if (userPath) {
    switch (row.code) {
      case TVN_SELCHANGINGW:
      case TVN_SELCHANGEDW:
      case NM_CLICK:
        ClickItem(tree, a);
        break;
      case NM_DBLCLK: {
        QTreeWidget* v = View(tree);
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                           v->visualItemRect(QtItem(tree, a)).center());
        break;
      }
      case TVN_ITEMEXPANDINGW:
      case TVN_ITEMEXPANDEDW:
        ClickExpander(tree, a);
        break;
      case TVN_KEYDOWN:
        QTest::keyClick(View(tree), Qt::Key_Down);
        break;
      case TVN_ENDLABELEDITW: {
        // The edit is begun by message, but it is the user's Enter that ends it and causes the
        // notice.
        HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(a)));
        ASSERT_NE(edit, nullptr);
        QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
        break;
      }
      default:
        // A row with a code unknown here fails instead of passing without having been tried.
        FAIL() << "no user action for " << row.userAction;
    }
    // At least one is enough, as one action may rightly send other notices around it.
    EXPECT_FALSE(Notes(row.code).empty()) << row.userAction << " via " << row.qtSource;
  }
  if (row.codeChange == ctl::CodeChange::kNoCodePath) return;
  // Drops what the user action sent, so only the change by code is judged.
  notes_.clear();
  switch (row.code) {
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGEDW:
      // The click may have left a selected, so choosing b is a real change.
      SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b));
      break;
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDEDW:
      // b has never been opened, and that matters: once an item has been opened, expanding it by
      // code sends nothing.
      SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b));
      break;
    case TVN_KEYDOWN:
      SendMessageW(tree, WM_KEYDOWN, VK_DOWN, 0);
      break;
    case TVN_DELETEITEMW:
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b));
      break;
    case TVN_ENDLABELEDITW:
      ASSERT_NE(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(b)), 0);
      // FALSE means the edit is not cancelled, so it ends as if the text were accepted.
      SendMessageW(tree, TVM_ENDEDITLABELNOW, FALSE, 0);
      break;
    default:
      FAIL() << "no code action for " << row.codeAction;
  }
  // Compared as two booleans, so a notice from a change that should be silent fails just like a
  // missing one.
  EXPECT_EQ(!Notes(row.code).empty(), row.codeChange == ctl::CodeChange::kSends) << row.codeAction << ": "
                                                                                  << row.howKept;
}

// Makes one test per tree view row, so a row added to the table is run without a change here,
// provided the switches above know its code.
INSTANTIATE_TEST_SUITE_P(Rows, UiTreeViewNotifyTable, ::testing::ValuesIn(NotifyRowsOf(WC_TREEVIEWW)));

}  // namespace
}  // namespace pgr::ui::test
