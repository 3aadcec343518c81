// Activation, z-order, focus, capture and cursor: an in-process model that Qt is made to
// follow, because offscreen Qt activates every window it shows and has no z-order.

#include "platform/ui/focus.h"

#include <algorithm>

#include <QGuiApplication>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

using namespace pgr::ui::detail;

namespace {

// Windows are remembered here as handles, not records: every message delivered below runs handlers
// that may destroy a window, so the code looks the handle up again with Find or IsWindow
// afterwards.
HWND g_active = nullptr;
HWND g_focus = nullptr;
HWND g_capture = nullptr;
HCURSOR g_cursor = nullptr;
HWND g_pointerOver = nullptr;
HWND g_trackLeave = nullptr;
POINT g_cursorPos{0, 0};

bool IsTopmost(const WindowRecord* w) { return (w->exStyle & WS_EX_TOPMOST) != 0; }

// Topmost band first; within a band every owned window above its owner.
void Normalize() {
  // Index 0 is the top of the z-order. With W owned by O, [O, A, W] has the owner at j = 0 above W
  // at i = 2, so W moves to the owner's place: [W, O, A]. One move can put a window above those it
  // owns, so the scan restarts after each; the guard bounds the restarts even if owner links
  // formed a ring.
  auto& z = Desktop()->children;
  std::stable_partition(z.begin(), z.end(), IsTopmost);
  for (std::size_t guard = 0; guard < z.size() * z.size() + 1; ++guard) {
    bool moved = false;
    for (std::size_t i = 0; i < z.size() && !moved; ++i) {
      WindowRecord* o = z[i]->owner;
      // An owner in the other band is skipped: moving the window next to it would undo the
      // partition above.
      if (o == nullptr || IsTopmost(o) != IsTopmost(z[i])) continue;
      auto j = static_cast<std::size_t>(std::find(z.begin(), z.end(), o) - z.begin());
      if (j < i) {
        WindowRecord* w = z[i];
        z.erase(z.begin() + static_cast<std::ptrdiff_t>(i));
        z.insert(z.begin() + static_cast<std::ptrdiff_t>(j), w);
        moved = true;
      }
    }
    if (!moved) break;
  }
}

void RaiseQtWindows() {
  // Offscreen Qt has no stacking of windows (and says so on every raise).
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QtSyncScope scope;
  auto& z = Desktop()->children;
  // Goes from bottom to top, so the window at index 0 is raised last and ends up in front.
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if ((*it)->widget && ((*it)->style & WS_VISIBLE)) (*it)->widget->raise();
  }
}

void InsertAtBandTop(WindowRecord* w) {
  auto& z = Desktop()->children;
  // Erasing first keeps a window listed once, and also lets this add a window that is not in the
  // list yet.
  z.erase(std::remove(z.begin(), z.end(), w), z.end());
  auto pos = IsTopmost(w) ? z.begin()
                          : std::find_if(z.begin(), z.end(),
                                         [](const WindowRecord* x) { return !IsTopmost(x); });
  z.insert(pos, w);
}

void BringToTop(WindowRecord* w) {
  InsertAtBandTop(w);
  // Owned windows come along, keeping their order above the owner.
  auto& z = Desktop()->children;
  // Collected before anything else moves, since InsertAtBandTop reorders the list being walked.
  // Owners of owners count too.
  std::vector<WindowRecord*> owned;
  for (auto* x : z) {
    for (WindowRecord* o = x->owner; o != nullptr; o = o->owner) {
      if (o == w) {
        owned.push_back(x);
        break;
      }
    }
  }
  // Inserting in reverse keeps the order. With A and B owned by W, [A, B, X, W] becomes [W, A, B,
  // X], then [B, W, A, X], then [A, B, W, X].
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) InsertAtBandTop(*it);
  Normalize();
  RaiseQtWindows();
}

bool CanActivate(const WindowRecord* w) {
  return w != nullptr && !w->destroying && (w->style & WS_VISIBLE) &&
         !(w->style & (WS_DISABLED | WS_MINIMIZE)) && !(w->exStyle & WS_EX_NOACTIVATE);
}

// Follows parent links, not owner links, so a dialog is outside its owner's subtree. `top` itself
// counts as inside, and a handle that is no longer found gives false.
bool InSubtree(HWND hwnd, const WindowRecord* top) {
  for (WindowRecord* w = Find(hwnd); w != nullptr; w = w->parent) {
    if (w == top) return true;
  }
  return false;
}

