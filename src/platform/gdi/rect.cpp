// The rectangle helpers and MulDiv: plain arithmetic with Windows' edge rules (an empty
// rectangle intersects nothing, the right and bottom edges are exclusive).

#include <algorithm>
#include <cstdint>

#include "platform/gdi/gdi.h"

// The helpers that write a rectangle return FALSE on a null pointer and write nothing.
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(RECT* dest, const RECT* source) {
  if (!dest || !source) return FALSE;
  *dest = *source;
  return TRUE;
}

// Negative amounts shrink, and nothing stops the edges from crossing: {0,0,4,4} by -3 becomes
// {3,3,1,1}, which IsRectEmpty then reports as empty.
BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left -= dx;
  rect->top -= dy;
  rect->right += dx;
  rect->bottom += dy;
  return TRUE;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL IsRectEmpty(const RECT* rect) {
  return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // Built in a local, so dest may be the same rectangle as a or b. Rectangles that only touch,
  // such as 0 to 10 and 10 to 20, give left = right = 10 and count as empty.
  const RECT r{std::max(a->left, b->left), std::max(a->top, b->top),
               std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dest);
    return FALSE;
  }
  *dest = r;
  return TRUE;
}

BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // Empty inputs are left out rather than merged, so a zero-width rectangle far away does not
  // stretch the result.
  const bool emptyA = IsRectEmpty(a);
  const bool emptyB = IsRectEmpty(b);
  if (emptyA && emptyB) {
    SetRectEmpty(dest);
    return FALSE;
  }
  if (emptyA) {
    *dest = *b;
  } else if (emptyB) {
    *dest = *a;
  } else {
    *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                 std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

// Only a piece that leaves a rectangle is cut off, as Windows does: b must span a whole
// side of a.
BOOL SubtractRect(RECT* dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  RECT r = *a;
  RECT overlap;
  if (IntersectRect(&overlap, a, b)) {
    // The overlap spans the full width, so a strip can go from the top or bottom: {0,0,10,10}
    // minus {0,0,10,4} leaves {0,4,10,10}. A strip through the middle changes nothing, and full
    // cover leaves no height.
    if (overlap.left <= r.left && overlap.right >= r.right) {
      if (overlap.top <= r.top) r.top = std::max(r.top, overlap.bottom);
      else if (overlap.bottom >= r.bottom) r.bottom = std::min(r.bottom, overlap.top);
    } else if (overlap.top <= r.top && overlap.bottom >= r.bottom) {
      if (overlap.left <= r.left) r.left = std::max(r.left, overlap.right);
      else if (overlap.right >= r.right) r.right = std::min(r.right, overlap.left);
    }
  }
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dest);
    return FALSE;
  }
  *dest = r;
  return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* rect, POINT point) {
  if (!rect) return FALSE;
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product of two 32-bit values needs 64 bits. Moving the divisor's sign into the product
  // lets the rounding below assume d > 0: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
  std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  std::int64_t d = denominator;
  if (d < 0) {
    d = -d;
    product = -product;
  }
  // Half away from zero.
  const std::int64_t result = product >= 0 ? (product + d / 2) / d : -((-product + d / 2) / d);
  // A quotient that does not fit in an int is reported as -1, the same value as for a zero
  // denominator.
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}
