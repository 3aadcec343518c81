#pragma once
// The shell's folder browser: SHBrowseForFolderW as our own modal dialog (template
// kBrowseFolderTemplateId, run as ModalKind::kDialog, so tests answer it with
// ModalAnswerer::ExpectDialog), the item-id lists it returns, and the start and end of
// COM for a thread (the one apartment of this program).
//
// The dialog shows the caller's title, a tree of folders with two roots, the home folder
// and the file system ("/"), filled as branches open, a status line, and "Make New
// Folder" (only with BIF_NEWDIALOGSTYLE and without BIF_NONEWFOLDERBUTTON), OK and
// Cancel. With pidlRoot the tree has that folder as its only root. Every folder shown is
// a file-system folder, so BIF_RETURNONLYFSDIRS always holds; there is no network, so
// BIF_DONTGOBELOWDOMAIN changes nothing. Names starting with '.' are not listed.
//
// The callback gets BFFM_INITIALIZED once the dialog is ready (it may send the messages
// below; a selection it makes then is reported after it returns), then BFFM_SELCHANGED
// for the selection the dialog opens with, then BFFM_SELCHANGED at every change, each
// with the folder's item-id list, which is valid during the call only.
//
// The status line shows what BFFM_SETSTATUSTEXTW gives, with or without BIF_STATUSTEXT
// and in both dialog styles (Windows shows it only in the old style with BIF_STATUSTEXT):
// callers that set it mean it to be seen.
//
// "Make New Folder" makes "New Folder" (or "New Folder (2)"...; German "Neuer Ordner")
// in the selected folder, selects it and starts editing its name; the edited name renames
// it. A failure is shown in a message box (text id kBrowseMsgFolderError).
//
// Item-id lists: a block from CoTaskMemAlloc that holds one item with the folder's path
// and a terminating empty item; free it with CoTaskMemFree (or ILFree). Only lists made
// here are understood.

#include <cstdint>

#include "platform/sys/error.h"
#include "platform/com/apartment.h"
#include "platform/sys/shell_folders.h"  // CoTaskMemAlloc, CoTaskMemFree
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

inline constexpr UINT kBrowseFolderTemplateId = 0x7F11;

// Control ids in the template.
inline constexpr int kBrowseTitle = 0x3742;      // the caller's title (a Static)
inline constexpr int kBrowseStatus = 0x3743;     // the status line (a Static)
inline constexpr int kBrowseTree = 0x3741;       // SysTreeView32
inline constexpr int kBrowseNewFolder = 0x3746;  // "Make New Folder"
// OK and Cancel are IDOK and IDCANCEL.

// Text id of the message box shown when a folder cannot be made or renamed.
inline constexpr UINT kBrowseMsgFolderError = 0x7F30;

struct SHITEMID {
  std::uint16_t cb;  // the item's size with this field; 0 ends the list
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;  // null: the home folder and the file system
  WCHAR* pszDisplayName;       // out, optional: the chosen folder's name (MAX_PATH characters)
  const WCHAR* lpszTitle;      // the text above the tree (not the caption)
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;  // handed to the callback
  int iImage;     // out: always 0
};
using LPBROWSEINFOW = BROWSEINFOW*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x00000001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x00000002;
inline constexpr UINT BIF_STATUSTEXT = 0x00000004;
inline constexpr UINT BIF_RETURNFSANCESTORS = 0x00000008;
inline constexpr UINT BIF_EDITBOX = 0x00000010;
inline constexpr UINT BIF_VALIDATE = 0x00000020;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x00000040;
inline constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
inline constexpr UINT BIF_BROWSEINCLUDEURLS = 0x00000080;
inline constexpr UINT BIF_UAHINT = 0x00000100;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x00000200;
inline constexpr UINT BIF_NOTRANSLATETARGETS = 0x00000400;
inline constexpr UINT BIF_BROWSEFORCOMPUTER = 0x00001000;
inline constexpr UINT BIF_BROWSEFORPRINTER = 0x00002000;
inline constexpr UINT BIF_BROWSEINCLUDEFILES = 0x00004000;
inline constexpr UINT BIF_SHAREABLE = 0x00008000;

// Notifications to the callback.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;  // lParam: the selection's item-id list
inline constexpr UINT BFFM_VALIDATEFAILEDW = 4;
inline constexpr UINT BFFM_IUNKNOWN = 5;

// Messages the callback sends the dialog.
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;      // lParam: enable
inline constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;  // wParam TRUE: lParam a path, else a list
inline constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;  // lParam: the text
inline constexpr UINT BFFM_SETOKTEXT = WM_USER + 105;       // lParam: the OK button's text
inline constexpr UINT BFFM_SETEXPANDED = WM_USER + 106;     // as BFFM_SETSELECTIONW, expands it

// The chosen folder's item-id list (free it with CoTaskMemFree), or null on Cancel and on
// failure (a null record; off the GUI thread).
PGR_UI_API PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);

// The list's path into `path` (MAX_PATH characters). FALSE, with an empty path, for a null
// or foreign list and for a path that does not fit.
PGR_UI_API BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, WCHAR* path);

// A new list for a path (taken as given), freed with CoTaskMemFree; null for a null or
// empty path.
PGR_UI_API PIDLIST_ABSOLUTE ILCreateFromPathW(const WCHAR* path);
PGR_UI_API void ILFree(PIDLIST_ABSOLUTE list);

// COM for the calling thread (CoInitializeEx, CoUninitialize) comes from the COM runtime's
// apartment.h: the folder browser needs no more of COM than its counting.

namespace pgr::ui {
// How many successful CoInitializeEx calls of the calling thread still want their
// CoUninitialize (for tests).
PGR_UI_API int ComInitializeCount();
}  // namespace pgr::ui
