/*
 * Gives the drawing layer its vocabulary: opaque handle types, plain records that callers fill in
 * or read back, and the numbers that select styles, modes and operations. The executable code is a
 * few inline helpers that pack colours into a DWORD and integer ids into name pointers; the icon
 * and cursor names further down are built with them, so the helpers must stay above. The constants
 * form families that reuse the same small values (PS_DASH and TRANSPARENT are both the int 1), so
 * a number has meaning only with the field or call it belongs to, and the compiler does not catch
 * a mix-up within one type.
 */
#pragma once
// The types, records and constants of the drawing layer with Windows names, widths and
// values: code written for the Windows GDI keeps its structures and numbers, and records
// that carry a colour or a handle in a 32-bit field still hold one.

#include <cstdint>

#include "platform/sys/types.h"

// Keeps a marked function visible outside its shared library even when the build hides symbols by
// default. The attribute syntax is that of GCC and Clang.
#define PGR_GDI_API __attribute__((visibility("default")))

// ---- handles ------------------------------------------------------------------------
// Every drawing handle is a distinct pointer type whose value is a checked id (slot index
// plus generation, below 2^31, never 0) into the layer's object table; a stale or forged
// value fails cleanly. HGDIOBJ is untyped as in strict Windows code, so that any object
// handle passes to SelectObject/DeleteObject and the result is cast back by the caller.
struct HDC__;
// These tags are only declared, never defined here, so a handle cannot be dereferenced through
// them, and passing an HFONT where an HPEN is expected does not compile. Conversion to the untyped
// HGDIOBJ is implicit; the way back needs a cast.
struct HFONT__;
struct HBRUSH__;
struct HPEN__;
struct HBITMAP__;
struct HRGN__;
struct HICON__;
struct HPALETTE__;
using HDC = HDC__*;
using HFONT = HFONT__*;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HBITMAP = HBITMAP__*;
using HRGN = HRGN__*;
using HICON = HICON__*;
using HPALETTE = HPALETTE__*;
// A cursor is an icon with a hot spot, as on Windows: DrawIcon takes either.
using HCURSOR = HICON;
using HGDIOBJ = void*;

using COLORREF = DWORD;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;

