// "SysListView32" on a QTreeWidget: report rows, or with LVS_ICON a grid of the normal
// image list's pictures with their labels below, which the control lays out, paints and
// hit-tests itself over the same rows (Qt's tree only keeps the order there). The rows' states (selected, focused)
// are ours, not Qt's: every change, by the user or by code, is first offered to the parent
// as LVN_ITEMCHANGING for each row it touches, and only when none refuses are the rows and
// Qt's selection changed and LVN_ITEMCHANGED sent. Qt's own selection handling is off
// (NoSelection) so that no click or key changes Qt's selection behind our back; Qt only
// shows what the rows say.
//
// Texts are kept by sub-item number and shown in the column whose sub-item it is, so a
// column inserted in the middle moves no text between sub-items.

#include <algorithm>
#include <numeric>
#include <vector>

#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QApplication>
#include <QTreeWidget>

#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_common_qt.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// Keeps the program's view of a list in rows and columns and mirrors it into a QTreeWidget, whose
// top-level items must stay parallel to the rows. Clicks and keys go through Pick, and state
// messages through SetState; both end in ChangeStates, which asks the parent, writes the rows and
// lets ShowState update Qt. Because the parent's handlers run in the middle of such work,
// structural changes raise a counter that ChangeStates compares. In icon view, painting,
// hit-testing and scrolling all rest on the cell geometry of CellRect. A second window class
// answers header messages from the same list, and both classes are registered during static
// initialisation.
struct Column {
  int fmt = LVCFMT_LEFT;
  // Which of a row's texts this column shows. ColumnInsert uses the column's position unless the
  // caller names another.
  int subItem = 0;
  int image = -1;
  // Follows the user's dragging through the sectionResized handler in Create, and is put back on
  // the header by ApplyColumns.
  int width = 50;
};

// One item as the program knows it. The tree item beside it holds only what Qt needs for display
// and can be rebuilt from this by Refresh and ShowState.
struct Row {
  std::vector<QString> texts;  // by sub-item number
  // The default names no picture, so IconFor gives the row a transparent one.
  int image = I_IMAGENONE;
  LPARAM lParam = 0;
  // LVIS_ bits, written only by ChangeStates, so no state changes without the parent having been
  // asked.
  UINT state = 0;
  int indent = 0;

  // Rows store only as many texts as were set; a sub-item beyond them reads as empty.
  QString Text(int subItem) const {
    return subItem >= 0 && subItem < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(subItem)]
                                                                     : QString();
  }
  // Grows the list as needed: setting sub-item 3 in a row with one text makes four, with 1 and 2
  // empty. A negative number must be refused by the caller, as SetRow does.
  void SetText(int subItem, const QString& text) {
    if (subItem >= static_cast<int>(texts.size())) texts.resize(static_cast<std::size_t>(subItem) + 1);
    texts[static_cast<std::size_t>(subItem)] = text;
  }
};

constexpr UINT kSelFocus = LVIS_SELECTED | LVIS_FOCUSED;

// The window procedure and the free functions below work on the members directly. Whoever inserts,
// removes or reorders rows must do the same to the top-level items, raise version and keep
// selectionMark on its row.
class ListView : public OwnStateTreeWidget {
 public:
  using OwnStateTreeWidget::OwnStateTreeWidget;

  std::vector<Column> columns;
  std::vector<Row> rows;  // in display order, parallel to the top-level items
  DWORD exStyle = 0;
  // Made at the first LVM_GETHEADER and null until then.
  HWND headerWindow = nullptr;
  // The row the user last picked, or the one set by LVM_SETSELECTIONMARK; -1 for none. It moves
  // with its row through insertions, deletions and sorts.
  int selectionMark = -1;
  // The rows are in the order of their labels (as a sorted list's insertions keep them),
  // so that a sorted insertion finds its place by halving; a sort by the owner's key or a
  // changed label ends it until the list is emptied.
  bool labelOrdered = true;
  // Bumped by every insertion, deletion and sort: a notification handler that changes the
  // rows makes the change in progress stale.
  unsigned version = 0;

  QSize spacing;  // LVM_SETICONSPACING; empty: from the normal pictures' size
  // A left or right press on a row, until it is released or a drag begins from it.
  int pressRow = -1;
  Qt::MouseButton pressButton = Qt::NoButton;
  // In viewport coordinates, like the positions of the mouse events it is compared with.
  QPoint pressPos;

