// The remote-control window's commands and what it does with the Host's state: every
// command of the toolbar, the toolbox, the menu buttons and the device menu is one row of a
// table (when it is enabled, when checked, what it runs); session kinds go through the
// main frame, everything else straight to the connection's control.
#include "products/winnt/guest/shell/frm_remote_control.h"

#include <cstring>
#include <iterator>
#include <string>

#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_registry.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/focus.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/dlg_hints_login.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
#include "products/winnt/guest/shell/sabrel_helper.h"

namespace {

// Session kinds as the session flags hold them.
constexpr DWORD kRcCmdKindRemoteControl = 0x1;
constexpr DWORD kRcCmdKindFileTransfer = 0x2;
constexpr DWORD kRcCmdKindChat = 0x4;
constexpr DWORD kRcCmdKindScript = 0x10;
constexpr DWORD kRcCmdKindRunProgram = 0x20;
constexpr DWORD kRcCmdKindExecute = 0x40;
constexpr DWORD kRcCmdKindMessage = 0x400;
constexpr DWORD kRcCmdKindInventory = 0x800;
constexpr DWORD kRcCmdKindManagement = 0x8000;

// Commands.
constexpr UINT kRcCmdDisconnect = 30700;
constexpr UINT kRcCmdGoSolo = 30703;
constexpr UINT kRcCmdCtrlAltDel = 30704;
constexpr UINT kRcCmdScale = 30705;
constexpr UINT kRcCmdOptimizations = 30706;
constexpr UINT kRcCmdFullScreen = 30707;
constexpr UINT kRcCmdClipboardSend = 30708;
constexpr UINT kRcCmdClipboardReceive = 30709;
constexpr UINT kRcCmdBlank = 30710;
constexpr UINT kRcCmdLock = 30711;
constexpr UINT kRcCmdSuspend = 30712;
constexpr UINT kRcCmdMarker = 30713;
constexpr UINT kRcCmdGuestKeyboard = 30714;
constexpr UINT kRcCmdHostMouse = 30715;
constexpr UINT kRcCmdDeviceHome = 30716;
constexpr UINT kRcCmdDeviceWindows = 30723;
constexpr UINT kRcCmdDeviceOk = 30724;
constexpr UINT kRcCmdDevicePower = 30729;
constexpr UINT kRcCmdSelectMonitor = 30730;
constexpr UINT kRcCmdElevate = 30731;
constexpr UINT kRcCmdRecording = 30732;
constexpr UINT kRcCmdRecordStart = 30733;
constexpr UINT kRcCmdRecordPause = 30734;
constexpr UINT kRcCmdRecordStop = 30735;
constexpr UINT kRcCmdRemoteDesktop = 32850;
constexpr UINT kRcCmdExecute = 32883;
constexpr UINT kRcCmdShutDown = 32884;
constexpr UINT kRcCmdRestart = 32886;
constexpr UINT kRcCmdLockHost = 32887;
constexpr UINT kRcCmdAllMonitors = 32890;
constexpr UINT kRcCmdLastMonitor = 32898;
constexpr UINT kRcCmdFileBox = 32899;
constexpr UINT kRcCmdDeviceButtons = 32900;
constexpr UINT kRcCmdElevatedImage = 32902;
constexpr UINT kRcCmdFileBoxClosed = 30111;

// Menus.
constexpr UINT kRcCmdMenuMonitors = 117;
constexpr int kRcCmdMostMonitorItems = 8;

// Strings.
constexpr UINT kRcCmdIdsDriverQuestion = 11080;
constexpr UINT kRcCmdIdsBlanked = 11081;
constexpr UINT kRcCmdIdsBlankFailed = 11082;
constexpr UINT kRcCmdIdsNoLongerBlanked = 11083;
constexpr UINT kRcCmdIdsUnblanked = 11084;
constexpr UINT kRcCmdIdsUnblankFailed = 11085;
constexpr UINT kRcCmdIdsDriverInstalled = 11087;
constexpr UINT kRcCmdIdsDriverFailed = 11088;
constexpr UINT kRcCmdIdsElevationFailedCaption = 13622;
constexpr UINT kRcCmdIdsElevationFailed = 13623;
constexpr UINT kRcCmdIdsNotAdministrator = 13624;
constexpr UINT kRcCmdIdsBadAdminLogin = 13625;
constexpr UINT kRcCmdIdsResumeRecording = 13630;
constexpr UINT kRcCmdIdsRecordingFailed = 13632;
constexpr UINT kRcCmdIdsMonitor = 20183;
constexpr UINT kRcCmdIdsPrimary = 20184;
constexpr UINT kRcCmdIdsClipboardFailed = 20245;
constexpr UINT kRcCmdIdsError = 20370;
constexpr UINT kRcCmdIdsWarning = 20371;
constexpr UINT kRcCmdIdsInformation = 20372;
constexpr UINT kRcCmdIdsConfirm = 20379;

// A device button's key goes down and up with these flags, and as a special key.
constexpr LONG kRcCmdKeyDown = 0x02FF0000;
constexpr LONG kRcCmdKeyUp = static_cast<LONG>(0xC2FF0001u);
constexpr LONG kRcCmdWindowsKey = 0x5B;
constexpr VARIANT_BOOL kRcCmdSpecialKey = 1;

// The control's failure code where a call could not be made at all.
constexpr LONG kRcCmdNoControlResult = 1;
constexpr LONG kRcCmdNoControlWindowsError = 1287;

constexpr DWORD kRcCmdUacFailureBits = QRavix::MHUAC_ERRMASK;

struct RcCmdDeviceKey {
  UINT command;
  LONG key;
};
constexpr RcCmdDeviceKey kRcCmdDeviceKeys[] = {
    {30716, 0xC1}, {30717, 0xC3}, {30718, 0xC2}, {30719, 0xC7}, {30720, 0xC4},
    {30721, 0x70}, {30722, 0x71}, {30723, 0xC3}, {30724, 0xC4}, {30725, 0x72},
    {30726, 0x73}, {30727, 0xAF}, {30728, 0xAE},
};

bool RcCmdRunning(const CFrmRemoteControl& f, DWORD kind) { return (f.m_sessionFlags & kind) != 0; }
bool RcCmdPrivileged(const CFrmRemoteControl& f, DWORD bit) { return (f.m_privileges & bit) != 0; }
bool RcCmdHasInput(const CFrmRemoteControl& f) {
  return (f.m_sessionFlags & CFrmRemoteControl::kFlagInputControl) != 0;
}
bool RcCmdRecordingUsable(const CFrmRemoteControl& f) {
  return f.m_recordingInstalled && f.m_recordingAllowed && RcCmdRunning(f, kRcCmdKindRemoteControl);
}

_ISabrel20* RcCmdFace(const CFrmRemoteControl& f) {
  return f.m_control != nullptr ? f.m_control->Control() : nullptr;
}

// A BSTR for one call; what it held is overwritten before it goes (passwords travel in
// these).
class RcCmdCallText {
 public:
  explicit RcCmdCallText(const CString& text)
      : value_(SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()))) {}
  RcCmdCallText(const RcCmdCallText&) = delete;
  RcCmdCallText& operator=(const RcCmdCallText&) = delete;
  ~RcCmdCallText() {
    if (value_ != nullptr) {
      volatile char16_t* p = value_;
      for (UINT i = 0, n = SysStringLen(value_); i < n; ++i) p[i] = 0;
      SysFreeString(value_);
    }
  }
  operator BSTR() const { return value_; }  // NOLINT(google-explicit-constructor)

 private:
  BSTR value_;
};