// Integer resource names, as Windows passes them in a name pointer's low word.
#ifndef PGR_MAKEINTRESOURCE_DEFINED
#define PGR_MAKEINTRESOURCE_DEFINED
// The result is a number in pointer form and must never be dereferenced; test a name with
// IS_INTRESOURCE before reading it as text.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  // Widening through uintptr_t leaves the bits above the low word zero, which is what
  // IS_INTRESOURCE looks for: id 32512 becomes the pointer value 0x7F00.
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(const void* name) {
  // True for values 0 to 0xFFFF, so a null pointer also counts as an integer name (id 0); a caller
  // that treats null differently must check for it first.
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
#endif

// ---- colours --------------------------------------------------------------------------
// 0x00BBGGRR; the top byte is 0 for a plain colour.
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  // Red lands in the lowest byte: RGB(0x12, 0x34, 0x56) gives 0x00563412. This is the reverse of
  // the 0xFFRRGGBB pixels held in images, so a value crossing between the two must have red and
  // blue exchanged, as ToPixel and FromPixel do.
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
// The three getters ignore the top byte, so the special values below also yield components:
// CLR_INVALID reads as white and CLR_DEFAULT as black. Compare against those values before taking
// a colour apart.
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// RGB leaves the top byte 0, so it can never produce this value or CLR_DEFAULT. CLR_NONE has the
// same bits as CLR_INVALID; only the context tells "no colour" from "failed".
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

// ---- geometry -------------------------------------------------------------------------
struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// Right and bottom are exclusive, as every GDI call treats them.
struct RECT {
  // With exclusive far edges the width is right - left with no + 1: {10, 20, 30, 25} covers 20 by
  // 5 pixels, its last column being 29 and its last row 24. Equal edges make an empty rectangle.
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;
using LPSIZE = SIZE*;

// ---- fonts ----------------------------------------------------------------------------
inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  // The terminating zero takes one of the 32 units, so a face name has at most 31.
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
  // Ascent plus descent. Internal leading lies inside this height and external leading outside it,
  // so the em height is tmHeight - tmInternalLeading: with ascent 13, descent 3 and internal
  // leading 3, the height is 16 and the em 13, which a LOGFONTW asks for as lfHeight -13.
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_EXTRALIGHT = 200;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
// Same value as FW_NORMAL; a switch that lists both names does not compile.
inline constexpr LONG FW_REGULAR = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_EXTRABOLD = 800;
inline constexpr LONG FW_HEAVY = 900;

inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE OEM_CHARSET = 255;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE OUT_TT_PRECIS = 4;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DRAFT_QUALITY = 1;
inline constexpr BYTE PROOF_QUALITY = 2;
inline constexpr BYTE NONANTIALIASED_QUALITY = 3;
inline constexpr BYTE ANTIALIASED_QUALITY = 4;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;
// Pitch and family share the one byte lfPitchAndFamily, pitch in the low two bits and family in
// the high four: FIXED_PITCH | FF_MODERN is 0x31.
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
// Families are numbers in the high four bits, not flags. Mask with 0xF0 and compare: a bare test
// for the FF_SWISS bit (0x20) would also accept FF_MODERN (0x30).
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;
// In tmPitchAndFamily the bit is set for a VARIABLE pitch font (Windows' inverted sense).
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;

// ---- brushes, pens, bitmaps ------------------------------------------------------------
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  // Pointer-sized because its meaning follows lbStyle: an HS_ index for BS_HATCHED, but a bitmap
  // handle for BS_PATTERN and a pointer to a packed DIB for BS_DIBPATTERNPT. Storing it in 32 bits
  // could cut off the pointer.
  ULONG_PTR lbHatch;
};
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;  // x is the width; y unused
  COLORREF lopnColor;
};

inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;
inline constexpr UINT BS_HATCHED = 2;
inline constexpr UINT BS_PATTERN = 3;
inline constexpr UINT BS_DIBPATTERNPT = 6;

inline constexpr int HS_HORIZONTAL = 0;
inline constexpr int HS_VERTICAL = 1;
inline constexpr int HS_FDIAGONAL = 2;
inline constexpr int HS_BDIAGONAL = 3;
inline constexpr int HS_CROSS = 4;
inline constexpr int HS_DIAGCROSS = 5;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_DASHDOT = 3;
inline constexpr int PS_DASHDOTDOT = 4;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;
// Keeps the low four bits, where the style number sits, so other bits combined with a style must
// be masked off before comparing it with the PS_ values.
inline constexpr int PS_STYLE_MASK = 0x0F;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // Bytes from one row to the next, padding included; step through rows with this and not with a
  // size computed from bmWidth.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct RGBQUAD {
  // Blue comes first in memory, so on a little-endian machine an entry read as 32 bits is
  // 0x00RRGGBB, the opposite order to COLORREF. Copying one into the other unchanged swaps red and
  // blue.
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  // Size of the header itself, 40 bytes for this struct. Longer header versions start with the
  // same fields, so the colour table has to be found from this value and not from sizeof.
  DWORD biSize;
  // In pixels. Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and
  // occupy 16.
  LONG biWidth;
  LONG biHeight;  // > 0: bottom-up rows; < 0: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // For 1, 4 and 8 bits, 0 stands for the full table of 2^biBitCount entries, so 0 at 8 bits means
  // 256 colours and not none.
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Declared with one element but really the start of a longer array, so sizeof(BITMAPINFO) is too
  // small for a larger table: 256 colours need 40 + 256 * 4 = 1064 bytes. The same space holds
  // three DWORD masks for BI_BITFIELDS, and 16-bit palette indices in place of RGBQUADs for
  // DIB_PAL_COLORS.
  RGBQUAD bmiColors[1];
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  // Red, green and blue masks, in that order.
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  // Scales the whole source, 0 being transparent and 255 leaving it at full strength. It applies
  // in addition to the per-pixel alpha that AC_SRC_ALPHA turns on, which expects colours already
  // multiplied by their alpha.
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;

