// "Edit": single line on QLineEdit, ES_MULTILINE on QPlainTextEdit. The text limit is ours,
// not QLineEdit::maxLength: Windows limits only what the user enters, while WM_SETTEXT may
// set a longer text, and maxLength would cut it. Multi-line text is CRLF on the Windows
// side ("\n" in Qt); selection indices count a line break as 2, as Windows does.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// Used when ES_PASSWORD is set at creation; EM_SETPASSWORDCHAR can replace it later.
inline constexpr WCHAR kDefaultPasswordChar = 0x25CF;

// Shows a chosen password character, which Qt takes only from the style.
class PasswordStyle : public QProxyStyle {
 public:
  explicit PasswordStyle(WCHAR c) : c_(c) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Only this hint is answered here; the others pass through to the proxied style, so the
    // widget's look stays the same.
    if (hint == SH_LineEdit_PasswordCharacter) return c_;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

 private:
  WCHAR c_;
};

// The Windows-side state of an edit, inherited next to the Qt widget class. Widget() leads from
// this state to the widget, and StateOf goes the other way by dynamic_cast.
class EditBase {
 public:
  virtual ~EditBase() = default;
  virtual QWidget* Widget() = 0;
  virtual bool Multi() const = 0;
  Common common;
  // Counted as Windows counts, so in a multi-line edit a line break uses up 2.
  LRESULT limit = kEditDefaultLimit;
  WCHAR passwordChar = 0;
  QString cue;
  // The style now set on the widget, remembered so that ApplyPasswordChar can delete it once a new
  // one is in place.
  QStyle* passwordStyle = nullptr;

  // Reads the window style at each call, so a later change of ES_NUMBER takes effect with the next
  // key.
  bool NumberOnly() const { return (StyleOf(common.hwnd) & ES_NUMBER) != 0; }

  // Applies the ES_NUMBER and limit rules to text the user is about to insert in place of
  // `replacing` characters of a text `current` long. Returns what may go in ("" refuses).
  QString Admit(const QString& typed, qsizetype current, qsizetype replacing, bool paste) {
    QString text = typed;
    // The digit rule covers typed text only; pasted text is held to the limit alone. One character
    // that is not a digit refuses the whole input.
    if (!paste && NumberOnly()) {
      for (QChar c : text) {
        if (!c.isDigit()) {
          Beep();
          return {};
        }
      }
    }
    // The replaced characters free their places: limit 10, current 9 and replacing 3 leave room
    // for 4. WM_SETTEXT may have gone past the limit, so room can be negative (limit 5, current 8
    // gives -3), and truncate gets at least 0.
    const qsizetype room = static_cast<qsizetype>(limit) - (current - replacing);
    if (text.size() > room) {
      text.truncate(std::max<qsizetype>(room, 0));
      NotifyCommand(common.hwnd, EN_MAXTEXT);
    }
    return text;
  }

  void Changed() {
    // EN_UPDATE goes before EN_CHANGE, and the widget already holds the new text when either is
    // sent.
    NotifyCommand(common.hwnd, EN_UPDATE);
    NotifyCommand(common.hwnd, EN_CHANGE);
  }

  // A read-only or disabled edit is coloured as a static control, as on Windows.
  void AskEditColors(bool readOnly) {
    // Called from paintEvent before the Qt base class paints, so the parent's colours are in the
    // palette in time for that paint.
    QWidget* w = Widget();
    AskColors(w, common, readOnly || !w->isEnabled() ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
              QPalette::Base, QPalette::Text, nullptr);
  }
};

// Whether a multi-line edit leaves this key (or its character) to the dialog.
bool LeftToTheDialog(const MSG& msg, bool wantReturn) {
  // The key press and the character it produces are asked about separately, so both branches must
  // name the same keys. If they differed, the dialog would get one half of a key and the edit the
  // other.
  if (msg.message == WM_KEYDOWN) {
    return msg.wParam == VK_TAB || msg.wParam == VK_ESCAPE || (msg.wParam == VK_RETURN && !wantReturn);
  }
  if (msg.message == WM_CHAR) {
    return msg.wParam == u'\t' || msg.wParam == 0x1B || (msg.wParam == u'\r' && !wantReturn);
  }
  return false;
}

bool IsTyping(const QKeyEvent* e) {
  // Backspace and similar keys carry no printable text, and shortcuts carry a modifier. Neither
  // counts as typing, so they reach Qt without passing through Admit.
  const QString t = e->text();
  return !t.isEmpty() && t[0].isPrint() &&
         !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

class SingleEdit : public QLineEdit, public EditBase {
 public:
  using QLineEdit::QLineEdit;
  QWidget* Widget() override { return this; }
  bool Multi() const override { return false; }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!isReadOnly() && e->matches(QKeySequence::Paste)) {
      // Line breaks are taken out before counting, so they use up none of the room.
      const QString pasted = QApplication::clipboard()->text().remove(u'\r').remove(u'\n');
      const QString admitted = Admit(pasted, text().size(), selectedText().size(), true);
      // A paste that fits whole falls through to Qt's own handling below. A shortened one is
      // inserted here, because Qt would paste the full clipboard.
      if (admitted.size() != pasted.size()) {
        if (!admitted.isEmpty()) {
          {
            // Keeps the insertion from reaching the textEdited connection, so the Changed() below
            // is the one report of this edit.
            QSignalBlocker block(this);
            insert(admitted);
          }
          Changed();
        }
        e->accept();
        return;
      }
    } else if (!isReadOnly() && IsTyping(e)) {
      const QString admitted = Admit(e->text(), text().size(), selectedText().size(), false);
      // Typed text goes in whole or not at all. Accepting the event without calling the base class
      // drops the key and keeps it from the parent widget.
      if (admitted.size() != e->text().size()) {
        e->accept();
        return;
      }
    }
    QLineEdit::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    AskEditColors(isReadOnly());
    QLineEdit::paintEvent(e);
  }
};

inline constexpr int kMultiLineMargin = 1;

class MultiEdit : public QPlainTextEdit, public EditBase {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QWidget* Widget() override { return this; }
  bool Multi() const override { return true; }

  // Windows' count of the text: each "\n" is CRLF there.
  qsizetype WinLength() const {
    // "a\nb" is 3 characters in Qt and gives 3 + 1 = 4.
    const QString t = toPlainText();
    return t.size() + t.count(u'\n');
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !(StyleOf(common.hwnd) & ES_WANTRETURN) && !(e->modifiers() & Qt::ControlModifier)) {
      e->ignore();  // Enter belongs to the dialog's default button
      return;
    }
    if (!isReadOnly() && (IsTyping(e) || enter)) {
      // A selected line break (U+2029 in Qt) is CRLF, two characters, on Windows.
      const QString selected = textCursor().selectedText();
      const qsizetype replacing = selected.size() + selected.count(QChar(0x2029));
      if (enter) {
        // A new line break costs 2. With limit 10 and length 9, Enter is refused (11 > 10), but
        // with one ordinary character selected it is let in (9 - 1 + 2 = 10).
        if (WinLength() - replacing + 2 > limit) {
          NotifyCommand(common.hwnd, EN_MAXTEXT);
          e->accept();
          return;
        }
      } else if (Admit(e->text(), WinLength(), replacing, false).size() != e->text().size()) {
        e->accept();
        return;
      }
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    AskEditColors(isReadOnly());
    QPlainTextEdit::paintEvent(e);
  }
};

// Null when the window's widget is not one of the two edit classes here, or when there is none.
EditBase* StateOf(HWND hwnd) { return dynamic_cast<EditBase*>(WidgetOf(hwnd)); }

QString FromWindowsText(const QString& text) { return QString(text).replace(u"\r\n"_qs, u"\n"_qs); }
// Expects text in Qt form. Text that already has CRLF would come out with a doubled CR, so apply
// it once only.
QString ToWindowsText(const QString& text) { return QString(text).replace(u'\n', u"\r\n"_qs); }

// Qt index <-> Windows index in a multi-line text.
qsizetype ToWinIndex(const QString& text, qsizetype qt) {
  // In "a\nb" the "b" has Qt index 2; one break stands before it, so its Windows index is 3.
  return qt + text.left(qt).count(u'\n');
}
qsizetype FromWinIndex(const QString& text, qsizetype win) {
  qsizetype w = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype step = text[i] == u'\n' ? 2 : 1;
    // An index between CR and LF goes back to the start of the break. In "a\nb", 1 and 2 both give
    // Qt index 1, and 3 gives 2. An index past the end gives the text's size.
    if (w + step > win) return i;
    w += step;
  }
  return text.size();
}

