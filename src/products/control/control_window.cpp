// The control's window: its message map, painting and sizing, focus, the keyboard path
// from a key to the session driver's key request, the character path of the Unicode
// keyboard mode, accelerator translation, the mouse path with the device skin, and the
// private messages the engine and the skin code post to it.

#include "products/control/control_window.h"

#include <algorithm>
#include <cstdio>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/skins/skin_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message.h"
#include "platform/ui/native_keys.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace QRavix {

namespace {

constexpr UINT kVkShift = 16, kVkControl = 17, kVkMenu = 18;
constexpr UINT kVkLShift = 160, kVkRShift = 161, kVkLControl = 162, kVkRControl = 163;
constexpr UINT kVkLMenu = 164, kVkRMenu = 165;
constexpr UINT kWmUniChar = 0x0109;

struct JapaneseEntry {
  UINT scan;
  UINT key;
};
constexpr JapaneseEntry kJapaneseMap[] = {
    {0x29, 0xC0}, {0x3A, 0x14}, {0x70, 0x15}, {0x79, 0x1C}, {0x7B, 0x1D}, {0xF1, 0x1A}, {0xF2, 0x16},
};

}  // namespace

UINT JapaneseMappedKey(UINT scanCode) {
  for (const JapaneseEntry& e : kJapaneseMap) {
    if (e.scan == scanCode) return e.key;
  }
  return 0;
}

bool TranslatesAccelerator(UINT message, UINT virtualKey, bool ctrlDown) {
  if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) return true;
  if (message != WM_KEYDOWN && message != WM_KEYUP) return false;
  switch (virtualKey) {
    case 9:
    case 18:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 45:
    case 46:
      return true;
    default:
      break;
  }
  if (virtualKey >= 112 && virtualKey <= 123) return true;
  return ctrlDown && virtualKey != kVkControl && virtualKey != kVkLControl &&
         virtualKey != kVkRControl;
}

bool IsExtendedVirtualKey(UINT virtualKey) {
  switch (virtualKey) {
    case 3:    // Break
    case 33:   // Page Up
    case 34:   // Page Down
    case 35:   // End
    case 36:   // Home
    case 37:   // the arrows
    case 38:
    case 39:
    case 40:
    case 44:   // Print Screen
    case 45:   // Insert
    case 46:   // Delete
    case 91:   // the Windows keys and the menu key
    case 92:
    case 93:
    case 111:  // Divide
    case 144:  // Num Lock
    case kVkRControl:
    case kVkRMenu:
      return true;
    default:
      return false;
  }
}

DWORD KeyMessageFlags(UINT virtualKey, LPARAM lParam) {
  const UINT scan = pgr::ui::ScanCodeOfKeyMessage(virtualKey, lParam);
  DWORD flags = static_cast<DWORD>(lParam) & ~0x01FF0000u;
  flags |= (scan & 0xFF) << 16;
  if ((scan & 0xFF00) == 0xE000) flags |= kKeyFlagExtended;
  // Without the keyboard's own codes the message cannot tell a gray key apart.
  if ((static_cast<DWORD>(lParam) & kKeyFlagExtended) != 0 ||
      (!pgr::ui::NativeScanCodesAreKeycodes() && IsExtendedVirtualKey(virtualKey)))
    flags |= kKeyFlagExtended;
  return flags;
}

UINT SideKeyOf(UINT virtualKey, DWORD flags) {
  const bool extended = (flags & kKeyFlagExtended) != 0;
  switch (virtualKey) {
    case kVkShift: return ((flags >> 16) & 0xFF) == 0x36 ? kVkRShift : kVkLShift;
    case kVkControl: return extended ? kVkRControl : kVkLControl;
    case kVkMenu: return extended ? kVkRMenu : kVkLMenu;
    default: return virtualKey;
  }
}

POINT StretchView::ToScreen(POINT window) const {
  const auto scale = [](int v, int from, int to) {
    return static_cast<LONG>((static_cast<std::int64_t>(v) * to) / from);
  };
  return POINT{scale(window.x - dx, AreaWidth(), width), scale(window.y - dy, AreaHeight(), height)};
}

RECT StretchView::ToWindow(const RECT& screen) const {
  // Outward: every window pixel that shows part of the rectangle.
  const auto down = [](int v, int from, int to) {
    return static_cast<LONG>((static_cast<std::int64_t>(v) * to) / from);
  };
  const auto up = [](int v, int from, int to) {
    return static_cast<LONG>((static_cast<std::int64_t>(v) * to + from - 1) / from);
  };
  return RECT{dx + down(screen.left, width, AreaWidth()), dy + down(screen.top, height, AreaHeight()),
              dx + up(screen.right, width, AreaWidth()), dy + up(screen.bottom, height, AreaHeight())};
}

int EdgeScrollStep(int pointer, int window, int picture, int position, bool rcRunning) {
  if (window < 1) return 0;
  const int zone = window / 10;
  int step = 0;
  if (pointer < zone)
    step = -kEdgeScrollStep;
  else if (pointer > window - zone)
    step = kEdgeScrollStep;
  else
    return 0;
  if (!rcRunning || picture < 1) return 0;
  const int next = std::max(std::min(position + step, picture - window), 0);
  return next - position;
}

