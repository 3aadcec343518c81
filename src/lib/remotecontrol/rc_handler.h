#pragma once
// The handler of a remote-control session: the client handler's login and Host records,
// plus what a remote-control session does once the Host clears it to go (it routes by the
// session's kind), how its open errors end it, and the remote-management bridge it may
// hold. The control derives its own handler from this one.
//
// So far the Host's screen and chat commands are not read here: the record walk is the
// client handler's, and their command slots below answer as a handler without them. The
// Host's status, its file-box actions and its smart-card packets are read.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lib/session/client_handler.h"
#include "platform/sys/types.h"

class KxEvent;
class KxSessionSingleClientRc;
// The remote-management bridge a session's console talks through (rm_handler_client.h).
class RM_KxRemoteManagementHandlerClient;

// Events of the remote-control session and its handler.
namespace kx_rc_event {
enum : std::uint32_t {
  kClearedToGoRc = 11020,
  kClearedToGoChat = 11021,
  kClearedToGoQfm = 11022,
  kClearedToGoRm = 11023,
  kClearedToGoMsg = 11024,
  kClearedToGoInv = 11025,
  kClearedToGoRun = 11026,
  kClearedToGoSys = 11027,
  kOpenErrorClosing = 11029,
  kOpenErrorEnded = 11030,
  kHostControlOn = 11033,
  kHostControlOff = 11034,
  kHostControlOffered = 11035,
  kHostStateNotice = 11036,
  kHostStatusDone = 11037,
  kInventoryRequest = 11040,
  kKindRefused = 11049,
  kClearedToGoVoid = 11059,
  kHostMonitors = 11061,
  kHostUserState = 11062,
  kHostElevation = 11063,
  kHostUacPrompt = 11065,
  kPendingInput = 11111,
  kFileBoxAction = 11115,
  kRmSend = 18000,
  kRmStop = 18001,
  kRmStopSession = 18002,
  kHostRequest = 19010,
};
}  // namespace kx_rc_event

// A file-box action the Host sent (its command 97), as event 11115 carries it to the
// application (the event owns it; the session is the event's object). The first of the six
// values is the action; for action 3 the Host names a second file, else it is empty. The
// names are the Host's wide texts, not terminated when they fill their field.
struct KxFileBoxActionRecord {
  DWORD length;  // the command's own length field
  DWORD values[6];
  WCHAR fileName[256];
  WCHAR toFileName[256];
};
static_assert(sizeof(KxFileBoxActionRecord) == 1052);

// The session kinds a remote-control session is opened for (the phonebook entry's session
// type).
namespace kx_rc_kind {
enum : DWORD {
  kRemoteManagement = 52,
  kRemoteControl = 53,
  kFileTransfer = 54,
  kChat = 55,
  kMessage = 56,
  kInventory = 57,
  kRunProgram = 58,
  kSystemFirst = 59,
  kSystemLast = 64,
  kVoid = 65,
};
}  // namespace kx_rc_kind

// The services a remote-control session runs (its state bits).
namespace kx_rc_service {
enum : DWORD {
  kView = 1,
  kFileTransfer = 2,
  kChat = 4,
  kRunProgram = 32,
  kSystem = 64,
  kMessage = 1024,
  kInventory = 2048,
  kRemoteManagement = 32768,
};
}  // namespace kx_rc_service

class KxHandlerSessionClientRc : public KxHandlerSessionClient {
 public:
  explicit KxHandlerSessionClientRc(KxSessionSingleClientRc* session);
  ~KxHandlerSessionClientRc() override;

