#include "products/winnt/guest/shell/frm_remote_control.h"

#include <algorithm>
#include <cstdint>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_openh264.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/tick.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/focus.h"
#include "platform/ui/monitor.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_hints_login.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/panes/dlg_prm_file_box.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/view_remote_control.h"

IMPLEMENT_DYNCREATE(CFrmRemoteControl, CFrameWndEx)

const CFrmRemoteControl::ButtonTable CFrmRemoteControl::kButtonTable = {{
    {32850, 1}, {32851, 1}, {32852, 1}, {32853, 1}, {0, 1},     {30700, 1}, {0, 1},
    {30704, 1}, {30731, 1}, {0, 1},     {30705, 1}, {30707, 1}, {0, 1},     {30706, 1},
    {30714, 1}, {30715, 1}, {30730, 1}, {0, 1},     {30708, 1}, {30709, 1}, {0, 1},
    {30710, 1}, {30711, 1}, {30712, 1}, {30703, 1}, {0, 1},     {30713, 1}, {0, 1},
    {32880, 1}, {32881, 1}, {32882, 1}, {32883, 1}, {0, 1},     {32899, 1}, {30732, 1},
}};

int CFrmRemoteControl::ImageOfCommand(UINT command) {
  static constexpr UINT kImages[] = {32850, 32851, 32852, 32853, 30700, 30704, 30731, 30705,
                                     30707, 30706, 30714, 30715, 30730, 30708, 30709, 30710,
                                     30711, 30712, 30703, 30713, 32880, 32881, 32882, 32883,
                                     32899, 30732, 32900, 32901, 32902};
  for (int i = 0; i < static_cast<int>(std::size(kImages)); ++i)
    if (kImages[i] == command) return i;
  return -1;
}

