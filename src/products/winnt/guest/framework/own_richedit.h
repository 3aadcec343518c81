#pragma once
// The Guest program's rich edit: loads and saves files as rich or plain text, searches
// with the find dialog's options, toggles character effects, takes a font from the font
// dialog and prints. It keeps its selection when it loses the focus, so a toolbar or menu
// command acting on it afterwards knows what was selected.

#include "platform/ui/afx_richedit.h"
#include "platform/ui/afx_string.h"

class CRichEditCtrlEx : public CRichEditCtrl {
  DECLARE_DYNAMIC(CRichEditCtrlEx)

 public:
  // The name a print job gets when the control has no file name.
  static constexpr const WCHAR* kUntitledDocument = u"(Untitled)";
  // Page margins of Print, in twips (one inch).
  static constexpr int kPrintMargin = 1440;

  // Keeps the read-only setting (and makes the control read-only with it), adds link and
  // change notices to the event mask, picks rich or plain text and turns URL detection on.
  void Setup(bool readOnly, bool richText);
  bool IsReadOnlySetup() const { return m_bReadOnly; }

  // A non-empty path becomes the file name; false without one. ".RTF" at the end of the
  // name (any case) reads rich text, anything else plain text. On failure the content stays
  // as it was and *error (may be null) has the reason: the stream's error, or the Windows
  // error of opening the file. On success the selection collapses to its start and the
  // control is marked modified.
  bool LoadFile(const CString& path, DWORD* error);
  // A non-empty path becomes the file name; false without one. ".RTF" writes rich text,
  // ".TXT" plain text, any other name the control's current mode. An existing file is
  // replaced only once the whole content is written.
  bool SaveFile(const CString& path, DWORD* error);
  const CString& GetFileName() const { return m_strFileName; }

  // ---- find
  // The find dialog on the find text and options; on "Find" the search runs. Returns
  // whether it found something.
  bool ShowFindDialog();
  // The next match in the chosen direction, selected; a beep when there is none. With no
  // find text the find dialog comes instead.
  bool FindNext();
  void SetFindText(const CString& text) { m_strFind = text; }
  const CString& GetFindText() const { return m_strFind; }
  void SetFindOptions(bool wholeWord, bool matchCase, bool searchDown) {
    m_bWholeWord = wholeWord;
    m_bMatchCase = matchCase;
    m_bSearchDown = searchDown;
  }
  bool IsWholeWord() const { return m_bWholeWord; }
  bool IsMatchCase() const { return m_bMatchCase; }
  bool IsSearchDown() const { return m_bSearchDown; }
  // One past the start of the last match; -1 when the last search found nothing.
  LONG GetLastFindPosition() const { return m_lLastFind; }

  // ---- character effects (CFM_* mask, CFE_* effect)
  // Sets the effect on the selection when its first character lacks it, else removes it.
  void ToggleSelectionEffect(DWORD mask, DWORD effect);
  // -1: the selection is mixed for the mask; 1: the effect is set; 0: it is not.
  int GetSelectionEffect(DWORD mask, DWORD effect) const;
  // The font dialog on the selection's format; on OK the selection takes face, size,
  // colour, bold, italic, underline and strike-out. Returns whether it was OK.
  bool ChooseSelectionFont();

  // Prints the whole content on the printer DC, one-inch margins, as one document named
  // after the file. False when the job could not start.
  bool Print(HDC printerDC);

  // The selection when the control last lost the focus ({0, 0} before).
  CHARRANGE GetKeptSelection() const { return m_keptSelection; }

 protected:
  void OnKillFocus(CWnd* newWnd);
  DECLARE_MESSAGE_MAP()

 private:
  bool m_bReadOnly = false;
  CString m_strFileName;
  CString m_strFind;
  bool m_bWholeWord = false;
  bool m_bMatchCase = false;
  bool m_bSearchDown = true;
  LONG m_lLastFind = -1;
  CHARRANGE m_keptSelection{0, 0};
};