// The control's remote-control area, released with the holder.
class RcCmdArea {
 public:
  explicit RcCmdArea(_ISabrel20* face) {
    if (face == nullptr) return;
    IDispatch* object = nullptr;
    SabrelCheck(face->get_RcArea(&object));
    if (object == nullptr) return;
    void* out = nullptr;
    const HRESULT hr = object->QueryInterface(QRavix::IID_ISabrinRcArea, &out);
    object->Release();
    SabrelCheck(hr);
    area_ = static_cast<ISabrinRcArea*>(out);
  }
  RcCmdArea(const RcCmdArea&) = delete;
  RcCmdArea& operator=(const RcCmdArea&) = delete;
  ~RcCmdArea() {
    if (area_ != nullptr) area_->Release();
  }
  ISabrinRcArea* operator->() const { return area_; }
  explicit operator bool() const { return area_ != nullptr; }

 private:
  ISabrinRcArea* area_ = nullptr;
};

int RcCmdMessage(const CFrmRemoteControl& f, UINT textId, UINT captionId, UINT type,
                 const WCHAR* appended = nullptr) {
  return UiMessageBox(f.GetSafeHwnd(), textId, captionId, type, nullptr, nullptr, kUiNoNumber,
                      appended);
}

// The main frame, as the commands reach it by default.
class RcCmdMainFrameRequests final : public CFrmRemoteControl::MainFrameRequests {
 public:
  void StartSession(CISabrel* control, DWORD kinds, DWORD commandId) override {
    if (CMainFrame* main = GetMainFrame()) main->StartSession(control, kinds, commandId, nullptr);
  }
  bool EndSessions(CISabrel* control, DWORD kinds) override {
    CMainFrame* main = GetMainFrame();
    return main != nullptr && main->EndSessions(control, kinds);
  }
  void SetScaleMode(CISabrel* control, int mode) override {
    if (CMainFrame* main = GetMainFrame()) main->SetScaleMode(control, mode);
  }
  void SetAllOptimizations(CISabrel* control, BOOL all) override {
    if (CMainFrame* main = GetMainFrame()) main->SetAllOptimizations(control, all);
  }
  void SetUnicodeKeyboardMode(CISabrel* control, BOOL on) override {
    if (CMainFrame* main = GetMainFrame()) main->SetUnicodeKeyboardMode(control, on);
  }
  void SetShowRemoteMouseMovements(CISabrel* control, BOOL on) override {
    if (CMainFrame* main = GetMainFrame()) main->SetShowRemoteMouseMovements(control, on);
  }
};

RcCmdMainFrameRequests g_rcCmdMainFrameRequests;

}  // namespace

// ---- the command table ------------------------------------------------------------------

// One command or a range of them: when it is enabled, whether it is checked (null: the
// command has no check), and what it runs. A null `enabled` means always.
struct CFrmRemoteControl::CommandRule {
  UINT first;
  UINT last;
  bool (*enabled)(const CFrmRemoteControl& f, UINT id);
  bool (*checked)(const CFrmRemoteControl& f, UINT id);
  bool radio;
  void (*run)(CFrmRemoteControl& f, UINT id);
};

namespace {
using RcCmdFrame = CFrmRemoteControl;
}  // namespace

