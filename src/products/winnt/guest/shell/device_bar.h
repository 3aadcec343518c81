#pragma once
// The content of a navigation-bar tab: a window that stacks titled sections, each a tree
// of views. Selecting an item asks the owner (the main frame, the bar's parent) to show
// the view behind it; right clicks, expansions, label edits and deletions reach the
// parent as the private messages below, drops on items the owner interface.
//
// wParam of every message carries the bar id: for kDeviceBarSelected the whole id, for
// the others the id in the low 16 bits and the section index in the high 16 bits. lParam
// is the item's data (the caller's record), for kDeviceBarSelected the item's view.
//
// The bar owns its item records; the data behind them belong to the caller, who may free
// them when kDeviceBarDeleting arrives (also for every item while the bar is destroyed,
// last section first). Operations on sections or items that do not exist answer null,
// FALSE or -1. GUI thread only.

#include <memory>
#include <vector>

#include "platform/ui/afx_listtree.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/afx_wnd.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/framework/own_tree.h"
#include "products/winnt/guest/shell/device_bar_layout.h"

class KxXmlConfig;

inline constexpr UINT kDeviceBarSelected = 0x801;        // sent
inline constexpr UINT kDeviceBarRightClick = 0x802;      // posted; the item is selected first
inline constexpr UINT kDeviceBarExpanded = 0x803;        // posted; expanded or collapsed
inline constexpr UINT kDeviceBarLabelNamed = 0x805;      // posted; new text set, or a new item's
                                                         // edit cancelled
inline constexpr UINT kDeviceBarLabelCancelled = 0x806;  // posted
inline constexpr UINT kDeviceBarDeleting = 0x807;        // sent

// Tree ids of the sections' trees.
inline constexpr UINT kDeviceBarFirstTreeId = 1;
inline constexpr UINT kDeviceBarSecondTreeId = 2;

// Edit modes of EditViewLabel: a normal rename, and the naming of an item just made.
inline constexpr BYTE kDeviceBarEditRename = 0;
inline constexpr BYTE kDeviceBarEditNewItem = 1;

// What the owner gets of a drop on an item that accepts drops.
class CDeviceBarHelper {
 public:
  virtual ~CDeviceBarHelper() = default;
  // The drop's result; the default takes nothing.
  virtual BOOL OnDeviceBarDrop(int section, UINT barId, DWORD_PTR data, const CString& path,
                               BOOL move, BOOL moveAgain, BOOL isFolder, DROPEFFECT effect,
                               CPoint point);
};

// One tree item's record; it is the item's data in the tree (and what the tree's F2
// rename asks: editable items may be renamed, their data goes out).
struct TViewItem : public ITreeItemData {
  bool CanRename() const override { return editable != 0; }
  LPARAM Value() const override { return static_cast<LPARAM>(data); }

  HTREEITEM item = nullptr;
  CView* view = nullptr;
  DWORD_PTR data = 0;
  UINT textId = 0;  // 0: the text was given as it stands
  CTreeCtrlEx* tree = nullptr;
  BYTE dropTarget = 0;
  BYTE editable = 0;
  BYTE editMode = 0;
};

struct TSectionItem {
  UINT titleId = 0;
  UINT treeId = 0;
  int rowHint = 0;
  CTreeCtrlEx tree;
  CImageList images;
  std::vector<std::unique_ptr<TViewItem>> views;
  int desiredHeight = 0;
  int minimumHeight = 0;
  int visibleCount = 0;
  BYTE needsScrolling = 0;
};

class CDeviceBar : public CWnd, public CBaseDropTarget {
  DECLARE_DYNAMIC(CDeviceBar)

 public:
  CDeviceBar();
  ~CDeviceBar() override;

  // A visible child window without class name and title; `id` becomes the bar id.
  virtual BOOL Create(const RECT& rect, CWnd* parent, UINT id);
  // Every item with a text id gets that string's text in the current language.
  virtual void Relocalize();

  UINT GetBarId() const { return m_barId; }
  int GetActiveSection() const { return m_activeSection; }
  void SetHelper(CDeviceBarHelper* helper) { m_helper = helper; }
  int GetSectionCount() const { return static_cast<int>(m_sections.size()); }
  CTreeCtrlEx* GetTree(int section);

