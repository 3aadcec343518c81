#pragma once
// Report-list helpers of the Guest program's panes: localised column titles, a row in one
// call, and image lists from the program's bitmap resources.

#include "platform/gdi/gdi_types.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ui_types.h"

class CListCtrl;

// The longest column title SetListColumnTitle writes.
inline constexpr int kListColumnTitleMax = 300;

// Reads the report column, titles it LoadUiString(stringId) cut to 300 characters and
// writes it back; false when the column cannot be read or written.
bool SetListColumnTitle(CListCtrl& list, int column, UINT stringId);

// Widens the report column so that its whole title shows in the list's font (the title
// plus the header's margins); a column wide enough already keeps its width. False when the
// column cannot be read.
bool FitListColumnToTitle(CListCtrl& list, int column);

// Inserts a row at `row` with text0, the item data and, when image >= 0, the image; then
// the texts of sub-items 1..5 in order, up to the first null. The inserted row's index;
// -1 and nothing inserted when text0 is null.
int ListViewInsertRow(CListCtrl& list, int row, int image, LPARAM itemData, const WCHAR* text0,
                      const WCHAR* text1 = nullptr, const WCHAR* text2 = nullptr,
                      const WCHAR* text3 = nullptr, const WCHAR* text4 = nullptr,
                      const WCHAR* text5 = nullptr);

// A new image list (ILC_* colour flags) holding the bitmap resource's images, the mask
// colour transparent; `plain` adds it with mask colour 0. Null when the list cannot be
// made or the bitmap does not load. The caller owns the list.
HIMAGELIST CreateImageListFromBitmap(UINT bitmapId, int imageWidth, int imageHeight, UINT colorFlags,
                                     COLORREF maskColor, int initialCount, int growBy, bool plain);
