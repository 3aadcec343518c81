#pragma once
// The folder picker of the options pages: the shell's folder browser over an owner, with a
// title, file-system folders only, in the new style (optionally without "Make New
// Folder"). The start folder is preselected when the browser opens (the current
// directory when none was given) and every selection is shown in the browser's status
// line.
//
// The start folder is kept in one process-wide text while a picker runs, which the
// browser's callback reads: one picker at a time, on the GUI thread.

#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"

// The start folder and the title are both texts that read alike at a call; as types of
// their own a call with them swapped fails to compile instead of opening the browser with
// the path as its title. Construction is explicit, so a bare
// text or a braced one does not slip into either.
struct FolderStart {
  explicit FolderStart(const WCHAR* folder) : text(folder) {}
  const WCHAR* text;
};
struct FolderTitle {
  explicit FolderTitle(const WCHAR* title) : text(title) {}
  const WCHAR* text;
};

class CFolderDlg {
 public:
  // A null or empty start folder means the current directory.
  CFolderDlg(CWnd* owner, FolderStart startFolder, FolderTitle title);
  virtual ~CFolderDlg();
  CFolderDlg(const CFolderDlg&) = delete;
  CFolderDlg& operator=(const CFolderDlg&) = delete;

  // IDOK (1) when a folder was chosen (GetFolderPath gives it), else IDCANCEL (2).
  INT_PTR DoModal();
  const CString& GetFolderPath() const { return m_strFolder; }

  // Without "Make New Folder" (off at construction).
  void SetNoNewFolderButton(bool on) { m_bNoNewFolderButton = on; }
  bool GetNoNewFolderButton() const { return m_bNoNewFolderButton; }

  // The process-wide start folder the browser's callback preselects.
  static CString GetStartFolder();

 private:
  static int BrowseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);

  CWnd* m_pOwner = nullptr;
  CString m_strTitle;
  CString m_strStart;
  CString m_strFolder;
  bool m_bNoNewFolderButton = false;
};