  int Count() const { return static_cast<int>(rows.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  bool FullRow() const { return (exStyle & LVS_EX_FULLROWSELECT) != 0; }

  void Refresh(int i);
  void RefreshAll() {
    for (int i = 0; i < Count(); ++i) Refresh(i);
  }
  void ApplyColumns();
  void ShowState(int i);
  void ShowAllStates() {
    for (int i = 0; i < Count(); ++i) ShowState(i);
  }
  QIcon IconFor(int image) const;

  // Offers every change to the parent, then makes all of them or none. Returns whether
  // they were made.
  bool ChangeStates(const std::vector<std::pair<int, UINT>>& changes);
  // A user's pick of `row` (-1: empty space) with or without Ctrl.
  bool Pick(int row, bool toggle);
  bool SetState(int index, UINT state, UINT mask);

  void NotifyItem(UINT code, int item, int subItem, UINT oldState, UINT newState, UINT changed,
                  LRESULT* result = nullptr);
  void NotifyActivate(UINT code, int item, int subItem, QPoint clientPos);
  void DeleteRow(int i, bool notify);
  void DeleteAll();

  // ---- icon view
  bool IconMode() const { return (StyleOf(hwnd) & LVS_TYPEMASK) == LVS_ICON; }
  // Header and scrolling for the view the style names.
  void ApplyMode();
  QSize NormalIconSize() const;
  QSize DefaultSpacing() const;
  QSize Spacing() const { return spacing.isEmpty() ? DefaultSpacing() : spacing; }
  int PerRow() const;
  // Used for the default cell height, the label's rectangle and the cutting of its text, which
  // have to agree on the number of lines.
  int LabelLines() const { return (StyleOf(hwnd) & LVS_NOLABELWRAP) ? 1 : 2; }
  // In viewport coordinates, scrolled.
  QRect CellRect(int i) const;
  QRect IconRect(int i) const;
  QRect LabelRect(int i) const;
  // The row whose picture or label is under the point, or -1; *onIcon says which.
  int IconRowAt(QPoint viewportPos, bool* onIcon = nullptr) const;
  void EnsureCellVisible(int i);

  int RowAt(QPoint viewportPos, int* column) const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 public:
  // Qt asks these four for scroll ranges, positions and hits; in icon view they answer from the
  // grid, so that Qt's idea of where a row is matches what PaintIcons draws.
  void updateGeometries() override;
  void scrollTo(const QModelIndex& index, ScrollHint hint) override;
  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;

 private:
  void PaintIcons();
};

// Null once the widget is gone or when it is of another kind; callers ask again after a
// notification that may have destroyed the window.
ListView* StateOf(HWND hwnd) { return dynamic_cast<ListView*>(WidgetOf(hwnd)); }

QIcon ListView::IconFor(int image) const {
  HIMAGELIST list = images[LVSIL_SMALL];
  int cx = 0;
  int cy = 0;
  // Without a small image list the row gets no icon at all, and no room is kept for one.
  if (!ImageList_GetIconSize(list, &cx, &cy)) return {};
  if (image < 0 || image >= ImageList_GetImageCount(list)) {
    // Rows without a picture keep its room, so the labels line up as on Windows.
    QImage blank(cx, cy, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill the blank picture could show garbage.
    blank.fill(Qt::transparent);
    return QIcon(QPixmap::fromImage(blank));
  }
  return ImageListIcon(list, image);
}

// Column formats carry other flags beside the justification, so those are masked off first;
// anything but right or centre counts as left.
Qt::Alignment AlignmentOf(int fmt) {
  switch (fmt & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT:
      return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Copies texts and picture from the row to its tree item, leaving the state to ShowState. Each
// column looks up its own sub-item: a second column with subItem 2 shows texts[2].
void ListView::Refresh(int i) {
  QTreeWidgetItem* item = topLevelItem(i);
  if (item == nullptr) return;
  const Row& row = rows[static_cast<std::size_t>(i)];
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const Column& col = columns[static_cast<std::size_t>(c)];
    item->setText(c, row.Text(col.subItem));
    // The first column is always left-aligned, as Windows draws it.
    item->setTextAlignment(c, c == 0 ? AlignmentOf(LVCFMT_LEFT) : AlignmentOf(col.fmt));
  }
  item->setIcon(0, IconFor(row.image));
}

void ListView::ApplyColumns() {
  const int n = static_cast<int>(columns.size());
  // One tree column remains even when the list has none, because Refresh puts the row's picture in
  // column 0 and ShowState needs an index there.
  setColumnCount(std::max(n, 1));
  for (int c = 0; c < n; ++c) {
    // This fires sectionResized, whose handler writes the same width back into the same column.
    header()->resizeSection(c, columns[static_cast<std::size_t>(c)].width);
  }
  RefreshAll();
}

// Carries the row's selected and focused bits over to Qt's selection model. It tells the parent
// nothing, so it may be repeated at will, as after a sort.
void ListView::ShowState(int i) {
  QTreeWidgetItem* item = topLevelItem(i);
  if (item == nullptr) return;
  const UINT state = rows[static_cast<std::size_t>(i)].state;
  const QModelIndex first = indexFromItem(item, 0);
  QItemSelectionModel::SelectionFlags flags =
      (state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
  // Without full-row select Windows highlights only the label.
  selectionModel()->select(first, flags | (FullRow() ? QItemSelectionModel::Rows
                                                     : QItemSelectionModel::NoUpdate));
  // The other cells may still be selected from a time when full-row select was on, so they are
  // cleared explicitly. With a single column the selection passed on is empty.
  if (!FullRow()) {
    QItemSelection others;
    const int n = columnCount();
    if (n > 1) others.select(indexFromItem(item, 1), indexFromItem(item, n - 1));
    selectionModel()->select(others, QItemSelectionModel::Deselect);
  }
  if (state & LVIS_FOCUSED) {
    // NoUpdate moves Qt's current index without touching the selection just set.
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  } else if (currentIndex().isValid() && currentIndex().row() == i) {
    // Cleared only if Qt's current row is this one; otherwise refreshing an unfocused row would
    // take the focus mark from another.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
}

// Sends one NMLISTVIEW and hands back the parent's answer where the caller wants it. The row's
// lParam is looked up here, so a deletion must be announced while the row still exists; item -1
// sends 0.
void ListView::NotifyItem(UINT code, int item, int subItem, UINT oldState, UINT newState,
                          UINT changed, LRESULT* result) {
  NMLISTVIEW nm{};
  nm.hdr.code = code;
  nm.iItem = item;
  nm.iSubItem = subItem;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = changed;
  nm.lParam = Valid(item) ? rows[static_cast<std::size_t>(item)].lParam : 0;
  const LRESULT r = NotifyParent(hwnd, &nm.hdr);
  if (result != nullptr) *result = r;
}

void ListView::NotifyActivate(UINT code, int item, int subItem, QPoint clientPos) {
  NMITEMACTIVATE nm{};
  nm.hdr.code = code;
  nm.iItem = item;
  nm.iSubItem = subItem;
  nm.ptAction = POINT{clientPos.x(), clientPos.y()};
  // Runs after Pick, whose notifications may have removed rows; a number that no longer names a
  // row sends 0 as lParam.
  nm.lParam = Valid(item) ? rows[static_cast<std::size_t>(item)].lParam : 0;
  const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
  if (mods & Qt::ShiftModifier) nm.uKeyFlags |= 0x0004;    // LVKF_SHIFT
  if (mods & Qt::ControlModifier) nm.uKeyFlags |= 0x0002;  // LVKF_CONTROL
  if (mods & Qt::AltModifier) nm.uKeyFlags |= 0x0001;      // LVKF_ALT
  NotifyParent(hwnd, &nm.hdr);
}

// Three passes: every row is asked about, then every row is written, then every row is reported.
// Entries are whole new states, not masks.
bool ListView::ChangeStates(const std::vector<std::pair<int, UINT>>& changes) {
  const unsigned at = version;
  std::vector<std::pair<int, UINT>> real;
  for (const auto& [i, state] : changes) {
    // Rows that already have the wanted state drop out and cause no notifications, so Pick can
    // pass the whole list without sorting out the real changes itself.
    if (Valid(i) && rows[static_cast<std::size_t>(i)].state != state) real.emplace_back(i, state);
  }
  // Nothing to change counts as done, so a click on the row already picked still sets the
  // selection mark and scrolls.
  if (real.empty()) return true;
  for (const auto& [i, state] : real) {
    // A handler that inserted, deleted or sorted rows makes the remaining numbers point at other
    // rows, so the change is given up before anything is written.
    if (version != at || !Valid(i)) return false;
    LRESULT refused = 0;
    NotifyItem(LVN_ITEMCHANGING, i, 0, rows[static_cast<std::size_t>(i)].state, state, LVIF_STATE,
               &refused);
    if (refused != 0) return false;
  }
  // Tested again after the loop, because the loop looks only before each question and the last
  // answer may have come with a change of its own.
  if (version != at || !IsWindow(hwnd)) return false;
  std::vector<UINT> old;
  for (const auto& [i, state] : real) {
    // The old states are kept for the reports, which go out only when all rows are written: a
    // handler asking for the selection then sees the finished change and not half of it.
    old.push_back(rows[static_cast<std::size_t>(i)].state);
    rows[static_cast<std::size_t>(i)].state = state;
    ShowState(i);
  }
  for (std::size_t k = 0; k < real.size(); ++k) {
    // Only the remaining reports are dropped here. The states have been written, so the result is
    // still true.
    if (version != at || !IsWindow(hwnd)) break;
    NotifyItem(LVN_ITEMCHANGED, real[k].first, 0, old[k], real[k].second, LVIF_STATE);
  }
  return true;
}

// Takes the bits named in mask from state and leaves the others. An index of -1 means every row;
// any other number that is no row fails.
bool ListView::SetState(int index, UINT state, UINT mask) {
  if (index != -1 && !Valid(index)) return false;
  const bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
  std::vector<std::pair<int, UINT>> targets;
  for (int i = 0; i < Count(); ++i) {
    if (index == -1 || i == index) {
      const UINT old = rows[static_cast<std::size_t>(i)].state;
      // With selected as 2 and focused as 1, a row in state 3 given state 0 and mask 2 ends as 1:
      // no longer selected, still focused.
      targets.emplace_back(i, (old & ~mask) | (state & mask));
    }
  }
  // One focused row at most, and one selected row in a single-selection list: the rows
  // giving them up are asked first, as Windows takes them away before giving.
  const bool takesFocus = index != -1 && (mask & state & LVIS_FOCUSED);
  // A call for all rows makes no other row give anything up, hence the test for -1 here and above.
  const bool takesSelection = index != -1 && single && (mask & state & LVIS_SELECTED);
  std::vector<std::pair<int, UINT>> changes;
  for (int i = 0; i < Count(); ++i) {
    // The target's new state is already in targets; listing it here too would offer it to the
    // parent twice.
    if (i == index) continue;
    UINT s = rows[static_cast<std::size_t>(i)].state;
    if (takesFocus) s &= ~LVIS_FOCUSED;
    if (takesSelection) s &= ~LVIS_SELECTED;
    if (s != rows[static_cast<std::size_t>(i)].state) changes.emplace_back(i, s);
  }
  changes.insert(changes.end(), targets.begin(), targets.end());
  return ChangeStates(changes);
}

// Ctrl in a multiple-selection list toggles one row and moves the focus to it. In every other case
// the picked row becomes the only selected one; a single-selection list ignores Ctrl.
bool ListView::Pick(int row, bool toggle) {
  const bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
  std::vector<std::pair<int, UINT>> changes;
  if (row >= 0 && toggle && !single) {
    for (int i = 0; i < Count(); ++i) {
      const UINT s = rows[static_cast<std::size_t>(i)].state;
      if (i != row && (s & LVIS_FOCUSED)) changes.emplace_back(i, s & ~LVIS_FOCUSED);
    }
    const UINT s = rows[static_cast<std::size_t>(row)].state;
    // The exclusive-or flips only the selection: a selected row, state 2, becomes 1, which is
    // unselected but focused.
    changes.emplace_back(row, (s ^ LVIS_SELECTED) | LVIS_FOCUSED);
  } else {
    for (int i = 0; i < Count(); ++i) {
      if (i == row) continue;
      UINT s = rows[static_cast<std::size_t>(i)].state & ~LVIS_SELECTED;
      if (row >= 0) s &= ~LVIS_FOCUSED;  // a click on empty space keeps the focus where it is
      changes.emplace_back(i, s);
    }
    // Added last, so the rows that lose selection or focus are offered to the parent before the
    // one that gains them.
    if (row >= 0) changes.emplace_back(row, rows[static_cast<std::size_t>(row)].state | kSelFocus);
  }
  const bool made = ChangeStates(changes);
  if (made && row >= 0) {
    selectionMark = row;
    scrollToItem(topLevelItem(row));
  }
  return made;
}

// Returns -1 for empty space but fills *column all the same; in the report it is -1 to the right
// of the last column, in icon view it is always 0.
int ListView::RowAt(QPoint viewportPos, int* column) const {
  if (IconMode()) {
    *column = 0;
    return IconRowAt(viewportPos);
  }
  QTreeWidgetItem* item = itemAt(viewportPos);
  const int col = columnAt(viewportPos.x());
  *column = col;
  if (item == nullptr) return -1;
  // Without full-row select only the label is the item; the rest of the row is empty space.
  if (!FullRow() && col != 0) return -1;
  return indexOfTopLevelItem(item);
}

// Does not pass the press on to Qt's own handler: picking, notifying and remembering the press for
// a drag are all done here.
void ListView::mousePressEvent(QMouseEvent* e) {
  int column = 0;
  const QPoint pos = e->position().toPoint();
  const int row = RowAt(pos, &column);
  const QPoint client = viewport()->mapTo(this, pos);
  // The parent's handlers run inside Pick and may destroy the list; the click notification needs
  // it alive.
  const QPointer<ListView> self(this);
  // A press on empty space stores -1, from which mouseMoveEvent begins no drag.
  pressRow = row;
  pressButton = e->button();
  pressPos = pos;
  if (e->button() == Qt::LeftButton) {
    Pick(row, (e->modifiers() & Qt::ControlModifier) != 0);
    // Sent on the press, after Pick, so the handler finds the new selection in place.
    if (self) NotifyActivate(NM_CLICK, row, column, client);
  } else if (e->button() == Qt::RightButton) {
    // A right click on an unselected row selects it, as Windows does before the menu.
    if (row < 0 || !(rows[static_cast<std::size_t>(row)].state & LVIS_SELECTED)) Pick(row, false);
    if (self) NotifyActivate(NM_RCLICK, row, column, client);
  }
  e->accept();
}

// Picks nothing, since the first press of the pair has done that. It does not set pressRow either,
// so no drag starts from the second press.
void ListView::mouseDoubleClickEvent(QMouseEvent* e) {
  int column = 0;
  const QPoint pos = e->position().toPoint();
  const int row = RowAt(pos, &column);
  const QPoint client = viewport()->mapTo(this, pos);
  if (e->button() == Qt::LeftButton) NotifyActivate(NM_DBLCLK, row, column, client);
  if (e->button() == Qt::RightButton) NotifyActivate(NM_RDBLCLK, row, column, client);
  e->accept();
}

// ---- dragging rows -------------------------------------------------------------------------

// A press on a row that moves past the drag distance with the button held begins a drag:
// the parent hears LVN_BEGINDRAG (LVN_BEGINRDRAG for the right button) with the row and
// where the press was, and runs the drag itself.
void ListView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // A move event has no button of its own, so the buttons held down are compared with the one that
  // made the press.
  if (pressRow >= 0 && (e->buttons() & pressButton) &&
      (pos - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
    const int row = pressRow;
    const UINT code = pressButton == Qt::RightButton ? LVN_BEGINRDRAG : LVN_BEGINDRAG;
    // Forgotten before the parent is told: one press begins one drag, even if the handler runs a
    // message loop of its own.
    pressRow = -1;
    // The row may have been deleted between the press and the move.
    if (Valid(row)) {
      NMLISTVIEW nm{};
      nm.hdr.code = code;
      nm.iItem = row;
      const QPoint client = viewport()->mapTo(this, pressPos);
      nm.ptAction = POINT{client.x(), client.y()};
      nm.lParam = rows[static_cast<std::size_t>(row)].lParam;
      NotifyParent(hwnd, &nm.hdr);
    }
  }
  e->accept();
}

void ListView::mouseReleaseEvent(QMouseEvent* e) {
  pressRow = -1;
  e->accept();
}

// ---- icon view -----------------------------------------------------------------------------

void ListView::ApplyMode() {
  const DWORD style = StyleOf(hwnd);
  // Only the report view has a header, so any other view hides it whatever LVS_NOCOLUMNHEADER
  // says.
  setHeaderHidden((style & LVS_NOCOLUMNHEADER) != 0 || (style & LVS_TYPEMASK) != LVS_REPORT);
  // The grid takes the scroll bar's value as a pixel offset, while the report counts rows. With
  // the unit changed the old range means nothing, hence updateGeometries right after.
  setVerticalScrollMode(IconMode() ? QAbstractItemView::ScrollPerPixel : QAbstractItemView::ScrollPerItem);
  updateGeometries();
  viewport()->update();
}

QSize ListView::NormalIconSize() const {
  int cx = 32;
  int cy = 32;
  // Without a normal image list the grid is laid out as if for 32-pixel pictures, so it still has
  // usable cells.
  if (!ImageList_GetIconSize(images[LVSIL_NORMAL], &cx, &cy)) return QSize(32, 32);
  return QSize(cx, cy);
}

// As Windows spaces 32-pixel icons 75 apart, larger pictures keep the same room around them.
QSize ListView::DefaultSpacing() const {
  const QSize icon = NormalIconSize();
  // A 32-pixel picture gives max(75, 75) = 75 across and a 48-pixel one 91. With two label lines
  // of 14 pixels, the 32-pixel cell is 32 + 11 + 28 = 71 high.
  return QSize(std::max(75, icon.width() + 43), icon.height() + 11 + LabelLines() * fontMetrics().height());
}

// Never less than 1, because CellRect and updateGeometries divide by it; a viewport narrower than
// one cell still shows a single column. A width of 250 with cells of 75 gives 3.
int ListView::PerRow() const { return std::max(1, viewport()->width() / std::max(1, Spacing().width())); }

QRect ListView::CellRect(int i) const {
  const QSize cell = Spacing();
  const int perRow = PerRow();
  const int x = (i % perRow) * cell.width();
  const int y = (i / perRow) * cell.height() - verticalScrollBar()->value();
  return QRect(x, y, cell.width(), cell.height());
}

// Centred across the cell, 2 pixels below its top; in a 75-pixel cell a 32-pixel picture starts at
// x 21.
QRect ListView::IconRect(int i) const {
  const QRect cell = CellRect(i);
  const QSize icon = NormalIconSize();
  return QRect(cell.left() + (cell.width() - icon.width()) / 2, cell.top() + 2, icon.width(), icon.height());
}

QRect ListView::LabelRect(int i) const {
  const QRect cell = CellRect(i);
  const QRect icon = IconRect(i);
  const QFontMetrics fm = fontMetrics();
  const int room = cell.width() - 4;
  // As wide as the text needs, at most the cell; as high as its lines.
  const QRect wanted = fm.boundingRect(QRect(0, 0, room, fm.height() * LabelLines()),
                                       Qt::AlignHCenter | Qt::TextWordWrap,
                                       rows[static_cast<std::size_t>(i)].Text(0));
  // 4 pixels are added for the side margins that PaintIcons takes off again. An empty label still
  // gets 8 pixels, so there is something to click and to frame.
  const int width = std::min(room, std::max(wanted.width() + 4, 8));
  // At least one line high even when empty, and never more than the lines allowed, however long
  // the text is.
  const int height = std::min(fm.height() * LabelLines(), std::max(wanted.height(), fm.height()));
  // bottom() is the picture's last pixel, so adding 3 leaves two blank pixels: a picture from 2 to
  // 33 has its label at 36.
  return QRect(cell.left() + (cell.width() - width) / 2, icon.bottom() + 3, width, height + 2);
}

// Division finds the cell, then picture and label are tested, so the gaps inside a cell count as
// empty space. *onIcon is left alone when the answer is -1.
int ListView::IconRowAt(QPoint pos, bool* onIcon) const {
  const QSize cell = Spacing();
  // The strip right of the last whole column belongs to no cell. At width 250 with three 75-pixel
  // cells, x 230 would otherwise be taken for the first cell of the next line.
  if (pos.x() < 0 || pos.x() >= PerRow() * cell.width()) return -1;
  // Scroll offset added for the division only: IconRect and LabelRect are already scrolled and
  // take the point as it came.
  const int y = pos.y() + verticalScrollBar()->value();
  if (y < 0) return -1;
  const int i = (y / cell.height()) * PerRow() + pos.x() / cell.width();
  if (!Valid(i)) return -1;
  if (IconRect(i).contains(pos)) {
    if (onIcon != nullptr) *onIcon = true;
    return i;
  }
  if (LabelRect(i).contains(pos)) {
    if (onIcon != nullptr) *onIcon = false;
    return i;
  }
  return -1;
}

// Scrolls by the least that shows the whole cell. With a viewport 300 high and a cell whose last
// pixel is 320, the bar moves by 320 + 1 - 300 = 21.
void ListView::EnsureCellVisible(int i) {
  const QRect r = CellRect(i);
  QScrollBar* bar = verticalScrollBar();
  if (r.top() < 0) {
    bar->setValue(bar->value() + r.top());
  } else if (r.bottom() >= viewport()->height()) {
    bar->setValue(bar->value() + r.bottom() + 1 - viewport()->height());
  }
}

void ListView::updateGeometries() {
  // Runs first because it sets the bars for tree rows; the grid's ranges then replace those.
  QTreeWidget::updateGeometries();
  if (!IconMode()) return;
  const int perRow = PerRow();
  // Rounded up so that a part-filled line counts: 7 rows at 3 to a line give (7 + 2) / 3 = 3
  // lines.
  const int lines = (Count() + perRow - 1) / perRow;
  const int content = lines * Spacing().height();
  QScrollBar* bar = verticalScrollBar();
  // The greatest offset leaves the last line at the bottom edge: 213 pixels of cells in a viewport
  // of 150 scroll by at most 63.
  bar->setRange(0, std::max(0, content - viewport()->height()));
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(std::max(1, Spacing().height() / 4));
  horizontalScrollBar()->setRange(0, 0);
}

void ListView::scrollContentsBy(int dx, int dy) {
  if (!IconMode()) {
    QTreeWidget::scrollContentsBy(dx, dy);
    return;
  }
  // CellRect reads the scroll bar afresh, so the grid is drawn anew at its new offset and no
  // pixels are shifted.
  viewport()->update();
}

void ListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!IconMode()) {
    QTreeWidget::scrollTo(index, hint);
    return;
  }
  // The hint is not used in icon view; the grid moves only as far as EnsureCellVisible needs.
  if (index.isValid() && Valid(index.row())) EnsureCellVisible(index.row());
}

QRect ListView::visualRect(const QModelIndex& index) const {
  if (!IconMode() || !index.isValid() || index.parent().isValid() || !Valid(index.row())) {
    return QTreeWidget::visualRect(index);
  }
  return CellRect(index.row());
}

QModelIndex ListView::indexAt(const QPoint& point) const {
  if (!IconMode()) return QTreeWidget::indexAt(point);
  const int i = IconRowAt(point);
  // A point inside a cell but off its picture and label gives an invalid index, as a point on no
  // row does.
  return i >= 0 ? model()->index(i, 0) : QModelIndex();
}

void ListView::paintEvent(QPaintEvent* e) {
  if (!IconMode()) {
    QTreeWidget::paintEvent(e);
    return;
  }
  PaintIcons();
}

// Draws the whole viewport each time, whatever region the event names, from the rows and not from
// Qt's items.
void ListView::PaintIcons() {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.fillRect(viewport()->rect(), pal.brush(QPalette::Base));
  // While the list lacks the focus, selected rows look like the others unless LVS_SHOWSELALWAYS is
  // set; their state stays as it is.
  const bool active = hasFocus() || (StyleOf(hwnd) & LVS_SHOWSELALWAYS) != 0;
  const QSize iconSize = NormalIconSize();
  for (int i = 0; i < Count(); ++i) {
    const QRect cell = CellRect(i);
    if (cell.bottom() < 0) continue;
    // Later rows never lie higher, so the first cell below the viewport ends the loop; cells above
    // it are only skipped.
    if (cell.top() >= viewport()->height()) break;
    const Row& row = rows[static_cast<std::size_t>(i)];
    const bool selected = (row.state & LVIS_SELECTED) != 0 && active;
    const QRect iconRect = IconRect(i);
    const QIcon icon = ImageListIcon(images[LVSIL_NORMAL], row.image);
    if (!icon.isNull()) {
      QPixmap picture = icon.pixmap(iconSize);
      if (selected) {
        // A selected picture shows half the highlight colour, as ILD_SELECTED draws it.
        QPainter tint(&picture);
        // SourceAtop colours only where the picture has pixels, so its transparent parts stay
        // clear. The tint painter ends with this block, before the picture is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QColor h = pal.color(QPalette::Highlight);
        h.setAlpha(128);
        tint.fillRect(picture.rect(), h);
      }
      p.drawPixmap(iconRect.topLeft(), picture);
    }
    const QRect label = LabelRect(i);
    if (selected) p.fillRect(label, pal.brush(QPalette::Highlight));
    p.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p.setFont(font());
    // Takes off the margins LabelRect added. The text is cut by its total length, line width times
    // number of lines: a 71-pixel label with two lines keeps about 142 pixels of text.
    p.drawText(label.adjusted(2, 1, -2, -1), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               fontMetrics().elidedText(row.Text(0), Qt::ElideRight, label.width() * LabelLines()));
    // Independent of the selection, since a row can be focused and not selected, but drawn only
    // while the list has the keyboard focus.
    if ((row.state & LVIS_FOCUSED) && hasFocus()) {
      p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
      // A one-pixel outline reaches one pixel further right and down than a fill of the same
      // rectangle, hence the -1.
      p.drawRect(label.adjusted(0, 0, -1, -1));
    }
  }
}

void ListView::DeleteRow(int i, bool notify) {
  // Told first, while the row can still be read and its lParam sent along.
  if (notify) NotifyItem(LVN_DELETEITEM, i, 0, 0, 0, 0);
  // The handler may have removed rows itself, so the number is checked again before it is used for
  // erasing.
  if (!Valid(i)) return;
  ++version;
  rows.erase(rows.begin() + i);
  // Goes together with the erase above to keep items and rows parallel. takeTopLevelItem hands the
  // item over, so it is deleted here.
  delete takeTopLevelItem(i);
  if (rows.empty()) labelOrdered = true;
  if (selectionMark == i) selectionMark = -1;
  // A mark on row 5 becomes 4 when row 2 goes; a mark on the deleted row itself was cleared just
  // before.
  if (selectionMark > i) --selectionMark;
}

void ListView::DeleteAll() {
  LRESULT suppress = 0;
  NotifyItem(LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, &suppress);
  // A non-zero answer to LVN_DELETEALLITEMS only spares the parent the messages for the single
  // rows; the rows are deleted either way.
  if (suppress == 0) {
    for (int i = 0; i < Count(); ++i) NotifyItem(LVN_DELETEITEM, i, 0, 0, 0, 0);
  }
  ++version;
  rows.clear();
  clear();
  selectionMark = -1;
  labelOrdered = true;
}

// ---- the header window LVM_GETHEADER hands out ----------------------------------------------

LRESULT HeaderProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The header window keeps nothing itself: its parent is the list, and every answer comes from
  // there.
  ListView* list = StateOf(GetParent(hwnd));
  if (list == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  const bool valid = index >= 0 && index < static_cast<int>(list->columns.size());
  switch (message) {
    case HDM_GETITEMCOUNT:
      return static_cast<LRESULT>(list->columns.size());
    case HDM_GETITEMW: {
      auto* item = reinterpret_cast<HDITEMW*>(lParam);
      if (!valid || item == nullptr) return FALSE;
      // Taken from the live section, which is the width on the screen.
      if (item->mask & HDI_WIDTH) item->cxy = list->header()->sectionSize(index);
      if (item->mask & HDI_FORMAT) item->fmt = list->columns[static_cast<std::size_t>(index)].fmt;
      if (item->mask & HDI_TEXT) {
        CopyOut(list->headerItem()->text(index), item->pszText,
                static_cast<std::size_t>(std::max(item->cchTextMax, 0)));
      }
      return TRUE;
    }
    case HDM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!valid || rect == nullptr) return FALSE;
      // Relative to the scrolled view, so a column scrolled off to the left has a negative x.
      const int x = list->header()->sectionViewportPosition(index);
      *rect = RECT{x, 0, x + list->header()->sectionSize(index), list->header()->height()};
      return TRUE;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

QWidget* CreateHeader(HWND, const CREATESTRUCTW&, QWidget* parent) {
  auto* w = new QWidget(parent);
  // Never shown: the header the user sees is the tree's own QHeaderView, and this widget only
  // gives the header window something to stand on.
  w->hide();
  return w;
}

// ---- the list view ------------------------------------------------------------------------

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* l = new ListView(parent, hwnd);
  const auto style = static_cast<DWORD>(cs.style);
  l->setRootIsDecorated(false);
  // Cells are selected one by one, so that ShowState can highlight the label alone; with full-row
  // select it asks for the whole row itself.
  l->setSelectionBehavior(QAbstractItemView::SelectItems);
  l->header()->setStretchLastSection(false);
  // Fixed sections keep a section's place equal to its index in columns, which LVM_GETCOLUMNW
  // relies on when it answers the order.
  l->header()->setSectionsMovable(false);
  l->header()->setSectionsClickable(!(style & LVS_NOSORTHEADER));
  l->header()->setSortIndicatorShown(false);
  l->setHeaderHidden((style & LVS_NOCOLUMNHEADER) != 0 || (style & LVS_TYPEMASK) != LVS_REPORT);
  if ((style & LVS_TYPEMASK) == LVS_ICON) l->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  if (!(style & LVS_SHOWSELALWAYS)) l->HideSelectionWhenInactive();
  QObject::connect(l->header(), &QHeaderView::sectionClicked, l, [l](int logical) {
    l->NotifyItem(LVN_COLUMNCLICK, -1, logical, 0, 0, 0);
  });
  QObject::connect(l->header(), &QHeaderView::sectionResized, l, [l](int logical, int, int size) {
    // The tree may have a section without a column behind it, as the one ApplyColumns leaves in a
    // list without columns.
    if (logical >= 0 && logical < static_cast<int>(l->columns.size())) {
      l->columns[static_cast<std::size_t>(logical)].width = size;
    }
  });
  return l;
}

// Fills only the fields the caller's mask asks for. The state is cut to stateMask: a row in state
// 3 asked with mask 2 answers 2.
void FillItem(const Row& row, LVITEMW* item) {
  if (item->mask & LVIF_TEXT) {
    CopyOut(row.Text(item->iSubItem), item->pszText, static_cast<std::size_t>(std::max(item->cchTextMax, 0)));
  }
  if (item->mask & LVIF_IMAGE) item->iImage = row.image;
  if (item->mask & LVIF_PARAM) item->lParam = row.lParam;
  if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
  if (item->mask & LVIF_INDENT) item->iIndent = row.indent;
}

// Begins after start, or at row 0 when it is negative. With 5 rows and start 1, rows 2, 3 and 4
// are tried; LVFI_WRAP adds 0 and then 1.
int FindRow(const ListView* l, int start, const LVFINDINFOW* find) {
  const int n = l->Count();
  if (find == nullptr || n == 0) return -1;
  const QString text = ToQString(find->psz);
  const int first = start < 0 ? 0 : start + 1;
  const int span = (find->flags & LVFI_WRAP) ? n : n - std::min(first, n);
  for (int k = 0; k < span; ++k) {
    const int i = (first + k) % n;
    const Row& row = l->rows[static_cast<std::size_t>(i)];
    // A search by lParam leaves the text flags out of account. Partial and substring searches both
    // compare the beginning of the label, and without any of these flags nothing matches.
    if (find->flags & LVFI_PARAM) {
      if (row.lParam == find->lParam) return i;
    } else if (find->flags & (LVFI_PARTIAL | LVFI_SUBSTRING)) {
      if (row.Text(0).startsWith(text, Qt::CaseInsensitive)) return i;
    } else if (find->flags & LVFI_STRING) {
      if (row.Text(0).compare(text, Qt::CaseInsensitive) == 0) return i;
    }
  }
  return -1;
}

// order[k] is the old number of the row that goes to place k. It must hold each row exactly once,
// because rows are moved out of the old list as they are reached.
void Reorder(ListView* l, const std::vector<int>& order) {
  ++l->version;
  l->labelOrdered = false;
  std::vector<Row> sorted;
  sorted.reserve(order.size());
  QList<QTreeWidgetItem*> items;
  std::vector<QTreeWidgetItem*> byOld;
  // The items are noted by old number before any is taken out, while their positions still match.
  for (int i = 0; i < l->Count(); ++i) byOld.push_back(l->topLevelItem(i));
  for (int i : order) {
    sorted.push_back(std::move(l->rows[static_cast<std::size_t>(i)]));
    items.push_back(byOld[static_cast<std::size_t>(i)]);
  }
  int mark = -1;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The mark stays on its row: with order 2, 0, 1 a mark on old row 0 becomes 1.
    if (order[k] == l->selectionMark) mark = static_cast<int>(k);
  }
  l->rows = std::move(sorted);
  l->selectionMark = mark;
  while (l->topLevelItemCount() > 0) l->takeTopLevelItem(0);
  l->insertTopLevelItems(0, items);
  // Taking the items out of the tree loses Qt's selection and current index for them, so both are
  // set again from the rows.
  l->ShowAllStates();
}

int InsertRow(HWND hwnd, ListView* l, const LVITEMW* item) {
  if (item == nullptr || item->iSubItem != 0 || item->iItem < 0) return -1;
  Row row;
  if (item->mask & LVIF_TEXT) {
    // Texts the parent would supply on request are kept as empty.
    row.SetText(0, item->pszText == LPSTR_TEXTCALLBACKW ? QString() : ToQString(item->pszText));
  }
  if (item->mask & LVIF_IMAGE) row.image = item->iImage;
  if (item->mask & LVIF_PARAM) row.lParam = item->lParam;
  if (item->mask & LVIF_INDENT) row.indent = item->iIndent;
  const UINT state = (item->mask & LVIF_STATE) ? (item->state & item->stateMask) : 0;
  // A place beyond the end appends. In a sorted list this is only a starting value, replaced
  // below.
  int at = std::min(item->iItem, l->Count());
  const DWORD style = StyleOf(hwnd);
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    const bool up = (style & LVS_SORTASCENDING) != 0;
    // The new row goes before the first row whose label comes after its own.
    const auto after = [&](const Row& other) {
      const int c = other.Text(0).compare(row.Text(0), Qt::CaseInsensitive);
      return up ? c > 0 : c < 0;
    };
    if (l->labelOrdered) {
      // Halving works because the rows that do not come after the new one all stand in front.
      // Equal labels count among them: "BEE" added to "Ant", "bee", "Bee" goes to place 3.
      const auto first = std::partition_point(l->rows.begin(), l->rows.end(),
                                              [&](const Row& other) { return !after(other); });
      at = static_cast<int>(first - l->rows.begin());
    } else {
      // Labels out of order cannot be halved, so the rows are tried one by one from the top.
      at = 0;
      while (at < l->Count() && !after(l->rows[static_cast<std::size_t>(at)])) ++at;
    }
  } else if (l->Count() > 0) {
    // The first row of an empty list does not get here, since one row alone is in order.
    l->labelOrdered = false;  // placed where the caller said
  }
  ++l->version;
  l->rows.insert(l->rows.begin() + at, std::move(row));
  l->insertTopLevelItem(at, new QTreeWidgetItem());
  // A mark on the place taken, or below it, moves down with its row; -1 stays, as it is less than
  // any place.
  if (l->selectionMark >= at) ++l->selectionMark;
  l->Refresh(at);
  l->ShowState(at);
  // Sent when row and item are both in place and filled, so the handler can already read the new
  // row. Its state is still 0 at this point.
  l->NotifyItem(LVN_INSERTITEM, at, 0, 0, 0, 0);
  // A state given at insertion goes through the same rules as any later change.
  if (state != 0 && l->Valid(at)) l->SetState(at, state, item->stateMask & (state | kSelFocus));
  return at;
}

// Text, picture and lParam are offered to the parent together, and a refusal leaves the row as it
// was. Picture, lParam and state belong to the whole row and are taken only with sub-item 0.
BOOL SetRow(ListView* l, const LVITEMW* item) {
  if (item == nullptr || !l->Valid(item->iItem) || item->iSubItem < 0) return FALSE;
  const int i = item->iItem;
  Row& row = l->rows[static_cast<std::size_t>(i)];
  UINT changed = 0;
  if (item->mask & LVIF_TEXT) changed |= LVIF_TEXT;
  if ((item->mask & LVIF_IMAGE) && item->iSubItem == 0) changed |= LVIF_IMAGE;
  if ((item->mask & LVIF_PARAM) && item->iSubItem == 0) changed |= LVIF_PARAM;
  if (changed != 0) {
    LRESULT refused = 0;
    // The same state goes in as old and new, because this round is about the fields named in
    // changed; a state change has its own round in SetState.
    l->NotifyItem(LVN_ITEMCHANGING, i, item->iSubItem, row.state, row.state, changed, &refused);
    if (refused != 0 || !l->Valid(i)) return FALSE;
    // Looked up again, because a handler that added rows may have moved the vector's storage and
    // left the earlier reference dangling.
    Row& r = l->rows[static_cast<std::size_t>(i)];
    if (changed & LVIF_TEXT) {
      r.SetText(item->iSubItem, item->pszText == LPSTR_TEXTCALLBACKW ? QString() : ToQString(item->pszText));
      // The row keeps its place whatever its new label is, so a later sorted insertion must not
      // halve any more.
      if (item->iSubItem == 0) l->labelOrdered = false;
    }
    if (changed & LVIF_IMAGE) r.image = item->iImage;
    if (changed & LVIF_PARAM) r.lParam = item->lParam;
    l->Refresh(i);
    l->NotifyItem(LVN_ITEMCHANGED, i, item->iSubItem, r.state, r.state, changed);
  }
  // Set without any notification. The row is checked again, as the LVN_ITEMCHANGED handler may
  // have deleted it.
  if ((item->mask & LVIF_INDENT) && l->Valid(i)) l->rows[static_cast<std::size_t>(i)].indent = item->iIndent;
  if ((item->mask & LVIF_STATE) && item->iSubItem == 0 && l->Valid(i)) {
    return l->SetState(i, item->state, item->stateMask) ? TRUE : FALSE;
  }
  return TRUE;
}

// An index past the end appends and a negative one fails. The answer is the place the column
// really got.
LRESULT ColumnInsert(ListView* l, int index, const LVCOLUMNW* column) {
  if (column == nullptr || index < 0) return -1;
  index = std::min(index, static_cast<int>(l->columns.size()));
  Column c;
  c.subItem = (column->mask & LVCF_SUBITEM) ? column->iSubItem : index;
  if (column->mask & LVCF_FMT) c.fmt = column->fmt;
  if (column->mask & LVCF_WIDTH) c.width = column->cx;
  if (column->mask & LVCF_IMAGE) c.image = column->iImage;
  QStringList titles;
  // The titles live only in the header item, by position, so they are collected, the new one is
  // put between them and all are set again.
  for (int k = 0; k < static_cast<int>(l->columns.size()); ++k) titles << l->headerItem()->text(k);
  titles.insert(index, (column->mask & LVCF_TEXT) ? ToQString(column->pszText) : QString());
  l->columns.insert(l->columns.begin() + index, c);
  l->setHeaderLabels(titles);
  for (int k = 0; k < titles.size(); ++k) {
    // Every position from the new column on now belongs to another column, so all alignments are
    // renewed and not just one.
    l->headerItem()->setTextAlignment(k, AlignmentOf(l->columns[static_cast<std::size_t>(k)].fmt));
  }
  // Refills the rows by sub-item: with a column inserted between sub-items 0 and 1, the text of
  // sub-item 1 moves on the screen with its column.
  l->ApplyColumns();
  return index;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ListView* l = StateOf(hwnd);
  if (l == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(l, l->common, message, wParam, lParam, &result)) return result;
  // A row in the item messages, a column in the column messages and an image list's kind in
  // others, so each case checks the range itself.
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      NotifyKeyDown<NMLVKEYDOWN>(hwnd, LVN_KEYDOWN, wParam);
      // The parent hears of the key first, and its handler may destroy the list.
      l = StateOf(hwnd);
      if (l == nullptr) return 0;
      int focused = -1;
      for (int i = 0; i < l->Count(); ++i) {
        if (l->rows[static_cast<std::size_t>(i)].state & LVIS_FOCUSED) focused = i;
      }
      // -2 means a key that moves nothing. -1 would not do, since End in an empty list computes
      // just that.
      int target = -2;
      const bool icons = l->IconMode();
      // Up and Down move a line: a row of the report, a row of cells of the icon grid.
      const int line = icons ? l->PerRow() : 1;
      // A page of the grid is its whole visible lines: a viewport of 300 with cells of 71 and 3 to
      // a line gives 12 cells. A report page is one row less than fits, 14 for rows of 20, so one
      // row stays in sight.
      const int page = icons ? std::max(1, l->viewport()->height() / std::max(1, l->Spacing().height())) * line
                             : std::max(1, l->viewport()->height() / std::max(1, l->sizeHintForRow(0)) - 1);
      switch (static_cast<UINT>(wParam)) {
        // At the edge the report goes on to its first or last row, while the grid stays put where
        // no cell lies above or below: with 8 cells, 3 to a line, Down from 6 stays at 6.
        case VK_UP: target = focused - line >= 0 ? focused - line : (icons ? focused : 0); break;
        case VK_DOWN: target = focused + line < l->Count() ? focused + line : (icons ? focused : l->Count() - 1); break;
        case VK_LEFT:
          if (icons) target = std::max(focused - 1, 0);
          break;
        case VK_RIGHT:
          if (icons) target = std::min(focused + 1, l->Count() - 1);
          break;
        case VK_HOME: target = 0; break;
        case VK_END: target = l->Count() - 1; break;
        case VK_PRIOR: target = std::max(focused - page, 0); break;
        case VK_NEXT: target = std::min(focused + page, l->Count() - 1); break;
        default: break;
      }
      if (target == -2) return DefWindowProcW(hwnd, message, wParam, lParam);
      // Keys always pick without toggling, so moving replaces the selection. An empty list gives
      // no valid target and nothing happens.
      if (l->Valid(target)) l->Pick(target, false);
      return 0;
    }
    case WM_DESTROY:
      // The parent hears about the rows while they still exist; an empty list sends nothing.
      if (!l->rows.empty()) l->DeleteAll();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_STYLECHANGED:
      // Changes of the extended window style do not concern the view.
      if (wParam == static_cast<WPARAM>(GWL_STYLE)) l->ApplyMode();
      return DefWindowProcW(hwnd, message, wParam, lParam);

    // ---- columns
    case LVM_INSERTCOLUMNW:
      return ColumnInsert(l, index, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN: {
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      QStringList titles;
      for (int k = 0; k < static_cast<int>(l->columns.size()); ++k) {
        // Only the column and its title go. The rows keep the texts of its sub-item, and a column
        // made later for that sub-item shows them again.
        if (k != index) titles << l->headerItem()->text(k);
      }
      l->columns.erase(l->columns.begin() + index);
      l->setHeaderLabels(titles);
      for (int k = 0; k < titles.size(); ++k) {
        l->headerItem()->setTextAlignment(k, AlignmentOf(l->columns[static_cast<std::size_t>(k)].fmt));
      }
      // Also takes away the surplus tree column, as setHeaderLabels never lowers the number of
      // columns.
      l->ApplyColumns();
      return TRUE;
    }
    case LVM_GETCOLUMNW: {
      auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (column == nullptr || index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      const Column& c = l->columns[static_cast<std::size_t>(index)];
      if (column->mask & LVCF_FMT) column->fmt = c.fmt;
      if (column->mask & LVCF_WIDTH) column->cx = l->header()->sectionSize(index);
      if (column->mask & LVCF_SUBITEM) column->iSubItem = c.subItem;
      if (column->mask & LVCF_IMAGE) column->iImage = c.image;
      if (column->mask & LVCF_ORDER) column->iOrder = index;
      if (column->mask & LVCF_TEXT) {
        CopyOut(l->headerItem()->text(index), column->pszText,
                static_cast<std::size_t>(std::max(column->cchTextMax, 0)));
      }
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (column == nullptr || index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      Column& c = l->columns[static_cast<std::size_t>(index)];
      // Only the fields in the mask are replaced; width and sub-item take effect when ApplyColumns
      // sizes the sections and refills the rows.
      if (column->mask & LVCF_FMT) c.fmt = column->fmt;
      if (column->mask & LVCF_SUBITEM) c.subItem = column->iSubItem;
      if (column->mask & LVCF_IMAGE) c.image = column->iImage;
      if (column->mask & LVCF_WIDTH) c.width = column->cx;
      if (column->mask & LVCF_TEXT) l->headerItem()->setText(index, ToQString(column->pszText));
      l->headerItem()->setTextAlignment(index, AlignmentOf(c.fmt));
      l->ApplyColumns();
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return 0;
      return l->header()->sectionSize(index);
    case LVM_SETCOLUMNWIDTH: {
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      // Signed, because the special widths are negative: a low word of 0xFFFF is LVSCW_AUTOSIZE,
      // -1.
      const int cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
        l->resizeColumnToContents(index);
        if (cx == LVSCW_AUTOSIZE_USEHEADER) {
          l->header()->resizeSection(index, std::max(l->header()->sectionSize(index),
                                                     l->header()->sectionSizeHint(index)));
        }
      } else {
        // Negative widths other than the two special ones become 0.
        l->header()->resizeSection(index, std::max(cx, 0));
      }
      // Read back from the header, which may have settled on another width than the one asked for.
      l->columns[static_cast<std::size_t>(index)].width = l->header()->sectionSize(index);
      return TRUE;
    }
    case LVM_GETHEADER:
      // Made on demand, and again if the earlier window has been destroyed. It has to be a child
      // of the list, because HeaderProcedure finds the list through GetParent.
      if (l->headerWindow == nullptr || !IsWindow(l->headerWindow)) {
        l->headerWindow = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD, 0, 0, 0, 0, hwnd, nullptr, nullptr,
                                    nullptr);
      }
      return reinterpret_cast<LRESULT>(l->headerWindow);

    // ---- items
    case LVM_GETITEMCOUNT:
      return l->Count();
    case LVM_INSERTITEMW:
      return InsertRow(hwnd, l, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW:
      return SetRow(l, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (item == nullptr || !l->Valid(item->iItem)) return FALSE;
      FillItem(l->rows[static_cast<std::size_t>(item->iItem)], item);
      return TRUE;
    }
    case LVM_SETITEMTEXTW: {
      const auto* given = reinterpret_cast<const LVITEMW*>(lParam);
      if (given == nullptr) return FALSE;
      // A copy, since the row comes in wParam: the caller's iItem and mask are not looked at, and
      // SetRow can do the work with its usual notifications.
      LVITEMW item = *given;
      item.iItem = index;
      item.mask = LVIF_TEXT;
      return SetRow(l, &item);
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (item == nullptr || !l->Valid(index)) return 0;
      return CopyOut(l->rows[static_cast<std::size_t>(index)].Text(item->iSubItem), item->pszText,
                     static_cast<std::size_t>(std::max(item->cchTextMax, 0)));
    }
    case LVM_DELETEITEM:
      if (!l->Valid(index)) return FALSE;
      l->DeleteRow(index, true);
      return TRUE;
    case LVM_DELETEALLITEMS:
      l->DeleteAll();
      return TRUE;
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (item == nullptr) return FALSE;
      return l->SetState(index, item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE:
      if (!l->Valid(index)) return 0;
      return l->rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam);
    case LVM_GETSELECTEDCOUNT: {
      int n = 0;
      // Counted from the rows each time, so there is no stored number to keep in step with
      // ChangeStates.
      for (const Row& r : l->rows) n += (r.state & LVIS_SELECTED) ? 1 : 0;
      return n;
    }
    case LVM_GETNEXTITEM: {
      // These LVNI_ flags have the same values as the LVIS_ states, so they can be compared with a
      // row's state directly. The direction flags are dropped.
      const UINT want = LOWORD(static_cast<std::uintptr_t>(lParam)) & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
      // Begins after the given row, with -1 at the first. A row needs all the wanted states; with
      // none wanted, the next row is the answer.
      for (int i = std::max(index + 1, 0); i < l->Count(); ++i) {
        if ((l->rows[static_cast<std::size_t>(i)].state & want) == want) return i;
      }
      return -1;
    }
    case LVM_GETSELECTIONMARK:
      return l->selectionMark;
    case LVM_SETSELECTIONMARK: {
      const int old = l->selectionMark;
      l->selectionMark = static_cast<int>(lParam);
      return old;
    }
    case LVM_FINDITEMW:
      return FindRow(l, index, reinterpret_cast<const LVFINDINFOW*>(lParam));
    case LVM_ENSUREVISIBLE:
      if (!l->Valid(index)) return FALSE;
      l->scrollToItem(l->topLevelItem(index));
      return TRUE;
    case LVM_GETTOPINDEX: {
      // Windows answers 0 in icon view.
      if (l->IconMode()) return 0;
      QTreeWidgetItem* top = l->itemAt(QPoint(1, 1));
      return top != nullptr ? l->indexOfTopLevelItem(top) : 0;
    }
    case LVM_GETCOUNTPERPAGE:
      // In icon view all rows: the whole grid is one page, as on Windows.
      if (l->IconMode()) return l->Count();
      // Whole rows only: 310 pixels with rows of 20 make 15. The inner max keeps the division
      // valid in an empty list, where Qt has no row height to give.
      return std::max(1, l->viewport()->height() / std::max(1, l->sizeHintForRow(0)));
    case LVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr || !l->Valid(index)) return FALSE;
      QRect r;
      if (l->IconMode()) {
        // The caller names the wanted part in rect->left, so it is read before the rectangle is
        // written over.
        switch (rect->left) {
          case LVIR_ICON:
            r = l->IconRect(index);
            break;
          case LVIR_LABEL:
            r = l->LabelRect(index);
            break;
          case LVIR_SELECTBOUNDS:
            r = l->IconRect(index).united(l->LabelRect(index));
            break;
          default:
            r = l->CellRect(index);
            break;
        }
      } else {
        // In the report the whole row's rectangle answers for every part asked.
        r = l->visualItemRect(l->topLevelItem(index));
      }
      r.translate(l->viewport()->pos());
      *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      // The viewport leaves out frame and header, so a point on the report's header counts as
      // above. Flags combine at the corners.
      const QRect area = l->viewport()->geometry();
      const QPoint client(info->pt.x, info->pt.y);
      info->iItem = -1;
      info->iSubItem = 0;
      info->flags = 0;
      if (client.x() < area.left()) info->flags |= LVHT_TOLEFT;
      if (client.x() > area.right()) info->flags |= LVHT_TORIGHT;
      if (client.y() < area.top()) info->flags |= LVHT_ABOVE;
      if (client.y() > area.bottom()) info->flags |= LVHT_BELOW;
      if (info->flags != 0) return -1;
      const QPoint pos = client - area.topLeft();
      int row = -1;
      bool onIcon = false;
      if (l->IconMode()) {
        row = l->IconRowAt(pos, &onIcon);
      } else {
        int column = 0;
        row = l->RowAt(pos, &column);
        // Right of the last column there is no sub-item, and the -1 from RowAt becomes 0.
        info->iSubItem = std::max(column, 0);
        if (row >= 0 && column == 0) {
          const QRect r = l->visualItemRect(l->topLevelItem(row));
          // The picture's part of the first column is its width plus 4 pixels: with 16-pixel
          // pictures, x below 20 from the row's left edge is on the icon. Without a small image
          // list every hit is on the label.
          onIcon = !l->images[LVSIL_SMALL] ? false : pos.x() < r.left() + l->iconSize().width() + 4;
        }
      }
      info->flags = row < 0 ? LVHT_NOWHERE : (onIcon ? LVHT_ONITEMICON : LVHT_ONITEMLABEL);
      info->iItem = row;
      return row;
    }
    case LVM_GETITEMSPACING: {
      // wParam TRUE asks for the small-icon view's, which is the row height here.
      const QSize s = wParam != 0 ? QSize(l->iconSize().width() + 60, std::max(1, l->sizeHintForRow(0)))
                                  : l->Spacing();
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(s.width()), static_cast<WORD>(s.height())));
    }
    case LVM_SETICONSPACING: {
      // Noted before the change, because the answer is the spacing that applied until now.
      const QSize old = l->Spacing();
      const int cx = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      const int cy = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
      // -1 keeps the default of that direction; a spacing is never less than the picture.
      const QSize icon = l->NormalIconSize();
      const QSize fallback = l->DefaultSpacing();
      // With 48-pixel pictures a requested width of 40 becomes 48.
      l->spacing = QSize(cx < 0 ? fallback.width() : std::max(cx, icon.width()),
                         cy < 0 ? fallback.height() : std::max(cy, icon.height()));
      // An empty size lets Spacing work out the default anew each time, so it follows a later
      // change of pictures or font. With only one -1, that direction keeps today's default as a
      // fixed number.
      if (cx < 0 && cy < 0) l->spacing = QSize();
      l->updateGeometries();
      l->viewport()->update();
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(old.width()), static_cast<WORD>(old.height())));
    }
    case LVM_ARRANGE:
      // Icon view keeps its grid arranged at all times.
      return TRUE;
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX: {
      const auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (compare == nullptr) return FALSE;
      std::vector<int> order(static_cast<std::size_t>(l->Count()));
      std::iota(order.begin(), order.end(), 0);
      std::vector<LPARAM> params;
      // Copied before sorting, so the comparison reads from here and not from rows, which the
      // callback could change.
      for (const Row& r : l->rows) params.push_back(r.lParam);
      const bool byIndex = message == LVM_SORTITEMSEX;
      const auto sortValue = static_cast<LPARAM>(wParam);
      // Rows that compare equal keep their order. LVM_SORTITEMSEX passes row numbers, which stay
      // those from before the sort throughout, as the rows move only in Reorder.
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return byIndex ? compare(a, b, sortValue) < 0
                       : compare(params[static_cast<std::size_t>(a)], params[static_cast<std::size_t>(b)],
                                 sortValue) < 0;
      });
      if (static_cast<int>(order.size()) != l->Count()) return FALSE;  // changed by the callback
      Reorder(l, order);
      return TRUE;
    }

    // ---- styles and pictures
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = l->exStyle;
      // A zero wParam replaces all bits; otherwise only the masked ones change, so mask
      // LVS_EX_FULLROWSELECT with value 0 switches off just that style.
      const auto mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
      l->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      l->setAllColumnsShowFocus(l->FullRow());
      // How far a row's highlight reaches depends on full-row select, so every selected row is
      // shown again.
      l->ShowAllStates();
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return l->exStyle;
    case LVM_SETIMAGELIST: {
      if (index < LVSIL_NORMAL || index > LVSIL_STATE) return 0;
      // Handed back to the caller and not destroyed here.
      HIMAGELIST old = l->images[index];
      l->images[index] = reinterpret_cast<HIMAGELIST>(lParam);
      if (index == LVSIL_SMALL) {
        // Small pictures are stored as icons in the tree items, so their size and every row's icon
        // have to be renewed.
        l->FitIconSize(l->images[index]);
        l->RefreshAll();
      }
      if (index == LVSIL_NORMAL) {
        // The default spacing depends on the size of the normal pictures, so the scroll range may
        // change along with the look of the grid.
        l->updateGeometries();
        l->viewport()->update();
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
      if (index < LVSIL_NORMAL || index > LVSIL_STATE) return 0;
      return reinterpret_cast<LRESULT>(l->images[index]);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Runs during static initialisation, so no caller has to register the two classes; the value
// itself only gives the initialiser something to return.
const bool g_registered = [] {
  RegisterSystemClass(ControlClass(WC_LISTVIEWW, &Create, &Procedure, CS_DBLCLKS));
  RegisterSystemClass(ControlClass(WC_HEADERW, &CreateHeader, &HeaderProcedure));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl
