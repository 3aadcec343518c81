/*
 * Keeps the text of an edit control in the shape of a mask. m_mask and m_template have equal
 * length: the first says what may be typed at a position, the second holds the literals and the
 * placeholder for unfilled places. WindowProc catches text, key, clipboard and mouse messages and
 * sends them to the members that rebuild the whole text and show it. Those members reach the
 * control through CWnd::DefWindowProc, below WindowProc, so the mask rules are not applied to
 * their own reads and writes.
 */
#include "platform/ui/afx_maskededit.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>

#include "platform/ui/beep.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

IMPLEMENT_DYNAMIC(CMFCMaskedEdit, CEdit)

CMFCMaskedEdit::~CMFCMaskedEdit() = default;

// A blank in mask marks a literal taken from inputTemplate; at other positions the template's
// character is replaced by maskChar. Mask "DD DD" with template "12/34" and maskChar '_' gives
// "__/__".
void CMFCMaskedEdit::EnableMask(const WCHAR* mask, const WCHAR* inputTemplate, WCHAR maskChar,
                                const WCHAR* validChars) {
  const std::u16string m = mask ? mask : u"";
  const std::u16string t = inputTemplate ? inputTemplate : u"";
  // Leaves before changing a member, so a null, empty or unequal pair keeps the earlier mask in
  // force.
  if (m.empty() || m.size() != t.size()) return;
  m_mask = m;
  m_maskChar = maskChar;
  m_template.resize(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) m_template[i] = m[i] == u' ' ? t[i] : maskChar;
  SetValidChars(validChars);
  // Replaces the text already in the window. Without a window just the members are set.
  if (m_hWnd) Show(m_template, 0, 0);
}

// The shown text and the set of valid characters stay, so typing is still filtered by that set.
void CMFCMaskedEdit::DisableMask() {
  m_mask.clear();
  m_template.clear();
}

void CMFCMaskedEdit::SetValidChars(const WCHAR* validChars) { m_valid = validChars ? validChars : u""; }

// A lower-case code also accepts a blank where its upper-case form does not. The Qt tests go by
// Unicode, so digits and letters outside ASCII pass too. A position with an unknown code accepts
// nothing.
BOOL CMFCMaskedEdit::IsMaskedChar(WCHAR c, WCHAR maskChar) const {
  const QChar q(c);
  switch (maskChar) {
    case u'D': return q.isDigit();
    case u'd': return q.isDigit() || c == u' ';
    case u'+': return c == u'+' || c == u'-' || c == u' ';
    case u'C': return q.isLetter();
    case u'c': return q.isLetter() || c == u' ';
    case u'A': return q.isLetterOrNumber();
    case u'a': return q.isLetterOrNumber() || c == u' ';
    case u'*': return q.isPrint();
    default: return FALSE;
  }
}

// A character must pass both filters: with valid characters "0123", a blank is refused even where
// the code 'd' would take it. Without a mask pos is not looked at.
bool CMFCMaskedEdit::Allowed(WCHAR c, std::size_t pos) const {
  if (!m_valid.empty() && m_valid.find(c) == std::u16string::npos) return false;
  if (m_mask.empty()) return true;
  return IsMaskPos(pos) && IsMaskedChar(c, m_mask[pos]);
}

std::u16string CMFCMaskedEdit::EmptyText() const { return m_template; }

// Must not send WM_GETTEXT to the window: WindowProc answers that with GetValue, which calls this
// method, and the two would never end. The extra character is room for the null, and the final
// resize drops it.
std::u16string CMFCMaskedEdit::ReadText() const {
  auto* self = const_cast<CMFCMaskedEdit*>(this);
  const auto n = static_cast<int>(self->CWnd::DefWindowProc(WM_GETTEXTLENGTH, 0, 0));
  std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
  const auto got = static_cast<int>(
      self->CWnd::DefWindowProc(WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data())));
  s.resize(static_cast<std::size_t>(std::max(got, 0)));
  return s;
}

std::u16string CMFCMaskedEdit::GetShownText() const { return m_hWnd ? ReadText() : std::u16string(); }

