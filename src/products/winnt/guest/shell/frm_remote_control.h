#pragma once
// The window of one remote-control connection: the Host's screen (the control window over
// the view), the remote-control toolbar, the status bar with the session indicators, the
// floating toolbox of full screen and device skins, and the dialogs a session needs (logon
// hint, elevation logon). The main frame creates it hidden with the connection's control,
// hands it every control event that concerns the window, and destroys the control when the
// window goes; the window deletes itself when destroyed.
//
// Sources by subject:
//   frm_remote_control.cpp          creation, destruction, closing, placement, status-bar
//                                   indicators, timer, private messages
//   frm_remote_control_display.cpp  Host size, stretch modes, full screen, window state,
//                                   track sizes, the aspect fit, the skin window
//   frm_remote_control_commands.cpp toolbar and toolbox commands with their states, Host
//                                   state (elevation, logon hint, blank screen, monitors),
//                                   device buttons and menus
//
// GUI thread only.

#include <array>
#include <memory>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/ui/afx_frameex.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/afx_statusbar.h"
#include "platform/ui/afx_toolbar.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/panes/file_box_transfer.h"

class CDlgHintsLogin;
class CDlgPrmFileBox;
class CISabrel;
class CToolBox;
class CViewRemoteControl;
class PhonebookEntry;

// The frame's private messages.
inline constexpr UINT kMsgRcClipboardProgress = 0x910;
inline constexpr UINT kMsgRcClipboardEnd = 0x911;
inline constexpr UINT kMsgRcHostClipboard = 0x913;
inline constexpr UINT kMsgRcGuestClipboard = 0x914;
inline constexpr UINT kMsgRcLogonHintClosed = 0x915;
inline constexpr UINT kMsgRcElevationClosed = kMsgElevationLogonClosed;  // 0x916
inline constexpr UINT kMsgRcClipboardFailed = 0x917;
inline constexpr UINT kMsgRcMeasureBorders = 0xC02;
inline constexpr UINT kMsgRcFocusControl = 0xC13;

// The window class other code finds remote-control windows by.
inline constexpr const WCHAR* kRemoteControlWindowClass = u"PgrGuestClassRemoteControl";

class CFrmRemoteControl : public CFrameWndEx, public CFileBoxTransferHelper {
  DECLARE_DYNCREATE(CFrmRemoteControl)

 public:
  // Window states, the values of the entry's window mode.
  static constexpr DWORD kStateNormal = 1;
  static constexpr DWORD kStateFullScreen = 2;
  static constexpr DWORD kStateMaximized = 0x01000000;
  static constexpr DWORD kStateMinimized = 0x20000000;

  // Session-flag bits beyond the session kinds.
  static constexpr DWORD kFlagFileBoxShown = 0x00800000;
  static constexpr DWORD kFlagInputControl = 0x80000000;

  // Every access privilege but marker mode, void session, rich-text messages and file box.
  static constexpr DWORD kInitialPrivileges = 0x118DE7;

  static constexpr UINT_PTR kDurationTimer = 1006;
  static constexpr UINT kDurationPeriod = 1000;

  // The toolbar resource's 35 places (0 a separator), in order.
  static constexpr int kButtonCount = 35;
  struct ButtonSlot {
    UINT command;
    BYTE present;
  };
  using ButtonTable = std::array<ButtonSlot, kButtonCount>;
  static const ButtonTable kButtonTable;
  // The image of a command in toolbar bitmap 110, -1 when it has none.
  static int ImageOfCommand(UINT command);

  CFrmRemoteControl();
  ~CFrmRemoteControl() override;
  CFrmRemoteControl(const CFrmRemoteControl&) = delete;
  CFrmRemoteControl& operator=(const CFrmRemoteControl&) = delete;

