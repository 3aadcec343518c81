#pragma once
// The file open and save dialogs: GetOpenFileNameW and GetSaveFileNameW as our own modal
// dialog (template kFileDialogTemplateId, run as ModalKind::kDialog, so tests answer it
// with ModalAnswerer::ExpectDialog like any dialog), CommDlgExtendedError, and the class
// library's CFileDialog over them.
//
// The dialog lists one folder: its subfolders first, then the files the chosen filter
// matches (names starting with '.' are hidden, as file managers do). A folder is opened
// by a double click or by typing its name; a file is chosen by a click (its name goes to
// the name box) or typed. Names are taken as given: the typed name is joined to the
// folder shown unless it starts with '/'. A typed name with '*' or '?' is applied as a
// filter instead of being chosen.
//
// Paths are the system's paths ('/' separates the parts; a backslash is part of a name),
// as everywhere in this layer: lpstrInitialDir and a path in lpstrFile are used as given,
// and the chosen path comes back that way.
//
// OK with a name:
//   1. lpstrDefExt is appended (with a '.') when the name has no extension;
//   2. the folder must exist (always for the open dialog, with OFN_PATHMUSTEXIST for the
//      save dialog), else a message box says so and the dialog stays;
//   3. open with OFN_FILEMUSTEXIST: a missing file is said so and the dialog stays; open
//      with OFN_CREATEPROMPT: a missing file is asked about (Yes/No, No stays);
//   4. save with OFN_OVERWRITEPROMPT: an existing file is asked about (Yes/No; No
//      returns to the dialog); a name that is a folder opens that folder.
// Then lpstrFile gets the full path. When it does not fit (nMaxFile, terminator
// included) the call returns FALSE with FNERR_BUFFERTOOSMALL and the first two bytes of
// lpstrFile hold the size needed, in characters, as Windows does; nothing else of the
// record changes then.
//
// On success: nFileOffset and nFileExtension (the extension's first character, or the
// terminator when there is none), lpstrFileTitle (name only, when given and it fits),
// nFilterIndex (the filter chosen, 1-based), OFN_READONLY (the read-only box, shown only
// for the open dialog without OFN_HIDEREADONLY) and OFN_EXTENSIONDIFFERENT.
//
// Not done: hooks and custom templates (OFN_ENABLEHOOK, OFN_ENABLETEMPLATE...) are taken
// and ignored; OFN_ALLOWMULTISELECT lets the user choose one file, which is returned as a
// full path followed by two terminators (the form Windows gives for one file); the
// process's current folder is never changed (OFN_NOCHANGEDIR is always the behaviour).
//
// Messages (texts in English or German by the thread's UI language) carry the text ids
// below, so tests answer them with ModalAnswerer::ExpectMessageBox.

#include "platform/sys/types.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/ui_types.h"

// The template id Windows gives its own file dialog (FILEOPENORD); open and save share it.
inline constexpr UINT kFileDialogTemplateId = 1536;

// Control ids in the template (those of Windows' file dialog).
inline constexpr int kFileDlgFolderLabel = 0x443;  // "Look in:" / "Save in:"
inline constexpr int kFileDlgFolder = 0x440;       // the folder shown (a Static)
inline constexpr int kFileDlgUp = 0x4A0;           // one folder up
inline constexpr int kFileDlgList = 0x460;         // SysListView32: folders, then files
inline constexpr int kFileDlgNameLabel = 0x442;
inline constexpr int kFileDlgName = 0x480;         // the name box (an Edit)
inline constexpr int kFileDlgTypeLabel = 0x441;
inline constexpr int kFileDlgType = 0x470;         // the filters (a drop-down list)
inline constexpr int kFileDlgReadOnly = 0x410;     // "Open as read-only"

// Text ids of the dialog's message boxes.
inline constexpr UINT kFileDlgMsgOverwrite = 0x7F20;     // "x already exists. Replace it?"
inline constexpr UINT kFileDlgMsgFileNotFound = 0x7F21;  // open, OFN_FILEMUSTEXIST
inline constexpr UINT kFileDlgMsgPathNotFound = 0x7F22;  // the folder does not exist
inline constexpr UINT kFileDlgMsgCreatePrompt = 0x7F23;  // open, OFN_CREATEPROMPT
inline constexpr UINT kFileDlgMsgInvalidName = 0x7F24;   // a name the system cannot take

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;  // sizeof(OPENFILENAMEW)
  HWND hwndOwner;
  HINSTANCE hInstance;
  // Pairs of texts "description\0pattern;pattern\0", ending with an empty text (two
  // terminators); null: every file is listed and the type box is empty.
  const WCHAR* lpstrFilter;
  WCHAR* lpstrCustomFilter;  // taken and ignored
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0 or out of range: the first pair
  WCHAR* lpstrFile;    // in: a name or path to start with (may be empty); out: the path
  DWORD nMaxFile;      // characters in lpstrFile, the terminator included
  WCHAR* lpstrFileTitle;  // out, optional: the chosen name without the folder
  DWORD nMaxFileTitle;
  const WCHAR* lpstrInitialDir;  // null: the folder of lpstrFile's path, else the current folder
  const WCHAR* lpstrTitle;       // null: "Open" or "Save As"
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const WCHAR* lpstrDefExt;  // without the dot; only its first three characters count on Windows,
                             // here all of it
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;  // not called
  const WCHAR* lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_ENABLETEMPLATEHANDLE = 0x00000080;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_NOTESTFILECREATE = 0x00010000;
