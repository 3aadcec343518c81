/*
 * Zeroes a rectangle of a bitmap by turning its pixel columns into a byte range per row and
 * filling that range. ClearBitmapRect checks the arguments, cuts the rectangle to the bitmap and
 * restates an upward bitmap as a top-down one, then hands over to the packed or the byte-depth
 * half. Both halves fill through ClearByteRuns when the edges fall on byte boundaries; rows with a
 * partly cleared edge byte are masked and filled in ClearPackedRect itself.
 */
#include "lib/base/image_clear.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/base/qtl_trace.h"

namespace {

using std::int64_t;

// log2 of the pixels a byte of a packed depth holds, or -1 for another depth.
int PackedShift(int depth) {
  switch (depth) {
    case 1: return 3;
    case 2: return 2;
    case 3:
    case 4: return 1;
    default: return -1;
  }
}

int PixelBytes(int depth) {
  switch (depth) {
    case 8: case 15: case 16: case 24: case 30: case 32: case 48: case 64:
      return ((depth - 1) >> 3) + 1;
    default:
      return 0;
  }
}

int64_t RowBytes(int depth, int64_t width) {
  const int shift = PackedShift(depth);
  if (shift >= 0) return (width + (int64_t{1} << shift) - 1) >> shift;
  return PixelBytes(depth) * width;
}

bool Fail(const char* reason) {
  QtlLogPrintf("\r\nClearBitmapRect: %s", reason);
  return false;
}

}  // namespace

void ClearByteRuns(BYTE* rows, int64_t stride, int64_t start, int64_t end, LONG y0, LONG ye) {
  if (end <= start || ye <= y0) return;
  BYTE* row = rows + stride * y0;
  // Callers keep start and end within 0 .. stride, so equality means that start is 0 and the rows
  // touch, with no gap between them to preserve.
  if (end - start == stride) {
    std::memset(row, 0, static_cast<std::size_t>(stride * (int64_t{ye} - y0)));
    return;
  }
  for (LONG y = y0; y < ye; ++y, row += stride) {
    std::memset(row + start, 0, static_cast<std::size_t>(end - start));
  }
}

bool ClearPackedRect(BYTE* rows, int64_t stride, int depth, LONG width, LONG x0, LONG xe,
                     LONG y0, LONG ye) {
  const int s = PackedShift(depth);
  if (s < 0) return false;
  if ((width >> s) >= 0x7FFFFFFF) return false;
  const int bits = depth == 3 ? 4 : depth;
  if (stride == 0) stride = ((int64_t{width} - 1) >> (s + 2)) * 4 + 4;

  int64_t end = stride;
  unsigned endMask = 0;  // the bits of the pixels from xe on, kept
  bool hasEnd = false;
  // Only a right edge inside the bitmap needs an exact end; otherwise end stays at the stride. At
  // depth 1, xe = 13 gives o = 5, end = 2 and a mask of 0x07, which keeps pixels 13 to 15.
  if (xe < std::min<int64_t>(stride << s, width)) {
    end = xe >> s;
    const int o = static_cast<int>((int64_t{xe} * bits) & 7);
    if (o) {
      ++end;
      endMask = 0xFFu >> o;
      hasEnd = true;
    }
  }
  const int64_t start = x0 >> s;
  if (start >= stride) return true;
  const int o = static_cast<int>((int64_t{x0} * bits) & 7);
  const bool hasStart = o != 0;
  const unsigned startMask = hasStart ? (0xFFu << (8 - o)) & 0xFFu : 0;  // pixels before x0

  if (!hasStart && !hasEnd) {
    ClearByteRuns(rows, stride, start, end, y0, ye);
    return true;
  }
  BYTE* row = rows + stride * y0;
  for (LONG y = y0; y < ye; ++y, row += stride) {
    if (end <= start) continue;
    // Both edges lie in one byte, so the kept bits are joined: x0 = 3 and xe = 6 at depth 1 give
    // 0xE0 | 0x03 = 0xE3. Masking one edge after the other would clear the neighbours as well.
    if (hasStart && hasEnd && end - start == 1) {
      row[start] &= static_cast<BYTE>(startMask | endMask);
      continue;
    }
    int64_t from = start, to = end;
    if (hasStart) row[from++] &= static_cast<BYTE>(startMask);
    if (hasEnd) row[--to] &= static_cast<BYTE>(endMask);
    if (to > from) std::memset(row + from, 0, static_cast<std::size_t>(to - from));
  }
  return true;
}

bool ClearByteRect(BYTE* rows, int64_t stride, int depth, LONG width, LONG x0, LONG xe, LONG y0,
                   LONG ye) {
  const int b = PixelBytes(depth);
  if (b == 0) return false;
  if (width > 0x7FFFFFFF / b) return false;
  // Rounds up to a multiple of 4: 5 pixels of 3 bytes give (14 & ~3) + 4 = 16. A width of 0 gives
  // 0, and the next test then returns before any fill.
  if (stride == 0) stride = ((int64_t{b} * width - 1) & ~int64_t{3}) + 4;
  if (int64_t{b} * x0 >= stride) return true;
  const int64_t end =
      xe < std::min<int64_t>(width, stride / b) ? int64_t{b} * xe : stride;
  ClearByteRuns(rows, stride, int64_t{b} * x0, end, y0, ye);
  return true;
}

bool ClearBitmapRect(void* pixels, LONG stride, int depth, LONG width, LONG height, LONG x0,
                     LONG x1, LONG y0, LONG y1) {
  if (!pixels) return Fail("no pixels");
  const bool packed = PackedShift(depth) >= 0;
  if (!packed && PixelBytes(depth) == 0) return Fail("unknown depth");
  if (width < 0 || height < 0) return Fail("negative size");
  if (!packed && width > 0x7FFFFFFF / PixelBytes(depth)) return Fail("row too long");
  if (stride != 0 && std::llabs(int64_t{stride}) < RowBytes(depth, width)) {
    return Fail("stride below a row");
  }
  // Columns and rows before the bitmap are not part of it.
  x0 = std::max<LONG>(x0, 0);
  y0 = std::max<LONG>(y0, 0);
  const LONG xe = std::min(x1, width);
  const LONG ye = std::min(y1, height);
  if (x0 > xe || y0 >= ye) return true;

  BYTE* rows = static_cast<BYTE*>(pixels);
  int64_t step = stride;
  LONG first = y0, end = ye;
  if (stride < 0) {
    // Walk top-down over memory from the row lowest in memory.
    rows += int64_t{height - 1} * stride;
    step = -int64_t{stride};
    // Row y from the top is row height - 1 - y in memory order, so the range swaps its ends: rows
    // 2 to 4 of 10 become first = 5 and end = 8.
    first = height - ye;
    end = height - y0;
  }
  return packed ? ClearPackedRect(rows, step, depth, width, x0, xe, first, end)
                : ClearByteRect(rows, step, depth, width, x0, xe, first, end);
}
