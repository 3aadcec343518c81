#pragma once
// The drawing layer with the Windows GDI's names, signatures and behaviour: device
// contexts draw on 32-bit images, objects live behind checked handles, and stale handles
// fail cleanly with the Windows error numbers. Calls may come from any thread; a DC is
// used by one thread at a time, as on Windows.

#include "platform/gdi/gdi_types.h"

// ---- rectangles (the user32 helpers every drawing caller uses) ---------------------------
PGR_GDI_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
PGR_GDI_API BOOL SetRectEmpty(RECT* rect);
PGR_GDI_API BOOL CopyRect(RECT* dest, const RECT* source);
PGR_GDI_API BOOL InflateRect(RECT* rect, int dx, int dy);
PGR_GDI_API BOOL OffsetRect(RECT* rect, int dx, int dy);
// FALSE and an empty result when the rectangles do not overlap.
PGR_GDI_API BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b);
PGR_GDI_API BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b);
PGR_GDI_API BOOL SubtractRect(RECT* dest, const RECT* a, const RECT* b);
PGR_GDI_API BOOL EqualRect(const RECT* a, const RECT* b);
PGR_GDI_API BOOL IsRectEmpty(const RECT* rect);
PGR_GDI_API BOOL PtInRect(const RECT* rect, POINT point);

// ---- arithmetic ---------------------------------------------------------------------------
// (a * b) / c with a 64-bit intermediate, rounded half away from zero; -1 when c is 0 or
// the result does not fit.
PGR_GDI_API int MulDiv(int number, int numerator, int denominator);

// ---- objects -------------------------------------------------------------------------------
PGR_GDI_API HGDIOBJ GetStockObject(int index);
// Stock objects and system-colour brushes answer TRUE and stay; a bitmap still selected
// into a DC is refused (FALSE); a pen, brush or font still selected stays usable by that DC
// until deselected, but its handle is gone at once.
PGR_GDI_API BOOL DeleteObject(HGDIOBJ object);
PGR_GDI_API int GetObjectW(HGDIOBJ object, int size, void* buffer);
PGR_GDI_API DWORD GetObjectType(HGDIOBJ object);
// Returns the previously selected object of that kind; null on failure (a bitmap that is
// already selected into another DC, a bitmap into a DC that is not a memory DC, a stale
// handle).
PGR_GDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PGR_GDI_API HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// ---- device contexts ------------------------------------------------------------------------
// A memory DC starts with a 1x1 monochrome bitmap selected, as on Windows; selecting a
// bitmap replaces it and selecting it back (the value SelectObject returned) restores it.
PGR_GDI_API HDC CreateCompatibleDC(HDC dc);
PGR_GDI_API BOOL DeleteDC(HDC dc);
PGR_GDI_API int SaveDC(HDC dc);
PGR_GDI_API BOOL RestoreDC(HDC dc, int saved);
PGR_GDI_API int GetDeviceCaps(HDC dc, int index);

PGR_GDI_API COLORREF SetTextColor(HDC dc, COLORREF color);
PGR_GDI_API COLORREF GetTextColor(HDC dc);
PGR_GDI_API COLORREF SetBkColor(HDC dc, COLORREF color);
PGR_GDI_API COLORREF GetBkColor(HDC dc);
PGR_GDI_API int SetBkMode(HDC dc, int mode);
PGR_GDI_API int GetBkMode(HDC dc);
PGR_GDI_API UINT SetTextAlign(HDC dc, UINT align);
PGR_GDI_API UINT GetTextAlign(HDC dc);
PGR_GDI_API int SetROP2(HDC dc, int rop2);
PGR_GDI_API int GetROP2(HDC dc);
PGR_GDI_API int SetStretchBltMode(HDC dc, int mode);
PGR_GDI_API int GetStretchBltMode(HDC dc);
PGR_GDI_API COLORREF SetDCBrushColor(HDC dc, COLORREF color);
PGR_GDI_API COLORREF GetDCBrushColor(HDC dc);
PGR_GDI_API COLORREF SetDCPenColor(HDC dc, COLORREF color);
PGR_GDI_API COLORREF GetDCPenColor(HDC dc);

PGR_GDI_API BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
PGR_GDI_API BOOL GetViewportOrgEx(HDC dc, POINT* origin);
PGR_GDI_API BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous);
PGR_GDI_API BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
PGR_GDI_API BOOL GetBrushOrgEx(HDC dc, POINT* origin);

