/*
 * Wraps a rich edit window: nearly every method packs its arguments into one window message, sends
 * it synchronously and casts the answer back. The object keeps no copy of text, selection or
 * format, so each query reads the control's present state and the window must exist before a call
 * is useful. Structures passed by reference or pointer are filled or read by the control during
 * the send. The text getters do more: they size a buffer first and then build the string from the
 * count the control reports.
 */
#include "platform/ui/afx_richedit.h"

#include <vector>

IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // WS_CHILD is added whatever the caller passes, so the id is taken as a child id and not as a
  // menu.
  return CWnd::CreateEx(0, MSFTEDIT_CLASS, u"", style | WS_CHILD, rect, parent, id);
}

BOOL CRichEditCtrl::CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(exStyle, MSFTEDIT_CLASS, u"", style | WS_CHILD, rect, parent, id);
}

// The callback in es runs inside this call, once per chunk, so whatever its cookie points to need
// only live until the return. The control reports a failure through es.dwError, which is why es is
// not const.
long CRichEditCtrl::StreamIn(int format, EDITSTREAM& es) {
  return static_cast<long>(
      SendMessage(EM_STREAMIN, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&es)));
}

long CRichEditCtrl::StreamOut(int format, EDITSTREAM& es) {
  return static_cast<long>(
      SendMessage(EM_STREAMOUT, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&es)));
}

DWORD CRichEditCtrl::GetEventMask() const { return static_cast<DWORD>(SendMessage(EM_GETEVENTMASK)); }

// The new mask replaces the old one. To add one event, combine its bit with GetEventMask() first,
// or the notifications already asked for stop.
DWORD CRichEditCtrl::SetEventMask(DWORD mask) {
  return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask)));
}

void CRichEditCtrl::SetOptions(WORD op, DWORD flags) {
  SendMessage(EM_SETOPTIONS, op, static_cast<LPARAM>(flags));
}

UINT CRichEditCtrl::GetOptions() const { return static_cast<UINT>(SendMessage(EM_GETOPTIONS)); }

BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly) {
  return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)));
}

BOOL CRichEditCtrl::SetTextMode(UINT mode) {
  return SendMessage(EM_SETTEXTMODE, mode) == 0 ? FALSE : TRUE;
}

UINT CRichEditCtrl::GetTextMode() const { return static_cast<UINT>(SendMessage(EM_GETTEXTMODE)); }

// The message answers zero for success, so FALSE is the good outcome here, unlike with
// SetReadOnly.
BOOL CRichEditCtrl::SetAutoURLDetect(BOOL enable) {
  return SendMessage(EM_AUTOURLDETECT, static_cast<WPARAM>(enable)) == 0 ? FALSE : TRUE;
}

COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF color) {
  return static_cast<COLORREF>(
      SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(useSystemColor), static_cast<LPARAM>(color)));
}

void CRichEditCtrl::GetSel(CHARRANGE& range) const {
  SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Goes through the CHARRANGE form; equal start and end mean a caret without selected text.
void CRichEditCtrl::GetSel(long& start, long& end) const {
  CHARRANGE range{};
  GetSel(range);
  start = range.cpMin;
  end = range.cpMax;
}

void CRichEditCtrl::SetSel(CHARRANGE& range) {
  SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// A range of 0 to -1 selects the whole text.
void CRichEditCtrl::SetSel(long start, long end) {
  CHARRANGE range{static_cast<LONG>(start), static_cast<LONG>(end)};
  SetSel(range);
}

void CRichEditCtrl::HideSelection(BOOL hide, BOOL permanent) {
  SendMessage(EM_HIDESELECTION, static_cast<WPARAM>(hide), static_cast<LPARAM>(permanent));
}

CString CRichEditCtrl::GetSelText() const {
  CHARRANGE range{};
  GetSel(range);
  // A caret gives length 0, and the buffer then holds just the terminator. A selection from 5 to 9
  // gives 4 characters and a buffer of 5.
  const int length = range.cpMax > range.cpMin ? range.cpMax - range.cpMin : 0;
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const auto copied = SendMessage(EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buffer.data()));
  // The reported count sets the string's length, so unused room at the buffer's end does not get
  // into it.
  return CString(buffer.data(), static_cast<int>(copied));
}

WORD CRichEditCtrl::GetSelectionType() const { return static_cast<WORD>(SendMessage(EM_SELECTIONTYPE)); }

void CRichEditCtrl::ReplaceSel(const WCHAR* text, BOOL canUndo) {
  SendMessage(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}

long CRichEditCtrl::GetTextLength() const { return static_cast<long>(SendMessage(WM_GETTEXTLENGTH)); }

// The request structure travels in wParam, not in lParam as most structures here do.
long CRichEditCtrl::GetTextLengthEx(DWORD flags, UINT codePage) const {
  GETTEXTLENGTHEX gtl{flags, codePage};
  return static_cast<long>(SendMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl)));
}

