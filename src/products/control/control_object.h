#pragma once
// The control object and its module. The control: its COM identity (aggregation, the
// member faces, connection points, class information, scripting safety, containment), its
// life cycle (Open and Close with Close's wait, the window's creation and destruction, the
// final release), the UI tasks posted to its window (message 1036) and run on its thread,
// its private trace, the events it raises down its UI-event chain, the properties the
// engine reads, its device skin and its session driver. The module shares the one
// application object among the open controls and finds the control registered for a
// phonebook entry.
//
// Every raised event is also kept as a record (RaisedEvents) and handed to `onRaised`, so
// the engine's glue can be checked without a container.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/com/connection_point.h"
#include "platform/com/error_info.h"
#include "platform/sys/types.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/ui_types.h"
#include "products/control/com/aux_objects.h"
#include "products/control/ui/shortcut_table.h"
#include "products/control/com/com_events.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/script_events.h"
#include "products/control/com/site_policy.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_interfaces.h"
#include "products/control/control_keyboard.h"
#include "products/control/control_records.h"
#include "products/control/ui/builtin_ui.h"

class KxAppRavix;
class KxEnginePhonebookEntry;
class KxSkinView;
class KxUiTask;
struct HookKeyRecord;
namespace QRavix {
class ControlWindowDriver;
struct StretchView;
}  // namespace QRavix
namespace QRavix::X {
class Networker;
}  // namespace QRavix::X

// The control object. A container creates it through the class factory (CreateSabrelControl,
// alone or aggregated), in-place activates it (which makes its window), opens it, runs
// sessions and closes it. It is apartment-threaded: COM calls, events and UI tasks run on
// the thread that made it, the GUI thread; the engine's threads reach it only through UI
// tasks posted to its window under the control lock.
//
// A control constructed directly (CQRavixCtrl control;) belongs to its creator: its
// reference count never frees it, and without a window it keeps posted UI tasks for
// RunUiTasks, so the engine's glue can be driven on one thread. A control made by the class
// factory frees itself on its last Release; it keeps the tasks it cannot post for its next
// window.
class CQRavixCtrl : public pgr::ui::OleControlBase,
                    public IConnectionPointContainer,
                    public IProvideClassInfo2,
                    public IObjectSafety,
                    public ISupportErrorInfo,
                    public IPersistStreamInit,
                    public IViewObjectEx,
                    public ISpecifyPropertyPages,
                    public IQuickActivate,
                    public IPersistStorage,
                    public IDataObject,
                    public QRavix::SabrelImpl,
                    private QRavix::PolicyControl,
                    private QRavix::UI::ComEventHost {
 public:
  static constexpr UINT kUiTaskMessage = 1036;
  using UiTask = std::function<void(CQRavixCtrl&)>;

  // ErrorCode_t values the life cycle answers with.
  static constexpr LONG kErrInvalidStatus = 4098;
  // OnInfoWindow's reason for a close in progress.
  static constexpr LONG kInfoWindowClosing = 5;
  // Clipboard modes (ClipboardMode_t).
  static constexpr LONG kClipboardOff = 0;
  static constexpr LONG kClipboardAuto = 2;
  static constexpr LONG kKeyboardModeRemote = 1;
  // The window class of the control's window.
  static const WCHAR* WindowClassName();

  // The event-parameter record of the events that carry one.
  using EventParam = QRavix::UI::EventParamRecord;

  using Raised = RaisedEvent;

  CQRavixCtrl();
  CQRavixCtrl(const CQRavixCtrl&) = delete;
  CQRavixCtrl& operator=(const CQRavixCtrl&) = delete;
  // Public for the creator-owned control; a factory-made one is freed by its last Release.
  ~CQRavixCtrl() override;

  // ---- IUnknown: the faces delegate to the controlling unknown (the outer object when
  // aggregated) ----
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // The control's own unknown, which an aggregating object holds; its count is the
  // control's.
  IUnknown* GetInnerUnknown() { return &inner_; }
  IUnknown* GetControllingUnknown() { return outer_; }
  bool IsAggregated() const { return outer_ != &inner_; }

  // ---- the life cycle (the COM members' bodies; the result is an ErrorCode_t) ----
  // E_POINTER for a null result; S_OK otherwise.
  HRESULT Open(LONG* result);
  HRESULT Close(LONG* result);
  using OleControlBase::Close;  // IOleObject::Close(saveOption)
  HRESULT Open__nocheck(LONG* result) override;
  HRESULT Close__nocheck(LONG* result) override;
  HRESULT get_IsOpen__nocheck(VARIANT_BOOL* value) override;
  // The objects the control keeps, each with a reference for the caller.
  HRESULT get_ChatFont__nocheck(IDispatch** value) override;
  HRESULT get_RcArea__nocheck(IDispatch** value) override;
  HRESULT get_Skins__nocheck(IDispatch** value) override;
  HRESULT get_QfmOptions__nocheck(IDispatch** value) override;
  // ShortcutType_t 0 to 4; E_INVALIDARG for another type.
  HRESULT GetKeyboardShortcut__nocheck(LONG type, IDispatch** result) override;
  // The script handler object as VT_DISPATCH.
  HRESULT get_Events__nocheck(VARIANT* value) override;
  // The built-in user interface's language (a Language_t value, the process's one), which
  // the file manager takes at construction.
  LONG UiLanguage() const;
  // Asks the local user before an elevation request or login goes to the Host; the three
  // elevation members are called through the control's own face, so their levels apply.
  HRESULT PromptElevation__nocheck(LONG* result) override;
  // ---- the session members, answered by the session driver (control_access_members.cpp) ----
  // (The session, login and elevation members themselves are in the block of
  // control_session_members.cpp below.)
  HRESULT get_AccessPrivileges__nocheck(LONG* value) override;
  // ---- end of the session members ----
  // The computer id of `context` (null as empty), worked out with the engine's modules
  // running; an empty text when there is none. E_OUTOFMEMORY when it cannot be returned.
  HRESULT GenerateRegId__nocheck(BSTR context, BSTR* result) override;
  // ---- session control, control state, logins and the support log
  // (control_session_members.cpp, control_login_members.cpp) ----
  // SessionType_t 1 to 5 -> engine kinds 53, 54, 52, 55, 65; the phonebook entry's value
  // name of the type ("stype_rc", ...). False for any other type.
  static bool SessionKindOf(LONG sessionType, DWORD* kind, const char** valueName = nullptr);
  HRESULT BeginSession__nocheck(LONG sessionType, LONG* result) override;
  HRESULT EndSession__nocheck(LONG sessionType, LONG* result) override;
  HRESULT get_IsConnected__nocheck(VARIANT_BOOL* value) override;
  HRESULT get_SessionStatus__nocheck(LONG* value) override;
  // The built-in user interface's language; a put passes the language in effect on to the
  // file manager and the remote-management console.
  HRESULT get_Language__nocheck(LONG* value) override;
  HRESULT put_Language__nocheck(LONG value) override;
  // Result 0 when the UI text was replaced (a null text as empty), 1 for a number the
  // text table does not have.
  HRESULT SetCustomString__nocheck(LONG stringId, BSTR text, LONG* result) override;
  HRESULT get_BackgroundColor__nocheck(LONG* value) override;
  HRESULT put_BackgroundColor__nocheck(LONG value) override;
  // Appends the lines to the trace log as text, then saves the log to the file: S_OK when
  // it was written, E_FAIL when not, E_INVALIDARG for a missing or unusable name.
  HRESULT SaveSupportLog__nocheck(BSTR filename, BSTR appendLogLines) override;
  HRESULT get_UseOneTimePassword__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_UseOneTimePassword__nocheck(VARIANT_BOOL value) override;
  HRESULT SendLoginPassword__nocheck(BSTR password, LONG* result) override;
  HRESULT SendLoginPassword2FA__nocheck(BSTR password, BSTR code, LONG* result) override;
  HRESULT SendLoginPelgar__nocheck(BSTR guestId, BSTR password, BSTR newPassword,
                                   LONG* result) override;
  HRESULT SendLoginPelgar2FA__nocheck(BSTR guestId, BSTR password, BSTR newPassword, BSTR code,
                                      LONG* result) override;
  HRESULT SendLoginWindows__nocheck(BSTR user, BSTR domain, BSTR password, LONG* result) override;
  HRESULT SendLoginWindows2FA__nocheck(BSTR user, BSTR domain, BSTR password, BSTR code,
                                       LONG* result) override;
  // There is no logon session of the local user to hand on: QGA_ERR_NOT_AVAILABLE.
  HRESULT SendCurrentUserLoginWindows__nocheck(LONG* result) override;
  HRESULT SendCurrentUserLoginWindows2FA__nocheck(BSTR code, LONG* result) override;
  HRESULT SendLoginLdap__nocheck(BSTR server, BSTR user, BSTR password, LONG* result) override;
  HRESULT SendLoginRsa__nocheck(BSTR user, BSTR passcode, BSTR password, BSTR newPassword,
                                LONG* result) override;
  HRESULT SendLoginRsaPin__nocheck(BSTR pin, LONG* result) override;
  HRESULT ProvideNacTicketAndSendLogin__nocheck(LONG* result) override;
  HRESULT SendLoginNAC__nocheck(BSTR ticket, BSTR secret, LONG* result) override;
  HRESULT CancelLogin__nocheck(LONG* result) override;
  // True when the control's module file lies in the browser's download folder
  // ("Downloaded Program Files" in the Windows folder) or below it.
  HRESULT get_IsWebSafeInstallPath__nocheck(VARIANT_BOOL* value) override;
  // Whether `modulePath` lies in `folder` or below it, compared without case.
  static bool IsPathInFolder(std::u16string_view modulePath, std::u16string_view folder);
  // The Host's elevation bits (0 without a running remote-control session); with any
  // error bit set, the Host's error as a failing HRESULT besides.
  HRESULT get_GetEleRequestStatusBits__nocheck(LONG* value) override;
  HRESULT GetEleRequestStatusBitsErr__nocheck(LONG* winError, LONG* result) override;
  HRESULT SendRequestElevation__nocheck(LONG* result) override;
  // A missing user or password answers QGA_ERR_INVALID_PARAMETER before the level
  // (ActiveConnection) and the open test, which this member applies itself.
  HRESULT SendLoginElevation__nocheck(BSTR user, BSTR domain, BSTR password,
                                      LONG* result) override;
  // An engine error as an HRESULT: below -32768 it is one already; 32768 and above
  // E_FAIL; any other value the system error of its low 16 bits.
  static HRESULT HresultOfEngineError(LONG error);
  // The control's version, four dot-separated numbers: UI text 20 when the text table has
  // one, else the version this build speaks to its peers.
  HRESULT get_Version__nocheck(BSTR* value) override;
  // The remote view's drawing area: the window's client size less the device skin's
  // offset; 0 without a window.
  HRESULT get_ControlWidth__nocheck(LONG* value) override;
  HRESULT get_ControlHeight__nocheck(LONG* value) override;
  // The background colour (a COLORREF; -1 until a container sets one).
  LONG backgroundColor = -1;
  // What these members ask of the session driver, one request at a time: its kind, the
  // engine kind or change mask, the strings in argument order and the properties.
  enum class DriverRequest {
    BeginSession, EndSession, Status, CancelLogin, LoginPassword, LoginKovra, LoginWindows,
    LoginLdap, LoginRsa, LoginRsaPin, LoginNac, ProvideNacTicket, ApplyProperties,
    ElevationRequest, ElevationLogin,
  };
  struct DriverCall {
    DriverRequest request;
    DWORD value = 0;
    std::vector<std::u16string> texts{};
    const QRavix::ConnectionProperties* properties = nullptr;
  };

 protected:
  // Hands the call to the session driver and returns its value. Virtual so that a test
  // control can see what the members hand on without a session behind them.
  virtual DWORD CallDriver(const DriverCall& call);
  // The Host's elevation bits and error code of the running remote-control session; false
  // when there is none (the session's own status below 6 or at least 1025), with the
  // engine's error for that in *error.
  virtual bool DriverElevationBits(DWORD* bits, LONG* error);
  // A login request with its strings (null as empty), which are wiped afterwards.
  HRESULT SendLoginRequest(DriverRequest request, std::initializer_list<BSTR> texts,
                           LONG* result);

 public:
  // ---- end of session control, control state, logins and the support log ----

  // ---- display and input settings, commands to the Host, current properties and Host
  // facts (control_display_members.cpp, control_facts_members.cpp) ----
  // The auto-scroll flag, the scroll position (negative values are ignored) and whether
  // the Host's pointer shape is shown. A changed scroll position repaints the remote view
  // unless it is fitted to the window.
  HRESULT get_AutoScroll__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_AutoScroll__nocheck(VARIANT_BOOL value) override;
  HRESULT get_ScrollPositionX__nocheck(LONG* value) override;
  HRESULT put_ScrollPositionX__nocheck(LONG value) override;
  HRESULT get_ScrollPositionY__nocheck(LONG* value) override;
  HRESULT put_ScrollPositionY__nocheck(LONG value) override;
  HRESULT get_RemoteCursor__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_RemoteCursor__nocheck(VARIANT_BOOL value) override;
  // The edge scroller's enabled flag (AutoScroll): on for a new control.
  bool autoScroll = true;
  LONG scrollPositionX = 0;
  LONG scrollPositionY = 0;
  // Commands to the Host: each hands its arguments to the session driver's request and
  // answers with the request's value.
  HRESULT SendRefreshScreen__nocheck(LONG* result) override;
  HRESULT SendCtrlAltDel__nocheck(LONG* result) override;
  HRESULT SendCtrlEsc__nocheck(LONG* result) override;
  HRESULT SendAltTab__nocheck(VARIANT_BOOL sendAltUp, LONG* result) override;
  HRESULT SendAltShiftTab__nocheck(VARIANT_BOOL sendAltUp, LONG* result) override;
  HRESULT SendAltUp__nocheck(LONG* result) override;
  HRESULT SendGoSolo__nocheck(LONG* result) override;
  HRESULT RequestKeyboardAndMouseControl__nocheck(LONG* result) override;
  HRESULT SendGuardHost__nocheck(VARIANT_BOOL guard, LONG* result) override;
  HRESULT SendBlankScreen__nocheck(VARIANT_BOOL on, LONG* result) override;
  HRESULT SendLockKeyboardAndMouse__nocheck(VARIANT_BOOL on, LONG* result) override;
  HRESULT SendUnicode__nocheck(LONG keycode, LONG flags, VARIANT_BOOL special,
                               LONG* result) override;
  HRESULT SendInstallMonitorDriver__nocheck(LONG* result) override;
  HRESULT SendMarkerMode__nocheck(VARIANT_BOOL on, LONG* result) override;
  HRESULT SendChatMessage__nocheck(BSTR message, LONG subCommand, LONG* result) override;
  // The remote-control area object's values (when one was chosen) to the running
  // connection.
  HRESULT SendRcArea__nocheck(LONG* result) override;
  // What the commands hand the driver: the command and its values in argument order (the
  // properties of an area change, the text of a chat message).
  enum class Command {
    Refresh, Keys, GoSolo, TakeControl, Guard, Blank, LockInput, Unicode, MonitorDriver,
    Marker, Chat, RcArea,
    // A live setting: the record's set fields, with the change mask of values[0].
    Properties,
  };
  struct CommandCall {
    Command command;
    std::vector<DWORD> values;
    std::u16string text;
    QRavix::ConnectionProperties properties;
  };
  // The Host's monitors while its facts are known; else 0, 0 and true.
  HRESULT get_MonitorCount__nocheck(LONG* value) override;
  HRESULT get_MonitorPrimary__nocheck(LONG* value) override;
  HRESULT get_MonitorExtendedSupport__nocheck(VARIANT_BOOL* value) override;
  // The running connection's properties, as the driver has them in effect; the preset
  // stands when it has none.
  HRESULT get_CurrentCommProfile__nocheck(LONG* value) override;
  HRESULT get_CurrentHostAddress__nocheck(BSTR* value) override;
  HRESULT get_CurrentPortNumber__nocheck(LONG* value) override;
  HRESULT get_CurrentRcvPortNumber__nocheck(LONG* value) override;
  HRESULT get_CurrentGatewayAddress__nocheck(BSTR* value) override;
  HRESULT get_CurrentHttpProxyAddress__nocheck(BSTR* value) override;
  HRESULT get_CurrentHttpEncapFlag__nocheck(VARIANT_BOOL* value) override;
  HRESULT get_CurrentHttpProxyFlag__nocheck(VARIANT_BOOL* value) override;
  HRESULT get_CurrentGraphicsMode__nocheck(LONG* value) override;
  HRESULT get_CurrentGraphicsMaxColors__nocheck(LONG* value) override;
  HRESULT get_CurrentCompressionLevel__nocheck(LONG* value) override;
  HRESULT get_CurrentEncryptionPreferred__nocheck(LONG* value) override;
  HRESULT get_CurrentGraphicsCompression__nocheck(LONG* value) override;
  HRESULT get_CurrentGraphicsProgressiveQuality__nocheck(VARIANT_BOOL* value) override;
  // The lowest and highest Host version seen, as high and low halves; 0, 0, -1, -1 and
  // the system error "not connected" when there is no running connection.
  HRESULT CurrentHostVersionRange__nocheck(LONG* minHi, LONG* minLo, LONG* maxHi,
                                           LONG* maxLo) override;
  // Host facts.
  HRESULT get_CurrentCacheSize__nocheck(LONG* value) override;
  HRESULT get_CurrentEncryption__nocheck(LONG* value) override;
  HRESULT get_HostType__nocheck(LONG* value) override;
  HRESULT get_CurrentHostName__nocheck(BSTR* value) override;
  HRESULT get_IsMultiguestAdminOnHost__nocheck(VARIANT_BOOL* value) override;
  HRESULT get_NumGuestsOnHost__nocheck(LONG* value) override;
  // The Host desktop's size as the built-in user interface last heard it; the preset (-1)
  // before it heard any.
  HRESULT get_HostScreenWidth__nocheck(LONG* value) override;
  HRESULT get_HostScreenHeight__nocheck(LONG* value) override;
  // Smart-card redirection: the mode and reader are kept by the control and passed on to
  // the driver while it is open; the requests go to the driver.
  HRESULT get_SmartCardRedirectMode__nocheck(LONG* value) override;
  HRESULT put_SmartCardRedirectMode__nocheck(LONG value) override;
  HRESULT get_SmartCardRedirectReaderId__nocheck(BSTR* value) override;
  HRESULT put_SmartCardRedirectReaderId__nocheck(BSTR value) override;
  HRESULT WatchSmartCardReader__nocheck(LONG* result) override;
  HRESULT UnwatchSmartCardReader__nocheck(LONG* result) override;
  HRESULT StartSmartCardRedirection__nocheck(LONG* result) override;
  HRESULT StopSmartCardRedirection__nocheck(LONG* result) override;
  HRESULT EnumerateSmartCardReaders__nocheck(LONG* result) override;
  // Session recording (control_recording_members.cpp): the two settings of the next
  // connection, and the running session's recording switched and read through the driver.
  HRESULT get_SessionRecordingEnabled__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_SessionRecordingEnabled__nocheck(VARIANT_BOOL value) override;
  HRESULT get_SessionRecordingFolder__nocheck(BSTR* value) override;
  HRESULT put_SessionRecordingFolder__nocheck(BSTR value) override;
  HRESULT get_SessionRecordingActive__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_SessionRecordingActive__nocheck(VARIANT_BOOL value) override;
  HRESULT get_SessionRecordingPaused__nocheck(VARIANT_BOOL* value) override;
  HRESULT put_SessionRecordingPaused__nocheck(VARIANT_BOOL value) override;
  // The driver's recording request (operation 0 query, 1 start, 2 stop, 3 pause, 4 resume):
  // 0 when it succeeded, with the state bits (1 recording, 2 paused). Virtual so that a
  // test control can answer for the driver.
  virtual DWORD RecordingRequest(DWORD operation, DWORD* state);

 protected:
  // Hands a command to the session driver; virtual so that a test control can see what
  // the commands hand on.
  virtual DWORD CallCommand(const CommandCall& call);

 public:
  // ---- end of display and input settings, commands, current properties and Host facts
  bool IsOpened() const { return opened_.load() != 0; }
  bool IsClosing() const { return closing_.load() != 0; }
  // The closed task's part (on the control's thread): fires OnClosed, clears the closing
  // flag and posts WM_NULL to the window, so that Close's wait wakes.
  void OnSessionClosed();
  // The next-connection properties the engine reads for the connection's web access. 0.
  DWORD GetWebAccessSettings(WebAccessSettings* settings);
  QRavix::ConnectionProperties& NextConnection() override { return nextConnection_; }

  // ---- what the member wrappers ask of the control ----
  bool IsOpenedFlag() override { return IsOpened(); }
  bool AllowSafetyLevel(QRavix::SafetyLevel level) override { return AllowedAt(level); }
  void TraceLine(std::string_view text) override;
  // The faces that carry the members (ISabrinCore20, _ISabrel20 and IDispatch).
  QRavix::SabrelFace& Face() { return face_; }

  // ---- IConnectionPointContainer: the event dispinterface, the private trace sink and
  // IPropertyNotifySink, in that order ----
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  pgr::com::ConnectionPoint& EventsPoint() { return eventPoint_; }
  pgr::com::ConnectionPoint& TracePoint() { return tracePoint_; }
  pgr::com::ConnectionPoint& PropertyNotifyPoint() { return propertyPoint_; }

  // ---- IProvideClassInfo2: the type information of the coclass Sabrel20 (sabrel_type_lib.h)
  // and its default source, the event dispinterface ----
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(DWORD kind, GUID* guid) override;

  // ---- IObjectSafety: either call marks the process as scripted for the site policy ----
  HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
  HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;
  // The site policy's verdict for a member's level.
  bool AllowedAt(QRavix::SafetyLevel level) { return sitePolicy_.Allow(level); }
  QRavix::SitePolicy& GetSitePolicy() { return sitePolicy_; }

  // ---- ISupportErrorInfo ----
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  // ---- IPersistStreamInit: the control keeps no persistent properties ----
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override { return S_OK; }

  // ---- IPersistStorage: nothing is written or read, but the storage states a container
  // walks through are kept (a second InitNew or Load, a Save before either, a
  // SaveCompleted without a Save are refused as the platform says) ----
  using IPersistStreamInit::InitNew;
  using IPersistStreamInit::Load;
  using IPersistStreamInit::Save;
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;

  // ---- the view faces: the control's picture is its window's background, an opaque
  // rectangle; DVASPECT_CONTENT (index -1) is its only aspect ----
  // Fills `bounds` of `draw` with the window colour; VIEW_E_DRAW when the drawing layer
  // cannot, DRAGDROP_S_CANCEL when `shouldContinue` says stop before drawing.
  HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
               HDC targetInfo, HDC draw, const RECTL* bounds, const RECTL* metafileBounds,
               ViewContinueProc shouldContinue, ULONG_PTR continueValue) override;
  // S_FALSE: the picture uses no palette of its own.
  HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                      HDC targetInfo, LOGPALETTE** colors) override;
  HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* key) override;
  HRESULT Unfreeze(DWORD key) override;
  // One sink: a new one replaces the old, null removes it. ADVF_PRIMEFIRST tells the sink
  // at once; with ADVF_ONLYONCE that first notification is also the last.
  HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  // Each out pointer may be null.
  HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  using OleControlBase::GetExtent;
  HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, SIZEL* size) override;
  HRESULT GetRect(DWORD aspect, RECTL* rect) override;
  HRESULT GetViewStatus(DWORD* status) override;
  HRESULT QueryHitPoint(DWORD aspect, const RECT* bounds, POINT location, LONG closeHint,
                        DWORD* hit) override;
  HRESULT QueryHitRect(DWORD aspect, const RECT* bounds, const RECT* location, LONG closeHint,
                       DWORD* hit) override;
  HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, HDC targetInfo,
                           DVEXTENTINFO* info, SIZEL* size) override;
  // The view sink SetAdvise keeps (no added reference), or null.
  IAdviseSink* ViewSink() const { return viewSink_; }

  // ---- ISpecifyPropertyPages: the control has no property pages ----
  HRESULT GetPages(CAUUID* pages) override;

  // ---- IQuickActivate: the client site, the view sink, the event sink on the event
  // connection point and the property-notify sink on its point in one call; a failure
  // leaves none of them set ----
  HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT SetContentExtent(SIZEL* size) override;
  HRESULT GetContentExtent(SIZEL* size) override;

  // ---- IDataObject: the control renders no data in any format ----
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT DUnadvise(DWORD connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

  // ---- UI tasks (message 1036 to the control's window) ----
  // Any thread. Holding the control lock, posts the task to the control's window; the GUI
  // thread runs it there and frees it. A null task does nothing (false). Without a window
  // to take it (none yet, gone, or refusing posts while it goes) the task is kept, in
  // order: the next window runs the kept tasks first, and RunUiTasks runs them on the
  // calling thread. Tasks still queued when the window goes are kept the same way; tasks
  // the control never had a window for are named in the log when it goes. False only for
  // a null task (or no memory to wrap a function task).
  //
  // What is kept is bounded by kKeptUiTaskLimit: past it the oldest ordinary tasks are
  // dropped, each with a line in the log; final ones (KxUiTask::IsFinal, or posted as
  // UiTaskKind::kFinal) stay even past it.
  //
  // Why 1024: a whole remote-control connection, from OnBeginSessionPre to OnEndSessionPost
  // with its login and state events, makes some 20 to 30 tasks, so the bound holds the
  // events of dozens of sessions, or of one with a long run of progress and status events
  // (clipboard, file transfer, smart card, inventory). A container that keeps the control
  // hidden without a window while sessions run for hours would otherwise grow the list
  // without end; at the bound it holds some hundred kilobytes, a few megabytes at most with
  // long chat texts. Beyond it the oldest are progress and status that later events have
  // overtaken, while the final events, which are few, are never the ones that go.
  static constexpr std::size_t kKeptUiTaskLimit = 1024;
  enum class UiTaskKind { kOrdinary, kFinal };
  bool PostUiTask(KxUiTask* task);
  bool PostUiTask(UiTask task, UiTaskKind kind = UiTaskKind::kOrdinary);
  // The window was made: the kept tasks go to it, ahead of anything posted later.
  void DeliverKeptUiTasks();
  // The window `hwnd` goes: new posts find no window, and the tasks still queued to it are
  // kept ahead of them.
  void KeepQueuedUiTasks(HWND hwnd);
  // Message 1036 on the window's thread: runs the task with the control and frees it; the
  // task's "handled" value, 0 for a null task.
  LRESULT OnUiTask(KxUiTask* task);
  // For a creator-owned control without a window: runs the kept tasks on this thread, in
  // order, including tasks they post; the number run.
  int RunUiTasks();
  std::size_t PendingUiTasks() const;
  // Any thread: the line is kept for Traces and, when a sink is advised on the control's
  // trace connection point, posted to them as a trace task (thread id, tick count, text).
  // A line that cannot be posted is dropped. Lines are cut to 511 characters.
  static void PostTrace(CQRavixCtrl* control, const char* text);
  // As PostTrace, without keeping the line for Traces: the event face's lines.
  void PostTraceToSinks(const std::string& line);
  std::vector<std::string> Traces() const;
  // The trace task's part: every advised trace sink, in slot order, gets the line.
  void DeliverTrace(DWORD threadId, DWORD tickCount, BSTR text);

  // ---- the control's window ----
  // GUI thread: makes the control's window without a container (a message-only window),
  // so that UI tasks reach it; true when it has one. DestroyTaskWindow destroys it.
  bool CreateTaskWindow();
  void DestroyTaskWindow();
  // The window procedure's calls.
  LRESULT WindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  // ---- raisings (from UI tasks and the life cycle; recorded, then given to the observer)
  void OnOpenPre();
  void OnOpenPost(VARIANT_BOOL ok);
  void OnClosePre();
  void OnClosePost(VARIANT_BOOL ok);
  void OnClosed();
  void OnInfoWindow(LONG reason, EventParam* param);
  void OnErrorMsg(std::uint32_t number, const std::u16string& text);
  void OnInfoMsg(std::uint32_t number, const std::u16string& text);
  void OnLoginPassword(DWORD reason, bool* handled, const KxConnectionRecord& record);
  void OnLoginNimbaraAccessControl(DWORD reason, bool* handled, const KxNacLoginRecord& record);
  void OnLoginPelgar(DWORD reason, std::int16_t flag, bool* handled,
                     const KxConnectionRecord& record);
  void OnLoginWindows(DWORD reason, bool* handled, const KxConnectionRecord& record);
  void OnLoginLdap(DWORD reason);
  void OnLoginRsa(DWORD reason, DWORD shadow);
  void OnEnterRsaPincode(DWORD reason, DWORD mode, const std::u16string& pin, DWORD minLength,
                         DWORD maxLength, std::int16_t nonNumeric);
  void OnHostMultiGuestInfo(DWORD a, DWORD b, DWORD c);
  // The Host's screen size, once the session learnt it.
  void OnHostScreenSizeInfo(LONG width, LONG height);
  void OnHostUserStateChanged(DWORD state, const std::u16string& text1,
                              const std::u16string& text2);
  void OnHostUACBitsChanged(DWORD word);
  void OnHostUACPromptShown(DWORD word);
  // The container's answer is `monitorDriverHandled`.
  void OnInstallMonitorDriverResult(DWORD value, bool* handled);
  // The container's answer is `blankScreenHandled`.
  void OnBlankScreenResult(DWORD value, bool* handled);
  void OnSessionRecordingState(std::int16_t flag, DWORD value);
  // The container's answer is `rmUiHandled`: whether it drives remote management itself.
  void OnRmUIStart(bool* handled);
  bool monitorDriverHandled = false;
  bool blankScreenHandled = false;
  bool rmUiHandled = false;
  std::vector<Raised> RaisedEvents() const;
  std::vector<std::string> RaisedNames() const;
  void ClearRaised();
  // Called after each raising is recorded, on the raising thread, outside the control's
  // locks: a container's handler (it may call the control back, e.g. Open during Close).
  std::function<void(CQRavixCtrl&, const Raised&)> onRaised;

  // ---- clipboard mode ----
  // ClipboardMode_t 0 to 2 (false above): leaving ClipboardOff joins the local clipboard's
  // viewer chain with the control's window, returning to it leaves the chain; the
  // clipboard-changed flag is cleared.
  bool SetClipboardMode(LONG mode);
  // The control's thread: raises a clipboard event (kept as every raised event is) and
  // fires it through the COM face.
  void RaiseClipboardEvent(const char* name, std::vector<std::int64_t> values,
                           const std::function<void(QRavix::UI::SubscriberU_Com&)>& fire);
  // ---- end of clipboard mode ----

  // ---- properties and window ----
  bool sessionRecordingEnabled = false;
  std::u16string sessionRecordingFolder;
  bool useOneTimePassword = false;
  // The control's window (in-place or message-only), null without one.
  HWND window = nullptr;
  KxSkinView* skin = nullptr;
  // Has the rectangle of the control's window repainted (through the device skin); a null
  // rectangle is ignored.
  void InvalidateControlRect(const RECT* rect);
  std::vector<RECT> Invalidated() const;

  // The own members the window and input code work with.
  LONG clipboardMode = kClipboardOff;
  LONG clipboardMaxSize = 300000;
  LONG keyboardMode = kKeyboardModeRemote;
  LONG smartCardRedirectMode = 0;
  std::u16string smartCardRedirectReaderId;
  bool hasFocus = false;
  bool hasMouseCapture = false;
  bool unicodeKeyboardMode = false;
  LONG stretchMode = 0;
  bool remoteCursor = true;
  POINT skinOrigin{0, 0};
  QRavix::UI::EventSuppressionFlag eventSuppression;
  // The device-skin set-up and the file manager's start paths the settings objects edit.
  QRavix::SkinSettingsRecord skinSettings;
  std::u16string qfmStartPathLocal;
  std::u16string qfmStartPathRemote;
  // The settings objects (one reference each is the control's).
  const QRavix::AuxSettingsObjects& AuxObjects() const { return aux_.objects; }
  QRavix::FileBoxEventHelper& FileBox() { return fileBox_; }

  // ---- the UI events ----
  // What every part of the control calls: the root of the UI-event chain.
  QRavix::UI::Subscriber& Root() { return chain_.Root(); }
  QRavix::UI::SubscriberChain& Chain() { return chain_; }
  // The COM face, for the events only containers receive.
  QRavix::UI::SubscriberU_Com& ComFace() { return comFace_; }
  // The script handler object (the Events property); null when it could not be made.
  QRavix::UI::SabrinEvents* ScriptEvents() override { return scriptEvents_.object; }

  QRavix::X::Networker& GetNetworker() { return *networker_; }
  // The built-in user interface's connection information window is up (any thread).
  bool InfoWindowUp() const { return builtInUi_.InfoWindowUp(); }
  bool LoginInterrupted() const { return builtInUi_.LoginInterrupted(); }
  // The key path's lock synchronisation and shortcut dispatch.
  QRavix::UI::ControlKeyboard& Keyboard() { return keyboard_; }

  // ---- clipboard, Host command scripts, remote management and inventory members
  // (control_aux_members.cpp) ----
  HRESULT get_ClipboardMode__nocheck(LONG* value) override;
  HRESULT put_ClipboardMode__nocheck(LONG value) override;
  HRESULT get_ClipboardMaxSize__nocheck(LONG* value) override;
  // Ignored once a negative limit was stored.
  HRESULT put_ClipboardMaxSize__nocheck(LONG value) override;
  HRESULT ClipboardSend__nocheck(LONG* result) override;
  HRESULT ClipboardReceive__nocheck(LONG* result) override;
  HRESULT ClipboardCancel__nocheck(LONG* result) override;
  HRESULT ScriptSendMessage__nocheck(BSTR message, VARIANT_BOOL isRtf, LONG* result) override;
  HRESULT ScriptRunProgram__nocheck(BSTR path, BSTR parameters, LONG mode, LONG* result) override;
  HRESULT ScriptExecuteCommand__nocheck(LONG command, LONG* result) override;
  HRESULT ScriptTransferFile__nocheck(BSTR from, BSTR to, VARIANT_BOOL toHost, LONG instance,
                                      LONG* result) override;
  // The request id goes to *result (a null result only means that none is written); the
  // answer comes with OnRmOperationResult.
  HRESULT InvokeRmOperation__nocheck(LONG snapinId, LONG opId, BSTR param, LONG* result) override;
  // Passes the low 27 bits of the flags.
  HRESULT GetInventory__nocheck(LONG flags, LONG* result) override;
  // What these members hand the session driver: the request, its numbers and its texts in
  // argument order.
  enum class AuxRequest {
    ClipboardSend, ClipboardReceive, ClipboardCancel, SendMessage, RunProgram, ExecuteCommand,
    TransferFile, InvokeRm, Inventory,
  };
  struct AuxCall {
    AuxRequest request;
    std::vector<LONG> values{};
    std::vector<std::u16string> texts{};
    LONG* requestId = nullptr;  // InvokeRm's out id
  };
  // The events of these services (recorded, then given to the COM face).
  void OnScriptOperationResult(LONG status, LONG errInfo, LONG instance);
  void OnInventoryProgress(LONG left, LONG total);
  void OnInventoryFile(LONG status, const std::u16string& path);
  void OnInventoryData(LONG status, const std::u16string& data);
  void OnRmOperationResult(LONG requestId, LONG status, const std::u16string& value);
  void OnRmHostInfo(const std::u16string& value);

 protected:
  // Hands the request to the session driver; virtual so that a test control can see what
  // the members hand on.
  virtual DWORD CallAuxDriver(const AuxCall& call);

 public:
  // ---- end of clipboard, scripts, remote management and inventory members ----

  // ---- the control window: painting, sizing, focus, keyboard and mouse
  // (control_window.cpp) ----
  static constexpr UINT kHookKeyMessage = 1037;
  static constexpr UINT kSkinKeyDownMessage = 1395;
  static constexpr UINT kSkinKeyUpMessage = 1396;
  static constexpr UINT kSkinDownloadFirst = 1792;
  static constexpr UINT kSkinDownloadLast = 1795;
  static constexpr UINT kRepaintMessage = 2025;
  static constexpr LONG kKeyboardModeLocal = 0;
  static constexpr LONG kKeyboardModeNone = 2;
  // The driver the window's requests go to: a test's, or the control's session driver.
  void SetWindowDriver(QRavix::ControlWindowDriver* driver) { windowDriver_ = driver; }
  QRavix::ControlWindowDriver& WindowDriver();
  // The control is open and its driver's status is the running one.
  bool IsSessionRunning();
  // The key path with a keystroke's virtual key and flags (and the record it came in, or
  // null): 1 when the key was taken (sent, or used by the control), 0 otherwise.
  LRESULT SendKey(UINT virtualKey, DWORD flags, HookKeyRecord* record);
  // One key to the driver after the character slots were reset; `lookAhead` from the key
  // path, off for the lock-state synchronisation.
  LRESULT SendKeyMessage(UINT virtualKey, DWORD flags, HookKeyRecord* record,
                         bool lookAhead);
  // Message 1037: takes the record (which it frees) and runs the key path with it.
  LRESULT OnHookKey(HookKeyRecord* record);
  // The mouse path of a mouse message; true when the driver's request was made.
  bool SendMouse(UINT message, WPARAM wParam, LPARAM lParam);
  // The draw operation into `bounds` of `dc` (the client rectangle when empty).
  void OnDraw(HDC dc, RECT bounds);
  // The view painter repaints a part of the window; an empty one is ignored.
  void RepaintView(const RECT& rect);
  // The keys the window sent down to the Host and not yet up (virtual key to flags).
  std::vector<std::pair<UINT, DWORD>> HeldKeys() const;
  HRESULT get_KeyboardMode__nocheck(LONG* value) override;
  HRESULT put_KeyboardMode__nocheck(LONG value) override;
  HRESULT get_UnicodeKeyboardMode__nocheck(VARIANT_BOOL* value) override;
  // StretchMode_t: Stretch_FitHostToWindow (1) scales the screen to the window; the other
  // two show it unscaled. E_INVALIDARG for another value.
  HRESULT get_StretchToFitWindow__nocheck(LONG* value) override;
  HRESULT put_StretchToFitWindow__nocheck(LONG value) override;
  HRESULT put_UnicodeKeyboardMode__nocheck(VARIANT_BOOL value) override;

  // ---- next-connection address members ----
  HRESULT get_CommProfile__nocheck(LONG* value) override;
  HRESULT put_CommProfile__nocheck(LONG value) override;
  HRESULT get_HostAddress__nocheck(BSTR* value) override;
  HRESULT put_HostAddress__nocheck(BSTR value) override;
  HRESULT get_PortNumber__nocheck(LONG* value) override;
  HRESULT put_PortNumber__nocheck(LONG value) override;
  HRESULT get_GatewayAddress__nocheck(BSTR* value) override;
  HRESULT put_GatewayAddress__nocheck(BSTR value) override;
  HRESULT get_HostDisplayName__nocheck(BSTR* value) override;
  HRESULT put_HostDisplayName__nocheck(BSTR value) override;

  // ---- the next connection's other members, and the running connection's colours and
  // compression (control_connection_members.cpp) ----
#define PGR_NEXT_LONG(N)                              \
  HRESULT get_##N##__nocheck(LONG* value) override; \
  HRESULT put_##N##__nocheck(LONG value) override;
#define PGR_NEXT_FLAG(N)                                      \
  HRESULT get_##N##__nocheck(VARIANT_BOOL* value) override; \
  HRESULT put_##N##__nocheck(VARIANT_BOOL value) override;
#define PGR_NEXT_TEXT(N)                              \
  HRESULT get_##N##__nocheck(BSTR* value) override; \
  HRESULT put_##N##__nocheck(BSTR value) override;
  PGR_NEXT_LONG(CompressionLevel)
  PGR_NEXT_LONG(EncryptionPreferred)
  PGR_NEXT_LONG(GraphicsMode)
  PGR_NEXT_LONG(GraphicsMaxColors)
  PGR_NEXT_LONG(GraphicsCompression)
  PGR_NEXT_LONG(MouseMode)
  PGR_NEXT_LONG(DesktopOptimizeMask)
  PGR_NEXT_LONG(RcvPortNumber)
  PGR_NEXT_LONG(CacheSize)
  PGR_NEXT_FLAG(ShowRemoteMouseMovements)
  PGR_NEXT_FLAG(AutoTakeControl)
  PGR_NEXT_FLAG(LockHostKeyboardOnConnect)
  PGR_NEXT_FLAG(BlankHostScreenOnConnect)
  PGR_NEXT_FLAG(GuardHostOnConnect)
  PGR_NEXT_FLAG(HttpEncapFlag)
  PGR_NEXT_FLAG(HttpProxyFlag)
  PGR_NEXT_FLAG(HttpEncapHttpFlag)
  PGR_NEXT_FLAG(HttpEncapTcpFlag)
  PGR_NEXT_FLAG(HttpProxyHttpFlag)
  PGR_NEXT_FLAG(HttpProxyTcpFlag)
  PGR_NEXT_FLAG(GraphicsProgressiveQuality)
  PGR_NEXT_TEXT(HttpProxyAddress)
  PGR_NEXT_TEXT(NimbaraAddress)
  PGR_NEXT_TEXT(NimbaraCredentialsAccount)
  PGR_NEXT_TEXT(NimbaraCredentialsPassword)
  PGR_NEXT_TEXT(NimbaraCredentialsDomain)
  PGR_NEXT_TEXT(NimbaraCredentials2FA)
  PGR_NEXT_TEXT(NimbaraProvidedTicket)
  PGR_NEXT_TEXT(NimbaraNameQualifier)
  PGR_NEXT_TEXT(NimbaraAuthToken)
  PGR_NEXT_TEXT(NimbaraLinkedCredentialsToken)
  PGR_NEXT_TEXT(NimbaraSessionId)
#undef PGR_NEXT_LONG
#undef PGR_NEXT_FLAG
#undef PGR_NEXT_TEXT
  HRESULT put_CurrentGraphicsMaxColors__nocheck(LONG value) override;
  HRESULT put_CurrentCompressionLevel__nocheck(LONG value) override;
  // While open: hands a record with only the changed field set to the driver's
  // apply-properties request (Command::Properties).
  void ApplyLiveSetting(const QRavix::ConnectionProperties& change);

 private:
  // The window's messages of the control window's map; false leaves the message to the
  // default processing.
  bool ControlWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT* result);
  void OnSetFocusMessage();
  void OnKillFocusMessage();
  // The window's own key handling in the remote keyboard mode, in place of the hook.
  bool OnWindowKeyAsHook(UINT message, UINT sideKey, DWORD keyFlags);
  // A key message of the window (or one the container offered first): the keyboard
  // state, then the capture or the key path. True when the key was used.
  bool OnKeyMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The keyboard capture (in place of the hook thread) starts with the focus.
  void StartKeyboardCapture();
  // The stretched view while a stretch mode is set and the screen's size is known.
  bool Stretched(QRavix::StretchView* view);
  void DrawStretched(HDC dc, const QRavix::StretchView& view);
  bool OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool OnMouseMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  void OnSkinKeyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnSkinDownloadMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void ReleaseHeldKeys();
  void NoteKeySent(UINT message, UINT virtualKey, DWORD flags);
  bool OnTranslateKey(const MSG& msg) override;

  QRavix::ControlWindowDriver* windowDriver_ = nullptr;
  std::unique_ptr<QRavix::ControlWindowDriver> ownDriver_;
  std::unique_ptr<KxSkinView> view_;
  // Pending character slots (character, system, dead, Unicode): -2 none, -1 any, else a
  // scan code whose character message may pass.
  LONG charSlots_[4] = {-2, -2, -2, -2};
  bool dragging_ = false;
  POINT dragStart_{0, 0};
  bool skinDownloadReported_ = false;
  // The scan-code byte of the window's key message being handled (-1: none), which its
  // character messages carry.
  LONG armScan_ = -1;
  // The window is the message-only one made without a container: it shows nothing.
  bool messageOnlyWindow_ = false;
  // ---- the unscaled view's scroll position and edge scrolling ----
 public:
  // The Host pixel shown at the top left of the screen's area: the scroll position held
  // within the picture (0, 0 when the screen is fitted or its size unknown).
  POINT ScrollOrigin();
  // The edge scroller's answers to the window's pointer messages: whether it scrolls (the
  // message is then handled). Hover is the window's own timer kEdgeScrollTimer.
  bool EdgeScrollMove(POINT point);
  bool EdgeScrollHover(POINT point);
  void EdgeScrollLeave();
  static constexpr UINT_PTR kEdgeScrollTimer = 0x5C4C;

 private:
  // Moves the scroll position by the edge steps at `point`; `trial` only tells whether it
  // would.
  bool EdgeScroll(POINT point, bool trial);
  void ArmEdgeScroll();
  bool edgeScrolling_ = false;
  bool edgeLeaveTracked_ = false;
  POINT edgePoint_{0, 0};

 private:
  // The key message the container offered that the key path had but did not use: the
  // window lets it pass when it arrives.
  MSG offeredKey_{};
  HWND nextClipboardViewer_ = nullptr;
  bool clipboardChanged_ = false;
  mutable std::mutex heldLock_;
  std::vector<std::pair<UINT, DWORD>> heldKeys_;

 private:
  friend HRESULT CreateSabrelControl(IUnknown* outer, REFIID iid, void** out);
  // The control's own unknown: counts and answers for the object even when aggregated.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CQRavixCtrl* self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

   private:
    CQRavixCtrl* self_;
  };
  // The policy's view of the client site.
  class SiteView final : public QRavix::PolicySite {
   public:
    explicit SiteView(CQRavixCtrl* self) : self_(self) {}
    bool IsDesktopContainer() override;
    HRESULT GetPageLocation(std::u16string* url, LONG* zone) override;

   private:
    CQRavixCtrl* self_;
  };

  explicit CQRavixCtrl(IUnknown* outer, bool ownedByCount);
  HRESULT InternalQueryInterface(REFIID iid, void** object);
  void FinalRelease();

  // ---- OleControlBase ----
  IUnknown* ControllingUnknown() override { return outer_; }
  HWND CreateControlWindow(HWND parent, const RECT& position) override;
  // ---- PolicyControl ----
  QRavix::PolicySite* ClientSite() override;
  bool ConnectionAccepted() override;
  std::optional<std::vector<std::uint8_t>> StoredSiteRules() override { return std::nullopt; }
  bool ConfirmConnection(const QRavix::ConfirmationTexts& texts) override;
  // ---- ComEventHost ----
  pgr::com::ConnectionPoint* EventPoint() override { return &eventPoint_; }
  QRavix::UI::EventSuppressionFlag& EventSuppression() override { return eventSuppression; }
  bool HasFocus() override { return hasFocus; }
  bool AllowActiveConnection() override {
    return AllowedAt(QRavix::SafetyLevel::ActiveConnection);
  }
  void Trace(const char* line) override;
  const void* TraceAddress() override { return this; }
  LONG SessionHostType() override;
  void SetUnicodeKeyboardMode() override { unicodeKeyboardMode = true; }

  HWND MakeWindow(HWND parent, const RECT& position, DWORD style);
  void OnWindowCreated(HWND hwnd);
  void OnWindowDestroy();
  void OnFinalMessage();
  // Close's step 6: dispatches the thread's messages while the close goes on and the
  // window exists; a WM_QUIT taken is posted again afterwards.
  void WaitForClosed();
  void Raise(Raised raised);

  // Members are destroyed in reverse order: the site record first, the session driver and
  // then the connection points (the platform part) last.
  InnerUnknown inner_{this};
  IUnknown* outer_;
  const bool ownedByCount_;
  std::atomic<ULONG> refs_{0};
  pgr::com::ConnectionPoint eventPoint_;
  pgr::com::ConnectionPoint tracePoint_;
  pgr::com::ConnectionPoint propertyPoint_;
  QRavix::SabrelFace face_;

  std::unique_ptr<QRavix::X::Networker> networker_;
  // The control lock: serialises the posting of UI tasks and the window handle they go to.
  mutable std::mutex ctrlLock_;
  QRavix::ConnectionProperties nextConnection_;
  // The built-in user interface's shortcut table, as the shortcut objects edit it.
  QRavix::UI::ShortcutTable shortcutTable_;
  std::atomic<LONG> opened_{0};
  // A Close is in progress; Open clears it, which ends Close's wait.
  std::atomic<LONG> closing_{0};
  // Taken when the window is destroyed, given up by its final message, so the object
  // cannot go while its window still handles messages.
  bool selfReference_ = false;
  QRavix::ObjectSafetyOptions safetyOptions_;
  // The view faces' state: the one advise sink (a reference held) and the frozen aspects.
  IAdviseSink* viewSink_ = nullptr;
  DWORD viewAspects_ = 0;
  DWORD viewFlags_ = 0;
  DWORD frozenKey_ = 0;  // 0: not frozen
  // The storage state of IPersistStorage.
  enum class StorageState { Uninitialized, Normal, NoScribble, HandsOff } storageState_ =
      StorageState::Uninitialized;
  // The recording of what the control was asked to do.
  mutable std::mutex lock_;
  // A task kept while there is no window.
  struct KeptUiTask {
    UiTask run;
    bool isFinal = false;
  };
  std::deque<KeptUiTask> tasks_;
  // With lock_ held: takes the oldest ordinary tasks past kKeptUiTaskLimit out of tasks_
  // into `dropped` (freed by the caller once the lock is given up) and logs them.
  void DropPastKeptUiTaskLimit(std::deque<KeptUiTask>& dropped);
  std::vector<std::string> traces_;
  std::vector<Raised> raised_;
  std::vector<RECT> invalidated_;
  // The control's settings objects (chat font, remote-control area, the five shortcuts,
  // skin support, file-manager options): containers may keep them, so they reach the
  // control only through the link, which is cut when the control goes.
  struct AuxRef {
    QRavix::AuxControlLinkPtr link;
    QRavix::AuxSettingsObjects objects;
    ~AuxRef();
  } aux_;
  // The script handler object (a page may keep it): its back pointer is cleared and the
  // control's reference dropped after the chain went.
  struct ScriptEventsRef {
    QRavix::UI::SabrinEvents* object = nullptr;
    ~ScriptEventsRef();
  } scriptEvents_;
  // What the built-in user interface asks of the control (builtin_ui_face.cpp).
  class BuiltInFace final : public QRavix::UI::BuiltInUiControl {
   public:
    explicit BuiltInFace(CQRavixCtrl* self) : self_(self) {}
    HWND ControlWindow() override;
    QRavix::UI::Subscriber* EventRoot() override;
    QRavix::UI::SubscriberSet* FirstRelaySet() override;
    QRavix::UI::SubscriberSet* SecondRelaySet() override;
    bool IsOpen() override;
    LONG Open() override;
    LONG BeginSession(LONG sessionType) override;
    void CancelLogin() override;
    LONG ProvideNacTicketAndSendLogin() override;
    HRESULT SendLogin(LoginCall call, WCHAR* const* texts, std::size_t count, LONG* result) override;
    std::u16string HostDisplayName() override;
    std::u16string GetNimbaraText(NimbaraText which) override;
    void PutNimbaraText(NimbaraText which, std::u16string_view value) override;
    std::u16string DefaultNimbaraAddress() override;
    void ReportLoginReason(LONG reason) override;
    LONG BackgroundColor() override;
    bool IsClosing() override;
    void FireOnFullScreenMode() override;
    LONG SendChatMessage(std::u16string_view text, LONG subCommand) override;
    void EndChatSession() override;
    ::QRavix::SabrinFont* ChatFont() override;
    void AddRefControl() override;
    void ReleaseControl() override;
    ::QRavix::SabrelImpl* Members() override { return self_; }
    ::QRavix::ISabrinCore20* CheckedMembers() override { return self_->face_.Core(); }
    QRavix::UI::ShortcutTable* Shortcuts() override { return &self_->shortcutTable_; }
    std::u16string GetConnectionText(ConnectionText which) override;
    void PutConnectionText(ConnectionText which, std::u16string_view value) override;
    LONG GetConnectionNumber(ConnectionNumber which) override;
    void PutConnectionNumber(ConnectionNumber which, LONG value) override;
    LONG CallStatusMember(StatusCall call) override;
    bool IsMultiguestAdminOnHost() override;

   private:
    CQRavixCtrl* self_;
  };
  BuiltInFace builtInFace_{this};
  // The UI-event chain, built bottom up; destroyed root first.
  QRavix::UI::SubscriberU_Dlg builtInUi_{&builtInFace_};
  QRavix::UI::SubscriberU_Com comFace_{*this};
  QRavix::UI::SubscriberChain chain_{&builtInUi_, &comFace_};
  // The key path's lock synchronisation and shortcut actions (control_keyboard.cpp).
  QRavix::ControlKeyboardPort keyboardPort_{*this};
  QRavix::UI::ControlKeyboard keyboard_{&keyboardPort_, &shortcutTable_};
  QRavix::ControlKeyboardEvents keyboardEvents_{keyboard_, chain_.LateSet()};
  // The information window the built-in user interface last opened, and its chat windows,
  // go before the chain.
  struct InfoWindowCloser {
    QRavix::UI::SubscriberU_Dlg& ui;
    ~InfoWindowCloser() {
      ui.CloseInfoWindow();
      ui.CloseChatWindows();
    }
  } infoWindowCloser_{builtInUi_};
  // Fires OnFileBoxAction and OnFileTransferStatus through the COM face.
  QRavix::FileBoxEventHelper fileBox_;
  // The site record.
  SiteView siteView_{this};
  QRavix::SitePolicy sitePolicy_;
};

// The class factory's creation of the control: alone (outer null) or aggregated inside
// `outer`, whose unknown it then keeps; aggregated, only IID_IUnknown may be asked
// (CLASS_E_NOAGGREGATION otherwise). E_POINTER for a null `out`, E_OUTOFMEMORY when the
// object cannot be made, E_NOINTERFACE when it does not answer `iid` (the object is then
// freed). *out is null on every failure.
HRESULT CreateSabrelControl(IUnknown* outer, REFIID iid, void** out);

namespace QRavix::UI {
// Fills the record's display text: the built-in string table's text of the message id in
// the UI language, else the record's own message text, with argument i put in for each
// "{i}".
void FormatMessageText(KxConnectionRecord* record);
}  // namespace QRavix::UI

class QRavixModule {
 public:
  static QRavixModule& Instance();
  HINSTANCE GetInstanceValue() const { return instance_; }
  // The control registered for `entry` through the application; null for a null entry or
  // without a look-up (no application).
  CQRavixCtrl* FindRegisteredOwner(const void* entry) const;
  // The application's registry look-up; null when the application is gone.
  void SetOwnerLookup(std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup);

  // ---- the application object: one per process while a control is open ----
  // Counts one more open control; the first makes the application and runs its Init. 0;
  // 1 when it could not be made or an application that would not stop is still held (no
  // control opens again in this process); an Init failure is passed on, the application
  // deleted.
  DWORD AddAppRef();
  // Counts one open control less; the last closes the application and waits for its exec
  // worker (10 s), then forces its end (the lists emptied, the worker woken to find the
  // application closed) and waits once more (2 s). 0 when the application is gone; 1 when
  // its worker still runs: the application is then kept (and never deleted), since the
  // worker still uses it.
  DWORD ReleaseApp();
  KxAppRavix* GetApp() const;
  int GetAppRefs() const;
  // How the application is made; null makes a plain KxAppRavix. Tests open the transport
  // station first, as the control's process start does.
  void SetAppFactory(std::function<KxAppRavix*()> factory);
  // The two waits of ReleaseApp, 10000 and 2000 ms unless a test of a worker that never
  // ends shortens them.
  void SetReleaseWaits(DWORD first, DWORD second);
  // The waits ReleaseApp made, in milliseconds, in order.
  std::vector<DWORD> ReleaseWaitsMade() const;
  // Hands over an application ReleaseApp could not stop (and forgets it), so that a test
  // can let its worker go and delete it.
  KxAppRavix* TakeStuckApp();

  // Runs the computation under the application lock, with the engine's modules started
  // around it while no control is open (the open application runs them otherwise), and
  // puts its text into `out`: the computer id of `input` (GenerateCrmId), or what
  // `compute` makes of it when given. `out` is left empty when the modules do not start;
  // a null `out` is ignored.
  void RunWithEngineModules(std::string* out, const std::string& input,
                            const std::function<std::string(const std::string&)>& compute = nullptr);

  // ---- the module's lock: one per living factory-made control, per living auxiliary
  // object, per LockServer and per reference a client holds on the class factory; the
  // library may unload at 0 ----
  void Lock();
  void Unlock();
  long GetLockCount() const;

  // ---- the focused control (its keyboard hook runs while it has the focus) ----
  void OnControlFocus(CQRavixCtrl* control);
  // The control goes (or loses the focus): when it is the focused one, nobody is.
  void OnControlBlur(CQRavixCtrl* control);
  CQRavixCtrl* GetFocusedControl() const;

  // ---- the remote-management console ----
  // Registers the console's entry points with the remote-management bridge, once per
  // process; the first caller's answer whether its container drives remote management
  // itself is kept for the process. True when a console is registered.
  bool RegisterRmConsole(bool containerDriven);
  // The answer kept by the first registration (false before it).
  bool ContainerDrivesRm() const;
  bool RmConsoleRegistered() const;

 private:
  HINSTANCE instance_ = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x10000000));
  mutable std::mutex lock_;
  std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup_;

  // Serialises AddAppRef and ReleaseApp (held through ReleaseApp's waits); never taken by
  // the engine's threads, which only look controls up.
  mutable std::mutex appLock_;
  KxAppRavix* app_ = nullptr;
  int appRefs_ = 0;
  std::function<KxAppRavix*()> factory_;
  DWORD firstWait_ = 10000;
  DWORD secondWait_ = 2000;
  std::vector<DWORD> waitsMade_;

  std::atomic<long> locks_{0};
  std::atomic<CQRavixCtrl*> focused_{nullptr};

  mutable std::mutex rmLock_;
  bool rmRegistered_ = false;
  bool rmContainerDriven_ = false;
};