  // ---- what the connect road and the main frame call (frm_remote_control.cpp) ----
  void Configure(BOOL showToolbar, BOOL showStatusBar, PhonebookEntry* entry,
                 const CString& title, BOOL startOption, BOOL quiven);
  void AttachControl(CISabrel* control);
  void DetachControl();
  CISabrel* GetControl() const { return m_control; }
  CViewRemoteControl* GetRemoteView() const { return m_view; }
  void SetSessionFlags(DWORD flags, DWORD guests);
  DWORD GetSessionFlags() const { return m_sessionFlags; }
  void SetAccessPrivileges(DWORD bits) { m_privileges = bits; }
  DWORD GetAccessPrivileges() const { return m_privileges; }
  void ShowEncryption(LONG level);
  void ShowKeyboardMode();
  void ShowMouseMode();
  void SetKeyboardMode(LONG mode) { m_keyboardMode = mode; }
  void SetMouseMode(LONG mode) { m_mouseMode = mode; }
  void SetWindowState(DWORD state) { m_windowState = state; }
  DWORD GetWindowState() const { return m_windowState; }
  void SetAllOptimizationsAvailable(BOOL available, BOOL checked);
  void SetGuestKeyboardLayout(BOOL value, BOOL known);
  void SetShowHostMouse(BOOL value) { m_showHostMouse = value ? 1 : 0; }
  void OnSessionStarted();
  void OnClipboardTransfer(LONG direction, LONG done, LONG total);
  void OnSessionRecordingState(BOOL active, LONG result);
  void SetScrollPosition(LONG x, LONG y);
  void PrepareEndRemoteControl();
  void SavePlacement();
  void CloseKeepingPlacement();
  BOOL IsDeviceHost() const;
  static BOOL IsDeviceHostType(LONG hostType);
  // Placement in the application's "WindowPlacement" section; false when none is stored
  // or the stored value is not a rectangle.
  static bool LoadPlacement(CRect& rect);
  // File-box and script relays (frm_remote_control_filebox.cpp).
  void OnFileBoxAction(IDispatch* action);
  void OnFileTransferStatus(IDispatch* status);
  void OnScriptOperationResult(LONG status, LONG instance);

  // ---- display (frm_remote_control_display.cpp) ----
  void ShowForSession();
  void SetStretchMode(LONG mode);
  LONG GetStretchMode() const { return m_stretchMode; }
  void SetFullScreen(BOOL on);
  BOOL IsFullScreen() const { return m_fullScreen; }
  void OnHostScreenSize(LONG width, LONG height);
  void OnHostAndSkinSize(LONG width, LONG height);
  void ResizeToHost(BOOL force);
  BOOL FitWindowToHostAspect(BOOL restoring);
  // Fits `rect` (window coordinates) into the work area; returns moved and cut.
  void ClampToWorkArea(CRect& rect, BOOL useHostSize, BOOL& moved, BOOL& cut) const;
  void MeasureWorkArea();
  BOOL IsWaitingForFirstScreen() const { return m_waitingFirstScreen; }
  BOOL IsHiddenUntilSession() const { return m_hiddenUntilSession; }

  // ---- commands and Host state (frm_remote_control_commands.cpp) ----
  void PrepareToolbarForHost();
  void OnMonitorsChanged();
  void BuildMonitorMenu();
  void OnUacBitsChanged(DWORD bits);
  void OnHostUserStateChanged(LONG state, const CString& loginName, const CString& loginDomain);
  void OnBlankScreenResult(LONG result);
  void OnInstallDriverResult(BOOL failed);
  void ShowDeviceMenu(LONG x, LONG y);
  // Removes the button of `command` from the toolbar (or the toolbox) by its table.
  void RemoveToolbarButton(UINT command, BOOL toolbox);
  void ShowToolBox();
  void HideToolBox();
  CToolBox* GetToolBox() const { return m_toolBox.get(); }
  CMFCToolBar& GetToolBar() { return m_toolBar; }
  CMFCStatusBar& GetStatusBar() { return m_statusBar; }

  BOOL DestroyWindow() override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  BOOL OnDrawMenuImage(CDC* dc, const CMFCToolBarMenuButton* button, const CRect& rect) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;

