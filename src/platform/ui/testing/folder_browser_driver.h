#pragma once
// Reading the folder browser's tree as a test sees it: the tree control, the folder the
// caret is on and an item's label. Shared by the tests of the browser and of the dialogs
// built on it.

#include <string>
#include <vector>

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

// Every item the tree holds, in display order (a branch's items after it), each label
// indented by two blanks per level: what a picture of the tree can show.
inline std::vector<std::u16string> BrowseTreeOutline(HWND dialog) {
  std::vector<std::u16string> outline;
  const HWND tree = BrowseTree(dialog);
  auto next = [tree](HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  };
  auto walk = [&](auto& self, HTREEITEM first, int depth) -> void {
    for (HTREEITEM item = first; item != nullptr; item = next(item, TVGN_NEXT)) {
      outline.push_back(std::u16string(static_cast<size_t>(2 * depth), u' ') +
                        BrowseItemLabel(dialog, item));
      self(self, next(item, TVGN_CHILD), depth + 1);
    }
  };
  walk(walk, next(nullptr, TVGN_ROOT), 0);
  return outline;
}

}  // namespace pgr::ui::testing