void CMFCMaskedEdit::Show(const std::u16string& text, int selStart, int selEnd) {
  // The Edit's own handling, below our WM_SETTEXT rules; it tells the parent (EN_CHANGE).
  CWnd::DefWindowProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  CWnd::DefWindowProc(EM_SETSEL, static_cast<WPARAM>(selStart), static_cast<LPARAM>(selEnd));
}

// Returns the ends in rising order, which the loops from start to end in the callers depend on.
void CMFCMaskedEdit::GetSelection(int* start, int* end) const {
  DWORD s = 0, e = 0;
  const_cast<CMFCMaskedEdit*>(this)->CWnd::DefWindowProc(EM_GETSEL, reinterpret_cast<WPARAM>(&s),
                                                         reinterpret_cast<LPARAM>(&e));
  *start = static_cast<int>(std::min(s, e));
  *end = static_cast<int>(std::max(s, e));
}

// Builds the new text in a local copy and shows it once the whole input has passed, so a refused
// text leaves the control unchanged. An empty text resets the control to the template.
bool CMFCMaskedEdit::SetValue(const std::u16string& text) {
  if (m_mask.empty()) {
    CWnd::DefWindowProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
  }
  if (text.empty()) {
    Show(m_template, 0, 0);
    return true;
  }
  std::u16string shown = m_template;
  // Here the input holds just the characters for the mask's places and the literals are filled in.
  // With template "__/__", "1234" shows "12/34", "12" shows "12/__" and "12345" is refused.
  if (m_setMaskedOnly) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < m_mask.size() && k < text.size(); ++i) {
      if (!IsMaskPos(i)) continue;
      const WCHAR c = text[k++];
      // The placeholder is accepted whatever the code, so that a partly filled value can be set.
      if (c != m_maskChar && !Allowed(c, i)) return false;
      shown[i] = c;
    }
    if (k < text.size()) return false;  // more characters than the mask has places
  } else {
    // In this form the input must match the full layout, literals included: "12/34" is accepted,
    // "12-34" and "1234" are not.
    if (text.size() != m_mask.size()) return false;
    for (std::size_t i = 0; i < m_mask.size(); ++i) {
      const WCHAR c = text[i];
      if (IsMaskPos(i)) {
        if (c != m_maskChar && !Allowed(c, i)) return false;
      } else if (c != m_template[i]) {
        return false;
      }
      shown[i] = c;
    }
  }
  Show(shown, 0, 0);
  return true;
}

// Unfilled places keep their placeholder: a shown "12/__" gives "12__" when m_getMaskedOnly is
// set.
std::u16string CMFCMaskedEdit::GetValue() const {
  const std::u16string shown = ReadText();
  if (m_mask.empty() || !m_getMaskedOnly) return shown;
  std::u16string value;
  for (std::size_t i = 0; i < shown.size() && i < m_mask.size(); ++i) {
    if (IsMaskPos(i)) value.push_back(shown[i]);
  }
  return value;
}

// Overwrites instead of inserting, so the literals keep their positions. In "__/__" with the caret
// at 2, typing 3 skips the slash, gives "__/3_" and leaves the caret at 4.
void CMFCMaskedEdit::TypeChar(WCHAR c) {
  std::u16string text = ReadText();
  if (text.size() != m_mask.size()) text = m_template;  // keep the shown text in the mask's form
  int s, e;
  GetSelection(&s, &e);
  std::size_t q = static_cast<std::size_t>(s);
  while (q < m_mask.size() && !IsMaskPos(q)) ++q;
  // Tested before the text is touched, so a refused character leaves the selection as it was. The
  // beep is also how Paste learns of the refusal.
  if (q >= m_mask.size() || !Allowed(c, q)) {
    MessageBeep(MB_OK);
    return;
  }
  // Selected places are emptied first; literals inside the selection stay.
  for (int i = s; i < e; ++i) {
    if (IsMaskPos(static_cast<std::size_t>(i))) text[static_cast<std::size_t>(i)] = m_maskChar;
  }
  text[q] = c;
  std::size_t next = q + 1;
  while (next < m_mask.size() && !IsMaskPos(next)) ++next;
  Show(text, static_cast<int>(next), static_cast<int>(next));
}

// Puts the placeholder back instead of closing the gap. In "12/34" with the caret at 3, going
// backward skips the slash and gives "1_/34" with the caret at 1; going forward from 2 gives
// "12/_4" and the caret stays. With a selection the direction does not matter.
void CMFCMaskedEdit::Erase(bool backward) {
  std::u16string text = ReadText();
  if (text.size() != m_mask.size()) text = m_template;
  int s, e;
  GetSelection(&s, &e);
  if (s != e) {
    for (int i = s; i < e; ++i) {
      if (IsMaskPos(static_cast<std::size_t>(i))) text[static_cast<std::size_t>(i)] = m_maskChar;
    }
    Show(text, s, s);
    return;
  }
  if (backward) {
    int q = s - 1;
    while (q >= 0 && !IsMaskPos(static_cast<std::size_t>(q))) --q;
    if (q < 0) return;
    text[static_cast<std::size_t>(q)] = m_maskChar;
    Show(text, q, q);
  } else {
    std::size_t q = static_cast<std::size_t>(s);
    while (q < m_mask.size() && !IsMaskPos(q)) ++q;
    if (q >= m_mask.size()) return;
    text[q] = m_maskChar;
    Show(text, s, s);
  }
}

void CMFCMaskedEdit::Paste() {
  const QString pasted = QGuiApplication::clipboard()->text();
  for (QChar qc : pasted) {
    const WCHAR c = qc.unicode();
    int s, e;
    // Read again for each character, because both branches below move the caret.
    GetSelection(&s, &e);
    // A literal in the pasted text that matches the one at the caret is stepped over.
    if (static_cast<std::size_t>(s) < m_mask.size() && !IsMaskPos(static_cast<std::size_t>(s)) &&
        m_template[static_cast<std::size_t>(s)] == c) {
      CWnd::DefWindowProc(EM_SETSEL, static_cast<WPARAM>(s + 1), static_cast<LPARAM>(s + 1));
      continue;
    }
    // TypeChar returns nothing, so a longer beep log is taken as a refusal. Characters placed
    // before it remain.
    const std::size_t before = MessageBeepCount();
    TypeChar(c);
    if (MessageBeepCount() != before) return;  // refused: the rest would land out of place
  }
}

std::size_t CMFCMaskedEdit::MessageBeepCount() { return pgr::ui::BeepLog().size(); }

// Trims a selection to the first run of mask places it reaches. With mask "DD DD", 1 to 5 becomes
// 1 to 2, and 2 to 4 becomes 3 to 4.
void CMFCMaskedEdit::ClampSelectionToGroup() {
  if (!m_selectByGroup || m_mask.empty()) return;
  int s, e;
  GetSelection(&s, &e);
  if (s == e) return;
  std::size_t first = static_cast<std::size_t>(s);
  while (first < m_mask.size() && !IsMaskPos(first)) ++first;
  if (first >= m_mask.size()) return;
  std::size_t last = first;
  while (last < m_mask.size() && IsMaskPos(last)) ++last;
  const int ns = static_cast<int>(first);
  const int ne = std::min(e, static_cast<int>(last));
  // If just literals were selected, the next mask place lies beyond the old end; the maximum then
  // gives an empty selection there instead of a reversed one.
  if (ns != s || ne != e) CWnd::DefWindowProc(EM_SETSEL, static_cast<WPARAM>(ns), static_cast<LPARAM>(std::max(ns, ne)));
}

// Selects the whole run of mask places at pos. With mask "DD DD", position 4 selects 3 to 5; so
// does the literal at 2, by moving forward, and a position past the end, by being clamped to 4.
void CMFCMaskedEdit::SelectGroupAt(int pos) {
  if (m_mask.empty()) return;
  std::size_t p = static_cast<std::size_t>(std::max(pos, 0));
  if (p >= m_mask.size()) p = m_mask.size() - 1;
  if (!IsMaskPos(p)) {
    while (p < m_mask.size() && !IsMaskPos(p)) ++p;
    if (p >= m_mask.size()) return;
  }
  std::size_t a = p, b = p;
  while (a > 0 && IsMaskPos(a - 1)) --a;
  while (b < m_mask.size() && IsMaskPos(b)) ++b;
  CWnd::DefWindowProc(EM_SETSEL, static_cast<WPARAM>(a), static_cast<LPARAM>(b));
}