DWORD BuildHookKeyFlags(UINT message, UINT virtualKey, UINT scanCode, bool alt, bool released,
                        bool extended, BYTE* altDown) {
  DWORD flags = 0;
  const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (virtualKey == kVkLMenu || virtualKey == kVkRMenu) {
    if (up) {
      if (*altDown != 0) flags |= kKeyFlagPrevious;
      *altDown = 0;
    } else if (down) {
      if (*altDown != 0) flags |= kKeyFlagPrevious;
      *altDown = 1;
    }
  }
  if (alt || *altDown != 0) flags |= kKeyFlagContext;
  if (released) flags |= kKeyFlagPrevious | kKeyFlagTransition;
  if (extended && virtualKey != kVkRShift) flags |= kKeyFlagExtended;
  flags |= (scanCode & 0xFF) << 16;
  flags |= 1;
  return flags;
}

namespace {

// Keys that go as keys, never as the characters they make (the character form's key
// classes): the modifiers, the lock keys, the navigation block, the Windows keys and the
// function keys, and the OEM keys from 223 on except 226 and 231.
bool IsKeyTypeKey(UINT vk) {
  if (vk >= 223 && vk <= 254) return vk != 226 && vk != 231;
  if (vk < 16 || vk > 163) return false;
  switch (vk) {
    case 16: case 160: case 161: case 17: case 20: case 33: case 34: case 35: case 36:
    case 37: case 38: case 39: case 40: case 45: case 46: case 91: case 92: case 93:
    case 144: case 145: case 162: case 163:
      return true;
    default:
      return vk >= 112 && vk <= 123;
  }
}

// The session driver's own answers to the window's requests.
class NetworkerWindowDriver final : public ControlWindowDriver {
 public:
  explicit NetworkerWindowDriver(CQRavixCtrl& control) : control_(control) {}

  // The driver's own status as containers see it: the three running states are one.
  LONG SessionStatus() override {
    return QRavix::X::ReportedSessionStatus(control_.GetNetworker().GetSessionStatus());
  }
  bool RcRunning() override {
    return control_.GetNetworker().GetSessionStatus() == QRavix::X::kx_status::kRcRunning &&
           WithRc([](KxSessionSingleClientRc*) { return true; });
  }
  DWORD SendKey(UINT virtualKey, DWORD flags, bool unicodeMode, HookKeyRecord* record) override {
    return control_.GetNetworker().SendKey(virtualKey, flags, unicodeMode ? TRUE : FALSE, record);
  }
  DWORD SendUnicode(DWORD character, DWORD flags, DWORD kind) override {
    return control_.GetNetworker().SendUnicode(character, flags, kind);
  }
  DWORD SendMouse(UINT message, int x, int y, WPARAM keys) override {
    return control_.GetNetworker().SendMouse(message, x, y, static_cast<DWORD>(keys));
  }
  DWORD ReleaseMouseButtons() override { return control_.GetNetworker().ReleaseMouseButtons(); }
  bool ButtonsHeld() override { return control_.GetNetworker().GetMouseButtonFlags() != 0; }
  DWORD Draw(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY) override {
    return control_.GetNetworker().DrawToWindow(dc, x, y, width, height, sourceX, sourceY);
  }
  bool UpdateCursor() override {
    bool set = false;
    WithRc([&](KxSessionSingleClientRc* rc) {
      KxWindow* window = rc->GetWindow();
      if (window == nullptr) return false;
      window->UpdateCursor();
      set = true;
      return true;
    });
    return set;
  }
  void ClipboardSendAuto() override { control_.GetNetworker().ClipboardSendRequest(true); }
  bool ScreenSize(int* width, int* height) override {
    return WithRc([&](KxSessionSingleClientRc* rc) {
      KxWindow* window = rc->GetWindow();
      if (window == nullptr || window->GetWidth() == 0 || window->GetHeight() == 0) return false;
      *width = static_cast<int>(window->GetWidth());
      *height = static_cast<int>(window->GetHeight());
      return true;
    });
  }