namespace {

// The status bar's panes, left to right after the stretching one.
constexpr UINT kRcIndicators[] = {ID_SEPARATOR, 11042, 11031, 11030, 11032,
                                  11029,        11023, 11020, 11028};
constexpr UINT kRcPaneRecording = 11042;
constexpr UINT kRcPaneGuestClipboard = 11031;
constexpr UINT kRcPaneHostClipboard = 11030;
constexpr UINT kRcPaneClipboardProgress = 11032;
constexpr UINT kRcPaneEncryption = 11029;
constexpr UINT kRcPaneMouse = 11023;
constexpr UINT kRcPaneKeyboard = 11020;
constexpr UINT kRcPaneDuration = 11028;

constexpr WCHAR kRcPlacementSection[] = u"WindowPlacement";
constexpr WCHAR kRcPlacementRect[] = u"RCWindowRect";
constexpr WCHAR kRcPlacementFlags[] = u"RCFlags";
constexpr WCHAR kRcPlacementShow[] = u"RCShowCmd";

CFrmRemoteControl::EndSessionHook g_rcEndSessionHook = nullptr;

CString RcString(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

// A flag of the user's connect settings that the configuration reads nowhere else.
bool RcConnectFlag(std::int32_t attribute) {
  CMainFrame* main = GetMainFrame();
  KxXmlConfigKovraGuest* config = main != nullptr ? main->GetGuestConfig() : nullptr;
  KxXmlTagInstance* root = config != nullptr ? config->GetRootElement() : nullptr;
  KxXmlTagInstance* configuration = root ? root->FindChild(kKxGuestTagConfiguration) : nullptr;
  KxXmlTagInstance* connect = configuration ? configuration->FindChild(kKxGuestTagConnect) : nullptr;
  const KxXmlAttributeNumber* value = connect ? connect->FindNumberAttribute(attribute) : nullptr;
  return value != nullptr && value->GetValue() != 0;
}
constexpr std::int32_t kRcFullScreenOnAllMonitors = 132;
constexpr std::int32_t kRcFullScreenAsTopmost = 131;

HICON RcLoadIcon(UINT id, int cx, int cy) {
  return pgr::ui::LoadIconResource(AfxGetResourceHandle(), id, cx, cy);
}

void RcDestroyIcon(HICON& icon) {
  if (icon != nullptr) DestroyIcon(icon);
  icon = nullptr;
}

// The encryption level's icon and text.
struct RcEncryptionLook {
  LONG level;
  UINT icon;
  UINT text;
};
constexpr RcEncryptionLook kRcEncryptionLooks[] = {
    {0, 221, 20800}, {1, 222, 20802}, {2, 224, 20803}, {3, 223, 20804},
    {4, 225, 20805}, {5, 226, 20806}, {6, 227, 20807}, {-1, 232, 20819},
};
constexpr RcEncryptionLook kRcEncryptionUnknown = {255, 231, 20818};

// The recording error's text by its result; 0 for the general text with the number.
UINT RecordingErrorText(LONG result) {
  switch (result) {
    case 1: return 11044;
    case 2: return 11050;
    case 5: return 11048;
    case 513: return 11047;
    case 514: return 11046;
    default: return 0;
  }
}

}  // namespace

void CFrmRemoteControl::SetEndSessionHookForTesting(EndSessionHook hook) {
  g_rcEndSessionHook = hook;
}

CFrmRemoteControl::CFrmRemoteControl()
    : m_toolBarButtons(kButtonTable), m_toolBoxButtons(kButtonTable) {
  // The frame deletes itself with its window, as MFC frames do.
  m_bAutoDelete = TRUE;
  MeasureWorkArea();
  m_hostWidth = static_cast<DWORD>(std::max(0, m_workWidth));
  m_hostHeight = static_cast<DWORD>(std::max(0, m_workHeight));
  m_fullScreenAllMonitors = RcConnectFlag(kRcFullScreenOnAllMonitors) ? 1 : 0;
  m_fullScreenTopmost = RcConnectFlag(kRcFullScreenAsTopmost) ? 1 : 0;
  m_recordingInstalled = IsOpenH264Available() ? 1 : 0;
  CMainFrame* main = GetMainFrame();
  KxXmlConfigKovraGuest* config = main != nullptr ? main->GetGuestConfig() : nullptr;
  m_recordingAllowed = config != nullptr && config->GetSessionRecordingAllowActions() ? 1 : 0;
}

CFrmRemoteControl::~CFrmRemoteControl() = default;

BEGIN_MESSAGE_MAP(CFrmRemoteControl, CFrameWndEx)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_CLOSE()
  ON_WM_SIZE()
  ON_WM_TIMER()
  ON_WM_ERASEBKGND()
  ON_MESSAGE(kMsgRcClipboardProgress, OnClipboardProgressMessage)
  ON_MESSAGE(kMsgRcClipboardEnd, OnClipboardEndMessage)
  ON_MESSAGE(kMsgRcHostClipboard, OnHostClipboardMessage)
  ON_MESSAGE(kMsgRcGuestClipboard, OnGuestClipboardMessage)
  ON_MESSAGE(kMsgRcLogonHintClosed, OnLogonHintClosed)
  ON_MESSAGE(kMsgRcElevationClosed, OnElevationClosed)
  ON_MESSAGE(kMsgRcClipboardFailed, OnClipboardFailedMessage)
  ON_MESSAGE(kMsgRcMeasureBorders, OnMeasureBorders)
  ON_MESSAGE(kMsgRcFocusControl, OnFocusControl)
END_MESSAGE_MAP()

LRESULT CFrmRemoteControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZING: {
      const LRESULT result = CFrameWndEx::WindowProc(message, wParam, lParam);
      OnSizing(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));
      return result;
    }
    case WM_GETMINMAXINFO: {
      const LRESULT result = CFrameWndEx::WindowProc(message, wParam, lParam);
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return result;
    }
    case WM_SYSCOMMAND:
      // Passes the command on itself, between the window state and the view's update.
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_ENTERSIZEMOVE:
      OnEnterSizeMove();
      break;
    case WM_EXITSIZEMOVE: {
      const LRESULT result = CFrameWndEx::WindowProc(message, wParam, lParam);
      OnExitSizeMove();
      return result;
    }
    case WM_SETTINGCHANGE: {
      const LRESULT result = CFrameWndEx::WindowProc(message, wParam, lParam);
      OnWinIniChange(reinterpret_cast<const WCHAR*>(lParam));
      return result;
    }
    case WM_ACTIVATE: {
      const LRESULT result = CFrameWndEx::WindowProc(message, wParam, lParam);
      OnActivate(LOWORD(wParam), nullptr, HIWORD(wParam) != 0);
      return result;
    }
    default:
      break;
  }
  return CFrameWndEx::WindowProc(message, wParam, lParam);
}

// ---- configuration and the control ----------------------------------------------------------