// ---- icons ----------------------------------------------------------------------------
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
// DI_MASK | DI_IMAGE. Test the two bits separately, since either can be given alone.
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_COMPAT = 0x0004;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;
inline constexpr UINT DI_NOMIRROR = 0x0010;

// ---- object kinds (GetObjectType) and stock objects -------------------------------------
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
// The numbering has gaps (4 and 9 are not defined here), so these values do not serve as a dense
// index, and they do not match the order of the internal Kind enum.
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
// Index 9 is not defined; code that walks the stock indices from 0 to 19 has to allow for the
// hole.
inline constexpr int OEM_FIXED_FONT = 10;
inline constexpr int ANSI_FIXED_FONT = 11;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEVICE_DEFAULT_FONT = 14;
inline constexpr int DEFAULT_PALETTE = 15;
inline constexpr int SYSTEM_FIXED_FONT = 16;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;

// SelectObject's failure value for regions.
inline HGDIOBJ const HGDI_ERROR = reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(-1));

// ---- DC attributes --------------------------------------------------------------------
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
// Contains the TA_RIGHT bit, so testing that bit alone takes centred text for right-aligned. Mask
// with TA_CENTER and compare the result; TA_BASELINE (24) contains TA_BOTTOM (8) in the same way.
// The alignments with value 0 cannot be tested with & at all.
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// Binary raster operations (SetROP2).
inline constexpr int R2_BLACK = 1;
// Each code minus 1 is a four-bit truth table, the result for pen bit P and destination bit D
// standing at index 2P + D. R2_XORPEN is 7, and 6 is binary 0110: set at indices 1 and 2, where P
// and D differ. R2_COPYPEN is 13, and 12 is 1100: set wherever P is 1.
inline constexpr int R2_NOTMERGEPEN = 2;
inline constexpr int R2_MASKNOTPEN = 3;
inline constexpr int R2_NOTCOPYPEN = 4;
inline constexpr int R2_MASKPENNOT = 5;
inline constexpr int R2_NOT = 6;
inline constexpr int R2_XORPEN = 7;
inline constexpr int R2_NOTMASKPEN = 8;
inline constexpr int R2_MASKPEN = 9;
inline constexpr int R2_NOTXORPEN = 10;
inline constexpr int R2_NOP = 11;
inline constexpr int R2_MERGENOTPEN = 12;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int R2_MERGEPENNOT = 14;
inline constexpr int R2_MERGEPEN = 15;
inline constexpr int R2_WHITE = 16;

// Ternary raster operations (BitBlt, PatBlt).
inline constexpr DWORD SRCCOPY = 0x00CC0020;
// Bits 16 to 23 are the truth table: the result for pattern P, source S and destination D is the
// bit at index 4P + 2S + D. Here 0xEE is binary 11101110, clear only at indices 0 and 4, where S
// and D are both 0, so the operation is S OR D. RopUsesSource and RopUsesPattern find unused
// operands by comparing table bits that differ only in S or only in P.
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD SRCERASE = 0x00440328;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD NOTSRCERASE = 0x001100A6;
inline constexpr DWORD MERGECOPY = 0x00C000CA;
inline constexpr DWORD MERGEPAINT = 0x00BB0226;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD PATPAINT = 0x00FB0A09;
inline constexpr DWORD PATINVERT = 0x005A0049;
// Table 0x55 depends on D alone, so neither a source nor a brush is needed; the constant tables of
// BLACKNESS and WHITENESS need no operand either.
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
// This and CAPTUREBLT are flags added to an operation, outside the table byte. They defeat a plain
// equality test: SRCCOPY | CAPTUREBLT is 0x40CC0020, not SRCCOPY.
inline constexpr DWORD NOMIRRORBITMAP = 0x80000000;
inline constexpr DWORD CAPTUREBLT = 0x40000000;