 private:
  // Runs `use` with the remote-control session while it is cleared to go, holding the
  // driver's call-back lock so that the session cannot be deleted meanwhile.
  template <typename F>
  bool WithRc(F use) {
    QRavix::X::Networker& driver = control_.GetNetworker();
    driver.LockCallbacks();
    bool answer = false;
    auto* rc = dynamic_cast<KxSessionSingleClientRc*>(driver.currentSession);
    if (rc != nullptr && rc->GetStatus() == 9) answer = use(rc);
    driver.UnlockCallbacks();
    return answer;
  }
  CQRavixCtrl& control_;
};

// The process-wide bytes of the keyboard capture.
BYTE g_altDown = 0;
BYTE g_altGrPending = 0;

// The layout handle of the calling thread tells its language (Japanese: primary 0x11).
bool IsJapaneseKeyboardLayout() {
  return pgr::ui::PrimaryLanguageOf(GetKeyboardLayout(0)) == 0x11;
}

bool KeyDown(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

RECT RectOf(WPARAM wParam, LPARAM lParam) {
  return RECT{static_cast<SHORT>(LOWORD(wParam)), static_cast<SHORT>(HIWORD(wParam)),
              static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
              static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

}  // namespace

}  // namespace QRavix


// ---- the driver and the view ----

QRavix::ControlWindowDriver& CQRavixCtrl::WindowDriver() {
  if (windowDriver_ != nullptr) return *windowDriver_;
  if (!ownDriver_) ownDriver_ = std::make_unique<QRavix::NetworkerWindowDriver>(*this);
  return *ownDriver_;
}

bool CQRavixCtrl::IsSessionRunning() {
  return IsOpened() && WindowDriver().SessionStatus() == QRavix::SessionStatus_Running;
}

bool CQRavixCtrl::Stretched(QRavix::StretchView* view) {
  if (stretchMode != QRavix::Stretch_FitHostToWindow || window == nullptr) return false;
  QRavix::StretchView v;
  if (!WindowDriver().ScreenSize(&v.width, &v.height)) return false;
  RECT client{};
  if (!::GetClientRect(window, &client)) return false;
  v.clientWidth = client.right;
  v.clientHeight = client.bottom;
  if (skin != nullptr) skin->GetWindowOffset(&v.dx, &v.dy);
  if (!v.Valid()) return false;
  *view = v;
  return true;
}

void CQRavixCtrl::RepaintView(const RECT& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  HWND hwnd = window;
  if (hwnd == nullptr) return;
  QRavix::StretchView view;
  RECT part = rect;
  if (Stretched(&view)) {
    part = view.ToWindow(rect);
  } else {
    // The screen's part sits in the window past the skin's offset.
    int dx = 0, dy = 0;
    if (skin != nullptr) skin->GetWindowOffset(&dx, &dy);
    const POINT origin = ScrollOrigin();
    OffsetRect(&part, dx - origin.x, dy - origin.y);
  }
  InvalidateRect(hwnd, &part, FALSE);
}

void CQRavixCtrl::DrawStretched(HDC dc, const QRavix::StretchView& view) {
  // The whole screen into a bitmap of its own size, then scaled into the area; the paint's
  // clipping keeps the window outside the finished parts as it was.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(dc, view.width, view.height) : nullptr;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (WindowDriver().Draw(memory, 0, 0, view.width, view.height, 0, 0) != 0) {
      const int oldMode = SetStretchBltMode(dc, HALFTONE);
      StretchBlt(dc, view.dx, view.dy, view.AreaWidth(), view.AreaHeight(), memory, 0, 0,
                 view.width, view.height, SRCCOPY);
      SetStretchBltMode(dc, oldMode);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  if (memory != nullptr) DeleteDC(memory);
}

HRESULT CQRavixCtrl::get_StretchToFitWindow__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = stretchMode;
  return S_OK;
}

HRESULT CQRavixCtrl::put_StretchToFitWindow__nocheck(LONG value) {
  // Another value is dropped silently (negatives too); the next connection is fitted as
  // this one is.
  if (static_cast<ULONG>(value) > static_cast<ULONG>(QRavix::Stretch_FitNone)) return S_OK;
  NextConnection().WindowFit = value;
  if (value == stretchMode) return S_OK;
  stretchMode = value;
  if (window != nullptr && IsSessionRunning()) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
  }
  return S_OK;
}

void CQRavixCtrl::OnDraw(HDC dc, RECT bounds) {
  HWND hwnd = window;
  if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
    if (hwnd == nullptr || !::GetClientRect(hwnd, &bounds)) return;
  }
  QRavix::StretchView view;
  if (IsSessionRunning() && Stretched(&view)) {
    DrawStretched(dc, view);
    return;
  }
  if (IsSessionRunning() && skin != nullptr) {
    // Only the part the painting was asked for is copied out of the screen bitmap.
    RECT clip{};
    const bool clipped = GetClipBox(dc, &clip) != 0 && !IsRectEmpty(&clip);
    // A screen larger than the window shows from the scroll position on.
    const POINT origin = ScrollOrigin();
    skin->SetDrawCallback([this, clipped, clip, origin](HDC target, int left, int top, int right,
                                                        int bottom, POINT corner) {
      int sourceX = corner.x - right + origin.x;
      int sourceY = corner.y - bottom + origin.y;
      RECT area{left, top, right, bottom};
      if (clipped && !IntersectRect(&area, &area, &clip)) return;
      sourceX += area.left - left;
      sourceY += area.top - top;
      // The screen's pixel (sx, sy) lands at (x + sx, y + sy): the scrolled screen's origin
      // sits left of and above the area.
      WindowDriver().Draw(target, left - origin.x, top - origin.y, area.right - area.left,
                          area.bottom - area.top, sourceX, sourceY);
    });
    skin->Paint(dc, bounds);
    skin->SetDrawCallback(nullptr);
    return;
  }
  // A container that leaves the event paints nothing: the built-in user interface, last
  // in the chain, paints the idle control's window then. Drawn without a window, the
  // bounds get the window colour.
  QRavix::UI::EventParamRecord param;
  Root().OnEraseBackground(hwnd, dc, &param);
  if (param.Handled == 0 && hwnd == nullptr) {
    HBRUSH background = GetSysColorBrush(COLOR_WINDOW);
    if (background != nullptr) FillRect(dc, &bounds, background);
  }
  if (skin != nullptr) skin->RefreshOrigin(&skinOrigin.x, &skinOrigin.y);
}

// ---- the message map ----

