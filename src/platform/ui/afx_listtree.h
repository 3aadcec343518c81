/*
 * Declares thin objects over an image list handle and the two control windows. The list addresses
 * its items by index, which shifts as items come and go, while the tree uses item handles. A
 * CImageList owns its handle and the controls are merely told of it, so the image list object has
 * to outlive their use of it. For both controls the window must exist, through Create or by
 * attaching, before the other members have something to talk to.
 */
#pragma once
// The MFC-like image list, list view and tree view classes. Members send the controls'
// messages (commctl_types.h) to the attached window, with MFC's signatures and defaults.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/imagelist.h"

// The position of GetFirstSelectedItemPosition: index + 1, null at the end.
struct __POSITION;
using POSITION = __POSITION*;

// Owns at most one image list and destroys it with the object unless it was detached. The inline
// members pass the handle on without a check, so call Create or Attach first.
class PGR_UI_API CImageList : public CObject {
  DECLARE_DYNAMIC(CImageList)

 public:
  CImageList() = default;
  ~CImageList() override;
  // A copy would hold the same handle, and both destructors would destroy it.
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;

  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  BOOL Attach(HIMAGELIST list);
  HIMAGELIST Detach();
  BOOL DeleteImageList();
  // The handle is lent, not given away: the object still destroys it. Use Detach to take it over.
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }
  operator HIMAGELIST() const { return m_hImageList; }  // NOLINT(google-explicit-constructor)

  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
  int Add(HBITMAP image, HBITMAP mask) { return ImageList_Add(m_hImageList, image, mask); }
  // Type the colour as COLORREF. A literal 0 for black would also convert to a null HBITMAP and
  // make the call ambiguous with the overload above.
  int Add(HBITMAP image, COLORREF maskColor) {
    return ImageList_AddMasked(m_hImageList, image, maskColor);
  }
  int Replace(int index, HICON icon) { return ImageList_ReplaceIcon(m_hImageList, index, icon); }
  BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
  BOOL SetImageCount(UINT count) { return ImageList_SetImageCount(m_hImageList, count); }
  COLORREF SetBkColor(COLORREF color) { return ImageList_SetBkColor(m_hImageList, color); }
  COLORREF GetBkColor() const { return ImageList_GetBkColor(m_hImageList); }
  HICON ExtractIcon(int index) { return ImageList_GetIcon(m_hImageList, index, ILD_NORMAL); }
  BOOL Draw(CDC* dc, int index, POINT point, UINT style);

  // Null means empty. Assigning it directly skips the checks in Create and Attach, and a list
  // already held would be lost.
  HIMAGELIST m_hImageList = nullptr;
};

// Adds no data members to CWnd: what the members return is asked from the control on each call.
class PGR_UI_API CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  // ---- columns
  int InsertColumn(int col, const LVCOLUMNW* column);
  // The -1 defaults leave width and subItem out of the request instead of setting them.
  int InsertColumn(int col, const WCHAR* heading, int format = LVCFMT_LEFT, int width = -1,
                   int subItem = -1);
  BOOL DeleteColumn(int col);
  BOOL GetColumn(int col, LVCOLUMNW* column) const;
  BOOL SetColumn(int col, const LVCOLUMNW* column);
  int GetColumnWidth(int col) const;
  BOOL SetColumnWidth(int col, int cx);
  HWND GetHeaderCtrl() const;

  // ---- items
  int InsertItem(const LVITEMW* item);
  int InsertItem(int item, const WCHAR* label);
  int InsertItem(int item, const WCHAR* label, int image);
  int InsertItem(UINT mask, int item, const WCHAR* label, UINT state, UINT stateMask, int image,
                 LPARAM lParam);
  BOOL DeleteItem(int item);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  BOOL GetItem(LVITEMW* item) const;
  BOOL SetItem(const LVITEMW* item);
  BOOL SetItem(int item, int subItem, UINT mask, const WCHAR* text, int image, UINT state,
               UINT stateMask, LPARAM lParam);
  BOOL SetItemText(int item, int subItem, const WCHAR* text);
  // Returns the text whole up to a large limit, where the overload below cuts it to the caller's
  // buffer.
  CString GetItemText(int item, int subItem) const;
  int GetItemText(int item, int subItem, WCHAR* buffer, int length) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD_PTR GetItemData(int item) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const;
  int GetNextItem(int item, int flags) const;
  UINT GetSelectedCount() const;
  // Start of a walk over the selection: loop while the position is not null and pass it to
  // GetNextSelectedItem, which returns the current item and advances it.
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& pos) const;
  int FindItem(LVFINDINFOW* find, int start = -1) const;
  BOOL EnsureVisible(int item, BOOL partialOk);
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data);
  BOOL SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data);

  // ---- styles and pictures
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const;
  CImageList* SetImageList(CImageList* list, int kind);
  // Returns the list used before, which the pointer overload does not. A bare nullptr fits both
  // overloads, so cast it when removing a list.
  HIMAGELIST SetImageList(HIMAGELIST list, int kind);
  HIMAGELIST GetImageList(int kind) const;
};

// Keeps one thing of its own, the CEdit for label editing; the items live in the control.
class PGR_UI_API CTreeCtrl : public CWnd {
  DECLARE_DYNAMIC(CTreeCtrl)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert);
  HTREEITEM InsertItem(UINT mask, const WCHAR* text, int image, int selectedImage, UINT state,
                       UINT stateMask, LPARAM lParam, HTREEITEM parent, HTREEITEM after);
  // With the defaults the item goes last at the top level. Pass the handle returned for one item
  // as parent to nest another below it.
  HTREEITEM InsertItem(const WCHAR* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  // Integers in second and third place choose this overload: InsertItem(text, 1, 2) shows image 1,
  // or image 2 while selected, at the end of the top level.
  HTREEITEM InsertItem(const WCHAR* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();

  BOOL GetItem(TVITEMW* item) const;
  BOOL SetItem(TVITEMW* item);
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, const WCHAR* text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  UINT GetCount() const;

  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
  // Gives the first top-level item; the others follow through GetNextSiblingItem. No starting item
  // is needed, hence the null.
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  // Null when there is no child. Starting here and calling GetNextSiblingItem until it returns
  // null visits the direct children; deeper levels need the same walk for each child.
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  // The item's rectangle in client coordinates (its text's alone with textOnly); FALSE when
  // it is not shown.
  BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
  HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  BOOL ItemHasChildren(HTREEITEM item) const;

  BOOL Select(HTREEITEM item, UINT code);
  BOOL SelectItem(HTREEITEM item) { return Select(item, TVGN_CARET); }
  BOOL SelectDropTarget(HTREEITEM item) { return Select(item, TVGN_DROPHILITE); }
  BOOL Expand(HTREEITEM item, UINT code);
  BOOL EnsureVisible(HTREEITEM item);

  // The label's edit window (a CEdit attached for the edit's life: the same object each time).
  CEdit* EditLabel(HTREEITEM item);
  // Null while no label is being edited.
  CEdit* GetEditControl() const;
  BOOL EndEditLabelNow(BOOL cancel);

  CImageList* SetImageList(CImageList* list, int kind);
  HIMAGELIST SetImageList(HIMAGELIST list, int kind);
  HIMAGELIST GetImageList(int kind) const;

 private:
  CEdit* AttachedEdit(HWND edit) const;
  // Mutable because GetEditControl is const yet may have to attach it to a new window. EditLabel
  // and GetEditControl normally return its address, so such a pointer dies with the tree object
  // and refers to another window once a later edit begins.
  mutable CEdit edit_;
};