inline constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000;
inline constexpr DWORD OFN_NOLONGNAMES = 0x00040000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_ENABLEINCLUDENOTIFY = 0x00400000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

// CommDlgExtendedError's answers.
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD CDERR_GENERALCODES = 0x0000;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOTEMPLATE = 0x0003;
inline constexpr DWORD CDERR_NOHINSTANCE = 0x0004;
inline constexpr DWORD CDERR_LOADSTRFAILURE = 0x0005;
inline constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
inline constexpr DWORD CDERR_LOADRESFAILURE = 0x0007;
inline constexpr DWORD CDERR_LOCKRESFAILURE = 0x0008;
inline constexpr DWORD CDERR_MEMALLOCFAILURE = 0x0009;
inline constexpr DWORD CDERR_MEMLOCKFAILURE = 0x000A;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;
inline constexpr DWORD CDERR_REGISTERMSGFAIL = 0x000C;
inline constexpr DWORD FNERR_FILENAMECODES = 0x3000;
inline constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE when the user chose a file (the record filled as above). FALSE on Cancel
// (CommDlgExtendedError 0) and on failure: CDERR_STRUCTSIZE for a null record or a wrong
// lStructSize, CDERR_INITIALIZATION for a null lpstrFile or nMaxFile 0,
// FNERR_INVALIDFILENAME for an lpstrFile without a terminator within nMaxFile,
// FNERR_BUFFERTOOSMALL as above, CDERR_DIALOGFAILURE when the dialog cannot be made (off
// the GUI thread).
PGR_UI_API BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
PGR_UI_API BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);

// The calling thread's answer of its last common dialog (0 after success and Cancel).
PGR_UI_API DWORD CommDlgExtendedError();

namespace pgr::ui {

// Whether `name` matches one pattern of a filter's pattern list ("*.txt;*.log"): '*' any
// run, '?' one character, letters compared without case; "*.*" and "*" match every name
// (with or without a dot), as on Windows. Exposed for tests and the class library.
PGR_UI_API bool MatchesFileFilter(const std::u16string& name, const std::u16string& patterns);

// The NUL-pair list of an MFC filter string ("Text (*.txt)|*.txt|All (*.*)|*.*||"): each
// '|' becomes a terminator; a string not ending in "||" gets the missing terminators.
PGR_UI_API std::u16string FilterPairsFromMfcFilter(const std::u16string& filter);

}  // namespace pgr::ui

// The class library's file dialog over GetOpenFileNameW / GetSaveFileNameW.
class PGR_UI_API CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)

 public:
  // `filter` is the MFC form: pairs separated by '|', ending in "||". `defaultExt` without
  // its dot. `fileName` the name (or path) to start with.
  explicit CFileDialog(BOOL openFileDialog, const WCHAR* defaultExt = nullptr,
                       const WCHAR* fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       const WCHAR* filter = nullptr, CWnd* parent = nullptr, DWORD size = 0,
                       BOOL vistaStyle = TRUE);

  // IDOK when a file was chosen, IDCANCEL otherwise (CommDlgExtendedError tells a failure
  // from a Cancel).
  INT_PTR DoModal() override;

  // After IDOK: the full path, the name with its extension, the extension without its dot,
  // the name without its extension.
  CString GetPathName() const;
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  // The folder of the chosen path, without the last '/'.
  CString GetFolderPath() const;
  BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) ? TRUE : FALSE; }

  // The record DoModal hands to the system: callers may change it before DoModal
  // (lpstrInitialDir, lpstrTitle, nFilterIndex, Flags...). lpstrFile points at the
  // dialog's own buffer of MAX_PATH characters unless the caller gives another.
  OPENFILENAMEW m_ofn{};
  BOOL m_bOpenFileDialog = TRUE;

 private:
  std::u16string defaultExt_;
  std::u16string filter_;  // NUL pairs
  WCHAR fileBuffer_[MAX_PATH]{};
  WCHAR titleBuffer_[MAX_PATH]{};
};