bool CQRavixCtrl::ControlWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_SIZE: {
      if (messageOnlyWindow_) return false;
      const int width = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      const int height = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
      char line[96];
      std::snprintf(line, sizeof line, "\r\nCtrl_%p:CQRavixCtrl::OnSize(%i,%i)",
                    static_cast<void*>(this), width, height);
      PostTrace(this, line);
      if (skin != nullptr) skin->SetClientSize(width, height);
      // A fitted screen changes its scale with the window, so every pixel is stale; the
      // system only asks for the newly uncovered parts.
      if (stretchMode == QRavix::Stretch_FitHostToWindow && window != nullptr) {
        InvalidateRect(window, nullptr, FALSE);
      }
      return false;
    }
    case WM_SETFOCUS:
      OnSetFocusMessage();
      return false;
    case WM_KILLFOCUS:
      OnKillFocusMessage();
      return false;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      if (dc != nullptr) {
        RECT client{};
        ::GetClientRect(hwnd, &client);
        OnDraw(dc, client);
      }
      EndPaint(hwnd, &paint);
      return true;
    }
    case WM_ERASEBKGND:
      // While a session runs the painter draws the background with the screen.
      *result = 1;
      return true;
    case WM_SETCURSOR:
      if (remoteCursor && WindowDriver().RcRunning() && WindowDriver().UpdateCursor()) {
        *result = 1;
        return true;
      }
      return false;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (offeredKey_.message == message && offeredKey_.wParam == wParam &&
          offeredKey_.lParam == lParam) {
        // The container offered this key first and the key path had it then.
        offeredKey_ = MSG{};
        return false;
      }
      offeredKey_ = MSG{};
      return OnKeyMessage(message, wParam, lParam, result);
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_SYSCHAR:
      return OnCharMessage(message, wParam, lParam);
    case QRavix::kWmUniChar:
      return false;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK:
    case WM_MOUSEHWHEEL:
    case WM_MOUSEHOVER:
    case WM_MOUSELEAVE:
      return OnMouseMessage(hwnd, message, wParam, lParam, result);
    case WM_DRAWCLIPBOARD:
      clipboardChanged_ = true;
      if (nextClipboardViewer_ != nullptr)
        SendMessageW(nextClipboardViewer_, message, wParam, lParam);
      return true;
    case WM_CHANGECBCHAIN:
      if (reinterpret_cast<HWND>(wParam) == nextClipboardViewer_) {
        nextClipboardViewer_ = reinterpret_cast<HWND>(lParam);
      } else if (nextClipboardViewer_ != nullptr) {
        SendMessageW(nextClipboardViewer_, message, wParam, lParam);
      }
      return true;
    case kHookKeyMessage:
      *result = OnHookKey(reinterpret_cast<HookKeyRecord*>(wParam));
      return true;
    case kSkinKeyDownMessage:
    case kSkinKeyUpMessage:
      OnSkinKeyMessage(message, wParam, lParam);
      return true;
    case kRepaintMessage:
      RepaintView(QRavix::RectOf(wParam, lParam));
      return true;
    case WM_TIMER:
      // The platform reports no hovering: the edge scroller's own timer stands for it, at
      // the pointer's last position in the window.
      if (wParam != kEdgeScrollTimer) return false;
      KillTimer(hwnd, kEdgeScrollTimer);
      EdgeScrollHover(edgePoint_);
      return true;
    default:
      if (message >= kSkinDownloadFirst && message <= kSkinDownloadLast) {
        OnSkinDownloadMessage(message, wParam, lParam);
        return true;
      }
      return false;
  }
}

// ---- focus ----

void CQRavixCtrl::StartKeyboardCapture() {
  QRavixModule::Instance().OnControlFocus(this);
  QRavix::g_altGrPending = 0;
  QRavix::g_altDown = ((GetAsyncKeyState(QRavix::kVkMenu) | GetAsyncKeyState(QRavix::kVkLMenu) |
                        GetAsyncKeyState(QRavix::kVkRMenu)) &
                       0x8000) != 0;
}

void CQRavixCtrl::OnSetFocusMessage() {
  keyboard_.OnFocusChange(true);
  if (keyboardMode == kKeyboardModeRemote) StartKeyboardCapture();
  hasFocus = true;
  if (clipboardChanged_) {
    clipboardChanged_ = false;
    WindowDriver().ClipboardSendAuto();
  }
}

void CQRavixCtrl::OnKillFocusMessage() {
  keyboard_.OnFocusChange(false);
  // The window sees no key once the focus went: what it sent down goes up now, so that
  // no key stays held on the Host.
  ReleaseHeldKeys();
  hasFocus = false;
  QRavixModule::Instance().OnControlBlur(this);
}

HRESULT CQRavixCtrl::get_KeyboardMode__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = keyboardMode;
  return S_OK;
}

HRESULT CQRavixCtrl::put_KeyboardMode__nocheck(LONG value) {
  if (value < 0 || value > kKeyboardModeNone) return S_FALSE;
  keyboardMode = value;
  if (hasFocus) {
    if (value == kKeyboardModeRemote)
      StartKeyboardCapture();
    else
      QRavixModule::Instance().OnControlBlur(this);
  }
  return S_OK;
}

HRESULT CQRavixCtrl::get_UnicodeKeyboardMode__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = unicodeKeyboardMode ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::put_UnicodeKeyboardMode__nocheck(VARIANT_BOOL value) {
  unicodeKeyboardMode = value != VARIANT_FALSE;
  return S_OK;
}

