// "SysTreeView32" on a QTreeWidget. Items are our nodes behind checked HTREEITEM handles;
// the QTreeWidgetItem hierarchy keeps their order. As in the list view, Qt never changes
// the selection or the expansion by itself (NoSelection, items not expandable by the
// user): clicks and keys come to us, the parent may refuse through TVN_SELCHANGINGW and
// TVN_ITEMEXPANDINGW, and only then is Qt told. An item with cChildren set and no children
// shows an expander, so the parent can fill it on TVN_ITEMEXPANDINGW.
//
// The label editor is a real "Edit" window, a child of the tree, subclassed so Enter and
// Escape end the edit whether they come from the keyboard or from a message a dialog's
// pre-translation sends it.

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QFont>
#include <QIcon>
#include <QMouseEvent>
#include <QTreeWidget>

#include "platform/ui/commctl_common_qt.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/focus.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// Implements a tree control in which a Node holds the data of each row and a QTreeWidgetItem shows
// it. Procedure turns window messages into calls on TreeView or the helper functions, and mouse
// events enter through the widget's overrides; both meet in Select, Expand and Delete. A handle is
// resolved through one table shared by all trees, then checked against its owner. Notifying the
// parent can run code that deletes nodes or the whole tree, so methods keep the handle and a
// QPointer across a notification and check them before going on.
class TreeView;

// A Node is owned by its tree's nodes map, while item belongs to the Qt hierarchy; Delete removes
// both together. The selected state is not stored here: FillItem derives it from the caret.
struct Node {
  HTREEITEM handle = nullptr;
  // The handle table serves every tree, so this is what lets Of refuse a handle that belongs to
  // another one.
  TreeView* owner = nullptr;
  QTreeWidgetItem* item = nullptr;
  QString text;
  int image = 0;
  int selectedImage = 0;
  int children = 0;  // cChildren as given: 0, 1 or I_CHILDRENCALLBACK
  // Tells a cChildren of 0 that was given from one never given; in the latter case FillItem
  // reports by the real child count.
  bool childrenGiven = false;
  LPARAM lParam = 0;
  UINT state = 0;
  bool deleting = false;  // its TVN_DELETEITEMW is out: a handler deleting it again is refused
};

// ---- handles ------------------------------------------------------------------------------
// Index in the low 20 bits, generation in the 11 above: never 0, fits 31 bits, and far from
// the TVI_* pseudo-handles.
constexpr std::uint32_t kIndexBits = 20;
// The mask is 0xFFFFF. The index part of a handle is the slot number plus one, so 0 there means no
// slot.
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0x7FF;

// A slot outlives its node and is reused. The generation changes on each reuse, so a handle kept
// from the previous node no longer matches.
struct Slot {
  Node* node = nullptr;
  std::uint32_t generation = 1;
};

std::vector<Slot>& Handles() {
  static std::vector<Slot> table;
  return table;
}

// Takes the lowest free slot, or adds one at the end, and returns null when the table is full. The
// scan is linear in the size of the table.
HTREEITEM NewHandle(Node* node) {
  auto& table = Handles();
  std::size_t index = 0;
  while (index < table.size() && table[index].node != nullptr) ++index;
  if (index == table.size()) {
    // The slot number plus one has to fit the 20 index bits, so the table stops growing at 0xFFFFF
    // slots.
    if (table.size() >= kIndexMask) return nullptr;
    table.emplace_back();
  }
  Slot& slot = table[index];
  // Runs through 1 to 2047 and back to 1, never 0: 2047 % 2047 + 1 is 1. A new slot starts at 1,
  // so its first handle has generation 2, and slot 0 gives 0x200001; after a free and a reuse it
  // gives 0x300001.
  slot.generation = (slot.generation % kGenerationMask) + 1;
  slot.node = node;
  const std::uint32_t value = static_cast<std::uint32_t>(index + 1) | (slot.generation << kIndexBits);
  return reinterpret_cast<HTREEITEM>(static_cast<std::uintptr_t>(value));
}

// Resolves a handle without ever dereferencing it, so stale values, pseudo-handles and garbage
// give null. The limit of 31 bits must be tested before the cast to 32 bits, which would otherwise
// cut a large value down to one that might match.
Node* NodeOf(HTREEITEM handle) {
  const auto raw = reinterpret_cast<std::uintptr_t>(handle);
  if (handle == nullptr || raw > 0x7FFFFFFFu) return nullptr;
  const auto value = static_cast<std::uint32_t>(raw);
  const std::uint32_t index = value & kIndexMask;
  auto& table = Handles();
  if (index == 0 || index > table.size()) return nullptr;
  const Slot& slot = table[index - 1];
  if (slot.node == nullptr || (slot.generation & kGenerationMask) != (value >> kIndexBits)) return nullptr;
  return slot.node;
}

// The handle must be one that NewHandle returned and that is still in use, since nothing is
// checked here. The generation stays as it is; NewHandle advances it when the slot is taken again.
void FreeHandle(HTREEITEM handle) {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  Handles()[(value & kIndexMask) - 1].node = nullptr;
}

// Sorting (TVM_SORTCHILDREN) compares labels without case, as insertion with TVI_SORT does;
// Qt's stable sort keeps equal labels in their order.
class NodeItem : public QTreeWidgetItem {
 public:
  // Compares the text Refresh copied into the item, so a node's label has to be refreshed before
  // sorting sees it.
  bool operator<(const QTreeWidgetItem& other) const override {
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
  }
};

// ---- the tree -------------------------------------------------------------------------------

class TreeView : public OwnStateTreeWidget {
 public:
  using OwnStateTreeWidget::OwnStateTreeWidget;
  ~TreeView() override {
    // The table outlives the tree, so nodes still present must give their slots back, or NodeOf
    // would return pointers to freed nodes.
    for (auto& [item, node] : nodes) FreeHandle(node->handle);
  }