Qt::Alignment AlignmentOf(DWORD style) {
  // ES_LEFT has no bit of its own, so left is what remains when neither of the other two is set;
  // ES_RIGHT wins if both are.
  if (style & ES_RIGHT) return Qt::AlignRight;
  if (style & ES_CENTER) return Qt::AlignHCenter;
  return Qt::AlignLeft;
}

void ApplyAlignment(EditBase* e) {
  const Qt::Alignment a = AlignmentOf(StyleOf(e->common.hwnd));
  if (auto* s = dynamic_cast<QLineEdit*>(e->Widget())) {
    s->setAlignment(a | Qt::AlignVCenter);
  } else if (auto* m = dynamic_cast<QPlainTextEdit*>(e->Widget())) {
    // The new option lays the document out again; with signals blocked, nothing from that can
    // reach the textChanged connection and be reported as an edit.
    QSignalBlocker block(m);
    QTextOption option = m->document()->defaultTextOption();
    option.setAlignment(a);
    m->document()->setDefaultTextOption(option);
  }
}

void ApplyPasswordChar(EditBase* e) {
  auto* s = dynamic_cast<QLineEdit*>(e->Widget());
  // A multi-line edit shows no password character, so nothing is done for it.
  if (s == nullptr) return;
  if (e->passwordChar == 0) {
    s->setEchoMode(QLineEdit::Normal);
    return;
  }
  auto* style = new PasswordStyle(e->passwordChar);
  // setStyle does not take ownership, so the widget is made the parent and the style goes when the
  // widget does.
  style->setParent(s);
  s->setStyle(style);
  // Deleted only after setStyle has put the new style in place, so the widget never points at a
  // deleted one. On the first call this is null, which delete accepts.
  delete e->passwordStyle;
  e->passwordStyle = style;
  s->setEchoMode(QLineEdit::Password);
}

QString TextOf(EditBase* e) {
  // Both branches return text in Windows form; a single line needs no conversion.
  if (auto* s = dynamic_cast<QLineEdit*>(e->Widget())) return s->text();
  return ToWindowsText(static_cast<QPlainTextEdit*>(dynamic_cast<MultiEdit*>(e))->toPlainText());
}