// Goes through WindowProc and so through SetValue. The result is dropped, so a text the mask
// refuses is ignored without notice.
void CMFCMaskedEdit::SetWindowText(const WCHAR* text) {
  if (m_hWnd) ::SendMessageW(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u""));
}

int CMFCMaskedEdit::GetWindowText(WCHAR* buffer, int maxCount) const {
  if (!m_hWnd) return 0;
  return static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                         reinterpret_cast<LPARAM>(buffer)));
}

void CMFCMaskedEdit::GetWindowText(CString& text) const {
  text = m_hWnd ? CString(GetValue()) : CString();
}

// A case that returns has dealt with the message; one that breaks passes it to CEdit::WindowProc.
// Without a mask nearly everything takes that second way.
LRESULT CMFCMaskedEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const bool masked = !m_mask.empty();
  switch (message) {
    case WM_SETTEXT:
      if (!masked) break;
      return SetValue(lParam ? reinterpret_cast<const WCHAR*>(lParam) : u"") ? TRUE : FALSE;
    case WM_GETTEXT: {
      if (!masked) break;
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      // A count of 0 leaves no room for the null, and the subtraction below would wrap round.
      if (buffer == nullptr || wParam == 0) return 0;
      const std::u16string value = GetValue();
      // The count includes the null: with a value of 4 characters and wParam 3, two characters and
      // the null are written and 2 is returned.
      const std::size_t n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(wParam) - 1);
      std::copy_n(value.begin(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      if (!masked) break;
      // Must agree with WM_GETTEXT, so it measures the value and not the shown text: "12/34"
      // counts 4 when literals are left out.
      return static_cast<LRESULT>(GetValue().size());
    case WM_CHAR: {
      const auto c = static_cast<WCHAR>(wParam);
      if (c < 0x20 || c == 0x7F) {
        // Backspace is done on its key; other control characters (Enter, Tab, Ctrl+C)
        // keep the Edit's meaning.
        if (c == u'\b' && masked) return 0;
        if (c == 0x16 && masked) {
          Paste();
          return 0;
        }
        break;
      }
      if (masked) {
        TypeChar(c);
        return 0;
      }
      // Without a mask this tests the valid characters alone; the position 0 has no effect.
      if (!Allowed(c, 0)) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      if (!masked) break;
      if (wParam == VK_BACK) {
        Erase(true);
        return 0;
      }
      if (wParam == VK_DELETE) {
        Erase(false);
        return 0;
      }
      if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
        // Cutting or pasting through the Edit would put text out of the mask's form.
        if (wParam == 'V') {
          Paste();
          return 0;
        }
        if (wParam == 'X') return 0;
      }
      break;
    case WM_KEYUP: {
      // Qt moves the selection after the key-down has passed the chain, so the selection
      // is kept to its group once the key is released.
      const LRESULT r = CEdit::WindowProc(message, wParam, lParam);
      if (masked) ClampSelectionToGroup();
      return r;
    }
    case WM_PASTE:
      if (!masked) break;
      Paste();
      return 0;
    case WM_CUT:
    case WM_CLEAR:
      if (!masked) break;
      Erase(false);
      return 0;
    case WM_LBUTTONUP:
      if (masked) {
        // The Edit handles the release first, so that the selection being trimmed is the final
        // one.
        const LRESULT r = CEdit::WindowProc(message, wParam, lParam);
        ClampSelectionToGroup();
        return r;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (masked && m_selectByGroup) {
        // The Edit's own word selection is not wanted: the group under the caret the first
        // click placed is selected instead.
        int s, e;
        GetSelection(&s, &e);
        SelectGroupAt(s);
        return 0;
      }
      break;
    default:
      break;
  }
  return CEdit::WindowProc(message, wParam, lParam);
}