void CFrmRemoteControl::Configure(BOOL showToolbar, BOOL showStatusBar, PhonebookEntry* entry,
                                  const CString& title, BOOL startOption, BOOL quiven) {
  m_showToolbar = showToolbar ? 1 : 0;
  m_showStatusBar = showStatusBar ? 1 : 0;
  m_entry = entry;
  m_title = title;
  m_bringToFrontTopmost = startOption ? 1 : 0;
  m_elevationWanted = quiven ? 1 : 0;
  if (entry == nullptr) return;
  m_blanked = entry->GetScreenBlanked() ? 1 : 0;
  m_locked = entry->GetKeyboardLocked() ? 1 : 0;
  m_suspended = entry->GetSuspendConnection() ? 1 : 0;
  m_skinTransparent = entry->GetSkinShowTransparent() ? 1 : 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  if (entry->GetStartupRect(x, y, width, height)) {
    m_maxTrack = CSize(width, height);
    m_minTrack.cx = std::min(m_minTrack.cx, static_cast<LONG>(width));
    m_minTrack.cy = std::min(m_minTrack.cy, static_cast<LONG>(height));
    m_placementFromEntry = 1;
  }
}

void CFrmRemoteControl::AttachControl(CISabrel* control) {
  m_control = control;
  InitialUpdateFrame(FALSE);
  m_view = dynamic_cast<CViewRemoteControl*>(GetActiveView());
  if (m_view == nullptr && m_hWnd != nullptr) {
    m_view = dynamic_cast<CViewRemoteControl*>(
        CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST))));
  }
  if (m_view != nullptr) m_view->SetControl(control);
  if (control != nullptr && control->Control() != nullptr) {
    SabrelCheck(control->Control()->put_BackgroundColor(0x303030));
  }
  UpdateViewHostSize();
  if (m_hWnd != nullptr) RecalcLayout();
}

void CFrmRemoteControl::DetachControl() {
  m_control = nullptr;
  m_sessionFlags = 0;
  m_recordingActive = 0;
  if (m_hWnd != nullptr) KillTimer(kDurationTimer);
  if (m_view != nullptr) m_view->SetControl(nullptr);
}

void CFrmRemoteControl::SetSessionFlags(DWORD flags, DWORD guests) {
  const DWORD before = m_sessionFlags;
  m_sessionFlags = flags;
  m_guests = guests;
  if (((before ^ flags) & kFlagInputControl) != 0) {
    ShowKeyboardMode();
    ShowMouseMode();
  }
  if (m_waitingFirstScreen || m_hWnd == nullptr) return;
  const DWORD kinds = flags & ~(kFlagInputControl | kFlagFileBoxShown);
  if (kinds != 0 && (kinds & 1) == 0) {
    ShowWindow(SW_HIDE);
    m_hiddenUntilSession = 1;
    if (m_logonHint != nullptr) {
      if (m_logonHint->m_hWnd != nullptr) m_logonHint->DestroyWindow();
      m_logonHint.reset();
      m_userStateDeferred = 1;
    }
  } else if ((kinds & 1) != 0 && m_hiddenUntilSession) {
    m_hiddenUntilSession = 0;
    ShowWindow(SW_SHOW);
    if (m_toolBoxCreated && m_fullScreen) ShowToolBoxWindow(true);
    if (m_control != nullptr && m_control->m_hWnd != nullptr) ::SetFocus(m_control->m_hWnd);
    if (m_userStateDeferred) {
      m_userStateDeferred = 0;
      OnHostUserStateChanged(m_lastUserState, CString(), CString());
    }
  }
}