// The old window is told first, while it is still the active one; then g_active changes and the
// new window is told. After the first delivery only the handle `target` is used, because `root`
// may have been destroyed by a handler.
HWND ActivateImpl(WindowRecord* root) {
  const HWND old = g_active;
  const HWND target = root != nullptr ? root->handle : nullptr;
  if (target == old) {
    if (root != nullptr) BringToTop(root);
    SyncQtFocus();  // a window activated while hidden becomes Qt's once shown
    return old;
  }
  if (old != nullptr && IsWindow(old)) {
    DeliverMessage(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(target));
    DeliverMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0),
                   reinterpret_cast<LPARAM>(target));
  }
  // Set before the new window hears of it, so a handler calling SetFocus on its own child finds
  // its root already active and does not start a second activation.
  g_active = (target != nullptr && IsWindow(target)) ? target : nullptr;
  if (g_active != nullptr) {
    if (WindowRecord* w = Find(g_active)) BringToTop(w);
    SyncQtFocus();
    DeliverMessage(g_active, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
    // A WM_NCACTIVATE handler may have activated another window; WM_ACTIVATE is then left out.
    if (g_active == target) {
      DeliverMessage(target, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(target) ? 1 : 0),
                     reinterpret_cast<LPARAM>(old));
    }
  }
  // The focus always lies in the active window (or nowhere).
  if (g_focus != nullptr) {
    WindowRecord* a = Find(g_active);
    if (a == nullptr || !InSubtree(g_focus, a)) SetFocus(nullptr);
  }
  SyncQtFocus();
  return old;
}

// The window that takes over when `w` stops being active: its owner, else the topmost
// window that can be active.
WindowRecord* NextToActivate(WindowRecord* w) {
  // The owner comes first so that closing a dialog returns to the window it belongs to, even when
  // others are higher in the z-order.
  if (w->owner != nullptr && CanActivate(w->owner)) return w->owner;
  for (auto* x : Desktop()->children) {
    if (x != w && CanActivate(x)) {
      bool ownedByW = false;
      // Windows owned by `w`, directly or through a chain, are passed over.
      for (WindowRecord* o = x->owner; o != nullptr; o = o->owner) ownedByW |= (o == w);
      if (!ownedByW) return x;
    }
  }
  return nullptr;
}

}  // namespace

namespace pgr::ui::detail {

// Clears the handles without sending messages, unlike SetFocus(nullptr) or ReleaseCapture.
void ForgetWindow(HWND hwnd) {
  if (g_active == hwnd) g_active = nullptr;
  if (g_focus == hwnd) g_focus = nullptr;
  if (g_capture == hwnd) g_capture = nullptr;
  if (g_pointerOver == hwnd) g_pointerOver = nullptr;
  if (g_trackLeave == hwnd) g_trackLeave = nullptr;
}

// Gives up capture, then activation, then focus. Each step can run handlers that destroy the
// window, hence the repeated Find.
void WindowLosingInput(HWND hwnd, bool destroying) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  if (g_capture != nullptr && InSubtree(g_capture, w)) ReleaseCapture();
  if ((w = Find(hwnd)) == nullptr) return;
  if (IsTopLevel(w) && g_active == hwnd) {
    const bool hidden = !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE);
    if (destroying || hidden) {
      WindowRecord* next = NextToActivate(w);
      ActivateImpl(next);
      // Reached when handlers made the window active again, or when there was no successor to take
      // over; it ends with a try at no active window.
      if (g_active == hwnd) ActivateImpl(nullptr);
    }
  }
  if ((w = Find(hwnd)) == nullptr) return;
  if (g_focus != nullptr && InSubtree(g_focus, w)) {
    // A child hands the focus to its nearest ancestor that is visible, enabled and not being
    // destroyed. A top-level window leaves it nowhere, so one that is merely disabled stays active
    // but loses the focus.
    WindowRecord* p = IsTopLevel(w) ? nullptr : w->parent;
    while (p != nullptr && !p->root &&
           (p->destroying || !(p->style & WS_VISIBLE) || (p->style & WS_DISABLED))) {
      p = p->parent;
    }
    SetFocus(p != nullptr && !p->root ? p->handle : nullptr);
  }
}

void PlaceNewTopLevel(HWND hwnd) {
  if (WindowRecord* w = Find(hwnd)) {
    InsertAtBandTop(w);
    Normalize();
  }
}

void TopLevelZOrder(HWND hwnd, HWND after) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    const bool topmost = after == HWND_TOPMOST;
    if (IsTopmost(w) != topmost) {
      w->exStyle = topmost ? (w->exStyle | WS_EX_TOPMOST) : (w->exStyle & ~WS_EX_TOPMOST);
      ApplyTopmost(w);
    }
    BringToTop(w);
    return;
  }
  if (after == HWND_TOP) {
    BringToTop(w);
    return;
  }
  auto& z = Desktop()->children;
  if (after == HWND_BOTTOM) {
    if (IsTopmost(w)) {
      // Without dropping the style, Normalize would lift the window back into the topmost band.
      w->exStyle &= ~WS_EX_TOPMOST;
      ApplyTopmost(w);
    }
    z.erase(std::remove(z.begin(), z.end(), w), z.end());
    z.push_back(w);
  } else {
    WindowRecord* a = Find(after);
    if (a == nullptr || a == w || a->parent != Desktop()) return;
    // Erased before the search for `a`, because erasing shifts positions. The window lands
    // directly below `a`, but Normalize has the last word: an owned window placed under its owner
    // goes back above it.
    z.erase(std::remove(z.begin(), z.end(), w), z.end());
    z.insert(std::find(z.begin(), z.end(), a) + 1, w);
  }
  Normalize();
  RaiseQtWindows();
}

