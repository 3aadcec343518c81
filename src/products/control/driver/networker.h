#pragma once
// The control's session driver: it stands between the control's COM members (the
// container's thread) and the session engine (the application's exec thread). Every
// request of the container becomes a networker task whose handler n_thread_<Request> runs
// on the exec thread; the handler's value is the member's result code. The engine's
// handlers call the driver back (engine callbacks) from the exec, transport and session
// threads. The session state (one status, one state per session kind) changes only
// through a state-change transaction, which traces the change and raises the matching UI
// events on the control's thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/types.h"
#include "platform/ui/timer.h"
#include "products/control/com/connection_properties.h"
#include "products/control/driver/networker_scripts.h"
#include "products/control/driver/networker_smartcard.h"
#include "products/control/hook_key_record.h"
#include "products/control/key_translator.h"
#include "products/control/rc_commands.h"
#include "lib/rm/json/rm_kept_values.h"

class CQRavixCtrl;
class KxUiTask;
class KxConnection;
class KxEnginePhonebookEntry;
class KxEvent;
class KxGateway;
class KxSession;
class KxSessionSingleClient;
class KxSessionSingleClientRc;
class KxHandlerSessionClientRcX;
class KxWebconnect;
struct RmSession;
struct RmCommandBlock;
struct QfmWindowStart;

// The clipboard's received formats and the chat font as the session sends it.
class KxClipboardStore;
struct KxRcChatFont;

namespace QRavix::X {

class Networker;

// The driver's view of its session.
using SessionStatus_t = std::int32_t;

// ---- session kinds, statuses and privileges ----

// Engine targets of the session kinds.
namespace kx_target {
inline constexpr DWORD kRemoteManagement = 52;
inline constexpr DWORD kRemoteControl = 53;
inline constexpr DWORD kFileTransfer = 54;
inline constexpr DWORD kChat = 55;
inline constexpr DWORD kVoid = 65;
}  // namespace kx_target

// The slots of the kind states, in the order the state record keeps them.
enum KindSlot : int { kSlotRc = 0, kSlotChat, kSlotRm, kSlotQfm, kSlotVoid, kSlotOther, kKindSlots };
// The slot of an engine target: 53, 55, 52, 54, 65 in that order, any other the last.
int KindSlotOf(DWORD target);
// The AccessPrivilege_t bit a target needs; 0 for an unknown target.
LONG PrivilegeOfTarget(DWORD target);
// The engine target of a SessionType_t: 1 53, 2 54, 3 52, 4 55, 5 65; 0 for any other.
DWORD TargetOfSessionType(LONG type);
// The SessionStatus_t the property reports for an internal status.
LONG ReportedSessionStatus(std::int32_t internal);
// The AccessPrivilege_t bits of the Host feature words F1, F2, F3.
LONG PrivilegesOfFeatures(DWORD f1, DWORD f2, DWORD f3);

// Internal session statuses.
namespace kx_status {
inline constexpr std::int32_t kIdle = 0;
inline constexpr std::int32_t kConnecting = 1;
inline constexpr std::int32_t kOpening = 2;
inline constexpr std::int32_t kAuthenticating = 3;
inline constexpr std::int32_t kStarting = 4;
inline constexpr std::int32_t kRunningOther = 5;
inline constexpr std::int32_t kRcRunning = 6;
inline constexpr std::int32_t kRcStopped = 7;
inline constexpr std::int32_t kClosing = 8;
}  // namespace kx_status

// Why the current connection is ending.
namespace kx_close_reason {
inline constexpr int kNone = 0;
inline constexpr int kClose = 1;
inline constexpr int kEndSession = 2;
inline constexpr int kLost = 3;
inline constexpr int kEndedByHost = 4;
inline constexpr int kLoginRefused = 5;
}  // namespace kx_close_reason

// One entry of the key translation's character cache: the count (negative for a dead
// key) and up to seven UTF-16 units.
struct KeyCacheEntry {
  std::int16_t count = 0;
  char16_t units[7] = {};
};

// The session state record (one per driver, guarded by the driver's lock).
struct SessionState {
  BYTE bRmStopPending = 0;
  BYTE bRmRunning = 0;
  std::int32_t kinds[kKindSlots] = {};
  std::int32_t m_SessionStatus = 0;
  Networker* owner = nullptr;
};

// A state change: the values before and after, and the driver.
struct StateChangeRecord {
  std::int32_t oldStatus = 0;
  std::int32_t newStatus = 0;
  std::int32_t oldKinds[kKindSlots] = {};
  std::int32_t newKinds[kKindSlots] = {};
  Networker* owner = nullptr;
};

// The state-change transaction: takes the driver's lock and snapshots the state record;
// the caller changes the new values; Commit writes them, releases the lock, traces the
// change (with `text`) and posts OnChatChanged and OnSessionChanged when those changed.
// A transaction destroyed without Commit commits with an empty text.
class StateChange {
 public:
  explicit StateChange(Networker& owner);
  ~StateChange();
  StateChange(const StateChange&) = delete;
  StateChange& operator=(const StateChange&) = delete;

  std::int32_t OldStatus() const { return record_.oldStatus; }
  std::int32_t OldKind(int slot) const { return record_.oldKinds[slot]; }
  std::int32_t& Status() { return record_.newStatus; }
  std::int32_t& Kind(int slot) { return record_.newKinds[slot]; }
  void Commit(const char* text = nullptr);
  const StateChangeRecord& Record() const { return record_; }

 private:
  StateChangeRecord record_;
  bool locked_ = false;
};

// The record of a connection-attempt or kiosk-restart timer.
struct RetryTimerRecord {
  Networker* owner = nullptr;
  DWORD target = 0;
  DWORD startTick = 0;
  DWORD delayMs = 0;
  DWORD extraDelay = 0;
  BYTE done = 0;
};

// The record of a delayed begin.
struct BeginTimerRecord {
  Networker* owner = nullptr;
  DWORD target = 0;
};

class Networker {
 public:
  // What the stand-in recorded of the engine callbacks (kept for their tests until the
  // callbacks are made real).
  struct Call {
    std::string name;
    std::vector<std::int64_t> values;
    std::u16string text;
    bool lockHeld = false;
    const void* object = nullptr;
  };

  // The start value a remote-management conversation is started with.
  static constexpr DWORD kRmStartValue = 256;
  // The retry and kiosk-restart delay.
  static constexpr DWORD kRetryDelayMs = 1000;
  // The log-save check period and its engine event.
  static constexpr UINT kSaveLogCheckMs = 5000;
  static constexpr DWORD kSaveLogCheckEvent = 22000;
  // The rounds of Close's wait for a name search to wind down.
  static constexpr DWORD kNameSearchWaitMs = 50;

  // Initialises the state and reads the configuration (Pelgar.ini beside the library,
  // [QTL] SaveLogToDiskWhenFull, [Sabrel] ConnectAttempts and KioskMode).
  explicit Networker(CQRavixCtrl* control = nullptr);
  // Stops the workers first (StopWorkers).
  ~Networker();
  Networker(const Networker&) = delete;
  Networker& operator=(const Networker&) = delete;
  // Ends every thread of the driver's that can call back into the control: the smart-card
  // support's worker (it has reported its last when this returns), the file manager
  // window's thread (joined) and the connection server's wait (its event handed on, its
  // timer forgotten). The control runs it in its teardown, after its window (and with it
  // every timer of the driver's, which all run on that window) is gone and before its own
  // members go. Idempotent.
  void StopWorkers();

  // ---- state accessors (any thread) ----
  std::int32_t GetSessionStatus();
  bool IsConnected() { return GetSessionStatus() > 1; }
  std::int32_t GetChatState();
  std::int32_t GetKindState(int slot);
  // True at status 6 when `object` belongs to the current session.
  bool IsRcSessionObject(const void* object);
  // The AccessPrivilege_t bits; with `withHost`, 0 unless a session exists whose own
  // status is 9.
  LONG GetAccessPrivileges(bool withHost);
  // One transaction that sets the status; a Close issued while connecting is posted
  // again once the status reaches 2.
  void SetSessionStatus(std::int32_t status, const char* text = nullptr);
  // One transaction that sets the chat state.
  void SetChatStatus(std::int32_t state, const char* text = nullptr);
  SessionState StateSnapshot();

  // ---- request API (the container's thread; a request from the exec thread is
  // posted). Each waits for its handler without a time-out and returns its value; 1
  // (QGA_ERROR) when the task could not be waited for ----
  DWORD BeginSession(DWORD target, const ConnectionProperties& props);
  DWORD EndSession(DWORD target);
  // Closes the attached file manager window first when there is one; else posts
  // n_thread_Close. Without an application the close completes at once.
  void Close();
  // Waits until the exec worker has run every request posted for this driver so far (a
  // close the container did not wait for to its end, for one); at once on that worker.
  void FinishRequests();
  DWORD CancelLogin();
  void CloseConnection();
  DWORD SendLoginPassword(const std::u16string& password, const std::u16string& code2fa = {});
  DWORD SendLoginKovra(const std::u16string& id, const std::u16string& password,
                       const std::u16string& newPassword, const std::u16string& code2fa);
  DWORD SendLoginWindows(const std::u16string& user, const std::u16string& domain,
                         const std::u16string& password, const std::u16string& code2fa);
  DWORD SendCurrentUserLoginWindows(const std::u16string& code2fa);
  DWORD SendLoginLdap(const std::u16string& server, const std::u16string& user,
                      const std::u16string& password);
  DWORD SendLoginRsa(const std::u16string& user, const std::u16string& passcode,
                     const std::u16string& password, const std::u16string& newPassword);
  DWORD SendLoginRsaPin(const std::u16string& pin);
  DWORD SendLoginNAC(const std::u16string& ticket, const std::u16string& secret);
  DWORD ProvideNacTicketAndSendLogin();
  DWORD SendElevationLogin(const std::u16string& user, const std::u16string& domain,
                           const std::u16string& password, bool userGiven = true,
                           bool passwordGiven = true);
  DWORD SendElevationRequest();
  DWORD IsMultiguestAdminOnHost();

  // ---- the exec-thread handlers ----
  DWORD n_thread_BeginSession(DWORD target, const ConnectionProperties& props);
  DWORD n_thread_EndSession(DWORD target);
  DWORD n_thread_Close();
  DWORD n_thread_CloseConnection();
  DWORD n_thread_CancelLogin();
  DWORD n_thread_SendLoginPassword(const std::u16string& password, const std::u16string& code);
  DWORD n_thread_SendLoginKovra(const std::u16string& id, const std::u16string& password,
                                const std::u16string& newPassword, const std::u16string& code);
  DWORD n_thread_SendLoginWindows(const std::u16string& user, const std::u16string& domain,
                                  const std::u16string& password, const std::u16string& code);
  DWORD n_thread_SendCurrentUserLoginWindows(const std::u16string& code);
  DWORD n_thread_SendLoginLdap(const std::u16string& server, const std::u16string& user,
                               const std::u16string& password);
  DWORD n_thread_SendLoginRsa(const std::u16string& user, const std::u16string& passcode,
                              const std::u16string& password, const std::u16string& newPassword);
  DWORD n_thread_SendLoginRsaPin(const std::u16string& pin);
  DWORD n_thread_SendLoginNAC(const std::u16string& ticket, const std::u16string& secret);
  DWORD n_thread_ProvideNacTicketAndSendLogin();
  DWORD n_thread_SendElevationLogin(const std::u16string& user, const std::u16string& domain,
                                    const std::u16string& password, bool userGiven,
                                    bool passwordGiven);
  DWORD n_thread_SendElevationRequest();
  DWORD n_thread_IsMultiguestAdminOnHost();

  // ---- current properties and Host facts ----
  // What the control's members ask about the current connection and its Host. The plain
  // getters run on the caller's thread and read the session's fields without a lock (the
  // exec thread writes each of them whole); the requests wait for their exec-thread
  // handler (1 when the task could not be waited for).
  //
  // The properties in effect, adjusted by what the session knows: GraphicsMaxColors -1
  // unless the Host sends the bitmap screen; GraphicsMode -1 without a session or before
  // the Host chose, 1 in place of an automatic choice that is not drawing commands; the
  // Host versions seen. 0.
  DWORD GetCurrentProperties(ConnectionProperties* out);
  DWORD n_thread_GetCurrentProperties(ConnectionProperties* out);
  // The Host's cache in KB while remote control runs, else -1.
  LONG CurrentCacheSize();
  // The negotiated encryption as an EncryptionLevel_t: -1 without an open session or for
  // an invalid type, 255 for an unknown one. Each answer writes one trace line.
  LONG CurrentEncryption();
  // The EncryptionLevel_t of a negotiated encryption type.
  static LONG EncryptionLevelOfType(BYTE type);
  // The Host's computer name, result 0, once the session is open (status 6 or more);
  // otherwise 1 and `name` untouched.
  DWORD CurrentHostName(std::u16string* name);
  // The Host's monitor count and primary monitor (both 0 unless the session is usable).
  // 0.
  DWORD GetMonitors(LONG* count, LONG* primary);
  // 1 unless the session is usable; then whether the Host shows all monitors as one
  // screen. 0.
  DWORD GetMonitorExtendedSupport(LONG* flag);
  // The Host type (HostType_t) once the session is open (0 until the Host told it), else
  // -1.
  LONG HostType();
  // A session exists and its Host is a handheld or phone.
  bool IsDeviceHost();
  // The hosted-service fields of the properties in effect, in the order of the access
  // control's record.
  struct NacValues {
    OptString address, account, domain, password, ticket, nameQualifier, authToken, code2fa,
        linkedToken, sessionId;
  };
  DWORD GetNacValues(NacValues* out);
  // Texts for the remote-management start: an EncryptionLevel_t ("Unknown/Changing" for
  // any other value), a CommProfile_t (empty for any other value).
  static std::u16string GetEncryptionText(LONG level);
  static std::u16string GetProfileText(LONG profile);
  // Smart-card forwarding to the smart-card support. The mode and reader changes are
  // posted, never waited for (the post's result); the others wait for the exec thread.
  // Without a reader on this Guest: the enumeration reports one empty last reader, a
  // start or watch reports redirection impossible for want of a reader.
  DWORD SetSmartCardRedirectMode(LONG mode);
  DWORD SetSmartCardRedirectReaderId(const std::u16string& readerId);
  LONG GetSmartCardRedirectMode();
  DWORD GetSmartCardRedirectReaderId(std::u16string* readerId);
  DWORD EnumerateSmartCardReaders();
  DWORD StartSmartCardRedirection();
  DWORD StopSmartCardRedirection();
  DWORD WatchSmartCardReader();
  DWORD UnwatchSmartCardReader();
  void n_thread_SetSmartCardRedirectMode(LONG mode);
  void n_thread_SetSmartCardRedirectReaderId(const std::u16string& readerId);
  DWORD n_thread_EnumerateSmartCardReaders();
  DWORD n_thread_StartSmartCardRedirection();
  DWORD n_thread_StopSmartCardRedirection();
  DWORD n_thread_WatchSmartCardReader();
  DWORD n_thread_UnwatchSmartCardReader();
  // ---- end of current properties and Host facts ----

  // ---- connection attempts, kiosk restart, delayed begin (timer procedures run on the
  // container's thread) ----
  bool RetriesExhausted() const;
  // Whether a failed attempt is retried: armed, not cancelled, not exhausted.
  bool RetryAllowed() const;
  void ScheduleRetry(DWORD delayMs, DWORD target);
  void StopRetry();
  void ScheduleKioskRestart(DWORD delayMs, DWORD target);
  void ScheduleBegin(DWORD target);
  static void RetryTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  static void KioskTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  static void BeginTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  static void SaveLogTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  // Stops the remote-management part of the session, or marks a stop pending.
  void StopRmPart();

  // ---- the phonebook entry of the current connection ----
  // Takes `entry` as the control's current phonebook entry: the previous one is
  // unregistered from the application, the new one registered for this control. A null
  // entry only unregisters.
  void SetPhonebookEntry(KxEnginePhonebookEntry* entry);
  void SetSession(KxEnginePhonebookEntry* entry) { SetPhonebookEntry(entry); }
  KxEnginePhonebookEntry* GetSessionEntry() const { return m_pPhonebookEntry.load(); }
  // Starts a session for `entry` (which the engine then owns) on the exec thread:
  // SetPhonebookEntry, then NewSession through a waited task. NewSession's status; ~0
  // when there is no application (the entry is deleted).
  DWORD Connect(KxEnginePhonebookEntry* entry, std::int32_t sessionType);
  // The smart-card redirection settings of the control, kept for the smart-card support
  // of every connection.
  void SetSmartCardRedirection(LONG mode, const std::u16string& readerId);
  LONG SmartCardMode() const { return m_SmartCard.mode; }

  // The owning control.
  CQRavixCtrl* GetControl() const { return m_pCtrl; }
  void SetControl(CQRavixCtrl* control) { m_pCtrl = control; }
  // Traces one line to the control's trace.
  void Trace(const char* format, ...);
  // Posts a UI task to the control (deleted when there is no control).
  void PostUi(KxUiTask* task);

  // ---- engine callbacks and final events ----
  // The engine's handlers call these from transport and session threads, each call
  // between LockCallbacks and UnlockCallbacks; the dispatcher on the exec thread. They move
  // the status, post the UI events and, once the connection is gone, run the final events.
  // Lock order: the callback lock before m_Lock.
  void LockCallbacks();
  void UnlockCallbacks();
  bool CallbackLockHeldByMe() const;
  // A connection starts to open: the file manager window of the last one goes. 0.
  DWORD OnConnectionOpenStart();
  // A connection's open ended without reaching the Host and its fate is pending: a
  // gateway's line is handed to the application to close (engine event 1015); a web
  // connect the application still lists gives up the way (TCP or HTTP) it tried, and when
  // it keeps another way it is remembered for an attempt right after the final events. 0.
  DWORD OnConnectionOpenPending(KxConnection* connection);
  // The web connect remembered for the next attempt, handed over once; null when none, or
  // when the application no longer lists it.
  KxWebconnect* TakePendingRedirect();
  // The line settings the engine learnt for the connection, taken into the properties in
  // effect: ports (0 as -1), the four HTTP flags (non-zero as VARIANT_TRUE), the proxy
  // address (none clears it) and the hosted-service transport flag.
  struct LineSettings {
    LONG portNumber = 0;
    LONG portLocal = 0;
    BYTE httpEncapHttp = 0, httpProxyHttp = 0, httpEncapTcp = 0, httpProxyTcp = 0;
    OptString httpProxyAddress;
    BYTE hostedViaHttp = 0;
  };
  void UpdateLineSettings(const LineSettings& settings);
  // 1 when a Close is under way: the new line is closed and the caller skips its step.
  DWORD OnConnectionOpenOk(KxConnection* connection);
  void OnConnectionOpenError(KxConnection* connection, DWORD reason);
  void OnConnectionClose(KxConnection* connection);
  void OnConnectionLost(KxConnection* connection);
  // The line of the current connection went: without a session the final events run
  // (their result: a Close was under way, the caller then calls EndOfConnection).
  bool OnConnectionDeleted(KxConnection* connection, KxGateway* gateway, KxWebconnect* web);
  // 1 when a Close is under way: the close event went to the session.
  DWORD OnSessionOpenOk(KxSession* session);
  void OnSessionOpenError(KxSession* session, DWORD code);
  void OnSessionCloseOk(KxSession* session);
  void OnSessionCloseError(KxSession* session, DWORD code);
  // The current session went: the final events run (result as for OnConnectionDeleted).
  bool OnSessionDeleted(KxSession* session);
  void OnTooManyCredentials();
  void OnClientSkinConnected(DWORD value);
  void OnClientClearedToGoChat();
  void OnClientClearedToGoRcPre();
  void OnClientClearedToGoRcPost();
  void OnRcClientMultiChatStart();
  void OnRcClientMultiChatEnd();
  // Engine event 1014: the line is lost (close reason 3).
  void HandleConnectionLost();
  // Engine events 11017 and 11030: the Host ended the session (close reason 4).
  void HandleConnectionRefused();
  // After final events that found a Close under way: completes the Close.
  void EndOfConnection();
  // Engine event 11015.
  void GatewayOpened();
  // A login answer went to the Host: when a login request took the information window
  // away, it comes back (the connection is still being made).
  void ReraiseInfoWindowAfterLogin();
  // Engine event 11039 for the control's connection: the message, unless another attempt
  // follows.
  void OnEncryptionNoMatch();
  // The service offered `count` Hosts for the web connect of the login result `event`
  // (1027; the task that makes this call holds it until the call returned).
  void OfferedHosts(DWORD count, const KxEvent* event);
  void RefusedSessionKind(DWORD kind);
  // An error the engine reports about the control's session: OnErrorMsg.
  void MessageCall(DWORD number, const WCHAR* text);
  // Engine events 11038 and 11039 for the session: the Host's keyboard flags.
  void SessionNotice(DWORD value);
  void SessionCall(KxSession* session);
  // Engine event 18001: the Host ended remote management.
  void RemoteManagementNotice(KxSession* session);
  void ClipboardReceived(std::unique_ptr<KxClipboardStore> store);
  void ClipboardProgress(DWORD done, DWORD total);
  void ClipboardDone();
  void ClipboardFailed(DWORD value);
  void SkinData(DWORD value, const char* text64);
  // The remote-control handler's calls: the Host's status command (the session, the
  // command and the bytes left) and a smart-card packet the Host sent.
  void HostStatusNotice(KxSession* session, const BYTE* record, DWORD left);
  void HostSmartCardPacket(const BYTE* data, DWORD length);
  void BlankHostScreen();
  // The Host cleared file transfer, remote management or void to go.
  void StartQfm(KxSession* session);
  void StartRm(KxSession* session);
  void StartVoid(KxSession* session);
  void RcCall2(DWORD first, DWORD second);
  void RcCall3(DWORD first, DWORD second, DWORD third);

  // The final-events gate: defers them while smart-card redirection winds down (false),
  // else runs PostFinalEvents. `type` is the engine target of the ended connection.
  bool ScheduleFinalEvents(DWORD type);
  // Back to idle: the events of the close reason (or of the old status), retries and
  // kiosk restart; true when a Close was under way.
  bool PostFinalEvents(DWORD type);
  // The smart-card support's call once its redirection has wound down.
  void RunDeferredFinalEvents();
  // Ends a Close: its completion task, and the close flags cleared.
  void CompleteClose();
  // The connection server holds the call for `seconds`: the seconds left are shown once a
  // second, then `event` (owned from now on) goes to the application. Close ends it early.
  void StartCsWait(int seconds, KxEvent* event);
  static void CsWaitTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  // The file manager window ended (its own thread).
  void EndGuiQfm(const std::u16string& localPath, const std::u16string& remotePath);

  // Every callback as it was made (name, values, text, whether the caller held the
  // callback lock), for the glue's checks.
  std::vector<Call> Calls() const;
  std::vector<std::string> CallNames() const;
  void ClearCalls();
  // What the start of the remote-management kind answered (StartRemoteManagement's
  // status), -2 before any start.
  std::atomic<std::int32_t> rmStartStatus{-2};
  bool entryKept = false;
  bool connecting = false;
  DWORD result = 0;
  // What the control's event dispatcher asks. The engine took the phonebook entry over
  // (a line or gateway holds it), so the dispatcher must not delete it.
  void KeepEntry() { entryKept = true; }
  bool EntryKept() const { return entryKept; }
  // The driver makes the connection itself: the engine's own handling of a gateway's or a
  // connection server's answer stays out.
  bool IsConnecting() const { return connecting; }
  bool CloseRequested() const { return m_bCloseRequested.load() != 0; }
  // The connection server offered no Host for the web connect.
  void NoHostOffered() { result = 7; }
  // The Guest ends the line itself (no common encryption): the line's loss that the
  // engine reports then is that end. Cleared by the final events.
  std::atomic<bool> guestEndsLine{false};
  // ---- end of engine callbacks and final events ----

  // ---- input requests ----
  // The control window's input, each sent to the exec thread and waited for (1 when the
  // task cannot be sent). The key request runs the key translation (key_translator.h);
  // its result is 0 when the key went (or made no bytes), 1 when it was not sent.
  DWORD SendKey(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord* record);
  // A character of the window's character path: 4101 unless remote control runs.
  DWORD SendUnicode(DWORD character, DWORD flags, DWORD kind);
  // A mouse message at a point of the Host's screen: 1 without a session or while idle or
  // closing, 4098 while remote control does not run; the buttons the Host holds follow.
  DWORD SendMouse(UINT message, int x, int y, DWORD keys);
  // Releases every button the Host holds (at the last position), then forgets them.
  DWORD ReleaseMouseButtons();
  // The buttons the Host holds (0x01 left, 0x02 right, 0x10 middle, 0x20 extra), read by
  // the window after its request returned: it keeps the mouse capture while any is.
  BYTE GetMouseButtonFlags() const { return m_MouseButtons.flags; }
  // Remote control starts or resumes: no button is held.
  void ClearMouseButtons();
  // The handlers (exec thread).
  DWORD n_thread_SendKeys(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord& record);
  DWORD n_thread_SendUnicode(DWORD character, DWORD flags, DWORD kind);
  DWORD n_thread_SendMouse(UINT message, int x, int y, DWORD keys);
  DWORD n_thread_ReleaseMouseButtons();

 private:
  // The remote-control session as the input requests see it; null when there is none.
  KxInputSink* InputSink();
  std::unique_ptr<KxInputSink> rcInput_;

 public:
  // ---- end of input requests ----

  // ---- remote-control requests ----
  // The container's commands and live settings of a running remote-control session. Each
  // request is sent to the exec thread and waited for; 1 when the task cannot be sent.
  // Result codes: 0 done, 1 not possible now (no session, idle or closing), 4097 bad
  // argument, 4098 the session is not in the state the command needs, 4101 no running
  // remote control (or no phonebook entry).

  // The special key combinations.
  enum KeyCombination : DWORD {
    kKeysCtrlAltDel = 0, kKeysCtrlEsc = 1, kKeysAltTab = 2, kKeysAltShiftTab = 3, kKeysAltUp = 4,
  };
  // The set-1 scan-code bytes of a combination, sent as one key-byte sequence; `altUp`
  // adds the Alt release to Alt+Tab and Alt+Shift+Tab (without it Alt stays held until
  // kKeysAltUp). Empty for a code above 4.
  static std::vector<BYTE> KeyCombinationBytes(DWORD code, bool altUp);

  // The two state tests (exec thread). Remote control running: a session whose own status
  // is 9 and the driver's status 6. Session usable: the session's own status 8 to 1024
  // and the driver's status 4 or 6.
  bool RcRunning();
  bool SessionUsable();
  // Whether blanking asks the Host about its monitor driver first: a Windows NT Host of
  // version 0x600 or later whose feature list lacks the blank-result bit.
  bool NeedsMonitorDriverCheck();

  DWORD SendKeyCombination(DWORD code, bool altUp);
  DWORD SendRefreshScreen();
  DWORD RequestKeyboardAndMouseControl();
  DWORD SendGoSolo();
  DWORD SendGuardHost(bool on);
  DWORD SendLockKeyboardAndMouse(bool on);
  DWORD SendMarkerMode(bool on);
  // The container's thread: runs the blank request (the COM member passes forced false),
  // then the blank-screen state event 1 (sent) or 2 (failed); the request's result.
  DWORD SendBlankScreen(bool on, bool forced = false);
  // The container's thread: without the driver check the answer 50 ("installed") is
  // posted at once and 0 returned; else the installation request, then state event 6 or 7.
  DWORD SendInstallMonitorDriver();
  // A change of the running connection's display and input settings: the fields set in
  // `record` (the rest unset) and the SendControl bits of `changeMask` (0x80000 the
  // remote-control area, 0x200000 the hosted-service credentials). The changes go to the
  // Host at once while remote control runs, else when it resumes.
  DWORD ApplyProperties(const ConnectionProperties& record, DWORD changeMask);
  // The remote-control area of the running connection (ApplyProperties with 0x80000).
  DWORD SendRcArea(LONG mode, LONG left, LONG top, LONG width, LONG height, LONG monitor);
  // Operation 0 query, 1 start, 2 stop, 3 pause, 4 resume; *state (when given) 0 not
  // recording, 1 recording, 3 paused. There is no recorder yet: with remote control
  // running, operations 1 to 4 answer 4103 (recording unavailable).
  DWORD SessionRecording(DWORD operation, DWORD* state);
  // The control window's draw request (its GUI thread): draws the session's screen from
  // (sourceX, sourceY) into `dc` at (x, y) while the remote-control session is cleared to
  // go; the session is held under the driver's call-back lock meanwhile. 0 when nothing
  // was drawn.
  DWORD DrawToWindow(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY);

  // The Host's answers of the blank-screen exchange (the container's thread, in UI tasks):
  // a blank command (engine event 11112), a driver installation (11113), the monitor-driver
  // check (11114). `handled`: what the container answered in the COM event.
  void OnBlankScreenResult(DWORD result);
  void OnInstallMonitorDriverResult(DWORD result);
  void OnBlankCheckAnswer(DWORD answer);
  // Remote control starts with the entry's "blank the Host's screen on connect" (taken out
  // of the session's own start-up actions): the blank request at once, as the container's
  // would (exec thread).
  void BlankScreenAtConnect();
  // One event of the blank-screen exchange (0 to 9) with the container's Handled answer
  // and the Host's detail value; may show the exchange's message boxes.
  void BlankScreenStateEvent(int event, bool handled, DWORD detail);

  // The handlers (exec thread).
  DWORD n_thread_SendKeys(DWORD code, bool altUp);
  DWORD n_thread_SendRefreshScreen();
  DWORD n_thread_RequestKeyboardAndMouseControl();
  DWORD n_thread_SendGoSolo();
  DWORD n_thread_SendGuardHost(bool on);
  DWORD n_thread_SendLockKeyboardAndMouse(bool on);
  DWORD n_thread_SendMarkerMode(bool on);
  DWORD n_thread_SendBlankScreen(bool on, bool forced);
  DWORD n_thread_SendInstallMonitorDriver();
  DWORD n_thread_ApplyProperties(const ConnectionProperties& record, DWORD changeMask);
  DWORD n_thread_SessionRecording(DWORD operation, DWORD* state);

 private:
  // Runs `use` with the remote-control session's commands (null when there is none).
  template <typename F>
  auto WithRcCommands(F use);
  // The blank-screen exchange's message box: the text number, MB_ type bits; its answer.
  int BlankBox(UINT text, UINT type);

 public:
  // ---- end of remote-control requests ----

  // ---- clipboard and chat ----
  // The clipboard moves only while remote control runs, one transfer at a time; its state
  // is m_ClipboardState (kClip* below), written on the exec thread only. Result codes: 0
  // done (or nothing to move), 1 the local clipboard could not be read or the request not
  // run, 4097 bad argument, 4098 a transfer already runs, 4101 no running remote control
  // (chat: no running chat), 4103 the Host does not give its clipboard.
  enum ClipWord : int { kClipState = 0, kClipHostSize, kClipTotal, kClipDone, kClipLastProgress };
  enum ClipState : std::uint32_t { kClipIdle = 0, kClipSending, kClipReceiving, kClipSendCancelled };
  // The Host's clipboard notice is not acted on this long after the Guest's own send (the
  // Host's notice is then the echo of that send).
  static constexpr DWORD kClipboardEchoMs = 20000;
  // Progress events of either direction come at most this often.
  static constexpr DWORD kClipboardProgressMs = 700;
  // One chunk of the Guest's clipboard before packing.
  static constexpr DWORD kClipboardChunk = 3200;
  // The longest chat message, in characters.
  static constexpr std::size_t kChatMaxChars = 2000;

  // The container's thread (the COM members pass automatic false; the control window
  // passes true on a changed local clipboard, the Host's notice true with its size).
  DWORD ClipboardSendRequest(bool automatic);
  DWORD ClipboardReceiveRequest(bool automatic, DWORD size);
  DWORD ClipboardCancelRequest();
  // Cuts the message into the Host's chat lines and sends them (waits for the exec
  // thread). `font` null: the control's chat font as the session sends it by default.
  DWORD SendChatLines(const std::u16string& message, DWORD chatSubCmd, const KxRcChatFont* font);
  // The clipboard mode's change (ClipboardMode_t 0 to 2; false above 2): joins or leaves
  // the local clipboard's change notices with the control window.
  bool SetClipboardMode(LONG mode);

  // The exec thread's handlers.
  DWORD n_thread_ClipboardSendData(std::vector<BYTE> stream);
  DWORD n_thread_ClipboardSendStep();
  DWORD n_thread_ClipboardReceiveStart();
  DWORD n_thread_ClipboardCancelTransfer();
  DWORD n_thread_SendChatLines(const std::u16string& message, DWORD chatSubCmd,
                               const KxRcChatFont* font);

  // The engine's clipboard events (exec thread): 19002 the received clipboard (the store
  // is taken over), 19003 progress, 19004 a receive without data, 19005 failed (1 the
  // Host's error, 2 unpacking here).
  void OnClipboardData(std::unique_ptr<KxClipboardStore> store);
  void OnClipboardProgress(DWORD received, DWORD total);
  void OnClipboardEmpty();
  void OnClipboardFailed(DWORD code);
  // The Host's multi-guest information (its status record, at least 26 bytes): fetches
  // the Host's clipboard when the rules allow and posts OnHostMultiGuestInfo.
  void OnHostMultiGuestRecord(const BYTE* record, DWORD left);
  // Every new connection: the clipboard state back to idle.
  void ClipboardConnectionReset();
  // The final events: a transfer still running ends with OnClipboardTransferEnd (false).
  void ClipboardFinalEvents();

  // Chat lines as they go: the header (name, and ">\n" for kind 0) at the start of every
  // line, a line closed once its bytes plus the header's once more reach 250, cut after
  // the last space past 200 bytes, "..." at a closed line's end, a line feed at every end.
  // `encode` gives one character's bytes in the chat's code page.
  static std::vector<std::string> CutChatLines(
      const std::string& header, const std::u16string& message,
      const std::function<std::string(char32_t)>& encode);

  // The milliseconds clock the clipboard's time rules read (GetTickCount unless set).
  std::function<DWORD()> clipboardClock;
  // The tick of the Guest's last own send, and whether there was one.
  std::atomic<DWORD> m_ClipLastSendTick{0};
  std::atomic<bool> m_ClipSent{false};
  // The bound of the receive being asked for (automatic: ClipboardMaxSize; manual: the size
  // the container took), set before the request goes.
  std::atomic<std::uint32_t> m_ClipReceiveLimit{0};
  struct ClipboardSendContext;
  std::shared_ptr<ClipboardSendContext> m_ClipSend;
  // ---- end of clipboard and chat ----

  // ---- fields, in the order of the driver's record ----
  std::array<KeyCacheEntry, 512> m_KeyCache{};
  int m_CsWaitSeconds = 0;
  void* m_pCsWaitEvent = nullptr;
  DWORD m_CsWaitStart = 0;
  std::array<std::uint32_t, 5> m_ClipboardState{};
  KxSession* m_pLoginSession = nullptr;
  // Cleared by the session's open thread when its search ends; Close waits for that
  // without holding m_Lock.
  std::atomic<KxSession*> m_pNameSearch{nullptr};
  KxSession* m_pSession = nullptr;
  // The engine target of the current session: set by BeginSession, overwritten by
  // EndSession with the kind being ended, read back by the final events. (The session
  // object has no slot for it.)
  std::atomic<DWORD> m_SessionKind{0};
  KxConnection* m_pConnection = nullptr;
  CQRavixCtrl* m_pCtrl = nullptr;
  std::recursive_mutex m_Lock;
  ConnectionProperties m_Props;
  SessionState* m_pState = nullptr;
  std::atomic<BYTE> m_bCloseRequested{0};
  std::atomic<KxEnginePhonebookEntry*> m_pPhonebookEntry{nullptr};
  std::uint32_t m_PendingChanges = 0;
  std::atomic<int> m_CloseReason{0};
  BYTE m_bKeepHandler = 0;
  HANDLE m_hSaveLogEvent = nullptr;
  std::uint32_t m_ConnectAttempts = 1;
  std::uint32_t m_KioskMode = 0;
  std::atomic<int> m_AttemptCount{0};
  std::atomic<BYTE> m_bRetryArmed{0};
  std::atomic<BYTE> m_bRetryCancelled{0};
  ConnectionProperties m_OrigProps;
  RetryTimerRecord* m_pRetryTimer = nullptr;
  RetryTimerRecord* m_pKioskTimer = nullptr;
  BeginTimerRecord* m_pBeginTimer = nullptr;
  HWND m_hAttachedWnd = nullptr;
  BYTE m_bCloseAfterWindow = 0;
  std::u16string m_LoginName;
  KxSession* m_pQfmSession = nullptr;
  // The file manager window's thread: joined before the next start and when the driver goes,
  // since it reports through the driver.
  KxWebconnect* m_pPendingRedirect = nullptr;
  std::int32_t m_RmVersionRequest = -1;
  struct ScriptState {
    std::uint32_t step = 0;
    std::uint32_t request = 0;
    std::u16string command;
    std::u16string argument;
  } m_Script;
  std::u16string m_MessageFileBase;
  BYTE m_bRmStarted = 0;
  // The requests waiting for their replies, under m_Lock: entries are made on the
  // container's thread, and a reply's read takes its entry out on the bridge's.
  std::map<std::uint32_t, RmRequestRecord> m_RmOperations;
  // Takes the record of request `id` out of m_RmOperations (none when it is not open).
  std::optional<RmRequestRecord> TakeRmOperation(std::uint32_t id);
  // Values one remote-management operation keeps for a later one (it locks itself).
  RmKeptValueMap m_RmKeptValues;
  BYTE m_bSkinStarted = 0;
  std::uint32_t m_RmCachedId = 0;
  std::uint32_t m_BlankState = 0;
  BYTE m_BlankOn = 0;
  BYTE m_BlankCheckPending = 0;
  struct MouseButtons {
    BYTE flags = 0;
    int x = 0;
    int y = 0;
  } m_MouseButtons;
  std::u16string m_QfmStartPathLocal;
  std::u16string m_QfmStartPathRemote;
  // The smart-card support of the connection (networker_smartcard.h). Its Host packets and
  // the start of a remote-control session reach it through these two.
  SmartCardSupport m_SmartCard{this};
  void SmartCardHostData(const BYTE* data, DWORD length);
  void SmartCardRcSessionStarted();
  BYTE m_bFinalEventsDeferred = 0;
  int m_DeferredFinalType = 0;

  // The names the engine glue uses for the session pointers.
  KxConnection*& currentConnection = m_pConnection;
  KxSession*& currentSession = m_pSession;
  KxSession*& loginSession = m_pLoginSession;
  std::atomic<KxSession*>& nameSearchSession = m_pNameSearch;

  // ---- Host command scripts and inventory (networker_scripts.cpp) ----
  // The requests wait for their handler; result 0 when the script started (its outcome
  // comes with OnScriptOperationResult or the inventory events), 4101 without a running
  // session, 4098 while a script runs (ScriptTransferFile: 4101), 4103 when the Host does
  // not permit it, 4097 for a bad argument, 1 when the script could not be set up.
  DWORD ScriptExecuteCommand(LONG command);
  DWORD ScriptRunProgram(const std::u16string& path, const std::u16string& parameters, LONG mode);
  DWORD ScriptSendMessage(const std::u16string& message, bool isRtf);
  DWORD ScriptTransferFile(const std::u16string& from, const std::u16string& to, bool toHost,
                           LONG instance);
  DWORD GetInventory(LONG flags);
  DWORD n_thread_ScriptExecuteCommand(LONG command);
  DWORD n_thread_ScriptRunProgram(const std::u16string& path, const std::u16string& parameters,
                                  LONG mode);
  DWORD n_thread_ScriptSendMessage(const std::u16string& message, bool isRtf);
  DWORD n_thread_ScriptTransferFile(const std::u16string& from, const std::u16string& to,
                                    bool toHost, LONG instance);
  DWORD n_thread_GetInventory(LONG flags);
  // Engine event 11040: the remote-management console asks for the Host's inventory.
  DWORD n_thread_GetInventoryForConsole();
  // The script session's reports (exec thread).
  void OnScriptNotify(DWORD code, DWORD a, DWORD b, LONG instance);
  void OnScriptProgress(DWORD code, DWORD a, DWORD count);
  // The final events of a connection: a script still in progress ends as if the engine
  // had reported 1001 with result 81 and error info 10.
  void EndScriptAtConnectionEnd();
  // One poll of the current script's state machine (what its 10 ms timer runs).
  void PollScript();
  static void ScriptTimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);
  // Null: the file transfer engine's own.
  void SetScriptServices(HostScriptServices* services) { m_pScriptServices = services; }
  HostScriptServices& ScriptServices();
  // The script in progress (0 when none).
  QfmScriptHandle CurrentScript() const { return m_pScript.load(); }

  HostScriptServices* m_pScriptServices = nullptr;
  std::atomic<QfmScriptHandle> m_pScript{0};
  bool m_bScriptIsInventory = false;
  LONG m_ScriptInstance = 0;
  std::uint32_t m_ScriptTotal = 0;
  std::uint32_t m_ScriptDone = 0;
  LONG m_ScriptResult = 0;
  LONG m_ScriptErrInfo = 0;
  LONG m_InventoryMode = 0;
  std::u16string m_InventoryPath;
  struct ScriptPoll {
    Networker* owner = nullptr;
    HostScript* context = nullptr;
  };
  ScriptPoll* m_pScriptPoll = nullptr;

 private:
  DWORD StartHostScript(const char* name, HostScript* script, bool isInventory, LONG instance,
                        std::uint32_t transferId);
  void EndScript(bool hasResult, LONG result, LONG errInfo, LONG instance);
  DWORD StartInventory(LONG mode, const std::u16string& path);

 public:
  // ---- end of Host command scripts and inventory ----

  // ---- remote-management operations (networker_rm.cpp) ----
  // Starts one operation (`parameters` a JSON text); its id goes to *requestId when given.
  // Exactly one result per id follows as OnRmOperationResult (the driver's own Host
  // information request: OnRmHostInfo), except that the shared command-prompt screen
  // request (15008/804) is answered once for all who asked while it was outstanding.
  // A reply's follow-ups come back through here as internal requests with ids of their own,
  // posted in their order ahead of the reply's own result.
  void InvokeRmOperation(LONG snapin, LONG operation, const std::u16string& parameters,
                         LONG* requestId, bool internal);
  // Sends a built command over the remote-management channel: 0, 4101 without a channel
  // or when the send failed, 4098 while the container does not drive remote management.
  DWORD SendRmCommand(const std::string& command, std::uint32_t requestId);
  // The bridge's response route while the container drives remote management.
  static DWORD OnRmResponse(RmSession* session, RmCommandBlock* block);
  // Registers the container-driven routes with the bridge (once per process).
  static bool RegisterContainerRmRoutes();
  // Where the driver's remote-management conversation is found; the default asks the
  // remote-control session's bridge. Tests put their own.
  std::function<RmSession*()> rmConversation;
  // Where a conversation's driver is found; the default goes from the conversation's
  // remote-control session to its registered control.
  static std::function<Networker*(RmSession*)>& RmDriverLookup();
  // Whether the container drives remote management (else the built-in console does);
  // the default is the module's choice.
  std::function<bool()> rmContainerDriven;
  // What the container may do through remote management (Guest files, passwords); the
  // default asks the site policy and the session's clear-credentials rule. Tests put their own.
  std::function<RmRequestRights()> rmRights;
  // The UI task of the cleared remote-management kind: asks the container (OnRmUIStart),
  // sets the bridge up by the process's first answer, then has the exec thread start the
  // conversation (StartRmOnExec).
  void StartRmUI(KxSession* session);
  // On the exec thread, where sessions end: starts the conversation on `session` while it
  // is still this driver's and no stop came first; StartRemoteManagement's status, or -1.
  std::int32_t StartRmOnExec(KxSession* session);
  // How StartRmUI hands the start to the exec thread; the default posts a driver task.
  // Tests put their own.
  std::function<void(std::function<void()>)> rmExecPost;

  // ---- the file manager window ----
  // The UI task of the cleared file transfer: keeps the session and, on the GUI thread,
  // makes the window from the start record and moves the file transfer kind to 2 with its
  // events; the window then lives on that thread's messages and its end calls EndGuiQfm.
  // A window that cannot be made ends the file transfer kind at once (OnBeginSessionPost
  // false).
  void StartQfmWindow(KxSession* session);
  // The window's end routine (the start record's), and the driver's own end of it.
  static void QfmWindowEnded(void* owner, const char* localFolder, const char* remoteFolder);
  void StopQfmWindow();
  // The file manager window's start record for the current session and properties.
  void BuildQfmStart(QfmWindowStart* start);

 private:
  void ReportRmResult(std::uint32_t id, LONG status, const std::u16string& value);
  void RmResponseReceived(std::uint32_t id, const BYTE* data, DWORD size);
  RmRequestRights RmRights();

 public:
  // ---- end of remote-management operations ----

 private:
  void Record(const char* name, std::vector<std::int64_t> values = {},
              const WCHAR* text = nullptr, const void* object = nullptr);
  // Reads the settings at construction.
  void ReadConfiguration();
  // The login session as a client session; null when logins cannot go (status 0 or 8,
  // or none).
  KxSessionSingleClient* LoginTarget();
  // The current session as a remote-control session, or null.
  KxSessionSingleClientRc* RcSession();
  // The control's handler of the current session, which starts a further kind in it; null
  // without a session or with a handler of another kind.
  KxHandlerSessionClientRcX* KindStarter();
  // EndSession's end of the whole connection.
  DWORD EndWholeConnection(DWORD target, bool prePosted);
  // Kills a timer through a UI task that also hands the record to its procedure.
  void KillTimerRecord(void* record, TIMERPROC procedure);

  std::atomic<bool> saveLogTimerStarted_{false};
  std::mutex callbackLock_;
  std::atomic<std::thread::id> owner_{};
  mutable std::mutex recordLock_;
  std::vector<Call> calls_;
};

}  // namespace QRavix::X