int CRichEditCtrl::GetTextRange(int first, int last, CString& text) const {
  // A range with last not above first, such as 0 to -1 for the whole text, has no usable
  // difference, so the buffer is sized for the entire text. The range itself is sent unchanged.
  // For 3 to 10 the length is 7, with one more place for the terminator.
  const int length = last > first ? last - first : static_cast<int>(GetTextLengthEx(GTL_DEFAULT));
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, u'\0');
  TEXTRANGEW range{{first, last}, buffer.data()};
  const auto copied = static_cast<int>(SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)));
  text = CString(buffer.data(), copied);
  return copied;
}

BOOL CRichEditCtrl::GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }

void CRichEditCtrl::SetModify(BOOL modified) { SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified)); }

void CRichEditCtrl::LimitText(long max) { SendMessage(EM_EXLIMITTEXT, 0, static_cast<LPARAM>(max)); }

// This form also reports where the match lies, in the structure's chrgText; the FINDTEXTW form
// gives only the start as its result. Both answer -1 when nothing matches.
long CRichEditCtrl::FindText(DWORD flags, FINDTEXTEXW* find) const {
  return static_cast<long>(SendMessage(EM_FINDTEXTEXW, flags, reinterpret_cast<LPARAM>(find)));
}

long CRichEditCtrl::FindText(DWORD flags, FINDTEXTW* find) const {
  return static_cast<long>(SendMessage(EM_FINDTEXTW, flags, reinterpret_cast<LPARAM>(find)));
}

DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMATW& format) const {
  // The control tells CHARFORMATW from CHARFORMAT2W by cbSize alone, so each format method sets it
  // and callers need not.
  format.cbSize = sizeof(format);
  return static_cast<DWORD>(SendMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}

DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMAT2W& format) const {
  format.cbSize = sizeof(format);
  return static_cast<DWORD>(SendMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}

DWORD CRichEditCtrl::GetDefaultCharFormat(CHARFORMAT2W& format) const {
  format.cbSize = sizeof(format);
  return static_cast<DWORD>(SendMessage(EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}

// Only the attributes whose bits are set in format.dwMask change; the others keep their values
// across the selection.
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMATW& format) {
  format.cbSize = sizeof(format);
  return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}

BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMAT2W& format) {
  format.cbSize = sizeof(format);
  return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}

BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMAT2W& format) {
  format.cbSize = sizeof(format);
  return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}

BOOL CRichEditCtrl::SetWordCharFormat(CHARFORMAT2W& format) {
  format.cbSize = sizeof(format);
  // SCF_WORD counts only together with SCF_SELECTION: with no selection, the word around the caret
  // takes the format.
  return static_cast<BOOL>(
      SendMessage(EM_SETCHARFORMAT, SCF_SELECTION | SCF_WORD, reinterpret_cast<LPARAM>(&format)));
}

// With display FALSE the text is only measured. The result is the first character that did not
// fit, where the next page starts. The control caches data between calls, and a call with a null
// range frees it after the last page.
long CRichEditCtrl::FormatRange(FORMATRANGE* range, BOOL display) {
  return static_cast<long>(
      SendMessage(EM_FORMATRANGE, static_cast<WPARAM>(display), reinterpret_cast<LPARAM>(range)));
}

BOOL CRichEditCtrl::DisplayBand(RECT* rect) {
  return static_cast<BOOL>(SendMessage(EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(rect)));
}

BOOL CRichEditCtrl::CanUndo() const { return static_cast<BOOL>(SendMessage(EM_CANUNDO)); }
BOOL CRichEditCtrl::Undo() { return static_cast<BOOL>(SendMessage(EM_UNDO)); }
void CRichEditCtrl::EmptyUndoBuffer() { SendMessage(EM_EMPTYUNDOBUFFER); }
void CRichEditCtrl::Clear() { SendMessage(WM_CLEAR); }
void CRichEditCtrl::Copy() { SendMessage(WM_COPY); }
void CRichEditCtrl::Cut() { SendMessage(WM_CUT); }
void CRichEditCtrl::Paste() { SendMessage(WM_PASTE); }