void SetText(EditBase* e, const QString& windowsText) {
  // Setting text by code sends no notification from here. WM_SETTEXT calls Changed() itself
  // afterwards, and Create stays silent. The limit is not consulted.
  QSignalBlocker block(e->Widget());
  if (auto* s = dynamic_cast<QLineEdit*>(e->Widget())) {
    s->setText(windowsText);
  } else if (auto* m = dynamic_cast<MultiEdit*>(e)) {
    m->setPlainText(FromWindowsText(windowsText));
  }
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  const auto style = static_cast<DWORD>(cs.style);
  EditBase* e = nullptr;
  if (style & ES_MULTILINE) {
    auto* m = new MultiEdit(parent);
    // WS_HSCROLL decides wrapping as well as the scroll bar: with it long lines run on, without it
    // they wrap at the widget's width.
    m->setLineWrapMode((style & WS_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    m->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m->setReadOnly(style & ES_READONLY);
    // Windows frames an edit only for WS_BORDER or WS_EX_CLIENTEDGE, and keeps the text a
    // pixel from its edge (Qt's document margin is 4).
    if (!(style & WS_BORDER) && !(static_cast<DWORD>(cs.dwExStyle) & WS_EX_CLIENTEDGE)) {
      m->setFrameShape(QFrame::NoFrame);
    }
    m->document()->setDocumentMargin(kMultiLineMargin);
    m->limit = kEditMaxLimitMultiLine;  // stays above any length a user reaches
    // textChanged also fires for changes made by code, unlike the textEdited used for a single
    // line. Code that changes a multi-line edit therefore blocks signals first, or the parent
    // would be notified twice.
    QObject::connect(m, &QPlainTextEdit::textChanged, m, [m] { m->Changed(); });
    e = m;
  } else {
    auto* s = new SingleEdit(parent);
    s->setReadOnly(style & ES_READONLY);
    QObject::connect(s, &QLineEdit::textEdited, s, [s] { s->Changed(); });
    e = s;
  }
  // Must come before ApplyAlignment, which reads the window style through this handle.
  e->common.hwnd = hwnd;
  if (style & ES_PASSWORD) {
    e->passwordChar = kDefaultPasswordChar;
    ApplyPasswordChar(e);
  }
  ApplyAlignment(e);
  SetText(e, ToQString(cs.lpszName));
  return e->Widget();
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  EditBase* e = StateOf(hwnd);
  if (e == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  // Exactly one of `single` and `multi` is non-null from here on. The branches below rely on it
  // when they use `multi` after finding `single` null.
  auto* single = dynamic_cast<QLineEdit*>(e->Widget());
  auto* multi = dynamic_cast<MultiEdit*>(e);
  LRESULT result = 0;
  if (message == WM_SETFONT) {
    // A new font changes the layout, which must not be reported to the parent as a change of text.
    QSignalBlocker block(e->Widget());
    HandleFont(e->Widget(), e->common, message, wParam, lParam, &result);
    return result;
  }
  if (HandleFont(e->Widget(), e->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_SETTEXT:
      // The widget gets the text before Changed() runs, so a parent that reads the control in its
      // EN_CHANGE handler sees the new text.
      SetText(e, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      DefWindowProcW(hwnd, message, wParam, lParam);
      e->Changed();  // a change made by code notifies too, as on Windows
      return TRUE;
    case WM_GETTEXT:
      return CopyOut(TextOf(e), reinterpret_cast<WCHAR*>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      // Measures the same CRLF text that WM_GETTEXT copies, so a buffer of this length plus one
      // for the NUL holds all of it.
      return TextOf(e).size();
    case WM_SETFOCUS:
      // The default handling comes first; the parent hears of the focus change after it.
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, EN_SETFOCUS);
      return result;
    case WM_KILLFOCUS:
      result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, EN_KILLFOCUS);
      return result;
    case WM_GETDLGCODE: {
      // A multi-line edit takes every key but the dialog's own: Tab moves on, Escape
      // cancels, and Enter presses the default button unless ES_WANTRETURN makes it a line
      // break. The answer is per key (lParam holds the MSG); without one it is the general
      // claim.
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (multi == nullptr) return code;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // Without DLGC_WANTALLKEYS the dialog handles this key itself.
      if (msg != nullptr && LeftToTheDialog(*msg, (StyleOf(hwnd) & ES_WANTRETURN) != 0)) return code;
      return code | DLGC_WANTALLKEYS;
    }
    case WM_STYLECHANGED:
      // Lets a change of ES_RIGHT or ES_CENTER after creation show; extended style changes are
      // passed over.
      if (wParam == static_cast<WPARAM>(GWL_STYLE)) ApplyAlignment(e);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case EM_LIMITTEXT:
      // Zero asks for the largest limit of this kind of edit. Text already longer than a new limit
      // stays as it is; Admit just finds no room for more.
      e->limit = wParam != 0 ? static_cast<LRESULT>(static_cast<DWORD>(wParam))
                 : multi     ? kEditMaxLimitMultiLine
                             : kEditMaxLimitSingleLine;
      return 0;
    case EM_GETLIMITTEXT:
      return e->limit;
    case EM_SETPASSWORDCHAR: {
      if (multi != nullptr) return 0;
      e->passwordChar = static_cast<WCHAR>(wParam);
      ApplyPasswordChar(e);
      const DWORD style = StyleOf(hwnd);
      const DWORD wanted = e->passwordChar != 0 ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD);
      // Keeps the ES_PASSWORD bit in step with the character. It is written only when it differs,
      // since each write brings a WM_STYLECHANGED back to this procedure.
      if (wanted != style) SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(wanted)));
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return e->passwordChar;
    case EM_SETCUEBANNER:
      if (single == nullptr) return FALSE;  // Windows has no cue for multi-line edits
      e->cue = ToQString(reinterpret_cast<const WCHAR*>(lParam));
      single->setPlaceholderText(e->cue);
      return TRUE;
    case EM_GETCUEBANNER: {
      // The size must be positive before the cast to size_t, which would turn a negative one into
      // a huge count.
      if (single == nullptr || wParam == 0 || lParam <= 0) return FALSE;
      CopyOut(e->cue, reinterpret_cast<WCHAR*>(wParam), static_cast<std::size_t>(lParam));
      return TRUE;
    }
    case EM_SETREADONLY: {
      if (single != nullptr) single->setReadOnly(wParam != 0);
      if (multi != nullptr) multi->setReadOnly(wParam != 0);
      const DWORD style = StyleOf(hwnd);
      // The style bit follows the widget's state, so both the window style and isReadOnly() give
      // the same answer.
      const DWORD wanted = wParam != 0 ? (style | ES_READONLY) : (style & ~ES_READONLY);
      if (wanted != style) SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(wanted)));
      return TRUE;
    }
    case EM_GETSEL: {
      qsizetype start = 0;
      qsizetype end = 0;
      if (single != nullptr) {
        // QLineEdit reports -1 as selectionStart() when nothing is selected, so the caret position
        // serves as both ends.
        start = single->hasSelectedText() ? single->selectionStart() : single->cursorPosition();
        end = single->hasSelectedText() ? single->selectionEnd() : start;
      } else {
        const QTextCursor c = multi->textCursor();
        const QString text = multi->toPlainText();
        start = ToWinIndex(text, c.selectionStart());
        end = ToWinIndex(text, c.selectionEnd());
      }
      // The pointers get the full positions, while the return value has just the low 16 bits of
      // each: 70000 comes back there as 4464.
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
      return MAKELRESULT(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_SETSEL: {
      const QString text = single != nullptr ? single->text() : multi->toPlainText();
      const qsizetype winLength = single != nullptr ? text.size() : multi->WinLength();
      // The cast through int makes a 32-bit -1 read as -1 in a 64-bit parameter too.
      auto start = static_cast<qsizetype>(static_cast<int>(wParam));
      auto end = static_cast<qsizetype>(static_cast<int>(lParam));
      if (start == -1) {  // removes the selection, keeping the caret
        if (single != nullptr) single->deselect();
        if (multi != nullptr) {
          QTextCursor c = multi->textCursor();
          c.clearSelection();
          multi->setTextCursor(c);
        }
        return 0;
      }
      // A negative end means the end of the text, so 0 and -1 select everything. The clamp is in
      // Windows units, before any conversion to Qt indices.
      if (end < 0 || end > winLength) end = winLength;
      if (start > winLength) start = winLength;
      // A start after the end gives a negative length, which Qt accepts: 5 and 2 give -3,
      // selecting 2 to 5 with the caret at 2.
      if (single != nullptr) {
        // The caret goes to the end given second, as on Windows.
        single->setSelection(start, end - start);
      } else {
        // textCursor() returns a copy, so the selection shows only after setTextCursor. The first
        // setPosition sets the anchor and the second moves the caret alone.
        QTextCursor c = multi->textCursor();
        c.setPosition(FromWinIndex(text, start));
        c.setPosition(FromWinIndex(text, end), QTextCursor::KeepAnchor);
        multi->setTextCursor(c);
      }
      return 0;
    }
    case EM_REPLACESEL: {
      const QString text = ToQString(reinterpret_cast<const WCHAR*>(lParam));
      {
        // Blocked for both kinds of edit, so the single Changed() below reports the replacement
        // once.
        QSignalBlocker block(e->Widget());
        if (single != nullptr) {
          single->insert(text);
        } else {
          multi->textCursor().insertText(FromWindowsText(text));
        }
      }
      e->Changed();
      return 0;
    }
    case EM_GETLINECOUNT:
      return single != nullptr ? 1 : multi->document()->blockCount();
    case EM_GETMODIFY:
      // The flag is Qt's own, kept by the line edit or by the multi-line edit's document.
      return single != nullptr ? single->isModified() : multi->document()->isModified();
    case EM_SETMODIFY:
      if (single != nullptr) single->setModified(wParam != 0);
      if (multi != nullptr) multi->document()->setModified(wParam != 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// CS_DBLCLKS makes the window receive double-click messages.
SystemClass EditClass() { return ControlClass(WC_EDITW, &Create, &Procedure, CS_DBLCLKS); }

}  // namespace pgr::ui::ctl