// ---- keys ----

std::vector<std::pair<UINT, DWORD>> CQRavixCtrl::HeldKeys() const {
  std::lock_guard guard(heldLock_);
  return heldKeys_;
}

void CQRavixCtrl::NoteKeySent(UINT message, UINT virtualKey, DWORD flags) {
  std::lock_guard guard(heldLock_);
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  // A modifier's key-up made without its side (the release of a held modifier when the
  // focus goes) ends the sided key it stands for, so that it is not released twice.
  const UINT sided = down ? virtualKey : QRavix::SideKeyOf(virtualKey, flags);
  auto it = std::find_if(heldKeys_.begin(), heldKeys_.end(),
                         [&](const auto& held) { return held.first == virtualKey || held.first == sided; });
  if (down) {
    if (it == heldKeys_.end()) heldKeys_.emplace_back(virtualKey, flags);
  } else if (it != heldKeys_.end()) {
    heldKeys_.erase(it);
  }
}

void CQRavixCtrl::ReleaseHeldKeys() {
  std::vector<std::pair<UINT, DWORD>> held;
  {
    std::lock_guard guard(heldLock_);
    held.swap(heldKeys_);
  }
  // Last pressed first, as fingers leave a chord; each leaves the keyboard state first.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const DWORD up = it->second | kKeyFlagPrevious | kKeyFlagTransition;
    pgr::ui::KeyStroke stroke;
    stroke.message = (up & kKeyFlagContext) != 0 ? WM_SYSKEYUP : WM_KEYUP;
    stroke.virtualKey = it->first;
    stroke.sideKey = it->first;
    stroke.flags = up;
    pgr::ui::NoteKeyStroke(stroke);
    SendKeyMessage(it->first, up, nullptr, false);
  }
  {
    std::lock_guard guard(heldLock_);
    heldKeys_.clear();
  }
  // The window sees no key until the focus comes back: none counts as down.
  pgr::ui::ReleaseAllKeys();
}

bool CQRavixCtrl::OnWindowKeyAsHook(UINT message, UINT sideKey, DWORD keyFlags) {
  // Only the focused control's window takes keys in place of the hook.
  if (!hasFocus || QRavixModule::Instance().GetFocusedControl() != this) return false;
  const UINT vk = sideKey;
  const UINT scan = (keyFlags >> 16) & 0xFF;
  const bool extended = (keyFlags & kKeyFlagExtended) != 0;
  bool passOn = false;
  if (vk == QRavix::kVkRMenu) {
    passOn = QRavix::g_altGrPending != 0;
    QRavix::g_altGrPending = 0;
  }
  switch (vk) {
    case 16: case 160: case 161: case 144: case 20: case 145: case 45:
      passOn = true;
      break;
    default:
      break;
  }
  const bool released = (keyFlags & kKeyFlagTransition) != 0;
  const bool alt = (keyFlags & kKeyFlagContext) != 0;
  const DWORD flags =
      QRavix::BuildHookKeyFlags(message, vk, scan, alt, released, extended, &QRavix::g_altDown);
  auto* record = new (std::nothrow) HookKeyRecord;
  if (record != nullptr) {
    record->message = message;
    record->flags = flags;
    record->virtualKey = vk;
    record->fromHook = 1;
    OnHookKey(record);
  }
  // A swallowed key never reaches the local side; the pass-on keys do as well.
  return !passOn;
}

LRESULT CQRavixCtrl::OnHookKey(HookKeyRecord* record) {
  if (record == nullptr) return 0;
  HookKeyRecord copy = *record;
  delete record;
  return SendKey(copy.virtualKey, copy.flags, &copy);
}

LRESULT CQRavixCtrl::SendKey(UINT virtualKey, DWORD flags, HookKeyRecord* record) {
  const UINT scan = QRavix::ScanCodeOf(flags);
  const UINT mapped = QRavix::JapaneseMappedKey(scan);
  if (mapped == 0 || !QRavix::IsJapaneseKeyboardLayout())
    return SendKeyMessage(virtualKey, flags, record, true);
  if ((flags & kKeyFlagTransition) != 0) return 0;
  if (scan == 0xF1 || scan == 0xF2) return SendKeyMessage(mapped, flags, record, true);
  const LRESULT down = SendKeyMessage(mapped, flags, record, true);
  SendKeyMessage(mapped, flags ^ 0xE0000000u, record, true);
  return down;
}