  // Appends a section: its image list (cx × cy, flags) filled from the bitmap resource
  // (`png`: a "PNG" resource, drawn over white) with the mask colour, its tree (lines and
  // buttons when asked; id `treeId`) and its row hint (see device_bar_layout.h). Its
  // index, -1 when the tree could not be made.
  int AddSection(UINT titleId, UINT treeId, UINT bitmapId, int cx, int cy, UINT flags,
                 COLORREF maskColor, BOOL linesAndButtons, int rowHint, BOOL png);
  // Inserts an item last under `parent` (null or TVI_ROOT: at the top) with the string of
  // `textId` in the user-interface language, or `text` when the id is 0.
  HTREEITEM AddView(int section, UINT textId, const WCHAR* text, int image, int selectedImage,
                    HTREEITEM parent, CView* view, DWORD_PTR data, BOOL expandParent, BOOL editable,
                    BOOL dropTarget);

  HTREEITEM Select(int section, int position);
  HTREEITEM SelectItem(int section, HTREEITEM item);
  HTREEITEM GetSelectedItem(int section) const;
  DWORD_PTR GetSelectedData(int section) const;
  int GetSelectedPosition(int section) const;
  CString GetItemText(int section, HTREEITEM item) const;
  BOOL SetItemText(int section, HTREEITEM item, const WCHAR* text);
  // Lays the bar out, focuses the tree, selects and shows the item and starts editing
  // its label; the mode decides what a cancelled edit posts.
  BOOL EditViewLabel(int section, HTREEITEM item, BYTE editMode);
  // Removes the item's record and tree item, telling the parent (kDeviceBarDeleting).
  BOOL DeleteView(int section, HTREEITEM item);
  // The item's subtrees, children before their parents, then the item. FALSE.
  BOOL DeleteSubtree(int section, HTREEITEM item);
  // The item's subtrees; the item stays. TRUE when it had children.
  BOOL DeleteChildren(int section, HTREEITEM item);
  BOOL SortChildren(int section, HTREEITEM item);
  static BOOL IsExpanded(const CTreeCtrl& tree, HTREEITEM item);
  // Rows shown below the item (the tree root for TVI_ROOT; null: the selected item).
  static int CountVisibleItems(const CTreeCtrl& tree, HTREEITEM item, BOOL recursive);
  // The record under a screen point that accepts drops, searching the sections in order.
  TViewItem* HitTestDropTarget(POINT screenPoint, int* section);
  int FindSection(UINT treeId) const;
  TViewItem* FindView(int section, HTREEITEM item) const;

  // ---- the configuration, to every options view of every section ----
  void LoadViews(KxXmlConfig* document);
  void StoreViews(KxXmlConfig* document);
  void NotifyExternalChange();
  void NotifyConfigurationReplacing(const WCHAR* path);
  void SetConfigurationMode(DWORD flags, DWORD reserved);

  void RecalcLayout();

  // ---- drops (CBaseDropTarget) ----
  BOOL OnDropFile(const CString& path, BOOL move, BOOL moveAgain, BOOL isFolder, DROPEFFECT effect,
                  CPoint point) override;
  void OnDragOver(DROPEFFECT* effect, DWORD keyState, CPoint point) override;
  BOOL OnDragLeave() override;

  int OnCreate(LPCREATESTRUCT create);
  void OnDestroy();
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  bool ValidSection(int section) const {
    return section >= 0 && section < static_cast<int>(m_sections.size());
  }
  WPARAM SectionWParam(int section) const;
  void OnSelectionChanged(int section, const NMTREEVIEWW* notify);
  void OnRightClick(int section);
  int ItemHeight(int section) const;
  HTREEITEM HitTest(CTreeCtrl& tree, POINT clientPoint) const;
  void DeleteDescendants(int section, HTREEITEM item);
  void LoadSectionImages(TSectionItem& section, UINT bitmapId, COLORREF maskColor, BOOL png);

  UINT m_barId = 0;
  BYTE m_destroying = 0;
  int m_activeSection = -1;
  CDeviceBarHelper* m_helper = nullptr;
  std::vector<std::unique_ptr<TSectionItem>> m_sections;
  CImageList m_images;
  CFont m_boldFont;
};