const CFrmRemoteControl::CommandRule* CFrmRemoteControl::FindCommandRule(UINT command) {
  static constexpr auto kNoCheck = static_cast<bool (*)(const RcCmdFrame&, UINT)>(nullptr);
  static constexpr auto kAlways = static_cast<bool (*)(const RcCmdFrame&, UINT)>(nullptr);
  static const CommandRule kRules[] = {
      // Session kinds.
      {32850, 32850,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_RemoteControl);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindRemoteControl); }, false,
       [](RcCmdFrame& f, UINT) {
         if (!RcCmdRunning(f, kRcCmdKindRemoteControl)) {
           f.RequestStart(kRcCmdKindRemoteControl, 0);
           return;
         }
         if (f.GetSafeHwnd() != nullptr) f.ShowWindow(SW_HIDE);
         f.RequestEnd(kRcCmdKindRemoteControl);
         if (f.m_blanked && !f.m_blankPending) {
           f.m_blanked = 0;
           f.m_blankState = 1;
         }
         f.m_locked = 0;
       }},
      {32851, 32851,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_FileTransfer);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindFileTransfer); }, false,
       [](RcCmdFrame& f, UINT) {
         if (RcCmdRunning(f, kRcCmdKindFileTransfer)) {
           f.RequestEnd(kRcCmdKindFileTransfer);
         } else {
           f.RequestStart(kRcCmdKindFileTransfer, 0);
         }
       }},
      {32852, 32852,
       [](const RcCmdFrame& f, UINT) { return RcCmdPrivileged(f, QRavix::AccessPrivilege_Chat); },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindChat); }, false,
       [](RcCmdFrame& f, UINT) {
         if (RcCmdRunning(f, kRcCmdKindChat)) {
           f.RequestEnd(kRcCmdKindChat);
         } else {
           f.RequestStart(kRcCmdKindChat, 0);
         }
       }},
      {32853, 32853,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_RemoteManagement);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindManagement); }, false,
       [](RcCmdFrame& f, UINT) {
         if (RcCmdRunning(f, kRcCmdKindManagement)) {
           f.RequestEnd(kRcCmdKindManagement);
         } else {
           f.RequestStart(kRcCmdKindManagement, 0);
         }
       }},
      {32880, 32880,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_GetInventory);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindInventory); }, false,
       [](RcCmdFrame& f, UINT) {
         if (!RcCmdRunning(f, kRcCmdKindInventory)) f.RequestStart(kRcCmdKindInventory, 0);
       }},
      {32881, 32881,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_SendHostMessage) &&
                !RcCmdRunning(f, kRcCmdKindMessage);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindMessage); }, false,
       [](RcCmdFrame& f, UINT) {
         if (!RcCmdRunning(f, kRcCmdKindMessage)) f.RequestStart(kRcCmdKindMessage, 0);
       }},
      {32882, 32882,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_RunProgram);
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindRunProgram); }, false,
       [](RcCmdFrame& f, UINT) {
         if (!RcCmdRunning(f, kRcCmdKindRunProgram)) f.RequestStart(kRcCmdKindRunProgram, 0);
       }},
      {32889, 32889, kAlways, kNoCheck, false,
       [](RcCmdFrame& f, UINT) {
         if (!RcCmdRunning(f, kRcCmdKindScript)) f.RequestStart(kRcCmdKindScript, 0);
       }},
      {32883, 32887,
       [](const RcCmdFrame& f, UINT id) {
         if (!RcCmdPrivileged(f, QRavix::AccessPrivilege_ExecuteCommand)) return false;
         return !f.IsDeviceHost() || id == kRcCmdExecute || id == kRcCmdShutDown ||
                id == kRcCmdRestart;
       },
       [](const RcCmdFrame& f, UINT) { return RcCmdRunning(f, kRcCmdKindExecute); }, false,
       [](RcCmdFrame& f, UINT id) {
         if (RcCmdRunning(f, kRcCmdKindExecute)) return;
         if (id == kRcCmdExecute) {
           // The button itself locks a Windows Host; a device has no lock to run.
           if (f.IsDeviceHost()) return;
           id = kRcCmdLockHost;
         }
         f.RequestStart(kRcCmdKindExecute, id);
       }},
      {kRcCmdDisconnect, kRcCmdDisconnect, kAlways, kNoCheck, false,
       [](RcCmdFrame& f, UINT) {
         const DWORD kinds = f.m_sessionFlags & ~(kFlagInputControl | kFlagFileBoxShown);
         f.RequestEnd(kinds);
       }},

      // Input and the Host's desktop.
      {kRcCmdCtrlAltDel, kRcCmdCtrlAltDel,
       [](const RcCmdFrame& f, UINT) { return RcCmdHasInput(f); }, kNoCheck, false,
       [](RcCmdFrame& f, UINT) { f.SendCtrlAltDelCommand(); }},
      {kRcCmdElevate, kRcCmdElevate,
       [](const RcCmdFrame& f, UINT) {
         return (f.m_uacBits & QRavix::MHUAC_BASEMASK) != 0 &&
                (f.m_uacBits & QRavix::MHUAC_PENDING) == 0 && !f.m_elevationRequested;
       },
       [](const RcCmdFrame& f, UINT) {
         return (f.m_uacBits & QRavix::MHUAC_BASEMASK) == static_cast<DWORD>(QRavix::MHUAC_SUCCESS);
       },
       false, [](RcCmdFrame& f, UINT) { f.StartElevation(); }},
      {kRcCmdScale, kRcCmdScale, [](const RcCmdFrame& f, UINT) { return !f.m_skinSizeReported; },
       [](const RcCmdFrame& f, UINT) { return f.m_stretchMode == QRavix::Stretch_FitHostToWindow; },
       false,
       [](RcCmdFrame& f, UINT) {
         const BOOL large = f.m_fullScreen || f.m_windowState == kStateMaximized ||
                            f.m_windowState == kStateFullScreen;
         const LONG mode = NextStretchMode(f.m_stretchMode, large, f.m_skinSizeReported);
         f.Requests()->SetScaleMode(f.m_control, static_cast<int>(mode));
       }},
      {kRcCmdFullScreen, kRcCmdFullScreen,
       [](const RcCmdFrame& f, UINT) { return !(f.m_skinTransparent && f.m_skinSizeReported); },
       [](const RcCmdFrame& f, UINT) { return f.m_fullScreen != FALSE; }, false,
       [](RcCmdFrame& f, UINT) { f.SetFullScreen(f.m_fullScreen ? FALSE : TRUE); }},
      {kRcCmdOptimizations, kRcCmdOptimizations,
       [](const RcCmdFrame& f, UINT) { return f.m_allOptimizationsAvailable != 0; },
       [](const RcCmdFrame& f, UINT) { return f.m_allOptimizationsChecked != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         f.m_allOptimizationsChecked = f.m_allOptimizationsChecked ? 0 : 1;
         f.Requests()->SetAllOptimizations(f.m_control, f.m_allOptimizationsChecked);
       }},
      {kRcCmdGuestKeyboard, kRcCmdGuestKeyboard,
       [](const RcCmdFrame& f, UINT) { return f.m_guestKeyboardKnown && RcCmdHasInput(f); },
       [](const RcCmdFrame& f, UINT) { return f.m_guestKeyboard != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         f.m_guestKeyboard = f.m_guestKeyboard ? 0 : 1;
         f.Requests()->SetUnicodeKeyboardMode(f.m_control, f.m_guestKeyboard);
       }},
      {kRcCmdHostMouse, kRcCmdHostMouse, kAlways,
       [](const RcCmdFrame& f, UINT) { return f.m_showHostMouse != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         f.m_showHostMouse = f.m_showHostMouse ? 0 : 1;
         f.Requests()->SetShowRemoteMouseMovements(f.m_control, f.m_showHostMouse);
       }},
      {kRcCmdSelectMonitor, kRcCmdSelectMonitor,
       [](const RcCmdFrame& f, UINT) { return f.m_monitorCount > 1; }, kNoCheck, false,
       [](RcCmdFrame& f, UINT) {
         const LONG primary = f.m_primaryMonitor > 0 ? f.m_primaryMonitor : 1;
         f.SelectMonitor(f.m_allMonitorsSupported ? kRcCmdAllMonitors
                                                  : kRcCmdAllMonitors + static_cast<UINT>(primary));
       }},
      {kRcCmdAllMonitors, kRcCmdLastMonitor, kAlways,
       [](const RcCmdFrame& f, UINT id) {
         const LONG entry =
             id == kRcCmdAllMonitors ? -1 : static_cast<LONG>(id - kRcCmdAllMonitors);
         return entry == f.m_selectedMonitor;
       },
       true, [](RcCmdFrame& f, UINT id) { f.SelectMonitor(id); }},

      // Clipboard.
      {kRcCmdClipboardSend, kRcCmdClipboardReceive,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_Clipboard) && f.m_clipboardTotal == 0;
       },
       kNoCheck, false,
       [](RcCmdFrame& f, UINT id) {
         _ISabrel20* face = RcCmdFace(f);
         if (face == nullptr) return;
         LONG result = 0;
         if (id == kRcCmdClipboardSend) {
           SabrelCheck(face->ClipboardSend(&result));
           if (result != 0)
             RcCmdMessage(f, kRcCmdIdsClipboardFailed, kRcCmdIdsError, MB_OK | MB_ICONEXCLAMATION);
         } else {
           SabrelCheck(face->ClipboardReceive(&result));
         }
       }},

      // The Host's screen, input devices and other Guests.
      {kRcCmdBlank, kRcCmdBlank,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_BlankScreen) && !f.m_blankPending;
       },
       [](const RcCmdFrame& f, UINT) { return f.m_blanked != 0; }, false,
       [](RcCmdFrame& f, UINT) { f.ToggleBlankScreen(); }},
      {kRcCmdLock, kRcCmdLock,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_LockKeybAndMs);
       },
       [](const RcCmdFrame& f, UINT) { return f.m_locked != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         _ISabrel20* face = RcCmdFace(f);
         if (face == nullptr) return;
         const bool stored =
             f.m_entry != nullptr ? f.m_entry->GetKeyboardLocked() : f.m_locked != 0;
         f.m_locked = stored ? 0 : 1;
         if (f.m_entry != nullptr) f.m_entry->SetKeyboardLocked(f.m_locked != 0);
         LONG result = 0;
         SabrelCheck(face->SendLockKeyboardAndMouse(f.m_locked ? VARIANT_TRUE : 0, &result));
       }},
      {kRcCmdSuspend, kRcCmdSuspend,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_SuspendMultiSessions);
       },
       [](const RcCmdFrame& f, UINT) { return f.m_suspended != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         _ISabrel20* face = RcCmdFace(f);
         if (face == nullptr) return;
         const bool stored =
             f.m_entry != nullptr ? f.m_entry->GetSuspendConnection() : f.m_suspended != 0;
         f.m_suspended = stored ? 0 : 1;
         if (f.m_entry != nullptr) f.m_entry->SetSuspendConnection(f.m_suspended != 0);
         LONG result = 0;
         SabrelCheck(face->SendGuardHost(f.m_suspended ? VARIANT_TRUE : VARIANT_FALSE, &result));
       }},
      {kRcCmdGoSolo, kRcCmdGoSolo,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_SuspendMultiSessions) && f.m_guests > 1;
       },
       kNoCheck, false,
       [](RcCmdFrame& f, UINT) {
         _ISabrel20* face = RcCmdFace(f);
         if (face == nullptr) return;
         LONG result = 0;
         SabrelCheck(face->SendGoSolo(&result));
       }},
      {kRcCmdMarker, kRcCmdMarker,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_MarkerMode) &&
                (RcCmdHasInput(f) || f.m_marker);
       },
       [](const RcCmdFrame& f, UINT) { return f.m_marker != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         _ISabrel20* face = RcCmdFace(f);
         if (face == nullptr) return;
         f.m_marker = f.m_marker ? 0 : 1;
         LONG result = 0;
         SabrelCheck(face->SendMarkerMode(f.m_marker ? VARIANT_TRUE : VARIANT_FALSE, &result));
       }},

      // Device buttons.
      {kRcCmdDeviceHome, kRcCmdDevicePower,
       [](const RcCmdFrame& f, UINT) { return RcCmdHasInput(f); }, kNoCheck, false,
       [](RcCmdFrame& f, UINT id) { f.SendDeviceButton(id); }},
      {kRcCmdDeviceButtons, kRcCmdDeviceButtons,
       [](const RcCmdFrame& f, UINT) { return RcCmdHasInput(f); }, kNoCheck, false,
       [](RcCmdFrame& f, UINT) {
         f.SendDeviceButton(f.m_hostType == QRavix::HostType_WinCE ? kRcCmdDeviceWindows
                                                                   : kRcCmdDeviceHome);
       }},

      // The file box.
      {kRcCmdFileBox, kRcCmdFileBox,
       [](const RcCmdFrame& f, UINT) {
         return RcCmdPrivileged(f, QRavix::AccessPrivilege_FileBox);
       },
       [](const RcCmdFrame& f, UINT) { return (f.m_sessionFlags & kFlagFileBoxShown) != 0; }, false,
       [](RcCmdFrame& f, UINT) {
         if (f.m_sessionFlags & kFlagFileBoxShown) {
           f.HideFileBox();
         } else {
           f.ShowFileBox();
         }
       }},
      {kRcCmdFileBoxClosed, kRcCmdFileBoxClosed, kAlways, kNoCheck, false,
       [](RcCmdFrame& f, UINT) { f.HideFileBox(); }},

      // Session recording.
      {kRcCmdRecording, kRcCmdRecording,
       [](const RcCmdFrame& f, UINT) { return RcCmdRecordingUsable(f); }, kNoCheck, false,
       [](RcCmdFrame&, UINT) {}},
      {kRcCmdRecordStart, kRcCmdRecordStart,
       [](const RcCmdFrame& f, UINT) { return RcCmdRecordingUsable(f) && !f.m_recordingActive; },
       kNoCheck, false, [](RcCmdFrame& f, UINT id) { f.RunRecordingCommand(id); }},
      {kRcCmdRecordPause, kRcCmdRecordStop,
       [](const RcCmdFrame& f, UINT) { return RcCmdRecordingUsable(f) && f.m_recordingActive; },
       kNoCheck, false, [](RcCmdFrame& f, UINT id) { f.RunRecordingCommand(id); }},
  };
  for (const CommandRule& rule : kRules) {
    if (command >= rule.first && command <= rule.last) return &rule;
  }
  return nullptr;
}

