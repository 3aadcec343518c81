#pragma once
// The control's event dispatcher and status reports. On the exec worker every event of the
// control's application passes here first: events about a connection a control started
// reach that control, as a call on its session driver (on the exec thread) or as a UI task
// run on the control's thread; most then continue to the Guest application's handling, some
// are consumed here. Five failure events of gateways and web connects never reach the Guest
// handling, which would delete an object the control's driver still uses.
//
// Status reports: a report asks for the translation of its English text first, on its own
// thread; the report that follows on that thread then carries the text's message number,
// and the control shows its localised message (OnInfoMsg for progress, the driver's message
// call for errors).
//
// The control's application object owns one dispatcher and forwards its ProcessEventI,
// ReportStatus and TranslateStatusText to it.

#include <cstdint>
#include <string>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class CQRavixCtrl;
class KxAppGuest;
class KxConnection;
class KxErrorStatus;
class KxEvent;
class KxSessionSingleClientRc;
class KxStatusTextTable;
class KxWindow;
namespace QRavix::X {
class Networker;
}
namespace QRavix::UI {
class StatusWindow;
}

// What the dispatcher needs of the control's application: its registry from phonebook
// entries to controls and its message-number table.
class KxControlRegistry {
 public:
  virtual CQRavixCtrl* FindControl(void* entry) = 0;
  virtual CQRavixCtrl* FindControlFor(Kx* object) = 0;
  // Whether the driver a queued request was posted for still has its control (which is
  // then kept until the event ends); a registry that does not know says yes.
  virtual bool UseDriver(QRavix::X::Networker*) { return true; }
  virtual void SetCurrentControl(CQRavixCtrl* control) = 0;
  virtual KxStatusTextTable& GetStatusTextTable() = 0;

 protected:
  ~KxControlRegistry() = default;
};

// Event codes the dispatcher acts on beyond the engine's common table.
namespace kx_control_event {
enum : std::uint32_t {
  kHostAllowsNoMore = 11017,
  kClearedToGoRc = 11020,
  kClearedToGoChat = 11021,
  kSessionRefused = 11030,
  kSessionNotice38 = 11038,
  kEncryptionNoMatch = 11039,
  kSessionNotice40 = 11040,
  kSkinConnected = 11060,
  kHostUserState = 11062,
  kHostUacState = 11063,
  kHostUacPrompt = 11065,
  kMultiChatStart = 11106,
  kMultiChatEnd = 11107,
  kHostScreenSize = 11102,
  kRcNotice1 = 11112,
  kMonitorDriverResult = 11113,
  kRcNotice2 = 11114,
  kRecordingState = 11117,
  kRmNotice = 18001,
  kClipboardData = 19002,
  kClipboardProgress = 19003,
  kClipboardDone = 19004,
  kClipboardFailed = 19005,
  kDriverTask = 65537,
};
}  // namespace kx_control_event

class KxControlDispatch {
 public:
  KxControlDispatch(KxAppGuest& app, KxControlRegistry& registry);
  virtual ~KxControlDispatch() = default;

  // The application's ProcessEventI: true when the event was consumed (it is then gone).
  bool DispatchEvent(KxEvent* event);

  // The application's status-report path (no event 3 or 4 is posted).
  std::int32_t ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status);
  // Records the text's message number for this thread; returns the text unchanged.
  const WCHAR* TranslateStatusText(const WCHAR* text);
  // Message `number` with up to four of the record's arguments (stopping at the first
  // "<?>"); false when the message does not load.
  static bool LocaliseStatus(std::uint32_t number, KxErrorStatus* status, std::u16string* text);

  // Hooks of the Guest application about remote-control sessions.
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session);
  void OnEndGuiRc(KxSessionSingleClientRc* session);
  // The start of the file-manager, remote-management and void session kinds: the driver
  // of the session's control starts them; false without a control.
  bool StartQfm(KxSessionSingleClientRc* session);
  bool StartRm(KxSessionSingleClientRc* session);
  bool StartVoid(KxSessionSingleClientRc* session);
  // A window was bound to the session. The Guest handling must not blank the Host's screen
  // itself for a control: the entry's screen-blanking choice is hidden from it, and the
  // control's driver asks the Host instead.
  void OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse);

 protected:
  // The Guest application's handling (it deletes an event it handles).
  virtual bool PassOn(KxEvent* event);
  // The phonebook entry a remote-control session was started from.
  virtual void* SessionEntry(KxSessionSingleClientRc* session);
  // The Guest application's handling of a bound window.
  virtual void GuestWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse);

 private:
  // The control of a remote-control session; null for any other object.
  CQRavixCtrl* ControlOfRc(Kx* object);
  bool Consume(KxEvent* event);
  void DropLine(KxConnection* connection);

  // One handler per event DispatchEvent acts on; each answers as DispatchEvent does.
  bool ConnectionOpened(KxEvent* event);
  bool ConnectionDeleted(KxEvent* event);
  bool Hijack(KxEvent* event);
  bool GatewayStationFound(KxEvent* event);
  bool ConnectionLost(KxEvent* event);
  bool ConnectionServerLoginEnded(KxEvent* event);
  bool SessionDeleted(KxEvent* event);
  bool GatewaySessionEnded(KxEvent* event);
  bool HostAllowsNoMore(KxEvent* event);
  bool ClearedToGo(KxEvent* event, bool chat);
  bool SessionRefused(KxEvent* event);
  bool SessionNotice(KxEvent* event);
  bool EncryptionNoMatch(KxEvent* event);
  bool SessionCall(KxEvent* event);
  bool SkinConnected(KxEvent* event);
  bool HostUserState(KxEvent* event);
  bool HostUacState(KxEvent* event);
  bool HostUacPrompt(KxEvent* event);
  bool MultiChat(KxEvent* event);
  bool NameNotice(KxEvent* event);
  bool BlankScreenNotice(KxEvent* event);
  bool MonitorDriverResult(KxEvent* event);
  bool RecordingState(KxEvent* event);
  bool HostScreenSize(KxEvent* event);
  bool RmNotice(KxEvent* event);
  bool ClipboardData(KxEvent* event);
  bool ClipboardProgress(KxEvent* event);
  bool ClipboardDone(KxEvent* event);
  bool ClipboardFailed(KxEvent* event);
  bool RunDriverTask(KxEvent* event);

  KxAppGuest& app_;
  KxControlRegistry& registry_;
};

// The text of a session status for the control's status window: the client handler's text
// for the statuses of the Host's login and security servers (localised when the control
// has the message), message 1224 with the number for any other; handed to the window's
// status call with its message number.
void GetSessionStatusText(std::uint32_t status, QRavix::UI::StatusWindow* window);