  // Keyed by the item's address, which is how a row from Qt leads back to its Node. Sorting moves
  // items but keeps their addresses, so the keys and the handles stay valid.
  std::map<const QTreeWidgetItem*, std::unique_ptr<Node>> nodes;
  Node* caret = nullptr;
  Node* dropHilite = nullptr;
  HWND edit = nullptr;
  // Set and cleared together with edit. Delete ends the edit when this node goes, so it does not
  // dangle.
  Node* editNode = nullptr;
  WNDPROC editProc = nullptr;

  // Resolves a handle for this tree only; a live handle of another tree gives null.
  Node* Of(HTREEITEM handle) const {
    Node* n = NodeOf(handle);
    return n != nullptr && n->owner == this ? n : nullptr;
  }
  Node* Of(const QTreeWidgetItem* item) const {
    auto it = nodes.find(item);
    return it == nodes.end() ? nullptr : it->second.get();
  }
  // The node pointer is only compared, never followed, so it may already be freed. Comparing
  // through the handle also catches a new Node allocated at the old address, because that one has
  // a different handle.
  bool Alive(HTREEITEM handle, const Node* node) const { return node != nullptr && Of(handle) == node; }

  void Refresh(Node* n);
  // True for real children or for children the parent has announced. I_CHILDRENCALLBACK is not 0,
  // so it counts as announced.
  bool HasChildren(const Node* n) const {
    if (n->item->childCount() > 0) return true;
    return n->childrenGiven && n->children != 0;
  }

  void FillItem(const Node* n, TVITEMW* item, UINT mask) const;
  bool Select(Node* n, UINT action);
  bool Expand(Node* n, WPARAM code, bool byUser);
  void Delete(Node* n);
  void DeleteAllNodes();
  HWND EditLabel(Node* n);
  void EndEdit(bool cancel);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  // The button is the strip one indentation wide just left of the item: with an indentation of 20
  // and an item at x 40, it covers x 20 to 39.
  bool OnButton(const QModelIndex& index, QPoint pos) const {
    const QRect r = visualRect(index);
    return pos.x() < r.left() && pos.x() >= r.left() - indentation();
  }
};

TreeView* StateOf(HWND hwnd) { return dynamic_cast<TreeView*>(WidgetOf(hwnd)); }

