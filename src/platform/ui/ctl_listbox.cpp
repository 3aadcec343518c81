// "ListBox" on QListWidget (single selection). LBN_SELCHANGE follows the selection, not Qt's
// current row: a list view makes its first row current when it takes the focus, which
// Windows' list box never does, so currentRowChanged would notify a change nobody made.

#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

class ListBox : public QListWidget {
 public:
  using QListWidget::QListWidget;
  Common common;

 protected:
  void paintEvent(QPaintEvent* e) override {
    AskColors(this, common, WM_CTLCOLORLISTBOX, QPalette::Base, QPalette::Text, nullptr);
    QListWidget::paintEvent(e);
  }
};

ListBox* StateOf(HWND hwnd) { return dynamic_cast<ListBox*>(WidgetOf(hwnd)); }

int SortedIndex(const QListWidget* l, const QString& text) {
  int i = 0;
  while (i < l->count() && l->item(i)->text().compare(text, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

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

int Selected(const QListWidget* l) {
  const QList<QListWidgetItem*> items = l->selectedItems();
  return items.isEmpty() ? -1 : l->row(items.front());
}

QListWidgetItem* NewItem(const QString& text) {
  auto* item = new QListWidgetItem(text);
  item->setData(Qt::UserRole, QVariant(qlonglong{0}));
  return item;
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* l = new ListBox(parent);
  l->common.hwnd = hwnd;
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  l->setUniformItemSizes(true);
  l->setVerticalScrollBarPolicy((static_cast<DWORD>(cs.style) & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                            : Qt::ScrollBarAlwaysOff);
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
      const QString text = ToQString(reinterpret_cast<const WCHAR*>(lParam));
      const int i = (StyleOf(hwnd) & LBS_SORT) ? SortedIndex(l, text) : l->count();
      l->insertItem(i, NewItem(text));
      return i;
    }
    case LB_INSERTSTRING: {
      if (index < -1 || index > l->count()) return LB_ERR;
      const int i = index == -1 ? l->count() : index;
      l->insertItem(i, NewItem(ToQString(reinterpret_cast<const WCHAR*>(lParam))));
      return i;
    }
    case LB_DELETESTRING:
      if (!valid) return LB_ERR;
      delete l->takeItem(index);
      return l->count();
    case LB_RESETCONTENT:
      l->clear();
      return LB_OKAY;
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
      l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
      l->scrollToItem(l->item(index));
      return index;
    case LB_GETTEXT:
      if (!valid) return LB_ERR;
      return CopyOut(l->item(index)->text(), reinterpret_cast<WCHAR*>(lParam),
                     static_cast<std::size_t>(l->item(index)->text().size()) + 1);
    case LB_GETTEXTLEN:
      return valid ? l->item(index)->text().size() : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid) return LB_ERR;
      l->item(index)->setData(Qt::UserRole, QVariant(static_cast<qlonglong>(lParam)));
      return TRUE;
    case LB_GETITEMDATA:
      if (!valid) return LB_ERR;
      return static_cast<LRESULT>(l->item(index)->data(Qt::UserRole).toLongLong());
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

SystemClass ListBoxClass() { return ControlClass(WC_LISTBOXW, &Create, &Procedure, CS_DBLCLKS); }

}  // namespace pgr::ui::ctl