// StretchBlt modes.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// GetDeviceCaps indices.
inline constexpr int DRIVERVERSION = 0;
inline constexpr int TECHNOLOGY = 2;
// HORZSIZE and VERTSIZE are in millimetres, HORZRES and VERTRES in pixels.
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int SIZEPALETTE = 104;
// Vertical comes before horizontal here, unlike HORZRES and VERTRES, so the pair is easy to swap.
inline constexpr int DESKTOPVERTRES = 117;
inline constexpr int DESKTOPHORZRES = 118;
// Not an index but a value that TECHNOLOGY can answer. Despite its prefix it is no DrawText flag,
// though it equals DT_CENTER.
inline constexpr int DT_RASDISPLAY = 1;

// Clipping results (IntersectClipRect and friends).
inline constexpr int ERROR = 0;
// An empty region is a successful result; only 0 is failure, so a nonzero answer does not mean
// that there is something left to draw.
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
// The one combination here where swapping two different operands changes the result by
// subtraction: the first region minus the second.
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// ---- text output ----------------------------------------------------------------------
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

inline constexpr UINT DT_TOP = 0x00000000;
// DT_TOP and DT_LEFT are 0, the absence of the other alignment bits, so they are recognised only
// by finding those bits clear.
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
// In Windows this and DT_BOTTOM take effect only together with DT_SINGLELINE.
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_TABSTOP = 0x00000080;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_EXTERNALLEADING = 0x00000200;
// Measures instead of drawing: the result goes into the caller's rectangle, which must therefore
// be writable.
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_INTERNAL = 0x00001000;
inline constexpr UINT DT_EDITCONTROL = 0x00002000;
inline constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;
// Lets the ellipsis flags write the shortened text back into the caller's string, so the buffer
// must be writable and have spare room.
inline constexpr UINT DT_MODIFYSTRING = 0x00010000;
inline constexpr UINT DT_RTLREADING = 0x00020000;
inline constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;
inline constexpr UINT DT_NOFULLWIDTHCHARBREAK = 0x00080000;
inline constexpr UINT DT_HIDEPREFIX = 0x00100000;
inline constexpr UINT DT_PREFIXONLY = 0x00200000;

// ---- edges (DrawEdge) ----------------------------------------------------------------
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
// Masks for the two rings of an edge: bits 0 and 1 describe the outer ring, bits 2 and 3 the inner
// one.
inline constexpr UINT BDR_OUTER = 0x0003;
inline constexpr UINT BDR_INNER = 0x000C;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
// The rings oppose each other, sunken outside and raised inside (0x0006), which reads as a groove;
// EDGE_BUMP is the reverse (0x0009), a ridge.
inline constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_TOPLEFT = BF_TOP | BF_LEFT;
inline constexpr UINT BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
// Fills the interior and is not part of BF_RECT, which names just the four sides.
inline constexpr UINT BF_MIDDLE = 0x0800;
inline constexpr UINT BF_SOFT = 0x1000;
inline constexpr UINT BF_ADJUST = 0x2000;
inline constexpr UINT BF_FLAT = 0x4000;
inline constexpr UINT BF_MONO = 0x8000;

// ---- system colours -------------------------------------------------------------------
inline constexpr int COLOR_SCROLLBAR = 0;
// Where a brush handle may be a system colour, it is passed as index + 1, so COLOR_WINDOW (5)
// travels as 6. The added 1 keeps COLOR_SCROLLBAR (0) distinct from a null handle.
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_DESKTOP = COLOR_BACKGROUND;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
// Index 25 is skipped, so a table indexed by these values needs an entry for the gap.
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;