// Clipping by rectangles in logical units; results are the region kinds
// (NULLREGION, SIMPLEREGION, COMPLEXREGION) or ERROR.
PGR_GDI_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
PGR_GDI_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
PGR_GDI_API int GetClipBox(HDC dc, RECT* box);
// Removes the clipping the program set (the base clip of a window's DC stays).
PGR_GDI_API int SelectClipRgn(HDC dc, HRGN region);

// ---- bitmaps -----------------------------------------------------------------------------
// Compatible bitmaps are 32 bits per pixel, except from a memory DC whose selected bitmap
// is monochrome, as on Windows.
PGR_GDI_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 1 and 32 bits per pixel; rows of the initial bits are padded to 16 bits as Windows'.
PGR_GDI_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                                 const void* bits);
// Any layout SetDIBits takes, DIB_RGB_COLORS only, fresh memory zeroed. The pixel memory
// stays valid until the bitmap is deleted; rows are bottom-up for a positive biHeight.
// Drawing and direct writes may interleave freely; drawing on 1, 4 or 8 bits keeps to the
// colour table (nearest entry).
PGR_GDI_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                     HANDLE section, DWORD offset);
PGR_GDI_API BOOL GdiFlush();
// Uncompressed DIBs of 1, 4, 8, 16 (5-5-5, or bit fields), 24 and 32 bits, DIB_RGB_COLORS
// only. Scan line `start` is the bottom row of a bottom-up DIB and the top row of a top-down
// one; rows are padded to 4 bytes. Both answer the number of scan lines copied, 0 with
// ERROR_INVALID_PARAMETER for a header they do not take (nothing is written then).
PGR_GDI_API int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                          const BITMAPINFO* info, UINT usage);
// With `bits` null and biBitCount 0, describes the bitmap's own format; with `bits` null and a
// depth, fills biSizeImage and the colour table. For 1, 4 and 8 bits the colour table is
// written (black and white; the 16 VGA colours; a 6x6x6 cube and greys) and each pixel
// takes its nearest entry.
PGR_GDI_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits,
                          BITMAPINFO* info, UINT usage);

// ---- logical palettes ------------------------------------------------------------------------
// The display is true colour: realising a palette maps nothing into a system palette, and a
// colour always shows as itself. Palettes name colours by index: a DIB header with
// DIB_PAL_COLORS (CreateDIBSection, SetDIBits) holds 16-bit indices into the DC's selected
// palette in place of its colour table, and the DIB's pixels show through the palette's
// colours as they are at that call. GetDIBits with DIB_PAL_COLORS writes the indices 0 to
// n - 1 of the palette's first n = min(size, 2^depth) entries and maps each pixel to the
// nearest of them.
struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
inline constexpr WORD kLogPaletteVersion = 0x300;
inline constexpr BYTE PC_RESERVED = 0x01;
inline constexpr BYTE PC_EXPLICIT = 0x02;
inline constexpr BYTE PC_NOCOLLAPSE = 0x04;

// 1 to 1024 entries of version 0x300; else null with ERROR_INVALID_PARAMETER.
PGR_GDI_API HPALETTE CreatePalette(const LOGPALETTE* palette);
// `entries` null: the number of entries. Otherwise the number copied or set (the range is
// cut to the palette), 0 when `start` is past the end or for a stale handle.
PGR_GDI_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
PGR_GDI_API UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                                   const PALETTEENTRY* entries);
// New entries are black; 1 to 1024 entries.
PGR_GDI_API BOOL ResizePalette(HPALETTE palette, UINT count);
// The entry nearest `color`; CLR_INVALID for a stale handle.
PGR_GDI_API UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
// Returns the previously selected palette (DEFAULT_PALETTE at first), null on failure.
PGR_GDI_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// 0 entries mapped on the true-colour display; GDI_ERROR for a stale DC.
PGR_GDI_API UINT RealizePalette(HDC dc);
// The colour table of the 1-, 4- or 8-bit DIB section selected into a memory DC. Both
// answer the number of entries read or written (the range is cut to 2^depth), 0 when
// nothing is selected that has a table. Setting an entry recolours every pixel that holds
// its index.
PGR_GDI_API UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colours);
PGR_GDI_API UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colours);


// ---- fonts and text ------------------------------------------------------------------------
PGR_GDI_API HFONT CreateFontIndirectW(const LOGFONTW* font);
PGR_GDI_API HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight,
                              DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                              DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                              DWORD pitchAndFamily, LPCWSTR face);
