// "ComboBox" on QComboBox. CBN_SELCHANGE comes from QComboBox::activated, which only a user
// causes (a key or a pick from the list); code changes run under QSignalBlocker besides.
// Item data lives in Qt::UserRole as a 64-bit integer (LPARAM-sized).

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include <QComboBox>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

class Combo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  Common common;

  void showPopup() override {
    NotifyCommand(common.hwnd, CBN_DROPDOWN);
    QComboBox::showPopup();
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

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* c = new Combo(parent);
  c->common.hwnd = hwnd;
  const DWORD kind = static_cast<DWORD>(cs.style) & 3u;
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
  if (HandleFont(c, c->common, message, wParam, lParam, &result)) return result;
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

SystemClass ComboBoxClass() {
  SystemClass c;
  c.name = WC_COMBOBOXW;
  c.factory = &Create;
  c.procedure = &Procedure;
  c.style = CS_DBLCLKS;
  return c;
}

}  // namespace pgr::ui::ctl
