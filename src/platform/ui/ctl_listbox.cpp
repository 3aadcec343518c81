// "ListBox" on QListWidget (single selection, or LBS_MULTIPLESEL's toggled rows), optionally drawn by its owner: rows measured
// by WM_MEASUREITEM keep their height as Qt's size hint, and the parent's WM_DRAWITEM paints
// every visible row on one picture of the viewport. LBN_SELCHANGE follows the selection, not Qt's
// current row: a list view makes its first row current when it takes the focus, which
// Windows' list box never does, so currentRowChanged would notify a change nobody made.

#include <algorithm>
#include <cstring>
#include <vector>

#include <QListWidget>
#include <QPointer>
#include <QPainter>
#include <QSignalBlocker>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// Answers list-box messages with operations on a QListWidget and turns the widget's user events
// into notifications for the parent. Create builds the widget and connects its signals; Procedure
// then finds it from its window at each message and mutes those signals while code changes the
// rows. Texts, row data (under Qt::UserRole) and selection live in Qt's items, so beside them the
// widget keeps only its window's common data and one shared row height. Insertions run through
// InsertAt and Measure, which may ask the parent for a height, and owner-drawn painting hands the
// visible rows to DrawByOwner. In both, the parent's code runs in the middle of the call.
DWORD OwnerDrawKind(HWND hwnd) { return StyleOf(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
// An owner-drawn box without LBS_HASSTRINGS keeps data, not texts.
bool KeepsTexts(HWND hwnd) { return OwnerDrawKind(hwnd) == 0 || (StyleOf(hwnd) & LBS_HASSTRINGS) != 0; }

// Owner-drawn rows are as wide as the box: Qt's hint is wider than any viewport, and the
// rectangles the owner gets are cut to the viewport.
inline constexpr int kOwnerRowWidth = 1 << 14;

// The owner-draw style is read from the window at each paint and not stored here, so there is no
// second copy to keep in step.
class ListBox : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // Create stores the window handle here straight after construction; painting finds the style and
  // the parent through it.
  Common common;
  // LB_SETITEMHEIGHT writes it too, for every box that is not variable. Emptying the box does not
  // reset it, so refilled rows take the known height without a new WM_MEASUREITEM.
  int fixedHeight = -1;  // LBS_OWNERDRAWFIXED: the one measured height, -1 before the first row

 protected:
  void paintEvent(QPaintEvent* e) override {
    // Comes before either way of painting, because PaintByOwner takes its background colour from
    // the palette.
    AskColors(this, common, WM_CTLCOLORLISTBOX, QPalette::Base, QPalette::Text, nullptr);
    if (OwnerDrawKind(common.hwnd) != 0) {
      PaintByOwner();
      return;
    }
    QListWidget::paintEvent(e);
  }

 private:
  // Collects the data of all visible rows before any of it goes out, so the loop over Qt's items
  // has ended by the time the parent's drawing code runs.
  void PaintByOwner() {
    const HWND hwnd = common.hwnd;
    std::vector<DRAWITEMSTRUCT> rows;
    const QRect area = viewport()->rect();
    for (int i = 0; i < count(); ++i) {
      QRect r = visualItemRect(item(i));
      if (!r.intersects(area)) continue;
      // The items are laid out 16384 pixels wide, so the rectangle is cut to the viewport. setLeft
      // moves only the left edge; setWidth has to follow it to place the right one.
      r.setLeft(0);
      r.setWidth(area.width());
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_LISTBOX;
      dis.itemID = static_cast<UINT>(i);
      dis.itemAction = ODA_DRAWENTIRE;
      if (item(i)->isSelected()) dis.itemState |= ODS_SELECTED;
      // Qt keeps a current row while the focus is elsewhere, hence the second condition.
      if (currentRow() == i && hasFocus()) dis.itemState |= ODS_FOCUS;
      if (!isEnabled()) dis.itemState |= ODS_DISABLED;
      // QRect's right and bottom are the last pixels inside, RECT's the first outside: a 20-pixel
      // row at top 40 has bottom() 59 and gives 60 here.
      dis.rcItem = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
      dis.itemData = static_cast<ULONG_PTR>(item(i)->data(Qt::UserRole).toLongLong());
      rows.push_back(dis);
    }
    // The parent's WM_DRAWITEM handler can destroy the box; the picture is a local, but the
    // viewport it is meant for would be gone.
    const QPointer<ListBox> self(this);
    const QImage picture = DrawByOwner(hwnd, common, area.size(), palette().color(QPalette::Base), rows);
    if (!self) return;
    QPainter(viewport()).drawImage(0, 0, picture);
  }
};

// Null when the window has no widget or one of another kind. Asking again after a message to the
// parent tells whether the list is still there.
ListBox* StateOf(HWND hwnd) { return dynamic_cast<ListBox*>(WidgetOf(hwnd)); }

// Stops at the first row that sorts after the text, so equal texts keep their order of arrival:
// "APPLE" added to "apple", "Pear" gets index 1.
int SortedIndex(const QListWidget* l, const QString& text) {
  int i = 0;
  while (i < l->count() && l->item(i)->text().compare(text, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

// The search begins after start, wraps round and tries start itself last: with 3 rows and start 1
// the order is 2, 0, 1. A start of -1, or one out of range, begins at row 0.
int FindExact(const QListWidget* l, int start, const QString& text) {
  const int n = l->count();
  if (n == 0) return -1;
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    if (l->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

// Goes by the selection, so a row that is merely Qt's current one does not count as chosen.
int Selected(const QListWidget* l) {
  const QList<QListWidgetItem*> items = l->selectedItems();
  return items.isEmpty() ? -1 : l->row(items.front());
}

// The data is stored as a qlonglong, which every reader takes back with toLongLong. The item
// belongs to no list until insertItem takes it over.
QListWidgetItem* NewItem(const QString& text, LPARAM data = 0) {
  auto* item = new QListWidgetItem(text);
  item->setData(Qt::UserRole, QVariant(static_cast<qlonglong>(data)));
  return item;
}

// A guess from the font, used before the owner has answered and for a box that has no row to
// measure.
int DefaultRowHeight(const ListBox* l) { return l->fontMetrics().height() + 2; }

// The height the owner gives a new row (each row for a variable box, the first for a fixed
// one), kept as the row's size hint.
void Measure(HWND hwnd, ListBox* l, int index) {
  const DWORD kind = OwnerDrawKind(hwnd);
  if (kind == 0) return;
  int height = l->fixedHeight;
  // A fixed box asks once at most; a height already set by LB_SETITEMHEIGHT spares it even that.
  if ((kind & LBS_OWNERDRAWVARIABLE) || height < 0) {
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = ODT_LISTBOX;
    mis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    mis.itemID = static_cast<UINT>(index);
    mis.itemWidth = static_cast<UINT>(l->viewport()->width());
    // Filled in beforehand, so a parent that ignores the message leaves a usable height.
    mis.itemHeight = static_cast<UINT>(DefaultRowHeight(l));
    mis.itemData = static_cast<ULONG_PTR>(l->item(index)->data(Qt::UserRole).toLongLong());
    const QPointer<ListBox> self(l);
    if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
    // The handler may have destroyed the box or removed rows, and then there is no item left to
    // give the height to.
    if (!self || index >= l->count()) return;
    // Kept within 1 to 255: an answer of 0 becomes 1 and 300 becomes 255. The comparison is
    // unsigned, so a negative number written by the parent also ends as 255.
    height = static_cast<int>(std::min<UINT>(std::max<UINT>(mis.itemHeight, 1), 255));
    if (!(kind & LBS_OWNERDRAWVARIABLE)) l->fixedHeight = height;
  }
  l->item(index)->setSizeHint(QSize(kOwnerRowWidth, height));
}

// WM_DELETEITEM for a row of an owner-drawn box that is going.
void NotifyDelete(HWND hwnd, ListBox* l, int index) {
  if (OwnerDrawKind(hwnd) == 0) return;
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  // Sent while the row still exists, since the message carries its number and data.
  DELETEITEMSTRUCT del{};
  del.CtlType = ODT_LISTBOX;
  del.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
  del.itemID = static_cast<UINT>(index);
  del.hwndItem = hwnd;
  del.itemData = static_cast<ULONG_PTR>(l->item(index)->data(Qt::UserRole).toLongLong());
  SendMessageW(parent, WM_DELETEITEM, del.CtlID, reinterpret_cast<LPARAM>(&del));
}

// lParam is a text pointer or the row's data, depending on the style. The row goes in before
// Measure, which reads the data from the item and stores the height on it.
int InsertAt(HWND hwnd, ListBox* l, int at, LPARAM lParam) {
  const bool texts = KeepsTexts(hwnd);
  const QString text = texts ? ToQString(reinterpret_cast<const WCHAR*>(lParam)) : QString();
  l->insertItem(at, NewItem(text, texts ? 0 : lParam));
  Measure(hwnd, l, at);
  return at;
}

// Selection mode, scroll bars and uniform sizes are taken from the creation styles here and
// nowhere else, so a later style change does not reach them.
QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* l = new ListBox(parent);
  l->common.hwnd = hwnd;
  l->setSelectionMode((static_cast<DWORD>(cs.style) & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                                      : QAbstractItemView::SingleSelection);
  const DWORD kind = static_cast<DWORD>(cs.style) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  // With uniform sizes Qt applies one row's height to all, which would misplace the rows of a
  // variable box.
  l->setUniformItemSizes(kind != LBS_OWNERDRAWVARIABLE);
  if (kind != 0) l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  l->setVerticalScrollBarPolicy((static_cast<DWORD>(cs.style) & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                            : Qt::ScrollBarAlwaysOff);
  // Procedure blocks the widget's signals while it carries out list-box messages, so this runs for
  // changes by the user. The style is read at that moment, not captured.
  QObject::connect(l, &QListWidget::itemSelectionChanged, l, [hwnd] {
    if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, LBN_SELCHANGE);
  });
  QObject::connect(l, &QListWidget::itemDoubleClicked, l, [hwnd](QListWidgetItem*) {
    if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, LBN_DBLCLK);
  });
  return l;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ListBox* l = StateOf(hwnd);
  if (l == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(l, l->common, message, wParam, lParam, &result)) return result;
  // Not a row number in every message: LB_GETSELITEMS passes the size of its array here, and
  // LB_SETSEL a flag. Only cases that take a row may rely on `valid`.
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  const bool valid = index >= 0 && index < l->count();
  QSignalBlocker block(l);  // nothing below is the user's doing
  switch (message) {
    case WM_SETFOCUS:
      block.unblock();
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, LBN_SETFOCUS);
      return result;
    case WM_KILLFOCUS:
      block.unblock();
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, LBN_KILLFOCUS);
      return result;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING: {
      // Rows without texts have nothing to sort by: they go to the end.
      const bool sorted = (StyleOf(hwnd) & LBS_SORT) && KeepsTexts(hwnd);
      const int i = sorted ? SortedIndex(l, ToQString(reinterpret_cast<const WCHAR*>(lParam))) : l->count();
      return InsertAt(hwnd, l, i, lParam);
    }
    case LB_INSERTSTRING: {
      // An index equal to the count appends: with 3 rows -1 to 3 are accepted and 4 is refused.
      // LBS_SORT plays no part in this message.
      if (index < -1 || index > l->count()) return LB_ERR;
      return InsertAt(hwnd, l, index == -1 ? l->count() : index, lParam);
    }
    case LB_DELETESTRING:
      if (!valid) return LB_ERR;
      NotifyDelete(hwnd, l, index);
      l = StateOf(hwnd);
      // The parent's WM_DELETEITEM handler may have removed rows, so the index is held against the
      // new count.
      if (l == nullptr || index >= l->count()) return LB_ERR;
      // takeItem hands the item over to the caller, who has to delete it. The answer is the number
      // of rows left.
      delete l->takeItem(index);
      return l->count();
    case LB_RESETCONTENT:
      for (int i = 0; i < l->count(); ++i) NotifyDelete(hwnd, l, i);
      l = StateOf(hwnd);
      if (l != nullptr) l->clear();
      return LB_OKAY;
    case WM_DESTROY:
      for (int i = 0; i < l->count(); ++i) NotifyDelete(hwnd, l, i);
      block.unblock();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case LB_SETITEMHEIGHT: {
      const int height = static_cast<int>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      if (height <= 0 || height > 255) return LB_ERR;
      if (OwnerDrawKind(hwnd) & LBS_OWNERDRAWVARIABLE) {
        if (!valid) return LB_ERR;
        l->item(index)->setSizeHint(QSize(kOwnerRowWidth, height));
      } else {
        // Kept as well as applied, so that rows added later to a fixed owner-drawn box get this
        // height without asking the parent.
        l->fixedHeight = height;
        for (int i = 0; i < l->count(); ++i) l->item(i)->setSizeHint(QSize(kOwnerRowWidth, height));
      }
      l->doItemsLayout();
      l->viewport()->update();
      return LB_OKAY;
    }
    case LB_GETITEMHEIGHT: {
      if (OwnerDrawKind(hwnd) & LBS_OWNERDRAWVARIABLE) {
        if (!valid) return LB_ERR;
        return l->item(index)->sizeHint().height();
      }
      // The set or measured height comes first, then the real height of row 0, and for an empty
      // box the estimate from the font.
      if (l->fixedHeight > 0) return l->fixedHeight;
      return l->count() > 0 ? l->visualItemRect(l->item(0)).height() : DefaultRowHeight(l);
    }
    case LB_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr || !valid) return LB_ERR;
      QRect r = l->visualItemRect(l->item(index));
      r.setLeft(0);
      r.setWidth(l->viewport()->width());
      // From viewport to client coordinates: inside a one-pixel frame, a row at viewport top 0 is
      // reported at 1.
      r.translate(l->viewport()->pos());
      *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
      return LB_OKAY;
    }
    case LB_GETCOUNT:
      return l->count();
    case LB_GETCURSEL: {
      const int i = Selected(l);
      return i < 0 ? LB_ERR : i;
    }
    case LB_SETCURSEL:
      // -1 clears the selection and still answers LB_ERR, as Windows.
      if (!valid) {
        l->clearSelection();
        return LB_ERR;
      }
      // ClearAndSelect is named so that the other rows lose their selection in a
      // multiple-selection box too. With the signals blocked, no LBN_SELCHANGE follows.
      l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
      l->scrollToItem(l->item(index));
      return index;
    case LB_GETTEXT:
      if (!valid) return LB_ERR;
      if (!KeepsTexts(hwnd)) {
        // The row's data stands for its text.
        const auto data = static_cast<ULONG_PTR>(l->item(index)->data(Qt::UserRole).toLongLong());
        // The caller's buffer must have room for a ULONG_PTR; a null lParam only asks for the
        // size.
        if (lParam != 0) std::memcpy(reinterpret_cast<void*>(lParam), &data, sizeof data);
        return static_cast<LRESULT>(sizeof data);
      }
      // The message carries no buffer size, so the text's own length plus the terminator is
      // passed: 4 for "abc". The caller must have made room after LB_GETTEXTLEN, which does not
      // count the terminator.
      return CopyOut(l->item(index)->text(), reinterpret_cast<WCHAR*>(lParam),
                     static_cast<std::size_t>(l->item(index)->text().size()) + 1);
    case LB_GETTEXTLEN:
      if (valid && !KeepsTexts(hwnd)) return static_cast<LRESULT>(sizeof(ULONG_PTR));
      return valid ? l->item(index)->text().size() : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid) return LB_ERR;
      l->item(index)->setData(Qt::UserRole, QVariant(static_cast<qlonglong>(lParam)));
      return TRUE;
    case LB_GETITEMDATA:
      if (!valid) return LB_ERR;
      return static_cast<LRESULT>(l->item(index)->data(Qt::UserRole).toLongLong());
    case LB_SETSEL: {
      // lParam -1 is every row; a single-selection box has no such message.
      if (!(StyleOf(hwnd) & LBS_MULTIPLESEL)) return LB_ERR;
      // Here the row comes in lParam and the on/off flag in wParam, the reverse of the other row
      // messages.
      const auto row = static_cast<int>(static_cast<INT_PTR>(lParam));
      if (row < -1 || row >= l->count()) return LB_ERR;
      const bool on = wParam != 0;
      for (int i = row == -1 ? 0 : row; i < (row == -1 ? l->count() : row + 1); ++i) l->item(i)->setSelected(on);
      l->viewport()->update();
      return LB_OKAY;
    }
    case LB_GETSEL:
      if (!valid) return LB_ERR;
      return l->item(index)->isSelected() ? 1 : 0;
    case LB_GETSELCOUNT:
      if (!(StyleOf(hwnd) & LBS_MULTIPLESEL)) return LB_ERR;
      return static_cast<LRESULT>(l->selectedItems().size());
    case LB_GETSELITEMS: {
      // The selected rows in row order, at most wParam of them.
      if (!(StyleOf(hwnd) & LBS_MULTIPLESEL)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lParam);
      int n = 0;
      // index is the capacity of the caller's array: with 3 rows selected and room for 2, the
      // first two are written and 2 is returned. Zero or less writes nothing.
      for (int i = 0; i < l->count() && n < index; ++i)
        if (l->item(i)->isSelected()) out[n++] = i;
      return n;
    }
    case LB_GETTOPINDEX: {
      QListWidgetItem* top = l->itemAt(0, 0);
      return top == nullptr ? 0 : l->row(top);
    }
    case LB_ITEMFROMPOINT: {
      // Low word the nearest row, high word 1 when the point lies outside every row.
      const QPoint at(GET_X_LPARAM(lParam) - l->viewport()->x(), GET_Y_LPARAM(lParam) - l->viewport()->y());
      if (l->count() == 0) return static_cast<LRESULT>(MAKELONG(0, 1));
      // Looked up at x 0, so that the height alone decides the row; whether x lies inside is
      // tested apart.
      QListWidgetItem* hit = l->itemAt(QPoint(0, at.y()));
      const bool inside = hit != nullptr && at.x() >= 0 && at.x() < l->viewport()->width();
      if (hit != nullptr) return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(l->row(hit)), inside ? 0 : 1));
      const int last = l->count() - 1;
      // No row at this height: a point above gives row 0, one below the last row gives the last.
      // With 3 rows of 20 pixels, y 100 answers row 2 and high word 1.
      const int nearest = at.y() < 0 ? 0 : last;
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(nearest), 1));
    }
    case LB_FINDSTRINGEXACT: {
      const int i = FindExact(l, index, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return i < 0 ? LB_ERR : i;
    }
    default:
      block.unblock();  // input reaching the widget through the default is the user's
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Only describes the class; registering it is left to the caller.
SystemClass ListBoxClass() { return ControlClass(WC_LISTBOXW, &Create, &Procedure, CS_DBLCLKS); }

}  // namespace pgr::ui::ctl
