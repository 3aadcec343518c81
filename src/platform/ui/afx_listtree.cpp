/*
 * Turns member calls into control messages for the attached window: arguments are packed into
 * wParam and lParam, and the reply is cast back to the type the caller expects. Overloads that
 * take loose values fill a zeroed structure whose mask names the fields that count, then hand it
 * to the overload that takes the structure, so the message is sent from one place. The items and
 * columns themselves stay in the control. What the objects here keep is the handle a CImageList
 * owns and the one CEdit a tree reuses for label editing.
 */
#include "platform/ui/afx_listtree.h"

#include <cstring>

#include <algorithm>
#include <vector>

IMPLEMENT_DYNAMIC(CImageList, CObject)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

// ---- CImageList ---------------------------------------------------------------------------

CImageList::~CImageList() { DeleteImageList(); }

// Refuses while a list is held, since overwriting the handle would lose the old list without
// destroying it. Call DeleteImageList or Detach first to use the object again.
BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (m_hImageList != nullptr) return FALSE;
  m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
  return m_hImageList != nullptr ? TRUE : FALSE;
}

// On TRUE the object owns the list, and its destructor will destroy it. On FALSE, for a null
// handle or an object already in use, ownership stays with the caller.
BOOL CImageList::Attach(HIMAGELIST list) {
  if (m_hImageList != nullptr || list == nullptr) return FALSE;
  m_hImageList = list;
  return TRUE;
}

// Clearing the member is what gives up ownership: the destructor then finds null and destroys
// nothing. The caller must destroy the returned list, which is null if none was held.
HIMAGELIST CImageList::Detach() {
  HIMAGELIST list = m_hImageList;
  m_hImageList = nullptr;
  return list;
}

// The handle is cleared even when ImageList_Destroy reports failure, so a second call, or the
// destructor after an explicit call, returns FALSE without touching the old handle.
BOOL CImageList::DeleteImageList() {
  if (m_hImageList == nullptr) return FALSE;
  const BOOL ok = ImageList_Destroy(m_hImageList);
  m_hImageList = nullptr;
  return ok;
}

BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT style) {
  if (dc == nullptr) return FALSE;
  return ImageList_Draw(m_hImageList, index, dc->GetSafeHdc(), point.x, point.y, style);
}

// ---- CListCtrl ------------------------------------------------------------------------------

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_LISTVIEWW, u"", style | WS_CHILD, rect, parent, id);
}

int CListCtrl::InsertColumn(int col, const LVCOLUMNW* column) {
  return static_cast<int>(
      SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(column)));
}

// Builds the column from loose values. A width or subItem of -1 means "not given" and leaves its
// mask bit out, so the control does not read that field. With width 80 and subItem -1 the mask is
// LVCF_FMT, LVCF_TEXT and LVCF_WIDTH, and cx is 80.
int CListCtrl::InsertColumn(int col, const WCHAR* heading, int format, int width, int subItem) {
  LVCOLUMNW c{};
  c.mask = LVCF_FMT | LVCF_TEXT;
  c.fmt = format;
  // The cast is needed because the same structure also serves LVM_GETCOLUMNW, where the control
  // writes through pszText; on insertion the text is input.
  c.pszText = const_cast<WCHAR*>(heading);
  // Because -1 is the marker, it cannot be passed on as a width from here, while 0 is sent as a
  // real width.
  if (width != -1) {
    c.mask |= LVCF_WIDTH;
    c.cx = width;
  }
  if (subItem != -1) {
    c.mask |= LVCF_SUBITEM;
    c.iSubItem = subItem;
  }
  return InsertColumn(col, &c);
}

BOOL CListCtrl::DeleteColumn(int col) {
  return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(col)));
}

BOOL CListCtrl::GetColumn(int col, LVCOLUMNW* column) const {
  return static_cast<BOOL>(
      SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(column)));
}

BOOL CListCtrl::SetColumn(int col, const LVCOLUMNW* column) {
  return static_cast<BOOL>(
      SendMessage(LVM_SETCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(column)));
}

