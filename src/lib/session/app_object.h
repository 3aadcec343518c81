#pragma once
// The engine's application object: one per process, reachable from every engine thread.
// It serialises the engine's work: threads post events, and one exec thread delivers each
// to its target in the order the posts were accepted.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/kx/kx_list.h"
#include "lib/kx/kx_string.h"
#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "lib/session/exec_queue.h"
#include "platform/sys/types.h"

// Application status values; from kPreClosing up everything counts as closing, and the
// closing values only grow.
namespace kx_app_status {
enum : DWORD {
  kIdle = 0,
  kOpening = 1,
  kOpening2 = 2,
  kExecuting = 3,
  kMax = 4,
  kPreClosing = 4097,
  kCloseThreadStarted = 4098,
  kClosing = 4099,
  kClosed = 4100,
  kExecEnded = 4101,
  kOpenFailed = 4102,
};
}  // namespace kx_app_status

class KxConnection;
class IKXHttpRequestFactory;
class KxErrorStatus;
class KxGateway;
class KxQnsClient;
class KxQtl;
class KxSession;
class KxWebconnect;

// The trace sink that sessions, handlers and the command codec write their messages
// through: each text (at most 256 bytes) goes to a second sink when one is set, and to the
// trace log with the writing thread's id and the tag.
class KxTraceSink {
 public:
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The leading value is not used.
  void Print2(std::uintptr_t unused, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  std::atomic<KxDebugSink*> second{nullptr};
  std::atomic<std::uintptr_t> tag{0};

 private:
  void Write(const char* format, va_list arguments);
};

class KxApp : public Kx {
 public:
  KxApp();
  ~KxApp() override;

  // The one application object: set by the constructor, cleared by the destructor.
  static KxApp* GetApp();

  const char* GetClassName() const override { return "KxApp"; }
  // The base's events (see the table in the source); false for every other code.
  bool ProcessEventI(KxEvent* event) override;
  // The application's own status reports: 0 to 3; "<?>" for any other number.
  const WCHAR* GetStatusText(std::uint32_t status) override;

  // Says the value on the debug trace whenever it differs from the one said last.
  DWORD GetStatus() const;
  virtual void SetStatus(DWORD status);
  virtual void OnStatusChanged(DWORD status, DWORD unused);

  // ---- status reports ----
  // Whether a resolved address of this computer is neither 127.0.0.1 nor 0.0.0.0.
  virtual bool HasNetworkAddress();
  // The one path of progress (kind 1) and error (2 to 4) reports: the source's own
  // OnStatus first (a result above 0 is returned), else an event for the exec thread (4
  // for kind 1, 3 for the others; other kinds post nothing); returns the kind.
  virtual std::int32_t ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status);
  // May replace a status text (null: no replacement).
  virtual const WCHAR* TranslateStatusText(const WCHAR* text);
  // A text for a status number that overrides the source's (null: none).
  virtual const WCHAR* GetStatusTextOverride(std::uint32_t status);
  // The format of a status number of a source: null for a source that is not an engine
  // object; else the application's override, else the source's own text, either of which
  // TranslateStatusText may replace.
  static const WCHAR* GetStatusTextFor(Kx* source, std::uint32_t status);
  KxTraceSink* GetTraceSink();

  // ---- name servers ----
  // Looks each non-empty server name up on a thread of its own (events 17001 and 17002);
  // once every search has answered, the group is applied to the station (event 17003).
  // Refused (false) while searches are still pending, and for an empty group or one longer
  // than 8 characters. `value` is not used; `setting` goes to the transport with the group.
  // Both names empty: true, and nothing is searched or applied.
  bool ActivateNameServers(DWORD value, const WCHAR* group, const WCHAR* first,
                           const WCHAR* second, DWORD setting);
  // The searches started and not yet answered.
  std::int32_t GetPendingNameServers() const { return pendingNameServers_.load(); }
  // The clients of the last activation (null when that name was empty).
  KxQnsClient* GetNameServerClient(int index) const;
  // Called once the searches settled, with the number of name servers found.
  virtual void OnNameServersActivated(std::uint32_t found);

  // ---- name notices (hooks) ----
  virtual std::int32_t OnNameNotice(const WCHAR* name, const std::uint8_t* record,
                                    std::uint32_t kind);
  // Converts a UTF-8 name (at most 256 characters) and calls OnNameNotice.
  virtual std::int32_t OnNameNoticeUtf8(const char* name, const std::uint8_t* record,
                                        std::uint32_t kind, std::uintptr_t target);
  // OnNameNotice with an empty name, no record and kind 0.
  virtual std::int32_t OnNameCleared();
  virtual std::int32_t OnNameOther();  // event 11109
  virtual std::int32_t OnNameEnded();  // events 11107, 12508