// Copies a node's data into its Qt item. Call it after changing the text, the bold state, an image
// or cChildren, and for both nodes when the caret moves, since the icon depends on the caret.
void TreeView::Refresh(Node* n) {
  n->item->setText(0, n->text);
  // The item gets a font of its own, built from the tree's current one, so a later change of the
  // tree's font needs a Refresh of every node.
  QFont f = font();
  f.setBold((n->state & TVIS_BOLD) != 0);
  n->item->setFont(0, f);
  const int image = (n == caret) ? n->selectedImage : n->image;
  n->item->setIcon(0, ImageListIcon(images[TVSIL_NORMAL], image));
  // Without announced children the policy falls back to Qt's rule, under which real children still
  // show the expander.
  const bool indicator = n->childrenGiven && n->children != 0;
  n->item->setChildIndicatorPolicy(indicator ? QTreeWidgetItem::ShowIndicator
                                             : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Writes every field but the text, whatever the mask says; the mask is only recorded, with
// TVIF_HANDLE added. Callers that offer text set pszText and cchTextMax themselves.
void TreeView::FillItem(const Node* n, TVITEMW* item, UINT mask) const {
  item->mask = mask | TVIF_HANDLE;
  item->hItem = n->handle;
  // Selection and expansion are merged in from the caret and the Qt item, because Select opens
  // ancestors without setting TVIS_EXPANDED in their state.
  item->state = n->state | (n == caret ? TVIS_SELECTED : 0u) | (n->item->isExpanded() ? TVIS_EXPANDED : 0u);
  item->stateMask = 0xFFFF;
  item->lParam = n->lParam;
  item->iImage = n->image;
  item->iSelectedImage = n->selectedImage;
  item->cChildren = n->childrenGiven ? n->children : (n->item->childCount() > 0 ? 1 : 0);
}

// Moves the caret to n, or clears it when n is null. Returns false if the parent refuses or if its
// handler deleted n or the tree. Choosing the current caret succeeds without any notification.
bool TreeView::Select(Node* n, UINT action) {
  if (n == caret) return true;
  const HTREEITEM handle = n != nullptr ? n->handle : nullptr;
  NMTREEVIEWW nm{};
  nm.action = action;
  if (caret != nullptr) FillItem(caret, &nm.itemOld, TVIF_STATE | TVIF_PARAM);
  if (n != nullptr) FillItem(n, &nm.itemNew, TVIF_STATE | TVIF_PARAM);
  nm.hdr.code = TVN_SELCHANGINGW;
  const QPointer<TreeView> self(this);
  if (NotifyParent(hwnd, &nm.hdr) != 0) return false;
  if (!self || (n != nullptr && !Alive(handle, n))) return false;
  // Read only now, since the handler of the notification may have moved the caret or deleted its
  // node.
  Node* old = caret;
  caret = n;
  if (old != nullptr) Refresh(old);
  if (n != nullptr) {
    // The new caret is shown: its ancestors open without asking, as Windows does.
    for (QTreeWidgetItem* p = n->item->parent(); p != nullptr; p = p->parent()) {
      p->setExpanded(true);
      // Marking the ancestor as opened once means that a later Expand by code no longer notifies
      // for it.
      if (Node* pn = Of(p)) pn->state |= TVIS_EXPANDEDONCE;
    }
    Refresh(n);
    // The selection model is driven directly, because the view's own selection is switched off.
    selectionModel()->setCurrentIndex(indexFromItem(n->item), QItemSelectionModel::ClearAndSelect);
    scrollToItem(n->item);
  } else {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  nm.hdr.code = TVN_SELCHANGEDW;
  // Filled again because the state has changed: the new item now carries TVIS_SELECTED, which it
  // lacked in the first notification. itemOld keeps the snapshot from before the move.
  if (caret != nullptr) FillItem(caret, &nm.itemNew, TVIF_STATE | TVIF_PARAM);
  NotifyParent(hwnd, &nm.hdr);
  return true;
}

// Opens, closes or toggles a branch. A true result means it was changed, or was to be opened and
// already is; a refusal, a leaf or a node deleted by a handler gives false.
bool TreeView::Expand(Node* n, WPARAM code, bool byUser) {
  const WPARAM op = code & TVE_ACTIONMASK;
  const bool expanded = n->item->isExpanded();
  bool expand = expanded;
  if (op == TVE_EXPAND) expand = true;
  if (op == TVE_COLLAPSE) expand = false;
  if (op == TVE_TOGGLE) expand = !expanded;
  // TVE_COLLAPSERESET is a flag outside the action bits, so on its own it ends here; it works only
  // together with an action that closes.
  if (op == 0) return false;
  if (expand == expanded) return expand;  // expanding an open item succeeds, collapsing a closed one fails
  if (expand && !HasChildren(n)) return false;
  // Code gets the notifications only until the item was expanded once, so a lazily filled
  // item is filled however it is first opened.
  const bool notify = byUser || !(n->state & TVIS_EXPANDEDONCE);
  const HTREEITEM handle = n->handle;
  const QPointer<TreeView> self(this);
  NMTREEVIEWW nm{};
  // A toggle is reported as what it amounts to, so the parent sees either TVE_EXPAND or
  // TVE_COLLAPSE.
  nm.action = expand ? static_cast<UINT>(TVE_EXPAND) : static_cast<UINT>(TVE_COLLAPSE);
  if (notify) {
    FillItem(n, &nm.itemNew, TVIF_STATE | TVIF_PARAM);
    nm.hdr.code = TVN_ITEMEXPANDINGW;
    if (NotifyParent(hwnd, &nm.hdr) != 0) return false;
    if (!self || !Alive(handle, n)) return false;
  }
  if (!expand) {
    // The caret inside a closing branch moves up to the branch.
    for (Node* c = caret; c != nullptr;) {
      // Climbs from the caret until the node directly below n is found. With A > B > C, the caret
      // on C and A closing: C's parent is B, B's parent is A, so A is selected. If the caret is n
      // itself or lies elsewhere, the climb runs out at the top level.
      QTreeWidgetItem* p = c->item->parent();
      if (p == n->item) {
        Select(n, TVC_UNKNOWN);
        // The walk must stop here, as a handler run by Select may have deleted c.
        break;
      }
      c = p != nullptr ? Of(p) : nullptr;
    }
    if (!self || !Alive(handle, n)) return false;
  }
  n->item->setExpanded(expand);
  if (expand) {
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    n->state &= ~TVIS_EXPANDED;
    if (code & TVE_COLLAPSERESET) {
      for (int i = n->item->childCount() - 1; i >= 0; --i) {
        // The index is tested again because a TVN_DELETEITEMW handler may have removed further
        // children since the count was read.
        if (i < n->item->childCount()) Delete(Of(n->item->child(i)));
      }
      // With the bit cleared, the next opening by code notifies again, which gives the parent its
      // chance to refill the branch.
      n->state &= ~TVIS_EXPANDEDONCE;
    }
  }
  if (notify) {
    // Filled again so that TVN_ITEMEXPANDEDW reports the state after the change.
    FillItem(n, &nm.itemNew, TVIF_STATE | TVIF_PARAM);
    nm.hdr.code = TVN_ITEMEXPANDEDW;
    NotifyParent(hwnd, &nm.hdr);
  }
  return true;
}

// Deletes n and its branch. The parent hears about n before its children, and while the handle
// still resolves, so a handler can query the item. Afterwards n and its handle are dead.
void TreeView::Delete(Node* n) {
  if (n == nullptr || n->deleting) return;
  n->deleting = true;
  // Must come before the node is freed, since EndEdit reports the edited item to the parent. Edits
  // on descendants are ended by the recursive calls.
  if (editNode == n) EndEdit(true);
  NMTREEVIEWW nm{};
  nm.hdr.code = TVN_DELETEITEMW;
  FillItem(n, &nm.itemOld, TVIF_PARAM);
  NotifyParent(hwnd, &nm.hdr);
  // From the last child back, so a child a handler is already deleting is stepped over.
  for (int i = n->item->childCount() - 1; i >= 0; --i) {
    if (i < n->item->childCount()) Delete(Of(n->item->child(i)));
  }
  // The caret is dropped without a selection notification; the tree then has none until something
  // is selected.
  if (caret == n) caret = nullptr;
  if (dropHilite == n) dropHilite = nullptr;
  FreeHandle(n->handle);
  // Copied out because erasing the map entry below frees n, while the item is still needed for its
  // own deletion.
  QTreeWidgetItem* item = n->item;
  QTreeWidgetItem* parent = item->parent();
  if (parent != nullptr) {
    // The item is taken out of the tree first, so that Qt no longer shows a row whose Node is
    // gone.
    parent->removeChild(item);
  } else {
    takeTopLevelItem(indexOfTopLevelItem(item));
  }
  nodes.erase(item);
  delete item;
}

// Deletes top-level branches from the last to the first. The bound is tested each time because a
// handler may delete other items meanwhile.
void TreeView::DeleteAllNodes() {
  for (int i = topLevelItemCount() - 1; i >= 0; --i) {
    if (i < topLevelItemCount()) Delete(Of(topLevelItem(i)));
  }
}

// Handles the press without calling the base class, so that Qt starts no selection or expansion of
// its own. The left button toggles or selects first and the click notification follows; the right
// button only notifies.
void TreeView::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const QModelIndex index = indexAt(pos);
  const QPointer<TreeView> self(this);
  Node* n = index.isValid() ? Of(itemFromIndex(index)) : nullptr;
  if (n == nullptr && index.isValid() == false) {
    // indexAt misses the button area left of the item; look along the row.
    const QModelIndex row = indexAt(QPoint(viewport()->width() - 2, pos.y()));
    Node* m = row.isValid() ? Of(itemFromIndex(row)) : nullptr;
    if (m != nullptr && OnButton(row, pos) && e->button() == Qt::LeftButton) Expand(m, TVE_TOGGLE, true);
  } else if (n != nullptr && e->button() == Qt::LeftButton) {
    if (OnButton(index, pos)) {
      Expand(n, TVE_TOGGLE, true);
    } else {
      Select(n, TVC_BYMOUSE);
    }
  }
  // Expand and Select both notify the parent, whose handler may have destroyed the tree, and hwnd
  // is a member.
  if (!self) return;
  NMHDR hdr{};
  hdr.code = e->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK;
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) NotifyParent(hwnd, &hdr);
  e->accept();
}

// The parent hears of the double click before anything is toggled, so the item's handle is taken
// first and checked afterwards.
void TreeView::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex index = indexAt(e->position().toPoint());
  Node* n = index.isValid() ? Of(itemFromIndex(index)) : nullptr;
  const HTREEITEM handle = n != nullptr ? n->handle : nullptr;
  NMHDR hdr{};
  hdr.code = e->button() == Qt::RightButton ? NM_RDBLCLK : NM_DBLCLK;
  const QPointer<TreeView> self(this);
  const LRESULT handled = NotifyParent(hwnd, &hdr);
  // A parent that handled the double click keeps the item as it is.
  if (self && handled == 0 && e->button() == Qt::LeftButton && Alive(handle, n)) Expand(n, TVE_TOGGLE, true);
  e->accept();
}