int CListCtrl::GetColumnWidth(int col) const {
  return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(col)));
}

// The width travels in the low word of lParam, so just its low 16 bits arrive: 300 is sent as
// 0x012C and -1 as 0xFFFF.
BOOL CListCtrl::SetColumnWidth(int col, int cx) {
  return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(col),
                                       MAKELPARAM(static_cast<WORD>(cx), 0)));
}

HWND CListCtrl::GetHeaderCtrl() const { return reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER)); }

int CListCtrl::InsertItem(const LVITEMW* item) {
  return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::InsertItem(int item, const WCHAR* label) {
  return InsertItem(LVIF_TEXT, item, label, 0, 0, 0, 0);
}

// LVIF_IMAGE must be in the mask, or the control would ignore the image index.
int CListCtrl::InsertItem(int item, const WCHAR* label, int image) {
  return InsertItem(LVIF_TEXT | LVIF_IMAGE, item, label, 0, 0, image, 0);
}

// The other loose-value overloads end here. Fields whose bit is missing from mask may hold
// anything, which is why the callers pass plain zeros for them. iSubItem stays 0: an insertion
// makes the item itself, and further columns are filled afterwards with SetItemText.
int CListCtrl::InsertItem(UINT mask, int item, const WCHAR* label, UINT state, UINT stateMask,
                          int image, LPARAM lParam) {
  LVITEMW it{};
  it.mask = mask;
  it.iItem = item;
  it.pszText = const_cast<WCHAR*>(label);
  it.state = state;
  it.stateMask = stateMask;
  it.iImage = image;
  it.lParam = lParam;
  return InsertItem(&it);
}

BOOL CListCtrl::DeleteItem(int item) {
  return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item)));
}

BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }

int CListCtrl::GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }

BOOL CListCtrl::GetItem(LVITEMW* item) const {
  return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(const LVITEMW* item) {
  return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

// Unlike InsertItem this can address a subitem, and it changes just the fields named in mask;
// SetItemData relies on that to leave the text and image alone.
BOOL CListCtrl::SetItem(int item, int subItem, UINT mask, const WCHAR* text, int image, UINT state,
                        UINT stateMask, LPARAM lParam) {
  LVITEMW it{};
  it.mask = mask;
  it.iItem = item;
  it.iSubItem = subItem;
  it.pszText = const_cast<WCHAR*>(text);
  it.iImage = image;
  it.state = state;
  it.stateMask = stateMask;
  it.lParam = lParam;
  return SetItem(&it);
}

// This message takes the item index in wParam and reads the column and text from the structure, so
// neither iItem nor mask is set.
BOOL CListCtrl::SetItemText(int item, int subItem, const WCHAR* text) {
  LVITEMW it{};
  it.iSubItem = subItem;
  it.pszText = const_cast<WCHAR*>(text);
  return static_cast<BOOL>(
      SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

// length counts the terminating null too, so a buffer of 256 holds at most 255 characters of text.
// The result is the number of characters copied, without the null.
int CListCtrl::GetItemText(int item, int subItem, WCHAR* buffer, int length) const {
  LVITEMW it{};
  it.iSubItem = subItem;
  it.pszText = buffer;
  it.cchTextMax = length;
  return static_cast<int>(
      SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  // Grown until the text fits with room to spare, as MFC does.
  for (int size = 256;; size *= 2) {
    std::vector<WCHAR> buffer(static_cast<std::size_t>(size), u'\0');
    const int n = GetItemText(item, subItem, buffer.data(), size);
    // A result of size - 1 may be a cut text, so it is read again with double the room. A text of
    // 300 characters gives 255 at size 256, then 300 at size 512, which is below 511 and is
    // returned. A text of exactly 255 also takes a second round. At 1 << 20 the loop ends with
    // whatever was read, so a longer text comes back cut.
    if (n < size - 1 || size >= (1 << 20)) return CString(buffer.data(), n);
  }
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  return SetItem(item, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(data));
}

// Returns 0 when the item cannot be read, which looks the same as a stored 0; use GetItem where
// the difference matters.
DWORD_PTR CListCtrl::GetItemData(int item) const {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
}

// mask picks the state bits to change and state gives their new values. State 0 with mask
// LVIS_SELECTED therefore deselects the item and leaves its focus as it was.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(
      SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

// The search starts after item, so -1 starts it at the first one, and the result is -1 when
// nothing matches. The flags go in the low word of lParam, cut to 16 bits.
int CListCtrl::GetNextItem(int item, int flags) const {
  return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item),
                                      MAKELPARAM(static_cast<WORD>(flags), 0)));
}

UINT CListCtrl::GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }

// Adding 1 keeps index 0 apart from the end: a first selected item 0 gives position 1, and "none",
// which is -1, gives null.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  const int first = GetNextItem(-1, LVNI_SELECTED);
  return reinterpret_cast<POSITION>(static_cast<std::intptr_t>(first + 1));
}