  // Records why the session ends (an end reason: 4 for error 10 while the line is up, 5 for
  // another error or a line the transport lost, when none was set), tells the application of an open that failed (11030) or of an error
  // while the session closes (11029), then the client handler's step.
  std::int32_t OnOpenError(KxSession* session, std::uint32_t code) override;
  // The client handler reads the Host's records only up to the login's end; a remote-control
  // session goes on reading them once the Host cleared it to go (status 9), where the Host's
  // end record and its remote-management records come. Any other status is the client
  // handler's.
  std::int32_t OnReceiveOk(KxSession* session) override;
  // The client handler's record walk: the remote-control commands are not read yet.
  DWORD ParseCommands(KxSessionSingleClient* session) override;
  // The Host's remote-management records ('H') go to the bridge; without one a whole
  // record is skipped. Its status (74), smart-card packets (91) and file-box actions (97)
  // are read here. Everything else is the client handler's.
  DWORD OnParseCommandFromServer(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left) override;
  void OnAuthenticated(KxSessionSingleClient* session) override;
  // The Host's session flags with bit 8 (it ended the session): unless the Guest already
  // gave up on the session (end reason 3), the end reason becomes 4 and the application
  // hears of it (11030) before the client handler's report and close, so that the Guest
  // application's reconnect decision sees a Host-ended session.
  DWORD OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record, DWORD left) override;
  // Whether the Host's end record came (its own end, whatever happens to the line after).
  bool HostSentEnd() const { return hostSentEnd_.load(); }
  // The Host cleared the session to go: OnClearedToGoRc, with its result kept.
  DWORD OnClearedToGo(KxSessionSingleClient* session) override;

  // The cleared-to-go step of a remote-control session: status 9, then by the session's
  // kind, when the Host offers what that kind needs, its service bit and its event to the
  // application (the session as data); otherwise the refusal (3 to 11), event 11049
  // (refusal, session) to the application and a close request to the session. 0 when the
  // session goes; the refusal otherwise; 0 for a kind that needs nothing.
  virtual DWORD OnClearedToGoRc(KxSessionSingleClient* session);
  DWORD GetClearedToGoResult() const { return clearedToGoResult_; }

  // ---- the remote-control slots ----
  // A notice with two values for the control's device skin: 0.
  virtual DWORD OnRcNotice(DWORD first, DWORD second);
  // The Host's status command (74): the bytes it uses, 100000 when it is cut. Takes what
  // the flags announce into the session (the feature bits the Host changed, its value, the
  // control-state bytes, its monitors, its user record, its UAC state) and tells the
  // application of each, always ending with 11037; every event carries the session.
  virtual DWORD OnParseHostStatus(KxSessionSingleClient* session, const BYTE* record, DWORD left);
  // The Host's file-box action (97): the bytes it uses, 100000 when it is cut or too short
  // for its action; posts the action (KxFileBoxActionRecord) to the application with 11115.
  DWORD OnParseFileBoxAction(KxSessionSingleClient* session, const BYTE* record, DWORD left);
  // The Host's chat message: its length, or 0. Not read yet: 0.
  virtual DWORD OnParseChatMessage(KxSessionSingleClient* session, const BYTE* record,
                                   DWORD left);
  // A smart-card packet from the Host (its command 91, handed over without its header):
  // nothing here; the control forwards it.
  virtual void OnSmartCardPacket(KxSessionSingleClient* session, const BYTE* data,
                                 DWORD length);
  // Two further Host commands: their length, or 0. Not read yet: 0.
  virtual DWORD OnParseHostCommand15(KxSessionSingleClient* session, const BYTE* record,
                                     DWORD left);
  virtual DWORD OnParseHostCommand72(KxSessionSingleClient* session, const BYTE* record,
                                     DWORD left);
  // Posts the event to the application: 0 when it was queued (a refused event is gone).
  virtual DWORD PostAppEvent(KxEvent* event);
  // Whether the Host's pointer shape may be shown: true.
  virtual bool AllowsPointerShape();

  // ---- remote management ----
  // The bridge of the session's remote-management console, or null.
  RM_KxRemoteManagementHandlerClient* GetRemoteManagementHandler() const { return rmHandler_; }
  // Makes the session's bridge and starts its console's conversation: the console's start
  // status, -1 when a bridge is held already or none could be made. A failed start leaves
  // no bridge.
  std::int32_t StartRemoteManagement(DWORD startValue, const BYTE* startParameters);
  // Called by the bridge as it is made and as it goes.
  void SetRemoteManagementHandler(RM_KxRemoteManagementHandlerClient* handler);
  void ForgetRemoteManagementHandler(RM_KxRemoteManagementHandlerClient* handler);
  // Forgets the bridge; with `deleteIt` also ends its conversation without telling the Host
  // (the session is going) and deletes it.
  void CleanupRemoteManagent(bool deleteIt);
  // Stops the console's conversation, telling the Host, when there is one.
  virtual void StopRemoteManagement();
  // Fills a send buffer with the bridge's pending records: the bytes written (0 without a
  // bridge).
  DWORD FillRemoteManagementRecords(BYTE* buffer, DWORD room);
  // Whether the bridge has records to send.
  bool HasRemoteManagementRecords();
  // Holds the bridge's lock for a caller that then takes locks of its own: the bridge's
  // lock always comes first (a stop holds it while it sends at once).
  std::unique_lock<std::recursive_mutex> LockRemoteManagement() {
    return std::unique_lock<std::recursive_mutex>(rmLock_);
  }

  KxSessionSingleClientRc* GetRcSession() const { return session_; }

 protected:
  KxSessionSingleClientRc* session_;
  RM_KxRemoteManagementHandlerClient* rmHandler_ = nullptr;
  // Guards rmHandler_ and every call into it: the bridge may be deleted by its console's
  // stop on another thread. Recursive, since a stop from the Host deletes the bridge while
  // its record is being read.
  std::recursive_mutex rmLock_;
  DWORD clearedToGoResult_ = 0;
  std::atomic<bool> hostSentEnd_{false};
};
