#pragma once
// Image lists: rows of equally sized pictures kept with their transparency, drawn onto any
// DC and shown by the list and tree views. A bitmap wider than the list's cell adds one
// picture per whole cell (a strip); with ILC_MASK the mask bitmap (white = transparent) or
// the mask colour of ImageList_AddMasked makes pixels transparent, without it every pixel
// is opaque. Handles are checked: a destroyed list fails with ERROR_INVALID_HANDLE.
// GUI thread only. Qt-free.

#include "platform/ui/commctl_types.h"

PGR_UI_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
PGR_UI_API BOOL ImageList_Destroy(HIMAGELIST list);
PGR_UI_API int ImageList_GetImageCount(HIMAGELIST list);
// Grows with empty (transparent) pictures or cuts the list.
PGR_UI_API BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count);
PGR_UI_API BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Changes the cell size and empties the list, as Windows does.
PGR_UI_API BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy);

// The index of the first picture added, or -1.
PGR_UI_API int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of `maskColor` become transparent (in a list with ILC_MASK).
PGR_UI_API int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor);
// index -1 appends; returns the index replaced or added, or -1. The icon is scaled to the cell.
PGR_UI_API int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
PGR_UI_API BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// index -1 removes every picture.
PGR_UI_API BOOL ImageList_Remove(HIMAGELIST list, int index);
inline BOOL ImageList_RemoveAll(HIMAGELIST list) { return ImageList_Remove(list, -1); }

// CLR_NONE (the default) draws masked pixels transparent; a colour fills them with it under
// ILD_NORMAL.
PGR_UI_API COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
PGR_UI_API COLORREF ImageList_GetBkColor(HIMAGELIST list);

// ILD_NORMAL, ILD_TRANSPARENT (masked pixels leave the DC as it was), ILD_MASK (the mask
// in black and white). ILD_BLEND25 / ILD_BLEND50 mix a quarter / a half of the blend
// colour into the picture's visible pixels (ImageList_DrawEx's rgbFg; CLR_DEFAULT and
// ImageList_Draw take the highlight colour), as a picture of something not yet done or
// selected shows. INDEXTOOVERLAYMASK(n) in the style draws overlay n over the picture.
PGR_UI_API BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// As ImageList_Draw, scaled to dx x dy (0 = cell size); rgbBk as ImageList_SetBkColor's.
PGR_UI_API BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy,
                                 COLORREF rgbBk, COLORREF rgbFg, UINT style);
// Makes picture `image` overlay number `overlay` (1..15) of the list.
PGR_UI_API BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);
// A new list (32-bit with mask) of one picture: picture i1 of list1 with picture i2 of
// list2 drawn over it at (dx, dy); the cell is large enough for both. Null when either
// picture does not exist.
PGR_UI_API HIMAGELIST ImageList_Merge(HIMAGELIST list1, int i1, HIMAGELIST list2, int i2, int dx, int dy);
// A new icon of the picture (the caller destroys it), or null.
PGR_UI_API HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
// A new list with copies of the pictures.
PGR_UI_API HIMAGELIST ImageList_Duplicate(HIMAGELIST list);