// Returns the item pos stands for and moves pos to the next selected one. With items 2 and 5
// selected, pos 3 returns 2 and becomes 6; the next call returns 5 and pos becomes null. Stop
// there: a null pos returns -1 and is set to the first selected item again. A position is just an
// index, so inserting or deleting items during the walk makes it stand for a different item.
int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  const auto index = static_cast<int>(reinterpret_cast<std::intptr_t>(pos)) - 1;
  const int next = GetNextItem(index, LVNI_SELECTED);
  pos = reinterpret_cast<POSITION>(static_cast<std::intptr_t>(next + 1));
  return index;
}

int CListCtrl::FindItem(LVFINDINFOW* find, int start) const {
  return static_cast<int>(
      SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(find)));
}

BOOL CListCtrl::EnsureVisible(int item, BOOL partialOk) {
  return static_cast<BOOL>(
      SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), static_cast<LPARAM>(partialOk)));
}

// The caller's data goes in wParam and the function in lParam. As in Windows, compare receives the
// two items' lParam values, those SetItemData stores, so they must be set before sorting.
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
  return static_cast<BOOL>(
      SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
}

// Differs from SortItems in what compare receives: the two items' indexes, so it can look up their
// texts and needs no item data.
BOOL CListCtrl::SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data) {
  return static_cast<BOOL>(
      SendMessage(LVM_SORTITEMSEX, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
}

// The zero wParam means no mask, so the whole extended style is replaced. To add one bit, combine
// it with GetExtendedStyle() first.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}

DWORD CListCtrl::GetExtendedStyle() const {
  return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

HIMAGELIST CListCtrl::SetImageList(HIMAGELIST list, int kind) {
  return reinterpret_cast<HIMAGELIST>(
      SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}

// MFC hands back a temporary object for the old list; the layer has no temporary-object map
// for image lists, so the caller gets null and keeps its own objects, as most code does.
CImageList* CListCtrl::SetImageList(CImageList* list, int kind) {
  // The old handle returned by this call is dropped; use the handle overload to get it. The
  // control is given the bare handle, which ~CImageList destroys, so the object must live as long
  // as the control uses the list.
  SetImageList(list != nullptr ? list->m_hImageList : nullptr, kind);
  return nullptr;
}

HIMAGELIST CListCtrl::GetImageList(int kind) const {
  return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(kind)));
}

// ---- CTreeCtrl ------------------------------------------------------------------------------

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::CreateEx(0, WC_TREEVIEWW, u"", style | WS_CHILD, rect, parent, id);
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCTW* insert) {
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
}

// The common end of the loose-value overloads. parent and after place the new item, while mask
// decides which of the remaining values the control reads.
HTREEITEM CTreeCtrl::InsertItem(UINT mask, const WCHAR* text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM lParam, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCTW is{};
  is.hParent = parent;
  is.hInsertAfter = after;
  is.item.mask = mask;
  is.item.pszText = const_cast<WCHAR*>(text);
  is.item.iImage = image;
  is.item.iSelectedImage = selectedImage;
  is.item.state = state;
  is.item.stateMask = stateMask;
  is.item.lParam = lParam;
  return InsertItem(&is);
}

HTREEITEM CTreeCtrl::InsertItem(const WCHAR* text, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(const WCHAR* text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0,
                    parent, after);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}

// Deleting TVI_ROOT, which stands above the top-level items, removes the whole tree in one
// message.
BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }

BOOL CTreeCtrl::GetItem(TVITEMW* item) const {
  return static_cast<BOOL>(SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(TVITEMW* item) {
  return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}

// Reads with a growing buffer as the list's version does, but TVM_GETITEMW reports success and not
// a length, so the length is found by scanning for the null. A failed read gives an empty string,
// the same as an item without text.
CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  for (int size = 256;; size *= 2) {
    std::vector<WCHAR> buffer(static_cast<std::size_t>(size), u'\0');
    // Filled anew on each round because pszText and cchTextMax must describe the new buffer.
    TVITEMW it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer.data();
    it.cchTextMax = size;
    if (!GetItem(&it)) return CString();
    const auto n = static_cast<int>(std::char_traits<char16_t>::length(buffer.data()));
    if (n < size - 1 || size >= (1 << 20)) return CString(buffer.data(), n);
  }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const WCHAR* text) {
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = const_cast<WCHAR*>(text);
  return SetItem(&it);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEMW it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  TVITEMW it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  it.lParam = static_cast<LPARAM>(data);
  return SetItem(&it);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  return static_cast<UINT>(SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

// On FALSE image and selectedImage are left as the caller had them.
BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
  TVITEMW it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = item;
  if (!GetItem(&it)) return FALSE;
  image = it.iImage;
  selectedImage = it.iSelectedImage;
  return TRUE;
}

// Writes both indexes together. To change one, fetch the pair with GetItemImage and pass the other
// back.
BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  TVITEMW it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = item;
  it.iImage = image;
  it.iSelectedImage = selectedImage;
  return SetItem(&it);
}

UINT CTreeCtrl::GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
  if (rect == nullptr) return FALSE;
  // The caller's rectangle is overwritten before the message goes out, so after FALSE its earlier
  // contents are gone. Copying bytes avoids writing a handle through a pointer of the wrong type.
  std::memcpy(rect, &item, sizeof item);  // the item goes in the rectangle's memory
  return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect)));
}

// FALSE covers both an item without children and one that could not be read. A nonzero cChildren
// of whatever value counts as having children.
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  TVITEMW it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = item;
  return GetItem(&it) && it.cChildren != 0 ? TRUE : FALSE;
}

BOOL CTreeCtrl::Select(HTREEITEM item, UINT code) {
  return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}

// Keeps edit_ on the window being edited. The same handle as before returns the object unchanged;
// a new one is attached after the old is detached, since an object holds one window at a time. A
// null handle returns null and leaves edit_ as it was.
CEdit* CTreeCtrl::AttachedEdit(HWND edit) const {
  if (edit == nullptr) return nullptr;
  if (edit_.m_hWnd != edit) {
    edit_.Detach();
    if (!edit_.Attach(edit)) return static_cast<CEdit*>(CWnd::FromHandle(edit));
  }
  return &edit_;
}

// Null means that the control opened no edit window, so check the result before using it.
CEdit* CTreeCtrl::EditLabel(HTREEITEM item) {
  return AttachedEdit(reinterpret_cast<HWND>(SendMessage(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item))));
}

CEdit* CTreeCtrl::GetEditControl() const {
  return AttachedEdit(reinterpret_cast<HWND>(SendMessage(TVM_GETEDITCONTROL)));
}

BOOL CTreeCtrl::EndEditLabelNow(BOOL cancel) {
  return static_cast<BOOL>(SendMessage(TVM_ENDEDITLABELNOW, static_cast<WPARAM>(cancel)));
}

HIMAGELIST CTreeCtrl::SetImageList(HIMAGELIST list, int kind) {
  return reinterpret_cast<HIMAGELIST>(
      SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int kind) {
  SetImageList(list != nullptr ? list->m_hImageList : nullptr, kind);
  return nullptr;
}

HIMAGELIST CTreeCtrl::GetImageList(int kind) const {
  return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(kind)));
}