BOOL CFrmRemoteControl::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
  const CommandRule* rule = code == static_cast<int>(CN_COMMAND) || code == CN_UPDATE_COMMAND_UI
                                ? FindCommandRule(id)
                                : nullptr;
  if (rule == nullptr) return CFrameWndEx::OnCmdMsg(id, code, extra, info);
  if (info != nullptr) {
    info->pTarget = this;
    info->pmf = nullptr;
    return TRUE;
  }
  if (code == CN_UPDATE_COMMAND_UI) {
    auto* state = static_cast<CCmdUI*>(extra);
    if (state == nullptr) return FALSE;
    UpdateCommandState(*rule, state);
    return TRUE;
  }
  // A failed call on the control ends the command, traced; the window stays usable.
  SabrelGuard("remote-control command", [&] { rule->run(*this, id); });
  return TRUE;
}

void CFrmRemoteControl::UpdateCommandState(const CommandRule& rule, CCmdUI* state) {
  const UINT id = state->m_nID;
  state->Enable(rule.enabled == nullptr || rule.enabled(*this, id) ? TRUE : FALSE);
  if (rule.checked != nullptr) {
    const bool on = rule.checked(*this, id);
    if (rule.radio) {
      state->SetRadio(on ? TRUE : FALSE);
    } else {
      state->SetCheck(on ? 1 : 0);
    }
  }
  if (id == kRcCmdRecordPause) {
    CString text;
    if (m_recordingPaused) {
      text = LoadUiString(kRcCmdIdsResumeRecording);
    } else if (m_recordingMenu.GetSafeHmenu() == nullptr ||
               m_recordingMenu.GetMenuString(kRcCmdRecordPause, text, MF_BYCOMMAND) <= 0) {
      CMenu menu;
      if (menu.LoadMenu(116)) menu.GetMenuString(kRcCmdRecordPause, text, MF_BYCOMMAND);
    }
    if (!text.IsEmpty()) state->SetText(text.GetString());
  }
}

// ---- the main frame's side ---------------------------------------------------------------

CFrmRemoteControl::MainFrameRequests* CFrmRemoteControl::Requests() {
  return m_requests != nullptr ? m_requests : &g_rcCmdMainFrameRequests;
}

void CFrmRemoteControl::RequestStart(DWORD kinds, DWORD commandId) {
  Requests()->StartSession(m_control, kinds, commandId);
}

bool CFrmRemoteControl::RequestEnd(DWORD kinds) {
  return Requests()->EndSessions(m_control, kinds);
}

// ---- rules without a window ---------------------------------------------------------------

std::vector<CFrmRemoteControl::KeyStroke> CFrmRemoteControl::DeviceButtonKeys(UINT command) {
  std::vector<KeyStroke> keys;
  for (const RcCmdDeviceKey& button : kRcCmdDeviceKeys) {
    if (button.command != command) continue;
    if (command == kRcCmdDeviceWindows || command == kRcCmdDeviceOk) {
      keys.push_back({kRcCmdWindowsKey, kRcCmdKeyDown});
      keys.push_back({kRcCmdWindowsKey, kRcCmdKeyUp});
    }
    keys.push_back({button.key, kRcCmdKeyDown});
    keys.push_back({button.key, kRcCmdKeyUp});
  }
  return keys;
}

LONG CFrmRemoteControl::NextStretchMode(LONG current, BOOL maximizedOrFullScreen,
                                        BOOL skinReported) {
  if (maximizedOrFullScreen) {
    return skinReported || current == QRavix::Stretch_FitHostToWindow
               ? QRavix::Stretch_FitNone
               : QRavix::Stretch_FitHostToWindow;
  }
  return current == QRavix::Stretch_FitWindowToHost ? QRavix::Stretch_FitHostToWindow
                                                    : QRavix::Stretch_FitWindowToHost;
}

bool CFrmRemoteControl::ElevationDialogFor(DWORD uacBits, UINT& templateId, UINT& hintId) {
  switch (uacBits & 7) {
    case 1:
      templateId = IDD_LOGON_ELEVATE;
      hintId = kElevateHintId;
      return true;
    case 3:
      templateId = IDD_LOGON_ELEVATE_CREDENTIALS;
      hintId = kElevateHintCredentialsId;
      return true;
    case 5:
      templateId = IDD_LOGON_ELEVATE;
      hintId = kElevateHintConsentId;
      return true;
    case 7:
      templateId = IDD_LOGON_ELEVATE_CREDENTIALS;
      hintId = kElevateHintCredentialsConsentId;
      return true;
    default: return false;
  }
}

void CFrmRemoteControl::MonitorAreaFor(LONG selection, LONG primary, LONG& mode, LONG& monitor) {
  if (selection < 0) {
    mode = 0;
    monitor = 0;
    return;
  }
  mode = 2;
  monitor = selection == primary ? 0 : selection;
}

UINT CFrmRemoteControl::DeviceMenuOf(LONG hostType) {
  if (hostType == QRavix::HostType_Android) return 123;
  if (hostType == QRavix::HostType_WinCE) return 124;
  return 125;
}

UINT CFrmRemoteControl::DeviceButtonsMenuOf(LONG hostType) {
  if (hostType == QRavix::HostType_Android) return 112;
  if (hostType == QRavix::HostType_WinCE) return 113;
  return 114;
}

// ---- input -----------------------------------------------------------------------------------

void CFrmRemoteControl::SendCtrlAltDelCommand() {
  CloseLogonHint();
  if (_ISabrel20* face = RcCmdFace(*this)) {
    LONG result = 0;
    SabrelCheck(face->SendCtrlAltDel(&result));
  }
  if (m_control != nullptr && m_control->GetSafeHwnd() != nullptr) m_control->SetFocus();
}

void CFrmRemoteControl::SendDeviceButton(UINT command) {
  if (!RcCmdHasInput(*this) || command < kRcCmdDeviceHome || command > kRcCmdDevicePower) return;
  if (command == kRcCmdDevicePower) {
    SendCtrlAltDelCommand();
    return;
  }
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  for (const KeyStroke& stroke : DeviceButtonKeys(command)) {
    LONG result = 0;
    SabrelCheck(face->SendUnicode(stroke.key, stroke.flags, kRcCmdSpecialKey, &result));
  }
}

// ---- elevation -------------------------------------------------------------------------------