 protected:
  int OnCreate(LPCREATESTRUCT cs);
  void OnDestroy();
  void OnClose();
  void OnSizing(UINT edge, LPRECT rect);
  void OnSize(UINT type, int cx, int cy);
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnTimer(UINT_PTR id);
  void OnSysCommand(UINT id, LPARAM lParam);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnEnterSizeMove();
  void OnExitSizeMove();
  void OnWinIniChange(const WCHAR* section);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  LRESULT OnClipboardProgressMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnClipboardEndMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnHostClipboardMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnGuestClipboardMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnLogonHintClosed(WPARAM wParam, LPARAM lParam);
  LRESULT OnElevationClosed(WPARAM wParam, LPARAM lParam);
  LRESULT OnClipboardFailedMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnMeasureBorders(WPARAM wParam, LPARAM lParam);
  LRESULT OnFocusControl(WPARAM wParam, LPARAM lParam);
  // Messages the map has no entry form for (sizing, track sizes, system commands, moves,
  // settings changes, activation) go to their handlers from here.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 public:
  // ---- state, shared by the sources; tests read it ----
  // Parts of the window.
  CMFCToolBar m_toolBar;
  CMFCStatusBar m_statusBar;
  UINT m_verticalDock = AFX_IDW_DOCKBAR_LEFT;
  UINT m_horizontalDock = AFX_IDW_DOCKBAR_TOP;
  CMenu m_recordingMenu;
  CMenu m_executeMenu;
  CMenu m_monitorMenu;
  CMenu m_deviceButtonsMenu;
  std::unique_ptr<CToolBox> m_toolBox;
  BYTE m_toolBoxCreated = 0;
  BYTE m_toolBoxShown = 0;
  ButtonTable m_toolBarButtons;
  ButtonTable m_toolBoxButtons;
  BYTE m_destroying = 0;

  // Connection.
  CISabrel* m_control = nullptr;
  CViewRemoteControl* m_view = nullptr;
  PhonebookEntry* m_entry = nullptr;
  CString m_title;
  DWORD m_privileges = kInitialPrivileges;
  DWORD m_sessionFlags = 0;
  DWORD m_guests = 0;
  LONG m_hostType = -1;
  ULONGLONG m_hostVersion = 0;
  LONG m_secondVersionHigh = -1;
  LONG m_secondVersionLow = -1;
  LONG m_monitorCount = -1;
  LONG m_primaryMonitor = -1;
  LONG m_selectedMonitor = -1;
  BYTE m_allMonitorsSupported = 1;

  // Display.
  DWORD m_windowState = 0;
  DWORD m_savedWindowState = kStateNormal;
  BYTE m_waitingFirstScreen = 1;
  BYTE m_hiddenUntilSession = 1;
  LONG m_stretchMode = 0;
  LONG m_savedStretchMode = -1;
  BOOL m_fullScreen = FALSE;
  CRect m_normalRect;
  DWORD m_hostWidth = 0;
  DWORD m_hostHeight = 0;
  DWORD m_previousHostWidth = 0;
  DWORD m_previousHostHeight = 0;
  BYTE m_skinSizeReported = 0;
  BYTE m_skinTransparent = 0;
  int m_borderWidth = 0;
  int m_borderHeight = 0;
  CSize m_minTrack{120, 120};
  CSize m_maxTrack{0xFFFF, 0xFFFF};
  float m_lastScale = 1.0f;
  BYTE m_placementFromEntry = 0;
  BYTE m_moving = 0;
  CRect m_workArea;
  int m_workWidth = 0;
  int m_workHeight = 0;
  BYTE m_severalMonitors = 0;
  BYTE m_fullScreenAllMonitors = 0;
  BYTE m_fullScreenTopmost = 0;
  BYTE m_showToolbar = 1;
  BYTE m_showStatusBar = 1;
  BYTE m_bringToFrontTopmost = 0;
  BYTE m_elevationWanted = 0;
  BYTE m_guestKeyboardKnown = 0;
  BYTE m_guestKeyboard = 0;
  BYTE m_showHostMouse = 0;
  BYTE m_allOptimizationsAvailable = 0;
  BYTE m_allOptimizationsChecked = 0;
  BYTE m_recordingInstalled = 0;
  BYTE m_recordingAllowed = 0;