PGR_GDI_API BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
PGR_GDI_API BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
PGR_GDI_API int GetTextFaceW(HDC dc, int count, LPWSTR face);

PGR_GDI_API BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
// Extra spacing after every character, and `breakExtra` pixels spread over the next
// `breakCount` break characters (spaces) of each string, the first ones getting the
// remainder. TextOutW and ExtTextOutW without `dx` place their characters by them. The
// extra spacing answers its previous value (0x80000000 for a stale DC).
PGR_GDI_API int SetTextCharacterExtra(HDC dc, int extra);
PGR_GDI_API int GetTextCharacterExtra(HDC dc);
PGR_GDI_API BOOL SetTextJustification(HDC dc, int breakExtra, int breakCount);
// `dx`, when given, holds one advance per character (UTF-16 unit) and places each one.
PGR_GDI_API BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                             UINT length, const INT* dx);
// length -1: the text ends at its terminating zero. Returns the text's height (from the
// rectangle's top to the bottom of the text with DT_VCENTER or DT_BOTTOM), 0 on failure.
PGR_GDI_API int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);

// ---- drawing ---------------------------------------------------------------------------------
PGR_GDI_API HBRUSH CreateSolidBrush(COLORREF color);
PGR_GDI_API HBRUSH CreateHatchBrush(int hatch, COLORREF color);
PGR_GDI_API HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// Pattern brushes copy their picture: the bitmap or packed DIB may go at once. The pattern
// is laid from the DC's brush origin; a monochrome one paints its black pixels in the DC's
// text colour and its white ones in the background colour. A packed DIB is a BITMAPINFO
// header, its colour table and its rows (DIB_RGB_COLORS only).
PGR_GDI_API HBRUSH CreatePatternBrush(HBITMAP bitmap);
PGR_GDI_API HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
// The colour the DC's surface stores for `color`: itself on colour surfaces, black or
// white on monochrome ones.
PGR_GDI_API COLORREF GetNearestColor(HDC dc, COLORREF color);
PGR_GDI_API HPEN CreatePen(int style, int width, COLORREF color);
PGR_GDI_API HPEN CreatePenIndirect(const LOGPEN* pen);

// One fixed table (Windows 7 defaults), so pictures do not depend on a desktop theme.
PGR_GDI_API DWORD GetSysColor(int index);
// Shared brushes, never deleted (DeleteObject leaves them). Null for an index outside the
// table.
PGR_GDI_API HBRUSH GetSysColorBrush(int index);

// `brush` may be a system colour index + 1 in place of a handle, as Windows allows.
PGR_GDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
PGR_GDI_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
PGR_GDI_API BOOL InvertRect(HDC dc, const RECT* rect);
// Dotted frame drawn by inverting, so a second call with the same rectangle removes it.
PGR_GDI_API BOOL DrawFocusRect(HDC dc, const RECT* rect);
PGR_GDI_API BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
PGR_GDI_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
PGR_GDI_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
PGR_GDI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
PGR_GDI_API BOOL GetCurrentPositionEx(HDC dc, POINT* position);
// The end point itself is not drawn, as on Windows.
PGR_GDI_API BOOL LineTo(HDC dc, int x, int y);
PGR_GDI_API BOOL Polyline(HDC dc, const POINT* points, int count);
PGR_GDI_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
PGR_GDI_API COLORREF GetPixel(HDC dc, int x, int y);

// Every ternary raster operation. Between kinds of surface, the source is converted
// first: a monochrome source takes the destination DC's text colour for 0 bits and its
// background colour for 1 bits; a colour source going to a monochrome surface is white where
// it equals the source DC's background colour (as the source surface stores that colour)
// and black elsewhere.
PGR_GDI_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                        int sy, DWORD rop);
PGR_GDI_API BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                            int sy, int sw, int sh, DWORD rop);
PGR_GDI_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// Copies (stretching when the extents differ) all but the source pixels of colour
// `transparent`. Negative extents are refused; source pixels outside its surface are skipped.
PGR_GDI_API BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                                int sy, int sw, int sh, UINT transparent);
// Source over destination with a constant alpha, and with AC_SRC_ALPHA the source's own
// premultiplied alpha (the fourth byte of its 32-bit pixels). Refuses negative extents, a
// source rectangle not wholly inside the source surface and any other blend operation, flag
// or format.
PGR_GDI_API BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                            int sy, int sw, int sh, BLENDFUNCTION blend);