LRESULT CQRavixCtrl::SendKeyMessage(UINT virtualKey, DWORD flags, HookKeyRecord* record,
                                    bool lookAhead) {
  std::fill(std::begin(charSlots_), std::end(charSlots_), -2);
  auto messageOf = [](DWORD f) {
    const bool up = (f & kKeyFlagTransition) != 0;
    if ((f & kKeyFlagContext) != 0) return up ? WM_SYSKEYUP : WM_SYSKEYDOWN;
    return up ? WM_KEYUP : WM_KEYDOWN;
  };
  UINT message = messageOf(flags);
  // A left Ctrl from a window message directly followed by a right Alt is how AltGr
  // arrives on some layouts: the Alt is taken instead. The window layer's keys come
  // through its own delivery, so only an already queued message is looked at (no waits).
  if (lookAhead && record == nullptr && QRavix::ScanCodeOf(flags) == 0x1D && window != nullptr) {
    MSG next{};
    if (PeekMessageW(&next, window, WM_KEYDOWN, QRavix::kWmUniChar, PM_NOREMOVE) &&
        next.wParam == QRavix::kVkMenu &&
        (static_cast<DWORD>(next.lParam) & kKeyFlagExtended) != 0) {
      PeekMessageW(&next, window, next.message, next.message, PM_REMOVE);
      if (unicodeKeyboardMode) return 0;
      virtualKey = QRavix::kVkMenu;
      flags = static_cast<DWORD>(next.lParam);
      message = messageOf(flags);
    }
  }
  // Only keys that come from the keyboard look ahead; those the keyboard handling injects
  // itself are neither shortcuts nor held back.
  if (keyboard_.OnKey(message, virtualKey, flags, lookAhead)) return 1;
  if (keyboardMode == kKeyboardModeNone) return 0;
  HookKeyRecord local;
  HookKeyRecord* rec = record;
  if (rec == nullptr) {
    local.flags = flags;
    local.virtualKey = virtualKey;
    rec = &local;
  }
  GetKeyboardState(rec->keyboardState);
  rec->keyboardLayout = GetKeyboardLayout(0);
  rec->message = message;
  if (!IsOpened()) return 1;
  if (unicodeKeyboardMode && keyboardMode == kKeyboardModeLocal) {
    const bool ctrl = QRavix::KeyDown(QRavix::kVkControl);
    const bool alt = QRavix::KeyDown(QRavix::kVkMenu);
    const LONG scan = armScan_ >= 0 ? armScan_ : static_cast<LONG>((flags >> 16) & 0xFF);
    const bool armSys = ctrl && alt && message == WM_SYSKEYDOWN;
    const bool armKey = !ctrl && !alt && message == WM_KEYDOWN &&
                        (flags & kKeyFlagAsVirtualKey) == 0 && !QRavix::IsKeyTypeKey(virtualKey);
    if (armSys || armKey) {
      // The character message the key makes (or the dead character) goes instead.
      charSlots_[0] = scan;
      charSlots_[1] = scan;
      charSlots_[2] = scan;
      return 0;
    }
  }
  const DWORD sent = WindowDriver().SendKey(virtualKey, flags, unicodeKeyboardMode, rec);
  if (sent == 0) {
    keyboard_.TrackKey(message, virtualKey, flags);
    NoteKeySent(message, virtualKey, flags);
  }
  return sent != 1 ? 1 : 0;
}

bool CQRavixCtrl::OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hasFocus || keyboardMode != kKeyboardModeLocal || !unicodeKeyboardMode) return false;
  const int index = message == WM_CHAR ? 0 : message == WM_SYSCHAR ? 1 : 2;
  const LONG scan = static_cast<LONG>((static_cast<DWORD>(lParam) >> 16) & 0xFF);
  if (charSlots_[index] != -1 && charSlots_[index] != scan) return false;
  DWORD flags = static_cast<DWORD>(lParam);
  if (message == WM_CHAR) flags &= ~kKeyFlagContext;
  const DWORD kind = message == WM_DEADCHAR ? 3 : 0;
  return WindowDriver().SendUnicode(static_cast<DWORD>(wParam) & 0xFFFF, flags, kind) == 0;
}

bool CQRavixCtrl::OnKeyMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const UINT vk = static_cast<UINT>(wParam) & 0xFF;
  const DWORD flags = QRavix::KeyMessageFlags(vk, lParam);
  // The keyboard state follows the keys the window sees (the key record carries it).
  pgr::ui::KeyStroke stroke;
  stroke.message = message;
  stroke.virtualKey = vk;
  stroke.sideKey = QRavix::SideKeyOf(vk, flags);
  stroke.flags = flags;
  stroke.scanCode = QRavix::ScanCodeOf(flags);
  pgr::ui::NoteKeyStroke(stroke);
  // Character messages carry the scan-code byte of the key message that made them.
  armScan_ = static_cast<LONG>((static_cast<DWORD>(lParam) >> 16) & 0xFF);
  bool handled = false;
  if (keyboardMode == kKeyboardModeRemote) {
    handled = OnWindowKeyAsHook(message, stroke.sideKey, flags);
  } else if (hasFocus || (message != WM_SYSKEYDOWN && message != WM_SYSKEYUP)) {
    *result = SendKey(vk, flags, nullptr);
    handled = *result != 0;
  }
  armScan_ = -1;
  return handled;
}

bool CQRavixCtrl::OnTranslateKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_SYSKEYDOWN &&
      msg.message != WM_SYSKEYUP)
    return false;
  // In the remote mode the capture sees every key before the container does; otherwise
  // the navigation, system and Ctrl keys go to the key path before the container's
  // accelerators.
  const bool capturing = keyboardMode == kKeyboardModeRemote && hasFocus &&
                         QRavixModule::Instance().GetFocusedControl() == this;
  const UINT vk = static_cast<UINT>(msg.wParam) & 0xFF;
  if (!capturing && !QRavix::TranslatesAccelerator(msg.message, vk,
                                                   QRavix::KeyDown(QRavix::kVkControl)))
    return false;
  offeredKey_ = MSG{};
  LRESULT result = 0;
  const bool used = OnKeyMessage(msg.message, msg.wParam, msg.lParam, &result);
  // A key the path did not use reaches the window as well: it was handled once already.
  if (!used && msg.hwnd == window) offeredKey_ = msg;
  return used;
}

