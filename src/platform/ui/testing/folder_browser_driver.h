#pragma once
// Reading the folder browser's tree as a test sees it: the tree control, the folder the
// caret is on and an item's label. Shared by the tests of the browser and of the dialogs
// built on it.

#include <string>

#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/shbrowse.h"
#include "platform/ui/window.h"

namespace pgr::ui::testing {

inline HWND BrowseTree(HWND dialog) { return GetDlgItem(dialog, kBrowseTree); }

inline HTREEITEM BrowseCaret(HWND dialog) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(BrowseTree(dialog), TVM_GETNEXTITEM, TVGN_CARET, 0));
}

inline std::u16string BrowseItemLabel(HWND dialog, HTREEITEM item) {
  WCHAR text[MAX_PATH]{};
  TVITEMW tv{};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = item;
  tv.pszText = text;
  tv.cchTextMax = MAX_PATH;
  SendMessageW(BrowseTree(dialog), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return text;
}

}  // namespace pgr::ui::testing