void CFrmRemoteControl::StartElevation() {
  WipeText(m_elevationCredentials.password);
  m_elevationCredentials.savePassword = 0;
  UINT templateId = 0;
  UINT hintId = 0;
  if (!ElevationDialogFor(m_uacBits, templateId, hintId)) return;
  // One dialog at a time: the open one comes to the front again.
  if (m_elevationDialog && m_elevationDialog->GetSafeHwnd() != nullptr) {
    ::SetForegroundWindow(m_elevationDialog->GetSafeHwnd());
    return;
  }
  m_elevationDialog = std::make_unique<CDlgGuestLogon>(this, templateId, m_elevationCredentials,
                                                       m_title.GetString(), hintId);
  if (!m_elevationDialog->CreateModeless()) {
    m_elevationDialog.reset();
    return;
  }
  CRect rect;
  m_elevationDialog->GetWindowRect(&rect);
  m_elevationDialog->SetWindowPos(nullptr, rect.left + 120, rect.top + 40, 0, 0,
                                  SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_elevationDialog->ShowWindow(SW_SHOW);
}

LRESULT CFrmRemoteControl::OnElevationClosed(WPARAM wParam, LPARAM) {
  if (!m_elevationDialog || m_elevationDialog->GetSafeHwnd() != nullptr) return 0;
  // The dialog's window is gone; the object goes now, whatever the calls below do.
  m_elevationDialog.reset();
  if (wParam == 1) {
    SabrelGuard("elevation request", [&] {
      _ISabrel20* face = RcCmdFace(*this);
      const DWORD state = m_uacBits & (QRavix::MHUAC_BASEMASK | QRavix::MHUAC_PENDING);
      if (state == static_cast<DWORD>(QRavix::MHUAC_CAN_ELE_REQUEST)) {
        m_elevationRequested = 1;
        LONG result = 0;
        if (face != nullptr) SabrelCheck(face->SendRequestElevation(&result));
      } else if (state == static_cast<DWORD>(QRavix::MHUAC_NEEDPWD)) {
        const LogonCredentials& typed = m_elevationCredentials;
        if (!typed.userName.IsEmpty() && !typed.password.IsEmpty()) {
          m_elevationRequested = 1;
        } else {
          RcCmdMessage(*this, kRcCmdIdsBadAdminLogin, kRcCmdIdsElevationFailedCaption,
                       MB_OK | MB_ICONERROR);
        }
        if (face != nullptr) {
          const RcCmdCallText user(typed.userName);
          const RcCmdCallText domain(typed.domain);
          const RcCmdCallText password(typed.password);
          LONG result = 0;
          SabrelCheck(face->SendLoginElevation(user, domain, password, &result));
        }
      }
    });
  }
  // What was typed is not kept past its one use.
  WipeText(m_elevationCredentials.password);
  m_elevationCredentials.savePassword = 0;
  return 0;
}

void CFrmRemoteControl::SetElevationButtonImage(bool elevated) {
  const CMFCToolBarButton button(kRcCmdElevate,
                                 ImageOfCommand(elevated ? kRcCmdElevatedImage : kRcCmdElevate));
  ReplaceButtonOnBars(kRcCmdElevate, button, true);
}

void CFrmRemoteControl::OnUacBitsChanged(DWORD bits) {
  if ((bits & kRcCmdUacFailureBits) != 0) {
    LONG windowsError = kRcCmdNoControlWindowsError;
    if (_ISabrel20* face = RcCmdFace(*this)) {
      LONG current = 0;
      SabrelCheck(face->GetEleRequestStatusBitsErr(&windowsError, &current));
      bits = static_cast<DWORD>(current);
    }
    if ((bits & kRcCmdUacFailureBits) != 0 && m_elevationRequested &&
        (bits & QRavix::MHUAC_PENDING) == 0) {
      m_elevationRequested = 0;
      constexpr UINT kType = MB_OK | MB_ICONERROR;
      if ((bits & QRavix::MHUAC_FAILED) != 0) {
        std::u16string detail = u".";
        if (windowsError != 0)
          detail = u": " + GetSystemErrorText(static_cast<DWORD>(windowsError));
        RcCmdMessage(*this, kRcCmdIdsElevationFailed, kRcCmdIdsElevationFailedCaption, kType,
                     detail.c_str());
      } else if ((bits & QRavix::MHUAC_NOTADMIN) != 0) {
        RcCmdMessage(*this, kRcCmdIdsNotAdministrator, kRcCmdIdsElevationFailedCaption, kType);
      } else {
        RcCmdMessage(*this, kRcCmdIdsBadAdminLogin, kRcCmdIdsElevationFailedCaption, kType);
      }
    }
  }
  const DWORD kept = bits & ~kRcCmdUacFailureBits;
  if (kept == m_uacBits) return;
  const bool wasElevated =
      (m_uacBits & QRavix::MHUAC_BASEMASK) == static_cast<DWORD>(QRavix::MHUAC_SUCCESS);
  const bool elevated =
      (kept & QRavix::MHUAC_BASEMASK) == static_cast<DWORD>(QRavix::MHUAC_SUCCESS);
  m_uacBits = kept;
  if (elevated != wasElevated) SetElevationButtonImage(elevated);
  if ((kept & QRavix::MHUAC_PENDING) == 0) m_elevationRequested = 0;
}

// ---- the logon hint --------------------------------------------------------------------------

void CFrmRemoteControl::CloseLogonHint() {
  if (!m_logonHint) return;
  if (m_logonHint->GetSafeHwnd() != nullptr) m_logonHint->DestroyWindow();
  m_logonHint.reset();
}

void CFrmRemoteControl::OnHostUserStateChanged(LONG state, const CString&, const CString&) {
  if (state == m_lastUserState && !m_userStateDeferred) return;
  m_lastUserState = state;
  m_userStateDeferred = 0;
  if (m_logonHint) {
    if (state == 2) CloseLogonHint();
    return;
  }
  if (state != 1 && state != 3) return;
  if (!RcCmdHasInput(*this)) {
    m_userStateDeferred = 1;
    return;
  }
  DWORD show = 1;
  CPgrGuestApp* app = GetGuestApp();
  const CString settingsKey = app != nullptr ? app->GetSettingsKey() : CString();
  if (!settingsKey.IsEmpty()) {
    RegReadDword(HKEY_CURRENT_USER, settingsKey.GetString(), kLogonHintValueName, &show, false);
  }
  if (show == 0) return;
  if (m_hiddenUntilSession) {
    m_userStateDeferred = 1;
    return;
  }
  ShowLogonHint();
}

void CFrmRemoteControl::ShowLogonHint() {
  auto hint = std::make_unique<CDlgHintsLogin>(this);
  hint->SetNotify(GetSafeHwnd(), kMsgRcLogonHintClosed);
  CPgrGuestApp* app = GetGuestApp();
  const CString settingsKey = app != nullptr ? app->GetSettingsKey() : CString();
  if (!hint->CreateModeless(settingsKey.IsEmpty() ? nullptr : settingsKey.GetString(),
                            kLogonHintValueName)) {
    return;
  }
  CRect rect;
  hint->GetWindowRect(&rect);
  hint->SetWindowPos(nullptr, rect.left + 120, rect.top + 40, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  CString frameTitle = GetSafeHwnd() != nullptr ? GetWindowTextString() : CString();
  if (frameTitle.IsEmpty()) frameTitle = m_title;
  hint->SetWindowText(hint->GetWindowTextString() + u" - " + frameTitle);
  hint->ShowWindow(SW_SHOW);
  m_logonHint = std::move(hint);
  if (GetSafeHwnd() != nullptr) SetFocus();
}

LRESULT CFrmRemoteControl::OnLogonHintClosed(WPARAM wParam, LPARAM) {
  // Only a hint whose window is gone sent this; one opened since stays.
  if (m_logonHint && m_logonHint->GetSafeHwnd() == nullptr) m_logonHint.reset();
  if (wParam == 1) SabrelGuard("logon hint", [&] { SendCtrlAltDelCommand(); });
  return 0;
}

// ---- blank screen ----------------------------------------------------------------------------

void CFrmRemoteControl::ShowBlankFailure() {
  RcCmdMessage(*this, m_blanked ? kRcCmdIdsBlankFailed : kRcCmdIdsUnblankFailed, kRcCmdIdsError,
               MB_OK | MB_ICONEXCLAMATION);
}

void CFrmRemoteControl::FinishBlankResult() {
  // While a request still waits (the driver being installed, the blank sent again) the
  // flag is what was asked for: the entry only learns the Host's final answer, and
  // reading it back then would send the opposite request once the driver is in.
  if (m_entry != nullptr && m_blankState == 0) m_blanked = m_entry->GetScreenBlanked() ? 1 : 0;
  m_blankPending = m_blankState != 0 ? 1 : 0;
}

void CFrmRemoteControl::ToggleBlankScreen() {
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  const bool stored = m_entry != nullptr ? m_entry->GetScreenBlanked() : m_blanked != 0;
  m_blanked = stored ? 0 : 1;
  LONG result = 0;
  SabrelCheck(face->SendBlankScreen(m_blanked ? VARIANT_TRUE : VARIANT_FALSE, &result));
  if (result != 0) {
    m_blankPending = 0;
    m_blankState = 0;
    ShowBlankFailure();
    m_blanked = m_blanked ? 0 : 1;
  } else {
    m_blankPending = 1;
    m_blankState = 1;
  }
}

void CFrmRemoteControl::OnBlankScreenResult(LONG result) {
  if (m_waitingFirstScreen) {
    m_blankResultDeferred = 1;
    m_deferredBlankResult = result;
    return;
  }
  m_blankResultDeferred = 0;
  if (result == QRavix::BlankScreenResult_DriverAsk) {
    if (m_blankState == 1) {
      const int answer = RcCmdMessage(*this, kRcCmdIdsDriverQuestion, kRcCmdIdsConfirm,
                                      MB_YESNO | MB_ICONQUESTION);
      if (answer == IDYES) {
        LONG installed = kRcCmdNoControlResult;
        if (_ISabrel20* face = RcCmdFace(*this))
          SabrelCheck(face->SendInstallMonitorDriver(&installed));
        if (installed != 0) {
          m_blankState = 0;
          RcCmdMessage(*this, kRcCmdIdsDriverFailed, kRcCmdIdsError, MB_OK | MB_ICONEXCLAMATION);
        }
      } else {
        m_blankState = 0;
      }
    } else if (m_blankState == 2) {
      m_blankState = 0;
      ShowBlankFailure();
    }
  } else if (result != QRavix::BlankScreenResult_Success) {
    if (m_blankState == 3) {
      m_blankState = 1;
      if (m_entry != nullptr) m_entry->SetScreenBlanked(false);
    }
    if (m_blankState == 0) {
      if (m_blanked) {
        if (m_entry != nullptr) m_entry->SetScreenBlanked(false);
        RcCmdMessage(*this, kRcCmdIdsNoLongerBlanked, kRcCmdIdsError, MB_OK | MB_ICONEXCLAMATION);
      }
    } else if (m_blankState == 1 || m_blankState == 2) {
      m_blankState = 0;
      ShowBlankFailure();
    }
  } else {
    if (m_blankState == 3) {
      m_blankState = 1;
      m_blanked = 1;
      if (m_entry != nullptr) m_entry->SetScreenBlanked(false);
    }
    if (m_blankState == 1 || m_blankState == 2) {
      m_blankState = 0;
      if (m_entry != nullptr) m_entry->SetScreenBlanked(m_blanked != 0);
      auto* notice = new CDlgWait(this);
      if (!notice->ShowModeless(kRcCmdIdsInformation,
                                m_blanked ? kRcCmdIdsBlanked : kRcCmdIdsUnblanked, 2000)) {
        delete notice;
      }
    }
  }
  FinishBlankResult();
}

void CFrmRemoteControl::OnInstallDriverResult(BOOL failed) {
  if (failed) {
    m_blankState = 0;
    RcCmdMessage(*this, kRcCmdIdsDriverFailed, kRcCmdIdsError, MB_OK | MB_ICONEXCLAMATION);
  } else {
    RcCmdMessage(*this, kRcCmdIdsDriverInstalled, kRcCmdIdsInformation, MB_OK | MB_ICONEXCLAMATION);
    if (m_blankState == 1) {
      LONG result = kRcCmdNoControlResult;
      if (_ISabrel20* face = RcCmdFace(*this)) {
        SabrelCheck(face->SendBlankScreen(m_blanked ? VARIANT_TRUE : VARIANT_FALSE, &result));
      }
      if (result != 0) {
        m_blankState = 0;
        ShowBlankFailure();
      } else {
        m_blankState = 2;
      }
    }
  }
  FinishBlankResult();
}

// ---- monitors --------------------------------------------------------------------------------

CMenu* CFrmRemoteControl::GetMonitorPopup() const {
  return m_monitorMenu.GetSafeHmenu() != nullptr ? m_monitorMenu.GetSubMenu(0) : nullptr;
}

void CFrmRemoteControl::OnMonitorsChanged() {
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  LONG count = 0;
  LONG primary = 0;
  SabrelCheck(face->get_MonitorCount(&count));
  SabrelCheck(face->get_MonitorPrimary(&primary));
  if (primary > count) primary = 1;
  bool changed = count != m_monitorCount;
  m_monitorCount = count;
  if (primary != m_primaryMonitor) {
    if (m_primaryMonitor > 0 && m_selectedMonitor == m_primaryMonitor) m_selectedMonitor = primary;
    m_primaryMonitor = primary;
    changed = true;
  }
  if (changed) BuildMonitorMenu();
}

void CFrmRemoteControl::BuildMonitorMenu() {
  _ISabrel20* face = RcCmdFace(*this);
  LONG areaMode = 0;
  {
    RcCmdArea area(face);
    if (area) {
      SabrelCheck(area->get_Mode(&areaMode));
      if (areaMode == 2 && m_selectedMonitor == -1) {
        LONG monitor = 0;
        SabrelCheck(area->get_Monitor(&monitor));
        m_selectedMonitor = monitor != 0 ? monitor : m_primaryMonitor;
      }
    }
  }
  m_monitorMenu.DestroyMenu();
  if (!m_monitorMenu.LoadMenu(kRcCmdMenuMonitors)) return;
  CMenu* popup = m_monitorMenu.GetSubMenu(0);
  if (popup == nullptr) return;
  // Without a control the Host's answer stays what it was.
  if (face != nullptr) {
    VARIANT_BOOL extended = VARIANT_FALSE;
    SabrelCheck(face->get_MonitorExtendedSupport(&extended));
    // The Host's answer both ways: "Select monitor" must not choose all monitors on a Host
    // that cannot show them.
    m_allMonitorsSupported = extended == VARIANT_TRUE ? 1 : 0;
  }
  if (!m_allMonitorsSupported) {
    popup->DeleteMenu(0, MF_BYPOSITION);
    popup->DeleteMenu(0, MF_BYPOSITION);
    if (areaMode == 0) m_selectedMonitor = m_primaryMonitor;
  }
  const CString format = LoadUiString(kRcCmdIdsMonitor);
  const CString primaryText = LoadUiString(kRcCmdIdsPrimary);
  const LONG items =
      m_monitorCount < kRcCmdMostMonitorItems ? m_monitorCount : kRcCmdMostMonitorItems;
  for (LONG n = 1; n <= items; ++n) {
    CString text;
    text.Format(format.GetString(), static_cast<int>(n));
    if (n == m_primaryMonitor) text.AppendFormat(u" (%s)", primaryText.GetString());
    popup->AppendMenu(MF_STRING, kRcCmdAllMonitors + static_cast<UINT>(n), text.GetString());
  }
  const CMFCToolBarMenuButton button(kRcCmdSelectMonitor, popup->GetSafeHmenu(),
                                     ImageOfCommand(kRcCmdSelectMonitor));
  ReplaceButtonOnBars(kRcCmdSelectMonitor, button, m_monitorCount >= 2);
}

void CFrmRemoteControl::SelectMonitor(UINT command) {
  if (command < kRcCmdAllMonitors || command > kRcCmdLastMonitor) return;
  const LONG selection =
      command == kRcCmdAllMonitors ? -1 : static_cast<LONG>(command - kRcCmdAllMonitors);
  if (selection == m_selectedMonitor) return;
  m_selectedMonitor = selection;
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  RcCmdArea area(face);
  if (area) {
    LONG mode = 0;
    LONG monitor = 0;
    MonitorAreaFor(selection, m_primaryMonitor, mode, monitor);
    SabrelCheck(area->put_Mode(mode));
    if (selection >= 0) SabrelCheck(area->put_Monitor(monitor));
  }
  LONG result = 0;
  SabrelCheck(face->SendRcArea(&result));
}

// ---- the device menu -------------------------------------------------------------------------

void CFrmRemoteControl::ShowDeviceMenu(LONG x, LONG y) {
  CMenu menu;
  if (!menu.LoadMenu(DeviceMenuOf(m_hostType))) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (popup == nullptr) return;
  if (GetSafeHwnd() != nullptr) ::SetForegroundWindow(GetSafeHwnd());
  UINT choice = 0;
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  if (app != nullptr && app->GetContextMenuManager() != nullptr) {
    choice = app->GetContextMenuManager()->TrackPopupMenu(
        popup->GetSafeHmenu(), static_cast<int>(x), static_cast<int>(y), this);
  } else {
    choice = static_cast<UINT>(
        ::TrackPopupMenu(popup->GetSafeHmenu(), TPM_RETURNCMD | TPM_RIGHTBUTTON,
                         static_cast<int>(x), static_cast<int>(y), 0, GetSafeHwnd(), nullptr));
  }
  if (GetSafeHwnd() != nullptr) {
    PostMessage(WM_NULL, 0, 0);
    if (choice != 0) SendMessage(WM_COMMAND, choice, 0);
  } else if (choice != 0) {
    OnCmdMsg(choice, static_cast<int>(CN_COMMAND), nullptr, nullptr);
  }
}

// ---- the toolbars ----------------------------------------------------------------------------

void CFrmRemoteControl::ReplaceButtonOnBars(UINT command, const CMFCToolBarButton& button,
                                            bool toolbox) {
  bool changed = false;
  if (m_showToolbar && m_toolBar.GetSafeHwnd() != nullptr &&
      m_toolBar.ReplaceButton(command, button) > 0) {
    m_toolBar.AdjustLayout();
    changed = true;
  }
  if (toolbox && m_toolBoxCreated && m_toolBox && m_toolBox->GetSafeHwnd() != nullptr &&
      m_toolBox->ReplaceButton(command, button) > 0) {
    m_toolBox->AdjustLayout();
    changed = true;
  }
  if (changed && GetSafeHwnd() != nullptr) RecalcLayout();
}

void CFrmRemoteControl::RemoveToolbarButton(UINT command, BOOL toolbox) {
  ButtonTable& table = toolbox ? m_toolBoxButtons : m_toolBarButtons;
  CMFCToolBar* bar = toolbox ? static_cast<CMFCToolBar*>(m_toolBox.get()) : &m_toolBar;
  if (bar == nullptr || bar->GetSafeHwnd() == nullptr) return;
  int position = 0;
  for (ButtonSlot& slot : table) {
    if (slot.command == command && command != 0) {
      if (!slot.present) return;
      if (position < bar->GetCount() && bar->RemoveButton(position)) slot.present = 0;
      return;
    }
    if (slot.present) ++position;
  }
}

void CFrmRemoteControl::PrepareToolbarForHost() {
  if (m_hostType != -1 || m_control == nullptr) return;
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  LONG type = -1;
  SabrelCheck(face->get_HostType(&type));
  m_hostType = type;
  ApplyHostTypeToToolbar();
}

void CFrmRemoteControl::ApplyHostTypeToToolbar() {
  m_deviceButtonsMenu.DestroyMenu();
  m_deviceButtonsMenu.LoadMenu(DeviceButtonsMenuOf(m_hostType));
  if (m_toolBar.GetSafeHwnd() == nullptr) return;
  if (!RcCmdPrivileged(*this, QRavix::AccessPrivilege_FileBox))
    RemoveToolbarButton(kRcCmdFileBox, FALSE);
  if (IsDeviceHost()) {
    CMenu* buttons =
        m_deviceButtonsMenu.GetSafeHmenu() != nullptr ? m_deviceButtonsMenu.GetSubMenu(0) : nullptr;
    if (buttons != nullptr) {
      const CMFCToolBarMenuButton button(kRcCmdCtrlAltDel, buttons->GetSafeHmenu(),
                                         ImageOfCommand(kRcCmdDeviceButtons));
      m_toolBar.ReplaceButton(kRcCmdCtrlAltDel, button);
    }
    if (!RcCmdPrivileged(*this, QRavix::AccessPrivilege_ExecuteCommand))
      RemoveToolbarButton(kRcCmdExecute, FALSE);
    for (const UINT command :
         {kRcCmdSelectMonitor, kRcCmdHostMouse, kRcCmdGuestKeyboard, kRcCmdOptimizations}) {
      RemoveToolbarButton(command, FALSE);
    }
  }
  if (!m_elevationWanted) RemoveToolbarButton(kRcCmdElevate, FALSE);
  m_toolBar.AdjustLayout();
  if (GetSafeHwnd() != nullptr) RecalcLayout();
}

void CFrmRemoteControl::ShowToolBox() { ShowToolBoxWindow(true); }
void CFrmRemoteControl::HideToolBox() { ShowToolBoxWindow(false); }

// ---- session recording -----------------------------------------------------------------------

void CFrmRemoteControl::RefreshRecordingFlags() {
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  VARIANT_BOOL active = VARIANT_FALSE;
  VARIANT_BOOL paused = VARIANT_FALSE;
  if (SUCCEEDED(face->get_SessionRecordingActive(&active))) m_recordingActive = active ? 1 : 0;
  if (SUCCEEDED(face->get_SessionRecordingPaused(&paused))) m_recordingPaused = paused ? 1 : 0;
}

void CFrmRemoteControl::RunRecordingCommand(UINT command) {
  _ISabrel20* face = RcCmdFace(*this);
  if (face == nullptr) return;
  RefreshRecordingFlags();
  HRESULT hr = S_OK;
  if (command == kRcCmdRecordStart) {
    hr = face->put_SessionRecordingActive(VARIANT_TRUE);
  } else if (command == kRcCmdRecordPause) {
    hr = face->put_SessionRecordingPaused(m_recordingPaused ? VARIANT_FALSE : VARIANT_TRUE);
  } else if (command == kRcCmdRecordStop) {
    hr = face->put_SessionRecordingActive(VARIANT_FALSE);
  }
  if (FAILED(hr))
    RcCmdMessage(*this, kRcCmdIdsRecordingFailed, kRcCmdIdsWarning, MB_OK | MB_ICONWARNING);
  RefreshRecordingFlags();
}