  // Status bar and indicators.
  DWORD m_sessionStart = 0;
  DWORD m_lastDurationUpdate = 0;
  HICON m_encryptionIcon = nullptr;
  HICON m_hostClipboardIcon = nullptr;
  HICON m_guestClipboardIcon = nullptr;
  HICON m_recordingIcon = nullptr;
  HICON m_recordingErrorIcon = nullptr;
  LONG m_clipboardDirection = 0;
  LONG m_clipboardDone = 0;
  LONG m_clipboardTotal = 0;
  int m_clipboardCountdown = 0;
  LONG m_keyboardMode = 1;
  LONG m_mouseMode = 1;
  BYTE m_recordingActive = 0;
  BYTE m_recordingPaused = 0;
  BYTE m_recordingErrorShown = 0;
  BYTE m_blinkPhase = 0;

  // Dialogs and Host state.
  std::unique_ptr<CDlgHintsLogin> m_logonHint;
  LONG m_lastUserState = -1;
  BYTE m_userStateDeferred = 0;
  DWORD m_uacBits = 0;
  BYTE m_elevationRequested = 0;
  LogonCredentials m_elevationCredentials;
  std::unique_ptr<CDlgGuestLogon> m_elevationDialog;
  DWORD m_blankState = 0;
  BYTE m_blanked = 0;
  BYTE m_blankPending = 0;
  BYTE m_blankResultDeferred = 0;
  LONG m_deferredBlankResult = 0;
  BYTE m_locked = 0;
  BYTE m_suspended = 0;
  BYTE m_marker = 0;

  // ---- frm_remote_control.cpp and frm_remote_control_display.cpp (additions) ----
 public:
  // The frame is no main window: it takes neither the application's state nor the main
  // window's placement (it keeps one of its own, see SavePlacement).
  BOOL LoadFrame(UINT resourceId, DWORD style = 0, CWnd* parent = nullptr,
                 CCreateContext* context = nullptr) override;
  // The toolbox: made on its first showing (CreateToolBox), shown as the strip at the top
  // edge or the palette beside a skin, hidden.
  void CreateToolBox();
  void ShowToolBoxWindow(bool show);
  // How closing asks for the end of the remote-control session: the main frame's
  // EndSessions unless a test put another answer here (null: the main frame again).
  using EndSessionHook = bool (*)(CFrmRemoteControl* frame);
  static void SetEndSessionHookForTesting(EndSessionHook hook);
  // The status-bar pane of an indicator, -1 when there is none.
  int PaneOf(UINT indicator) const;
  // The stored placement applied to a window about to be made (PreCreateWindow).
  void ApplyPlacement(CREATESTRUCTW& cs) const;
  // The window state the system commands and sizes drive (SC_* or, with `fromSize`,
  // SIZE_*).
  void TrackWindowState(UINT command, bool fromSize);
  // The view gets the Host size when the window exists and the Host width is known.
  void UpdateViewHostSize();
  // The control's stretch mode put without the window's follow-up.
  void PutStretchMode(LONG mode);
  // The borderless translucent window of a skin shown transparent.
  void BecomeSkinWindow();
  LONG m_currentEncryption = -2;
  BYTE m_hostTurned = 0;

  // ---- frm_remote_control_commands.cpp (additions) ----
 public:
  // What the commands ask of the main frame: session kinds, the scale mode and the three
  // toggles it keeps for the connection. They go to the main frame (nothing when there is
  // none) unless a test puts its own recipient here; null gives the main frame back.
  class MainFrameRequests {
   public:
    virtual ~MainFrameRequests() = default;
    virtual void StartSession(CISabrel* control, DWORD kinds, DWORD commandId) = 0;
    virtual bool EndSessions(CISabrel* control, DWORD kinds) = 0;
    virtual void SetScaleMode(CISabrel* control, int mode) = 0;
    virtual void SetAllOptimizations(CISabrel* control, BOOL all) = 0;
    virtual void SetUnicodeKeyboardMode(CISabrel* control, BOOL on) = 0;
    virtual void SetShowRemoteMouseMovements(CISabrel* control, BOOL on) = 0;
  };
  void SetMainFrameRequests(MainFrameRequests* requests) { m_requests = requests; }

