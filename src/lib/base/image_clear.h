#pragma once
// Clearing a rectangle of a raw bitmap to 0 at any depth from 1 to 64 bits, including
// pixels that share a byte with pixels outside the rectangle. The screen decoder blanks
// the parts of a screen block beyond the remote screen's right or bottom edge with it.
//
// Packed depths 1, 2, 3 and 4 hold 8, 4, 2 and 2 pixels a byte, first pixel in the most
// significant bits (3 is stored as 4); byte depths 8, 15, 16, 24, 30, 32, 48 and 64 take
// 1, 2, 2, 3, 4, 4, 6 and 8 bytes a pixel. A stride of 0 asks for rows padded to a multiple
// of 4 bytes. A rectangle that reaches the right edge of the bitmap clears its rows to the
// stride, padding included, so whole rows go in one fill.

#include <cstdint>

#include "platform/sys/types.h"

// Clears columns x0 <= x < min(x1, width) of rows y0 <= y < min(y1, height); row y is the
// y-th row from the top as pointer and stride describe it (a negative stride describes a
// bitmap from its top row upwards in memory). The rectangle is cut to the bitmap; an empty
// one returns true without clearing. False, clearing nothing, for null pixels, an unknown
// depth, a negative width or height, a width whose bytes do not fit 31 bits, or a stride
// whose magnitude is below the bytes of one row.
bool ClearBitmapRect(void* pixels, LONG stride, int depth, LONG width, LONG height, LONG x0,
                     LONG x1, LONG y0, LONG y1);

// The two halves behind it, over top-down rows at `rows` with a positive stride (0 for the
// default); rows y0 .. ye-1 and columns x0 .. xe-1 with 0 <= x0 <= xe <= width.
bool ClearPackedRect(BYTE* rows, std::int64_t stride, int depth, LONG width, LONG x0, LONG xe,
                     LONG y0, LONG ye);
bool ClearByteRect(BYTE* rows, std::int64_t stride, int depth, LONG width, LONG x0, LONG xe,
                   LONG y0, LONG ye);
// Bytes start .. end-1 of rows y0 .. ye-1 become 0, in one fill when they are whole rows.
void ClearByteRuns(BYTE* rows, std::int64_t stride, std::int64_t start, std::int64_t end,
                   LONG y0, LONG ye);