void CFrmRemoteControl::OnSessionStarted() {
  PrepareToolbarForHost();
  _ISabrel20* face = m_control != nullptr ? m_control->Control() : nullptr;
  if (face == nullptr) return;
  if (m_monitorCount < 0) {
    LONG count = 0;
    LONG primary = 0;
    SabrelCheck(face->get_MonitorCount(&count));
    SabrelCheck(face->get_MonitorPrimary(&primary));
    m_monitorCount = count;
    m_primaryMonitor = primary;
    if (count >= 2) BuildMonitorMenu();
  }
  LONG high = 0, low = 0, secondHigh = -1, secondLow = -1;
  SabrelCheck(face->CurrentHostVersionRange(&high, &low, &secondHigh, &secondLow));
  m_hostVersion = (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | static_cast<DWORD>(low);
  m_secondVersionHigh = secondHigh;
  m_secondVersionLow = secondLow;
}

BOOL CFrmRemoteControl::IsDeviceHost() const { return IsDeviceHostType(m_hostType); }
BOOL CFrmRemoteControl::IsDeviceHostType(LONG hostType) {
  return hostType == 4 || (hostType >= 10 && hostType <= 15);
}

// ---- status-bar indicators -------------------------------------------------------------------

int CFrmRemoteControl::PaneOf(UINT indicator) const {
  if (!m_showStatusBar || m_statusBar.m_hWnd == nullptr) return -1;
  return m_statusBar.CommandToIndex(indicator);
}

void CFrmRemoteControl::ShowEncryption(LONG level) {
  m_currentEncryption = level;
  const int pane = PaneOf(kRcPaneEncryption);
  if (pane < 0) return;
  RcEncryptionLook look = kRcEncryptionUnknown;
  for (const RcEncryptionLook& known : kRcEncryptionLooks)
    if (known.level == level) look = known;
  HICON previous = m_encryptionIcon;
  m_encryptionIcon = RcLoadIcon(look.icon, 42, 13);
  m_statusBar.SetPaneText(pane, u"", FALSE);
  m_statusBar.SetPaneIcon(pane, m_encryptionIcon, FALSE);
  m_statusBar.SetPaneWidth(pane, 44);
  m_statusBar.SetTipText(pane, RcString(11039) + RcString(look.text));
  if (previous != nullptr) DestroyIcon(previous);
}

void CFrmRemoteControl::ShowKeyboardMode() {
  const int pane = PaneOf(kRcPaneKeyboard);
  if (pane < 0) return;
  UINT text = 11022;
  if (m_sessionFlags & kFlagInputControl) text = m_keyboardMode == 1 ? 11020 : m_keyboardMode == 0 ? 11021 : 11022;
  m_statusBar.SetPaneText(pane, RcString(text));
  m_statusBar.SetTipText(pane, RcString(11033));
}

void CFrmRemoteControl::SetAllOptimizationsAvailable(BOOL available, BOOL checked) {
  m_allOptimizationsAvailable = available ? 1 : 0;
  m_allOptimizationsChecked = checked ? 1 : 0;
}

void CFrmRemoteControl::SetGuestKeyboardLayout(BOOL value, BOOL known) {
  m_guestKeyboard = value ? 1 : 0;
  m_guestKeyboardKnown = known ? 1 : 0;
}

void CFrmRemoteControl::ShowMouseMode() {
  const int pane = PaneOf(kRcPaneMouse);
  if (pane < 0) return;
  UINT text = 11025;
  if (m_sessionFlags & kFlagInputControl) text = m_mouseMode == 1 ? 11023 : m_mouseMode == 0 ? 11024 : 11025;
  m_statusBar.SetPaneText(pane, RcString(text));
  m_statusBar.SetTipText(pane, RcString(11034));
}

void CFrmRemoteControl::OnClipboardTransfer(LONG direction, LONG done, LONG total) {
  if (total == 0) return;
  if (m_clipboardTotal == 0 && m_hWnd != nullptr) {
    PostMessage(direction != 0 ? kMsgRcHostClipboard : kMsgRcGuestClipboard, 0, total);
  }
  m_clipboardDirection = direction;
  m_clipboardDone = done;
  m_clipboardTotal = total;
  const LONGLONG percent = static_cast<LONGLONG>(done) * 100 / total;
  if (m_hWnd != nullptr) PostMessage(kMsgRcClipboardProgress, static_cast<WPARAM>(direction), static_cast<LPARAM>(percent));
}

LRESULT CFrmRemoteControl::OnClipboardProgressMessage(WPARAM, LPARAM lParam) {
  const int pane = PaneOf(kRcPaneClipboardProgress);
  if (pane < 0) return 0;
  CString text;
  text.Format(u"%d %%", static_cast<int>(lParam));
  m_statusBar.SetPaneText(pane, text);
  m_statusBar.SetTipText(pane, RcString(11037));
  return 0;
}

LRESULT CFrmRemoteControl::OnClipboardEndMessage(WPARAM, LPARAM) {
  const int pane = PaneOf(kRcPaneClipboardProgress);
  if (pane < 0) return 0;
  m_statusBar.SetPaneText(pane, u"100%");
  m_clipboardCountdown = 2;
  return 0;
}

LRESULT CFrmRemoteControl::OnHostClipboardMessage(WPARAM, LPARAM lParam) {
  const int pane = PaneOf(kRcPaneHostClipboard);
  if (pane < 0) return 0;
  if (lParam != 0 && m_hostClipboardIcon == nullptr) m_hostClipboardIcon = RcLoadIcon(228, 13, 13);
  m_statusBar.SetPaneIcon(pane, lParam != 0 ? m_hostClipboardIcon : nullptr);
  m_statusBar.SetTipText(pane, lParam != 0 ? RcString(11035) : CString());
  return 0;
}

LRESULT CFrmRemoteControl::OnGuestClipboardMessage(WPARAM, LPARAM lParam) {
  const int pane = PaneOf(kRcPaneGuestClipboard);
  if (pane < 0) return 0;
  if (lParam != 0 && m_guestClipboardIcon == nullptr) m_guestClipboardIcon = RcLoadIcon(229, 13, 13);
  m_statusBar.SetPaneIcon(pane, lParam != 0 ? m_guestClipboardIcon : nullptr);
  m_statusBar.SetTipText(pane, lParam != 0 ? RcString(11036) : CString());
  return 0;
}

LRESULT CFrmRemoteControl::OnClipboardFailedMessage(WPARAM, LPARAM) {
  UiMessageBox(m_hWnd, 20246, 20370, MB_OK | MB_ICONWARNING);
  return 0;
}

void CFrmRemoteControl::OnSessionRecordingState(BOOL active, LONG result) {
  m_recordingErrorShown = result != 0 ? 1 : 0;
  if (result == 0) {
    m_recordingActive = active ? 1 : 0;
    if (!active) return;
    const int pane = PaneOf(kRcPaneRecording);
    if (pane < 0) return;
    m_statusBar.SetPaneIcon(pane, m_recordingIcon);
    m_statusBar.SetTipText(pane, RcString(11043));
    m_blinkPhase = 1;
    return;
  }
  m_recordingActive = 0;
  const int pane = PaneOf(kRcPaneRecording);
  if (pane < 0) return;
  const UINT textId = RecordingErrorText(result);
  CString text;
  if (textId != 0) {
    text = RcString(textId);
  } else {
    text.Format(RcString(11049), static_cast<int>(result));
  }
  m_statusBar.SetPaneIcon(pane, m_recordingErrorIcon);
  m_statusBar.SetTipText(pane, text);
  if (textId != 0) {
    UiMessageBox(m_hWnd, textId, 20371, MB_OK | MB_ICONWARNING);
  } else {
    UiMessageBox(m_hWnd, 11049, 20371, MB_OK | MB_ICONWARNING, nullptr, nullptr,
                 static_cast<DWORD>(result));
  }
}

void CFrmRemoteControl::OnTimer(UINT_PTR id) {
  if (id == kFileBoxRetryTimer) {
    RetryFileBoxQueue();
    return;
  }
  if (id != kDurationTimer) return;
  if (!m_showStatusBar || m_statusBar.m_hWnd == nullptr) return;
  // Connection duration.
  const DWORD elapsed = GetTickCount() - m_sessionStart;
  if (elapsed >= 1000) {
    m_lastDurationUpdate = GetTickCount();
    CString text;
    text.Format(u"%02d:%02d:%02d", static_cast<int>(elapsed / 3600000),
                static_cast<int>((elapsed / 60000) % 60), static_cast<int>((elapsed / 1000) % 60));
    const int pane = PaneOf(kRcPaneDuration);
    if (pane >= 0) m_statusBar.SetPaneText(pane, text);
  }
  // The clipboard indicators go a little after a transfer's end.
  if (m_clipboardCountdown > 0 && --m_clipboardCountdown == 0) {
    OnHostClipboardMessage(0, 0);
    OnGuestClipboardMessage(0, 0);
    m_clipboardDone = 0;
    m_clipboardTotal = 0;
    const int pane = PaneOf(kRcPaneClipboardProgress);
    if (pane >= 0) {
      m_statusBar.SetPaneText(pane, u"");
      m_statusBar.SetTipText(pane, u"");
    }
  }
  // Recording, as the control has it now.
  SabrelGuard("the recording state", [&] {
    _ISabrel20* face = m_control != nullptr ? m_control->Control() : nullptr;
    if (face == nullptr) return;
    VARIANT_BOOL active = VARIANT_FALSE;
    VARIANT_BOOL paused = VARIANT_FALSE;
    SabrelCheck(face->get_SessionRecordingActive(&active));
    SabrelCheck(face->get_SessionRecordingPaused(&paused));
    m_recordingActive = active != VARIANT_FALSE ? 1 : 0;
    m_recordingPaused = paused != VARIANT_FALSE ? 1 : 0;
  });
  const int pane = PaneOf(kRcPaneRecording);
  if (pane < 0 || m_recordingErrorShown) return;
  const bool active = m_recordingActive != 0;
  const bool paused = active && m_recordingPaused != 0;
  m_statusBar.SetTipText(pane, paused ? RcString(13631) : active ? RcString(11043) : CString());
  m_statusBar.SetPaneText(pane, paused ? u"||" : u"");
  if (!active || paused) {
    m_statusBar.SetPaneIcon(pane, nullptr);
  } else {
    m_blinkPhase = m_blinkPhase ? 0 : 1;
    m_statusBar.SetPaneIcon(pane, m_blinkPhase ? m_recordingIcon : nullptr);
  }
}

// ---- private messages ------------------------------------------------------------------------

LRESULT CFrmRemoteControl::OnMeasureBorders(WPARAM, LPARAM) {
  if (m_control == nullptr || m_control->m_hWnd == nullptr || m_hWnd == nullptr) return 0;
  CRect control;
  CRect frame;
  ::GetWindowRect(m_control->m_hWnd, &control);
  GetWindowRect(&frame);
  // The view's scroll bars belong to the picture, not to the window's borders: a Host
  // screen larger than the view while measuring would otherwise widen every later fit.
  const int bars = m_view != nullptr ? m_view->GetVerticalBarWidth() : 0;
  const int barsHeight = m_view != nullptr ? m_view->GetHorizontalBarHeight() : 0;
  const int width = frame.Width() - control.Width() - bars;
  const int height = frame.Height() - control.Height() - barsHeight;
  if (width < 0 || height < 0) return 0;
  m_borderWidth = width;
  m_borderHeight = height;
  if (m_statusBar.m_hWnd != nullptr) RecalcLayout();
  return 0;
}

LRESULT CFrmRemoteControl::OnFocusControl(WPARAM, LPARAM) {
  // The request was posted when this frame became active; once another window has been
  // activated since, it is stale. Taking the focus then would activate this frame again,
  // and two frames brought up together would hand the activation to and fro for good.
  if (::GetActiveWindow() != m_hWnd) return 0;
  if (m_control != nullptr && m_control->m_hWnd != nullptr && ::IsWindowVisible(m_control->m_hWnd) &&
      ::IsWindowEnabled(m_control->m_hWnd)) {
    ::SetFocus(m_control->m_hWnd);
  }
  return 0;
}

void CFrmRemoteControl::OnActivate(UINT state, CWnd*, BOOL minimized) {
  if (state != WA_INACTIVE && !minimized && m_hWnd != nullptr) PostMessage(kMsgRcFocusControl);
}

void CFrmRemoteControl::OnWinIniChange(const WCHAR*) { MeasureWorkArea(); }

// ---- creation ------------------------------------------------------------------------------

BOOL CFrmRemoteControl::LoadFrame(UINT resourceId, DWORD style, CWnd* parent,
                                  CCreateContext* context) {
  return CFrameWnd::LoadFrame(resourceId, style, parent, context);
}

BOOL CFrmRemoteControl::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!m_placementFromEntry) ApplyPlacement(cs);
  cs.style |= WS_CLIPCHILDREN;
  if (!CFrameWndEx::PreCreateWindow(cs)) return FALSE;
  const HINSTANCE instance = AfxGetInstanceHandle();
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!GetClassInfoExW(instance, kRemoteControlWindowClass, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = RcLoadIcon(230, 32, 32);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kRemoteControlWindowClass;
    if (!RegisterClassExW(&wc)) return FALSE;
  }
  cs.lpszClass = kRemoteControlWindowClass;
  cs.style |= WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  cs.dwExStyle |= WS_EX_WINDOWEDGE;
  return TRUE;
}

int CFrmRemoteControl::OnCreate(LPCREATESTRUCT cs) {
  if (CFrameWndEx::OnCreate(cs) == -1) return -1;
  if (HICON icon = RcLoadIcon(230, 16, 16)) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  if (HICON icon = RcLoadIcon(230, 32, 32)) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  m_executeMenu.LoadMenu(115);
  m_recordingMenu.LoadMenu(116);

  if (m_showToolbar) {
    if (!m_toolBar.CreateEx(this, TBSTYLE_FLAT, 0x50002830, CRect(1, 1, 1, 1), AFX_IDW_TOOLBAR)) {
      AfxMessageBox(u"Failed to create toolbar\n", MB_OK);
      return -1;
    }
    m_toolBar.LoadToolBar(110, 0, 0, TRUE);
    const auto popupOf = [](const CMenu& menu) -> HMENU {
      CMenu* popup = menu.m_hMenu != nullptr ? menu.GetSubMenu(0) : nullptr;
      return popup != nullptr ? popup->m_hMenu : nullptr;
    };
    m_toolBar.ReplaceButton(32883, CMFCToolBarMenuButton(32883, popupOf(m_executeMenu),
                                                         ImageOfCommand(32883)));
    m_toolBar.ReplaceButton(30732, CMFCToolBarMenuButton(30732, popupOf(m_recordingMenu),
                                                         ImageOfCommand(30732)));
    m_toolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockPane(&m_toolBar);
    m_toolBar.ShowPane(TRUE, FALSE, FALSE);
  }

  if (m_showStatusBar) {
    if (!m_statusBar.CreateEx(this, SBARS_SIZEGRIP | SBT_TOOLTIPS, 0x50008200, AFX_IDW_STATUS_BAR) ||
        !m_statusBar.SetIndicators(kRcIndicators, static_cast<int>(std::size(kRcIndicators)))) {
      return -1;
    }
    m_sessionStart = GetTickCount();
    SetTimer(kDurationTimer, kDurationPeriod);
    m_statusBar.SetTipText(m_statusBar.CommandToIndex(kRcPaneDuration), RcString(11038));
    m_hostClipboardIcon = RcLoadIcon(228, 13, 13);
    m_guestClipboardIcon = RcLoadIcon(229, 13, 13);
    m_recordingIcon = RcLoadIcon(234, 16, 16);
    m_recordingErrorIcon = RcLoadIcon(235, 16, 16);
  }
  PostMessage(kMsgRcMeasureBorders);
  return 0;
}

BOOL CFrmRemoteControl::OnDrawMenuImage(CDC* dc, const CMFCToolBarMenuButton* button,
                                        const CRect& rect) {
  if (CMainFrame* main = GetMainFrame()) {
    if (main->OnDrawMenuImage(dc, button, rect)) return TRUE;
  }
  return CFrameWndEx::OnDrawMenuImage(dc, button, rect);
}

BOOL CFrmRemoteControl::OnEraseBkgnd(CDC*) { return FALSE; }

// ---- closing and destruction ---------------------------------------------------------------

void CFrmRemoteControl::PrepareEndRemoteControl() {
  if (m_logonHint != nullptr) {
    if (m_logonHint->m_hWnd != nullptr) m_logonHint->DestroyWindow();
    m_logonHint.reset();
  }
  if (m_toolBoxShown) ShowToolBoxWindow(false);
  if (m_hWnd != nullptr) ShowWindow(SW_HIDE);
}

void CFrmRemoteControl::OnClose() {
  const HWND self = m_hWnd;
  ShowWindow(SW_HIDE);
  bool ended = true;
  bool endComing = false;
  if (g_rcEndSessionHook != nullptr) {
    ended = g_rcEndSessionHook(this);
  } else if (CMainFrame* main = GetMainFrame(); main != nullptr && m_control != nullptr) {
    CISabrel* control = m_control;
    ended = main->EndSessions(control, 1);
    // An end the control accepted comes as its event, which closes the window once no
    // kind is left; only a refused one leaves the session running.
    const TGuestConnectionListItem* record = main->FindConnection(control);
    endComing = !ended && record != nullptr && record->lastEndSessionResult == 0 &&
                (record->openKinds & 1) != 0;
  }
  // Ending may have closed the window already (the frame deletes itself with it).
  if (!::IsWindow(self) || CWnd::FromHandlePermanent(self) != this) return;
  if (ended) {
    SavePlacement();
    DestroyWindow();
    return;
  }
  if (endComing) return;
  // The session runs on: a hidden window would leave the operator nothing to end it with.
  ShowWindow(SW_SHOW);
  UiMessageBox(m_hWnd, 11059, 20371, MB_OK | MB_ICONWARNING, nullptr, m_title.GetString());
}

void CFrmRemoteControl::CloseKeepingPlacement() {
  if (m_hWnd == nullptr) return;
  SavePlacement();
  DestroyWindow();
}

BOOL CFrmRemoteControl::DestroyWindow() {
  if (m_destroying) return FALSE;
  m_destroying = 1;
  return CFrameWndEx::DestroyWindow();
}

void CFrmRemoteControl::OnDestroy() {
  KillTimer(kDurationTimer);
  if (m_logonHint != nullptr) {
    if (m_logonHint->m_hWnd != nullptr) m_logonHint->DestroyWindow();
    m_logonHint.reset();
  }
  if (m_elevationDialog != nullptr) {
    if (m_elevationDialog->m_hWnd != nullptr) m_elevationDialog->DestroyWindow();
    m_elevationDialog.reset();
  }
  DestroyFileBox();
  m_sessionFlags &= ~kFlagFileBoxShown;
  CISabrel* control = m_control;
  m_control = nullptr;
  if (m_view != nullptr) m_view->SetControl(nullptr);
  if (control != nullptr) {
    if (CMainFrame* main = GetMainFrame()) main->CloseConnection(control);
  }
  RcDestroyIcon(m_encryptionIcon);
  RcDestroyIcon(m_hostClipboardIcon);
  RcDestroyIcon(m_guestClipboardIcon);
  RcDestroyIcon(m_recordingIcon);
  RcDestroyIcon(m_recordingErrorIcon);
  CFrameWndEx::OnDestroy();
}

// ---- placement -----------------------------------------------------------------------------

void CFrmRemoteControl::SavePlacement() {
  if (m_placementFromEntry || m_hWnd == nullptr || m_fullScreen) return;
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  if (app == nullptr) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(m_hWnd, &placement)) return;
  const UINT show = placement.showCmd == SW_MAXIMIZE ? SW_MAXIMIZE : SW_SHOWNORMAL;
  CRect rect(placement.rcNormalPosition);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  rect.OffsetRect(work.left, work.top);
  CRect stored;
  if (IsDeviceHost() && m_skinSizeReported && LoadPlacement(stored)) {
    rect.right = rect.left + stored.Width();
    rect.bottom = rect.top + stored.Height();
  }
  BYTE data[16];
  const LONG values[4] = {rect.left, rect.top, rect.right, rect.bottom};
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<DWORD>(values[i]);
    for (int b = 0; b < 4; ++b) data[i * 4 + b] = static_cast<BYTE>(v >> (8 * b));
  }
  app->WriteSectionBinary(kRcPlacementSection, kRcPlacementRect, data, sizeof(data));
  app->WriteSectionInt(kRcPlacementSection, kRcPlacementFlags, static_cast<int>(placement.flags));
  app->WriteSectionInt(kRcPlacementSection, kRcPlacementShow, static_cast<int>(show));
}

bool CFrmRemoteControl::LoadPlacement(CRect& rect) {
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  if (app == nullptr) return false;
  std::vector<BYTE> data;
  // Anything but a rectangle's 16 bytes is no placement.
  if (!app->GetSectionBinary(kRcPlacementSection, kRcPlacementRect, data) || data.size() != 16) {
    return false;
  }
  LONG values[4];
  for (int i = 0; i < 4; ++i) {
    DWORD v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | data[static_cast<size_t>(i * 4 + b)];
    values[i] = static_cast<LONG>(v);
  }
  rect = CRect(values[0], values[1], values[2], values[3]);
  return true;
}

void CFrmRemoteControl::ApplyPlacement(CREATESTRUCTW& cs) const {
  CRect stored;
  if (!LoadPlacement(stored)) return;
  HMONITOR monitor = MonitorFromPoint(stored.TopLeft(), MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return;
  CRect meet;
  if (!meet.IntersectRect(&stored, &info.rcWork)) return;
  cs.x = meet.left;
  cs.y = meet.top;
  cs.cx = stored.Width();
  cs.cy = stored.Height();
}
