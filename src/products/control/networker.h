#pragma once
// The control's session driver as the engine's control glue sees it: the state the engine
// reads and sets (current connection and session, login and name-search sessions, the
// entry-kept and connecting flags, the result value) and the call-backs the engine makes.
//
// The engine's handlers call it from transport and session threads, each call between
// LockCallbacks and UnlockCallbacks; the dispatcher calls it on the exec thread.
//
// This driver records every call (name, values, text, whether the calling thread held
// the call-back lock) and answers from settable values; the control's own driver, which
// runs the session from the control's properties, replaces it.

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/types.h"
#include "products/control/hook_key_record.h"
#include "products/control/key_translator.h"

class CQRavixCtrl;
class KxApp;
class KxConnection;
class KxEnginePhonebookEntry;
class KxEvent;
class KxGateway;
class KxSession;
class KxWebconnect;

namespace QRavix::X {

class Networker;

// A request the driver has the application's exec thread run (engine event 65537). A
// synchronous task carries a completion event (auto-reset, unsignalled): its sender waits
// on it and deletes the task afterwards; any other task belongs to the exec thread once
// posted and is deleted after it ran.
class NetworkerTask {
 public:
  // `target`: the driver that runs the request; `extra`: a word of the request's own.
  NetworkerTask(Networker* target, bool synchronous, DWORD extra = 0);
  explicit NetworkerTask(bool synchronous = false) : NetworkerTask(nullptr, synchronous) {}
  // Closes the completion event when there is one.
  virtual ~NetworkerTask();
  NetworkerTask(const NetworkerTask&) = delete;
  NetworkerTask& operator=(const NetworkerTask&) = delete;

  // On the exec thread; the value becomes `result`.
  virtual DWORD Run() = 0;
  // On the exec thread after Run: deletes an asynchronous task, signals the sender of a
  // synchronous one (who owns it from then on).
  static void Complete(NetworkerTask* task);

  bool IsWaited() const { return completion_ != nullptr; }
  // Drops the completion event: the task becomes asynchronous.
  void MakeAsynchronous();
  void SignalDone();
  // Waits for the completion event without a time-out; cross-thread sends to the GUI
  // thread's windows are served meanwhile, posted messages stay queued. False when there
  // is no event or the wait failed.
  bool WaitDone();

  DWORD result = 0;
  Networker* const target;
  const DWORD extra;

 private:
  HANDLE completion_ = nullptr;
};

// The driver's view of its session.
using SessionStatus_t = std::int32_t;

// Any thread but the exec thread: hands the task to the application's exec thread as
// event 65537, fire and forget (a synchronous task is made asynchronous first). The post's
// result, 0 when it went; without an application, or when the event cannot be made, the
// task is deleted and 1 returned.
DWORD PostTask(NetworkerTask* task);
// The GUI thread: posts the synchronous task the same way and waits for it without a
// time-out; true and its result in *result (when given) once it ran. False at once for an
// asynchronous task, and without waiting when there is no application or the post failed;
// false also for a failed wait. A sent task stays the caller's in every case: the caller
// deletes it afterwards (after a failed wait only once it knows the exec thread is done).
bool SendTask(NetworkerTask* task, DWORD* result);

// Has `app`'s exec thread run the task. A waited task: waits without a time-out, then
// deletes it and returns its result. Any other: returns 0 once posted (the exec thread
// deletes it). ~0 when it could not be posted (the task is deleted). Never called on the
// exec thread, which would wait for itself.
DWORD SendTask(KxApp* app, NetworkerTask* task);

class Networker {
 public:
  struct Call {
    std::string name;
    std::vector<std::int64_t> values;
    std::u16string text;
    bool lockHeld = false;
    const void* object = nullptr;
  };

  // The start value a remote-management conversation is started with.
  static constexpr DWORD kRmStartValue = 256;

  explicit Networker(CQRavixCtrl* control = nullptr) : control_(control) {}
  Networker(const Networker&) = delete;
  Networker& operator=(const Networker&) = delete;

  // ---- the call-back lock ----
  void LockCallbacks();
  void UnlockCallbacks();
  bool CallbackLockHeldByMe() const;

  // ---- call-backs of the connection and session handlers ----
  DWORD OnConnectionOpenOk(KxConnection* connection);
  void OnConnectionOpenError(KxConnection* connection, DWORD reason);
  void OnConnectionClose(KxConnection* connection);
  void OnConnectionLost(KxConnection* connection);
  bool OnConnectionDeleted(KxConnection* connection, KxGateway* gateway, KxWebconnect* web);
  DWORD OnSessionOpenOk(KxSession* session);
  void OnSessionOpenError(KxSession* session, DWORD code);
  void OnSessionCloseOk(KxSession* session);
  void OnSessionCloseError(KxSession* session, DWORD code);
  bool OnSessionDeleted(KxSession* session);
  void OnTooManyCredentials();
  void OnClientSkinConnected(DWORD value);
  void OnClientClearedToGoChat();
  void OnClientClearedToGoRcPre();
  void OnClientClearedToGoRcPost();
  void OnRcClientMultiChatStart();
  void OnRcClientMultiChatEnd();
  SessionStatus_t GetSessionStatus();