// ---- label editing --------------------------------------------------------------------------

TreeView* TreeOfEdit(HWND edit) {
  TreeView* t = StateOf(GetParent(edit));
  return t != nullptr && t->edit == edit ? t : nullptr;
}

LRESULT EditSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TreeView* t = TreeOfEdit(hwnd);
  if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  const WNDPROC old = t->editProc;
  switch (message) {
    case WM_GETDLGCODE:
      // Asks for all keys, or a dialog would take Enter and Escape for its default and cancel
      // buttons.
      return CallWindowProcW(old, hwnd, message, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        // Enter accepts and Escape cancels. EndEdit normally destroys this very window, so the
        // handler returns at once without calling the old procedure.
        t->EndEdit(wParam == VK_ESCAPE);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam == u'\r' || wParam == 0x1B) return 0;  // already acted on at the key
      break;
    // Losing the focus accepts the text: the FALSE in the posted message means not cancelled, and
    // lParam names this edit.
    case WM_KILLFOCUS: {
      const LRESULT r = CallWindowProcW(old, hwnd, message, wParam, lParam);
      // Ended after this message, not inside it: the edit is still being told it lost focus.
      PostMessageW(GetParent(hwnd), TVM_ENDEDITLABELNOW, FALSE, reinterpret_cast<LPARAM>(hwnd));
      return r;
    }
    default:
      break;
  }
  return CallWindowProcW(old, hwnd, message, wParam, lParam);
}

// Selects the item, asks the parent, then opens an edit window over the label with the whole text
// selected. Returns null if the selection or the edit is refused, if a handler deletes the item,
// or if the window can't be created.
HWND TreeView::EditLabel(Node* n) {
  if (edit != nullptr) EndEdit(false);
  const HTREEITEM handle = n->handle;
  const QPointer<TreeView> self(this);
  if (!Select(n, TVC_UNKNOWN) || !self || !Alive(handle, n)) return nullptr;
  NMTVDISPINFOW di{};
  di.hdr.code = TVN_BEGINLABELEDITW;
  FillItem(n, &di.item, TVIF_TEXT | TVIF_STATE | TVIF_PARAM);
  // The parent is given a copy, so a handler writing into the buffer doesn't change the node's
  // label; the edit window starts with whatever the buffer then holds.
  std::u16string text = ToU16(n->text);
  di.item.pszText = text.data();
  di.item.cchTextMax = static_cast<int>(text.size()) + 1;
  if (NotifyParent(hwnd, &di.hdr) != 0) return nullptr;
  if (!self || !Alive(handle, n)) return nullptr;
  scrollToItem(n->item);
  // Item rectangles are relative to the viewport, but the edit is a child of the tree window, so
  // the viewport's offset is added.
  QRect r = visualItemRect(n->item).translated(viewport()->pos());
  // A short or empty label still gets an edit wide enough to type in.
  r.setWidth(std::max(r.width(), 80));
  HWND e = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                           r.left(), r.top() - 1, r.width() + 8, r.height() + 2, hwnd, nullptr, nullptr,
                           nullptr);
  if (e == nullptr) return nullptr;
  // Must be set before the subclass procedure is installed, because EditSubclass finds its tree by
  // comparing the window with edit.
  edit = e;
  editNode = n;
  SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(common.font), 0);
  editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditSubclass)));
  SendMessageW(e, EM_SETSEL, 0, -1);
  SetFocus(e);
  return e;
}

// Ends the edit, if there is one. The new text is kept only if the edit was not cancelled, the
// parent answers with nonzero and the item still exists.
void TreeView::EndEdit(bool cancel) {
  HWND e = edit;
  Node* n = editNode;
  if (e == nullptr) return;
  const HTREEITEM handle = n != nullptr ? n->handle : nullptr;
  const int length = GetWindowTextLengthW(e);
  // One more than the length, for the terminator: a label of 3 characters needs a buffer of 4. The
  // text is read before the notification, while the window surely exists.
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  GetWindowTextW(e, text.data(), length + 1);
  // Noted now, because destroying the window takes the focus away from it.
  const bool hadFocus = GetFocus() == e;
  NMTVDISPINFOW di{};
  di.hdr.code = TVN_ENDLABELEDITW;
  if (n != nullptr) FillItem(n, &di.item, TVIF_TEXT | TVIF_PARAM);
  // A null pszText is how the parent learns that the edit was cancelled.
  di.item.pszText = cancel ? nullptr : text.data();
  di.item.cchTextMax = length + 1;
  const QPointer<TreeView> self(this);
  const LRESULT keep = NotifyParent(hwnd, &di.hdr);
  if (!self) return;
  if (!cancel && keep != 0 && Alive(handle, n)) {
    // Read up to the first terminator, so the extra character of the buffer doesn't end up in the
    // label.
    n->text = QString::fromUtf16(text.c_str());
    Refresh(n);
  }
  // Forgotten before the window goes, so its focus loss finds no edit to end.
  edit = nullptr;
  editNode = nullptr;
  if (IsWindow(e)) {
    // The old procedure goes back first, so that the edit's own code handles the messages of its
    // destruction.
    SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc));
    DestroyWindow(e);
  }
  // The tree takes the focus back only if the edit had it; when the user has moved to another
  // window, the focus stays there.
  if (hadFocus && IsWindow(hwnd)) SetFocus(hwnd);
}