  // ---- small stores ----
  virtual void SetFlag() { flag_ = true; }
  virtual void ClearFlag() { flag_ = false; }
  virtual bool GetFlag() { return flag_; }
  virtual bool StoreSetting(DWORD setting) {
    setting_ = setting;
    return true;
  }
  DWORD GetSetting() const { return setting_; }
  // The first text in the process code page.
  virtual const char* GetFirstText();
  void SetFirstText(const WCHAR* text) { firstText_.SetWide(text); }
  // The own station name: 32 bytes, zero-padded, at most 31 characters.
  const char* GetMyName() const { return myName_; }
  void SetMyName(const char* name);
  // Gives the transport station its own name (registered at once when it is open): the
  // station's answer, or 1 without a station.
  DWORD SetTransportName(const KxString& name, DWORD type, DWORD shared);
  // The application's station on the transport, whose own name sessions call from; its
  // owner sets it and clears it before the station goes (null: none).
  KxQtl* GetQtl() const { return qtl_.load(); }
  void SetQtl(KxQtl* qtl) { qtl_.store(qtl); }

  // The connection-server web session: the request factory the web connects the
  // application makes send their service requests through (not owned; null here: each
  // request stands alone). The control's application object keeps one.
  virtual IKXHttpRequestFactory* GetCsWebSession() { return nullptr; }

  // ---- lists ----
  // Connections and sessions are appended by their creators; gateways and web connects by
  // the Guest application. One lock guards the lists, held while a list is read or
  // changed and while the close starts the objects' close threads; never while an object
  // is closed or deleted.
  DWORD AddConnection(KxConnection* connection);
  DWORD AddSession(KxSession* session);
  DWORD AddGateway(KxGateway* gateway);
  DWORD AddWebconnect(KxWebconnect* webconnect);
  // A listed gateway or web connect this application made and deletes: one still listed when
  // the application closes is deleted when the application ends (a removal with
  // `deleteIt` before that deletes it as usual). Others stay their makers'.
  void OwnGateway(KxGateway* gateway);
  void OwnWebconnect(KxWebconnect* webconnect);
  // A session this application made and deletes, with its handler, exactly once: by a
  // removal with `deleteIt` (also one that comes after ClearLists took it off its list), or,
  // when its end never reached the application (an event dropped by the close, lists
  // cleared by a forced end), by DeleteLeftSessions as the application ends. Any removal
  // without `deleteIt` gives it back to whoever removed it. Only a listed session is taken
  // (false otherwise): one already removed has been dealt with.
  bool OwnSession(KxSession* session);
  // Deletes the owned sessions nobody removed. Only once no loop delivers any more.
  void DeleteLeftSessions();
  // Each 0 when the object was handled, 1 when not; with `deleteIt` the object
  // (and for connections and sessions its handler) is deleted.
  DWORD RemoveConnection(KxConnection* connection, bool deleteIt);
  DWORD RemoveGateway(KxGateway* gateway, bool deleteIt);
  DWORD RemoveSession(KxSession* session, bool deleteIt);
  DWORD RemoveWebconnect(KxWebconnect* webconnect, bool deleteIt);
  // Deletes a connection that is no longer listed, with its handler. A listed session
  // that still refers to it (its close thread may be reading it) keeps it until that
  // session is removed; the application's destructor deletes what is left over.
  void RetireConnection(KxConnection* connection);
  // How many retired connections wait for their sessions.
  std::size_t RetiredConnectionCount();
  bool IsListedWebconnect(const Kx* object);
  // Empties the session, gateway and connection lists without deleting anything (a session
  // the application owns still goes as it ends, see OwnSession).
  void ClearLists();
  std::vector<KxConnection*> GetConnections();
  std::vector<KxSession*> GetSessions();
  // Calls `visit` for every listed session with the list lock held, so that none of them
  // can be removed (and deleted) meanwhile. `visit` must not close or remove sessions.
  void VisitSessions(const std::function<void(KxSession*)>& visit);
  std::vector<KxGateway*> GetGateways();
  std::vector<KxWebconnect*> GetWebconnects();
  virtual void OnConnectionRemoved(KxConnection* connection, bool deleted);
  virtual void OnSessionRemoved();