  // One key event a device button sends (SendUnicode's key code and flags).
  struct KeyStroke {
    LONG key;
    LONG flags;
    bool operator==(const KeyStroke&) const = default;
  };
  // The key events of a device button in order; empty for Power (it sends Ctrl-Alt-Del)
  // and for ids that are no device button.
  static std::vector<KeyStroke> DeviceButtonKeys(UINT command);
  // The stretch mode the scale command switches to.
  static LONG NextStretchMode(LONG current, BOOL maximizedOrFullScreen, BOOL skinReported);
  // The elevation dialog's template and hint text for the Host's UAC bits; false when the
  // bits offer no elevation.
  static bool ElevationDialogFor(DWORD uacBits, UINT& templateId, UINT& hintId);
  // The monitor and area mode that selecting `selection` (-1 all) puts into the Host's
  // remote-control area: the primary monitor is sent as 0.
  static void MonitorAreaFor(LONG selection, LONG primary, LONG& mode, LONG& monitor);
  // The device context menu (123, 124, 125) and device-buttons menu (112, 113, 114) of a
  // Host type.
  static UINT DeviceMenuOf(LONG hostType);
  static UINT DeviceButtonsMenuOf(LONG hostType);

  // The command bodies the table runs; tests call some directly.
  void SendCtrlAltDelCommand();
  void SendDeviceButton(UINT command);
  void StartElevation();
  void ToggleBlankScreen();
  void SelectMonitor(UINT command);
  // After the Host type is known: the buttons a Host of that type does without go.
  void ApplyHostTypeToToolbar();
  // The monitor menu's popup (null before it is built).
  CMenu* GetMonitorPopup() const;

 private:
  struct CommandRule;
  static const CommandRule* FindCommandRule(UINT id);
  void UpdateCommandState(const CommandRule& rule, CCmdUI* state);
  void RequestStart(DWORD kinds, DWORD commandId);
  bool RequestEnd(DWORD kinds);
  MainFrameRequests* Requests();
  void ShowLogonHint();
  void CloseLogonHint();
  void ShowBlankFailure();
  void FinishBlankResult();
  void RefreshRecordingFlags();
  void RunRecordingCommand(UINT command);
  void ReplaceButtonOnBars(UINT command, const CMFCToolBarButton& button, bool toolbox);
  void SetElevationButtonImage(bool elevated);

  MainFrameRequests* m_requests = nullptr;

  // ---- frm_remote_control_filebox.cpp ----
 public:
  // The file box: made on its first showing, shown again or restored when minimised.
  void ShowFileBox();
  // Command 30111: the box is hidden.
  void HideFileBox();
  CDlgPrmFileBox* GetFileBox() const { return m_fileBox.get(); }
  // Starts a transfer of `path` (a Guest path to the Host's box, or a Host path into the
  // Guest's box) with the id (-1: the next one); the id, or -1 when the control refused it.
  // A transfer the control answers 4098 (another runs) waits in the queue.
  int StartFileBoxTransfer(const CString& path, bool toHost, bool isFolder, int id);
  // The transfer helper operations the box calls.
  int AddFile(const CString& path) override;
  void CancelTransfer() override;
  CString GetErrorText(int code) override;
  // The queue's retry: while no transfer runs, the first waiting one is started again.
  void RetryFileBoxQueue();
  static constexpr UINT_PTR kFileBoxRetryTimer = 1011;
  static constexpr UINT kFileBoxRetryPeriod = 1000;
  // Host versions below the minimum get "%TEMP%\" as the box prefix.
  const CFileBoxTransferFile* FileBoxTransferInProgress() const { return m_fileBoxTransfer.get(); }
  size_t FileBoxQueueLength() const { return m_fileBoxQueue.size(); }
  int NextFileBoxId() const { return m_nextFileBoxId; }

 private:
  // 0 started, 4098 busy, else refused.
  LONG CallScriptTransferFile(const CFileBoxTransferFile& transfer);
  void AdvanceFileBoxQueue();
  void DestroyFileBox();

  std::unique_ptr<CDlgPrmFileBox> m_fileBox;
  std::unique_ptr<CFileBoxTransferFile> m_fileBoxTransfer;
  std::vector<std::unique_ptr<CFileBoxTransferFile>> m_fileBoxQueue;
  int m_nextFileBoxId = 1;
  BYTE m_fileBoxRetrying = 0;
};