// ---- messages -------------------------------------------------------------------------------

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* t = new TreeView(parent, hwnd);
  const auto style = static_cast<DWORD>(cs.style);
  t->setHeaderHidden(true);
  // Double clicks are toggled by mouseDoubleClickEvent instead, where the parent can prevent it.
  t->setExpandsOnDoubleClick(false);
  // Top-level items get room for expanders only with TVS_LINESATROOT and at least one of the
  // buttons and lines styles.
  t->setRootIsDecorated((style & TVS_LINESATROOT) != 0 && (style & (TVS_HASBUTTONS | TVS_HASLINES)) != 0);
  if (!(style & TVS_SHOWSELALWAYS)) t->HideSelectionWhenInactive();
  return t;
}

// Adds an item and returns its handle, or null if the parent handle doesn't resolve in this tree
// or no handle is left. A null hParent means the top level, like TVI_ROOT.
HTREEITEM Insert(TreeView* t, const TVINSERTSTRUCTW* is) {
  if (is == nullptr) return nullptr;
  QTreeWidgetItem* parentItem = nullptr;
  Node* parent = nullptr;
  if (is->hParent != nullptr && is->hParent != TVI_ROOT) {
    parent = t->Of(is->hParent);
    if (parent == nullptr) return nullptr;
    parentItem = parent->item;
  }
  const TVITEMW& src = is->item;
  auto node = std::make_unique<Node>();
  node->owner = t;
  // LPSTR_TEXTCALLBACKW is a marker, not a pointer to text, so it must not be read; such an item
  // gets an empty label.
  if (src.mask & TVIF_TEXT) node->text = src.pszText == LPSTR_TEXTCALLBACKW ? QString() : ToQString(src.pszText);
  if (src.mask & TVIF_IMAGE) node->image = src.iImage;
  // Without a selected image of its own, the item keeps its normal image when it becomes the
  // caret.
  node->selectedImage = (src.mask & TVIF_SELECTEDIMAGE) ? src.iSelectedImage : node->image;
  if (src.mask & TVIF_PARAM) node->lParam = src.lParam;
  if (src.mask & TVIF_CHILDREN) {
    node->children = src.cChildren;
    node->childrenGiven = true;
  }
  // Only bold and cut are taken over at insertion; selected and expanded bits are dropped.
  if (src.mask & TVIF_STATE) node->state = src.state & src.stateMask & (TVIS_BOLD | TVIS_CUT);
  const int count = parentItem != nullptr ? parentItem->childCount() : t->topLevelItemCount();
  auto childAt = [&](int i) { return parentItem != nullptr ? parentItem->child(i) : t->topLevelItem(i); };
  int at = count;
  if (is->hInsertAfter == TVI_FIRST) {
    at = 0;
  } else if (is->hInsertAfter == TVI_SORT) {
    // Stops at the first sibling with a greater label, so it relies on the siblings being sorted
    // already. Equal labels are passed: "banana" into "apple", "Banana", "cherry" goes to index 2,
    // after "Banana".
    at = 0;
    while (at < count && t->Of(childAt(at))->text.compare(node->text, Qt::CaseInsensitive) <= 0) ++at;
  } else if (is->hInsertAfter != TVI_LAST && is->hInsertAfter != nullptr) {
    // A dead handle, or one of an item under a different parent, leaves the position at the end.
    Node* after = t->Of(is->hInsertAfter);
    if (after != nullptr && after->item->parent() == parentItem) {
      at = (parentItem != nullptr ? parentItem->indexOfChild(after->item)
                                  : t->indexOfTopLevelItem(after->item)) + 1;
    }
  }
  // Taken before the Qt item is created, so on failure only the node has to go, and its unique_ptr
  // sees to that.
  node->handle = NewHandle(node.get());
  if (node->handle == nullptr) return nullptr;
  auto* item = new NodeItem();
  node->item = item;
  Node* raw = node.get();
  // Registered before the item enters the tree, so a lookup made during the insertion already
  // finds its node. The move empties node, hence raw.
  t->nodes.emplace(item, std::move(node));
  if (parentItem != nullptr) {
    parentItem->insertChild(at, item);
  } else {
    t->insertTopLevelItem(at, item);
  }
  t->Refresh(raw);
  if (parent != nullptr) t->Refresh(parent);
  return raw->handle;
}

BOOL SetItem(TreeView* t, const TVITEMW* item) {
  if (item == nullptr) return FALSE;
  Node* n = t->Of(item->hItem);
  if (n == nullptr) return FALSE;
  if (item->mask & TVIF_TEXT) n->text = item->pszText == LPSTR_TEXTCALLBACKW ? QString() : ToQString(item->pszText);
  if (item->mask & TVIF_IMAGE) n->image = item->iImage;
  if (item->mask & TVIF_SELECTEDIMAGE) n->selectedImage = item->iSelectedImage;
  if (item->mask & TVIF_PARAM) n->lParam = item->lParam;
  if (item->mask & TVIF_CHILDREN) {
    n->children = item->cChildren;
    n->childrenGiven = true;
  }
  if (item->mask & TVIF_STATE) {
    const UINT kept = TVIS_BOLD | TVIS_CUT | TVIS_EXPANDEDONCE;
    // Changes only bits that are both in the caller's stateMask and in kept. With a stored
    // TVIS_BOLD, a mask of bold and cut and a new state of cut, the result is cut alone; bits
    // outside the mask stay.
    n->state = (n->state & ~(item->stateMask & kept)) | (item->state & item->stateMask & kept);
    if (item->stateMask & TVIS_EXPANDED) {
      // Applied directly: the parent is not notified and the children are not checked, unlike in
      // Expand. TVIS_SELECTED is ignored, as the caret moves through Select.
      n->item->setExpanded((item->state & TVIS_EXPANDED) != 0);
      n->state = (n->state & ~TVIS_EXPANDED) | (item->state & TVIS_EXPANDED);
    }
  }
  t->Refresh(n);
  return TRUE;
}