  // ---- close ----
  // Direct: the whole close on the calling thread. Otherwise posts 10001 and returns 0.
  DWORD Close(bool direct);
  // From Idle straight to Closed; refused (1) while opening or closing; otherwise CloseI
  // on a close thread.
  DWORD CloseThread();
  // Closes every session, gateway, connection and web connect, waiting a bounded time
  // for sessions (about 3 s) and connections (about 30 s) to report their end, then
  // posts 10003. 1 when closing already.
  virtual DWORD CloseI();
  // Whether the subclass wants 10002 before the close thread starts.
  virtual bool WantsCloseNotice() { return false; }
  // 0 once the status reached Closed, 1 after about `seconds` seconds.
  DWORD WaitClosed(DWORD seconds);
  // Waits (bounded as the destructor's own wait) until the close thread has left the
  // object. A derived application whose close goes on after the base set Closed calls it
  // in its destructor, before its own parts go.
  void WaitCloseThreadEnded();
  bool IsDirectClose() const { return directClose_.load(); }

  // ---- key exchange ----
  // Enables the algorithm choices 0 to 7 whose switch is on (and makes choice 0
  // available); false when the record could not be read or was refused.
  bool SetCryptLevels(const bool levels[8]);
  // Once per process: the levels, the encryption style (2, 4, else 3) and the key
  // exchange's start-up; `answers` says whether this station answers key exchanges.
  // True when the key exchange runs.
  bool InitCrypt(DWORD style, bool answers, const bool levels[8], DWORD entries);
  bool IsCryptInitialised() const { return cryptInitialised_; }

  // ---- file box ----
  // Hooks the Guest application's open calls after its name servers; a non-zero result
  // fails the open.
  virtual DWORD Hook56() { return 0; }
  virtual DWORD Hook57() { return 0; }

  virtual bool HasFileBox();
  // [FileBox] "PgrFileBox": "-" none; empty: the downloads folder, else the temporary
  // folder, else %TEMP%, each with "PgrFileBox" appended; references expanded.
  virtual void InitFileBoxFolder();
  // Recomputes the folder; an old one that changed is removed, a new one prepared.
  virtual void RefreshFileBoxFolder();
  virtual void RemoveFileBoxFolder(std::int32_t owner, const char* folder);
  // Makes the folder (unless `exists`) and exports it as the variable "PgrFileBox".
  virtual void PrepareFileBoxFolder(std::int32_t owner, const char* folder, bool exists);
  void CleanFileBox();
  const char* GetFileBoxFolder() const { return fileBoxFolder_.GetUtf8(); }

  // ---- housekeeping wake (the Guest application's 125 ms thread) ----
  void WaitHousekeeping();
  void SignalHousekeeping();

  // ---- trace log export ----
  // Has the control library save the trace log (forced for a nonzero mode); 0 always, also
  // when the library is not loaded.
  DWORD SaveQtlLog(DWORD mode);

  // ---- events and the exec loop ----
  // False when the event has no target; else the target's ProcessEvent.
  virtual bool Deliver(KxEvent* event);
  // Called before an engine object is deleted while events for it may still be queued:
  // those are then dropped undelivered.
  virtual bool ForgetTarget(const Kx* object);
  // Drops undelivered every queued event that names `object` (a connection, say) as what it
  // concerns: called as such an object is deleted, so that no handler meets freed memory,
  // or a newer object that took the same address.
  virtual bool ForgetSubject(const Kx* object);
  // 1 when already executing (or closing, or failed); Opening becomes Executing.
  virtual DWORD PrepareExec();
  // Any thread. 0 when queued; 1 for a null event or a full memory (the event is deleted).
  virtual DWORD PostEvent(KxEvent* event);
  // Runs the task on the exec thread (Run, then Done). On failure the task was not run
  // and stays the caller's.
  virtual DWORD RunTask(KxTask* task);
  // As RunTask, and returns once Run and Done have run. A post that fails returns its
  // failure at once; a task whose event is dropped undelivered (the exec loop ended
  // before it) returns 1 and was not run. Refused (1) on the exec thread itself, which
  // would wait for itself.
  virtual DWORD RunTaskSync(KxTask* task);
  // Starts the exec loop on a thread of its own; 1 when it runs already or could not start.
  virtual DWORD ExecThread();
  // Runs the exec loop on the calling thread; 1 at once while a loop runs or a loop thread
  // is starting.
  virtual DWORD Exec();
  virtual DWORD Open() = 0;

