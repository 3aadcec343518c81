#pragma once
// CMFCMaskedEdit: an "Edit" taken over (SubclassDlgItem, DDX_Control or Create) that takes
// input only where a mask allows it.
//
// The mask has one character per position of the text:
//   'D' digit; 'd' digit or space; '+' plus, minus or space; 'C' letter; 'c' letter or
//   space; 'A' letter or digit; 'a' letter, digit or space; '*' any printable character;
//   ' ' a literal: the input template's character stands there and cannot be typed over.
// The input template is as long as the mask; at mask positions the edit shows the template
// character (EnableMask's maskChar, '_' by default) until something is typed there. So
// mask "DDD DDD" with template "___-___" shows "___-___".
//
// Typing overwrites the template character at the caret's mask position (the caret first
// skips literals) and moves the caret past the following literals; a character the
// position does not allow, or one outside the valid characters, is refused with a beep
// (MessageBeep(MB_OK)). Backspace and Delete put the template character back. A selection
// is kept inside one group (a run of mask positions between literals) while selection by
// groups is on.
//
// Window text, as WM_GETTEXT / WM_SETTEXT (so ::GetWindowTextW and DDX see it too):
// - reading gives only the characters at mask positions (an empty position reads as the
//   template character) while EnableGetMaskedCharsOnly is on (the default), else the whole
//   text;
// - setting takes the whole text (literals included) while EnableSetMaskedCharsOnly is off
//   (the default), else only the characters of the mask positions; a text that does not fit
//   the mask (wrong length, a character a position refuses, a literal that differs) is
//   refused and the shown text stays as it was (WM_SETTEXT answers FALSE).
// Without a mask the edit behaves as a plain edit, the valid characters still applying to
// typing.

#include "platform/ui/afx_controls.h"

class PGR_UI_API CMFCMaskedEdit : public CEdit {
  DECLARE_DYNAMIC(CMFCMaskedEdit)

 public:
  CMFCMaskedEdit() = default;
  ~CMFCMaskedEdit() override;

  // mask and inputTemplate must be equally long and non-empty; otherwise the mask stays
  // off. validChars null: any character the mask allows. The shown text starts empty
  // (the template).
  void EnableMask(const WCHAR* mask, const WCHAR* inputTemplate, WCHAR maskChar = u'_',
                  const WCHAR* validChars = nullptr);
  void DisableMask();
  bool IsMaskEnabled() const { return !m_mask.empty(); }
  // null or empty: no restriction beyond the mask.
  void SetValidChars(const WCHAR* validChars = nullptr);
  void EnableGetMaskedCharsOnly(BOOL enable = TRUE) { m_getMaskedOnly = enable != FALSE; }
  void EnableSetMaskedCharsOnly(BOOL enable = TRUE) { m_setMaskedOnly = enable != FALSE; }
  void EnableSelectByGroup(BOOL enable = TRUE) { m_selectByGroup = enable != FALSE; }

  // The overrides of the window text (the same rules as WM_SETTEXT / WM_GETTEXT).
  void SetWindowText(const WCHAR* text);
  int GetWindowText(WCHAR* buffer, int maxCount) const;
  void GetWindowText(CString& text) const;

  // Whether `c` may stand at a position of mask character `maskChar` (the valid characters
  // aside).
  virtual BOOL IsMaskedChar(WCHAR c, WCHAR maskChar) const;

  // The full text shown, literals included.
  std::u16string GetShownText() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool IsMaskPos(std::size_t i) const { return i < m_mask.size() && m_mask[i] != u' '; }
  bool Allowed(WCHAR c, std::size_t pos) const;
  std::u16string EmptyText() const;
  std::u16string ReadText() const;
  // Puts the full text in the control (through the Edit's own WM_SETTEXT) and the caret.
  void Show(const std::u16string& text, int selStart, int selEnd);
  bool SetValue(const std::u16string& text);
  std::u16string GetValue() const;
  void TypeChar(WCHAR c);
  void Erase(bool backward);
  void Paste();
  void ClampSelectionToGroup();
  void SelectGroupAt(int pos);
  static std::size_t MessageBeepCount();
  void GetSelection(int* start, int* end) const;

  std::u16string m_mask;
  std::u16string m_template;  // as shown: literals, and maskChar at mask positions
  WCHAR m_maskChar = u'_';
  std::u16string m_valid;
  bool m_getMaskedOnly = true;
  bool m_setMaskedOnly = false;
  bool m_selectByGroup = true;
};
