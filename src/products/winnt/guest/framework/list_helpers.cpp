#include "products/winnt/guest/framework/list_helpers.h"

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/dlg_base.h"

bool SetListColumnTitle(CListCtrl& list, int column, UINT stringId) {
  WCHAR buffer[kListColumnTitleMax + 1] = {};
  LVCOLUMNW entry{};
  entry.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
  entry.pszText = buffer;
  entry.cchTextMax = kListColumnTitleMax + 1;
  if (!list.GetColumn(column, &entry)) return false;
  std::u16string title = LoadUiString(stringId).str().substr(0, kListColumnTitleMax);
  entry.mask = LVCF_TEXT;
  entry.pszText = title.data();
  return list.SetColumn(column, &entry) != FALSE;
}

bool FitListColumnToTitle(CListCtrl& list, int column) {
  // What a header keeps free beside a title: a margin at each end and room for the sort
  // arrow, which the title must not run under either.
  constexpr int kTitleMargins = 24;
  WCHAR buffer[kListColumnTitleMax + 1] = {};
  LVCOLUMNW entry{};
  entry.mask = LVCF_TEXT;
  entry.pszText = buffer;
  entry.cchTextMax = kListColumnTitleMax + 1;
  if (!list.GetColumn(column, &entry)) return false;
  const HWND window = list.GetSafeHwnd();
  HDC dc = GetDC(window);
  if (!dc) return false;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  const std::u16string title = buffer;
  GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  const int needed = static_cast<int>(size.cx) + kTitleMargins;
  if (list.GetColumnWidth(column) < needed) list.SetColumnWidth(column, needed);
  return true;
}

int ListViewInsertRow(CListCtrl& list, int row, int image, LPARAM itemData, const WCHAR* text0,
                      const WCHAR* text1, const WCHAR* text2, const WCHAR* text3,
                      const WCHAR* text4, const WCHAR* text5) {
  if (!text0) return -1;
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0u);
  item.iItem = row;
  item.pszText = const_cast<WCHAR*>(text0);
  item.lParam = itemData;
  item.iImage = image;
  const int index = list.InsertItem(&item);
  if (index < 0) return index;
  const WCHAR* rest[] = {text1, text2, text3, text4, text5};
  for (int sub = 0; sub < 5 && rest[sub]; ++sub) list.SetItemText(index, sub + 1, rest[sub]);
  return index;
}

HIMAGELIST CreateImageListFromBitmap(UINT bitmapId, int imageWidth, int imageHeight, UINT colorFlags,
                                     COLORREF maskColor, int initialCount, int growBy, bool plain) {
  HBITMAP bitmap = pgr::ui::LoadBitmapResource(AfxGetResourceHandle(), bitmapId);
  if (!bitmap) return nullptr;
  HIMAGELIST list = ImageList_Create(imageWidth, imageHeight, colorFlags | ILC_MASK, initialCount, growBy);
  if (!list) {
    DeleteObject(bitmap);
    return nullptr;
  }
  const int added = ImageList_AddMasked(list, bitmap, plain ? COLORREF{0} : maskColor);
  DeleteObject(bitmap);
  if (added < 0) {
    ImageList_Destroy(list);
    return nullptr;
  }
  return list;
}

// ---- CDlgBase's list operations (they need the list view) ------------------------------------

int CDlgBase::AddColumn(CListCtrl& list, int column, UINT titleStringId, int format, int width,
                        int subItem) {
  if (m_nColumnCount >= kDlgMaxColumns) return -1;
  const int index = list.InsertColumn(column, LoadUiString(titleStringId), format, width, subItem);
  if (index < 0) return -1;
  m_columns[m_nColumnCount] = DlgColumnEntry{titleStringId, index};
  ++m_nColumnCount;
  return index;
}

void CDlgBase::OnColumnClick(NMHDR* header, LRESULT* result) {
  const auto* click = reinterpret_cast<const NMLISTVIEW*>(header);
  if (click && click->iItem == -1 && click->iSubItem != -1) SetSortColumn(click->iSubItem, true);
  if (result) *result = 0;
}