  // The exec loop: delivers events until the status reaches Closed.
  DWORD ExecI();
  // Waits at most `milliseconds` for an exec loop started by ExecThread to end.
  bool WaitExecEnded(DWORD milliseconds);

  KxEventQueue& Queue() { return queue_; }
  std::int32_t GetExecThreadId() const { return execThreadId_.load(); }
  bool IsExecRunning() const { return execRunning_.load(); }

 protected:
  // An application that delivers on an exec loop of its own names that loop's thread here
  // on entry (and 0 on leaving), so that GetExecThreadId answers it and a synchronous task
  // from that thread is refused instead of waiting for itself.
  void SetExecThreadId(std::int32_t id) { execThreadId_.store(id); }
  // Takes a posted event back from the queue PostEvent put it in; true when it was still
  // there. An application with a queue of its own answers from that queue.
  virtual bool WithdrawEvent(const KxEvent* event) { return queue_.Withdraw(event); }
  // The close helpers of CloseI.
  void CloseAllSessions();
  void CloseAllGateways();
  void CloseAllConnections();
  void CloseAllWbs();
  // Event 1014: the transport lost the connection's sub-net `net`.
  void OnConnectionLost(std::uint32_t net, KxConnection* connection);
  // Events 11108 and 12065.
  void OnNameNoticeEvent(KxEvent* event);
  // Events 17001 and 17002: one search answered.
  void OnNameServerResult(KxEvent* event, bool found);
  // Event 17003: every search answered.
  void OnNameServersSettled();
  // One search answered; the last posts 17003.
  void SettleOneNameServer();
  // How long CloseI waits for sessions and for connections, in rounds of 100 ms.
  DWORD sessionWaitRounds_ = 31;
  DWORD connectionWaitRounds_ = 301;

 private:
  static void ExecThreadMain(void* argument);
  static void CloseThreadMain(void* argument);

  std::atomic<DWORD> status_{kx_app_status::kIdle};
  KxEventQueue queue_;
  std::atomic<bool> execRunning_{false};
  std::atomic<bool> execThreadActive_{false};  // a thread from ExecThread has not left yet
  std::atomic<DWORD> clearedValue_{0};
  std::atomic<std::int32_t> execThreadId_{0};

  KxString firstText_;
  KxString fileBoxFolder_;
  KxString exportedFileBoxFolder_;
  std::int32_t fileBoxOwner_ = -1;
  DWORD subclassValue_ = 0;
  std::recursive_mutex listLock_;
  // Clears the owner of every listed connection that `owner` owns.
  void ForgetOwner(const Kx* owner);
  // With the list lock held: whether a listed session refers to `connection`.
  bool SessionRefersTo(const KxConnection* connection);
  // Deletes the retired connections no listed session refers to any more.
  void DeleteFreedConnections();
  void DeleteConnectionNow(KxConnection* connection);
  std::vector<KxConnection*> retired_;  // guarded by listLock_
  // The gateways and web connects this application made (see OwnGateway); those the close
  // takes off their lists wait in the closed lists: a late event may still name them, so
  // they go with the application, after its loop has ended.
  std::vector<KxGateway*> ownedGateways_;         // guarded by listLock_
  std::vector<KxWebconnect*> ownedWebconnects_;   // guarded by listLock_
  std::vector<KxSession*> ownedSessions_;         // guarded by listLock_ (see OwnSession)
  void DeleteSessionNow(KxSession* session);
  std::vector<KxGateway*> closedGateways_;        // guarded by listLock_
  std::vector<KxWebconnect*> closedWebconnects_;  // guarded by listLock_
  void DeleteClosedOwners();
  KxList<void*> connections_;
  KxList<void*> sessions_;
  KxList<void*> gateways_;
  KxList<void*> webconnects_;
  char myName_[32] = {};
  std::atomic<KxQtl*> qtl_{nullptr};
  // The name-server clients live until the application goes (their events name them).
  KxQnsClient* nameServers_[2] = {nullptr, nullptr};
  KxString nameServerGroup_;
  std::atomic<std::int32_t> pendingNameServers_{0};
  std::atomic<bool> nameServersSettling_{false};
  DWORD nameServerSetting_ = 0;
  std::atomic<bool> directClose_{false};
  std::atomic<bool> closeThreadActive_{false};
  HANDLE systemEvent_ = 0;
  HANDLE housekeepingEvent_ = 0;
  DWORD setting_ = 1;
  bool cryptInitialised_ = false;
  bool flag_ = false;
  std::atomic<bool> logExported_{false};
};