void CQRavixCtrl::OnSkinKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  QRavix::UI::EventParamRecord param;
  const LONG vk = static_cast<LONG>(wParam);
  const LONG keyFlags = static_cast<LONG>(lParam);
  if (message == kSkinKeyDownMessage)
    comFace_.OnSkinKeyDown(vk, keyFlags, &param);
  else
    comFace_.OnSkinKeyUp(vk, keyFlags, &param);
  if (param.Handled != 0) return;
  DWORD flags = static_cast<DWORD>(lParam);
  if (((flags >> 16) & 0xFF) == 0) {
    // The skin's buttons carry no scan code; the Host needs one.
    UINT scan = 0xFF;
    if (!(vk >= 0xC1 && vk <= 0xCC)) {
      const UINT known =
          MapVirtualKeyExW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC, GetKeyboardLayout(0));
      if (known != 0) scan = known & 0xFF;
    }
    flags |= scan << 16;
  }
  SendKey(static_cast<UINT>(vk), flags, nullptr);
}

void CQRavixCtrl::OnSkinDownloadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case 1793:
      skinDownloadReported_ = false;
      break;
    case 1794:
      if (wParam == 0) {
        comFace_.OnSkinDownload(0, 0, 0);
        skinDownloadReported_ = true;
      } else if (wParam == 10 && skinDownloadReported_) {
        comFace_.OnSkinDownload(lParam == 0 ? 2 : 3, 0, 0);
      }
      break;
    case 1795:
      if (skinDownloadReported_)
        comFace_.OnSkinDownload(1, static_cast<LONG>(wParam), static_cast<LONG>(lParam));
      break;
    default:
      break;
  }
}

// ---- the mouse ----

bool CQRavixCtrl::SendMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsOpened()) return false;
  HWND hwnd = window;
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
    if (hwnd == nullptr || !ScreenToClient(hwnd, &point)) return false;
  }
  POINT screen{};
  QRavix::StretchView view;
  bool onScreen = false;
  if (Stretched(&view)) {
    onScreen = point.x >= view.dx && point.y >= view.dy && point.x < view.clientWidth &&
               point.y < view.clientHeight;
    screen = view.ToScreen(point);
  } else {
    onScreen = skin != nullptr ? skin->MapWindowPoint(point, &screen)
                               : (screen = point, point.x >= 0 && point.y >= 0);
    const POINT origin = ScrollOrigin();
    screen.x += origin.x;
    screen.y += origin.y;
  }
  if (!onScreen && !hasMouseCapture) return false;
  QRavix::ControlWindowDriver& driver = WindowDriver();
  driver.SendMouse(message, screen.x, screen.y, wParam);
  if (driver.ButtonsHeld()) {
    if (!hasMouseCapture && hwnd != nullptr) {
      SetCapture(hwnd);
      hasMouseCapture = true;
    }
  } else if (hasMouseCapture) {
    hasMouseCapture = false;
    if (hwnd != nullptr && GetCapture() == hwnd) ReleaseCapture();
  }
  return true;
}