BOOL GetItem(TreeView* t, TVITEMW* item) {
  if (item == nullptr) return FALSE;
  Node* n = t->Of(item->hItem);
  if (n == nullptr) return FALSE;
  const UINT mask = item->mask;
  if (mask & TVIF_TEXT) {
    // A negative cchTextMax counts as 0, since the cast would turn it into a huge size.
    CopyOut(n->text, item->pszText, static_cast<std::size_t>(std::max(item->cchTextMax, 0)));
  }
  // Filled on the side because FillItem overwrites every field but the text, and the caller's
  // structure should change only where its mask asks.
  TVITEMW full{};
  t->FillItem(n, &full, mask);
  if (mask & TVIF_IMAGE) item->iImage = full.iImage;
  if (mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = full.iSelectedImage;
  if (mask & TVIF_PARAM) item->lParam = full.lParam;
  // Only the state bits named in the caller's stateMask come back, so a mask of 0 reads as state
  // 0.
  if (mask & TVIF_STATE) item->state = full.state & item->stateMask;
  if (mask & TVIF_CHILDREN) item->cChildren = full.cChildren;
  return TRUE;
}

// Follows the last child of each open branch down from the last top-level item. The result is the
// last row of the opened tree, whether or not it is scrolled into view; an empty tree gives null.
QTreeWidgetItem* LastVisible(TreeView* t) {
  QTreeWidgetItem* item = t->topLevelItemCount() > 0 ? t->topLevelItem(t->topLevelItemCount() - 1) : nullptr;
  while (item != nullptr && item->isExpanded() && item->childCount() > 0) item = item->child(item->childCount() - 1);
  return item;
}

// Answers the relations in two steps: the first switch needs no item, the second one resolves the
// handle and starts from it. A relation that leads nowhere gives 0.
LRESULT Next(TreeView* t, WPARAM code, HTREEITEM handle) {
  auto result = [&](QTreeWidgetItem* item) -> LRESULT {
    Node* n = item != nullptr ? t->Of(item) : nullptr;
    return n != nullptr ? reinterpret_cast<LRESULT>(n->handle) : 0;
  };
  switch (code) {
    case TVGN_ROOT:
      return result(t->topLevelItem(0));
    case TVGN_CARET:
      return t->caret != nullptr ? reinterpret_cast<LRESULT>(t->caret->handle) : 0;
    case TVGN_DROPHILITE:
      return t->dropHilite != nullptr ? reinterpret_cast<LRESULT>(t->dropHilite->handle) : 0;
    case TVGN_FIRSTVISIBLE: {
      // The row at the top edge of the viewport, or the first item when no row is found there.
      QTreeWidgetItem* top = t->itemAt(QPoint(1, 1));
      return result(top != nullptr ? top : t->topLevelItem(0));
    }
    case TVGN_LASTVISIBLE:
      return result(LastVisible(t));
    default:
      break;
  }
  // A null handle or TVI_ROOT stands for the top level here; it has to be caught before Of, which
  // resolves neither.
  if (code == TVGN_CHILD && (handle == nullptr || handle == TVI_ROOT)) return result(t->topLevelItem(0));
  Node* n = t->Of(handle);
  if (n == nullptr) return 0;
  QTreeWidgetItem* item = n->item;
  QTreeWidgetItem* parent = item->parent();
  const int index = parent != nullptr ? parent->indexOfChild(item) : t->indexOfTopLevelItem(item);
  auto sibling = [&](int i) -> QTreeWidgetItem* {
    const int count = parent != nullptr ? parent->childCount() : t->topLevelItemCount();
    if (i < 0 || i >= count) return nullptr;
    return parent != nullptr ? parent->child(i) : t->topLevelItem(i);
  };
  switch (code) {
    case TVGN_NEXT:
      return result(sibling(index + 1));
    case TVGN_PREVIOUS:
      return result(sibling(index - 1));
    case TVGN_PARENT:
      return result(parent);
    case TVGN_CHILD:
      return result(item->child(0));
    case TVGN_NEXTVISIBLE:
      // Goes by displayed rows, so it may cross levels and passes over items in closed branches.
      return result(t->itemBelow(item));
    case TVGN_PREVIOUSVISIBLE:
      return result(t->itemAbove(item));
    default:
      return 0;
  }
}

// Opens the ancestors and scrolls to n. They are kept as handles, not pointers, because opening
// one may notify the parent and its handler may delete any of them.
bool EnsureVisible(TreeView* t, Node* n) {
  const HTREEITEM handle = n->handle;
  std::vector<HTREEITEM> chain;
  for (QTreeWidgetItem* p = n->item->parent(); p != nullptr; p = p->parent()) chain.push_back(t->Of(p)->handle);
  // The chain was collected from the nearest ancestor up, so it is walked backwards to open the
  // outermost one first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Node* p = t->Of(*it);
    if (p == nullptr) return false;
    if (!p->item->isExpanded()) t->Expand(p, TVE_EXPAND, false);
  }
  if (!t->Alive(handle, n)) return false;
  t->scrollToItem(n->item);
  return true;
}

// Orders the children by NodeItem's comparison; with recurse set, it then does the same for each
// level below.
void SortChildren(QTreeWidgetItem* item, bool recurse) {
  item->sortChildren(0, Qt::AscendingOrder);
  if (!recurse) return;
  for (int i = 0; i < item->childCount(); ++i) SortChildren(item->child(i), true);
}