// ---- stock icons and cursors (integer resource ids) ------------------------------------
inline constexpr WORD IDI_APPLICATION_ID = 32512;
inline constexpr WORD IDI_HAND_ID = 32513;
inline constexpr WORD IDI_QUESTION_ID = 32514;
inline constexpr WORD IDI_EXCLAMATION_ID = 32515;
inline constexpr WORD IDI_ASTERISK_ID = 32516;
inline constexpr WORD IDI_WINLOGO_ID = 32517;
inline constexpr WORD IDI_SHIELD_ID = 32518;
// Not constexpr, because the helper's reinterpret_cast is not allowed in a constant expression.
// Use the _ID values for case labels and other compile-time needs.
inline const LPCWSTR IDI_APPLICATION = MAKEINTRESOURCEW(IDI_APPLICATION_ID);
inline const LPCWSTR IDI_HAND = MAKEINTRESOURCEW(IDI_HAND_ID);
// Copies the value above it, so it must stay below IDI_HAND to be initialised after it.
inline const LPCWSTR IDI_ERROR = IDI_HAND;
inline const LPCWSTR IDI_QUESTION = MAKEINTRESOURCEW(IDI_QUESTION_ID);
inline const LPCWSTR IDI_EXCLAMATION = MAKEINTRESOURCEW(IDI_EXCLAMATION_ID);
inline const LPCWSTR IDI_WARNING = IDI_EXCLAMATION;
inline const LPCWSTR IDI_ASTERISK = MAKEINTRESOURCEW(IDI_ASTERISK_ID);
inline const LPCWSTR IDI_INFORMATION = IDI_ASTERISK;
inline const LPCWSTR IDI_WINLOGO = MAKEINTRESOURCEW(IDI_WINLOGO_ID);
inline const LPCWSTR IDI_SHIELD = MAKEINTRESOURCEW(IDI_SHIELD_ID);

// Cursor ids overlap the icon ids: 32512 is both IDC_ARROW and IDI_APPLICATION. The number alone
// does not say which is meant; the call receiving it has to.
inline constexpr WORD IDC_ARROW_ID = 32512;
inline constexpr WORD IDC_IBEAM_ID = 32513;
inline constexpr WORD IDC_WAIT_ID = 32514;
inline constexpr WORD IDC_CROSS_ID = 32515;
inline constexpr WORD IDC_UPARROW_ID = 32516;
// The ids jump from 32516 to 32642 and later skip 32647, so check for individual values rather
// than a range.
inline constexpr WORD IDC_SIZENWSE_ID = 32642;
inline constexpr WORD IDC_SIZENESW_ID = 32643;
inline constexpr WORD IDC_SIZEWE_ID = 32644;
inline constexpr WORD IDC_SIZENS_ID = 32645;
inline constexpr WORD IDC_SIZEALL_ID = 32646;
inline constexpr WORD IDC_NO_ID = 32648;
inline constexpr WORD IDC_HAND_ID = 32649;
inline constexpr WORD IDC_APPSTARTING_ID = 32650;
inline constexpr WORD IDC_HELP_ID = 32651;
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(IDC_ARROW_ID);
inline const LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(IDC_IBEAM_ID);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(IDC_WAIT_ID);
inline const LPCWSTR IDC_CROSS = MAKEINTRESOURCEW(IDC_CROSS_ID);
inline const LPCWSTR IDC_UPARROW = MAKEINTRESOURCEW(IDC_UPARROW_ID);
inline const LPCWSTR IDC_SIZENWSE = MAKEINTRESOURCEW(IDC_SIZENWSE_ID);
inline const LPCWSTR IDC_SIZENESW = MAKEINTRESOURCEW(IDC_SIZENESW_ID);
inline const LPCWSTR IDC_SIZEWE = MAKEINTRESOURCEW(IDC_SIZEWE_ID);
inline const LPCWSTR IDC_SIZENS = MAKEINTRESOURCEW(IDC_SIZENS_ID);
inline const LPCWSTR IDC_SIZEALL = MAKEINTRESOURCEW(IDC_SIZEALL_ID);
inline const LPCWSTR IDC_NO = MAKEINTRESOURCEW(IDC_NO_ID);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(IDC_HAND_ID);
inline const LPCWSTR IDC_APPSTARTING = MAKEINTRESOURCEW(IDC_APPSTARTING_ID);
inline const LPCWSTR IDC_HELP = MAKEINTRESOURCEW(IDC_HELP_ID);
