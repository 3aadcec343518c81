#pragma once
// What the control's window needs beyond the control object: the session driver's
// requests it makes (a seam, so that the window's input path can be driven against a fake
// driver) and the pure rules
// of the key path (keystroke flags built from a key, the Japanese scan-code map, which
// keys the accelerator translation takes).
//
// There is no system-wide low-level keyboard hook here: while the control has the focus
// in the remote keyboard mode its window's own key messages are turned into the records
// the hook would have posted (from-hook byte 1), so the driver sees the same thing. Keys
// the desktop takes before any window sees them (its own shortcuts, the virtual-terminal
// switches, a secure-attention key) never reach the control, and a key still held when the
// focus leaves is released on the Host by the window itself.

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/hook_key_record.h"

namespace QRavix {

// The scan code with its extended bit as 0x100.
inline UINT ScanCodeOf(DWORD flags) {
  return ((flags >> 16) & 0xFF) | ((flags & kKeyFlagExtended) != 0 ? 0x100u : 0u);
}

// The virtual key the Japanese map sends for a scan code (extended bit as 0x100); 0 for a
// key outside the map.
UINT JapaneseMappedKey(UINT scanCode);

// Whether the in-place face's accelerator translation runs the key path for a key message
// (WM_KEYDOWN/UP with `ctrlDown` the Ctrl state, or WM_SYSKEYDOWN/UP).
bool TranslatesAccelerator(UINT message, UINT virtualKey, bool ctrlDown);

// Keys whose keystroke carries the extended bit whatever the window message said (the
// window layer reports no extended bit): the gray navigation keys, the right-hand Ctrl and
// Alt, the Windows and menu keys, Divide, Num Lock, Print Screen, Break.
bool IsExtendedVirtualKey(UINT virtualKey);

// A window key message's flags with the set-1 scan code of the key and its extended bit
// (the window layer gives the platform's scan code).
DWORD KeyMessageFlags(UINT virtualKey, LPARAM lParam);
// The virtual key with its side (left or right Shift, Ctrl, Alt), as the hook reports it.
UINT SideKeyOf(UINT virtualKey, DWORD flags);

// The hook's keystroke flags for a key (its step "build the keystroke flags"): `alt` is
// the hook's Alt flag, `released` its release flag, `extended` its extended flag; `altDown`
// is the process-wide Alt-down byte, read and (for the Alt keys) updated.
DWORD BuildHookKeyFlags(UINT message, UINT virtualKey, UINT scanCode, bool alt, bool released,
                        bool extended, BYTE* altDown);

// The stretched view: the screen (width x height) fills the area right of and below the
// skin offset (dx, dy) of a client area (clientWidth x clientHeight). A window point maps
// to the screen point it shows; a screen rectangle to the window rectangle that covers it.
struct StretchView {
  int width = 0, height = 0;
  int dx = 0, dy = 0;
  int clientWidth = 0, clientHeight = 0;
  bool Valid() const {
    return width > 0 && height > 0 && clientWidth > dx && clientHeight > dy;
  }
  int AreaWidth() const { return clientWidth - dx; }
  int AreaHeight() const { return clientHeight - dy; }
  POINT ToScreen(POINT window) const;
  RECT ToWindow(const RECT& screen) const;
};

// Edge scrolling: while the pointer rests near an edge of the window and the unscaled
// screen is larger than the window, the view moves by kEdgeScrollStep pixels toward that
// edge about every kEdgeScrollHoverMs. The edge zone is a tenth of the window's extent.
inline constexpr int kEdgeScrollStep = 32;
inline constexpr UINT kEdgeScrollHoverMs = 100;
// The move along one axis for a pointer coordinate in a window of `window` pixels over a
// picture of `picture` pixels shown from `position`: -32, +32 or less where the picture
// ends, 0 outside the zones, at the picture's edge, or while remote control does not run.
int EdgeScrollStep(int pointer, int window, int picture, int position, bool rcRunning);

// The session driver's requests the control window makes, each synchronous on the exec
// thread. The control uses its own session driver unless a test hands it another.
class ControlWindowDriver {
 public:
  virtual ~ControlWindowDriver() = default;
  // The driver's status (SessionStatus_t).
  virtual LONG SessionStatus() = 0;
  // Remote control runs: the remote-control session is cleared to go and the driver's
  // status is the remote-control one.
  virtual bool RcRunning() = 0;
  // The key request: 0 when the key went to the Host (or its translation gave no bytes),
  // 1 when it was not taken, other codes for refusals.
  virtual DWORD SendKey(UINT virtualKey, DWORD flags, bool unicodeMode, HookKeyRecord* record) = 0;
  // The character request (kind 3 for a dead character, 0 otherwise).
  virtual DWORD SendUnicode(DWORD character, DWORD flags, DWORD kind) = 0;
  // The mouse request at a point of the remote screen.
  virtual DWORD SendMouse(UINT message, int x, int y, WPARAM keys) = 0;
  virtual DWORD ReleaseMouseButtons() = 0;
  // Whether the driver holds pressed buttons on the Host.
  virtual bool ButtonsHeld() = 0;
  // The draw request: paints the remote screen into `dc` (0 when nothing was painted).
  virtual DWORD Draw(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY) = 0;
  // Has the session's drawing surface set the pointer; false when it has none.
  virtual bool UpdateCursor() = 0;
  // The clipboard changed while the window had no focus and it has it again.
  virtual void ClipboardSendAuto() = 0;
  // The Host's screen size as the session shows it; false while there is none.
  virtual bool ScreenSize(int* width, int* height) = 0;
};

}  // namespace QRavix
