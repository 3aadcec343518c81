#pragma once
// The engine's application object inside the control. It is the Guest application with
// three changes: it runs its own event queue and exec worker; it keeps a registry from the
// phonebook entry of each control's current connection to that control, so that every
// engine event, status report and handler call-back about the connection becomes work for
// the right control (a call on its session driver, or a UI task run on the control's
// thread); and it makes the control's own handlers through the Guest application's hooks.
//
// The file-transfer glue (the engine's call-back, the job map, the transfer and file-box
// reports) lives in app_ravix_transfer.cpp; the event dispatcher and status reports with
// the control's handlers are the control glue's own files.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/lines/http_request.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "platform/sys/types.h"
#include "products/control/engine/event_queue_x.h"
#include "products/control/engine/transfer_records.h"
#include "products/control/engine/ui_task.h"
#include "products/control/status_text_table.h"

class CQRavixCtrl;
class KxControlDispatch;
namespace QRavix::X {
class Networker;
}
class KxEnginePhonebookEntry;
class KxRavixControlRegistry;

// An engine object of the control's that recorded the phonebook entry it serves when it
// was bound (the control's connection, gateway and web-connect handlers; the remote-control
// handler answers with its session's entry). The owner-entry look-up asks it.
class KxOwnerEntrySource {
 public:
  virtual KxEnginePhonebookEntry* GetRecordedEntry() const = 0;

 protected:
  ~KxOwnerEntrySource() = default;
};

class KxAppRavix : public KxAppGuest {
 public:
  // The station name's limit in characters (the station keeps 31 and a terminator).
  static constexpr std::size_t kStationNameChars = 31;

  KxAppRavix();
  ~KxAppRavix() override;
  const char* GetClassName() const override { return "KxAppRavix"; }
  // The request factory every web connect of the process sends its service requests
  // through; it lives as long as the application.
  IKXHttpRequestFactory* GetCsWebSession() override { return csWebSession_.get(); }

  // The application object when it is the control's; else null.
  static KxAppRavix* GetRavix();

  // ---- open, the exec worker and close ----
  // Init.
  DWORD Open() override;
  // Opens the Guest application, names the station "user@computer" (cut to the station
  // name's limit), and after a good open starts the file transfer engine, its script
  // window on the GUI thread (when called there, under a GUI application) and the exec
  // worker. The base open's failure is returned unchanged.
  DWORD Init();
  // 1 when the worker runs already or could not start; else 0.
  DWORD StartExecThread();
  // The worker's loop: 1 at once when executing or closing already; else delivers events
  // from the own queue until the status reaches Closed, then ExecEnded and 0.
  DWORD ExecX();
  // Any thread: appends to the own queue; always 0. The close asked on the GUI thread
  // gives the script window back first.
  DWORD PostEvent(KxEvent* event) override;
  // 0 when the worker ended within the time; 1 when there is none or it still runs.
  DWORD WaitExecThread(DWORD milliseconds);
  // The end forced on a worker that would not stop: the lists are emptied, so that the
  // worker finds nothing more to do, and the application is made Closed, which wakes it.
  // The connections so unlisted may still be in the worker's hands: they are kept, and
  // deleted with the application once its worker has ended.
  void ForceEnd();
  bool ForgetTarget(const Kx* object) override;
  bool ForgetSubject(const Kx* object) override;
  bool WithdrawEvent(const KxEvent* event) override { return queueX_.Withdraw(event); }
  // Refused (1) on the worker itself, which would wait for itself.
  DWORD RunTaskSync(KxTask* task) override;
  // A closing status also wakes the worker; set on the GUI thread it gives the script
  // window back first.
  void SetStatus(DWORD status) override;
  // Shuts the file transfer engine down, then the Guest application's close. The
  // destructor waits for a close still running on the close thread, which works on the
  // Guest application's members to its end.
  DWORD CloseI() override;
  // The user's guest.xml (the control honours the operator's settings).
  DWORD LoadGuestConfig() override;
  // The settings' switches; without a guest.xml of the user's, None stays off (the
  // default document would allow it).
  void GetAllowedEncryption(BYTE* switches, std::int32_t count) override;

  // The thread that delivered last (stored by the dispatcher at every delivery); 0 before
  // the first delivery. The worker's own thread, while it runs, is the base's
  // GetExecThreadId, which callers holding a KxApp pointer see.
  static std::int32_t GetExecThreadId();
  static void NoteDeliveryThread();

  // The own station name that Init builds: `user` "@" `computer`, cut to `limit` characters
  // (never in the middle of a character).
  static KxString BuildStationName(const WCHAR* user, const WCHAR* computer,
                                   std::size_t limit = kStationNameChars);