void NoteCursorPos(POINT screenPoint) { g_cursorPos = screenPoint; }

void NotePointerOver(HWND over) {
  g_pointerOver = over;
  if (g_trackLeave != nullptr && g_trackLeave != over) {
    const HWND left = g_trackLeave;
    // Tracking is good for one leave message and must be requested again. It is cleared before
    // posting.
    g_trackLeave = nullptr;
    PostMessageW(left, WM_MOUSELEAVE, 0, 0);
  }
}

}  // namespace pgr::ui::detail

HWND SetActiveWindow(HWND hwnd) {
  WindowRecord* w = nullptr;
  if (hwnd != nullptr) {
    w = Get(hwnd);
    if (w == nullptr) return nullptr;
    // A child stands for its top-level window; null deactivates without a successor.
    w = RootOf(w);
    if (w->root || w->messageOnly) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return ActivateImpl(w);
}

HWND GetActiveWindow() { return g_active; }

BOOL SetForegroundWindow(HWND hwnd) {
  if (Get(hwnd) == nullptr) return FALSE;
  SetActiveWindow(hwnd);
  // Compares the outcome, since activation handlers may have moved activation elsewhere.
  return GetActiveWindow() == GetAncestor(hwnd, GA_ROOT) ? TRUE : FALSE;
}

HWND GetForegroundWindow() { return g_active; }

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

HWND SetFocus(HWND hwnd) {
  const HWND old = g_focus;
  if (hwnd == nullptr) {
    if (old != nullptr) {
      // Cleared before WM_KILLFOCUS, so GetFocus in the handler already answers null.
      g_focus = nullptr;
      if (IsWindow(old)) DeliverMessage(old, WM_KILLFOCUS, 0, 0);
      SyncQtFocus();
    }
    return old;
  }
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return nullptr;
  if (w->root || w->messageOnly || (w->style & WS_DISABLED)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  WindowRecord* root = RootOf(w);
  if (root->handle != g_active) {
    ActivateImpl(root);
    if (!IsWindow(hwnd)) return nullptr;
  }
  // The answer is the window that had the focus when called, even when activating the
  // window's root moved it meanwhile.
  if (g_focus == hwnd) {
    SyncQtFocus();
    return old;
  }
  // Read again because activation may have moved the focus since `old` was taken; WM_KILLFOCUS
  // must go to the present holder.
  const HWND previous = g_focus;
  if (previous != nullptr && IsWindow(previous)) {
    DeliverMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // A KILLFOCUS handler that moved the focus itself has the last word.
    if (g_focus != previous) return old;
  }
  // The WM_KILLFOCUS handler may have destroyed the window about to get the focus.
  if (!IsWindow(hwnd)) return old;
  g_focus = hwnd;
  SyncQtFocus();
  DeliverMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return old;
}

HWND GetFocus() { return g_focus; }

HWND SetCapture(HWND hwnd) {
  const HWND old = g_capture;
  if (Get(hwnd) == nullptr) return nullptr;
  // Changed before the old holder is told, so its handler sees the new one. Capturing again for
  // the same window sends nothing.
  g_capture = hwnd;
  if (old != nullptr && old != hwnd && IsWindow(old)) {
    DeliverMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  return old;
}

BOOL ReleaseCapture() {
  const HWND old = g_capture;
  g_capture = nullptr;
  if (old != nullptr && IsWindow(old)) DeliverMessage(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return g_capture; }

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) return FALSE;
  *point = g_cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Kept on the screen: with a width of 1920, x = 2000 becomes 1919. Only the stored position
  // changes; g_pointerOver and leave tracking do not.
  g_cursorPos = POINT{std::clamp(x, 0, GetSystemMetrics(SM_CXSCREEN) - 1),
                      std::clamp(y, 0, GetSystemMetrics(SM_CYSCREEN) - 1)};
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR old = g_cursor;
  g_cursor = cursor;
  if (cursor != old) ApplyCursor(cursor);
  return old;
}

HCURSOR GetCursor() { return g_cursor; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || track->cbSize < sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (track->dwFlags & TME_QUERY) {
    // There is one tracking slot for all windows, so a query reports whichever window holds it,
    // and a new request replaces the earlier one.
    track->dwFlags = g_trackLeave != nullptr ? TME_LEAVE : 0;
    track->hwndTrack = g_trackLeave;
    return TRUE;
  }
  if (track->dwFlags & (TME_HOVER | TME_NONCLIENT)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (Get(track->hwndTrack) == nullptr) return FALSE;
  if (!(track->dwFlags & TME_LEAVE)) return TRUE;
  if (track->dwFlags & TME_CANCEL) {
    if (g_trackLeave == track->hwndTrack) g_trackLeave = nullptr;
    return TRUE;
  }
  // The pointer is already elsewhere, so no later move would count as leaving; the message is
  // posted at once and nothing is tracked.
  if (g_pointerOver != track->hwndTrack) {
    PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  g_trackLeave = track->hwndTrack;
  return TRUE;
}