// The point is in client coordinates, which are the widget's; rows live in the viewport.
HTREEITEM HitTest(TreeView* t, TVHITTESTINFO* info) {
  if (info == nullptr) return nullptr;
  info->hItem = nullptr;
  const QPoint client(info->pt.x, info->pt.y);
  const QRect area = t->viewport()->geometry();
  // The bits add up: a point beyond the top left corner reports both TVHT_ABOVE and TVHT_TOLEFT.
  UINT outside = 0;
  if (client.x() < area.left()) outside |= TVHT_TOLEFT;
  if (client.x() > area.right()) outside |= TVHT_TORIGHT;
  if (client.y() < area.top()) outside |= TVHT_ABOVE;
  if (client.y() > area.bottom()) outside |= TVHT_BELOW;
  if (outside != 0) {
    info->flags = outside;
    return nullptr;
  }
  const QPoint pos = client - area.topLeft();
  // The row under the point, looked up at its far right so the indent and the button
  // left of the item still find it.
  const QModelIndex index = t->indexAt(QPoint(std::max(pos.x(), t->viewport()->width() - 2), pos.y()));
  Node* n = index.isValid() ? t->Of(t->itemFromIndex(index)) : nullptr;
  if (n == nullptr) {
    info->flags = TVHT_NOWHERE;
    return nullptr;
  }
  const QRect r = t->visualRect(index);
  const bool hasIcon = !n->item->icon(0).isNull();
  const int iconRight = r.left() + (hasIcon ? t->iconSize().width() + 2 : 0);
  // With the item at x 40, an icon width of 16 and a text width of 50, iconRight is 58 and
  // textRight 114: x 57 is the icon, 58 the label and 114 the area to its right.
  const int textRight = iconRight + t->fontMetrics().horizontalAdvance(n->text) + 6;
  if (pos.x() < r.left()) {
    // A button needs something to open and, for a top-level item, a decorated root; otherwise the
    // same strip counts as indent.
    const bool button = pos.x() >= r.left() - t->indentation() && t->HasChildren(n) &&
                        (n->item->parent() != nullptr || t->rootIsDecorated());
    info->flags = button ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  } else if (pos.x() < iconRight) {
    info->flags = TVHT_ONITEMICON;
  } else if (pos.x() < textRight) {
    info->flags = TVHT_ONITEMLABEL;
  } else {
    info->flags = TVHT_ONITEMRIGHT;
  }
  info->hItem = n->handle;
  return n->handle;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TreeView* t = StateOf(hwnd);
  if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(t, t->common, message, wParam, lParam, &result)) {
    if (message == WM_SETFONT) {
      // Each item carries its own copy of the font, so all of them have to be rebuilt from the new
      // one.
      for (auto& [item, node] : t->nodes) t->Refresh(node.get());
    }
    return result;
  }
  // Meaningful only for messages that carry an item in lParam; for others it is just an unused
  // cast.
  const auto handle = reinterpret_cast<HTREEITEM>(lParam);
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      NotifyKeyDown<NMTVKEYDOWN>(hwnd, TVN_KEYDOWN, wParam);
      // The handler of the key notification may have destroyed the tree, so it is looked up again
      // before use.
      t = StateOf(hwnd);
      if (t == nullptr) return 0;
      Node* c = t->caret;
      QTreeWidgetItem* target = nullptr;
      switch (static_cast<UINT>(wParam)) {
        case VK_UP:
          target = c != nullptr ? t->itemAbove(c->item) : t->topLevelItem(0);
          break;
        case VK_DOWN:
          target = c != nullptr ? t->itemBelow(c->item) : t->topLevelItem(0);
          break;
        case VK_HOME:
          target = t->topLevelItem(0);
          break;
        case VK_END:
          target = LastVisible(t);
          break;
        case VK_LEFT:
          if (c == nullptr) return 0;
          // On an open item the key closes it; on a closed one or a leaf it moves to the parent.
          if (c->item->isExpanded()) {
            t->Expand(c, TVE_COLLAPSE, true);
            return 0;
          }
          target = c->item->parent();
          break;
        case VK_RIGHT:
          if (c == nullptr) return 0;
          // The counterpart of the left key: first open the item, and on the next press move to
          // its first child.
          if (!c->item->isExpanded() && t->HasChildren(c)) {
            t->Expand(c, TVE_EXPAND, true);
            return 0;
          }
          target = c->item->child(0);
          break;
        case VK_ADD:
          if (c != nullptr) t->Expand(c, TVE_EXPAND, true);
          return 0;
        case VK_SUBTRACT:
          if (c != nullptr) t->Expand(c, TVE_COLLAPSE, true);
          return 0;
        case VK_RETURN: {
          NMHDR hdr{};
          hdr.code = NM_RETURN;
          NotifyParent(hwnd, &hdr);
          return 0;
        }
        default:
          return DefWindowProcW(hwnd, message, wParam, lParam);
      }
      // A null target means there is no row in that direction, and the caret stays.
      if (Node* n = target != nullptr ? t->Of(target) : nullptr) t->Select(n, TVC_BYKEYBOARD);
      return 0;
    }
    case WM_DESTROY:
      // The edit is cancelled first, then each item is deleted with its notification, so the
      // parent can release what it keeps in lParam. The tree is looked up again in between, as the
      // first step notifies too.
      t->EndEdit(true);
      t = StateOf(hwnd);
      if (t != nullptr) t->DeleteAllNodes();
      return DefWindowProcW(hwnd, message, wParam, lParam);

    case TVM_INSERTITEMW:
      return reinterpret_cast<LRESULT>(Insert(t, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)));
    case TVM_DELETEITEM: {
      if (handle == nullptr || handle == TVI_ROOT) {
        t->DeleteAllNodes();
        return TRUE;
      }
      Node* n = t->Of(handle);
      if (n == nullptr) return FALSE;
      QTreeWidgetItem* parent = n->item->parent();
      t->Delete(n);
      // The parent row is looked up by address in the map, which gives null if a handler deleted
      // it as well.
      if (Node* p = parent != nullptr ? t->Of(parent) : nullptr) t->Refresh(p);
      return TRUE;
    }
    case TVM_GETITEMW:
      return GetItem(t, reinterpret_cast<TVITEMW*>(lParam));
    case TVM_SETITEMW:
      return SetItem(t, reinterpret_cast<const TVITEMW*>(lParam));
    case TVM_GETITEMSTATE: {
      // This message carries the item in wParam and the mask of wanted bits in lParam.
      Node* n = t->Of(reinterpret_cast<HTREEITEM>(wParam));
      if (n == nullptr) return 0;
      TVITEMW full{};
      t->FillItem(n, &full, TVIF_STATE);
      return full.state & static_cast<UINT>(lParam);
    }
    case TVM_GETCOUNT:
      // Counts the items of all levels, including those in closed branches.
      return static_cast<LRESULT>(t->nodes.size());
    case TVM_GETNEXTITEM:
      return Next(t, wParam, handle);
    case TVM_SELECTITEM: {
      Node* n = t->Of(handle);
      // A null handle is valid and clears the caret or the drop highlight, but a handle that
      // doesn't resolve is an error.
      if (handle != nullptr && n == nullptr) return FALSE;
      switch (wParam & 0xFF) {
        case TVGN_CARET:
          return t->Select(n, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE:
          // The old mark is removed before the new one is set, so at most one item is marked and
          // marking the same item again works.
          if (t->dropHilite != nullptr) {
            t->dropHilite->state &= ~TVIS_DROPHILITED;
            t->dropHilite->item->setBackground(0, QBrush());
          }
          t->dropHilite = n;
          if (n != nullptr) {
            n->state |= TVIS_DROPHILITED;
            n->item->setBackground(0, t->palette().brush(QPalette::Active, QPalette::Highlight));
          }
          return TRUE;
        case TVGN_FIRSTVISIBLE:
          if (n == nullptr || !EnsureVisible(t, n)) return FALSE;
          t->scrollToItem(n->item, QAbstractItemView::PositionAtTop);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case TVM_EXPAND: {
      Node* n = t->Of(handle);
      if (n == nullptr) return FALSE;
      return t->Expand(n, wParam, false) ? TRUE : FALSE;
    }
    case TVM_ENSUREVISIBLE: {
      Node* n = t->Of(handle);
      return n != nullptr && EnsureVisible(t, n) ? TRUE : FALSE;
    }
    case TVM_SORTCHILDREN: {
      // Only the item's own children unless wParam asks for the whole branch.
      QTreeWidgetItem* item = nullptr;
      if (handle == nullptr || handle == TVI_ROOT) {
        // The invisible root has the top-level items as its children, so sorting it sorts the top
        // level.
        item = t->invisibleRootItem();
      } else {
        Node* n = t->Of(handle);
        if (n == nullptr) return FALSE;
        item = n->item;
      }
      SortChildren(item, wParam != 0);
      return TRUE;
    }
    case TVM_HITTEST:
      return reinterpret_cast<LRESULT>(HitTest(t, reinterpret_cast<TVHITTESTINFO*>(lParam)));
    case TVM_SETIMAGELIST: {
      // Also guards the index into images.
      if (wParam != TVSIL_NORMAL && wParam != TVSIL_STATE) return 0;
      HIMAGELIST old = t->images[wParam];
      t->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
      if (wParam == TVSIL_NORMAL) {
        // The icon size is fitted before the items get their icons from the new list. The previous
        // list is handed back to the sender and is not destroyed here.
        t->FitIconSize(t->images[wParam]);
        for (auto& [item, node] : t->nodes) t->Refresh(node.get());
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST:
      if (wParam != TVSIL_NORMAL && wParam != TVSIL_STATE) return 0;
      return reinterpret_cast<LRESULT>(t->images[wParam]);
    case TVM_GETINDENT:
      return t->indentation();
    case TVM_SETINDENT:
      t->setIndentation(static_cast<int>(wParam));
      return 0;
    case TVM_GETITEMHEIGHT: {
      // Every row is as high as the first; without rows, as high as one would be.
      if (t->topLevelItemCount() > 0) return t->visualItemRect(t->topLevelItem(0)).height();
      return std::max(t->fontMetrics().height(), t->iconSize().height()) + 2;
    }
    case TVM_GETVISIBLECOUNT: {
      const int row = t->topLevelItemCount() > 0 ? t->visualItemRect(t->topLevelItem(0)).height() : 0;
      // The division counts whole rows only: a viewport 205 high with rows of 20 gives 10.
      return row > 0 ? t->viewport()->height() / row : 0;
    }
    case TVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr) return FALSE;
      HTREEITEM h = nullptr;
      std::memcpy(&h, rect, sizeof h);  // the item arrives in the rectangle's memory
      Node* n = t->Of(h);
      if (n == nullptr) return FALSE;
      QRect r = t->visualItemRect(n->item);
      // An item inside a closed branch has no row, so there is no rectangle to report.
      if (r.isEmpty()) return FALSE;
      if (wParam == 0) r = QRect(0, r.top(), t->viewport()->width(), r.height());
      // Moves the rectangle from viewport to client coordinates. QRect's right and bottom are
      // inclusive and RECT's are not, hence the added 1: left 20 and width 50 give 69 in Qt and 70
      // in the RECT.
      r.translate(t->viewport()->pos());
      *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
      return TRUE;
    }
    case TVM_EDITLABELW: {
      Node* n = t->Of(handle);
      if (n == nullptr) return 0;
      return reinterpret_cast<LRESULT>(t->EditLabel(n));
    }
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(t->edit);
    case TVM_ENDEDITLABELNOW:
      // A posted request names the edit it was for; a later edit is not ended by it.
      if (t->edit == nullptr || (lParam != 0 && reinterpret_cast<HWND>(lParam) != t->edit)) return FALSE;
      t->EndEdit(wParam != 0);
      return TRUE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Runs during static initialization, which makes the class known without a call from elsewhere.
// CS_DBLCLKS asks for double-click messages.
const bool g_registered = [] {
  RegisterSystemClass(ControlClass(WC_TREEVIEWW, &Create, &Procedure, CS_DBLCLKS));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl
