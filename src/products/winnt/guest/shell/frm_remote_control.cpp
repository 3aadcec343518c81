#include "products/winnt/guest/shell/frm_remote_control.h"

#include "products/winnt/guest/framework/dlg_hints_login.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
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

CFrmRemoteControl::CFrmRemoteControl()
    : m_toolBarButtons(kButtonTable), m_toolBoxButtons(kButtonTable) {}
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
  return CFrameWndEx::WindowProc(message, wParam, lParam);
}

void CFrmRemoteControl::Configure(BOOL showToolbar, BOOL showStatusBar, PhonebookEntry* entry,
                                  const CString& title, BOOL startOption, BOOL quiven) {
  m_showToolbar = showToolbar ? 1 : 0;
  m_showStatusBar = showStatusBar ? 1 : 0;
  m_entry = entry;
  m_title = title;
  m_bringToFrontTopmost = startOption ? 1 : 0;
  m_elevationWanted = quiven ? 1 : 0;
}
void CFrmRemoteControl::AttachControl(CISabrel* control) { m_control = control; }
void CFrmRemoteControl::DetachControl() { m_control = nullptr; }
void CFrmRemoteControl::SetSessionFlags(DWORD flags, DWORD guests) {
  m_sessionFlags = flags;
  m_guests = guests;
}
void CFrmRemoteControl::ShowEncryption(LONG) {}
void CFrmRemoteControl::ShowKeyboardMode() {}
void CFrmRemoteControl::ShowMouseMode() {}
void CFrmRemoteControl::SetAllOptimizationsAvailable(BOOL available, BOOL checked) {
  m_allOptimizationsAvailable = available ? 1 : 0;
  m_allOptimizationsChecked = checked ? 1 : 0;
}
void CFrmRemoteControl::SetGuestKeyboardLayout(BOOL value, BOOL known) {
  m_guestKeyboard = value ? 1 : 0;
  m_guestKeyboardKnown = known ? 1 : 0;
}
void CFrmRemoteControl::OnSessionStarted() {}
void CFrmRemoteControl::OnClipboardTransfer(LONG, LONG, LONG) {}
void CFrmRemoteControl::OnSessionRecordingState(BOOL, LONG) {}
void CFrmRemoteControl::SetScrollPosition(LONG, LONG) {}
void CFrmRemoteControl::PrepareEndRemoteControl() {}
void CFrmRemoteControl::SavePlacement() {}
void CFrmRemoteControl::CloseKeepingPlacement() {}
BOOL CFrmRemoteControl::IsDeviceHost() const { return IsDeviceHostType(m_hostType); }
BOOL CFrmRemoteControl::IsDeviceHostType(LONG hostType) {
  return hostType == 4 || (hostType >= 10 && hostType <= 15);
}
bool CFrmRemoteControl::LoadPlacement(CRect&) { return false; }
void CFrmRemoteControl::OnFileBoxAction(IDispatch*) {}
void CFrmRemoteControl::OnFileTransferStatus(IDispatch*) {}
void CFrmRemoteControl::OnScriptOperationResult(LONG, LONG) {}

BOOL CFrmRemoteControl::DestroyWindow() { return CFrameWndEx::DestroyWindow(); }
BOOL CFrmRemoteControl::PreCreateWindow(CREATESTRUCTW& cs) {
  return CFrameWndEx::PreCreateWindow(cs);
}
BOOL CFrmRemoteControl::OnDrawMenuImage(CDC* dc, const CMFCToolBarMenuButton* button,
                                        const CRect& rect) {
  return CFrameWndEx::OnDrawMenuImage(dc, button, rect);
}

int CFrmRemoteControl::OnCreate(LPCREATESTRUCT cs) { return CFrameWndEx::OnCreate(cs); }
void CFrmRemoteControl::OnDestroy() { CFrameWndEx::OnDestroy(); }
void CFrmRemoteControl::OnClose() { CFrameWndEx::OnClose(); }
void CFrmRemoteControl::OnSizing(UINT, LPRECT) {}
void CFrmRemoteControl::OnSize(UINT type, int cx, int cy) { CFrameWndEx::OnSize(type, cx, cy); }
void CFrmRemoteControl::OnGetMinMaxInfo(MINMAXINFO*) {}
void CFrmRemoteControl::OnTimer(UINT_PTR) {}
void CFrmRemoteControl::OnSysCommand(UINT, LPARAM) {}
BOOL CFrmRemoteControl::OnEraseBkgnd(CDC*) { return FALSE; }
void CFrmRemoteControl::OnEnterSizeMove() {}
void CFrmRemoteControl::OnExitSizeMove() {}
void CFrmRemoteControl::OnWinIniChange(const WCHAR*) {}
void CFrmRemoteControl::OnActivate(UINT, CWnd*, BOOL) {}
LRESULT CFrmRemoteControl::OnClipboardProgressMessage(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnClipboardEndMessage(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnHostClipboardMessage(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnGuestClipboardMessage(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnClipboardFailedMessage(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnMeasureBorders(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnFocusControl(WPARAM, LPARAM) { return 0; }
