// "ComboBox" on QComboBox. CBN_SELCHANGE comes from QComboBox::activated, which only a user
// causes (a key or a pick from the list); code changes run under QSignalBlocker besides.
// Item data lives in Qt::UserRole as a 64-bit integer (LPARAM-sized).
//
// Height: a template (or any sizing) gives a drop-down combo the height of the box WITH its
// open list. As on Windows, the window itself is only as tall as its selection field (the
// font's height + 2, CB_GETITEMHEIGHT(-1), plus the frame), which is what GetWindowRect
// reports and what dialog layouts expect; the height asked for is kept as the open list's
// extent (CB_GETDROPPEDCONTROLRECT) and bounds the popup. CBS_SIMPLE keeps its full height.

#include <algorithm>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

#include <QComboBox>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// The selection field's frame: 3 px above and below the item, as Windows' sunken field.
inline constexpr int kFieldFrame = 6;
inline constexpr int kMaxItemHeight = 255;

class Combo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  Common common;
  bool simple = false;     // CBS_SIMPLE: the list is always shown, the window keeps its height
  int fieldItemHeight = 0; // CB_GETITEMHEIGHT(-1)
  int listItemHeight = 0;  // CB_GETITEMHEIGHT(0)
  int dropExtent = 0;      // the height asked for: field and open list together
  bool fitting = false;    // our own resize to the field: not a new extent

  int FieldHeight() const { return fieldItemHeight + kFieldFrame; }

  void MeasureItems() {
    const int text = QFontMetrics(font()).height();
    fieldItemHeight = std::min(text + 2, kMaxItemHeight);
    listItemHeight = std::min(text, kMaxItemHeight);
  }

  // Sizes the window to its field, keeping the width and the extent.
  void FitToField() {
    if (simple) return;
    RECT r{};
    GetWindowRect(common.hwnd, &r);
    fitting = true;
    QPointer<Combo> self(this);  // a subclass may destroy the window while it is resized
    SetWindowPos(common.hwnd, nullptr, 0, 0, r.right - r.left, FieldHeight(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (self) fitting = false;
  }

  void showPopup() override {
    NotifyCommand(common.hwnd, CBN_DROPDOWN);
    QComboBox::showPopup();
    // The open list gets at most what the extent leaves below the field (one item at
    // least, as a too-small extent still shows something on Windows).
    QWidget* popup = view() != nullptr ? view()->window() : nullptr;
    if (simple || popup == nullptr || popup == window()) return;
    const int room = std::max(dropExtent - height(), listItemHeight + 2);
    if (popup->height() <= room) return;
    QRect g = popup->geometry();
    const bool above = g.bottom() < mapToGlobal(QPoint(0, 0)).y();
    if (above) {
      g.setTop(g.bottom() - room + 1);
    } else {
      g.setHeight(room);
    }
    popup->setGeometry(g);
  }
  void hidePopup() override {
    const bool open = view() != nullptr && view()->isVisible();
    QComboBox::hidePopup();
    if (open) NotifyCommand(common.hwnd, CBN_CLOSEUP);
  }
};

// The editable part. Its limit binds only the user, as Windows' CB_LIMITTEXT does
// (QLineEdit::maxLength would also cut text set by the program).
class ComboEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  qsizetype limit = static_cast<qsizetype>(kEditMaxLimitSingleLine);

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const QString t = e->text();
    if (!t.isEmpty() && t[0].isPrint() &&
        text().size() - selectedText().size() + t.size() > limit) {
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

// QComboBox makes the first item current when one is added to an empty selection; a
// Windows combo box keeps no selection until one is made.
class KeepNoSelection {
 public:
  explicit KeepNoSelection(QComboBox* c)
      : c_(c), none_(c->currentIndex() < 0), text_(c->isEditable() ? c->lineEdit()->text() : QString()) {}
  ~KeepNoSelection() {
    if (!none_ || c_->currentIndex() < 0) return;
    c_->setCurrentIndex(-1);
    if (c_->isEditable()) c_->lineEdit()->setText(text_);
  }
  KeepNoSelection(const KeepNoSelection&) = delete;
  KeepNoSelection& operator=(const KeepNoSelection&) = delete;

 private:
  QComboBox* c_;
  bool none_;
  QString text_;
};

Combo* StateOf(HWND hwnd) { return dynamic_cast<Combo*>(WidgetOf(hwnd)); }

// Where a new item goes in a sorted list: after every item not above it, without case.
int SortedIndex(const QComboBox* c, const QString& text) {
  int i = 0;
  while (i < c->count() && c->itemText(i).compare(text, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

// Searches from after `start` (-1: from the top), wrapping, as Windows does.
int FindExact(const QComboBox* c, int start, const QString& text) {
  const int n = c->count();
  if (n == 0) return -1;
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    if (c->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

// The first item from the one after `start` (wrapping) whose text begins with `prefix`,
// without case; -1 for none. An empty prefix matches the first item looked at.
int FindPrefix(const QComboBox* c, int start, const QString& prefix) {
  const int n = c->count();
  if (n == 0) return -1;
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    if (c->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* c = new Combo(parent);
  c->common.hwnd = hwnd;
  const DWORD kind = static_cast<DWORD>(cs.style) & 3u;
  c->simple = kind == CBS_SIMPLE;
  c->dropExtent = cs.cy;
  c->MeasureItems();
  if (kind == CBS_DROPDOWN || kind == CBS_SIMPLE) {
    c->setEditable(true);
    c->setLineEdit(new ComboEdit(c));
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [hwnd] {
      NotifyCommand(hwnd, CBN_EDITUPDATE);
      NotifyCommand(hwnd, CBN_EDITCHANGE);
    });
  }
  QObject::connect(c, &QComboBox::activated, c, [hwnd](int) {
    NotifyCommand(hwnd, CBN_SELENDOK);
    NotifyCommand(hwnd, CBN_SELCHANGE);
  });
  return c;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Combo* c = StateOf(hwnd);
  if (c == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(c, c->common, message, wParam, lParam, &result)) {
    // A new font sizes the field anew, as on Windows.
    if (message == WM_SETFONT) {
      c->MeasureItems();
      c->FitToField();
    }
    return result;
  }
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  const bool valid = index >= 0 && index < c->count();
  QSignalBlocker block(c);  // nothing below is the user's doing
  switch (message) {
    case WM_SETTEXT: {
      const QString text = ToQString(reinterpret_cast<const WCHAR*>(lParam));
      if (c->isEditable()) {
        QSignalBlocker blockEdit(c->lineEdit());
        c->lineEdit()->setText(text);
      } else {
        const int i = FindExact(c, -1, text);
        if (i < 0) return CB_ERR;
        c->setCurrentIndex(i);
      }
      DefWindowProcW(hwnd, message, wParam, lParam);
      return TRUE;
    }
    case WM_GETTEXT:
      return CopyOut(c->currentText(), reinterpret_cast<WCHAR*>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return c->currentText().size();
    case WM_SETFOCUS:
      block.unblock();
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, CBN_SETFOCUS);
      return result;
    case WM_KILLFOCUS:
      block.unblock();
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, CBN_KILLFOCUS);
      return result;
    case WM_CREATE:
      c->FitToField();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!c->simple && pos != nullptr && !(pos->flags & SWP_NOSIZE)) {
        // A taller height is the open list's new extent; the window stays the field.
        if (!c->fitting && pos->cy > c->FieldHeight()) c->dropExtent = pos->cy;
        pos->cy = c->FieldHeight();
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    case CB_GETITEMHEIGHT:
      if (index == -1) return c->fieldItemHeight;
      return index == 0 || valid ? c->listItemHeight : CB_ERR;
    case CB_SETITEMHEIGHT: {
      const auto height = static_cast<int>(static_cast<INT_PTR>(lParam));
      if (height <= 0 || height > kMaxItemHeight) return CB_ERR;
      if (index == -1) {
        c->fieldItemHeight = height;
        c->FitToField();
        return CB_OKAY;
      }
      if (index < 0) return CB_ERR;
      // Answered back by CB_GETITEMHEIGHT; Qt's list keeps rows of its font's height.
      c->listItemHeight = height;
      return CB_OKAY;
    }
    case CB_GETDROPPEDCONTROLRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr) return CB_ERR;
      GetWindowRect(hwnd, rect);
      if (!c->simple) rect->bottom = rect->top + std::max(c->dropExtent, c->FieldHeight());
      return TRUE;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | (c->isEditable() ? DLGC_WANTCHARS | DLGC_HASSETSEL : 0);
    case CB_ADDSTRING: {
      const QString text = ToQString(reinterpret_cast<const WCHAR*>(lParam));
      const int i = (StyleOf(hwnd) & CBS_SORT) ? SortedIndex(c, text) : c->count();
      KeepNoSelection keep(c);
      c->insertItem(i, text, QVariant(qlonglong{0}));
      return i;
    }
    case CB_INSERTSTRING: {
      if (index < -1 || index > c->count()) return CB_ERR;
      const int i = index == -1 ? c->count() : index;
      KeepNoSelection keep(c);
      c->insertItem(i, ToQString(reinterpret_cast<const WCHAR*>(lParam)), QVariant(qlonglong{0}));
      return i;
    }
    case CB_DELETESTRING:
      if (!valid) return CB_ERR;
      c->removeItem(index);
      return c->count();
    case CB_RESETCONTENT:
      c->clear();
      return CB_OKAY;
    case CB_GETCOUNT:
      return c->count();
    case CB_GETCURSEL:
      return c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
    case CB_SETCURSEL:
      // -1 clears the selection and still answers CB_ERR, as Windows.
      if (!valid) {
        c->setCurrentIndex(-1);
        return CB_ERR;
      }
      c->setCurrentIndex(index);
      return index;
    case CB_GETLBTEXT:
      if (!valid) return CB_ERR;
      return CopyOut(c->itemText(index), reinterpret_cast<WCHAR*>(lParam),
                     static_cast<std::size_t>(c->itemText(index).size()) + 1);
    case CB_GETLBTEXTLEN:
      return valid ? c->itemText(index).size() : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid) return CB_ERR;
      c->setItemData(index, QVariant(static_cast<qlonglong>(lParam)), Qt::UserRole);
      return TRUE;
    case CB_GETITEMDATA:
      if (!valid) return CB_ERR;
      return static_cast<LRESULT>(c->itemData(index, Qt::UserRole).toLongLong());
    case CB_FINDSTRING: {
      if (lParam == 0) return CB_ERR;
      const int i = FindPrefix(c, index, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return i < 0 ? CB_ERR : i;
    }
    case CB_SELECTSTRING: {
      // DDX_CBString's way in: no match leaves the selection as it was.
      if (lParam == 0) return CB_ERR;
      const int i = FindPrefix(c, index, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      if (i < 0) return CB_ERR;
      c->setCurrentIndex(i);
      return i;
    }
    case CB_FINDSTRINGEXACT: {
      const int i = FindExact(c, index, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return i < 0 ? CB_ERR : i;
    }
    case CB_LIMITTEXT:
      if (!c->isEditable()) return CB_ERR;
      if (auto* edit = dynamic_cast<ComboEdit*>(c->lineEdit())) {
        edit->limit = static_cast<qsizetype>(wParam == 0 ? static_cast<WPARAM>(kEditMaxLimitSingleLine) : wParam);
      }
      return TRUE;
    case CB_SHOWDROPDOWN:
      if (wParam != 0) {
        if (!c->view()->isVisible()) c->showPopup();
      } else if (c->view()->isVisible()) {
        c->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return c->view()->isVisible() ? TRUE : FALSE;
    default:
      block.unblock();  // input reaching the widget through the default is the user's
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

SystemClass ComboBoxClass() { return ControlClass(WC_COMBOBOXW, &Create, &Procedure, CS_DBLCLKS); }

}  // namespace pgr::ui::ctl
