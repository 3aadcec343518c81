// The standard scroll bars' state; their Qt side is in window_qt.cpp.

#include "platform/ui/scrollbar.h"

#include <algorithm>

#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

using pgr::ui::detail::Find;
using pgr::ui::detail::Get;
using pgr::ui::detail::WindowRecord;

namespace {

// Gate for the scroll functions that work on one bar's state. Besides rejecting SB_CTL and SB_BOTH
// with ERROR_INVALID_PARAMETER, the test on `bar` keeps the index below within the two bars, since
// SB_HORZ is 0 and SB_VERT is 1.
WindowRecord::ScrollBarState* StateOf(HWND hwnd, int bar, WindowRecord** out = nullptr) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return nullptr;
  if (bar != SB_HORZ && bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (out != nullptr) *out = w;
  return &w->scroll[bar];
}

DWORD StyleBit(int bar) { return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL; }

// Whether the range leaves something to scroll with this page.
bool Scrollable(const WindowRecord::ScrollBarState& s) {
  if (s.max <= s.min) return false;
  // Counted in 64 bits, because max - min + 1 can exceed an int. Range 0 .. 100 holds 101
  // positions, so page 100 still scrolls and page 101 does not.
  const long long span = static_cast<long long>(s.max) - s.min + 1;
  return s.page == 0 || static_cast<long long>(s.page) < span;
}

// The last position that still shows a full page: range 0 .. 100 with page 10 gives 100 - 9 = 91,
// and page 0 gives 100. The result never falls below min, which std::clamp in SetScrollInfo relies
// on.
int MaxPos(const WindowRecord::ScrollBarState& s) {
  const long long top = static_cast<long long>(s.max) - std::max<long long>(static_cast<long long>(s.page) - 1, 0);
  return static_cast<int>(std::max<long long>(s.min, top));
}

// Sets the style bits for the bars and lays the frame out when they changed.
void SetBarStyles(HWND hwnd, DWORD remove, DWORD add) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  const DWORD style = (w->style & ~remove) | add;
  if (style == w->style) {
    pgr::ui::detail::ApplyScrollBars(w);
    return;
  }
  w->style = style;
  // The client area changed with the style, before SetWindowPos could see it: report it.
  w->reportSize = true;
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // SetWindowPos can run the window's own message handlers, which may destroy it, so the record is
  // looked up again instead of reusing `w`.
  if ((w = Find(hwnd)) != nullptr) pgr::ui::detail::ApplyScrollBars(w);
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL /*redraw*/) {
  WindowRecord* w = nullptr;
  WindowRecord::ScrollBarState* s = StateOf(hwnd, bar, &w);
  if (s == nullptr) return 0;
  if (info == nullptr || info->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return s->pos;
  }
  if (info->fMask & SIF_RANGE) {
    s->min = info->nMin;
    // A reversed range collapses to its minimum: 5 .. 2 becomes 5 .. 5, which counts as nothing to
    // scroll.
    s->max = std::max(info->nMin, info->nMax);
  }
  if (info->fMask & SIF_PAGE) {
    const long long span = static_cast<long long>(s->max) - s->min + 1;
    s->page = static_cast<UINT>(std::min<long long>(info->nPage, span));
  }
  if (info->fMask & SIF_POS) s->pos = info->nPos;
  // Runs for every valid call, after range and page are stored, so narrowing the range or
  // enlarging the page also pulls an old position back in.
  s->pos = std::clamp(s->pos, s->min, MaxPos(*s));
  // Copied now because SetBarStyles can send messages that end the window, and `s` with it.
  const int pos = s->pos;
  // Only a range or page change decides visibility. A call that sets just the position leaves the
  // style bits as they are, so it does not bring back a bar that ShowScrollBar hid.
  if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
    const bool needed = Scrollable(*s);
    const bool keep = !needed && (info->fMask & SIF_DISABLENOSCROLL);
    s->disabled = keep;
    const DWORD bit = StyleBit(bar);
    if (needed || keep) {
      SetBarStyles(hwnd, 0, bit);
    } else {
      SetBarStyles(hwnd, bit, 0);
    }
  } else {
    pgr::ui::detail::ApplyScrollBars(w);
  }
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  WindowRecord::ScrollBarState* s = StateOf(hwnd, bar);
  if (s == nullptr) return FALSE;
  if (info == nullptr || info->cbSize != sizeof(SCROLLINFO) || (info->fMask & SIF_ALL) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->fMask & SIF_RANGE) {
    info->nMin = s->min;
    info->nMax = s->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = s->page;
  if (info->fMask & SIF_POS) info->nPos = s->pos;
  // Outside a drag there is no thumb position of its own, so the settled position is answered.
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s->tracking ? s->trackPos : s->pos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  WindowRecord::ScrollBarState* s = StateOf(hwnd, bar);
  if (s == nullptr) return 0;
  const int old = s->pos;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  WindowRecord::ScrollBarState* s = StateOf(hwnd, bar);
  return s != nullptr ? s->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  // Checked beforehand because SetScrollInfo's 0 may be a failure or a valid position.
  if (StateOf(hwnd, bar) == nullptr) return FALSE;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minPos, maxPos, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  WindowRecord::ScrollBarState* s = StateOf(hwnd, bar);
  if (s == nullptr || minPos == nullptr || maxPos == nullptr) return FALSE;
  *minPos = s->min;
  *maxPos = s->max;
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  // Range, page and position stay untouched here. SB_BOTH collects both bits first, so the frame
  // is laid out once for the two bars.
  if (Get(hwnd) == nullptr) return FALSE;
  DWORD bits = 0;
  if (bar == SB_HORZ || bar == SB_BOTH) bits |= WS_HSCROLL;
  if (bar == SB_VERT || bar == SB_BOTH) bits |= WS_VSCROLL;
  if (bits == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (show) {
    SetBarStyles(hwnd, 0, bits);
  } else {
    SetBarStyles(hwnd, bits, 0);
  }
  return TRUE;
}