// ---- icons and cursors -------------------------------------------------------------------
// Only the system's icons (instance null, IDI_*): our own 32x32 pictures, shared, never
// destroyed. Module icons come through the resource layer.
PGR_GDI_API HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// Only the system's cursors (instance null, IDC_*); the window layer turns them into the
// matching pointer shapes.
PGR_GDI_API HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
PGR_GDI_API BOOL DestroyIcon(HICON icon);
PGR_GDI_API BOOL DestroyCursor(HCURSOR cursor);
PGR_GDI_API HICON CopyIcon(HICON icon);
// Fills fresh bitmaps (the caller deletes them): a 32-bit colour bitmap and a monochrome
// mask (1 = transparent).
PGR_GDI_API BOOL GetIconInfo(HICON icon, ICONINFO* info);
PGR_GDI_API HICON CreateIconIndirect(const ICONINFO* info);
PGR_GDI_API BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
PGR_GDI_API BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                            HBRUSH flickerFree, UINT flags);

// ---- regions: creation from rectangles (the rest in the block at the end) -------------------------
PGR_GDI_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
PGR_GDI_API HRGN CreateRectRgnIndirect(const RECT* rect);

namespace pgr::gdi {

// The base of dialog units: the average width of the 52 letters A..Z, a..z in the DC's
// font, rounded as Windows does for dialogs.
PGR_GDI_API int AverageCharWidth(HDC dc);

// The screen GetDeviceCaps reports (HORZRES, VERTRES): 1920x1080 unless the window layer
// pins another, so that it agrees with GetSystemMetrics.
PGR_GDI_API void SetScreenSize(int width, int height);

// Where a colour bitmap's pixels live, for code that writes decoded pixels straight into
// them rather than through a DIB and a blit: the top row, the step from a row to the one
// below it (negative for a bottom-up DIB section), the size, and the bytes of a pixel: 4
// for a bitmap compatible with the display and a 32-bit top-down DIB section (blue,
// green, red and 0xFF, which must stay 0xFF), 3 for a 24-bit DIB section (blue, green,
// red). FALSE for any other bitmap: monochrome ones and other DIB layouts. The memory
// stays put until the bitmap is deleted or handed to another call of the layer; writes
// need no flush, as for a DIB section.
struct BitmapMemory {
  BYTE* top = nullptr;
  LONG_PTR stride = 0;
  int width = 0;
  int height = 0;
  int pixelBytes = 0;
};
PGR_GDI_API BOOL GetBitmapMemory(HBITMAP bitmap, BitmapMemory* memory);

// Number of live objects of the layer (DCs, fonts, brushes, pens, bitmaps, icons,
// regions), stock objects excluded: tests use it to find leaked handles.
PGR_GDI_API int LiveObjectCount();

}  // namespace pgr::gdi

// ---- regions and gradients -------------------------------------------------------------------
// Regions are sets of pixels kept as y-x bands: rows of equal height, each a sorted list of
// disjoint spans, vertically neighbouring rows with equal spans merged. Their rectangle lists
// (GetRegionData) follow that order, so counts and sizes are what callers sizing buffers
// expect. Coordinates are device units for clipping calls and logical units for painting
// calls, as on Windows. The kinds answered are NULLREGION, SIMPLEREGION, COMPLEXREGION or
// ERROR (0).

inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;
inline constexpr DWORD RDH_RECTANGLES = 1;

struct RGNDATAHEADER {
  DWORD dwSize;    // 32
  DWORD iType;     // RDH_RECTANGLES
  DWORD nCount;    // rectangles that follow
  DWORD nRgnSize;  // bytes of those rectangles
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];  // nCount RECTs
};
static_assert(sizeof(RGNDATAHEADER) == 32);

struct XFORM {
  float eM11;
  float eM12;
  float eM21;
  float eM22;
  float eDx;
  float eDy;
};

