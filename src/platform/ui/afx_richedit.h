#pragma once
// CRichEditCtrl: the rich edit control's messages (richedit_types.h) sent to the window
// the object is attached to, with the class library's signatures.

#include "platform/ui/afx_wnd.h"
#include "platform/ui/richedit_types.h"

class PGR_UI_API CRichEditCtrl : public CWnd {
  DECLARE_DYNAMIC(CRichEditCtrl)

 public:
  // A "RICHEDIT50W" child window.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  using CWnd::CreateEx;
  BOOL CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id);

  // ---- streams
  long StreamIn(int format, EDITSTREAM& es);
  long StreamOut(int format, EDITSTREAM& es);

  // ---- events and options
  DWORD GetEventMask() const;
  DWORD SetEventMask(DWORD mask);
  void SetOptions(WORD op, DWORD flags);
  UINT GetOptions() const;
  BOOL SetReadOnly(BOOL readOnly = TRUE);
  // As the class library has them: FALSE (zero) on success, TRUE when refused (a
  // control that holds text keeps its mode).
  BOOL SetTextMode(UINT mode);
  UINT GetTextMode() const;
  BOOL SetAutoURLDetect(BOOL enable = TRUE);
  COLORREF SetBackgroundColor(BOOL useSystemColor, COLORREF color);

  // ---- selection and text
  void GetSel(CHARRANGE& range) const;
  void GetSel(long& start, long& end) const;
  void SetSel(CHARRANGE& range);
  void SetSel(long start, long end);
  void HideSelection(BOOL hide, BOOL permanent);
  CString GetSelText() const;
  WORD GetSelectionType() const;
  void ReplaceSel(const WCHAR* text, BOOL canUndo = FALSE);
  // WM_GETTEXTLENGTH: paragraph ends count as CRLF (two).
  long GetTextLength() const;
  // EM_GETTEXTLENGTHEX.
  long GetTextLengthEx(DWORD flags, UINT codePage = 1200) const;
  int GetTextRange(int first, int last, CString& text) const;
  BOOL GetModify() const;
  void SetModify(BOOL modified = TRUE);
  void LimitText(long max = 0);

  // ---- find
  long FindText(DWORD flags, FINDTEXTEXW* find) const;
  long FindText(DWORD flags, FINDTEXTW* find) const;

  // ---- character formats (effects read back through dwMask: a cleared bit is "mixed")
  DWORD GetSelectionCharFormat(CHARFORMATW& format) const;
  DWORD GetSelectionCharFormat(CHARFORMAT2W& format) const;
  DWORD GetDefaultCharFormat(CHARFORMAT2W& format) const;
  BOOL SetSelectionCharFormat(CHARFORMATW& format);
  BOOL SetSelectionCharFormat(CHARFORMAT2W& format);
  BOOL SetDefaultCharFormat(CHARFORMAT2W& format);
  BOOL SetWordCharFormat(CHARFORMAT2W& format);

  // ---- printing
  long FormatRange(FORMATRANGE* range, BOOL display = TRUE);
  BOOL DisplayBand(RECT* rect);

  // ---- editing
  BOOL CanUndo() const;
  BOOL Undo();
  void EmptyUndoBuffer();
  void Clear();
  void Copy();
  void Cut();
  void Paste();
};
