#include "platform/ui/afx_controls.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CLinkCtrl, CWnd)

BOOL CButton::Create(const WCHAR* caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_BUTTONW, caption, style | WS_CHILD, rect, parent, id);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_EDITW, u"", style | WS_CHILD, rect, parent, id);
}

void CEdit::SetSel(int start, int end, BOOL noScroll) {
  SendMessage(EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
  if (!noScroll) SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int& start, int& end) const {
  DWORD s = 0;
  DWORD e = 0;
  SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  start = static_cast<int>(s);
  end = static_cast<int>(e);
}

BOOL CStatic::Create(const WCHAR* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_STATICW, text, style | WS_CHILD, rect, parent, id);
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_COMBOBOXW, u"", style | WS_CHILD, rect, parent, id);
}

namespace {

// A combo or list box item's text into `text`; `length` is the item's length as the box
// gave it (negative: no such item, answered with `error`).
int ItemText(const CWnd& box, UINT getText, int index, int length, int error, CString& text) {
  text.Empty();
  if (length < 0) return error;
  WCHAR* buffer = text.GetBufferSetLength(length);
  const int got = static_cast<int>(
      box.SendMessage(getText, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
  text.ReleaseBuffer(got < 0 ? 0 : got);
  return got;
}

}  // namespace

int CComboBox::GetLBText(int index, CString& text) const {
  return ItemText(*this, CB_GETLBTEXT, index, GetLBTextLen(index), static_cast<int>(CB_ERR), text);
}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_LISTBOXW, u"", style | WS_CHILD, rect, parent, id);
}

int CListBox::GetText(int index, CString& text) const {
  return ItemText(*this, LB_GETTEXT, index, GetTextLen(index), static_cast<int>(LB_ERR), text);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, PROGRESS_CLASSW, u"", style | WS_CHILD, rect, parent, id);
}

void CProgressCtrl::GetRange(int& low, int& high) const {
  PBRANGE range{0, 0};
  SendMessage(PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
  low = range.iLow;
  high = range.iHigh;
}

BOOL CLinkCtrl::Create(const WCHAR* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_LINK, text, style | WS_CHILD, rect, parent, id);
}