// Fewer than 2 points, a null array or a fill mode other than ALTERNATE and WINDING fail
// with ERROR_INVALID_PARAMETER. A pixel belongs to the region when its top-left corner lies
// inside the polygon, left and top edges included, right and bottom ones excluded, so the
// outline of a rectangle gives the same pixels as CreateRectRgn.
PGR_GDI_API HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
PGR_GDI_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// `dest` must be an existing region; it may also be one of the sources. RGN_COPY reads
// `source1` only.
PGR_GDI_API int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode);
// An empty region answers NULLREGION and an all-zero box.
PGR_GDI_API int GetRgnBox(HRGN region, RECT* box);
// ERROR and the region unchanged when it would leave the coordinate range (+-2^27).
PGR_GDI_API int OffsetRgn(HRGN region, int dx, int dy);
PGR_GDI_API BOOL PtInRegion(HRGN region, int x, int y);
// Whether any pixel of the rectangle (right and bottom excluded, corners in either order)
// lies in the region.
PGR_GDI_API BOOL RectInRegion(HRGN region, const RECT* rect);
// Same pixels. ERROR (0) with ERROR_INVALID_HANDLE for a stale handle.
PGR_GDI_API BOOL EqualRgn(HRGN a, HRGN b);
// With `data` null: the bytes needed (32-byte header plus 16 per rectangle). With a buffer
// of `size` bytes: the bytes written when the whole list fits, else 0 and
// ERROR_INVALID_PARAMETER, nothing written -- a 2000-byte buffer holds up to 123 rectangles.
PGR_GDI_API DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data);
// The union of the listed rectangles (corners in either order, empty ones ignored). `size`
// is the bytes of `data`; a header other than RDH_RECTANGLES of 32 bytes, or a count that
// does not fit in `size`, fails with ERROR_INVALID_PARAMETER. `transform` may be null or
// a whole-pixel translation; other transforms are refused the same way.
PGR_GDI_API HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data);

// Painting calls: the region in logical units, within the DC's clip. FillRgn and FrameRgn
// copy the brush (a system colour index + 1 is taken, as by FillRect); PaintRgn uses the
// selected brush under the DC's mix mode; InvertRgn inverts.
PGR_GDI_API BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
// The region's pixels that are within `width` columns or `height` rows of its outside.
// Extents below 1 fail with ERROR_INVALID_PARAMETER.
PGR_GDI_API BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
PGR_GDI_API BOOL InvertRgn(HDC dc, HRGN region);
PGR_GDI_API BOOL PaintRgn(HDC dc, HRGN region);

// Clipping through regions (device units). RGN_COPY with a null region removes the
// program's clip; every other mode needs a region and combines it with the current clip,
// the whole surface when there is none. Answers the kind of the clip within the surface.
PGR_GDI_API int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
// 1 and a copy of the program's clip (within the surface) in `region`, 0 when the DC has
// none (the region is left as it is), -1 for a stale handle.
PGR_GDI_API int GetClipRgn(HDC dc, HRGN region);

namespace pgr::gdi {
// The rectangle list of the union of `count` rectangles (corners in either order, overlaps
// and empty ones allowed), in the banding GetRegionData gives. Writes up to `capacity` of
// them and answers how many there are; -1 with ERROR_INVALID_PARAMETER for bad arguments.
PGR_GDI_API int BandRectangles(const RECT* rects, int count, RECT* out, int capacity);
}  // namespace pgr::gdi

// Gradients. Colours are 16 bits a channel, of which the top 8 are drawn; the alpha channel
// is not written (surfaces here are opaque: every drawing call leaves alpha at 255).
using COLOR16 = USHORT;
struct TRIVERTEX {
  LONG x;
  LONG y;
  COLOR16 Red;
  COLOR16 Green;
  COLOR16 Blue;
  COLOR16 Alpha;
};
struct GRADIENT_RECT {
  ULONG UpperLeft;
  ULONG LowerRight;
};
struct GRADIENT_TRIANGLE {
  ULONG Vertex1;
  ULONG Vertex2;
  ULONG Vertex3;
};
inline constexpr ULONG GRADIENT_FILL_RECT_H = 0x00;
inline constexpr ULONG GRADIENT_FILL_RECT_V = 0x01;
inline constexpr ULONG GRADIENT_FILL_TRIANGLE = 0x02;
inline constexpr ULONG GRADIENT_FILL_OP_FLAG = 0xFF;

// `mesh` holds `meshCount` GRADIENT_RECTs (the two modes RECT_H and RECT_V) or
// GRADIENT_TRIANGLEs. A rectangle covers its two vertices' box, right and bottom excluded;
// the colour runs from the first vertex's at the left (top) edge towards the second's,
// linearly per channel, so the last column (row) falls one step short of it. A triangle
// covers the pixels whose top-left corner lies inside it (left and top edges included),
// each coloured by linear interpolation of its three vertices. Any index at or beyond
// `vertexCount`, a null array or another mode fails with ERROR_INVALID_PARAMETER before
// anything is drawn. Drawn within the DC's clip, in logical units.
PGR_GDI_API BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount,
                              const void* mesh, ULONG meshCount, ULONG mode);