bool CQRavixCtrl::OnMouseMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                 LRESULT* result) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const bool running = IsSessionRunning();
  // The skin takes the click first; a click it takes lets go of what the Host holds.
  auto skinTakes = [&] {
    if (skin == nullptr || !skin->HandleButtonMessage(message, point)) return false;
    WindowDriver().ReleaseMouseButtons();
    return true;
  };
  switch (message) {
    case WM_LBUTTONDOWN: {
      AddRef();
      if (WindowDriver().SessionStatus() == QRavix::SessionStatus_Idle) {
        QRavix::UI::EventParamRecord param;
        Root().OnConnectWindow(&param);
      } else if (running) {
        if (skinTakes()) {
          if (skin->IsMovableWindowSkin()) {
            SetCapture(hwnd);
            hasMouseCapture = true;
            dragging_ = true;
            dragStart_ = point;
          }
        } else {
          SendMouse(message, wParam, lParam);
        }
      }
      Release();
      return true;
    }
    case WM_LBUTTONUP:
      if (running) {
        if (skinTakes()) {
          if (dragging_) {
            dragging_ = false;
            hasMouseCapture = false;
            if (GetCapture() == hwnd) ReleaseCapture();
          }
        } else {
          SendMouse(message, wParam, lParam);
        }
      }
      dragging_ = false;
      return true;
    case WM_LBUTTONDBLCLK:
      if (running && !skinTakes()) SendMouse(message, wParam, lParam);
      return true;
    case WM_RBUTTONDOWN:
      if (WindowDriver().SessionStatus() == QRavix::SessionStatus_Idle) {
        QRavix::UI::EventParamRecord param;
        Root().OnPropertyWindow(&param);
      } else if (running && !skinTakes()) {
        SendMouse(message, wParam, lParam);
      }
      return true;
    case WM_RBUTTONUP:
      if (running) SendMouse(message, wParam, lParam);
      if (skin != nullptr && skin->IsMovableWindowSkin() && skin->IsOnMenuArea(point)) {
        POINT at = point;
        ClientToScreen(hwnd, &at);
        Root().OnSkinSystemMenu(at.x, at.y);
      }
      return true;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      if (WindowDriver().SessionStatus() == QRavix::SessionStatus_Idle) {
        QRavix::UI::EventParamRecord param;
        Root().OnPropertyWindow(&param);
      } else if (running) {
        SendMouse(message, wParam, lParam);
      }
      return true;
    case WM_MOUSEMOVE:
      if (dragging_) {
        // The movable window skin drags the window it sits in.
        HWND parent = GetParent(hwnd);
        RECT frame{};
        if (parent != nullptr && GetWindowRect(parent, &frame)) {
          HWND grand = GetParent(parent);
          POINT origin{frame.left, frame.top};
          if (grand != nullptr) ScreenToClient(grand, &origin);
          SetWindowPos(parent, nullptr, origin.x + point.x - dragStart_.x,
                       origin.y + point.y - dragStart_.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return true;
      }
      if (EdgeScrollMove(point)) return true;
      if (running) {
        if (skin != nullptr) skin->OnHover(point);
        SendMouse(message, wParam, lParam);
      }
      return true;
    case WM_MOUSEHOVER:
      *result = EdgeScrollHover(point) ? 1 : 0;
      return true;
    case WM_MOUSELEAVE:
      EdgeScrollLeave();
      if (skin != nullptr) skin->OnLeave();
      WindowDriver().ReleaseMouseButtons();
      return true;
    default:
      // Middle and extra buttons and the right double click.
      if (running) SendMouse(message, wParam, lParam);
      return true;
  }
}

// ---- the scroll position and edge scrolling ----

POINT CQRavixCtrl::ScrollOrigin() {
  QRavix::StretchView fitted;
  if (Stretched(&fitted) || window == nullptr) return POINT{0, 0};
  int width = 0, height = 0;
  if (!WindowDriver().ScreenSize(&width, &height)) return POINT{0, 0};
  RECT client{};
  if (!::GetClientRect(window, &client)) return POINT{0, 0};
  int dx = 0, dy = 0;
  if (skin != nullptr) skin->GetWindowOffset(&dx, &dy);
  // Past the picture's end there is nothing to show: the last window-full stays in view.
  const auto hold = [](LONG position, int picture, int area) {
    return static_cast<LONG>(std::clamp<LONG>(position, 0, std::max(0, picture - area)));
  };
  return POINT{hold(scrollPositionX, width, client.right - dx),
               hold(scrollPositionY, height, client.bottom - dy)};
}

bool CQRavixCtrl::EdgeScroll(POINT point, bool trial) {
  if (window == nullptr) return false;
  int width = 0, height = 0;
  if (!WindowDriver().ScreenSize(&width, &height)) return false;
  RECT client{};
  if (!::GetClientRect(window, &client)) return false;
  int dx = 0, dy = 0;
  if (skin != nullptr) skin->GetWindowOffset(&dx, &dy);
  const bool running = IsOpened() && WindowDriver().RcRunning();
  const int stepX = QRavix::EdgeScrollStep(point.x - dx, client.right - dx, width,
                                           scrollPositionX, running);
  const int stepY = QRavix::EdgeScrollStep(point.y - dy, client.bottom - dy, height,
                                           scrollPositionY, running);
  if (trial) return stepX != 0 || stepY != 0;
  if (stepX != 0) put_ScrollPositionX__nocheck(scrollPositionX + stepX);
  if (stepY != 0) put_ScrollPositionY__nocheck(scrollPositionY + stepY);
  return stepX != 0 || stepY != 0;
}

void CQRavixCtrl::ArmEdgeScroll() {
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
  TrackMouseEvent(&track);
  SetTimer(window, kEdgeScrollTimer, QRavix::kEdgeScrollHoverMs, nullptr);
  edgeScrolling_ = true;
  edgeLeaveTracked_ = true;
}

bool CQRavixCtrl::EdgeScrollMove(POINT point) {
  edgePoint_ = point;
  if (!edgeLeaveTracked_ && window != nullptr) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
    TrackMouseEvent(&track);
    edgeLeaveTracked_ = true;
  }
  if (!autoScroll || stretchMode == QRavix::Stretch_FitHostToWindow) {
    edgeScrolling_ = false;
    return false;
  }
  if (!edgeScrolling_) {
    if (!EdgeScroll(point, true)) return false;
    ArmEdgeScroll();
    return true;
  }
  if (!EdgeScroll(point, true)) edgeScrolling_ = false;
  return true;
}

bool CQRavixCtrl::EdgeScrollHover(POINT point) {
  if (!autoScroll || stretchMode == QRavix::Stretch_FitHostToWindow) {
    edgeScrolling_ = false;
    return false;
  }
  if (EdgeScroll(point, false)) {
    comFace_.OnAutoScrollXY(scrollPositionX, scrollPositionY);
    ArmEdgeScroll();
    return true;
  }
  edgeScrolling_ = false;
  return true;
}

void CQRavixCtrl::EdgeScrollLeave() {
  edgeScrolling_ = false;
  edgeLeaveTracked_ = false;
  if (window != nullptr) KillTimer(window, kEdgeScrollTimer);
}
