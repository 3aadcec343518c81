#pragma once
// A tree control with keyboard shortcuts: F2 renames the selected item when its data
// allows it, F5 asks for a refresh, and while a label is edited Enter and Escape go to the
// edit rather than to the dialog around it.
//
// The items' data (TVITEM lParam) point to ITreeItemData objects owned by the pane that
// fills the tree (or are 0 for items without data). What may be renamed and which value
// goes out belong to those objects.

#include "platform/ui/afx_listtree.h"

class ITreeItemData {
 public:
  virtual ~ITreeItemData() = default;
  virtual bool CanRename() const = 0;
  // Sent with the rename (0x804) and refresh (0x809) requests.
  virtual LPARAM Value() const = 0;
};

class CTreeCtrlEx : public CTreeCtrl {
  DECLARE_DYNAMIC(CTreeCtrlEx)

 public:
  // Sent to the nearest frame (else the top-level parent): wParam the tree's root item,
  // lParam the selected item's value.
  static constexpr UINT kRenameRequest = 0x804;
  static constexpr UINT kRefreshRequest = 0x809;

  BOOL PreTranslateMessage(MSG* msg) override;

  // The item's data object (null without one).
  ITreeItemData* DataOf(HTREEITEM item) const;

 private:
  // The key handling of PreTranslateMessage: true when the key was used.
  bool HandleKeyDown(MSG* msg);
  // The nearest frame window above the tree, else its top-level parent.
  CWnd* RequestTarget() const;
};