  // ---- the control's event path and handlers ----
  // Every delivery passes the control's dispatcher first (it records the delivering
  // thread); status reports and their translation go through it as well.
  bool ProcessEventI(KxEvent* event) override;
  std::int32_t ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status) override;
  const WCHAR* TranslateStatusText(const WCHAR* text) override;
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override;
  void OnEndGuiRc(KxSession* session) override;
  // The file-manager, remote-management and void kinds start in the control's driver; a
  // bound window may ask the driver to blank the Host's screen.
  void StartQfm(KxSessionSingleClientRc* session) override;
  void StartRm(KxSessionSingleClientRc* session) override;
  void StartVoid(KxSessionSingleClientRc* session) override;
  void OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse) override;
  // A file-box action the Host reported goes to the control of the reporting session.
  void OnFileBoxAction(Kx* object, void* record) override;
  // The control's own handlers and login listener.
  KxGuiCallback* CreateLoginListener() override;
  KxHandlerSessionClientRc* CreateSessionHandler(KxSessionSingleClientRc* session) override;
  KxHandlerConnection* CreateConnectionHandler(KxConnection* connection) override;
  KxHandlerConnection* CreateGatewayHandler(void* unused,
                                            KxSessionSingleClientGateway* session) override;
  KxHandlerConnection* CreateWebconnectHandler() override;

  // ---- the session start's questions, forwarded to the entry's control ----
  // Each gives its "no control" answer (1, or null) when the entry has none.
  DWORD GetWebconnectSettingsEx(KxEnginePhonebookEntry* entry, KxString* texts) override;
  DWORD AdjustConnectSettings(KxEnginePhonebookEntry* entry,
                              KxConnectSettings* settings) override;
  DWORD OnConnectSettingsUsed(KxEnginePhonebookEntry* entry,
                              KxConnectSettings* settings) override;
  KxWebconnect* GetOpenWebconnect(KxEnginePhonebookEntry* entry) override;

  // ---- the control registry ----
  // Sets (or overwrites) the control of an entry.
  void RegisterControl(KxEnginePhonebookEntry* entry, CQRavixCtrl* control);
  // Removes the entry; the control it had, or null.
  CQRavixCtrl* UnregisterControl(KxEnginePhonebookEntry* entry);
  // Null for a null entry (without taking the lock) or an entry without a control.
  CQRavixCtrl* FindControl(KxEnginePhonebookEntry* entry);
  // FindControl(GetOwnerEntry(object)).
  CQRavixCtrl* FindControlFor(Kx* object);
  // The control registered for an engine object: for a phonebook entry the control whose
  // driver holds it, for a session, line, gateway or handler the control of the entry it
  // serves. Null for null or when none is registered. The whole look-up holds the
  // registry's lock, so a control that unregisters meanwhile is never answered.
  CQRavixCtrl* LookupOwner(KxEnginePhonebookEntry* entry) { return FindControl(entry); }
  CQRavixCtrl* LookupOwner(Kx* object);
  // The phonebook entry an engine object works for; null for null, non-engine objects,
  // the application itself and kinds that serve no entry.
  KxEnginePhonebookEntry* GetOwnerEntry(Kx* object);
  // Held around the driver calls that must not race a control's unregistering.
  std::recursive_mutex& RegistryLock() { return registryLock_; }
  // A control that goes: no entry finds it any more, and the engine's event or status
  // report that found it before is waited for (not on that event's own thread, where it
  // cannot end first).
  void ForgetControl(CQRavixCtrl* control);
  // Whether the exec worker runs (started and not ended).
  bool ExecWorkerRunning();
  // A request of the control's driver is posted to the exec worker: the driver is known
  // until its control is forgotten.
  void NoteDriver(QRavix::X::Networker* driver, CQRavixCtrl* control);
  // Whether a posted request's driver may run it: not when its control went. Inside a
  // ControlUseScope the control is then kept as FindControl keeps it.
  bool UseDriver(QRavix::X::Networker* driver);

  // While one lives on a thread, every control FindControl answers there is kept from
  // going (ForgetControl waits) until the outermost scope of the thread ends. The exec
  // worker's events and the transport threads' status reports run inside one: they reach a
  // control found through its entry while the control's own thread may release it.
  class ControlUseScope {
   public:
    explicit ControlUseScope(KxAppRavix& app);
    ~ControlUseScope();
    ControlUseScope(const ControlUseScope&) = delete;
    ControlUseScope& operator=(const ControlUseScope&) = delete;

   private:
    KxAppRavix& app_;
  };
  // A name notice goes to the current control as a UI task: the name, the kind as one
  // byte and the station record after its first five bytes.
  std::int32_t OnNameNotice(const WCHAR* name, const std::uint8_t* record,
                            std::uint32_t kind) override;
  // The length of the station record a name notice carries.
  static constexpr std::size_t kStationRecordBytes = 106;
  // The control the last name notice concerned.
  CQRavixCtrl* GetCurrentControl() const { return currentControl_.load(); }
  void SetCurrentControl(CQRavixCtrl* control) { currentControl_.store(control); }
  // Posts a UI task to the control's window; the task is the window's (or deleted).
  bool PostUiTask(CQRavixCtrl* control, KxUiTask* task);

  KxStatusTextTable& GetStatusTextTable() { return messageNumbers_; }
  KxEventQueueX& QueueX() { return queueX_; }

  // ---- file transfer (app_ravix_transfer.cpp) ----
  // The message routine handed to the file transfer engine: a transfer status (7) is raised
  // on the control of its job (the message's context is the job number), an ended file
  // manager window (20) ends the file-transfer window of the control its context names,
  // the peer's power, log-off and command requests (8 to 11, 15) are answered "not done";
  // every message is taken (0).
  static std::uint32_t OnFileTransferCall(QfmUserMessage* message);
  std::uint32_t OnFileTransferNotify(QfmUserMessage* message);
  void RaiseTransferStatus(const QfmUserMessage& message);
  // The start block Init hands to QfmInit: this routine, transfer status only (mask 32),
  // the current folder as both paths, kind 1.
  static QfmInitBlock QfmStartBlock();
  // The 32-bit context that names a registered control in the engine's messages (0 for
  // one that is not registered); the control of a context while it stays registered.
  std::uint32_t TransferContext(CQRavixCtrl* control);
  CQRavixCtrl* ControlOfTransferContext(std::uint32_t context);
  // The job map, guarded by its own lock: the engine's threads read it while the controls'
  // threads change it.
  void AddTransferJob(std::uint32_t job, std::uint32_t jobValue, CQRavixCtrl* control);
  bool LookupTransferJob(std::uint32_t job, CQRavixCtrl** control, std::uint32_t* jobValue);
  void ForgetTransferJob(std::uint32_t job);
  // The first registered control whose driver runs the job handle; null when none.
  CQRavixCtrl* FindControlByTransferJob(std::uintptr_t jobHandle);
  void PostTransferState(std::uintptr_t jobHandle, std::uint32_t value1, std::uint32_t value2,
                         std::uint32_t value3, std::uint32_t job);
  void PostTransferProgress(std::uintptr_t jobHandle, std::uint32_t value1,
                            std::uint32_t value2, std::uint32_t value3, const char* text,
                            std::uint32_t job);
  // The engine's session call-backs.
  static void OnQfmSessionState(QfmSession* session, std::uint32_t value1,
                                std::uint32_t value2);
  static void OnQfmSessionProgress(QfmSession* session, const QfmProgress* record);
  // A file-box action a session reported: six values and the two names (each at most 256
  // characters are taken), raised on the control found for the object.
  bool PostFileBoxAction(Kx* object, const std::uint32_t values[6], const WCHAR* fileName,
                         const WCHAR* toFileName);

 private:
  static void ExecThreadMain(KxAppRavix* app);
  // On the GUI thread: the script window's runs go back to the engine's thread.
  static void GiveBackScriptWindow();

  std::atomic<CQRavixCtrl*> currentControl_{nullptr};
  std::recursive_mutex registryLock_;
  std::unordered_map<KxEnginePhonebookEntry*, CQRavixCtrl*> registry_;
  // The transfer contexts handed out (under the registry lock; forgotten with the control).
  std::unordered_map<CQRavixCtrl*, std::uint32_t> contextIds_;
  std::uint32_t lastContextId_ = 0;
  // The controls found inside a ControlUseScope, with how many scopes hold each (under the
  // registry lock); ForgetControl waits on `controlsReleased_` until its control is not here.
  // Keeps a control found inside this thread's ControlUseScope (under the registry lock).
  void KeepInUse(CQRavixCtrl* control);
  std::unordered_map<CQRavixCtrl*, int> controlsInUse_;
  // The drivers requests were posted for, with their controls, and those whose control
  // went (their requests still queued are not run).
  std::unordered_map<QRavix::X::Networker*, CQRavixCtrl*> drivers_;
  std::unordered_set<QRavix::X::Networker*> goneDrivers_;
  std::condition_variable_any controlsReleased_;
  KxStatusTextTable messageNumbers_;
  KxEventQueueX queueX_;

  std::mutex closeLock_;
  std::condition_variable closeEnded_;
  bool closeRunning_ = false;

  std::mutex workerLock_;
  std::condition_variable workerEnded_;
  std::thread worker_;
  bool workerRunning_ = false;
  // What ForceEnd took off the connection list (under workerLock_).
  std::vector<KxConnection*> forcedOut_;

  std::unique_ptr<KxRavixControlRegistry> registryFace_;
  std::unique_ptr<KxControlDispatch> dispatch_;
  // Handlers hold their listener without owning it; it has no state of its own, so one
  // serves every client session for the application's life.
  std::unique_ptr<KxGuiCallback> loginListener_;
  std::unique_ptr<KxHttpRequestFactoryWin> csWebSession_ = std::make_unique<KxHttpRequestFactoryWin>();

  std::mutex jobLock_;
  std::map<std::uint32_t, std::pair<CQRavixCtrl*, std::uint32_t>> jobs_;
};