  // ---- further driver calls of the dispatcher and the handlers ----
  void HandleConnectionLost();
  void HandleConnectionRefused();
  void EndOfConnection();
  void GatewayOpened();
  // The service offered `count` Hosts for the web connect of the login result `event`
  // (1027; the task that makes this call holds it until the call returned).
  void OfferedHosts(DWORD count, const KxEvent* event);
  void RefusedSessionKind(DWORD kind);
  void MessageCall(DWORD number, const WCHAR* text);
  void SessionNotice(DWORD value);
  void SessionCall(KxSession* session);
  void RemoteManagementNotice(KxSession* session);
  void ClipboardReceived(const void* data);
  void ClipboardProgress(DWORD done, DWORD total);
  void ClipboardDone();
  void ClipboardFailed(DWORD value);
  void SkinData(DWORD value, const char* text64);
  // The remote-control handler's calls: the Host's status command (the session, the
  // command and the bytes left) and a smart-card packet the Host sent.
  void HostStatusNotice(KxSession* session, const BYTE* record, DWORD left);
  void HostSmartCardPacket(const BYTE* data, DWORD length);
  void RcState1(DWORD value);
  void RcState2(DWORD value);
  void MonitorDriverResult(DWORD value);
  void BlankHostScreen();
  void StartQfm(KxSession* session);
  void StartRm(KxSession* session);
  void StartVoid(KxSession* session);
  void RcCall2(DWORD first, DWORD second);
  void RcCall3(DWORD first, DWORD second, DWORD third);

  // ---- the driver's own steps (the control's thread) ----
  // Takes `entry` as the control's current phonebook entry: the previous one is
  // unregistered from the application, the new one registered for this control. A null
  // entry only unregisters.
  void SetSession(KxEnginePhonebookEntry* entry);
  KxEnginePhonebookEntry* GetSessionEntry() const;
  // Starts a session for `entry` (which the engine then owns) on the application's exec
  // thread: SetSession, then NewSession through a waited task. NewSession's status; ~0
  // when there is no application (the entry is deleted).
  DWORD Connect(KxEnginePhonebookEntry* entry, std::int32_t sessionType);
  // Closes the driver's session on the exec thread; when it is closed the control's closed
  // task is posted (OnClosed, the end of Close's wait). Without an application the closed
  // task is posted at once.
  void Close();
  // The smart-card redirection settings of the control, handed over at every successful
  // Open for the driver's smart-card support on the exec thread.
  void SetSmartCardRedirection(LONG mode, const std::u16string& readerId);
  // Answers the login session's password request: 0 when the answer went out; 1 when no
  // request waits (a second answer to one request sends nothing) or the send failed.
  DWORD SendLoginPassword(const std::u16string& password);

  // ---- input requests ----
  // The control window's input, each sent to the exec thread and waited for (1 when the
  // task cannot be sent). The key request runs the key translation; its result is 0 when
  // the key went (or made no bytes), 1 when it was not sent.
  DWORD SendKey(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord* record);
  // A character of the window's character path: 4101 unless remote control runs.
  DWORD SendUnicode(DWORD character, DWORD flags, DWORD kind);
  // A mouse message at a point of the Host's screen: 1 without a session or while idle or
  // closing, 4098 while remote control does not run; the buttons the Host holds follow.
  DWORD SendMouse(UINT message, int x, int y, DWORD keys);
  // Releases every button the Host holds (at the last position), then forgets them.
  DWORD ReleaseMouseButtons();
  // The buttons the Host holds (0x01 left, 0x02 right, 0x10 middle, 0x20 extra): the
  // window keeps the mouse capture while any is.
  BYTE GetMouseButtonFlags() const { return m_MouseButtons.flags.load(); }
  // Remote control starts or resumes: no button is held.
  void ClearMouseButtons();

  // The handlers (exec thread).
  DWORD n_thread_SendKeys(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord& record);
  DWORD n_thread_SendUnicode(DWORD character, DWORD flags, DWORD kind);
  DWORD n_thread_SendMouse(UINT message, int x, int y, DWORD keys);
  DWORD n_thread_ReleaseMouseButtons();

  struct HeldMouseButtons {
    std::atomic<BYTE> flags{0};
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  // The characters of each key's last key down (the key translation's alone).
  KxKeyCache m_KeyCache{};
  HeldMouseButtons m_MouseButtons;

 private:
  // The remote-control session as the input requests see it; null when there is none.
  KxInputSink* InputSink();
  std::unique_ptr<KxInputSink> rcInput_;

 public:
  // ---- end of input requests ----

  // ---- state ----
  CQRavixCtrl* GetControl() const { return control_; }
  void SetControl(CQRavixCtrl* control) { control_ = control; }
  KxConnection* currentConnection = nullptr;
  KxSession* currentSession = nullptr;
  KxSession* loginSession = nullptr;
  KxSession* nameSearchSession = nullptr;
  bool entryKept = false;
  bool connecting = false;
  DWORD result = 0;

  // ---- the recording ----
  std::vector<Call> Calls() const;
  std::vector<std::string> CallNames() const;
  void ClearCalls();
  // Answers of the calls that return something. The deleted calls also answer yes for the
  // driver's current connection or session.
  DWORD openOkAnswer = 0;
  bool deletedAnswer = false;
  SessionStatus_t sessionStatus = 0;
  // What the start of the remote-management kind answered (StartRemoteManagement's
  // status), -2 before any start.
  std::atomic<std::int32_t> rmStartStatus{-2};

 private:
  void Record(const char* name, std::vector<std::int64_t> values = {},
              const WCHAR* text = nullptr, const void* object = nullptr);

  CQRavixCtrl* control_;
  std::atomic<KxEnginePhonebookEntry*> sessionEntry_{nullptr};
  std::mutex callbackLock_;
  std::atomic<std::thread::id> owner_{};
  mutable std::mutex recordLock_;
  std::vector<Call> calls_;
};

}  // namespace QRavix::X
